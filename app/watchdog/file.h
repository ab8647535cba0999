// Writing a small file whole, for the request file and the help page.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace wv::app {

// Writes all of `data` to the freshly opened `fd` and closes it; errors name
// `path` and the reason.
Result<void> writeAndClose(UniqueFd fd, std::string_view data, const std::string& path);

}  // namespace wv::app
