// Child processes, started from an argument list (never a shell) and found
// through PATH unless a full path is given.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/gobj.h"

namespace wv {

struct ChildOutcome {
  bool timedOut = false;  // killed at the limit
  bool cutShort = false;  // stopped once it wrote more than the caller keeps
  int exitStatus = -1;    // exit code, or -1 when killed by a signal
  std::string output;     // standard output (and standard error when merged)
};

// Starts argv with `flags`; standard input is the null device unless the
// flags say otherwise. The error is the system's reason.
Result<GObj<GSubprocess>> startChild(const std::vector<std::string>& argv, GSubprocessFlags flags);

// Runs argv to its end, or kills it when `limit` passes. Standard input is the
// null device. With `maxOutput`, at most that many bytes plus one are read:
// the one more tells that there was more, and the child is then stopped and
// `output` holds the first `maxOutput` bytes. A stop requested on `stop` kills
// the child at once, so that an owner can end a task in the middle of a run.
// Fails when the child cannot be started or the run was stopped.
Result<ChildOutcome> runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              bool mergeStderr = false, std::optional<std::size_t> maxOutput = std::nullopt,
                              std::stop_token stop = {});

// Starts argv and returns at once; GLib reaps it when it ends.
Result<void> spawnDetached(const std::vector<std::string>& argv);

}  // namespace wv
