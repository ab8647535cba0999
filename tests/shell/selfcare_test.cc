// The window's self-care under a real X server with the real WebKitGTK: the
// page's process ending or hanging, a wake from sleep, replacement of the
// program's file, and an image pasted from the clipboard.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/fd.h"
#include "common/gobj.h"
#include "common/proc.h"
#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

std::vector<pid_t> webProcesses(pid_t host) { return wv::childrenNamed("/proc", host, "WebKitWebProces"); }
std::vector<pid_t> networkProcesses(pid_t host) {
  return wv::childrenNamed("/proc", host, "WebKitNetworkPr");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A page that moves itself to another address once loaded, so that "the
// address it showed" differs from the one it was started on.
constexpr const char* kMovingPage =
    "<script>addEventListener('load', function () { history.pushState(null, '', '/shown?x=1'); "
    "report('moved'); });</script>";

class SelfCare : public Window {
 protected:
  // The one web process of the host once the page loaded.
  pid_t webProcess() {
    std::vector<pid_t> p;
    EXPECT_TRUE(waitFor([&] { return (p = webProcesses(host->pid())).size() == 1; }, 20s));
    return p.empty() ? -1 : p[0];
  }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 60s) {
    return waitFor([&] { return log().find(line) != std::string::npos; }, limit);
  }

  // Ends the page's process each time the page loads. (A process ended before
  // it finished starting makes WebKit abort the whole program, so the kill
  // waits for the page.)
  class Killer {
   public:
    explicit Killer(SelfCare& t)
        : thread_([this, &t] {
            while (!stop_)
              if (t.web.next("load", 200ms))
                for (pid_t p : webProcesses(t.host->pid())) ::kill(p, SIGKILL);
          }) {}
    void stop() {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
    }
    ~Killer() { stop(); }

   private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
  };
};

TEST_F(SelfCare, KilledPageProcessLoadsTheAddressItShowedAgain) {
  web.page("/", kMovingPage);
  web.page("/shown", "");
  start({});
  ASSERT_TRUE(web.next("load"));
  ASSERT_TRUE(web.next("moved"));
  ::kill(webProcess(), SIGKILL);
  auto again = web.next("load", 60s);
  ASSERT_TRUE(again) << log();
  EXPECT_EQ((*again)["href"], web.origin() + "/shown?x=1");
  EXPECT_NE(log().find(" the page's process ended (reason 0), loading the page again"), std::string::npos)
      << log();
}

TEST_F(SelfCare, StoppedPageIsRestartedWhileTheWindowIsVisible) {
  web.page("/", "");
  start({});
  ASSERT_TRUE(web.next("load"));
  window();
  const pid_t stopped = webProcess();
  auto t0 = std::chrono::steady_clock::now();
  ::kill(stopped, SIGSTOP);
  ASSERT_TRUE(logged(" the page stopped answering, restarting its web process", 90s)) << log();
  auto fresh = web.next("load", 60s);
  ASSERT_TRUE(fresh) << log();
  auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
  // Two probes must go unanswered first: never before 20 s.
  EXPECT_GE(took.count(), 20) << "restarted after " << took.count() << " s";
  EXPECT_NE(log().find("(reason 2)"), std::string::npos) << log();
  ::kill(stopped, SIGKILL);
}

TEST_F(SelfCare, HiddenWindowIsNotProbed) {
  web.page("/", "");
  start({.hasTray = 1, .startHidden = 1});
  ASSERT_TRUE(web.next("load"));
  const pid_t stopped = webProcess();
  ::kill(stopped, SIGSTOP);
  std::this_thread::sleep_for(45s);
  EXPECT_EQ(log().find("stopped answering"), std::string::npos) << log();
  ::kill(stopped, SIGKILL);
}

// A field the test types into; once it holds "unsaved" the page opens an
// alert, and once the alert is answered it reports the field and then spins
// for good, as a hung page does.
constexpr const char* kDialogPage = R"HTML(
<style>body{margin:0;background:#fff}
input{position:absolute;left:0;top:0;width:600px;height:60px;font:32px sans-serif}</style>
<input id="f" autofocus>
<script>
var f = document.getElementById("f");
f.addEventListener("input", function () {
  if (f.value !== "unsaved") return;
  report("alerting");
  // Once the report went out: the dialog holds the page's scripts.
  setTimeout(function () {
    alert("Wait");
    report("answered", {text: f.value});
    setTimeout(function () { for (;;) {} }, 500);
  }, 100);
});
</script>)HTML";

