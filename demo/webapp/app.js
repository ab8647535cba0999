// The demo web app: shows what the desktop bridge hands the page.
(function () {
  var d = window.wrenvaleDesktop;
  function set(id, text, muted) {
    var el = document.getElementById(id);
    el.textContent = text;
    el.classList.toggle("muted", !!muted);
  }
  if (d) {
    set("platform", d.platform);
    set("version", d.version || "not reported", !d.version);
    set("device", d.deviceId || "not linked yet", !d.deviceId);
    set("lb", d.lb ? "port " + d.lb.port : "not running (sign-in asks for a code)", !d.lb);
    set("conn", "● Connected to the desktop app");
    document.getElementById("conn").classList.add("live");
  } else {
    set("conn", "Open in a browser: no desktop bridge");
  }
  document.getElementById("docs").addEventListener("click", function () {
    if (d) d.openExternal("https://example.com/wrenvale/guide");
    else window.open("https://example.com/wrenvale/guide");
  });
  function showPlace() {
    var place = location.hash.replace(/^#/, "") || "home";
    set("place", place.split("/")[0].replace(/^./, function (c) { return c.toUpperCase(); }));
    document.querySelectorAll("nav a").forEach(function (a) {
      a.classList.toggle("active", a.dataset.place === place.split("/")[0]);
    });
  }
  addEventListener("hashchange", showPlace);
  showPlace();
  requestAnimationFrame(function () { fetch("/rendered").catch(function () {}); });
})();
