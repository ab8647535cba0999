#include "keys/portal.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/timer.h"
#include "keys/activations.h"
#include "keys/gnomebinding.h"
#include "keys/portalreply.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kShortcutId = "talk";
constexpr const char* kDescription = "Wrenvale: hold to talk, let go to send";
constexpr const char* kSessionToken = "wrenvale_keys";
constexpr int kCallTimeoutMs = 25000;
// The last call, closing the session as the program ends, waits no longer:
// the portal closes it anyway once our connection is gone.
constexpr int kFinalCallTimeoutMs = 1000;
constexpr const char* kCancelledText = "the wait for the desktop was cancelled";
constexpr std::size_t kSignalQueue = 32;

// One signal as the bus delivered it.
struct Signal {
  std::string sender, path, interface, member;
  GVar body;
};

// The message of a failed call, without GDBus's "GDBus.Error:NAME: " prefix.
std::string messageOf(GError* raw) {
  GErr err(raw);
  if (!err) return "unknown error";
  g_dbus_error_strip_remote_error(err.get());
  return err->message;
}

// One method call; `cancel` (may be null) ends the wait for the reply.
GVar call(GDBusConnection* bus, GCancellable* cancel, const char* dest, const char* path,
          const char* interface, const char* method, GVariant* params, std::string* error = nullptr,
          int limitMs = kCallTimeoutMs) {
  GError* raw = nullptr;
  GVar reply(g_dbus_connection_call_sync(bus, dest, path, interface, method, params, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, limitMs, cancel, &raw));
  std::string message = reply ? std::string() : messageOf(raw);
  if (error) *error = message;
  return reply;
}

void addMatch(GDBusConnection* bus, GCancellable* cancel, const std::string& rule) {
  call(bus, cancel, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
       g_variant_new("(s)", rule.c_str()));
}

void removeMatch(GDBusConnection* bus, GCancellable* cancel, const std::string& rule) {
  call(bus, cancel, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RemoveMatch",
       g_variant_new("(s)", rule.c_str()));
}

constexpr const char* kBusName = "org.freedesktop.DBus";

// Only the portal may speak for the portal: a rule with the well-known name
// lets the bus deliver the current owner's signals alone. No member or path:
// any.
std::string matchRule(const char* interface, const char* member, const std::string& path) {
  std::string rule = std::string("type='signal',sender='") + kPortalName + "',interface='" + interface + "'";
  if (member) rule += std::string(",member='") + member + "'";
  if (!path.empty()) rule += ",path='" + path + "'";
  return rule;
}

// The one-element list of the "talk" shortcut, a(sa{sv}).
GVariant* talkShortcuts(const voicekey::Key& key) {
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "description", g_variant_new_string(kDescription));
  g_variant_builder_add(&opts, "{sv}", "preferred_trigger",
                        g_variant_new_string(voicekey::trigger(key).c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &opts);
  return g_variant_builder_end(&list);
}

class Portal final : public Backend {
 public:
  // `bus` was made on `busThread`, where it then tells of its closing; the
  // bus's signals are dispatched there too, so a wait of the portal's other
  // tasks never stalls them.
  // `cancel` ends every call and wait on the portal; a stop requested on
  // `stop` cancels it.
  Portal(std::unique_ptr<LoopThread> busThread, GObj<GDBusConnection> bus, GObj<GCancellable> cancel,
         Channel<bool>& events, std::chrono::milliseconds limit, std::stop_token stop, bool gnome)
      : gnome_(gnome),
        bus_(std::move(bus)),
        cancel_(std::move(cancel)),
        events_(events),
        limit_(limit),
        busThread_(std::move(busThread)),
        onProgramStop_(std::move(stop), [this] { g_cancellable_cancel(cancel_.get()); }) {
    busThread_->invoke([this] {
      subscription_ =
          g_dbus_connection_signal_subscribe(bus_.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, onSignal, this, nullptr);
      closedHandler_ = g_signal_connect(bus_.get(), "closed", G_CALLBACK(onClosed), this);
    });
    addMatch(bus_.get(), cancel_.get(), matchRule(kShortcutsInterface, nullptr, kPortalPath));
    addMatch(bus_.get(), cancel_.get(), matchRule(kSessionInterface, "Closed", {}));
    addMatch(bus_.get(), cancel_.get(),
             std::string("type='signal',sender='") + kBusName + "',interface='" + kBusName +
                 "',member='NameOwnerChanged',arg0='" + kPortalName + "'");
    loopTask_ = std::jthread([this](std::stop_token own) {
      // Closing the queue also frees the bus thread should it wait on a full one.
      std::stop_callback onStop(own, [this] { signals_.close(); });
      loop();
    });
  }
  ~Portal() override { close(); }