class Dialogs : public SelfCare {
 protected:
  void typeAndAlert() {
    ASSERT_TRUE(web.next("load")) << log();
    clickIn(desk.display(), window(), 100, 30);
    // The click's focus comes before the first key.
    std::this_thread::sleep_for(500ms);
    Process type({"xdotool", "type", "--delay", "30", "unsaved"}, desk.options());
    ASSERT_EQ(type.wait(30s), 0);
    ASSERT_TRUE(web.next("alerting")) << log();
  }
  // The page is white; WebKit shades all of it under an open dialog.
  bool shaded() {
    Pixels p = windowPixels(desk.display(), window());
    return !p.rgb.empty() && p.rgb[std::size_t(p.height - 5) * std::size_t(p.width) + 5] != 0xffffff;
  }
};

TEST_F(Dialogs, AnOpenAlertIsNoHangAndTheTypedTextStays) {
  web.page("/", kDialogPage);
  start({});
  ASSERT_NO_FATAL_FAILURE(typeAndAlert());
  // Two missed probes would restart the page 25 to 35 s after the alert.
  std::this_thread::sleep_for(45s);
  EXPECT_EQ(log().find("stopped answering"), std::string::npos) << log();
  EXPECT_TRUE(shaded()) << "the alert is still open";
  Process key({"xdotool", "key", "Return"}, desk.options());
  ASSERT_EQ(key.wait(10s), 0);
  auto answered = web.next("answered");
  ASSERT_TRUE(answered) << log();
  EXPECT_EQ((*answered)["text"], "unsaved");
  EXPECT_FALSE(web.next("load", 0s)) << "the page was not loaded again";
  // Spinning with no dialog open: restarted as before.
  EXPECT_TRUE(logged(" the page stopped answering, restarting its web process", 60s)) << log();
  EXPECT_TRUE(web.next("load", 60s)) << log();
}

TEST_F(Dialogs, ADialogOfAnEndedPageGoesWithIt) {
  web.page("/", kDialogPage);
  start({});
  ASSERT_NO_FATAL_FAILURE(typeAndAlert());
  ASSERT_TRUE(waitFor([&] { return shaded(); }, 10s));
  ::kill(webProcess(), SIGKILL);
  ASSERT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(waitFor([&] { return !shaded(); }, 10s)) << "a dialog of the ended page stays on the window";
}

TEST_F(SelfCare, PageKilledAtEveryLoadBacksOffAndDrawsWithoutTheGpu) {
  web.page("/", "");
  // The user has made no choice of drawing path here.
  start({.unset = {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}});
  Killer killer(*this);
  const std::string wait10 = "loading the page again in 10 s";
  bool waited = logged(wait10, 120s);
  // Over the wait the program sits still.
  double cpu0 = cpuSeconds(host->pid());
  std::this_thread::sleep_for(5s);
  double cpu = cpuSeconds(host->pid()) - cpu0;
  killer.stop();
  ASSERT_TRUE(waited) << log();
  EXPECT_LT(cpu, 1.5) << "CPU seconds used over 5 s of waiting";
  auto text = log();
  EXPECT_EQ(count(text, "drawing the page without the GPU from now on"), 1u) << text;
  EXPECT_LT(text.find("without the GPU"), text.find(wait10)) << "the switch comes before the first wait";
  EXPECT_EQ(count(text, wait10), 1u) << text;
  auto load = web.next("load", 90s);
  EXPECT_TRUE(load) << "the page loads once the kills stop\n" << log();
}

TEST_F(SelfCare, UsersDrawingChoiceIsKept) {
  web.page("/", "");
  start({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}});
  Killer killer(*this);
  bool waited = logged("loading the page again in 10 s", 120s);
  killer.stop();
  ASSERT_TRUE(waited) << log();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
}

// The page's loads, and the wake lines, after a wake simulated 5 s in.
class Wake : public SelfCare {};

TEST_F(Wake, ServerUpEndsEveryNetworkProcessAndReloads) {
  web.page("/", "");
  start({.env = {{"WV_TEST_WAKE_AT", "5"}}});
  ASSERT_TRUE(web.next("load"));
  auto before = networkProcesses(host->pid());
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(logged(" reloading the page (the computer woke from sleep and the server answers)")) << log();
  auto text = log();
  EXPECT_EQ(count(text,
                  " the computer woke from sleep: checking the server, then loading the "
                  "page again on new connections"),
            1u);
  for (pid_t p : before) {
    EXPECT_NE(text.find(" ending the network process (" + std::to_string(p) +
                        "): its connections are from before the sleep"),
              std::string::npos)
        << text;
    EXPECT_TRUE(waitFor([&] {
      return !std::filesystem::exists("/proc/" + std::to_string(p) + "/stat") ||
             readFile("/proc/" + std::to_string(p) + "/stat").find(") Z") != std::string::npos;
    }));
  }
  EXPECT_TRUE(web.next("load", 60s)) << "the page reloads\n" << log();
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(count(log(), "woke from sleep: checking"), 1u) << "the wake is handled once";
}

