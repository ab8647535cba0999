#include "app/watchdog/file.h"

#include <unistd.h>

#include <cerrno>

namespace wv::app {

Result<void> writeAndClose(UniqueFd fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("write " + path, errno);
    data.remove_prefix(std::size_t(n));
  }
  // close(2) is where some file systems report a failed write.
  if (::close(fd.release()) != 0) return failErrno("close " + path, errno);
  return {};
}

}  // namespace wv::app
