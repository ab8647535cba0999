// What a global-shortcut back end offers the main loop, and how it fails.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {

// No global shortcut is possible in this session or for this key.
struct UnavailableError {
  std::string msg;
};

// The same for now: the cause can pass (the desktop's portal or the X
// server is still starting, the bus failed), so the key is tried again
// without waiting for the user to choose it anew.
struct UnavailableForNowError {
  std::string msg;
};

// The desktop asks the person to confirm the shortcut and waits for them,
// however long that takes; the outcome comes through Backend::settled().
struct AwaitingPersonError {
  std::string msg;
};

// The desktop refused the key: another client holds it.
struct TakenError {};

inline constexpr std::string_view kTakenText =
    "Another app already uses this key on this desktop — choose another one (or free it in that app).";

inline constexpr std::string_view kUnknownKeyText = "This key can't be caught on Linux — choose another one.";

// A back end's failure. Any error that is not an UnavailableError, an
// UnavailableForNowError or an AwaitingPersonError counts as the key being
// taken.
using BackendError =
    std::variant<UnavailableError, UnavailableForNowError, AwaitingPersonError, TakenError, Error>;

template <class T>
using BackendResult = std::expected<T, BackendError>;

std::unexpected<BackendError> unavailable(std::string msg);
std::unexpected<BackendError> unavailableForNow(std::string msg);
std::unexpected<BackendError> taken();
std::string errorText(const BackendError& e);
// Either kind of unavailable, or waiting for the person: the key does not work (yet).
bool isUnavailable(const BackendError& e);
bool mayPass(const BackendError& e);
bool awaitsPerson(const BackendError& e);

class Backend {
 public:
  virtual ~Backend() = default;
  // Releases the shortcut and stops the back end's tasks.
  virtual void close() = 0;
  // Holds `key` as the global shortcut, or releases it when given none.
  virtual BackendResult<void> set(const std::optional<voicekey::Key>& key) = 0;
  // Why the back end can no longer hold any key (its bus, portal or X server
  // went away), or none while it works. A talk in progress has already been
  // ended with its "up" by then.
  virtual std::optional<std::string> lost() = 0;
  // The detail that goes with "ok": how the key works where that is not
  // plain (a desktop's shortcut standing in for a grab); empty otherwise.
  virtual std::string okDetail() const { return {}; }
  // Once, the outcome of a set() that returned an AwaitingPersonError, when
  // the person has answered; none before and after.
  virtual std::optional<BackendResult<void>> settled() { return std::nullopt; }
};

}  // namespace wv::keys
