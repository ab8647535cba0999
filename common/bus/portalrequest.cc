/*
 * Turns the portal's Response signal into a value that a thread can wait for. The constructor
 * subscribes before the caller makes its call; addToken and handledAt tie that call's options and
 * returned handle to the subscription. A signal goes through onResponse into a one-slot channel,
 * wait moves the response from there into `got`, and answer hands it out. Channel and `got` live
 * in a State shared with the subscriptions, so it can outlive the request.
 */
#include "common/bus/portalrequest.h"

#include <mutex>
#include <utility>

#include "common/channel.h"

namespace wv::bus {

struct PortalRequest::State {
  Channel<PortalResponse> answers{1};
  std::mutex mu;  // over got
  std::optional<PortalResponse> got;
};

std::string requestPath(std::string_view uniqueName, std::string_view token) {
  // An object path element may hold only letters, digits and underscores, so the leading colon
  // goes and each dot becomes an underscore.
  std::string name(uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName);
  for (char& c : name)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + name + "/" + std::string(token);
}

PortalResponse readResponse(GVariant* body) {
  PortalResponse response;
  // g_variant_get needs a body of exactly this type, so a mismatch returns early with code 2 and
  // null results.
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) {
    response.odd = true;
    return response;
  }
  GVariant* results = nullptr;
  // The @ yields a new reference to the dictionary, which `results` then owns.
  g_variant_get(body, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  return response;
}

void PortalRequest::onResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* body, gpointer state) noexcept {
  // The first answer counts; a second one finds the channel full.
  (*static_cast<std::shared_ptr<State>*>(state))->answers.trySend(readResponse(body));
}

void PortalRequest::forget(gpointer state) noexcept { delete static_cast<std::shared_ptr<State>*>(state); }

// Gets the bare State, not the heap-held shared_ptr that onResponse gets.
void PortalRequest::onCancelled(GCancellable*, gpointer state) noexcept {
  static_cast<State*>(state)->answers.close();
}

PortalRequest::PortalRequest(GDBusConnection* conn, std::string owner, std::string token)
    : conn_(conn),
      owner_(std::move(owner)),
      token_(std::move(token)),
      path_(requestPath(g_dbus_connection_get_unique_name(conn), token_)),
      state_(std::make_shared<State>()) {
  subscription_ = follow(path_);
}

PortalRequest::~PortalRequest() {
  g_dbus_connection_signal_unsubscribe(conn_, subscription_);
  if (handleSubscription_) g_dbus_connection_signal_unsubscribe(conn_, handleSubscription_);
}

// The subscription holds the state: a Response being handled on the bus's
// thread as this request goes finds it still there.
guint PortalRequest::follow(const std::string& path) {
  return g_dbus_connection_signal_subscribe(conn_, owner_.c_str(), "org.freedesktop.portal.Request",
                                            "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                            onResponse, new std::shared_ptr<State>(state_), forget);
}

void PortalRequest::addToken(GVariantBuilder* options) const {
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token_.c_str()));
}

void PortalRequest::handledAt(const char* handle) {
  if (handle && path_ != handle && !handleSubscription_) handleSubscription_ = follow(handle);
}

PortalRequest::Wait PortalRequest::wait(std::chrono::milliseconds limit, GCancellable* cancel) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->got) return Wait::kAnswered;
  }
  // Called at once when the cancel came already.
  gulong onCancel =
      cancel ? g_cancellable_connect(cancel, G_CALLBACK(onCancelled), state_.get(), nullptr) : 0;
  PortalResponse response;
  RecvStatus status = state_->answers.receiveFor(limit, response);
  // Waits for a running onCancelled to finish, so the bare state pointer is not used afterwards;
  // an id of 0 is ignored.
  if (cancel) g_cancellable_disconnect(cancel, onCancel);
  if (status == RecvStatus::kTimeout) return Wait::kTimeout;
  if (status == RecvStatus::kClosed) return Wait::kCancelled;
  std::lock_guard lock(state_->mu);
  state_->got = std::move(response);
  return Wait::kAnswered;
}

std::optional<PortalResponse> PortalRequest::answer() {
  // A wait of zero only polls: it moves a queued response into `got` without blocking.
  if (wait(std::chrono::milliseconds(0), nullptr) != Wait::kAnswered) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->got, std::nullopt);
}

}  // namespace wv::bus
