/*
 * Looks for a module in each candidate directory and loads it with dlopen; a candidate that exists
 * but fails to load does not end the search.
 */
#include "app/instance/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "common/envfile.h"

namespace wv::app {
namespace {

std::string exeDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating null, so the string is built from the length.
  if (n <= 0) return {};
  std::string exe(buf, std::size_t(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

std::vector<std::string> moduleCandidates(const std::string& fileName, const std::string& exeDir,
                                          const std::string& installDir) {
  std::vector<std::string> out;
  if (!exeDir.empty()) out.push_back(joinPath(exeDir, fileName));
  if (!installDir.empty()) out.push_back(joinPath(installDir, fileName));
  return out;
}

Result<void*> loadModule(const std::string& fileName) {
  std::string lastError = fileName + ": not found";
  for (const auto& path : moduleCandidates(fileName, exeDir(), WV_MODULE_DIR)) {
    // Skipping absent files keeps lastError for a real loader message.
    if (::access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    lastError = ::dlerror();
  }
  return fail(lastError);
}

}  // namespace wv::app
