// Some GPU stacks make WebKit's page process die while it is still starting,
// and WebKit then ends the whole program before the page's self-care can
// switch to drawing without the GPU. The start guard remembers, in the cache
// folder, a start that showed the window and ended before its page loaded,
// so that the next start draws without the GPU; it also arms the come-back
// (comeback.h) that starts the program again at once when WebKit ends it so.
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
// back after WebKit ended the one before.
inline constexpr const char* kReturnedVariable = "WV_START_RETURNED";

// What the record file says: "started ID" while a shown start waits for its
// page, "software ID" once a start ended that way; ID is the program file's
// identity, so that an updated program tries the GPU again.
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

// What happens if the program dies before the page's first load finished.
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

// The file once the page's first load finished: a start that drew with the
// GPU clears the record it wrote; nullopt leaves the file as it is.
std::optional<StartRecord> recordAfterLoad(const StartPlan& plan);

// The guard of one start, owned by the window: reads and writes the record
// and holds the come-back until the page's first load finished.
class StartGuard {
 public:
  // `cacheDir` null or empty: no record, no guard.
  StartGuard(const char* cacheDir, StartKind kind);
  ~StartGuard();
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;

  // Whether the page is drawn without the GPU from the first load.
  bool software() const { return plan_.software; }
  // The page's first load finished (later calls do nothing).
  void pageLoaded();

 private:
  std::string path_;
  StartPlan plan_;
  bool loaded_ = false;
  std::unique_ptr<Comeback> comeback_;
};

}  // namespace wv::shell
