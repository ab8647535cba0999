// Recovery after the computer slept: the wake test on the supervision tick,
// and the scan of the process table for this program's WebKit children.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wv::shell {

// Real time that passed between two ticks beyond the monotonic time that
// passed (the monotonic clock stands still during sleep) that means a wake.
inline constexpr int64_t kWakeGapUs = 300'000'000;

// Whether this tick handles a wake. A simulated wake due at `fakeAtUs`
// (nonzero) is used up and stands for the clock test on its tick.
bool wakeDue(int64_t& fakeAtUs, int64_t monoNowUs, int64_t realPassedUs, int64_t monoPassedUs);

// A decimal number at the start of `text`, as the test variables read; text
// that is not a number counts as 0.
int64_t leadingNumber(const char* text);

// A process's name and parent from the text of its /proc/PID/stat. The name
// is what lies between the first "(" and the last ")", so names holding
// blanks or parentheses read right.
struct ProcStat {
  std::string name;
  pid_t parent = 0;
};
std::optional<ProcStat> parseProcStat(std::string_view text);

// Direct children of `parent` whose name begins with `namePrefix`, found in
// the process table at `procDir`. Entries that cannot be read (a process that
// ended during the scan, a stat that does not parse) are passed over.
std::vector<pid_t> childrenNamed(const std::string& procDir, pid_t parent, std::string_view namePrefix);

}  // namespace wv::shell
