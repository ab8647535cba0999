// Zooming the page as browsers do: Control with plus, minus and 0, or with
// the wheel, in the steps browsers use. The level is kept across starts in
// the program's settings file under the user's config folder.
#pragma once

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace wv::shell {

inline constexpr double kZoomLevels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double kZoomDefault = 1.0;

enum class ZoomKey { kNone, kIn, kOut, kReset };

// Control (Alt not held, Shift free) with plus, equal or keypad plus zooms
// in; with minus or keypad minus, out; with 0 or keypad 0, back to 100 %.
ZoomKey zoomKey(unsigned state, unsigned keyval);

// The level `steps` steps (negative: out) away from `level`, stopping at the
// ends; a level between two steps moves to the next one on that side.
double zoomStepped(double level, int steps);

// Whole wheel steps in the wheel's motion: `pending` gathers the fractions
// that touchpads send, and keeps what is left over. Positive zooms in (the
// wheel turned away from the user, delta y below zero).
int wheelSteps(double& pending, double deltaY);

// The settings file's text for `level`, and the level in such a text:
// nullopt for a file that is not a key file, or whose level is not a number
// from the smallest level to the largest; kZoomDefault when it has none.
std::string formatZoomSetting(double level);
std::optional<double> parseZoomSetting(std::string_view text);

// The path a symbolic link at `link` with the text `target` points to: an
// absolute target as it is, a relative one from the link's folder.
std::string linkTargetPath(const std::string& link, const std::string& target);

// The settings file's text, or nullopt when there is none to read: missing,
// unreadable, or not a regular file (a FIFO or a device, which is opened
// without waiting for a writer and left unread; `notRegular` is then set).
std::optional<std::string> readSettingsText(const std::string& file, bool* notRegular = nullptr);

// Where writing `file` lands: the file at the end of its chain of symbolic
// links (dotfile managers link it into a repository of their own), or `file`
// itself when it is no link or the chain loops.
std::string settingsWritePath(const std::string& file);

// The zoom of one web view: reads the level at start, and on the zoom keys
// and Control with the wheel sets it and writes it back whole.
class Zoom {
 public:
  // `file` is the settings file; its folder is made when it is first written.
  // A link at `file` is written through, so that it stays a link.
  Zoom(WebKitWebView* view, std::string file);

  // True when the key or the scroll was a zoom and ends there.
  bool onKey(const GdkEventKey& event);
  bool onScroll(const GdkEventScroll& event);

 private:
  void set(double level);

  WebKitWebView* view_;
  std::string file_;
  double wheelPending_ = 0;
};

// The settings file in the user's config folder.
std::string settingsFile();

}  // namespace wv::shell
