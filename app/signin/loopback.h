// The sign-in hand-over listener: a small HTTP server on 127.0.0.1 whose one
// route, /approve, sends a browser on to the web app's /desktop-signin page
// with the request's id and hash and this start's nonce in the fragment.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/signin/handover.h"
#include "common/error.h"

namespace wv::app {

// Limits on one connection: its request must be read within the first, its
// answer written within the second.
inline constexpr std::chrono::seconds kHandoverReadLimit{5};
inline constexpr std::chrono::seconds kHandoverWriteLimit{5};

class HttpServer;

class Loopback {
 public:
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // The /approve handler; it answers with the origin `origin` returns at that moment.
  HttpHandler approve(OriginFn origin) const;

  // Stops listening, cuts the open connections and waits for the server task.
  // Safe to call more than once.
  void close();

  int port = 0;
  std::string hash;  // base64url SHA-256 of the nonce; the nonce itself never leaves this object

 private:
  Loopback() = default;
  friend Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn);

  std::string nonce_;
  std::unique_ptr<HttpServer> server_;
};

// Listens on 127.0.0.1 on a port the system picks and serves in the background.
Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn);

}  // namespace wv::app
