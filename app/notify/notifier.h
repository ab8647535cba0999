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

#include "app/notify/notifications_iface.h"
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

// The texts Notify sends for `notice`, each valid UTF-8: with the actions
// when the service shows actions, else with the fallback body.
struct NotifyTexts {
  std::string icon, summary, body;
  std::vector<std::string> actions;  // key, label, key, label, ...
};
NotifyTexts notifyTexts(const Notice& notice, bool serviceShowsActions);

// Whether the service's capabilities list "actions".
bool showsActions(const gchar* const* capabilities);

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
  // A notification on screen that offers actions, by the service's id.
  struct Waiting {
    std::vector<NoticeAction> actions;
    std::string token;
  };

  // Everything below runs on loop_'s thread only.
  void send(const Notice& notice);
  WvNotifyNotifications* service(GError** error);
  WvNotifyNotifications* shower(const char* owner, GError** error);
  void dropShower();
  void dropConnection();
  static void onOwnerChanged(GObject* service, GParamSpec*, gpointer self) noexcept;
  static void onClosed(WvNotifyNotifications*, guint id, guint reason, gpointer self) noexcept;
  static void onToken(WvNotifyNotifications*, guint id, const gchar* token, gpointer self) noexcept;
  static void onAction(WvNotifyNotifications*, guint id, const gchar* key, gpointer self) noexcept;

  GObj<GCancellable> cancel_;
  GObj<GDBusConnection> bus_;
  // The service by its well-known name: asked for its capabilities, and
  // followed as it comes, goes or is replaced.
  GObj<WvNotifyNotifications> service_;
  // The service by the unique name of the owner that shows the waiting
  // notifications: the notifications go to it and their answers are taken
  // from it alone, since one that replaces it knows nothing of ours and may
  // reuse the ids.
  GObj<WvNotifyNotifications> shower_;
  std::map<std::uint32_t, Waiting> waiting_;
  LoopThread loop_;
};

}  // namespace wv::app