TEST_F(Wake, KeepConnectionsEndsNothingAndStillReloads) {
  web.page("/", "");
  start({.env = {{"WV_TEST_WAKE_AT", "5"}, {"WV_TEST_KEEP_CONNECTIONS", ""}}});
  ASSERT_TRUE(web.next("load"));
  auto before = networkProcesses(host->pid());
  ASSERT_TRUE(web.next("load", 60s)) << "the page reloads\n" << log();
  EXPECT_NE(log().find("woke from sleep: checking"), std::string::npos);
  EXPECT_EQ(log().find("ending the network process"), std::string::npos) << log();
  for (pid_t p : before) EXPECT_EQ(::kill(p, 0), 0) << "network process " << p << " still runs";
}

TEST_F(Wake, ServerDownIsCheckedAgainEveryTenSeconds) {
  web.page("/", "");
  // An origin nobody listens on; the page itself comes from the web app.
  int closedPort;
  {
    TestWebApp gone;
    closedPort = gone.port();
  }
  start({.origin = "http://127.0.0.1:" + std::to_string(closedPort), .env = {{"WV_TEST_WAKE_AT", "5"}}});
  ASSERT_TRUE(web.next("load"));
  const std::string retry = " after the wake, the server doesn't answer yet (";
  ASSERT_TRUE(waitFor([&] { return count(log(), retry) >= 1; }, 40s)) << log();
  auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return count(log(), retry) >= 2; }, 40s)) << log();
  auto gap = std::chrono::steady_clock::now() - t1;
  EXPECT_GE(gap, 8s);
  auto text = log();
  EXPECT_NE(text.find("): again in 10 s"), std::string::npos) << text;
  EXPECT_EQ(text.find("reloading the page"), std::string::npos) << text;
  EXPECT_EQ(count(text, "woke from sleep: checking"), 1u);
}

// An origin that names no port: the check goes to http's port 80, where the
// test listens (tests run as root; a listener already there answers as well).
TEST_F(Wake, OriginWithoutPortIsCheckedOnTheSchemesPort) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(80), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  const int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    ASSERT_EQ(::listen(listener.get(), 8), 0);
  else if (errno != EADDRINUSE)
    GTEST_SKIP() << "cannot listen on 127.0.0.1:80: " << std::strerror(errno);

  web.page("/", "");
  start({.origin = "http://127.0.0.1", .env = {{"WV_TEST_WAKE_AT", "5"}, {"WV_TEST_KEEP_CONNECTIONS", ""}}});
  ASSERT_TRUE(web.next("load"));
  EXPECT_TRUE(logged(" reloading the page (the computer woke from sleep and the server answers)", 40s))
      << log();
  EXPECT_EQ(log().find("the server doesn't answer yet"), std::string::npos) << log();
}

// shellhost run from a copy, whose file the test replaces.
class Replace : public SelfCare {
 protected:
  std::string copy() {
    std::string path = desk.path("shellhost");
    std::filesystem::copy_file(buildPath("tests/shell/shellhost"), path);
    return path;
  }
  void installOver(const std::string& path) {
    std::filesystem::copy_file(buildPath("tests/shell/shellhost"), path + ".new");
    std::filesystem::rename(path + ".new", path);
  }
};

TEST_F(Replace, HiddenWithTrayStartsTheNewFileInTheBackground) {
  web.page("/", "");
  auto path = copy();
  start({.hasTray = 1, .startHidden = 1, .host = path});
  ASSERT_TRUE(web.next("load"));
  const pid_t pid = host->pid();
  auto children = webProcesses(pid);
  installOver(path);
  ASSERT_TRUE(logged("shellhost got: --background", 30s)) << log();
  EXPECT_NE(log().find(" the program was updated (the window is hidden): starting the new one in "
                       "its place"),
            std::string::npos)
      << log();
  EXPECT_EQ(host->wait(10s), 2) << "the same process ran the new file";
  for (pid_t p : children) EXPECT_NE(::kill(p, 0), 0) << "WebKit child " << p << " outlived its program";
}

