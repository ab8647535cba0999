// What a listener does when accept fails, shared by every listening socket
// of the programs: some errors pass at once, some need the system to get a
// resource back first, some mean the socket is gone. Retrying a resource
// error at once would spin the CPU while the connection waits in the queue.
#pragma once

#include <chrono>

namespace wv {

// After an accept that failed for want of a resource (open files, memory),
// the listener waits this long before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// What the listener does after accept failed with `err`: accept again at
// once, pause first (the system lacks a resource for now), or end (the
// listening socket is closed).
enum class AcceptStep { kAgain, kPause, kEnd };
AcceptStep afterAcceptError(int err);

}  // namespace wv
