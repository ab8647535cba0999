// A stand-in notification service on a private bus
// (org.freedesktop.Notifications): it records every Notify call, answers
// GetCapabilities with the capabilities it was given, and sends the service's
// signals (ActivationToken, ActionInvoked, NotificationClosed) on demand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/buspeer.h"

namespace wv::test {

struct NotifyCall {
  std::uint32_t id = 0;  // the id the stand-in answered with
  std::string appName, icon, title, body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  std::optional<std::string> desktopEntry;
  std::optional<int> urgency;
};

class FakeNotifications : public BusPeer {
 public:
  FakeNotifications(const std::string& address, std::vector<std::string> capabilities);
  ~FakeNotifications() override;

  std::vector<NotifyCall> calls() const;
  // Waits until `n` Notify calls came; the n-th (from 1) then, else nullopt.
  std::optional<NotifyCall> waitForCall(std::size_t n) const;

  void sendToken(std::uint32_t id, const std::string& token);
  void invokeAction(std::uint32_t id, const std::string& key);
  void close(std::uint32_t id, std::uint32_t reason);

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept;
  void emit(const char* member, GVariant* params);

  std::vector<std::string> capabilities_;
  guint objectId_ = 0;
  std::vector<NotifyCall> calls_;
};

// Makes GIO's default handler for HTML files and web addresses, for this
// whole test process, a stand-in that appends to the file named by
// WV_TEST_OPEN_LOG (read when it runs) the address, "token=" with
// XDG_ACTIVATION_TOKEN and "startup=" with DESKTOP_STARTUP_ID (each "-" when
// unset), and "--". GIO reads its folders once, so this must come before any
// other use of them in the process.
void useStandInBrowser();

}  // namespace wv::test
