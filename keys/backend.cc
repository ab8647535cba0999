/*
 * Wraps each kind of failure as an alternative of one error variant, then turns it into text or
 * sorts it by the type held, never by its message.
 */
#include "keys/backend.h"

namespace wv::keys {

std::unexpected<BackendError> unavailable(std::string msg) {
  return std::unexpected<BackendError>(UnavailableError{std::move(msg)});
}

std::unexpected<BackendError> unavailableForNow(std::string msg) {
  return std::unexpected<BackendError>(UnavailableForNowError{std::move(msg)});
}

std::unexpected<BackendError> taken() { return std::unexpected<BackendError>(TakenError{}); }

std::string errorText(const BackendError& e) {
  struct {
    std::string operator()(const UnavailableError& u) const { return u.msg; }
    std::string operator()(const UnavailableForNowError& u) const { return u.msg; }
    std::string operator()(const AwaitingPersonError& a) const { return a.msg; }
    std::string operator()(const TakenError&) const { return std::string(kTakenText); }
    std::string operator()(const Error& other) const { return other.message; }
  } text;
  // The visitor must accept every alternative of the variant, or this doesn't compile.
  return std::visit(text, e);
}

// The widest of the three tests: it also holds for errors that may pass or await a person, so a
// caller treating those differently must ask mayPass or awaitsPerson as well.
bool isUnavailable(const BackendError& e) {
  return std::holds_alternative<UnavailableError>(e) || mayPass(e) || awaitsPerson(e);
}

bool awaitsPerson(const BackendError& e) { return std::holds_alternative<AwaitingPersonError>(e); }

bool mayPass(const BackendError& e) { return std::holds_alternative<UnavailableForNowError>(e); }

}  // namespace wv::keys