TEST_F(Replace, FailingStartIsLoggedOnceAndTheProgramCarriesOn) {
  web.page("/", "");
  auto path = copy();
  start({.host = path, .env = {{"WV_TEST_RESTART_IDLE_S", "0"}}});
  ASSERT_TRUE(web.next("load"));
  // The program's file becomes a directory: it cannot be started.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  ASSERT_TRUE(logged(" could not start the new program (Permission denied): carrying on with this one", 30s))
      << log();
  EXPECT_TRUE(web.next("load", 60s)) << "the page comes back after its process was ended\n" << log();
  std::this_thread::sleep_for(11s);
  EXPECT_TRUE(host->running());
  EXPECT_EQ(count(log(), "the program was updated"), 1u) << log();
  EXPECT_EQ(count(log(), "could not start the new program"), 1u) << log();
}

// The page reports each paste event (its files read back as base64) and each
// key that reaches it.
constexpr const char* kPastePage = R"HTML(
<textarea id="t" style="position:absolute;left:0;top:0;width:400px;height:200px"></textarea>
<script>
document.addEventListener("keydown", function (e) { report("keydown", {key: e.key}); });
document.getElementById("t").addEventListener("focus", function () { report("focus"); });
document.addEventListener("paste", function (e) {
  var d = e.clipboardData, files = d ? Array.from(d.files) : [];
  var base = {files: files.length, text: d ? d.getData("text/plain") : "", target: e.target.id};
  if (!files.length) return report("paste", base);
  files[0].arrayBuffer().then(function (b) {
    var bytes = new Uint8Array(b), s = "";
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    report("paste", Object.assign(base, {name: files[0].name, type: files[0].type, data: btoa(s)}));
  });
});
</script>)HTML";

using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// A test image: a pattern, or noise that PNG cannot shrink.
Pixbuf makeImage(int w, int h, bool noise) {
  Pixbuf p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  guchar* px = gdk_pixbuf_get_pixels(p.get());
  const int stride = gdk_pixbuf_get_rowstride(p.get());
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      px[y * stride + x] = noise ? guchar(seed >> 24) : guchar((x * 7 + y * 3) ^ (x / 3 * y));
    }
  return p;
}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  const int row = gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a);
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y)
    if (std::memcmp(gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                    gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b), std::size_t(row)) != 0)
      return false;
  return true;
}

Pixbuf decodePng(const std::string& base64) {
  gsize n = 0;
  GStr bytes(reinterpret_cast<gchar*>(g_base64_decode(base64.c_str(), &n)));
  Pixbuf out;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.get()), n, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    out.reset(GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))));
  g_object_unref(loader);
  return out;
}

class Paste : public SelfCare {
 protected:
  void SetUp() override {
    web.page("/", kPastePage);
    start({});
    ASSERT_TRUE(web.next("load"));
    // Pointer in the window (keys follow it without a window manager) and
    // the text area focused. A click that comes before the page takes input
    // is lost (seen with WebKitGTK 2.54), so click until the page says so.
    bool focused = false;
    for (int i = 0; i < 5 && !focused; ++i) {
      clickIn(desk.display(), window(), 100, 100);
      focused = web.next("focus", 3s).has_value();
    }
    ASSERT_TRUE(focused) << log();
  }
  // Puts `data` on the CLIPBOARD as `type`, held by xclip until the test ends.
  void offer(const std::string& type, const std::string& data) {
    writeFile(desk.path("clip"), data);
    clip.reset();
    clip.emplace(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i",
                                          desk.path("clip")},
                 desk.options(desk.path("xclip.err")));
    ASSERT_TRUE(waitFor([&] {
      Process check({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, outOptions());
      return check.wait(5s) == 0 && readFile(desk.path("targets")).find(type) != std::string::npos;
    }));
  }
  void offerImage(GdkPixbuf* image, const char* compression = "6") {
    offer("image/png", pngOf(image, compression));
  }
  static std::string pngOf(GdkPixbuf* image, const char* compression) {
    gchar* buf = nullptr;
    gsize n = 0;
    EXPECT_TRUE(
        gdk_pixbuf_save_to_buffer(image, &buf, &n, "png", nullptr, "compression", compression, nullptr));
    GStr owned(buf);
    return std::string(buf, n);
  }
  Process::Options outOptions() {
    auto o = desk.options();
    o.stdoutFile = desk.path("targets");
    return o;
  }
  void press(const std::string& keys) {
    Process key({"xdotool", "key", "--clearmodifiers", keys}, desk.options());
    ASSERT_EQ(key.wait(10s), 0);
  }
  // Keys the page saw, by name, over everything reported so far.
  std::size_t keysSeen(const std::string& key) {
    std::size_t n = 0;
    for (const auto& r : web.all())
      if (r["kind"] == "keydown" && r["key"] == key) ++n;
    return n;
  }
  std::size_t imagePastes() {
    std::size_t n = 0;
    for (const auto& r : web.all())
      if (r["kind"] == "paste" && r.value("name", "") == "pasted-image.png") ++n;
    return n;
  }

