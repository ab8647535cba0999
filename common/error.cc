/*
 * Turns an errno value into an Error that names the failed operation.
 */
#include "common/error.h"

#include <cstring>

namespace wv {

std::unexpected<Error> failErrno(const std::string& what, int errnum) {
  return fail(what + ": " + std::strerror(errnum));
}

}  // namespace wv
