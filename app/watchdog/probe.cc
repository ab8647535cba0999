/*
 * Sorts the hub into healthy, ignored or down from up to three observations: an exchange on the
 * control socket, the device in the state file, and systemd's view of the unit. The first that
 * settles the matter ends the check, so the file is read only after a failed exchange and
 * systemctl runs only for a linked hub. A state file or unit state that can't be read turns into
 * false or an empty string, which means ignored, not a restart.
 */
#include "app/watchdog/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/hub/hub.h"
#include "common/child.h"
#include "common/control.h"
#include "common/envfile.h"
#include "common/fd.h"
#include "common/jsonobj.h"

namespace wv::app {
namespace {

// The whole file, or nothing when it cannot be read or exceeds the cap.
std::optional<std::string> readCapped(const std::string& path, std::size_t cap) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, std::size_t(n));
    // Tested after the append, so a file of exactly `cap` bytes passes and the text outgrows the
    // cap by at most one buffer.
    if (text.size() > cap) return std::nullopt;
  }
}

bool nonEmpty(const Result<std::optional<std::string>>& member) {
  return member && member->has_value() && !(*member)->empty();
}

}  // namespace

HubHealth decideHubHealth(const HubObservations& seen) {
  if (seen.answers()) return kHubHealthy;
  if (!seen.linked()) return kHubIgnored;
  const std::string unit = seen.unitState();
  // Any other state counts as down, "failed" and "active" alike: a unit that runs but doesn't
  // answer needs the restart too.
  if (unit.empty() || unit == "inactive") return kHubIgnored;
  return kHubDown;
}

HubHealth probeHub(std::stop_token stop) {
  // hubUnitState takes no stop token, so the stop is tested just before it; the empty string then
  // gives kHubIgnored.
  return decideHubHealth({[stop] { return hubAnswers(stop); }, hubLinked,
                          [stop] { return stop.stop_requested() ? std::string() : hubUnitState(); }});
}

bool isOneJsonValue(std::string_view bytes) { return nlohmann::json::accept(bytes); }

bool hubAnswersAt(const std::string& socketPath, std::chrono::milliseconds deadline, std::stop_token stop) {
  // Any well-formed line counts, an error answer included: the hub is alive.
  auto line = controlExchangeLine(socketPath, "app.info", nlohmann::json::object(), deadline,
                                  kControlConnectLimit, stop);
  return line && isOneJsonValue(*line);
}

bool hubAnswers(std::stop_token stop) {
  return hubAnswersAt(joinPath(stateDir(), "control.sock"), kProbeDeadline, stop);
}

bool stateNamesDevice(std::string_view stateJson) {
  auto state = JsonObject::parse(stateJson);
  if (!state) return false;
  auto device = state->raw("device");
  if (!device) return false;
  auto fields = JsonObject::parse(*device);
  if (!fields) return false;
  // Both are read before judging, so an id or token of the wrong type fails
  // the whole file even when the other one is empty.
  auto id = fields->string("id");
  auto token = fields->string("token");
  if (!id || !token) return false;
  return nonEmpty(id) && nonEmpty(token);
}

bool hubLinkedIn(const std::string& stateFile) {
  auto text = readCapped(stateFile, kStateFileCap);
  return text && stateNamesDevice(*text);
}

bool hubLinked() { return hubLinkedIn(joinPath(stateDir(), "state.json")); }

std::string unitStateFromShow(std::string_view output) {
  bool loaded = false;
  std::string active;
  constexpr std::string_view kLoad = "LoadState=", kActive = "ActiveState=";
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // Without the npos test a last line with no newline would loop forever, as npos + 1 wraps to
    // 0.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.starts_with(kLoad)) loaded = line.substr(kLoad.size()) == "loaded";
    if (line.starts_with(kActive)) active = std::string(line.substr(kActive.size()));
  }
  // Judged after the loop, so the two lines may come in either order: "not-found" with "inactive"
  // gives an empty string, "loaded" with "failed" gives "failed".
  return loaded ? active : std::string();
}

std::string hubUnitStateWithin(std::chrono::milliseconds limit) {
  auto run = runChild({"systemctl", "show", "wrenvale-hub", "-p", "LoadState", "-p", "ActiveState"}, limit);
  if (!run || run->timedOut || run->exitStatus != 0) return {};
  return unitStateFromShow(run->output);
}

std::string hubUnitState() { return hubUnitStateWithin(kSystemctlLimit); }

}  // namespace wv::app
