// Text helpers both programs share: ASCII white space and ASCII case, the
// way the hub, env files and URLs spell them (never the locale's).
#pragma once

#include <string_view>

namespace wv {

// s without the ASCII white space (" \t\n\r\f\v") at either end.
std::string_view trimSpace(std::string_view s);

// True when a and b are equal once ASCII letters are folded to lower case.
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace wv
