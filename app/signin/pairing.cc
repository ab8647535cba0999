#include "app/signin/pairing.h"

#include <gio/gio.h>
#include <re2/re2.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <stop_token>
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

// Reads the child's merged output to its end (or until `cancel`), then
// closes the queue. After an over-long line nothing more is looked at, but
// the pipe is still drained so that the child never blocks on a full pipe.
void readOutput(GSubprocess* child, GCancellable* cancel, PairingOutput& out) {
  GInputStream* pipe = g_subprocess_get_stdout_pipe(child);
  std::string pending;
  bool overLong = false;
  char buf[4096];
  for (;;) {
    gssize n = g_input_stream_read(pipe, buf, sizeof buf, cancel, nullptr);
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
      keepLine(out, pending.substr(start, end - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kPairingLineMax) overLong = true;
    if (overLong) pending.clear();
  }
  if (!overLong && !pending.empty()) keepLine(out, std::move(pending));
  out.links.close();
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

class PairingRun {
 public:
  explicit PairingRun(GObj<GSubprocess> child) : child_(std::move(child)), cancel_(g_cancellable_new()) {
    reader_ = std::jthread([this] {
      readOutput(child_.get(), cancel_.get(), out_);
      g_subprocess_wait(child_.get(), cancel_.get(), nullptr);
    });
  }
  ~PairingRun() {
    g_cancellable_cancel(cancel_.get());
    reader_.join();
    // A tool still running when its owner goes is ended with it (a no-op
    // for one that has ended).
    g_subprocess_force_exit(child_.get());
    g_subprocess_wait(child_.get(), nullptr, nullptr);
  }
  PairingRun(const PairingRun&) = delete;
  PairingRun& operator=(const PairingRun&) = delete;

  // Once the queue is closed, the reader writes no more.
  PairingOutput& output() { return out_; }

 private:
  GObj<GSubprocess> child_;
  GObj<GCancellable> cancel_;
  PairingOutput out_;
  std::jthread reader_;
};

void PairingRunEnd::operator()(PairingRun* run) const noexcept { delete run; }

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

PairingStart startPairing(std::stop_token stop) {
  return startPairingWith(kUserEnvFile, ::geteuid(), kPairingLimit, stop);
}

PairingStart startPairingWith(const std::string& userEnvFile, uid_t euid, std::chrono::milliseconds limit,
                              std::stop_token stop) {
  auto argv = pairingCommand(envValue(userEnvFile, "WRENVALE_USER"), getEnv("USER"), euid, pkexecInPath());
  if (!argv) return {std::unexpected(argv.error()), nullptr};

  auto proc =
      startChild(*argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  if (!proc) return {std::unexpected(proc.error()), nullptr};

  PairingRunPtr run(new PairingRun(std::move(*proc)));
  PairingOutput& out = run->output();
  std::string link;
  std::stop_callback endWait(stop, [&out] { out.links.close(); });
  const RecvStatus got = out.links.receiveFor(limit, link);
  if (stop.stop_requested()) return {fail("stopped"), std::move(run)};
  switch (got) {
    case RecvStatus::kValue:
      return {link, std::move(run)};
    case RecvStatus::kTimeout:
      return {fail("the pairing page did not come in time — is this computer online?"), std::move(run)};
    case RecvStatus::kClosed:
      break;
  }
  return {fail("the pairing ended without a link: " + joinedLastLines(out.lastLines)), std::move(run)};
}

std::optional<std::string> pairedOrigin(const std::string& link) {
  return validApp(link.substr(0, link.find("/pair")));
}

void tellLinkingFailed(Notifier& notifier, const std::string& message) {
  notifier.show({.title = "Wrenvale could not link this computer", .body = message});
}

std::optional<LinkedComputer> linkThisComputer(PairingRunPtr& run, Notifier& notifier, std::stop_token stop) {
  auto [link, started] = startPairing(stop);
  run = std::move(started);
  if (stop.stop_requested()) return std::nullopt;
  if (!link) {
    logLine("linking: " + link.error().message);
    tellLinkingFailed(notifier, link.error().message);
    return std::nullopt;
  }
  auto paired = pairedOrigin(*link);
  if (!paired) return std::nullopt;
  return LinkedComputer{*paired, *link};
}

}  // namespace wv::app
