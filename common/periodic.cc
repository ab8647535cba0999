/*
 * Blocks the calling thread until a time or a stop request, whichever comes first; the periodic
 * loop leaves as soon as such a wait returns false.
 */
#include "common/periodic.h"

#include <condition_variable>
#include <mutex>

namespace wv {

bool waitUntilUnlessStopped(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies cv and the predicate stays false, so spurious wakeups go back to waiting.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool waitUnlessStopped(std::chrono::milliseconds d, std::stop_token stop) {
  return waitUntilUnlessStopped(std::chrono::steady_clock::now() + d, stop);
}

void runEvery(std::chrono::milliseconds period, FirstRun first, std::stop_token stop,
              const std::function<void()>& work) {
  if (first == FirstRun::kAfterPeriod && !waitUnlessStopped(period, stop)) return;
  while (!stop.stop_requested()) {
    work();
    if (!waitUnlessStopped(period, stop)) return;
  }
}

}  // namespace wv
