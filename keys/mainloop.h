// The keys program's main loop: ask the hub for the chosen key, keep the back
// end set to it, and report this program's state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.h"
#include "common/error.h"
#include "common/fd.h"
#include "keys/backend.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {

struct loopTimes {
  std::chrono::milliseconds poll{3000};          // between passes while the hub answers
  std::chrono::milliseconds retry{30000};        // after the hub failed to answer
  std::chrono::milliseconds reportEvery{60000};  // an unchanged state is repeated after this
};

// Everything the loop reaches outside itself.
struct loopWorld {
  std::function<Result<std::string>()> askKey;  // "voice.desktop"
  std::function<void(const std::string& state, const std::string& detail)> report;
  std::function<backendResult<std::unique_ptr<backend>>()> newBackend;
  std::function<Clock::time_point()> now;
};

// The hub, the session's back end on `events`, and the steady clock.
loopWorld liveWorld(Channel<bool>& events, bool wayland);

struct lastReport {
  std::string state;
  Clock::time_point at;
};

// A report goes out when the state differs from the last one reported, or
// when more than `every` has passed since; a new detail alone waits.
bool reportDue(const std::optional<lastReport>& last, const std::string& state, Clock::time_point now,
               std::chrono::milliseconds every);

class mainLoop {
 public:
  explicit mainLoop(loopWorld world, loopTimes times = {});

  // One pass; returns how long to sleep before the next one.
  std::chrono::milliseconds pass();

  // Passes for ever.
  [[noreturn]] void run();

 private:
  loopWorld world_;
  loopTimes times_;
  std::optional<voicekey::Key> key_;
  std::unique_ptr<backend> backend_;
  std::optional<lastReport> last_;
  std::string lastDetail_;  // the detail that goes with the state in force
};

}  // namespace wv::keys
