// Tells the page that it runs inside the desktop client, and creates the bridge's global
// object with an empty plug-in registry unless the page already has one.
Object.defineProperty(window, "__QUOLTA_DESKTOP__", {
  value: true,
  writable: false,
  enumerable: false,
  configurable: false,
});
if (typeof window.__QUOLTA_BRIDGE__ !== "object" || window.__QUOLTA_BRIDGE__ === null) {
  window.__QUOLTA_BRIDGE__ = {};
}
if (typeof window.__QUOLTA_BRIDGE__.plugins !== "object" || window.__QUOLTA_BRIDGE__.plugins === null) {
  window.__QUOLTA_BRIDGE__.plugins = {};
}
