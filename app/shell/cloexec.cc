#include "app/shell/cloexec.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

namespace wv::shell {

void markCloseOnExecFrom(int first) noexcept {
  if (::close_range(unsigned(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  markEachCloseOnExec(first, descriptorEnd());
}

void markEachCloseOnExec(int first, int end) noexcept {
  for (int fd = first; fd < end; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

int descriptorEnd() noexcept {
  rlimit limit{};
  // getrlimit is a plain system call (no lock, no allocation). The kernel
  // keeps the hard limit at or below fs.nr_open, never infinite, for files;
  // the bound below only keeps the loop finite if that ever changed.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1 << 20;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(INT_MAX)) return 1 << 20;
  return int(limit.rlim_max);
}

}  // namespace wv::shell
