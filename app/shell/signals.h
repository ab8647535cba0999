// The ordinary stops a session sends (SIGTERM at log-out, SIGINT from a
// terminal, SIGHUP when that goes away) end the window's loop as a quit does:
// wv_run returns, and the instance tears down in its order instead of dying
// where it stood.
#pragma once

#include <vector>

#include "common/gobj.h"

namespace wv::shell {

class QuitOnStopSignals {
 public:
  // Watches the signals on the default main context, which gtk_main runs;
  // letting go gives them back their default action.
  QuitOnStopSignals();
  QuitOnStopSignals(const QuitOnStopSignals&) = delete;
  QuitOnStopSignals& operator=(const QuitOnStopSignals&) = delete;

 private:
  std::vector<GSrc> sources_;
};

}  // namespace wv::shell
