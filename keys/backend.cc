#include "keys/backend.h"

namespace wv::keys {

std::unexpected<backendError> unavailable(std::string msg) {
  return std::unexpected<backendError>(unavailableError{std::move(msg)});
}

std::unexpected<backendError> taken() { return std::unexpected<backendError>(takenError{}); }

std::string errorText(const backendError& e) {
  struct {
    std::string operator()(const unavailableError& u) const { return u.msg; }
    std::string operator()(const takenError&) const { return std::string(kTakenText); }
    std::string operator()(const Error& other) const { return other.message; }
  } text;
  return std::visit(text, e);
}

bool isUnavailable(const backendError& e) { return std::holds_alternative<unavailableError>(e); }

}  // namespace wv::keys
