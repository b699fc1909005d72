// The page bridge's transport: a frozen window.ipc whose postMessage hands a text to the
// native "ipc" message handler.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: function (message) {
      window.webkit.messageHandlers.ipc.postMessage(message);
    },
  }),
  configurable: false,
  enumerable: false,
  writable: false,
});
