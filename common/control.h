// The control exchange with the hub: one JSON request line, one JSON response
// line, one connection per exchange.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace wv {

inline constexpr std::chrono::milliseconds kControlConnectLimit{3000};
// A hub's answer is a few kilobytes; a peer that pours out an endless line is
// read no further than this, so it cannot fill the memory before the deadline.
inline constexpr std::size_t kControlLineMax = 4 << 20;

// The request line: {"args":ARGS,"op":OP} plus a newline.
std::string controlRequestLine(std::string_view op, const nlohmann::json& args);

// Decodes the first line of a response: the raw "result" text when "ok" is
// true, else an error carrying the hub's "error" text (or the decoder's
// message when the line does not decode).
Result<std::string> decodeControlResponse(std::string_view response);

// Connects to socketPath within connectLimit, writes the request and returns
// the first response line undecoded, as far as it arrived before the stream
// ended, kControlLineMax bytes came or `deadline` (which bounds the write and
// read together) passed. A stop requested on `stop` ends the wait at once
// (the connection is shut down), so an owner can end a task whose hub hangs.
Result<std::string> controlExchangeLine(const std::string& socketPath, std::string_view op,
                                        const nlohmann::json& args, std::chrono::milliseconds deadline,
                                        std::chrono::milliseconds connectLimit = kControlConnectLimit,
                                        std::stop_token stop = {});

// controlExchangeLine, then decodeControlResponse.
Result<std::string> controlExchange(const std::string& socketPath, std::string_view op,
                                    const nlohmann::json& args, std::chrono::milliseconds deadline,
                                    std::chrono::milliseconds connectLimit = kControlConnectLimit,
                                    std::stop_token stop = {});

}  // namespace wv
