#include "common/child.h"

#include <gio/gio.h>

#include <thread>

#include "common/gobj.h"

namespace wv {
namespace {

std::vector<const char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<const char*> out;
  for (const auto& a : argv) out.push_back(a.c_str());
  out.push_back(nullptr);
  return out;
}

struct Communication {
  GMainLoop* loop;
  GBytes* out = nullptr;
  bool done = false;
};

void onCommunicated(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* c = static_cast<Communication*>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &c->out, nullptr, nullptr);
  c->done = true;
  g_main_loop_quit(c->loop);
}

gboolean onLimit(gpointer data) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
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
                              bool mergeStderr) {
  auto flags =
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | (mergeStderr ? G_SUBPROCESS_FLAGS_STDERR_MERGE : 0));
  auto proc = startChild(argv, flags);
  if (!proc) return std::unexpected(proc.error());

  // A private main context keeps this call independent of whatever loop the
  // calling thread may run.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GCancellable* cancel = g_cancellable_new();
  Communication comm{loop};
  g_subprocess_communicate_async(proc->get(), nullptr, cancel, onCommunicated, &comm);
  GSource* timer = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(timer, onLimit, loop, nullptr);
  g_source_attach(timer, ctx);
  g_main_loop_run(loop);
  g_source_destroy(timer);
  g_source_unref(timer);

  ChildOutcome outcome;
  if (!comm.done) {
    outcome.timedOut = true;
    g_subprocess_force_exit(proc->get());
    g_cancellable_cancel(cancel);
    while (!comm.done) g_main_context_iteration(ctx, TRUE);
  }
  g_subprocess_wait(proc->get(), nullptr, nullptr);
  if (comm.out) {
    gsize len = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(comm.out, &len));
    outcome.output.assign(data ? data : "", len);
    g_bytes_unref(comm.out);
  }
  if (!outcome.timedOut && g_subprocess_get_if_exited(proc->get()))
    outcome.exitStatus = g_subprocess_get_exit_status(proc->get());

  g_object_unref(cancel);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return outcome;
}

Result<void> spawnDetached(const std::vector<std::string>& argv) {
  auto proc = startChild(argv, G_SUBPROCESS_FLAGS_NONE);
  if (!proc) return std::unexpected(proc.error());
  std::thread([p = std::move(*proc)] { g_subprocess_wait(p.get(), nullptr, nullptr); }).detach();
  return {};
}

}  // namespace wv
