#include "app/signin/pairing.h"

#include <gio/gio.h>
#include <re2/re2.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <thread>

#include "app/hub/origin.h"
#include "common/channel.h"
#include "common/child.h"
#include "common/envfile.h"
#include "common/gobj.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr std::size_t kLinesInMessage = 3;

// What the output reader hands to startPairing. The reader alone writes
// `lastLines`; startPairing reads them only once the queue is closed, which
// the reader does after its last write.
struct PairingOutput {
  Channel<std::string> links{1};
  std::deque<std::string> lastLines;
};

void keepLine(PairingOutput& out, std::string line) {
  if (auto link = pairingLink(line)) out.links.trySend(std::move(*link));
  out.lastLines.push_back(std::move(line));
  if (out.lastLines.size() > kLinesInMessage) out.lastLines.pop_front();
}

// Reads the child's merged output to its end, then reaps the child and
// closes the queue. After an over-long line nothing more is looked at, but
// the pipe is still drained so that the child never blocks on a full pipe.
void readOutput(GObj<GSubprocess> child, std::shared_ptr<PairingOutput> out) {
  GInputStream* pipe = g_subprocess_get_stdout_pipe(child.get());
  std::string pending;
  bool overLong = false;
  char buf[4096];
  for (;;) {
    gssize n = g_input_stream_read(pipe, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    if (overLong) continue;
    pending.append(buf, std::size_t(n));
    std::size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      std::size_t end = nl > start && pending[nl - 1] == '\r' ? nl - 1 : nl;
      if (end - start > kPairingLineMax) {
        overLong = true;
        break;
      }
      keepLine(*out, pending.substr(start, end - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kPairingLineMax) overLong = true;
    if (overLong) pending.clear();
  }
  if (!overLong && !pending.empty()) keepLine(*out, std::move(pending));
  g_subprocess_wait(child.get(), nullptr, nullptr);
  out->links.close();
}

std::string joinedLastLines(const std::deque<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : " ") + l;
  return s;
}

std::string pkexecInPath() {
  GStr path(g_find_program_in_path("pkexec"));
  return path ? path.get() : "";
}

}  // namespace

Result<std::vector<std::string>> pairingCommand(const std::string& hubUser, const std::string& user,
                                                uid_t euid, const std::string& pkexecPath) {
  if (hubUser.empty() || hubUser == user || euid == 0)
    return std::vector<std::string>{"wrenvale", "pair", "--open", "--in-app"};
  if (pkexecPath.empty()) return fail("the hub runs as “" + hubUser + "” — run “sudo wrenvale pair” once");
  return std::vector<std::string>{pkexecPath, "/usr/bin/wrenvale", "pair", "--open", "--in-app"};
}

std::optional<std::string> pairingLink(const std::string& line) {
  // Latin-1, so that bytes that are no valid UTF-8 still count as non-space.
  static const RE2 kPattern(R"((https?://\S+/pair#\S+))", RE2::Latin1);
  std::string link;
  if (!RE2::PartialMatch(line, kPattern, &link)) return std::nullopt;
  return link;
}

Result<std::string> startPairing() { return startPairingWith(kUserEnvFile, ::geteuid(), kPairingLimit); }

Result<std::string> startPairingWith(const std::string& userEnvFile, uid_t euid,
                                     std::chrono::milliseconds limit) {
  auto argv = pairingCommand(envValue(userEnvFile, "WRENVALE_USER"), getEnv("USER"), euid, pkexecInPath());
  if (!argv) return std::unexpected(argv.error());

  auto proc =
      startChild(*argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  if (!proc) return std::unexpected(proc.error());

  auto out = std::make_shared<PairingOutput>();
  std::thread(readOutput, std::move(*proc), out).detach();

  std::string link;
  switch (out->links.receiveFor(limit, link)) {
    case RecvStatus::kValue:
      return link;
    case RecvStatus::kTimeout:
      return fail("the pairing page did not come in time — is this computer online?");
    case RecvStatus::kClosed:
      break;
  }
  return fail("the pairing ended without a link: " + joinedLastLines(out->lastLines));
}

std::optional<std::string> pairedOrigin(const std::string& link) {
  return validApp(link.substr(0, link.find("/pair")));
}

void tellLinkingFailed(Notifier& notifier, const std::string& message) {
  notifier.show({.title = "Wrenvale could not link this computer", .body = message});
}

void linkThisComputer(std::string& origin, std::string& startAddress, Notifier& notifier) {
  auto link = startPairing();
  if (!link) {
    logLine("linking: " + link.error().message);
    tellLinkingFailed(notifier, link.error().message);
    return;
  }
  auto paired = pairedOrigin(*link);
  if (!paired) return;
  setCurrentApp(*paired);
  origin = *paired;
  startAddress = *link;
}

}  // namespace wv::app
