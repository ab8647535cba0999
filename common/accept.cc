#include "common/accept.h"

#include <cerrno>

namespace wv {

AcceptStep afterAcceptError(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:  // the peer gave up before we took it; the next one may be waiting
      return AcceptStep::kAgain;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
      return AcceptStep::kEnd;
    default:  // EMFILE, ENFILE, ENOMEM, ENOBUFS, EPROTO and whatever else passes
      return AcceptStep::kPause;
  }
}

}  // namespace wv
