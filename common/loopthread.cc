#include "common/loopthread.h"

#include <condition_variable>
#include <memory>

namespace wv {
namespace {

// One queued function; `done` tells an invoke() caller that it has run (or
// was dropped with the context).
struct Work {
  std::function<void()> fn;
  std::function<void()> done;
};

gboolean runWork(gpointer data) noexcept {
  auto* w = static_cast<Work*>(data);
  if (w->fn) w->fn();
  return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) noexcept {
  auto* w = static_cast<Work*>(data);
  if (w->done) w->done();
  delete w;
}

void queue(GMainContext* ctx, Work* work) {
  GSrc source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), runWork, work, dropWork);
  g_source_attach(source.get(), ctx);
  // The context holds the source now; it is freed (and `done` called) after
  // it ran, or when the context goes.
  g_source_unref(source.release());
}

}  // namespace

LoopThread::LoopThread()
    : ctx_(g_main_context_new()),
      loop_(g_main_loop_new(ctx_.get(), FALSE)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

void LoopThread::run(std::stop_token stop) {
  // Queued, not called: a quit before the loop has begun would be lost.
  // Work is dispatched in the order it was queued, so all that came before
  // the stop runs first and no invoke() is left waiting.
  std::stop_callback quit(stop, [this] {
    queue(ctx_.get(), new Work{[this] { g_main_loop_quit(loop_.get()); }, nullptr});
  });
  g_main_context_push_thread_default(ctx_.get());
  g_main_loop_run(loop_.get());
  g_main_context_pop_thread_default(ctx_.get());
}

bool LoopThread::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  queue(ctx_.get(), new Work{std::move(fn), nullptr});
  return true;
}

bool LoopThread::invoke(std::function<void()> fn) {
  if (g_main_context_is_owner(ctx_.get())) {
    fn();
    return true;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool ran = false;
  };
  auto wait = std::make_shared<Wait>();
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    auto run = [wait, fn = std::move(fn)] {
      fn();
      wait->ran = true;
    };
    queue(ctx_.get(), new Work{std::move(run), [wait] {
                                 std::lock_guard l(wait->mu);
                                 wait->finished = true;
                                 wait->cv.notify_all();
                               }});
  }
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->finished; });
  return wait->ran;
}

void LoopThread::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    thread_.request_stop();
  }
  thread_.join();
}

}  // namespace wv
