#include "app/shell/zoom.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <iterator>

#include "common/gobj.h"

namespace wv::shell {

namespace {

constexpr const char* kGroup = "window";
constexpr const char* kZoomKey = "zoom";
// Levels closer than this are the same step (0.67 and two thirds).
constexpr double kSameLevel = 0.005;

struct KeyFileFree {
  void operator()(GKeyFile* k) const noexcept { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

}  // namespace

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

int wheelSteps(double& pending, double deltaY) {
  pending -= deltaY;
  const double whole = std::trunc(pending);
  pending -= whole;
  return int(whole);
}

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
  if (error || !(level >= std::begin(kZoomLevels)[0] && level <= std::end(kZoomLevels)[-1]))
    return std::nullopt;
  return level;
}

std::string settingsFile() {
  GStr path(g_build_filename(g_get_user_config_dir(), "wrenvale-app", "settings.ini", nullptr));
  return path.get();
}

Zoom::Zoom(WebKitWebView* view, std::string file) : view_(view), file_(std::move(file)) {
  gchar* raw = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file_.c_str(), &raw, &size, nullptr)) return;
  GStr text(raw);
  const std::optional<double> level = parseZoomSetting(std::string_view(text.get(), size));
  if (!level) {
    g_message("wrenvale-app: ignoring the settings file %s, which is damaged", file_.c_str());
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
  if (std::fabs(level - webkit_web_view_get_zoom_level(view_)) < kSameLevel / 10) return;
  webkit_web_view_set_zoom_level(view_, level);
  GStr folder(g_path_get_dirname(file_.c_str()));
  g_mkdir_with_parents(folder.get(), 0700);
  const std::string text = formatZoomSetting(level);
  GError* raw = nullptr;
  // Written to a temporary file and renamed over, so a crash leaves the old
  // file or the new one, never half of one.
  if (!g_file_set_contents_full(file_.c_str(), text.data(), gssize(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErr error(raw);
    g_message("wrenvale-app: could not write %s (%s)", file_.c_str(), error->message);
  }
}

}  // namespace wv::shell
