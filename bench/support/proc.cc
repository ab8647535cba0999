/*
 * Reads process figures out of /proc as text: a whole file is slurped, then picked apart by key
 * (status, smaps_rollup) or by position after the name (stat). A process may end between being
 * listed and being read; a file that can't be opened gives empty text, which turns into 0, an
 * empty name or no fields. CPU time and wake-ups are running totals, so a figure for a span needs
 * two readings and their difference.
 */
#include "bench/support/proc.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wv::bench {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number after "Key:" in a /proc status-like file, or 0.
long field(const std::string& text, const std::string& key) {
  // The newline before the key keeps "voluntary_ctxt_switches" from matching inside
  // "nonvoluntary_ctxt_switches". A key on the first line has none before it, so that case is
  // tried apart.
  auto at = text.find("\n" + key + ":");
  if (at == std::string::npos) at = text.rfind(key + ":", 0) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) return 0;
  return std::atol(text.c_str() + text.find(':', at) + 1);
}

// Fields of /proc/PID/stat after the name, which may hold blanks.
std::vector<std::string> statFields(pid_t pid) {
  std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The last ")" ends the name even if the name holds one itself. What follows starts with the
  // state at index 0 and the parent's pid at index 1.
  auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

}  // namespace

std::vector<pid_t> processTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    // Entries such as "meminfo" are no processes; atoi makes them 0.
    if (pid <= 0) continue;
    auto f = statFields(pid);
    if (f.size() > 1) children.emplace(std::atoi(f[1].c_str()), pid);
  }
  std::vector<pid_t> out = {root};
  // The list grows while it is walked, so children of children are found too. The index stays
  // valid when push_back reallocates; an iterator would not.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [b, e] = children.equal_range(out[i]);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
  }
  return out;
}

std::string processName(pid_t pid) {
  std::string name = slurp("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

long pssKiB(pid_t pid) { return field(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Pss"); }

long rssKiB(pid_t pid) { return field(slurp("/proc/" + std::to_string(pid) + "/status"), "VmRSS"); }

double cpuMs(pid_t pid) {
  auto f = statFields(pid);
  // utime and stime are the 14th and 15th fields of stat, the 12th and 13th after the name.
  if (f.size() < 13) return 0;
  double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  // At 100 ticks a second, 7 ticks are 70 ms.
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

std::map<pid_t, long> wakeUps(pid_t pid) {
  std::map<pid_t, long> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    out[std::atoi(task.path().filename().c_str())] =
        field(slurp(task.path() / "status"), "voluntary_ctxt_switches");
  return out;
}

long wakeUpsBetween(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
  long sum = 0;
  for (const auto& [tid, n] : after) {
    auto b = before.find(tid);
    // A thread that ended before the second reading isn't in `after`, so its wake-ups are not
    // counted.
    sum += b == before.end() ? n : n - b->second;
  }
  return sum;
}

std::string webkitRole(pid_t root, pid_t pid) {
  if (pid == root) return "ui";
  std::string name = processName(pid);
  if (name.starts_with("WebKitWebProc")) return "web";
  if (name.starts_with("WebKitNetwork")) return "network";
  return "other";
}

}  // namespace wv::bench
