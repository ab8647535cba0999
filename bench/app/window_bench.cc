// The window as a user feels it, beside what a user could run instead, on
// one private X server and session bus:
//  - start to the loaded app page: from just before exec to the page's own
//    `load` event, which the page reports to this program's web server;
//    wrenvale-app, the minimal window and MiniBrowser take turns run by run,
//    once with WebKit's defaults and once with compositing off; the PSS of
//    each program's processes is read two seconds after the load;
//  - idle: wrenvale-app and the minimal window side by side with the page
//    loaded and the hub answering, their CPU time and wake-ups over a while;
//    wrenvale-keys beside them holding a key.
// Prints one JSON line per table row (see bench/support/report.h).
//   bench_window [PAIRS] [IDLE_SECONDS] [OTHER_APP]   (defaults 12 and 120)
// OTHER_APP, another build's wrenvale-app (with its modules beside it), runs
// as one more reference in the start-up turns: before and after a change.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/proc.h"
#include "bench/support/report.h"
#include "common/fd.h"
#include "tests/support/desktop.h"
#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using wv::Clock;
using wv::bench::Row;
using wv::bench::Samples;

constexpr auto kLoadLimit = 60s;
constexpr auto kSettleAfterLoad = 2s;
// The user's language, and the spell-checking languages the window makes of
// it (the language and its base), which the minimal window is given too.
constexpr const char* kUserLanguage = "en_US";
constexpr const char* kSpellingLanguages = "en_US,en";

// About 20 KB of page body; the fixture's head makes it report its `load`.
std::string appPage() {
  std::string page =
      "<style>body{font:15px sans-serif;margin:0;display:grid;grid-template-columns:240px 1fr}"
      "nav{background:#223;color:#eef;padding:12px}main{padding:16px}p{line-height:1.4}</style>"
      "<nav><h2>Agents</h2><ul>";
  for (int i = 0; i < 40; ++i) page += "<li>Agent " + std::to_string(i) + "</li>";
  page += "</ul></nav><main><h1>Chat</h1>";
  while (page.size() < 19500)
    page +=
        "<p>Your agent looked at the files you shared and wrote a short summary of what changed since "
        "yesterday, with the three open questions at the end.</p>";
  return page + "</main>";
}

struct Program {
  std::string name;
  std::vector<std::string> argv;
};

// The shared surroundings of every run: display, bus, home, hub, web app.
struct Desk {
  wv::test::TestDesktop desktop;
  wv::test::TestWebApp web;
  wv::test::Process hub;

  Desk()
      : hub(desktop.startHub({{"app.info",
                               {{"result",
                                 {{"appUrl", web.origin()},
                                  {"linked", true},
                                  {"version", "1.0.0"},
                                  {"deviceId", "bench-device"}}}}},
                              {"voice.desktop", {{"result", {{"key", {{"code", "F8"}}}}}}}})) {
    web.page("/", appPage());
  }
  // The session's environment, with WebKit's defaults or compositing off.
  // The "wrenvale" icon is where an installed desktop has it (the build's
  // hicolor tree, the same files the package installs), for whatever looks it
  // up by name; the window itself carries its own pixels.
  // The user reads American English, which Debian has a dictionary for, so
  // the window checks spelling as it would on most desktops.
  wv::test::Process::Options env(bool noCompositing) const {
    auto o = desktop.options(desktop.path("programs.log"));
    o.env["LANGUAGE"] = kUserLanguage;
    o.env["XDG_DATA_DIRS"] = std::string(WV_ICON_DATA_DIR) + ":/usr/local/share:/usr/share";
    o.env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (noCompositing)
      o.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    else
      o.unset.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
    return o;
  }
  // Drops the load reports of earlier runs.
  void forgetLoads() {
    while (web.next("load", 0ms)) {
    }
  }
  std::optional<Clock::time_point> nextLoad() {
    if (!web.next("load", kLoadLimit)) return std::nullopt;
    return Clock::now();
  }
};

// KiB of PSS by role ("ui", "web", "network") over a program's processes.
std::map<std::string, long> pssByRole(pid_t root) {
  std::map<std::string, long> out;
  for (pid_t pid : wv::bench::processTree(root))
    out[wv::bench::webkitRole(root, pid)] += wv::bench::pssKiB(pid);
  return out;
}