  void close() override;
  BackendResult<void> set(const std::optional<voicekey::Key>& key) override;
  std::optional<std::string> lost() override;
  std::string okDetail() const override { return gnome_ ? std::string(kGnomePortalText) : std::string(); }
  std::optional<BackendResult<void>> settled() override;

 private:
  // A Response's body, or none when `leaveWaiting` and none came within
  // `limit`: the request is then left to the signal task (see pendingBind_).
  Result<std::optional<GVar>> send(const char* method, std::vector<GVariant*> args, GVariantBuilder* options,
                                   std::chrono::milliseconds limit, bool leaveWaiting);
  BackendResult<void> bindOnGnome(const std::string& session, const voicekey::Key& key);
  void forgetPendingBind();
  void onActivatedLocked();
  static gboolean onDue(gpointer data) noexcept;
  static void onSignal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                       const char* member, GVariant* body, gpointer data) noexcept;
  static void onClosed(GDBusConnection*, gboolean, GError*, gpointer data) noexcept;
  static void onCancelled(GCancellable*, gpointer waiter) noexcept;
  Result<GVar> request(const char* method, std::vector<GVariant*> args, GVariantBuilder* options);
  void closeSession(GCancellable* cancel, int limitMs);
  void refreshOwner();
  void loop();
  void handle(const Signal& s);
  void releaseLocked();
  void loseLocked(std::string_view why);

  const bool gnome_;
  std::mutex mu_;  // over waiters_, held_, owner_, session_, the pending bind and the GNOME hold
  // Over lost_ alone, never held across a wait: the signal task may hold mu_
  // while it waits for room on a full events queue, and the main loop asks
  // lost() at every pass.
  std::mutex lostMu_;
  GObj<GDBusConnection> bus_;
  GObj<GCancellable> cancel_;
  std::string session_;
  std::optional<voicekey::Key> key_;
  bool held_ = false;
  std::string owner_;  // the portal's unique name; other senders are not heard
  std::optional<std::string> lost_;
  Channel<bool>& events_;
  Channel<Signal> signals_{kSignalQueue};
  int n_ = 0;
  std::map<std::string, std::shared_ptr<Channel<Signal>>> waiters_;
  // A bind on GNOME that waits for the person: its request path and match
  // rule, and the outcome once they answered (until settled() hands it on).
  std::string pendingBind_, pendingRule_;
  std::optional<BackendResult<void>> settled_;
  // On GNOME: the press told by its repeated Activated, and the timer that
  // ends it when they stop.
  Activations activations_;
  GSrc due_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<LoopThread> busThread_;
  guint subscription_ = 0;
  gulong closedHandler_ = 0;
  std::once_flag closed_;
  std::jthread loopTask_;
  std::stop_callback<std::function<void()>> onProgramStop_;
};

void Portal::onSignal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* member, GVariant* body, gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  // Waits while the queue is full; close() ends the wait.
  self->signals_.send(Signal{sender ? sender : "", path, interface, member, GVar(g_variant_ref(body))});
}

// The bus is gone (a crashed or restarted daemon): no signal can come any
// more, so the signal task ends, letting go of a held key on its way out.
// The main loop makes a new back end on the bus that comes back.
void Portal::onClosed(GDBusConnection*, gboolean, GError*, gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  {
    std::lock_guard lock(self->lostMu_);
    if (!self->lost_) self->lost_ = std::string(kBusLostText);
  }
  self->signals_.close();
}

// A stop or close() ends a request's wait for its Response.
void Portal::onCancelled(GCancellable*, gpointer waiter) noexcept {
  static_cast<Channel<Signal>*>(waiter)->close();
}

// The session and the shortcut lived in the portal that went away; no one
// is heard any more, and the main loop starts afresh with the new owner.
void Portal::loseLocked(std::string_view why) {
  owner_.clear();
  releaseLocked();
  std::lock_guard lock(lostMu_);
  if (!lost_) lost_ = std::string(why);
}

std::optional<std::string> Portal::lost() {
  std::lock_guard lock(lostMu_);
  return lost_;
}