  std::optional<Process> clip;
};

TEST_F(Paste, OnlyAnImageGoesToThePageAsOneFile) {
  Pixbuf image = makeImage(320, 200, false);
  offerImage(image.get());
  for (const char* keys : {"ctrl+v", "shift+Insert"}) {
    press(keys);
    auto r = web.next("paste");
    ASSERT_TRUE(r) << keys << "\n" << log();
    EXPECT_EQ((*r)["files"], 1) << keys;
    EXPECT_EQ((*r)["name"], "pasted-image.png");
    EXPECT_EQ((*r)["type"], "image/png");
    EXPECT_EQ((*r)["target"], "t") << "the focused element gets it";
    Pixbuf got = decodePng((*r)["data"]);
    ASSERT_TRUE(got) << keys;
    EXPECT_TRUE(samePixels(image.get(), got.get())) << keys;
  }
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(imagePastes(), 2u) << "one paste event per key";
  EXPECT_EQ(keysSeen("v") + keysSeen("V") + keysSeen("Insert"), 0u) << "the keys end in the window";
}

// The owner's PNG reaches the page as it is, not decoded and encoded again:
// stored without compression, it would come back much smaller if it were.
TEST_F(Paste, AnOfferedPngArrivesByteForByte) {
  Pixbuf image = makeImage(320, 200, false);
  const std::string png = pngOf(image.get(), "0");
  offer("image/png", png);
  press("ctrl+v");
  auto r = web.next("paste");
  ASSERT_TRUE(r) << log();
  EXPECT_EQ((*r)["type"], "image/png");
  GStr sent(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
  const std::string got = (*r)["data"];
  EXPECT_EQ(got.size(), std::strlen(sent.get()));
  EXPECT_TRUE(got == sent.get()) << "the page's file is the offered PNG";
}

// An owner that offers no PNG still gives the page a PNG of the same pixels.
TEST_F(Paste, AnImageInAnotherFormatArrivesAsPng) {
  Pixbuf image = makeImage(320, 200, false);
  gchar* buf = nullptr;
  gsize n = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buf, &n, "bmp", nullptr, nullptr));
  GStr bmp(buf);
  offer("image/bmp", std::string(buf, n));
  press("ctrl+v");
  auto r = web.next("paste");
  ASSERT_TRUE(r) << log();
  EXPECT_EQ((*r)["name"], "pasted-image.png");
  EXPECT_EQ((*r)["type"], "image/png");
  EXPECT_TRUE(std::string((*r)["data"]).starts_with("iVBORw0KGgo")) << "PNG's signature in base64";
  Pixbuf got = decodePng((*r)["data"]);
  ASSERT_TRUE(got);
  EXPECT_TRUE(samePixels(image.get(), got.get()));
}

TEST_F(Paste, TextIsAnOrdinaryPaste) {
  offer("UTF8_STRING", "hello from the clipboard");
  press("ctrl+v");
  auto r = web.next("paste");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["files"], 0);
  EXPECT_EQ((*r)["text"], "hello from the clipboard");
  EXPECT_EQ(keysSeen("v"), 1u);
}

TEST_F(Paste, OtherKeysAndTooLargeImagesGoOnToThePage) {
  Pixbuf image = makeImage(64, 64, false);
  offerImage(image.get());
  press("ctrl+alt+v");
  press("ctrl+shift+Insert");
  EXPECT_TRUE(waitFor([&] { return keysSeen("Insert") == 1 && keysSeen("v") == 1; }, 20s));
  // Noise that PNG cannot shrink, above 40 MiB once encoded.
  Pixbuf big = makeImage(4096, 3500, true);
  offerImage(big.get(), "0");
  press("ctrl+v");
  EXPECT_TRUE(waitFor([&] { return keysSeen("v") == 2; }, 60s)) << "the key reaches the page";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(imagePastes(), 0u);
}

}  // namespace
}  // namespace wv::test
