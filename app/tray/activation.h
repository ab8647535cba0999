// The activation token a tray host hands the item just before it activates
// it (ProvideXdgActivationToken): kept for the next show from the tray only,
// and only briefly, since the desktop honours a token for a short while.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wv::tray {

using TokenClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kActivationTokenLife{10000};

struct HeldToken {
  std::string token;
  TokenClock::time_point given;
};

// What the item holds after a host provided `token` at `now`: the token when
// it can be one (as a second start's token is checked), else nothing; either
// way an older token is gone.
std::optional<HeldToken> keepToken(std::string_view token, TokenClock::time_point now);

// The token for a show at `now`: the held one while younger than `life`, else
// empty. The held token is used up either way.
std::string useToken(std::optional<HeldToken>& held, TokenClock::time_point now,
                     std::chrono::milliseconds life);

}  // namespace wv::tray