// A unique name that the portal's name does not belong to could otherwise
// answer requests or press the key.
void Portal::refreshOwner() {
  GVar reply = call(bus_.get(), cancel_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kPortalName));
  if (!reply) return;
  const char* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  std::lock_guard lock(mu_);
  owner_ = owner;
}

Result<GVar> Portal::request(const char* method, std::vector<GVariant*> args, GVariantBuilder* options) {
  auto body = send(method, std::move(args), options, limit_, false);
  if (!body) return std::unexpected(body.error());
  return responseResults(body->value().get());
}

Result<std::optional<GVar>> Portal::send(const char* method, std::vector<GVariant*> args,
                                         GVariantBuilder* options, std::chrono::milliseconds limit,
                                         bool leaveWaiting) {
  std::string token = "wrenvale" + std::to_string(++n_);
  std::string path = requestPath(g_dbus_connection_get_unique_name(bus_.get()), token);
  // Rule and waiter are in place before the call, so no Response is missed.
  std::string rule = matchRule(kRequestInterface, "Response", path);
  addMatch(bus_.get(), cancel_.get(), rule);
  auto waiter = std::make_shared<Channel<Signal>>(1);
  {
    std::lock_guard lock(mu_);
    waiters_[path] = waiter;
  }
  // Called at once when the stop came already.
  gulong onCancel = g_cancellable_connect(cancel_.get(), G_CALLBACK(onCancelled), waiter.get(), nullptr);
  struct Cleanup {
    Portal& p;
    const std::string& path;
    const std::string& rule;
    gulong onCancel;
    bool keepRule = false;
    ~Cleanup() {
      g_cancellable_disconnect(p.cancel_.get(), onCancel);
      {
        std::lock_guard lock(p.mu_);
        p.waiters_.erase(path);
      }
      if (!keepRule) removeMatch(p.bus_.get(), p.cancel_.get(), rule);
    }
  } cleanup{*this, path, rule, onCancel};

  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  args.push_back(g_variant_builder_end(options));
  std::string error;
  GVar reply = call(bus_.get(), cancel_.get(), kPortalName, kPortalPath, kShortcutsInterface, method,
                    g_variant_new_tuple(args.data(), args.size()), &error);
  if (!reply) return fail(error);
  Signal response;
  switch (waiter->receiveFor(limit, response)) {
    case RecvStatus::kValue:
      return std::optional<GVar>(std::move(response.body));
    case RecvStatus::kTimeout:
      if (!leaveWaiting) return fail(std::string(kNoAnswerText));
      {
        std::lock_guard lock(mu_);
        // The answer may have come just now, before the signal task could
        // know to keep it.
        if (waiter->receiveFor(std::chrono::milliseconds(0), response) == RecvStatus::kValue)
          return std::optional<GVar>(std::move(response.body));
        pendingBind_ = path;
        pendingRule_ = rule;
        cleanup.keepRule = true;
      }
      return std::optional<GVar>();
    case RecvStatus::kClosed:
      break;
  }
  return fail(kCancelledText);
}

BackendResult<void> Portal::bindOnGnome(const std::string& session, const voicekey::Key& key) {
  GVariantBuilder bindOpts;
  g_variant_builder_init(&bindOpts, G_VARIANT_TYPE_VARDICT);
  auto body = send("BindShortcuts",
                   {g_variant_new_object_path(session.c_str()), talkShortcuts(key), g_variant_new_string("")},
                   &bindOpts, std::min(limit_, kConfirmWait), true);
  if (!body) return std::unexpected<BackendError>(body.error());
  if (!*body) return std::unexpected<BackendError>(AwaitingPersonError{std::string(kAwaitingConfirmText)});
  if (bindAccepted(body->value().get(), kShortcutId)) return {};
  return unavailable(std::string(kGnomeDeclinedText));
}

void Portal::forgetPendingBind() {
  std::string rule;
  {
    std::lock_guard lock(mu_);
    pendingBind_.clear();
    settled_.reset();
    rule.swap(pendingRule_);
  }
  if (!rule.empty()) removeMatch(bus_.get(), cancel_.get(), rule);
}

std::optional<BackendResult<void>> Portal::settled() {
  std::lock_guard lock(mu_);
  return std::exchange(settled_, std::nullopt);
}

