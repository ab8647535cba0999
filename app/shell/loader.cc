/*
 * Turns the executable's directory and the install directory into candidate paths, opens the first
 * that loads and fills a Shell with its four entry points, or returns the last failure as text.
 */
#include "app/shell/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "common/envfile.h"

namespace wv::app {
namespace {

std::string exeDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminator, so its count sets the length; on failure the result is empty
  // and shellCandidates skips that directory.
  if (n <= 0) return {};
  std::string exe(buf, std::size_t(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

template <class F>
void bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace

std::vector<std::string> shellCandidates(const std::string& exeDir, const std::string& installDir) {
  std::vector<std::string> out;
  if (!exeDir.empty()) out.push_back(joinPath(exeDir, kShellModuleName));
  if (!installDir.empty()) out.push_back(joinPath(installDir, kShellModuleName));
  return out;
}

Result<Shell> loadShell() {
  std::string lastError = "window module: not found";
  for (const auto& path : shellCandidates(exeDir(), WV_SHELL_INSTALL_DIR)) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    // The module stays loaded for the life of the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A file that exists but won't load leaves its error behind, and the next candidate still gets
    // its turn.
    if (!handle) {
      lastError = std::string("window module: ") + ::dlerror();
      continue;
    }
    Shell shell;
    bind(handle, "wv_run", shell.run);
    bind(handle, "wv_navigate_async", shell.navigateAsync);
    bind(handle, "wv_present_async", shell.presentAsync);
    bind(handle, "wv_quit_async", shell.quitAsync);
    // dlsym gives null for a missing name; one missing function ends the search, without trying a
    // later candidate.
    if (!shell.run || !shell.navigateAsync || !shell.presentAsync || !shell.quitAsync)
      return fail("window module: " + path + " lacks the wv_ functions");
    return shell;
  }
  return fail(lastError);
}

}  // namespace wv::app
