// Replacing the running program with a newly installed version of its file:
// when that may happen, and the command line the new program gets.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wv::shell {

class Window;

// A visible window is replaced only once it went unused this long.
inline constexpr int64_t kIdleBeforeReplaceUs = 300'000'000;
// Most words of the running command line passed on.
inline constexpr std::size_t kMaxCommandWords = 30;

// The events that count as use of the window.
bool countsAsUse(GdkEventType type);

// Whether the target of /proc/self/exe names a deleted or replaced file.
bool exeLinkReplaced(std::string_view target);

// The idle time before a visible window is replaced: the default, or the
// seconds of WV_TEST_RESTART_IDLE_S when that is set.
int64_t idleLimitUs(const char* testIdleSeconds);

// Why the program is replaced now, or nullptr for not yet: a hidden window
// at once, a visible one once it went unused for `idleLimitUs`.
const char* replacementReason(bool visible, int64_t idleUs, int64_t idleLimitUs);

// The words of a /proc/PID/cmdline text, at most `maxWords`, from the start.
std::vector<std::string> commandWords(std::string_view cmdline, std::size_t maxWords = kMaxCommandWords);

// This process's /proc/self/cmdline text (at most 4095 bytes).
std::string readCmdline();

// Ends every WebKit child of this process (the page's process, the network
// process) and reaps them: none may outlive the image it belongs to.
void endWebKitChildren();

// The new program's arguments: the running ones, or the program alone with
// "--background" when the window is hidden and a tray holds it. Empty when
// there is no program word.
std::vector<std::string> newProgramArgs(std::vector<std::string> words, bool visible, bool hasTray);

// Whether the program's file was replaced (or deleted) since it started.
bool programFileReplaced();

// The window's replacement by the newly installed program, and the use of
// the window that decides when a visible one may go.
class Replacement {
 public:
  explicit Replacement(const Window& window) : window_(window) {}

  // The window was used (input, present) just now.
  void noteUse();
  // Starts the new program when the rule says so; returns when it did not.
  void check();
  // Starts the new program now for `reason`; returns when that failed (or
  // was tried before: one attempt per run).
  void replaceNow(const char* reason);

 private:
  const Window& window_;
  int64_t lastUseUs_ = g_get_monotonic_time();  // monotonic
  bool started_ = false;
};

}  // namespace wv::shell
