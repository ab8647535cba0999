#include "common/child.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/gobj.h"
#include "common/timer.h"

namespace wv {
namespace {

std::vector<const char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<const char*> out;
  for (const auto& a : argv) out.push_back(a.c_str());
  out.push_back(nullptr);
  return out;
}

// `ctx` is the calling thread's default context while this lives, so that
// the async calls made meanwhile report back on it.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* ctx) : ctx_(ctx) { g_main_context_push_thread_default(ctx_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(ctx_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* ctx_;
};

// The reading of one child's output and the wait for its end. Both report
// back on the context that was the thread's default when they began.
struct Collector {
  Collector(GSubprocess* p, GCancellable* c, std::size_t k) : proc(p), cancel(c), keep(k) {}

  GSubprocess* proc;
  GCancellable* cancel;  // ends a read that a killed child's heirs keep open
  std::size_t keep;      // bytes of output kept; more stops the child
  std::string output;
  bool cutShort = false;
  bool readDone = false;
  bool waitDone = false;
  std::array<char, 16384> chunk{};

  bool done() const { return readDone && waitDone; }
};

void readNext(Collector& c);

void onRead(GObject* stream, GAsyncResult* res, gpointer data) noexcept {
  auto& c = *static_cast<Collector*>(data);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), res, nullptr);
  if (n > 0) {
    c.output.append(c.chunk.data(), std::size_t(n));
    if (c.output.size() <= c.keep) return readNext(c);
    c.output.resize(c.keep);
    c.cutShort = true;
    g_subprocess_force_exit(c.proc);
  }
  c.readDone = true;
}

// Never asks for more than one byte past what is kept.
void readNext(Collector& c) {
  std::size_t want = std::min(c.chunk.size() - 1, c.keep - c.output.size()) + 1;
  g_input_stream_read_async(g_subprocess_get_stdout_pipe(c.proc), c.chunk.data(), want, G_PRIORITY_DEFAULT,
                            c.cancel, onRead, &c);
}

void onWaited(GObject* proc, GAsyncResult* res, gpointer data) noexcept {
  g_subprocess_wait_finish(G_SUBPROCESS(proc), res, nullptr);
  static_cast<Collector*>(data)->waitDone = true;
}

gboolean onLimit(gpointer data) noexcept {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<GObj<GSubprocess>> startChild(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return fail("no program to run");
  auto args = cArgv(argv);
  GError* raw = nullptr;
  GSubprocess* p = g_subprocess_newv(args.data(), flags, &raw);
  GErr err(raw);
  if (!p) return fail(err ? err->message : "cannot start " + argv[0]);
  return GObj<GSubprocess>(p);
}

Result<ChildOutcome> runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              bool mergeStderr, std::optional<std::size_t> maxOutput, std::stop_token stop) {
  auto flags =
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | (mergeStderr ? G_SUBPROCESS_FLAGS_STDERR_MERGE : 0));
  auto proc = startChild(argv, flags);
  if (!proc) return std::unexpected(proc.error());

  // A private context keeps this call independent of whatever loop the
  // calling thread may run.
  GContext ctx(g_main_context_new());
  ThreadDefault scope(ctx.get());
  GObj<GCancellable> cancel(g_cancellable_new());
  Collector c(proc->get(), cancel.get(), maxOutput.value_or(std::numeric_limits<std::size_t>::max()));
  readNext(c);
  g_subprocess_wait_async(proc->get(), nullptr, onWaited, &c);

  bool timedOut = false;
  GSrc timer = attachTimer(limit, onLimit, &timedOut, ctx.get());
  {
    // The wake-up outlasts a poll it comes before, so a stop between the test
    // and the wait is not lost.
    std::stop_callback onStop(stop, [context = ctx.get()] { g_main_context_wakeup(context); });
    while (!c.done() && !timedOut && !stop.stop_requested()) g_main_context_iteration(ctx.get(), TRUE);
  }
  const bool stopped = !c.done() && !timedOut;
  if (timedOut || stopped) {
    g_subprocess_force_exit(proc->get());
    g_cancellable_cancel(cancel.get());
  }
  // Both calls hold `c` until they report; a killed child ends promptly.
  while (!c.done()) g_main_context_iteration(ctx.get(), TRUE);
  if (stopped) return fail("stopped");

  ChildOutcome outcome;
  outcome.timedOut = timedOut;
  outcome.cutShort = c.cutShort;
  outcome.output = std::move(c.output);
  if (!timedOut && g_subprocess_get_if_exited(proc->get()))
    outcome.exitStatus = g_subprocess_get_exit_status(proc->get());
  return outcome;
}

Result<void> spawnDetached(const std::vector<std::string>& argv) {
  // GLib watches every child it starts and reaps it when it ends, also once
  // the last reference is gone, so nothing has to wait for it here.
  auto proc = startChild(argv, G_SUBPROCESS_FLAGS_NONE);
  if (!proc) return std::unexpected(proc.error());
  return {};
}

}  // namespace wv
