// A request to the desktop portal: a call that returns at once with the
// handle of a Request object, whose Response signal carries the answer later
// (after a dialog, maybe). The Response is followed from before the call, on
// the path the portal gives a request from the caller's unique name and the
// handle token, so an answer that comes at once is not missed; a portal that
// names its request otherwise is followed at the handle it returned too.
// Only the portal's owner is heard.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/gobj.h"

namespace wv::bus {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The object path under which the portal will announce the Response of the
// request with `token` made by the connection `uniqueName` (":1.42" gives
// .../request/1_42/TOKEN).
std::string requestPath(std::string_view uniqueName, std::string_view token);

// A Response as it came: its code (0 done, 1 cancelled by the person, 2
// otherwise ended) and its results; `odd` when the body had another shape
// (then `results` is null).
struct PortalResponse {
  std::uint32_t code = 2;
  GVar results;
  bool odd = false;
};

// A Response's body, read: any peer can shape it, so each part is checked.
PortalResponse readResponse(GVariant* body);

class PortalRequest {
 public:
  // Follows the Response of the request with `token` that `conn` is about to
  // make, heard from `owner` (the portal's unique name) alone: a signal sent
  // to us directly passes any match rule. Must be made on the thread whose
  // context dispatches `conn`'s signals to this program.
  PortalRequest(GDBusConnection* conn, std::string owner, std::string token);
  ~PortalRequest();
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // Adds "handle_token" to the options of the call that makes the request.
  void addToken(GVariantBuilder* options) const;
  // The handle the call returned.
  void handledAt(const char* handle);

  enum class Wait : std::uint8_t { kAnswered, kTimeout, kCancelled };
  // Waits up to `limit` for the Response, any thread; a request that timed
  // out is still followed, so a later wait or answer() may have it. `cancel`
  // (may be null) ends the wait at once.
  Wait wait(std::chrono::milliseconds limit, GCancellable* cancel);
  // The Response, once a wait said kAnswered or when it came since; taken
  // once.
  std::optional<PortalResponse> answer();

 private:
  struct State;
  guint follow(const std::string& path);
  static void onResponse(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* body,
                         gpointer state) noexcept;
  static void forget(gpointer state) noexcept;
  static void onCancelled(GCancellable*, gpointer state) noexcept;

  GDBusConnection* conn_;
  std::string owner_, token_, path_;
  std::shared_ptr<State> state_;
  guint subscription_ = 0, handleSubscription_ = 0;
};

}  // namespace wv::bus
