// Gives pages of the app's own origin the frozen window.wrenvaleDesktop.
// Runs at the start of every top-frame document; the window module calls this
// function with the origin, the hub version, the hand-over value (an object or
// null) and the device id. Page scripts have no message channel of their own:
// openExternal hands its address to the relay in the bridge's script world
// through an event on this document, which no other site's frame can reach.
(function (origin, version, lb, device) {
  if (location.origin !== origin || window.wrenvaleDesktop) return;
  window.wrenvaleDesktop = Object.freeze({
    platform: "linux",
    version: version,
    lb: lb,
    deviceId: device || null,
    openExternal: function (u) {
      document.dispatchEvent(new CustomEvent("wrenvale-desktop-open", {detail: String(u)}));
    },
  });
})
