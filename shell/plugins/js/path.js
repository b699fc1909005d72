// The platform's path separator and list delimiter, for the page's path helpers.
window.__QUOLTA_BRIDGE__.plugins.path = { sep: "/", delimiter: ":" };
