// A bounded, closable channel between tasks: send blocks while the channel is
// full, receive waits (optionally with a time limit), close wakes everyone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace wv {

enum class RecvStatus { kValue, kTimeout, kClosed };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks while full; false when the channel is (or gets) closed.
  bool send(T value) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Never blocks; false when full or closed (the value is dropped).
  bool trySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Waits at most `limit`; status tells a value from a time-out or the end.
  template <class Rep, class Period>
  RecvStatus receiveFor(std::chrono::duration<Rep, Period> limit, T& out) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); }))
      return RecvStatus::kTimeout;
    auto v = popLocked();
    if (!v) return RecvStatus::kClosed;
    out = std::move(*v);
    return RecvStatus::kValue;
  }

  // Values already queued can still be received after close.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace wv
