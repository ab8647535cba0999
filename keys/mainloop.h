// The keys program's main loop: ask the hub for the chosen key, keep the back
// end set to it, and report this program's state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/channel.h"
#include "common/error.h"
#include "common/fd.h"
#include "keys/backend.h"
#include "keys/hub.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {

struct LoopTimes {
  std::chrono::milliseconds poll{3000};          // between passes while the hub answers
  std::chrono::milliseconds retry{30000};        // after the hub failed to answer
  std::chrono::milliseconds reportEvery{60000};  // an unchanged state is repeated after this
  std::chrono::milliseconds recover{3000};       // from a lost back end to the first new one
  std::chrono::milliseconds recoverMost{60000};  // the longest wait between tries after that
};

// Everything the loop reaches outside itself. Each wait on a peer ends at
// once when a stop is requested on the token it is given.
struct LoopWorld {
  std::function<Result<std::string>(std::stop_token)> askKey;  // "voice.desktop"
  std::function<void(KeyState state, const std::string& detail, std::stop_token)> report;
  std::function<BackendResult<std::unique_ptr<Backend>>(std::stop_token)> newBackend;
  std::function<Clock::time_point()> now;
};

// The hub, the session's back end on `events`, and the steady clock.
LoopWorld liveWorld(Channel<bool>& events, bool wayland);

struct LastReport {
  KeyState state;
  Clock::time_point at;
  std::string detail{};
  bool awaiting = false;  // the desktop waits for the person to confirm the key
};

// Whether `next` goes out after `last`: when the state differs, when the
// desktop starts or stops waiting for the person or the detail changes around
// such a wait (their answer must not wait behind "waiting for you"), or when
// more than `every` has passed since `last`; any other new detail waits.
bool reportDue(const std::optional<LastReport>& last, const LastReport& next,
               std::chrono::milliseconds every);

// The wait before the next try to make a new back end after `failures`
// failed tries: `first`, doubled with each failure, at most `most`.
std::chrono::milliseconds recoveryDelay(int failures, std::chrono::milliseconds first,
                                        std::chrono::milliseconds most);

class MainLoop {
 public:
  // `stop` is the program's: requestStop and the stop signals request it.
  explicit MainLoop(LoopWorld world, LoopTimes times = {}, std::stop_source stop = {});

  // One pass; returns how long to sleep before the next one.
  std::chrono::milliseconds pass();

  // Passes on the calling thread's GLib main loop until SIGTERM, SIGINT or
  // SIGHUP arrives; returns that signal. The signal ends at once whatever
  // wait of a pass under way (see requestStop); that pass then finishes.
  int run();

  // From any thread: every wait of the loop and its back end on a peer (the
  // hub, the X server, the portal) ends at once, now and from now on.
  void requestStop();

  // Closes the back end: a talk in progress ends with its "up" on the events
  // queue, and its grabs or portal session go.
  void close();

 private:
  struct Outcome {
    KeyState state;
    std::string detail;
    bool madeNone = false;  // making the back end failed for a cause that can pass
    bool awaiting = false;  // the desktop waits for the person to confirm the key
  };
  // A back end was lost, or could not be made for now, while a key was
  // chosen: until the key is set again, when to try next, after how many
  // failed tries, and the last reason.
  struct Recovery {
    std::string why;
    int failures = 0;
    Clock::time_point due;
  };

  // The state that setting `key` gives, making the back end first if needed.
  Outcome apply(const std::optional<voicekey::Key>& key);
  // The state a set() left to the person comes to once they answered.
  std::optional<Outcome> settled();
  // Lets go of a back end that says it is lost, and plans its successor.
  void dropLostBackend(const std::string& raw, Clock::time_point now);
  // Ends the recovery once the key is set (or none is chosen); a failed try
  // plans the next one and is reported as "unavailable". A back end that
  // could not be made for a cause that can pass starts a recovery.
  void settleRecovery(Outcome& out, Clock::time_point now);

  LoopWorld world_;
  LoopTimes times_;
  std::optional<voicekey::Key> key_;
  std::unique_ptr<Backend> backend_;
  std::optional<LastReport> last_;
  std::string lastDetail_;  // the detail that goes with the state in force
  std::optional<Recovery> recovery_;
  std::stop_source stop_;
};

}  // namespace wv::keys
