#include "keys/mainloop.h"

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <vector>

#include "common/envfile.h"
#include "common/gobj.h"
#include "common/jsonobj.h"
#include "common/log.h"
#include "keys/hub.h"
#include "keys/session.h"

namespace wv::keys {

LoopWorld liveWorld(Channel<bool>& events, bool wayland) {
  return LoopWorld{
      [] { return control("voice.desktop"); },
      [](const std::string& state, const std::string& detail) { report(state, detail); },
      [&events, wayland] { return newBackend(wayland, events, getEnv("DISPLAY")); },
      [] { return Clock::now(); },
  };
}

bool reportDue(const std::optional<LastReport>& last, const std::string& state, Clock::time_point now,
               std::chrono::milliseconds every) {
  return !last || last->state != state || now - last->at > every;
}

MainLoop::MainLoop(LoopWorld world, LoopTimes times) : world_(std::move(world)), times_(times) {}

std::chrono::milliseconds recoveryDelay(int failures, std::chrono::milliseconds first,
                                        std::chrono::milliseconds most) {
  auto delay = first;
  for (int i = 0; i < failures && delay < most; ++i) delay *= 2;
  return std::min(delay, most);
}

MainLoop::Outcome MainLoop::apply(const std::optional<voicekey::Key>& key) {
  Outcome out{key ? "ok" : "off", ""};
  if (!backend_ && key) {
    auto made = world_.newBackend();
    if (made) {
      backend_ = std::move(*made);
    } else {
      out = {"unavailable", errorText(made.error())};
    }
  }
  if (backend_) {
    if (auto set = backend_->set(key); !set)
      out = {isUnavailable(set.error()) ? "unavailable" : "taken", errorText(set.error())};
  }
  return out;
}

void MainLoop::dropLostBackend(const std::string& raw, Clock::time_point now) {
  if (!backend_) return;
  auto why = backend_->lost();
  if (!why) return;
  backend_->close();
  backend_.reset();
  // Without a key nothing is missing: the next key makes a new back end.
  if (!key_) return;
  logLine("key " + raw + ": unavailable " + *why);
  recovery_ = Recovery{*why, 0, now + times_.recover};
}

std::chrono::milliseconds MainLoop::pass() {
  auto answer = world_.askKey();
  if (!answer) return times_.retry;

  std::string raw;
  if (auto obj = JsonObject::parse(*answer)) raw = obj->raw("key").value_or(std::string());
  std::optional<voicekey::Key> key = voicekey::parse(raw);
  auto now = world_.now();
  dropLostBackend(raw, now);

  Outcome out;
  if (key != key_) {
    out = apply(key);
    logLine("key " + raw + ": " + out.state + " " + out.detail);
    key_ = std::move(key);
    if (backend_ || !key_) recovery_.reset();
  } else if (recovery_) {
    if (now >= recovery_->due) {
      auto again = apply(key_);
      if (backend_) {
        recovery_.reset();
        out = again;
        logLine("key " + raw + ": " + out.state + " " + out.detail);
      } else {
        ++recovery_->failures;
        recovery_->due = now + recoveryDelay(recovery_->failures, times_.recover, times_.recoverMost);
      }
    }
    if (recovery_) out = {"unavailable", recovery_->why};
  } else if (last_) {
    out = {last_->state, lastDetail_};
  } else {
    out.state = key_ ? "ok" : "off";
  }
  lastDetail_ = out.detail;

  auto reportedAt = world_.now();
  if (reportDue(last_, out.state, reportedAt, times_.reportEvery)) {
    world_.report(out.state, out.detail);
    last_ = LastReport{out.state, reportedAt};
  }
  return times_.poll;
}

namespace {

// The passes and the stop signals on one GLib main loop: the signals are
// dispatched there like any other source, never handled inside a signal
// handler.
struct Runner {
  MainLoop& loop;
  GLoop glib;
  GSrc nextPass;
  int signal = 0;
};

gboolean onPassDue(gpointer data) noexcept;

void schedulePass(Runner& r, std::chrono::milliseconds after) {
  r.nextPass.reset(g_timeout_source_new(guint(after.count())));
  g_source_set_callback(r.nextPass.get(), onPassDue, &r, nullptr);
  g_source_attach(r.nextPass.get(), g_main_loop_get_context(r.glib.get()));
}

gboolean onPassDue(gpointer data) noexcept {
  auto& r = *static_cast<Runner*>(data);
  schedulePass(r, r.loop.pass());
  return G_SOURCE_REMOVE;
}

struct StopSignal {
  Runner* runner;
  int number;
};

gboolean onStopSignal(gpointer data) noexcept {
  auto* s = static_cast<StopSignal*>(data);
  s->runner->signal = s->number;
  g_main_loop_quit(s->runner->glib.get());
  return G_SOURCE_CONTINUE;
}

}  // namespace

int MainLoop::run() {
  Runner r{*this, GLoop(g_main_loop_new(g_main_context_get_thread_default(), FALSE)), nullptr};
  GMainContext* ctx = g_main_loop_get_context(r.glib.get());
  std::array<StopSignal, 3> stops{{{&r, SIGTERM}, {&r, SIGINT}, {&r, SIGHUP}}};
  std::vector<GSrc> sources;
  for (auto& stop : stops) {
    sources.emplace_back(g_unix_signal_source_new(stop.number));
    g_source_set_callback(sources.back().get(), onStopSignal, &stop, nullptr);
    g_source_attach(sources.back().get(), ctx);
  }
  schedulePass(r, std::chrono::milliseconds(0));
  g_main_loop_run(r.glib.get());
  logLine(std::string("stopping on SIG") + sigabbrev_np(r.signal));
  return r.signal;
}

void MainLoop::close() {
  if (backend_) backend_->close();
}

}  // namespace wv::keys
