// The hand-over's rules: which requests to /approve are sent on to the web
// app's sign-in page, and where. Pure functions over plain requests; the
// listener (loopback.h) serves them.
#pragma once

#include <functional>
#include <string>

#include "app/signin/httpserver.h"

namespace wv::app {

inline constexpr const char* kHandoverRoute = "/approve";

using OriginFn = std::function<std::string()>;

// What /approve looks at in a request.
struct HandoverRequest {
  std::string method;
  std::string host;  // empty unless exactly one Host header came
  std::string id, hash;
  std::string secFetchMode, secFetchDest;
};

HandoverRequest handoverRequest(const HttpRequest& req);

// True when the request may be sent on to the sign-in page.
bool handoverAccepted(const HandoverRequest& r, int port);

// origin (without trailing "/") + "/desktop-signin#" + id + "." + hash + ".n" + nonce.
std::string handoverTarget(const std::string& origin, const std::string& id, const std::string& hash,
                           const std::string& nonce);

// The answer of /approve: a redirect to the target built with the origin
// `origin` returns at that moment (asked only then), or the refusal.
HttpAnswer handoverAnswer(const HandoverRequest& r, int port, const std::string& nonce,
                          const OriginFn& origin);

// The refusal: the plain 404 with the route's two headers, which every
// answer of /approve carries.
HttpAnswer handoverRefusal();

}  // namespace wv::app
