// Finding and loading the window module at run time, so that a second start,
// which only hands off, never pays for loading GTK and WebKit.
#pragma once

#include <string>
#include <vector>

#include "app/shell/shell.h"
#include "common/error.h"

namespace wv::app {

inline constexpr const char* kShellModuleName = "wrenvale-shell.so";

struct Shell {
  decltype(&wv_run) run = nullptr;
  decltype(&wv_navigate_async) navigateAsync = nullptr;
  decltype(&wv_present_async) presentAsync = nullptr;
  decltype(&wv_quit_async) quitAsync = nullptr;
};

// Where the module is looked for, in order: beside the executable (the build
// tree, or a relocated install), then the install directory set at build time.
std::vector<std::string> shellCandidates(const std::string& exeDir, const std::string& installDir);

// Loads the first candidate that exists for this executable; the error names
// what the loader said.
Result<Shell> loadShell();

}  // namespace wv::app
