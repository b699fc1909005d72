// The page bridge's transport: a frozen window.ipc whose postMessage hands a text to the
// native "ipc" message handler. The handler is taken when this script runs, at document
// start before any script of the page, so a page that later replaces window.webkit, the
// handler or its postMessage cannot see what the bridge sends.
(function () {
  var handler = window.webkit.messageHandlers.ipc;
  var send = handler.postMessage.bind(handler);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        send(message);
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
