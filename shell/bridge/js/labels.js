// The labels of the window and web view this page is shown in.
(function () {
  var bridge = window.__QUOLTA_BRIDGE__;
  bridge.metadata = {
    currentWindow: { label: @WINDOW_LABEL@ },
    currentWebview: { windowLabel: @WINDOW_LABEL@, label: @WEBVIEW_LABEL@ },
  };
})();
