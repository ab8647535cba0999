// Test peers on a private session bus: a plain client, and a stand-in
// StatusNotifierWatcher that records every item registered with it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/gobj.h"
#include "common/loopthread.h"

namespace wv::test {

// A private connection whose callbacks run on a thread of its own.
class BusPeer {
 public:
  explicit BusPeer(const std::string& address);
  virtual ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  // A method call; nullptr (and a failed expectation's message in *error) on failure.
  GVar call(const std::string& dest, const std::string& path, const std::string& iface,
            const std::string& method, GVariant* params, std::string* error = nullptr);
  GVar property(const std::string& dest, const std::string& path, const std::string& iface,
                const std::string& name);
  bool nameHasOwner(const std::string& name);

  // Records every signal `sender` emits on `iface`, by member name.
  void recordSignals(const std::string& sender, const std::string& iface);
  std::vector<std::string> signals() const;

 protected:
  // Runs fn on the peer's thread and waits for it.
  void onThread(std::function<void()> fn);
  GDBusConnection* conn() const { return conn_.get(); }
  mutable std::mutex mu;

 private:
  static void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
                       gpointer data) noexcept;

  LoopThread loop_;
  GObj<GDBusConnection> conn_;
  std::vector<std::string> signals_;
};

class FakeWatcher : public BusPeer {
 public:
  explicit FakeWatcher(const std::string& address);
  ~FakeWatcher() override;

  // The service strings items registered with, in order.
  std::vector<std::string> registrations() const;
  bool waitForRegistrations(std::size_t n) const;

 private:
  static void onMethod(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept;
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                              GError** error, gpointer data) noexcept;

  guint objectId_ = 0;
  std::vector<std::string> registrations_;
};

}  // namespace wv::test
