// The window's self-care: one 5-second tick drives, in this order, the wake
// test, the replacement check and the page probe. The parts never call one
// another; what one of them sets off in another goes through here.
#pragma once

#include <glib.h>

#include <cstdint>

#include "app/shell/replacement.h"
#include "app/shell/supervision.h"
#include "app/shell/wake.h"
#include "common/gobj.h"

namespace wv::shell {

class Window;

class SelfCare {
 public:
  explicit SelfCare(Window& window);
  SelfCare(const SelfCare&) = delete;
  SelfCare& operator=(const SelfCare&) = delete;

  // Starts the tick.
  void start();
  // The page's process ended for `reason` (WebKit's termination reason).
  void onPageEnded(int reason) { supervision_.onPageEnded(reason); }
  // The user touched the window.
  void noteUse() { replacement_.noteUse(); }

 private:
  static gboolean onTick(gpointer self) noexcept;
  void tick();

  Replacement replacement_;
  WakeRecovery wake_;
  Supervision supervision_;
  // Clocks at the previous tick, for the wake test.
  int64_t lastTickRealUs_ = 0;
  int64_t lastTickMonoUs_ = 0;
  GSrc tick_;
};

}  // namespace wv::shell
