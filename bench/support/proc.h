// What /proc tells about a process and the processes it started: memory,
// CPU time and how often its threads went to sleep on their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wv::bench {

// pid and every process below it (children, their children, ...).
std::vector<pid_t> processTree(pid_t root);
// The kernel's short name of the program ("WebKitWebProces", 15 bytes at most).
std::string processName(pid_t pid);
// Proportional set size and resident set size, in KiB; 0 when unreadable.
long pssKiB(pid_t pid);
long rssKiB(pid_t pid);
// User plus system CPU time so far, in milliseconds.
double cpuMs(pid_t pid);
// Voluntary context switches of all its threads so far: each is a wake-up
// after the thread slept by itself.
long wakeUps(pid_t pid);

// The role of a process in a WebKitGTK program: "ui" for the root,
// "web" and "network" for WebKit's helpers, "other" for the rest.
std::string webkitRole(pid_t root, pid_t pid);

}  // namespace wv::bench
