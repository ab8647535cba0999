// The only holder of the message channel to the window. Runs in a script
// world of its own, which page scripts cannot see, at the start of every
// top-frame document (never in a frame); the window module calls this function
// with the app's origin. On an app page it passes each address that the
// bridge's openExternal sends through the document on to the window.
(function (origin) {
  if (location.origin !== origin) return;
  var channel = window.webkit.messageHandlers.wrenvaleDesktop;
  document.addEventListener("wrenvale-desktop-open", function (e) {
    channel.postMessage("open:" + String(e.detail));
  });
})
