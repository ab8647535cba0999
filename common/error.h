// Error values: fallible functions return Result<T>, whose error carries the
// one-line message that users and logs see. Nothing is thrown across units.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace wv {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// "what: strerror(errnum)" — the system's message for a failed call.
std::unexpected<Error> failErrno(const std::string& what, int errnum);

}  // namespace wv
