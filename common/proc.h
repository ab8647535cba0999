// Reading the process table in /proc: which processes are whose children.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wv {

// A process's name and parent from the text of its /proc/PID/stat. The name
// is what lies between the first "(" and the last ")", so names holding
// blanks or parentheses read right.
struct ProcStat {
  std::string name;
  pid_t parent = 0;
  std::uint64_t startTicks = 0;  // clock ticks after boot; 0 when the text ends before it
};
std::optional<ProcStat> parseProcStat(std::string_view text);
// The stat of `pid` in the process table at `procDir`, if it can be read.
std::optional<ProcStat> readProcStat(const std::string& procDir, pid_t pid);

// Direct children of `parent` whose name begins with `namePrefix`, found in
// the process table at `procDir`. Entries that cannot be read (a process that
// ended during the scan, a stat that does not parse) are passed over.
std::vector<pid_t> childrenNamed(const std::string& procDir, pid_t parent, std::string_view namePrefix);

}  // namespace wv
