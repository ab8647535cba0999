// The push-to-talk key on X11: passive grabs of the key on the root window,
// and a task that turns the grabbed key events into start and stop edges on
// the events queue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "keys/backend.h"

namespace wv::keys {

inline constexpr std::string_view kNoDisplayText =
    "No desktop session (DISPLAY) — the key works when you are logged in to a desktop.";

inline constexpr std::string_view kXLostText = "Can't reach the X server: the connection was lost";

// The key's modifiers with each lock combination, in the order they are
// grabbed: none, Caps Lock, Num Lock, both. Grabbing all four makes the key
// work whatever the lock keys are.
std::array<std::uint16_t, 4> grabMasks(std::uint16_t modifiers);

// Connects to the X server `display` names (the caller passes DISPLAY) and
// starts the event task, which puts true (down) and false (up) on `events`.
// `events` must outlive the back end. A stop requested on `stop` cuts the
// connection, so no wait on the server can outlast it: a talk in progress
// ends with its "up", and the server drops the grabs with the connection.
BackendResult<std::unique_ptr<Backend>> newX11(Channel<bool>& events, const std::string& display,
                                               std::stop_token stop = {});

}  // namespace wv::keys