// Its outcome does not matter: a session the portal cannot close is gone too.
void Portal::closeSession(GCancellable* cancel, int limitMs) {
  std::string session;
  {
    std::lock_guard lock(mu_);
    session.swap(session_);
  }
  if (session.empty()) return;
  call(bus_.get(), cancel, kPortalName, session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
       limitMs);
}

void Portal::releaseLocked() {
  activations_.reset();
  due_.reset();
  if (!held_) return;
  held_ = false;
  events_.send(false);
}

BackendResult<void> Portal::set(const std::optional<voicekey::Key>& key) {
  {
    std::lock_guard lock(mu_);
    releaseLocked();
  }
  // A dialog still up answers for a key no longer asked for.
  forgetPendingBind();
  closeSession(cancel_.get(), kCallTimeoutMs);
  key_ = key;
  if (!key) return {};
  if (!voicekey::code(key->code)) return unavailable(std::string(kUnknownKeyText));
  refreshOwner();

  // Some desktops (Plasma 5.27) bind only the shortcuts named when the
  // session is created, so "talk" goes there too; others ignore the option.
  GVariantBuilder createOpts;
  g_variant_builder_init(&createOpts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&createOpts, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
  g_variant_builder_add(&createOpts, "{sv}", "shortcuts", talkShortcuts(*key));
  auto created = request("CreateSession", {}, &createOpts);
  if (!created) return unavailable(notStartedText(created.error().message));
  std::string session = sessionHandle(created->get());
  // Without a session there is nothing to bind the shortcut in.
  if (session.empty()) return unavailable(notStartedText(kOddAnswerText));
  {
    std::lock_guard lock(mu_);
    session_ = session;
  }
  // GNOME binds only through BindShortcuts, and may ask the person first.
  if (gnome_) return bindOnGnome(session, *key);
  // Bound already: binding again would only make such a desktop open its
  // shortcut settings at every start.
  if (listsShortcut(created->get(), kShortcutId)) return {};

  GVariantBuilder bindOpts;
  g_variant_builder_init(&bindOpts, G_VARIANT_TYPE_VARDICT);
  auto bound = request(
      "BindShortcuts",
      {g_variant_new_object_path(session.c_str()), talkShortcuts(*key), g_variant_new_string("")}, &bindOpts);
  // Whatever list the desktop answers with (Plasma 5.27: an empty one), a
  // success is a success.
  if (!bound) return std::unexpected<BackendError>(bound.error());
  return {};
}

void Portal::handle(const Signal& s) {
  std::lock_guard lock(mu_);
  // Only the bus itself sends as its own name. Any change of the portal's
  // owner, going or coming, ends the session this back end made.
  if (s.sender == kBusName) {
    if (s.member == "NameOwnerChanged" && !owner_.empty()) loseLocked(kPortalRestartedText);
    return;
  }
  if (s.sender != owner_ || owner_.empty()) return;
  // The portal ended our session by itself (the user revoked it, the desktop
  // reset its shortcuts): the shortcut went with it, as when the portal
  // restarts.
  if (s.interface == kSessionInterface) {
    if (s.member == "Closed" && !session_.empty() && s.path == session_) loseLocked(kSessionClosedText);
    return;
  }
  if (s.interface == kRequestInterface && s.member == "Response") {
    if (!pendingBind_.empty() && s.path == pendingBind_) {
      settled_ = bindAccepted(s.body.get(), kShortcutId) ? BackendResult<void>()
                                                         : unavailable(std::string(kGnomeDeclinedText));
      pendingBind_.clear();
      return;
    }
    if (auto it = waiters_.find(s.path); it != waiters_.end())
      it->second->trySend(Signal{s.sender, s.path, s.interface, s.member, GVar(g_variant_ref(s.body.get()))});
    return;
  }
  if (s.interface != kShortcutsInterface) return;
  // Added in the dialog: GNOME says so here too, whatever its Response says.
  if (s.member == "ShortcutsChanged" && !pendingBind_.empty() &&
      changeListsShortcut(s.body.get(), kShortcutId)) {
    settled_ = BackendResult<void>();
    pendingBind_.clear();
    return;
  }
  // The desktop may repeat Activated while the key is held: one down only.
  // The edge goes on the queue under the lock, so a set() cannot slip its
  // "up" in ahead of it.
  switch (shortcutEdge(s.member, s.body.get(), kShortcutId)) {
    case ShortcutEdge::kActivated:
      if (gnome_) {
        onActivatedLocked();
        break;
      }
      if (!held_) {
        held_ = true;
        events_.send(true);
      }
      break;
    case ShortcutEdge::kDeactivated:
      releaseLocked();
      break;
    case ShortcutEdge::kNone:
      break;
  }
}

// GNOME repeats Activated while the key is held and may never send the
// Deactivated of a key let go after its modifiers: once the repeats stop the
// key counts as up.
void Portal::onActivatedLocked() {
  auto edge = activations_.onActivation(Clock::now(), keyboardRepeat());
  if (edge == true && !held_) {
    held_ = true;
    events_.send(true);
  } else if (edge == false) {
    releaseLocked();
    return;
  }
  due_.reset();
  if (auto due = activations_.due()) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    due_ = attachTimer(std::max(wait, std::chrono::milliseconds(0)), onDue, this, busThread_->context());
  }
}

