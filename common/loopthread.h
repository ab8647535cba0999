// A GMainContext run by a thread of its own, for D-Bus and child-process work
// that must never wait on (or stall) another loop. The context is the
// thread-default one while the loop runs, so GIO objects made on the thread
// through invoke() report back on it.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/gobj.h"

namespace wv {

class LoopThread {
 public:
  LoopThread();
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  GMainContext* context() const { return ctx_.get(); }

  // Runs fn on the loop's thread and waits for it (inline when called from
  // that thread). False, with fn not run, once the loop has stopped.
  bool invoke(std::function<void()> fn);

  // Queues fn on the loop's thread and returns at once; false once stopped.
  bool post(std::function<void()> fn);

  // Runs what was queued before, ends the loop and joins its thread.
  // Idempotent; never from the loop's own thread.
  void stop();

 private:
  void run(std::stop_token stop);

  GContext ctx_;
  GLoop loop_;
  std::mutex mu_;  // over stopped_, so no work is queued after the quit
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace wv
