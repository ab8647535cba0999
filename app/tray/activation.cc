#include "app/tray/activation.h"

#include <utility>

#include "app/activation/token.h"

namespace wv::tray {

std::optional<HeldToken> keepToken(std::string_view token, TokenClock::time_point now) {
  if (!app::activationTokenOK(token) || token.size() > app::kActivationTokenMax) return std::nullopt;
  return HeldToken{std::string(token), now};
}

std::string useToken(std::optional<HeldToken>& held, TokenClock::time_point now,
                     std::chrono::milliseconds life) {
  std::optional<HeldToken> taken = std::exchange(held, std::nullopt);
  if (!taken || now - taken->given >= life) return {};
  return std::move(taken->token);
}

}  // namespace wv::tray
