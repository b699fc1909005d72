// The bridge itself: invoke(command, args) answers with a promise, settled by the native
// side through the callback registry; events are listened to, unlistened and emitted
// through the "event" plug-in.
(function () {
  var bridge = window.__QUOLTA_BRIDGE__;
  var callbacks = new Map();

  // Callback ids are random, so that an answer or event meant for an earlier document of
  // this web view finds nothing here.
  function randomId() {
    var word = new Uint32Array(1);
    do { crypto.getRandomValues(word); } while (word[0] === 0 || callbacks.has(word[0]));
    return word[0];
  }

  // Identifies this document to the native side, which forgets the listeners of the
  // previous document when a new one registers.
  var documentId = Array.prototype.map.call(crypto.getRandomValues(new Uint32Array(4)),
    function (word) { return word.toString(16); }).join("-");

  // Registers fn under a new id; a `once` callback is dropped after its first call.
  function registerCallback(fn, once) {
    var id = randomId();
    callbacks.set(id, { fn: fn, once: once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the native side with the answer of an invocation or an event.
  function runCallback(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var callback = registerCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      var error = registerCallback(function (reason) {
        unregisterCallback(callback);
        reject(reason);
      }, true);
      bridge.postInvocation(command, callback, error, args === undefined ? {} : args);
    });
  }

  // Event name → list of {id, handler} for the listeners the native side accepted.
  var listeners = new Map();

  function listen(event, handler) {
    var handlerId = registerCallback(function (message) { handler(message); }, false);
    return invoke("plugin:event|listen", { event: event, handler: handlerId, document: documentId }).then(
      function (eventId) {
        var list = listeners.get(event) || [];
        list.push({ id: eventId, handler: handlerId });
        listeners.set(event, list);
        return function () { return unlisten(event, eventId); };
      },
      function (reason) {
        unregisterCallback(handlerId);
        throw reason;
      });
  }

  function unlisten(event, eventId) {
    var list = listeners.get(event) || [];
    var kept = [];
    list.forEach(function (entry) {
      if (entry.id === eventId) unregisterCallback(entry.handler);
      else kept.push(entry);
    });
    if (kept.length) listeners.set(event, kept);
    else listeners.delete(event);
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  var hidden = { writable: false, enumerable: false, configurable: false };
  Object.defineProperty(bridge, "runCallback", Object.assign({ value: runCallback }, hidden));
  bridge.invoke = invoke;
  bridge.transformCallback = function (fn, once) { return registerCallback(fn, !!once); };
  bridge.unregisterCallback = unregisterCallback;
  bridge.event = { listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo };
})();
