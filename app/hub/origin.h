// Which web app origin the window shows, what the hub says about itself, and
// the origin current for the running instance.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace wv::app {

// The normalised origin (scheme://host[:port]) when s is an acceptable app
// origin: https for any host, http only for localhost and 127.0.0.1.
std::optional<std::string> validApp(const std::string& s);

// First acceptable of: the hub's "appUrl", WRENVALE_APP, the three env files,
// the build's default origin. Never empty.
std::string appURL();
// The same choice over given inputs, for tests: the hub's answer, then the
// candidates in order, then the default.
std::string chooseAppURL(const Result<std::string>& appInfo, const std::vector<std::string>& candidates,
                         const std::string& defaultOrigin);

// False only for an explicit "linked": false or a failed exchange.
bool appInfoLinked(const Result<std::string>& appInfo);

// The hub's version text and device id, each from its own "app.info"; empty
// on any failure (and for a device id of the wrong form).
std::string hubVersion();
std::string hubDevice();
std::string versionOf(const Result<std::string>& appInfo);
std::string deviceOf(const Result<std::string>& appInfo);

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
