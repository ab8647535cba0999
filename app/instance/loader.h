// Finding and loading the window module at run time, so that a second start,
// which only hands off, never pays for loading GTK and WebKit.
#pragma once

#include "app/shell/shell.h"
#include "common/error.h"

namespace wv::app {

struct Shell {
  decltype(&wv_run) run = nullptr;
  decltype(&wv_navigate_async) navigateAsync = nullptr;
  decltype(&wv_present_async) presentAsync = nullptr;
  decltype(&wv_quit_async) quitAsync = nullptr;
  decltype(&wv_set_startup_id_async) setStartupIdAsync = nullptr;
};

// Loads the window module (see app/instance/module.h for where it is looked for); the
// error names what the loader said.
Result<Shell> loadShell();

}  // namespace wv::app
