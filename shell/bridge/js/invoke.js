// How an invocation reaches the native side: one JSON text posted over the web view's
// transport, carrying the key of this run of the client. The native side drops every
// message that does not carry the key, so no script of the page may ever see it: it stays
// inside this closure; the serialiser and the transport are taken now, before any script
// of the page runs; and the message is an object without a prototype, so the serialiser
// finds no toJSON or accessor of the page's on it (the page's payload is serialised as a
// value of its own, which never reaches the message).
(function () {
  var key = "@INVOCATION_KEY@";
  var stringify = JSON.stringify;
  var send = window.ipc.postMessage;
  Object.defineProperty(window.__QUOLTA_BRIDGE__, "postInvocation", {
    value: function (command, callback, error, payload) {
      send(stringify({
        __proto__: null,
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
