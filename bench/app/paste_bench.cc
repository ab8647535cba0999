// Times pasting a 3840x2160 screenshot into the window: from the key press
// (xdotool's Control+V through XTest) to the page's paste event carrying the
// file, with the real window module under Xvfb and a page that reports back.
// Goal: at most 500 ms at the median. The last line is the table row bench/run reads.
//   bench_paste [RUNS]     (after one unmeasured warm-up paste)
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/support/report.h"
#include "tests/support/harness.h"

using namespace wv::test;
using Clock = std::chrono::steady_clock;

namespace {

// Something like a screen: a gradient desktop, flat windows, and rows of
// dark "text" strokes, which is what makes screenshots costly to encode.
std::string screenshotPng() {
  const int w = 3840, h = 2160;
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guchar* c = px + y * stride + x * 3;
      bool inWindow = (x / 960 + y / 720) % 2 == 0 && x % 960 > 40 && y % 720 > 60;
      if (!inWindow) {
        c[0] = guchar(30 + y * 60 / h), c[1] = guchar(60 + x * 80 / w), c[2] = 120;
        continue;
      }
      c[0] = c[1] = c[2] = 245;
      seed = seed * 1664525u + 1013904223u;
      bool textRow = (y % 24) >= 6 && (y % 24) < 18 && (x % 960) < 900;
      if (textRow && (seed >> 28) < 6) c[0] = c[1] = c[2] = guchar(20 + (seed >> 20) % 60);
    }
  gchar* buf = nullptr;
  gsize n = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &n, "png", nullptr, nullptr);
  std::string out(buf, n);
  g_free(buf);
  g_object_unref(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  TestDesktop desk;
  TestWebApp web;
  web.page("/",
           R"(<textarea id="t" style="position:absolute;left:0;top:0;width:400px;height:200px"></textarea>
<script>document.addEventListener("paste", function (e) {
  var f = e.clipboardData.files[0];
  report("paste", {size: f ? f.size : 0});
});</script>)");
  std::string fifo = desk.path("commands");
  ::mkfifo(fifo.c_str(), 0600);
  Process host(
      {buildPath("tests/shell/shellhost"), buildPath("app/wrenvale-shell.so"), fifo, web.origin() + "/",
       web.origin(), desk.path("data"), desk.path("cache"), "1.0", "0", "(null)", "0", "0", "(null)"},
      desk.options(desk.path("stderr")));
  int commands = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (!web.next("load", 60s)) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  std::vector<unsigned> w;
  waitFor([&] { return !(w = visibleWindows(desk.display(), "Wrenvale")).empty(); }, 20s);
  if (w.empty()) return 1;
  clickIn(desk.display(), w[0], 100, 100);

  const std::string png = screenshotPng();
  writeFile(desk.path("shot.png"), png);
  Process clip({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", desk.path("shot.png")},
               desk.options());
  std::this_thread::sleep_for(1s);
  std::printf("3840x2160 screenshot, %zu bytes of PNG on the clipboard\n", png.size());

  std::vector<double> ms;
  wv::bench::Samples samples;
  for (int i = -1; i < runs; ++i) {
    auto t0 = Clock::now();
    Process key({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, desk.options());
    auto r = web.next("paste", 60s);
    if (!r || (*r)["size"] == 0) {
      std::fprintf(stderr, "run %d: no paste with a file\n", i + 1);
      return 1;
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    key.wait(10s);
    if (i < 0) continue;
    ms.push_back(took);
    samples.add(took);
    std::printf("run %d: %.0f ms (file of %d bytes)\n", i + 1, ms.back(), int((*r)["size"]));
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf("median %.0f ms, best %.0f ms, worst %.0f ms; goal at most 500 ms: %s\n", median, ms.front(),
              ms.back(), median <= 500 ? "met" : "missed");
  wv::bench::Row{"5", "Paste of a 3840x2160 screenshot: key press to the page's paste event", "ms",
                 wv::bench::summary(samples, false)}
      .print();
  ::close(commands);
  return 0;
}