// Ends a program and waits until none of its processes is left, so the next
// run starts on a quiet machine. This process is their subreaper, so the
// helpers WebKit started come back to it to be reaped.
void endProgram(wv::test::Process& proc) {
  std::vector<pid_t> tree = wv::bench::processTree(proc.pid());
  proc.signal(SIGTERM);
  if (!proc.wait(10s)) proc.signal(SIGKILL), proc.wait(5s);
  for (pid_t pid : tree) {
    if (pid == proc.pid()) continue;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
  }
}

// With WV_BENCH_SMAPS naming a folder, the ui process's memory map of each
// start is kept there (the last run of each program wins), so a difference
// in PSS can be itemised mapping by mapping (bench/smaps-diff).
void keepSmaps(const std::string& program, pid_t ui) {
  const char* folder = std::getenv("WV_BENCH_SMAPS");
  if (!folder) return;
  std::string name = program;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  std::ifstream in("/proc/" + std::to_string(ui) + "/smaps");
  std::ofstream(std::string(folder) + "/" + name + ".smaps") << in.rdbuf();
}

struct StartRun {
  double ms = 0;
  std::map<std::string, long> pss;
};

std::optional<StartRun> timeStart(Desk& desk, const Program& program, bool noCompositing) {
  desk.forgetLoads();
  auto opts = desk.env(noCompositing);
  auto t0 = Clock::now();
  wv::test::Process proc(program.argv, opts);
  auto loaded = desk.nextLoad();
  if (!loaded) {
    std::fprintf(stderr, "bench_window: %s did not load the page (see %s)\n", program.name.c_str(),
                 desk.desktop.path("programs.log").c_str());
    endProgram(proc);
    return std::nullopt;
  }
  StartRun run{std::chrono::duration<double, std::milli>(*loaded - t0).count(), {}};
  std::this_thread::sleep_for(kSettleAfterLoad);
  run.pss = pssByRole(proc.pid());
  keepSmaps(program.name, proc.pid());
  endProgram(proc);
  return run;
}

struct Figures {
  Samples startMs;
  std::map<std::string, Samples> pssMiB;
};

void printStartRows(const std::string& id, const std::string& mode, const std::vector<Program>& programs,
                    std::map<std::string, Figures>& figures) {
  const Program& ours = programs[0];
  Row start{id, "Start to loaded page (" + mode + ")", "ms",
            wv::bench::summary(figures[ours.name].startMs, false)};
  for (std::size_t i = 1; i < programs.size(); ++i)
    start.addRef(programs[i].name, wv::bench::summary(figures[programs[i].name].startMs, false),
                 wv::bench::pairedRatio(figures[ours.name].startMs, figures[programs[i].name].startMs));
  start.print();
  for (const char* role : {"ui", "web", "network"}) {
    Row pss{id + "-" + role, std::string("PSS of the ") + role + " process, 2 s after load (" + mode + ")",
            "MiB", wv::bench::summary(figures[ours.name].pssMiB[role], false)};
    for (std::size_t i = 1; i < programs.size(); ++i)
      pss.addRef(
          programs[i].name, wv::bench::summary(figures[programs[i].name].pssMiB[role], false),
          wv::bench::pairedRatio(figures[ours.name].pssMiB[role], figures[programs[i].name].pssMiB[role]));
    pss.print();
  }
}

// Runs every program `pairs` times in turns (the order rotates each round,
// so none always goes first after another's exit), after one warm-up round.
void measureStart(Desk& desk, const std::vector<Program>& programs, int pairs, bool noCompositing,
                  const std::string& id) {
  std::map<std::string, Figures> figures;
  for (int round = -1; round < pairs; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const Program& p = programs[(k + std::size_t(round + 1)) % programs.size()];
      auto run = timeStart(desk, p, noCompositing);
      if (!run) std::exit(1);
      if (round < 0) continue;
      figures[p.name].startMs.add(run->ms);
      for (const auto& [role, kib] : run->pss) figures[p.name].pssMiB[role].add(double(kib) / 1024.0);
    }
  }
  printStartRows(id, noCompositing ? "WEBKIT_DISABLE_COMPOSITING_MODE=1" : "default settings", programs,
                 figures);
}

struct Usage {
  double cpuMs = 0;
  std::map<pid_t, long> wakeUps;  // by thread
};

// Per minute, over a role's processes.
struct Rate {
  double cpuMs = 0;
  double wakeUps = 0;
};

