// Link clicks that ask for a new browsing context (target "_blank", or Ctrl/Shift held)
// on web, mail and telephone links are cancelled here and handed to the system opener
// through the page bridge. Plain clicks are left to the navigation policy.
var bridge = window.__QUOLTA_BRIDGE__;
var handedOver = ["http:", "https:", "mailto:", "tel:"];

// The first element of the event's path (across shadow roots) that is an <a> element.
function linkOf(event) {
  var path = event.composedPath();
  for (var i = 0; i < path.length; i++) {
    var item = path[i];
    if (item instanceof Node && String(item.nodeName).toUpperCase() === "A") return item;
  }
  return null;
}

window.addEventListener("click", function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var link = linkOf(event);
  if (!link || !link.href) return;
  if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
  var url;
  try {
    url = new URL(link.href);
  } catch (e) {
    return;
  }
  if (handedOver.indexOf(url.protocol) === -1) return;
  event.preventDefault();
  // Nobody waits for the answer, and a refusal must not surface as an unhandled rejection.
  bridge.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
});
