// Elements marked data-quolta-drag-region move the window when pressed with the primary
// button, and maximise or restore it on a double click. Links, buttons and form fields
// inside a region keep their own behaviour unless they carry the attribute themselves.
(function () {
  var attribute = "data-quolta-drag-region";
  var interactive = ["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY", "OPTION"];

  function inDragRegion(target) {
    for (var node = target; node && node.nodeType === 1; node = node.parentElement) {
      if (node.hasAttribute(attribute)) return true;
      if (interactive.indexOf(node.nodeName.toUpperCase()) !== -1 || node.isContentEditable) {
        return false;
      }
    }
    return false;
  }

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !inDragRegion(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var command = event.detail === 2 ? "plugin:window|internal_toggle_maximize"
                                     : "plugin:window|start_dragging";
    window.__QUOLTA_BRIDGE__.invoke(command).catch(function () {});
  }, true);
})();
