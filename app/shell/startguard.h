// Some GPU stacks make WebKit's page process die while it is still starting,
// and WebKit then ends the whole program before the page's self-care can
// switch to drawing without the GPU. The start guard arms the come-back
// (comeback.h) that starts the program again at once when WebKit ends it so,
// and remembers, in the cache folder, that a start died that way, so that
// later starts draw without the GPU. Only such a death counts: a start that
// ends in an ordinary way before its page loaded (the window closed, a quit,
// a stop signal, the replacement by an update) leaves the record as it was.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wv::shell {

class Comeback;

// The record's file in the program's cache folder.
inline constexpr const char* kStartGuardFile = "start-guard";
// Set, to the program's identity, in the environment of a start that came
// back after WebKit ended the one before; the start that reads it removes it,
// so that no program it starts inherits it.
inline constexpr const char* kReturnedVariable = "WV_START_RETURNED";

// What the record file says: "started ID" once a start died while its page
// was loading (the come-back writes it as the program dies), "software ID"
// once a later start took that up; ID is the program file's identity, so
// that an updated program tries the GPU again.
struct StartRecord {
  enum class Kind { kNone, kStarted, kSoftware };
  Kind kind = Kind::kNone;
  std::string program;
  bool operator==(const StartRecord&) const = default;
};

// Anything but a well-formed record reads as none.
StartRecord parseStartRecord(std::string_view text);
std::string formatStartRecord(const StartRecord& record);

// The program file's identity: device, inode, size and change time.
std::string programIdentity(const struct stat& file);

enum class StartKind { kShown, kBackground };

// What happens if the program dies by one of the fatal signals WebKit ends it
// with (comeback.h) before the page's first load finished. kComeBack also
// writes the "started" record as it dies.
enum class OnEarlyDeath { kNothing, kComeBack, kStayDead };

struct StartPlan {
  bool software = false;         // draw without the GPU from the first load
  const char* reason = nullptr;  // with software: what the log line says ended
  // The record to write now (kind kNone: remove the file); nullopt: leave it.
  std::optional<StartRecord> write;
  OnEarlyDeath onEarlyDeath = OnEarlyDeath::kNothing;
};

// The plan for a start of program `program` that found `previous`.
// `switchAllowed` is the supervision's rule (softwareSwitchAllowed): the
// user's own choice of drawing path turns the guard off. `returned` when this
// start came back after the one before died loading its page.
StartPlan planStart(const StartRecord& previous, std::string_view program, StartKind kind, bool switchAllowed,
                    bool returned);

// The guard of one start, owned by the window: reads and writes the record
// and holds the come-back until the page's first load finished or the start
// ends.
class StartGuard {
 public:
  // `cacheDir` null or empty: no record, no guard.
  StartGuard(const char* cacheDir, StartKind kind);
  ~StartGuard();
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;

  // Whether the page is drawn without the GPU from the first load.
  bool software() const { return plan_.software; }
  // The page's first load finished: a death from now on is no longer the
  // page's start.
  void pageLoaded();

 private:
  StartPlan plan_;
  std::unique_ptr<Comeback> comeback_;
};

}  // namespace wv::shell