std::map<pid_t, Usage> usageOf(pid_t root) {
  std::map<pid_t, Usage> out;
  for (pid_t pid : wv::bench::processTree(root)) out[pid] = {wv::bench::cpuMs(pid), wv::bench::wakeUps(pid)};
  return out;
}

// Per minute, by role, between two readings of the same processes.
std::map<std::string, Rate> perMinute(pid_t root, const std::map<pid_t, Usage>& before,
                                      const std::map<pid_t, Usage>& after, double seconds) {
  std::map<std::string, Rate> out;
  for (const auto& [pid, b] : before) {
    auto a = after.find(pid);
    if (a == after.end()) continue;
    auto& u = out[wv::bench::webkitRole(root, pid)];
    u.cpuMs += (a->second.cpuMs - b.cpuMs) * 60 / seconds;
    u.wakeUps += double(wv::bench::wakeUpsBetween(b.wakeUps, a->second.wakeUps)) * 60 / seconds;
  }
  return out;
}

nlohmann::json idleFigures(const std::map<std::string, Rate>& u, bool cpu) {
  nlohmann::json j = nlohmann::json::object();
  double total = 0;
  for (const auto& [role, usage] : u) {
    double v = cpu ? usage.cpuMs : usage.wakeUps;
    j[role] = v;
    total += v;
  }
  j["median"] = total;
  return j;
}

void measureIdle(Desk& desk, const Program& ours, const Program& minimal, const std::string& keysProgram,
                 int seconds) {
  desk.forgetLoads();
  auto opts = desk.env(false);
  wv::test::Process app(ours.argv, opts);
  wv::test::Process floor(minimal.argv, opts);
  wv::test::Process keys({keysProgram}, opts);
  if (!desk.nextLoad() || !desk.nextLoad()) {
    std::fprintf(stderr, "bench_window: the idle programs did not load the page\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(5s);
  auto appBefore = usageOf(app.pid()), floorBefore = usageOf(floor.pid()), keysBefore = usageOf(keys.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto appUse = perMinute(app.pid(), appBefore, usageOf(app.pid()), seconds);
  auto floorUse = perMinute(floor.pid(), floorBefore, usageOf(floor.pid()), seconds);
  auto keysUse = perMinute(keys.pid(), keysBefore, usageOf(keys.pid()), seconds);
  long keysRss = wv::bench::rssKiB(keys.pid());

  const std::string span = " (idle " + std::to_string(seconds) + " s, window loaded, per minute)";
  for (bool cpu : {true, false}) {
    Row r{cpu ? "4-cpu" : "4-wake",
          std::string(cpu ? "CPU time" : "Voluntary context switches") + " of the window's processes" + span,
          cpu ? "ms/min" : "1/min", idleFigures(appUse, cpu)};
    nlohmann::json ref = idleFigures(floorUse, cpu);
    double ratio =
        ref["median"].get<double>() > 0 ? r.ours["median"].get<double>() / ref["median"].get<double>() : 0;
    r.addRef(minimal.name, ref, ratio);
    r.print();
  }
  Row{"4-keys-cpu", "wrenvale-keys CPU time" + span, "ms/min", {{"median", keysUse["ui"].cpuMs}}}.print();
  Row{"4-keys-wake", "wrenvale-keys wake-ups" + span, "1/min", {{"median", keysUse["ui"].wakeUps}}}.print();
  Row{"4-keys-rss", "wrenvale-keys RSS after idling", "MiB", {{"median", double(keysRss) / 1024.0}}}.print();
  endProgram(app);
  endProgram(floor);
  endProgram(keys);
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? std::atoi(argv[1]) : 12;
  int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 120;
  std::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  Desk desk;
  const std::string url = desk.web.origin() + "/";
  std::vector<Program> programs = {
      {"wrenvale-app", {WV_APP}},
      {"minimal window", {WV_MINIMAL_WINDOW, url, kSpellingLanguages}},
      {"MiniBrowser", {WV_MINIBROWSER, "--geometry=1200x800", url}},
  };
  if (argc > 3) programs.push_back({"wrenvale-app (other build)", {argv[3]}});
  measureStart(desk, programs, pairs, false, "1");
  measureStart(desk, programs, pairs, true, "1-nocomp");
  if (idleSeconds > 0) measureIdle(desk, programs[0], programs[1], WV_KEYS, idleSeconds);
}
