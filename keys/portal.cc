#include "keys/portal.h"

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <thread>

#include "common/bus/bus.h"
#include "common/bus/portalrequest.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/timer.h"
#include "keys/activations.h"
#include "keys/globalshortcuts_iface.h"
#include "keys/gnomebinding.h"
#include "keys/portalreply.h"
#include "keys/registry_iface.h"
#include "keys/session_iface.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {
namespace {

using bus::kPortalName;
using bus::kPortalPath;
constexpr const char* kShortcutId = "talk";
constexpr const char* kDescription = "Wrenvale: hold to talk, let go to send";
constexpr const char* kSessionToken = "wrenvale_keys";
constexpr int kCallTimeoutMs = 25000;
// The last call, closing the session as the program ends, waits no longer:
// the portal closes it anyway once our connection is gone.
constexpr int kFinalCallTimeoutMs = 1000;
constexpr const char* kCancelledText = "the wait for the desktop was cancelled";
constexpr std::size_t kHeardQueue = 32;

// The message of a failed call, without GDBus's "GDBus.Error:NAME: " prefix.
std::string messageOf(GError* raw) {
  GErr err(raw);
  if (!err) return "unknown error";
  g_dbus_error_strip_remote_error(err.get());
  return err->message;
}

GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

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
  // `bus` was made on `busThread`, where it then tells of its closing, and so
  // was `shortcuts`, the portal's GlobalShortcuts at its unique name `owner`:
  // their signals are dispatched there, so a wait of the portal's other tasks
  // never stalls them. `cancel` ends every call and wait on the portal; a
  // stop requested on `stop` cancels it.
  Portal(std::unique_ptr<LoopThread> busThread, GObj<GDBusConnection> bus,
         GObj<WvKeysGlobalShortcuts> shortcuts, std::string owner, GObj<GCancellable> cancel,
         Channel<bool>& events, std::chrono::milliseconds limit, std::stop_token stop, bool gnome)
      : gnome_(gnome),
        bus_(std::move(bus)),
        shortcuts_(std::move(shortcuts)),
        owner_(std::move(owner)),
        cancel_(std::move(cancel)),
        events_(events),
        limit_(limit),
        busThread_(std::move(busThread)),
        onProgramStop_(std::move(stop), [this] { g_cancellable_cancel(cancel_.get()); }) {
    busThread_->invoke([this] {
      g_signal_connect(shortcuts_.get(), "activated", G_CALLBACK(onActivated), this);
      g_signal_connect(shortcuts_.get(), "deactivated", G_CALLBACK(onDeactivated), this);
      g_signal_connect(shortcuts_.get(), "shortcuts-changed", G_CALLBACK(onShortcutsChanged), this);
      g_signal_connect(shortcuts_.get(), "notify::g-name-owner", G_CALLBACK(onOwnerGone), this);
      closedHandler_ = g_signal_connect(bus_.get(), "closed", G_CALLBACK(onClosed), this);
    });
    loopTask_ = std::jthread([this](std::stop_token own) {
      // Closing the queue also frees the bus thread should it wait on a full one.
      std::stop_callback onStop(own, [this] { heard_.close(); });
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
  // Makes a request: the call, given its options, returns the request's
  // handle or fails.
  using Call = std::function<bool(GVariant* options, gchar** handle, GError** error)>;
  // A Response, or none when `leaveWaiting` and none came within `limit`:
  // the request is then left to settled() (see pendingBind_).
  Result<std::optional<bus::PortalResponse>> send(const Call& call, GVariantBuilder* options,
                                                  std::chrono::milliseconds limit, bool leaveWaiting);
  Result<GVar> request(const Call& call, GVariantBuilder* options);
  // BindShortcuts of "talk" in `session`, as send() makes it.
  Result<std::optional<bus::PortalResponse>> bind(const std::string& session, const voicekey::Key& key,
                                                  std::chrono::milliseconds limit, bool leaveWaiting);
  BackendResult<void> bindOnGnome(const std::string& session, const voicekey::Key& key);
  Result<void> follow(const std::string& session);
  void forgetPendingBind();
  void onActivatedLocked();
  static gboolean onDue(gpointer data) noexcept;
  // What the portal says comes on the bus thread and is handled by the
  // signal task, in order, under mu_.
  void hear(std::function<void()> fn) { heard_.send(std::move(fn)); }
  static void onActivated(WvKeysGlobalShortcuts*, const gchar*, const gchar* id, guint64, GVariant*,
                          gpointer data) noexcept;
  static void onDeactivated(WvKeysGlobalShortcuts*, const gchar*, const gchar* id, guint64, GVariant*,
                            gpointer data) noexcept;
  static void onShortcutsChanged(WvKeysGlobalShortcuts*, const gchar*, GVariant* shortcuts,
                                 gpointer data) noexcept;
  static void onOwnerGone(GObject*, GParamSpec*, gpointer data) noexcept;
  static void onSessionClosed(WvKeysSession* session, GVariant*, gpointer data) noexcept;
  static void onClosed(GDBusConnection*, gboolean, GError*, gpointer data) noexcept;
  void closeSession(GCancellable* cancel, int limitMs);
  void loop();
  void onEdgeLocked(bool down);
  void releaseLocked();
  void loseLocked(std::string_view why);

  const bool gnome_;
  std::mutex mu_;  // over held_, session_, the pending bind and the GNOME hold
  // Over lost_ alone, never held across a wait: the signal task may hold mu_
  // while it waits for room on a full events queue, and the main loop asks
  // lost() at every pass.
  std::mutex lostMu_;
  GObj<GDBusConnection> bus_;
  GObj<WvKeysGlobalShortcuts> shortcuts_;
  // The portal's unique name: what it sends is heard from it alone, and the
  // back end ends when it goes.
  const std::string owner_;
  GObj<GCancellable> cancel_;
  // The session made by the last set(), followed for its Closed.
  GObj<WvKeysSession> session_;
  std::optional<voicekey::Key> key_;
  bool held_ = false;
  std::optional<std::string> lost_;
  Channel<bool>& events_;
  Channel<std::function<void()>> heard_{kHeardQueue};
  int n_ = 0;
  // A bind on GNOME that waits for the person, and the outcome once they
  // answered in a way its Response does not tell (until settled() hands it on).
  std::unique_ptr<bus::PortalRequest> pendingBind_;
  std::optional<BackendResult<void>> settled_;
  // On GNOME: the press told by its repeated Activated, and the timer that
  // ends it when they stop.
  Activations activations_;
  GSrc due_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<LoopThread> busThread_;
  gulong closedHandler_ = 0;
  std::once_flag closed_;
  std::jthread loopTask_;
  std::stop_callback<std::function<void()>> onProgramStop_;
};

void Portal::onActivated(WvKeysGlobalShortcuts*, const gchar*, const gchar* id, guint64, GVariant*,
                         gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  // Waits while the queue is full; close() ends the wait.
  if (g_strcmp0(id, kShortcutId) == 0) self->hear([self] { self->onEdgeLocked(true); });
}

void Portal::onDeactivated(WvKeysGlobalShortcuts*, const gchar*, const gchar* id, guint64, GVariant*,
                           gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  if (g_strcmp0(id, kShortcutId) == 0) self->hear([self] { self->onEdgeLocked(false); });
}

// Added in the dialog: GNOME says so here too, whatever its Response says.
void Portal::onShortcutsChanged(WvKeysGlobalShortcuts*, const gchar*, GVariant* shortcuts,
                                gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  if (!shortcutsHave(shortcuts, kShortcutId)) return;
  self->hear([self] {
    if (!self->pendingBind_) return;
    self->settled_ = BackendResult<void>();
    self->pendingBind_.reset();
  });
}

// The portal's owner went (it crashed or restarted): the session and the
// shortcut lived in it, and the main loop starts afresh with the new one.
void Portal::onOwnerGone(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  self->hear([self] { self->loseLocked(kPortalRestartedText); });
}

// The portal ended our session by itself (the user revoked it, the desktop
// reset its shortcuts): the shortcut went with it, as when the portal
// restarts.
void Portal::onSessionClosed(WvKeysSession* session, GVariant*, gpointer data) noexcept {
  auto* self = static_cast<Portal*>(data);
  self->hear([self, session] {
    if (self->session_.get() == session) self->loseLocked(kSessionClosedText);
  });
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
  self->heard_.close();
}

void Portal::loseLocked(std::string_view why) {
  releaseLocked();
  std::lock_guard lock(lostMu_);
  if (!lost_) lost_ = std::string(why);
}

std::optional<std::string> Portal::lost() {
  std::lock_guard lock(lostMu_);
  return lost_;
}

Result<GVar> Portal::request(const Call& call, GVariantBuilder* options) {
  auto response = send(call, options, limit_, false);
  if (!response) return std::unexpected(response.error());
  return responseResults(**response);
}

Result<std::optional<bus::PortalResponse>> Portal::send(const Call& call, GVariantBuilder* options,
                                                        std::chrono::milliseconds limit, bool leaveWaiting) {
  // Followed from the bus thread, where the Response is dispatched.
  std::unique_ptr<bus::PortalRequest> request;
  busThread_->invoke([&] {
    request = std::make_unique<bus::PortalRequest>(bus_.get(), owner_, "wrenvale" + std::to_string(++n_));
  });
  if (!request) return fail(kCancelledText);
  request->addToken(options);
  GError* raw = nullptr;
  gchar* handle = nullptr;
  if (!call(g_variant_builder_end(options), &handle, &raw)) return fail(messageOf(raw));
  GStr handled(handle);
  busThread_->invoke([&] { request->handledAt(handled.get()); });
  switch (request->wait(limit, cancel_.get())) {
    case bus::PortalRequest::Wait::kAnswered:
      return std::optional<bus::PortalResponse>(request->answer());
    case bus::PortalRequest::Wait::kTimeout:
      if (!leaveWaiting) return fail(std::string(kNoAnswerText));
      {
        std::lock_guard lock(mu_);
        pendingBind_ = std::move(request);
      }
      return std::optional<bus::PortalResponse>();
    case bus::PortalRequest::Wait::kCancelled:
      break;
  }
  return fail(kCancelledText);
}

Result<std::optional<bus::PortalResponse>> Portal::bind(const std::string& session, const voicekey::Key& key,
                                                        std::chrono::milliseconds limit, bool leaveWaiting) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  return send(
      [&](GVariant* opts, gchar** handle, GError** error) {
        return wv_keys_global_shortcuts_call_bind_shortcuts_sync(
            shortcuts_.get(), session.c_str(), talkShortcuts(key), "", opts, handle, cancel_.get(), error);
      },
      &options, limit, leaveWaiting);
}

BackendResult<void> Portal::bindOnGnome(const std::string& session, const voicekey::Key& key) {
  auto body = bind(session, key, std::min(limit_, kConfirmWait), true);
  if (!body) return std::unexpected<BackendError>(body.error());
  if (!*body) return std::unexpected<BackendError>(AwaitingPersonError{std::string(kAwaitingConfirmText)});
  if (bindAccepted(**body, kShortcutId)) return {};
  return unavailable(std::string(kGnomeDeclinedText));
}

void Portal::forgetPendingBind() {
  std::lock_guard lock(mu_);
  pendingBind_.reset();
  settled_.reset();
}

std::optional<BackendResult<void>> Portal::settled() {
  std::lock_guard lock(mu_);
  if (pendingBind_)
    if (auto response = pendingBind_->answer()) {
      settled_ = bindAccepted(*response, kShortcutId) ? BackendResult<void>()
                                                      : unavailable(std::string(kGnomeDeclinedText));
      pendingBind_.reset();
    }
  return std::exchange(settled_, std::nullopt);
}

// The session is followed for its Closed from the bus thread.
Result<void> Portal::follow(const std::string& path) {
  GError* raw = nullptr;
  GObj<WvKeysSession> session;
  busThread_->invoke([&] {
    session.reset(wv_keys_session_proxy_new_sync(bus_.get(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
                                                 owner_.c_str(), path.c_str(), cancel_.get(), &raw));
    if (session) g_signal_connect(session.get(), "closed", G_CALLBACK(onSessionClosed), this);
  });
  if (!session) return fail(raw ? messageOf(raw) : kCancelledText);
  std::lock_guard lock(mu_);
  session_ = std::move(session);
  return {};
}

// Its outcome does not matter: a session the portal cannot close is gone too.
void Portal::closeSession(GCancellable* cancel, int limitMs) {
  GObj<WvKeysSession> session;
  {
    std::lock_guard lock(mu_);
    session.swap(session_);
  }
  if (!session) return;
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(session.get()), limitMs);
  wv_keys_session_call_close_sync(session.get(), cancel, nullptr);
  // Let go on the bus thread, where its signals are dispatched.
  busThread_->invoke([&] {
    g_signal_handlers_disconnect_by_data(session.get(), this);
    session.reset();
  });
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

  // Some desktops (Plasma 5.27) bind only the shortcuts named when the
  // session is created, so "talk" goes there too; others ignore the option.
  GVariantBuilder createOpts;
  g_variant_builder_init(&createOpts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&createOpts, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
  g_variant_builder_add(&createOpts, "{sv}", "shortcuts", talkShortcuts(*key));
  auto created = request(
      [this](GVariant* opts, gchar** handle, GError** error) {
        return wv_keys_global_shortcuts_call_create_session_sync(shortcuts_.get(), opts, handle,
                                                                 cancel_.get(), error);
      },
      &createOpts);
  if (!created) return unavailable(notStartedText(created.error().message));
  std::string session = sessionHandle(created->get());
  // Without a session there is nothing to bind the shortcut in.
  if (session.empty()) return unavailable(notStartedText(kOddAnswerText));
  if (auto followed = follow(session); !followed)
    return unavailable(notStartedText(followed.error().message));
  // GNOME binds only through BindShortcuts, and may ask the person first.
  if (gnome_) return bindOnGnome(session, *key);
  // Bound already: binding again would only make such a desktop open its
  // shortcut settings at every start.
  if (listsShortcut(created->get(), kShortcutId)) return {};

  auto bound = bind(session, *key, limit_, false);
  if (!bound) return std::unexpected<BackendError>(bound.error());
  // Whatever list the desktop answers with (Plasma 5.27: an empty one), a
  // success is a success.
  if (auto results = responseResults(**bound); !results)
    return std::unexpected<BackendError>(results.error());
  return {};
}

// The desktop may repeat Activated while the key is held: one down only.
// The edge goes on the queue under the lock, so a set() cannot slip its
// "up" in ahead of it.
void Portal::onEdgeLocked(bool down) {
  if (!down) {
    releaseLocked();
    return;
  }
  if (gnome_) {
    onActivatedLocked();
    return;
  }
  if (!held_) {
    held_ = true;
    events_.send(true);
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
  while (auto fn = heard_.receive()) {
    std::lock_guard lock(mu_);
    // Nothing the portal says counts once it or its session went.
    if (!lost()) (*fn)();
  }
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
    loopTask_.join();
    // Let go on the bus thread, where their signals are dispatched.
    busThread_->invoke([this] {
      pendingBind_.reset();
      g_signal_handlers_disconnect_by_data(shortcuts_.get(), this);
      shortcuts_.reset();
      if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
      session_.reset();
      g_signal_handler_disconnect(bus_.get(), closedHandler_);
    });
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

namespace {

// The app id must be the connection's first portal call: the portal ties it
// to the connection then, and refuses sessions without one (1.21+). Portals
// that have no registry (1.16) answer with an error; either way on.
void registerApp(GDBusConnection* bus, GCancellable* cancel) {
  GObj<WvKeysRegistry> registry(wv_keys_registry_proxy_new_sync(
      bus,
      GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      kPortalName, kPortalPath, cancel, nullptr));
  if (!registry) return;
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(registry.get()), kCallTimeoutMs);
  wv_keys_registry_call_register_sync(registry.get(), WV_KEYS_APP_ID, noOptions(), cancel, nullptr);
}

}  // namespace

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

  busThread->invoke([&] { registerApp(bus.get(), cancel.get()); });
  // At log-in the portal may still be starting, or own its name before it
  // offers GlobalShortcuts: every failure here can pass. What the portal
  // says is heard from its unique name alone; a new owner is a new portal.
  GError* raw = nullptr;
  GStr owner = bus::nameOwner(bus.get(), kPortalName, cancel.get(), &raw);
  GObj<WvKeysGlobalShortcuts> shortcuts;
  if (owner)
    busThread->invoke([&] {
      shortcuts.reset(wv_keys_global_shortcuts_proxy_new_sync(bus.get(), G_DBUS_PROXY_FLAGS_NONE, owner.get(),
                                                              kPortalPath, cancel.get(), &raw));
    });
  std::string why = raw ? messageOf(raw) : "";
  if (shortcuts && wv_keys_global_shortcuts_get_version(shortcuts.get()) == 0)
    why = "the portal offers no GlobalShortcuts";
  if (!why.empty()) {
    busThread->invoke([&] { shortcuts.reset(); });
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return unavailableForNow(noPortalText(why));
  }
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(shortcuts.get()), kCallTimeoutMs);

  auto portal =
      std::make_unique<Portal>(std::move(busThread), std::move(bus), std::move(shortcuts), owner.get(),
                               std::move(cancel), events, responseLimit, std::move(stop), gnome);
  return std::unique_ptr<Backend>(std::move(portal));
}

}  // namespace wv::keys
