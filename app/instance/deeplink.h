// wrenvale: deep links and the deep paths they stand for ("/" or "/#PLACE").
#pragma once

#include <optional>
#include <string>

namespace wv::app {

// wrenvale://open?to=PLACE to its deep path, or nullopt when refused.
std::optional<std::string> deepLinkPath(const std::string& link);
// A place (alias or place path) to its deep path, or nullopt when refused.
std::optional<std::string> deepPlace(const std::string& place);
// True when q is exactly a path that deepPlace can produce.
bool deepPathOK(const std::string& q);

}  // namespace wv::app
