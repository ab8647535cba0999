#include "app/signin/handover.h"

#include <re2/re2.h>

namespace wv::app {
namespace {

// Every answer of /approve, refusals included, is neither kept nor lets the
// next page learn where the browser came from.
NameValues routeHeaders() { return {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}}; }

}  // namespace

HandoverRequest handoverRequest(const HttpRequest& req) {
  HandoverRequest r;
  r.method = req.method;
  if (req.headerCount("Host") == 1) r.host = req.header("Host");
  r.id = req.param("id");
  r.hash = req.param("hash");
  r.secFetchMode = req.header("Sec-Fetch-Mode");
  r.secFetchDest = req.header("Sec-Fetch-Dest");
  return r;
}

bool handoverAccepted(const HandoverRequest& r, int port) {
  static const RE2 kIdPattern(R"(^[\w-]{22,64}$)");
  static const RE2 kHashPattern(R"(^[\w-]{43}$)");
  const std::string portText = std::to_string(port);
  return r.method == "GET" && (r.host == "127.0.0.1:" + portText || r.host == "localhost:" + portText) &&
         RE2::FullMatch(r.id, kIdPattern) && RE2::FullMatch(r.hash, kHashPattern) &&
         (r.secFetchMode.empty() || r.secFetchMode == "navigate") &&
         (r.secFetchDest.empty() || r.secFetchDest == "document");
}

std::string handoverTarget(const std::string& origin, const std::string& id, const std::string& hash,
                           const std::string& nonce) {
  std::string base = origin;
  base.erase(base.find_last_not_of('/') + 1);
  // id and hash passed their patterns, whose characters need no escaping in
  // a path segment.
  return base + "/desktop-signin#" + id + "." + hash + ".n" + nonce;
}

HttpAnswer handoverAnswer(const HandoverRequest& r, int port, const std::string& nonce,
                          const OriginFn& origin) {
  if (!handoverAccepted(r, port)) return handoverRefusal();
  HttpAnswer answer{302, routeHeaders(), ""};
  answer.headers.emplace_back("Location", handoverTarget(origin(), r.id, r.hash, nonce));
  return answer;
}

HttpAnswer handoverRefusal() {
  HttpAnswer answer = httpNotFound();
  answer.headers = routeHeaders();
  return answer;
}

}  // namespace wv::app
