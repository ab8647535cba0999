// The push-to-talk key on Wayland: one shortcut, "talk", bound through the
// desktop portal's GlobalShortcuts interface on the session bus, and a task
// that turns its Activated and Deactivated signals into true and false on the
// events queue.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "keys/backend.h"

namespace wv::keys {

inline constexpr std::string_view kNoPortalText =
    "This desktop (Wayland) doesn’t offer global shortcuts to apps — GNOME 48 or later and KDE Plasma do. "
    "Log in with an X11 session (e.g. “GNOME on Xorg”) to use the key.";
inline constexpr std::string_view kNoAnswerText = "the desktop didn’t answer";
inline constexpr std::string_view kOddAnswerText = "an odd answer from the desktop";
inline constexpr std::string_view kDeclinedText =
    "the desktop didn’t allow the shortcut (it was declined, or another app has it) — try again from "
    "Settings → Voice";

inline constexpr std::string_view kBusLostText =
    "The desktop’s session bus went away — the key works again as soon as it is back.";
inline constexpr std::string_view kPortalRestartedText =
    "The desktop’s global shortcuts restarted — the key is being set again.";
inline constexpr std::string_view kSessionClosedText =
    "The desktop ended the key’s shortcut session — the key is being set again.";

// On GNOME (48 and later): while its "Add Keyboard Shortcuts" dialog waits
// for the person, after they chose Cancel, and how the key works once bound.
inline constexpr std::string_view kAwaitingConfirmText =
    "GNOME is waiting for you to confirm the shortcut — choose Add in its “Add Keyboard Shortcuts” window.";
inline constexpr std::string_view kGnomeDeclinedText =
    "The shortcut wasn’t added in GNOME’s “Add Keyboard Shortcuts” window — choose the key again in the app "
    "(or restart Wrenvale) to be asked again.";
inline constexpr std::string_view kGnomePortalText =
    "GNOME shortcut through the desktop’s global shortcuts. GNOME keeps the key you confirmed first: to "
    "change "
    "it, use GNOME Settings → Keyboard → View and Customize Shortcuts → Wrenvale.";

// How long a portal request may wait for its Response.
inline constexpr std::chrono::milliseconds kPortalResponseLimit{120000};
// How long a bind on GNOME waits for its answer (at most the request limit)
// before it is left to the person: an id GNOME knows already is answered in
// well under a second.
inline constexpr std::chrono::milliseconds kConfirmWait{3000};

// "This Wayland desktop has no session bus ..." with the bus error's text.
std::string noBusText(std::string_view why);
// kNoPortalText with the error of the portal's answer after it in brackets:
// a portal that is still starting answers so too.
std::string noPortalText(std::string_view why);
// "The desktop’s global shortcuts didn’t start: ..." with the request's error.
std::string notStartedText(std::string_view why);

// Connects to the bus at `busAddress` (the session bus when empty), checks
// that the portal offers GlobalShortcuts and starts the signal task, which
// puts true (down) and false (up) on `events`. `events` must outlive the back
// end; `responseLimit` bounds each request's wait for its Response. A stop
// requested on `stop` cancels every call and wait on the portal, now and
// from then on. On `gnome` the bind waits for the person as long as they
// take, and a press whose Deactivated never comes still ends once GNOME's
// repeated Activated stop.
BackendResult<std::unique_ptr<Backend>> newPortal(
    Channel<bool>& events, const std::string& busAddress = {},
    std::chrono::milliseconds responseLimit = kPortalResponseLimit, std::stop_token stop = {},
    bool gnome = false);

}  // namespace wv::keys
