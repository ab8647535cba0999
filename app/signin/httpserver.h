// A small HTTP/1.1 server for one route, on a listening socket its owner
// made: libsoup's server on a main loop of its own thread. Every connection
// must send its whole request within a read limit and take its whole answer
// within a write limit, and is closed after one answer; at most a fixed
// number of connections are open at once. Requests and answers are plain
// values here, so that what a route decides can be written and tested
// without the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/signin/http.h"
#include "common/error.h"
#include "common/fd.h"

namespace wv::app {

struct HttpLimits {
  std::chrono::milliseconds read{0};   // for the whole request, from the connection's start
  std::chrono::milliseconds write{0};  // for the whole answer, from the end of the request
  std::size_t maxBodyBytes = 0;        // a longer request body cuts the connection
  std::size_t maxConnections = 0;      // connections beyond it wait to be accepted
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

struct HttpRoute {
  std::string path;
  HttpHandler handler;  // every request for `path` whatever its method
};

class HttpServer {
 public:
  // Serves `route` on `listener` on a thread of its own; any other path
  // gets httpNotFound.
  static Result<std::unique_ptr<HttpServer>> start(UniqueFd listener, HttpLimits limits, HttpRoute route);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops listening, cuts the open connections and ends the thread.
  // Safe to call more than once.
  void close();

 private:
  HttpServer();
  struct Serving;
  std::unique_ptr<Serving> serving_;
};

}  // namespace wv::app
