// How an invocation reaches the native side: one JSON text posted over the web view's
// transport, carrying the key of this run of the client. The key stays inside this
// closure; the native side drops every message that does not carry it.
(function () {
  var key = "@INVOCATION_KEY@";
  var transport = window.ipc;
  Object.defineProperty(window.__QUOLTA_BRIDGE__, "postInvocation", {
    value: function (command, callback, error, payload) {
      transport.postMessage(JSON.stringify({
        cmd: command,
        callback: callback,
        error: error,
        payload: payload,
        key: key,
      }));
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
