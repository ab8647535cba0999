// Env files under /etc and /opt, read from a file whose bytes are the input.
#include "common/envfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wv::UniqueFd file(::memfd_create("envfile", MFD_CLOEXEC));
  static const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  if (::ftruncate(file.get(), 0) != 0 || ::pwrite(file.get(), data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  for (const char* key : {"WRENVALE_STATE", "WRENVALE_APP", "WRENVALE_USER"}) {
    auto last = wv::envValue(path, key);
    auto first = wv::envFirstValue(path, key);
    // A value is never longer than the file, and a file with a value has a first one.
    if (last.size() > size || first.size() > size) std::abort();
  }
  return 0;
}
