#include "app/tray/activation.h"

#include <utility>

#include "app/instance/instance.h"

namespace wv::tray {

std::optional<HeldToken> keepToken(std::string_view token, TokenClock::time_point now) {
  // The same bound a second start's token meets on its way to the instance.
  if (!app::activationTokenOK(token) || token.size() > app::kInstanceLineMax) return std::nullopt;
  return HeldToken{std::string(token), now};
}

std::string useToken(std::optional<HeldToken>& held, TokenClock::time_point now,
                     std::chrono::milliseconds life) {
  std::optional<HeldToken> taken = std::exchange(held, std::nullopt);
  if (!taken || now - taken->given >= life) return {};
  return std::move(taken->token);
}

}  // namespace wv::tray
