// What /proc tells about a process and the processes it started: memory,
// CPU time and how often its threads went to sleep on their own.
#pragma once

#include <sys/types.h>

#include <map>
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
// Voluntary context switches so far of each of its threads (by thread id):
// each is a wake-up after the thread slept by itself.
std::map<pid_t, long> wakeUps(pid_t pid);
// Wake-ups between two readings of one process: threads seen in both count
// their difference, threads that started in between all of theirs.
long wakeUpsBetween(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after);

// The role of a process in a WebKitGTK program: "ui" for the root,
// "web" and "network" for WebKit's helpers, "other" for the rest.
std::string webkitRole(pid_t root, pid_t pid);

}  // namespace wv::bench
