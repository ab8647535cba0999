/*
 * Changes the page's zoom on Control keys and the Control wheel, and remembers the level between
 * runs in a small key file. Zoom reads that file once, on construction; from then on the web view
 * itself holds the current level. Each key or scroll event asks the view for it, steps it along
 * kZoomLevels and hands the result to set(), which applies and saves it. The free functions hold
 * the rules for keys, steps, parsing and paths, and need no view.
 */
#include "app/shell/zoom.h"

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <iterator>

#include "common/fd.h"
#include "common/gobj.h"
#include "common/log.h"

namespace wv::shell {

namespace {

constexpr const char* kGroup = "window";
constexpr const char* kZoomKey = "zoom";
// Levels closer than this are the same step (0.67 and two thirds).
constexpr double kSameLevel = 0.005;
// A settings file is a few lines; anything past this is not ours.
constexpr std::size_t kSettingsMax = 64 * 1024;
// As many links as the kernel follows before it calls the chain a loop.
constexpr int kMostLinks = 40;

struct KeyFileFree {
  void operator()(GKeyFile* k) const noexcept { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

}  // namespace

// Only Control and Alt are looked at, so a layout that needs Shift for plus still zooms in;
// Control with Alt is left alone.
ZoomKey zoomKey(unsigned state, unsigned keyval) {
  if ((state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != GDK_CONTROL_MASK) return ZoomKey::kNone;
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomKey::kIn;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return ZoomKey::kOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return ZoomKey::kReset;
    default:
      return ZoomKey::kNone;
  }
}

// Each step goes to the nearest listed level beyond the current one, so a level between two
// entries lands on a neighbour. At either end the level stays as it is.
double zoomStepped(double level, int steps) {
  for (; steps > 0; --steps) {
    const double* next = std::begin(kZoomLevels);
    while (next != std::end(kZoomLevels) && *next <= level + kSameLevel) ++next;
    if (next == std::end(kZoomLevels)) break;
    level = *next;
  }
  for (; steps < 0; ++steps) {
    const double* next = std::end(kZoomLevels);
    while (next != std::begin(kZoomLevels) && *(next - 1) >= level - kSameLevel) --next;
    if (next == std::begin(kZoomLevels)) break;
    level = *(next - 1);
  }
  return level;
}

// Scrolling down has a positive delta and zooms out, hence the subtraction. The fraction waits in
// `pending` for the next event: three deltas of -0.4 from 0 give 0, 0 and then 1 step, with about
// 0.2 left.
int wheelSteps(double& pending, double deltaY) {
  pending -= deltaY;
  const double whole = std::trunc(pending);
  pending -= whole;
  return int(whole);
}

// Starts from an empty key file, so the text is the whole new content of the settings file, not a
// change merged into the old one.
std::string formatZoomSetting(double level) {
  KeyFile file(g_key_file_new());
  g_key_file_set_double(file.get(), kGroup, kZoomKey, level);
  GStr text(g_key_file_to_data(file.get(), nullptr, nullptr));
  return text.get();
}

std::optional<double> parseZoomSetting(std::string_view text) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  if (!g_key_file_has_key(file.get(), kGroup, kZoomKey, nullptr)) return kZoomDefault;
  GError* raw = nullptr;
  const double level = g_key_file_get_double(file.get(), kGroup, kZoomKey, &raw);
  GErr error(raw);
  // A negated range test, so that NaN, which fails both comparisons, is refused too.
  if (error || !(level >= std::begin(kZoomLevels)[0] && level <= std::end(kZoomLevels)[-1]))
    return std::nullopt;
  return level;
}

std::string settingsFile() {
  GStr path(g_build_filename(g_get_user_config_dir(), "wrenvale-app", "settings.ini", nullptr));
  return path.get();
}

// A relative target counts from the link's own folder: /a/b/s.ini pointing to ../c/s.ini gives
// /a/b/../c/s.ini.
std::string linkTargetPath(const std::string& link, const std::string& target) {
  if (g_path_is_absolute(target.c_str())) return target;
  GStr folder(g_path_get_dirname(link.c_str()));
  GStr joined(g_build_filename(folder.get(), target.c_str(), nullptr));
  return joined.get();
}

std::optional<std::string> readSettingsText(const std::string& file, bool* notRegular) {
  // Opening a FIFO for reading waits for a writer, which may never come:
  // open without waiting, and read only a regular file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    // Only ever set to true, so the caller must start it at false.
    if (notRegular) *notRegular = true;
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  while (text.size() < kSettingsMax) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  return text;
}

// set() renames a new file over the path it gets, which would replace a link. Reading a link fails
// on a plain or missing file and ends the chain there, so a link to a file not yet made yields
// that file's path. A chain of 40 links or more falls back to `file`.
std::string settingsWritePath(const std::string& file) {
  std::string path = file;
  for (int hops = 0; hops < kMostLinks; ++hops) {
    GStr target(g_file_read_link(path.c_str(), nullptr));
    if (!target) return path;
    path = linkTargetPath(path, target.get());
  }
  return file;
}

Zoom::Zoom(WebKitWebView* view, std::string file) : view_(view), file_(std::move(file)) {
  bool notRegular = false;
  const std::optional<std::string> text = readSettingsText(file_, &notRegular);
  if (notRegular) logLine("ignoring the settings file " + file_ + ", which is not a regular file");
  // A missing file, as on a first start, is not logged and leaves the view's level untouched.
  if (!text) return;
  const std::optional<double> level = parseZoomSetting(*text);
  if (!level) {
    logLine("ignoring the settings file " + file_ + ", which is damaged");
    return;
  }
  webkit_web_view_set_zoom_level(view_, *level);
}

bool Zoom::onKey(const GdkEventKey& event) {
  const double level = webkit_web_view_get_zoom_level(view_);
  switch (zoomKey(event.state, event.keyval)) {
    case ZoomKey::kNone:
      return false;
    case ZoomKey::kIn:
      set(zoomStepped(level, 1));
      return true;
    case ZoomKey::kOut:
      set(zoomStepped(level, -1));
      return true;
    case ZoomKey::kReset:
      set(kZoomDefault);
      return true;
  }
  return false;
}

bool Zoom::onScroll(const GdkEventScroll& event) {
  if ((event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != GDK_CONTROL_MASK) return false;
  int steps = 0;
  if (event.direction == GDK_SCROLL_UP)
    steps = 1;
  else if (event.direction == GDK_SCROLL_DOWN)
    steps = -1;
  else if (event.direction == GDK_SCROLL_SMOOTH)
    steps = wheelSteps(wheelPending_, event.delta_y);
  if (steps != 0) set(zoomStepped(webkit_web_view_get_zoom_level(view_), steps));
  // Control with any scroll belongs to the zoom, also sideways and the
  // fractions still gathering.
  return true;
}

void Zoom::set(double level) {
  // A step past the last level ends here, so holding the key does not rewrite the file.
  if (std::fabs(level - webkit_web_view_get_zoom_level(view_)) < kSameLevel / 10) return;
  // Applied before saving, so the zoom holds for this run even if the write fails.
  webkit_web_view_set_zoom_level(view_, level);
  const std::string path = settingsWritePath(file_);
  GStr folder(g_path_get_dirname(path.c_str()));
  g_mkdir_with_parents(folder.get(), 0700);
  const std::string text = formatZoomSetting(level);
  GError* raw = nullptr;
  // Written to a temporary file and renamed over, so a crash leaves the old
  // file or the new one, never half of one. What is renamed over is the
  // link's target, so a linked settings file stays linked.
  if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErr error(raw);
    logLine("could not write " + path + " (" + error->message + ")");
  }
}

}  // namespace wv::shell
