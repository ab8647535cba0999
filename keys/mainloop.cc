#include "keys/mainloop.h"

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <vector>

#include "common/envfile.h"
#include "common/gobj.h"
#include "common/jsonobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/timer.h"
#include "keys/hub.h"
#include "keys/session.h"

namespace wv::keys {

LoopWorld liveWorld(Channel<bool>& events, bool wayland) {
  return LoopWorld{
      [](std::stop_token stop) { return control("voice.desktop", std::move(stop)); },
      [](KeyState state, const std::string& detail, std::stop_token stop) {
        report(state, detail, kExchangeTimeout, std::move(stop));
      },
      [&events, wayland](std::stop_token stop) {
        return newBackend(wayland, events, getEnv("DISPLAY"), std::move(stop));
      },
      [] { return Clock::now(); },
  };
}

bool reportDue(const std::optional<LastReport>& last, const LastReport& next,
               std::chrono::milliseconds every) {
  if (!last || last->state != next.state || next.at - last->at > every) return true;
  return (last->awaiting || next.awaiting) &&
         (last->awaiting != next.awaiting || last->detail != next.detail);
}

MainLoop::MainLoop(LoopWorld world, LoopTimes times, std::stop_source stop)
    : world_(std::move(world)), times_(times), stop_(std::move(stop)) {}

std::chrono::milliseconds recoveryDelay(int failures, std::chrono::milliseconds first,
                                        std::chrono::milliseconds most) {
  auto delay = first;
  for (int i = 0; i < failures && delay < most; ++i) delay *= 2;
  return std::min(delay, most);
}

namespace {

bool keyHeld(KeyState state) { return state == KeyState::kOk || state == KeyState::kOff; }

}  // namespace

MainLoop::Outcome MainLoop::apply(const std::optional<voicekey::Key>& key) {
  Outcome out{key ? KeyState::kOk : KeyState::kOff, ""};
  if (!backend_ && key) {
    auto made = world_.newBackend(stop_.get_token());
    if (made) {
      backend_ = std::move(*made);
    } else {
      out = {KeyState::kUnavailable, errorText(made.error()), mayPass(made.error())};
    }
  }
  if (backend_) {
    if (auto set = backend_->set(key); !set)
      out = {isUnavailable(set.error()) ? KeyState::kUnavailable : KeyState::kTaken, errorText(set.error()),
             false, awaitsPerson(set.error())};
    else if (key)
      out.detail = backend_->okDetail();
  }
  return out;
}

std::optional<MainLoop::Outcome> MainLoop::settled() {
  if (!backend_) return std::nullopt;
  auto answer = backend_->settled();
  if (!answer) return std::nullopt;
  if (*answer) return Outcome{KeyState::kOk, backend_->okDetail()};
  return Outcome{isUnavailable(answer->error()) ? KeyState::kUnavailable : KeyState::kTaken,
                 errorText(answer->error())};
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
  // A successor lost before it held the key keeps the back-off reached.
  if (recovery_)
    recovery_->why = *why;
  else
    recovery_ = Recovery{*why, 0, now + times_.recover};
}

void MainLoop::settleRecovery(Outcome& out, Clock::time_point now) {
  // The portal still starting at log-in, or an X server that did not answer:
  // tried again at the recovery's pace, not only at the next change of key.
  if (!recovery_ && out.madeNone && key_) {
    recovery_ = Recovery{out.detail, 0, now + times_.recover};
    return;
  }
  if (!recovery_) return;
  // A person deciding is no failure: trying again would only ask them anew.
  if (!key_ || keyHeld(out.state) || out.awaiting) {
    recovery_.reset();
    return;
  }
  // A back end made anew may still fail to set the key (a portal that has
  // restarted but does not answer yet): keep trying until it holds.
  ++recovery_->failures;
  recovery_->due = now + recoveryDelay(recovery_->failures, times_.recover, times_.recoverMost);
  recovery_->why = out.detail;
  out.state = KeyState::kUnavailable;
}

std::chrono::milliseconds MainLoop::pass() {
  auto answer = world_.askKey(stop_.get_token());
  if (!answer) return times_.retry;

  std::string raw;
  if (auto obj = JsonObject::parse(*answer)) raw = obj->raw("key").value_or(std::string());
  std::optional<voicekey::Key> key = voicekey::parse(raw);
  auto now = world_.now();
  dropLostBackend(raw, now);

  Outcome out{key_ ? KeyState::kOk : KeyState::kOff, ""};
  const bool changed = key != key_;
  if (changed || (recovery_ && now >= recovery_->due)) {
    key_ = std::move(key);
    out = apply(key_);
    // A try that the stop cut short says nothing about the key.
    if (stop_.stop_requested()) return times_.poll;
    std::string before = recovery_ ? recovery_->why : "";
    settleRecovery(out, now);
    if (changed || !recovery_ || recovery_->why != before)
      logLine("key " + raw + ": " + std::string(stateText(out.state)) + " " + out.detail);
  } else if (auto answered = settled()) {
    out = *answered;
    logLine("key " + raw + ": " + std::string(stateText(out.state)) + " " + out.detail);
  } else if (recovery_) {
    out = {KeyState::kUnavailable, recovery_->why};
  } else if (last_) {
    // Only a report says that the desktop waits (each start and end of a wait
    // is reported), so the last one tells whether it still does.
    out = {last_->state, lastDetail_, false, last_->awaiting};
  }
  lastDetail_ = out.detail;

  LastReport next{out.state, world_.now(), out.detail, out.awaiting};
  if (reportDue(last_, next, times_.reportEvery)) {
    world_.report(out.state, out.detail, stop_.get_token());
    last_ = std::move(next);
  }
  return times_.poll;
}

void MainLoop::requestStop() { stop_.request_stop(); }

namespace {

// The passes on the main loop of the thread that runs them.
struct Runner {
  MainLoop& loop;
  GLoop glib;
  GSrc nextPass;
  std::atomic<int> signal = 0;
};

gboolean onPassDue(gpointer data) noexcept {
  auto& r = *static_cast<Runner*>(data);
  // A stop signal heard before the loop began running could not end it.
  if (r.signal != 0) {
    g_main_loop_quit(r.glib.get());
    return G_SOURCE_REMOVE;
  }
  r.nextPass = attachTimer(r.loop.pass(), onPassDue, &r, g_main_loop_get_context(r.glib.get()));
  return G_SOURCE_REMOVE;
}

struct StopSignal {
  Runner* runner;
  int number;
};

// On the signal thread: ends the waits of the pass under way, then the loop.
gboolean onStopSignal(gpointer data) noexcept {
  auto* s = static_cast<StopSignal*>(data);
  // The stop first: once `signal` is set the loop may end and the program
  // close its back end, whose "up" must find the stop already requested.
  s->runner->loop.requestStop();
  s->runner->signal = s->number;
  g_main_loop_quit(s->runner->glib.get());
  return G_SOURCE_CONTINUE;
}

}  // namespace

int MainLoop::run() {
  Runner r{*this, GLoop(g_main_loop_new(g_main_context_get_thread_default(), FALSE)), nullptr};
  // The stop signals are heard on a loop of their own, never handled inside
  // a signal handler and never kept waiting by a pass that waits on a peer
  // (a stopped X server, a portal that does not answer): they end that wait.
  LoopThread signalLoop;
  std::array<StopSignal, 3> stops{{{&r, SIGTERM}, {&r, SIGINT}, {&r, SIGHUP}}};
  std::vector<GSrc> sources;
  for (auto& stop : stops) {
    sources.emplace_back(g_unix_signal_source_new(stop.number));
    g_source_set_callback(sources.back().get(), onStopSignal, &stop, nullptr);
    g_source_attach(sources.back().get(), signalLoop.context());
  }
  r.nextPass =
      attachTimer(std::chrono::milliseconds(0), onPassDue, &r, g_main_loop_get_context(r.glib.get()));
  g_main_loop_run(r.glib.get());
  // No signal callback may run once `stops` is gone.
  signalLoop.stop();
  logLine(std::string("stopping on SIG") + sigabbrev_np(r.signal));
  return r.signal;
}
void MainLoop::close() {
  if (backend_) backend_->close();
}

}  // namespace wv::keys
