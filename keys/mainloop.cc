#include "keys/mainloop.h"

#include <thread>

#include "common/envfile.h"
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

std::chrono::milliseconds MainLoop::pass() {
  auto answer = world_.askKey();
  if (!answer) return times_.retry;

  std::string raw;
  if (auto obj = JsonObject::parse(*answer)) raw = obj->raw("key").value_or(std::string());
  std::optional<voicekey::Key> key = voicekey::parse(raw);

  std::string state, detail;
  if (key != key_) {
    state = key ? "ok" : "off";
    if (!backend_ && key) {
      auto made = world_.newBackend();
      if (made) {
        backend_ = std::move(*made);
      } else {
        state = "unavailable";
        detail = errorText(made.error());
      }
    }
    if (backend_) {
      if (auto set = backend_->set(key); !set) {
        state = isUnavailable(set.error()) ? "unavailable" : "taken";
        detail = errorText(set.error());
      }
    }
    logLine("key " + raw + ": " + state + " " + detail);
    key_ = std::move(key);
  } else if (last_) {
    state = last_->state;
    detail = lastDetail_;
  } else {
    state = key_ ? "ok" : "off";
  }
  lastDetail_ = detail;

  auto now = world_.now();
  if (reportDue(last_, state, now, times_.reportEvery)) {
    world_.report(state, detail);
    last_ = LastReport{state, now};
  }
  return times_.poll;
}

void MainLoop::run() {
  for (;;) std::this_thread::sleep_for(pass());
}

}  // namespace wv::keys
