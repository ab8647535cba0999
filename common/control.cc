/*
 * Carries one request and its reply over a Unix socket, one JSON line each way. controlExchange
 * runs controlExchangeLine, which connects, writes the request and reads the raw line, then passes
 * that line to decodeControlResponse for the result or the peer's error.
 */
#include "common/control.h"

#include <sys/socket.h>

#include "common/fd.h"
#include "common/jsonobj.h"

namespace wv {

std::string controlRequestLine(std::string_view op, const nlohmann::json& args) {
  // Written by hand rather than through an object so the member order is
  // fixed ("args" before "op") whatever the JSON library sorts by.
  std::string line = "{\"args\":";
  // dump escapes newlines inside strings, so the only newline is the final one: op `ping` with an
  // empty object gives {"args":{},"op":"ping"}.
  line += args.dump();
  line += ",\"op\":";
  line += nlohmann::json(std::string(op)).dump();
  line += "}\n";
  return line;
}

Result<std::string> decodeControlResponse(std::string_view response) {
  std::string_view line = response.substr(0, response.find('\n'));
  auto obj = JsonObject::parse(line);
  if (!obj) return std::unexpected(obj.error());
  auto ok = obj->boolean("ok");
  if (!ok) return std::unexpected(ok.error());
  auto error = obj->string("error");
  if (!error) return std::unexpected(error.error());
  // Without a value, `ok` counts as failure; a success without `result` gives an empty string.
  if (ok->value_or(false)) return obj->raw("result").value_or(std::string());
  return fail(error->value_or(std::string()));
}

Result<std::string> controlExchangeLine(const std::string& socketPath, std::string_view op,
                                        const nlohmann::json& args, std::chrono::milliseconds deadline,
                                        std::chrono::milliseconds connectLimit, std::stop_token stop) {
  if (stop.stop_requested()) return fail("stopped");
  auto fd = connectUnix(socketPath, connectLimit, stop);
  if (!fd) return std::unexpected(fd.error());
  // Shutting the socket down wakes the waits below with an end of stream.
  std::stop_callback onStop(stop, [sock = fd->get()] { ::shutdown(sock, SHUT_RDWR); });
  // Writing and reading share this one deadline, which starts after the connection: limits of 1 s
  // to connect and 5 s here allow about 6 s in all.
  auto until = Clock::now() + deadline;
  if (auto w = writeAll(fd->get(), controlRequestLine(op, args), until); !w)
    return std::unexpected(w.error());
  return readLine(fd->get(), kControlLineMax, until);
}

Result<std::string> controlExchange(const std::string& socketPath, std::string_view op,
                                    const nlohmann::json& args, std::chrono::milliseconds deadline,
                                    std::chrono::milliseconds connectLimit, std::stop_token stop) {
  auto line = controlExchangeLine(socketPath, op, args, deadline, connectLimit, stop);
  if (!line) return std::unexpected(line.error());
  return decodeControlResponse(*line);
}

}  // namespace wv
