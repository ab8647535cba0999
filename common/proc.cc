/*
 * Finds child processes by walking a process table directory: each numeric entry's stat text is
 * read, parsed into name, parent and start time, and kept when parent and name prefix match.
 */
#include "common/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/fd.h"

namespace wv {

std::optional<ProcStat> parseProcStat(std::string_view text) {
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return std::nullopt;
  // After the name: a blank, the state letter, a blank, the parent.
  if (close + 2 > text.size()) return std::nullopt;
  // In "7 (a b) S 1" the last ")" is at 6, so the rest starts at 8, with "S 1". The copy gives
  // sscanf the terminating null that a view need not have.
  std::string rest(text.substr(close + 2));
  int parent = 0;
  unsigned long long start = 0;
  // The start time is the 22nd field, the 20th after the name.
  const int read = std::sscanf(
      rest.c_str(), "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
      &parent, &start);
  // Skipped (starred) fields don't count: 1 means the parent alone was read, 2 the start time as
  // well.
  if (read < 1) return std::nullopt;
  return ProcStat{std::string(text.substr(open + 1, close - open - 1)), pid_t(parent), read == 2 ? start : 0};
}

std::optional<ProcStat> readProcStat(const std::string& procDir, pid_t pid) {
  const std::string path = procDir + "/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[512];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return parseProcStat(std::string_view(buf, std::size_t(n)));
}

std::vector<pid_t> childrenNamed(const std::string& procDir, pid_t parent, std::string_view namePrefix) {
  std::vector<pid_t> found;
  struct CloseDir {
    void operator()(DIR* d) const noexcept { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(procDir.c_str()));
  if (!dir) return found;
  while (const dirent* entry = readdir(dir.get())) {
    // atoi gives 0 for names without leading digits, such as "self" or "..", so the check below
    // drops them.
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    auto stat = readProcStat(procDir, pid);
    if (stat && stat->parent == parent && stat->name.starts_with(namePrefix)) found.push_back(pid);
  }
  return found;
}

}  // namespace wv
