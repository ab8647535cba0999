// libsoup as this tree uses it, whichever libsoup the WebKit API in use
// links: libsoup 2.4 beside webkit2gtk-4.0, libsoup 3 beside webkit2gtk-4.1
// (a process that loads both aborts at start). The two differ in their server
// message type, in how handlers and a message's signals are called and in
// their URI type; only soup2.cc and soup3.cc, of which the build takes one,
// call libsoup. What this header names (SoupServer) is the same in both.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/signin/http.h"
#include "common/error.h"
#include "common/gobj.h"

namespace wv::app {

// What one request's body brings, as it comes.
struct SoupBodyWatch {
  std::function<void(std::size_t bytes)> chunk;
  std::function<void()> done;  // the whole request is read
};

struct SoupHandlers {
  // Called as each request starts. A watch means the body is not kept (the
  // request reaches `answer` without it); with no watch, or no `started`, it
  // is read whole into HttpRequest::body.
  std::function<std::optional<SoupBodyWatch>()> started;
  // Every request, whatever its path. An exception answers 500.
  std::function<HttpAnswer(const HttpRequest&)> answer;
};

// Ending a server closes its listening sockets and connections first.
struct SoupServerEnd {
  void operator()(SoupServer* server) const noexcept;
};
using SoupServerPtr = std::unique_ptr<SoupServer, SoupServerEnd>;

// A server that calls `handlers` (which must outlive it) on the thread whose
// default main context made it.
SoupServerPtr soupServer(const SoupHandlers& handlers);

// Hands the server a connection accepted elsewhere; false when it refuses it.
bool soupAccept(SoupServer* server, GSocketConnection* connection);

// Makes the server listen on 127.0.0.1 at `port`, or at a free port for 0:
// the port.
Result<int> soupListenLocal(SoupServer* server, int port = 0);

struct SoupReply {
  int status = 0;
  NameValues headers;
  std::string body;
};

// One GET of `url`, redirects not followed, waiting for the whole answer.
Result<SoupReply> soupGet(const std::string& url);

}  // namespace wv::app