gboolean Portal::onDue(gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  std::lock_guard lock(self->mu_);
  if (self->activations_.onDue(Clock::now())) self->releaseLocked();
  return G_SOURCE_REMOVE;
}

void Portal::loop() {
  while (auto s = signals_.receive()) handle(*s);
  // No release can come any more; the hub must not be left with the key down.
  std::lock_guard lock(mu_);
  releaseLocked();
}

void Portal::close() {
  std::call_once(closed_, [this] {
    {
      std::lock_guard lock(mu_);
      // The hub hears the "up" before anything waits on the portal.
      releaseLocked();
    }
    // A lost portal took its session along; a call to it now would only
    // have the bus start a new one. Else it gets a short while, even after
    // a stop cancelled everything else.
    if (!lost()) closeSession(nullptr, kFinalCallTimeoutMs);
    g_cancellable_cancel(cancel_.get());
    loopTask_.request_stop();
    busThread_->invoke([this] {
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
      g_signal_handler_disconnect(bus_.get(), closedHandler_);
    });
    loopTask_.join();
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  });
}

}  // namespace

std::string noBusText(std::string_view why) {
  return "This Wayland desktop has no session bus for global shortcuts (" + std::string(why) +
         "). Log in with an X11 session to use the key.";
}

std::string noPortalText(std::string_view why) {
  return std::string(kNoPortalText) + " (" + std::string(why) + ")";
}

std::string notStartedText(std::string_view why) {
  return "The desktop’s global shortcuts didn’t start: " + std::string(why);
}

std::string requestPath(std::string_view uniqueName, std::string_view token) {
  std::string name(uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName);
  for (char& c : name)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + name + "/" + std::string(token);
}

BackendResult<std::unique_ptr<Backend>> newPortal(Channel<bool>& events, const std::string& busAddress,
                                                  std::chrono::milliseconds responseLimit,
                                                  std::stop_token stop, bool gnome) {
  GObj<GCancellable> cancel(g_cancellable_new());
  // Until the back end takes the cancellable over, a stop cancels the calls made here.
  std::stop_callback onStop(stop, [c = cancel.get()] { g_cancellable_cancel(c); });
  // Made on the thread that hears its signals: a connection announces its
  // closing in the context it was made in, and this thread runs no context.
  auto busThread = std::make_unique<LoopThread>();
  Result<GObj<GDBusConnection>> connected = fail("");
  busThread->invoke([&] { connected = bus::connectSession(cancel.get(), busAddress); });
  if (!connected) return unavailableForNow(noBusText(connected.error().message));
  GObj<GDBusConnection> bus = std::move(*connected);

  // The app id must be the connection's first portal call: the portal ties
  // it to the connection then, and refuses sessions without one (1.21+).
  // Portals that have no registry (1.16) answer with an error; either way on.
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  call(bus.get(), cancel.get(), kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
       g_variant_new("(sa{sv})", WV_KEYS_APP_ID, &none));
  // At log-in the portal may still be starting, or own its name before it
  // offers GlobalShortcuts: every failure here can pass.
  std::string why;
  GVar version = call(bus.get(), cancel.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                      "Get", g_variant_new("(ss)", kShortcutsInterface, "version"), &why);
  if (!version) {
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return unavailableForNow(noPortalText(why));
  }

  auto portal = std::make_unique<Portal>(std::move(busThread), std::move(bus), std::move(cancel), events,
                                         responseLimit, std::move(stop), gnome);
  return std::unique_ptr<Backend>(std::move(portal));
}

}  // namespace wv::keys
