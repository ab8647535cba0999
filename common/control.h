// The control exchange with the hub: one JSON request line, one JSON response
// line, one connection per exchange.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace wv {

inline constexpr std::chrono::milliseconds kControlConnectLimit{3000};

// The request line: {"args":ARGS,"op":OP} plus a newline.
std::string controlRequestLine(std::string_view op, const nlohmann::json& args);

// Decodes the first line of a response: the raw "result" text when "ok" is
// true, else an error carrying the hub's "error" text (or the decoder's
// message when the line does not decode).
Result<std::string> decodeControlResponse(std::string_view response);

// Connects to socketPath within connectLimit, writes the request and reads the
// first response line; `deadline` bounds the write and read together.
Result<std::string> controlExchange(const std::string& socketPath, std::string_view op,
                                    const nlohmann::json& args,
                                    std::chrono::milliseconds deadline,
                                    std::chrono::milliseconds connectLimit = kControlConnectLimit);

}  // namespace wv
