// Waits and periodic work on a std::jthread, cut short by its stop token, so
// that an owner ending the task never waits out a period.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace wv {

// Waits until `deadline` or a stop is requested on `stop`; false when stopped.
bool waitUntilUnlessStopped(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

// Waits `d` or until a stop is requested on `stop`; false when stopped.
bool waitUnlessStopped(std::chrono::milliseconds d, std::stop_token stop);

// Until a stop is requested on `stop`: `work`, then a wait of `period`
// (kAfterPeriod: the wait first). A stop during `work` ends the loop
// when `work` returns.
enum class FirstRun { kAtOnce, kAfterPeriod };
void runEvery(std::chrono::milliseconds period, FirstRun first, std::stop_token stop,
              const std::function<void()>& work);

}  // namespace wv
