// The page's alert and confirm become native message dialogs of the dialog plug-in.
// alert hands its message over and returns at once; confirm answers with a promise that
// resolves to true only when the user chose "Ok".
window.alert = function (message) {
  window.__QUOLTA_BRIDGE__
    .invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
    .catch(function () {});
};
window.confirm = function (message) {
  return window.__QUOLTA_BRIDGE__
    .invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) })
    .then(function (answer) { return answer === true; });
};
