// --help and --version, the two options both programs answer before they do
// anything else: no socket, no display, no hub.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wv {

// What a program prints on standard output when its first argument asks for
// its help or version; nothing for any other argument (or none), which keeps
// its usual meaning. `name` and `version` make the version line
// ("wrenvale-app 0.1.0").
std::optional<std::string> infoOption(std::string_view firstArg, std::string_view name,
                                      std::string_view version, std::string_view usage);

}  // namespace wv
