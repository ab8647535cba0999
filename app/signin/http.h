// HTTP requests and answers as plain values, so that what a route decides
// can be written and tested without the HTTP library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wv::app {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;
  NameValues headers;
  NameValues params;  // the decoded query
  std::string body;   // when the server keeps bodies

  // How many headers have this name (names compare without regard to ASCII case).
  std::size_t headerCount(std::string_view name) const;
  // The first header of this name, or the first query parameter; empty when absent.
  std::string header(std::string_view name) const;
  std::string param(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  NameValues headers;
  std::string body;  // sent with contentType when not empty
  std::string contentType = "text/plain; charset=utf-8";
};

// "404 page not found", as text.
HttpAnswer httpNotFound();

// The decoded parameters of a URL query (form rules: "+" is a space), in
// their order; a pair whose escapes are broken is left out.
NameValues queryParams(std::string_view query);

}  // namespace wv::app
