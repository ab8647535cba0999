// Finding and loading wrenvale-app's own modules at run time. The program
// itself stays small so that a second start, which only hands off, loads
// little more than libc; the running instance loads the rest.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace wv::app {

inline constexpr const char* kInstanceModuleName = "wrenvale-instance.so";
inline constexpr const char* kShellModuleName = "wrenvale-shell.so";

// Where a module is looked for, in order: beside the executable (the build
// tree, or a relocated install), then the install directory set at build time.
std::vector<std::string> moduleCandidates(const std::string& fileName, const std::string& exeDir,
                                          const std::string& installDir);

// Loads the first candidate that exists (for the life of the process) and
// returns its handle; the error names what the loader said.
Result<void*> loadModule(const std::string& fileName);

// The address of a symbol of a loaded module, cast to F; nullptr when absent.
template <class F>
F moduleSymbol(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace wv::app
