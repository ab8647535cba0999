// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications), with actions whose choice comes with the
// activation token the service hands over, so that what an action opens may
// come to the front on Wayland.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/gobj.h"
#include "common/loopthread.h"

namespace wv::app {

// The id the desktop knows this program by (its launcher entry), sent as the
// "desktop-entry" hint: some services hand out tokens only to notifications
// they can match to an application.
inline constexpr const char* kDesktopEntry = "com.wrenvale.Desktop";

enum class Urgency : std::uint8_t { kLow = 0, kNormal = 1, kCritical = 2 };

// What runs when the user picks an action: the activation token the service
// sent with it, or empty when none came or it cannot be one.
using ActionFn = std::function<void(const std::string& token)>;

struct NoticeAction {
  std::string key, label;
  ActionFn run;
};

struct Notice {
  std::string title, body;
  std::string icon;  // a theme icon name; empty for none
  Urgency urgency = Urgency::kNormal;
  std::vector<NoticeAction> actions;  // as the service shows them, left to right
  // The body instead, for a service that shows no actions, when the notice
  // has some: it should point the user to another way to the same places.
  std::string fallbackBody;
};

// The arguments of Notify for `notice` (a floating value): with the actions
// when the service shows actions, else with the fallback body.
GVariant* notifyArgs(const Notice& notice, bool serviceShowsActions);

// Whether a GetCapabilities reply, "(as)", lists "actions".
bool showsActions(GVariant* capabilities);

// Owns a thread of its own for the bus; show() returns at once. Going away
// cancels a call under way and ends every wait for the user's answer, so no
// action runs after the destructor returned.
class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows the notice; a choice of one of its actions runs on the notifier's
  // thread.
  // Where no service answers, one log line says so.
  void show(Notice notice);

 private:
  // A notification on screen that offers actions, by the service's id;
  // `owner` is the unique bus name of the service that showed it.
  struct Waiting {
    std::vector<NoticeAction> actions;
    std::string token;
    std::string owner;
  };

  // Everything below runs on loop_'s thread only.
  void send(const Notice& notice);
  GDBusConnection* connection(GError** error);
  void dropConnection();
  void onSignal(const char* sender, const char* member, GVariant* params);
  static void onSignalThunk(GDBusConnection*, const char* sender, const char*, const char*,
                            const char* member, GVariant* params, gpointer self) noexcept;
  static void onOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             gpointer self) noexcept;

  GObj<GCancellable> cancel_;
  GObj<GDBusConnection> bus_;
  guint subscription_ = 0;
  guint ownerSubscription_ = 0;
  std::map<std::uint32_t, Waiting> waiting_;
  LoopThread loop_;
};

}  // namespace wv::app
