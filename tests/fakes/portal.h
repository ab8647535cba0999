// A stand-in desktop portal on a private bus: org.freedesktop.portal.Desktop
// with GlobalShortcuts (its "version" property, CreateSession and
// BindShortcuts answered by a Response on the predicted request path, and
// Activated/Deactivated on demand), Session.Close and Session::Closed on
// demand, and the host Registry. It records every call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/gobj.h"
#include "tests/support/buspeer.h"

namespace wv::test {

// How the stand-in answers one request method.
struct PortalAnswer {
  enum class Mode {
    kRespond,  // Response (code, results)
    kSilent,   // the call returns, no Response ever comes
    kOdd,      // a Response with one body value only
    kRefuse,   // the call itself fails with a D-Bus error
  };
  Mode mode = Mode::kRespond;
  unsigned code = 0;
  bool sessionAsPath = false;  // CreateSession: session_handle as an object path, not a string
  bool listTalk = false;       // results list "talk" as bound (CreateSession: already)
};

struct PortalCall {
  std::string method;  // "CreateSession", "BindShortcuts", "Close", "Register"
  std::string sender;
  std::string token;  // the handle_token option, if any
  std::string path;   // the object called
  GVar params;
};

class FakePortal : public BusPeer {
 public:
  // Owns the portal's name on the bus at `address`, answering each method in
  // `answers` as told from the first call on; without `withVersion`
  // GlobalShortcuts has no "version" property.
  explicit FakePortal(const std::string& address, bool withVersion = true,
                      std::map<std::string, PortalAnswer> answers = {});
  ~FakePortal() override;

  void answer(const std::string& method, PortalAnswer a);
  // Takes GlobalShortcuts off the portal's object, as a portal that owns its
  // name but is still starting, and offers it again.
  void withdrawShortcuts();
  void offerShortcuts();
  // Emits Activated (or Deactivated) for the shortcut `id` in the last session.
  void emitShortcut(bool activated, const std::string& id);
  // Sends the Response of the last request answered kSilent, as a desktop
  // does once the person answers its dialog; false when none waits.
  bool answerSilent(PortalAnswer a);
  // ShortcutsChanged for the last session, listing "talk" or nothing.
  void emitShortcutsChanged(bool withTalk);
  // Ends the last session as the desktop may by itself: Session::Closed on
  // its object, which then goes away.
  void closeLastSession();

  std::vector<PortalCall> calls() const;
  // The calls of `method`, in order.
  std::vector<PortalCall> calls(const std::string& method) const;
  bool waitForCalls(const std::string& method, std::size_t n) const;
  std::string lastSession() const;

 private:
  static void onMethod(GDBusConnection*, const char* sender, const char* path, const char*,
                       const char* method, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer data) noexcept;
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                              GError** error, gpointer data) noexcept;
  void request(const char* sender, const std::string& method, GVariant* params, GDBusMethodInvocation* inv);
  static GVariant* responseBody(const PortalAnswer& a, const std::string& session);

  bool withVersion_;
  std::vector<guint> objects_;
  std::map<std::string, guint> sessionObjects_;  // by path, until closed
  std::vector<PortalCall> calls_;
  std::map<std::string, PortalAnswer> answers_;
  std::string lastSession_;
  int sessions_ = 0;
  std::pair<std::string, std::string> silent_;  // sender and request path of the last kSilent request
};

}  // namespace wv::test
