// Which web app origin the window shows, what the hub says about itself, and
// the origin current for the running instance.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"

namespace wv::app {

// The normalised origin (scheme://host[:port]) when s is an acceptable app
// origin: https for any host, http only for localhost and 127.0.0.1.
std::optional<std::string> validApp(const std::string& s);

// The same choice over given inputs, for tests: the hub's answer, then the
// candidates in order, then the default.
std::string chooseAppURL(const Result<std::string>& appInfo, const std::vector<std::string>& candidates,
                         const std::string& defaultOrigin);

// False only for an explicit "linked": false or a failed exchange.
bool appInfoLinked(const Result<std::string>& appInfo);

// The hub's version text and device id; empty on any failure (and for a
// device id of the wrong form).
std::string versionOf(const Result<std::string>& appInfo);
std::string deviceOf(const Result<std::string>& appInfo);

// What one "app.info" says, read once: the app origin (the first acceptable
// of the hub's "appUrl", WRENVALE_APP, the three env files and the build's
// default, so never empty), whether this computer is linked, and the texts
// for the window.
struct HubSnapshot {
  std::string origin;
  bool linked = false;
  std::string version, device;
};
// The snapshot of a given answer, with the origin's fall-backs given.
HubSnapshot snapshotOf(const Result<std::string>& appInfo, const std::vector<std::string>& candidates,
                       const std::string& defaultOrigin);
// Asks the hub once; a stop requested on `stop` ends the exchange at once,
// as a failed one.
HubSnapshot hubSnapshot(std::stop_token stop = {});

// The running instance's app origin: settled once the hub answered, and
// again by a pairing that brings another; read by the tasks that join deep
// paths to it (hand-offs, the hand-over listener, the tray).
class CurrentApp {
 public:
  void set(std::string origin);
  std::string get() const;

 private:
  mutable std::mutex mu_;
  std::string origin_;
};

}  // namespace wv::app
