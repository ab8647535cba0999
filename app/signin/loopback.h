// The sign-in hand-over listener: a small HTTP server on 127.0.0.1 whose one
// route, /approve, sends a browser on to the web app's /desktop-signin page
// with the request's id and hash and this start's nonce in the fragment.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace wv::app {

// Limits on one connection: its request must be read within the first, its
// answer written within the second.
inline constexpr std::chrono::seconds kHandoverReadLimit{5};
inline constexpr std::chrono::seconds kHandoverWriteLimit{5};

using OriginFn = std::function<std::string()>;

// What /approve looks at in a request.
struct HandoverRequest {
  std::string method;
  std::string host;  // empty unless exactly one Host header came
  std::string id, hash;
  std::string secFetchMode, secFetchDest;
};

// True when the request may be sent on to the sign-in page.
bool handoverAccepted(const HandoverRequest& r, int port);

// origin (without trailing "/") + "/desktop-signin#" + id + "." + hash + ".n" + nonce.
std::string handoverTarget(const std::string& origin, const std::string& id, const std::string& hash,
                           const std::string& nonce);

class Loopback {
 public:
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // The /approve handler; it answers with the origin `origin` returns at that moment.
  httplib::Server::Handler approve(OriginFn origin) const;

  // Stops listening, cuts the open connections and waits for the server task.
  // Safe to call more than once.
  void close();

  int port = 0;
  std::string hash;  // base64url SHA-256 of the nonce; the nonce itself never leaves this object

 private:
  struct Serving;
  Loopback() = default;
  friend Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn);

  std::string nonce_;
  std::unique_ptr<Serving> serving_;
};

// Listens on 127.0.0.1 on a port the system picks and serves in the background.
Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn);

}  // namespace wv::app
