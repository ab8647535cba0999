#include "keys/codewatcher.h"

#include <re2/re2.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/jsonobj.h"
#include "common/log.h"
#include "common/periodic.h"
#include "common/text.h"
#include "keys/hub.h"

namespace wv::keys {

std::optional<std::vector<CodeWait>> parseWatching(std::string_view result) {
  auto obj = JsonObject::parse(result);
  if (!obj) return std::nullopt;
  auto raw = obj->raw("watching");
  if (!raw) return std::nullopt;
  auto list = nlohmann::json::parse(*raw, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<CodeWait> waits;
  for (const auto& item : list) {
    auto wait = JsonObject::parse(item.dump());
    if (!wait || !item.is_object()) return std::nullopt;
    auto cli = wait->string("cli");
    auto shape = wait->string("shape");
    if (!cli || !shape) return std::nullopt;
    waits.push_back({cli->value_or(""), shape->value_or("")});
  }
  return waits;
}

std::optional<CodeWait> firstMatch(const std::vector<CodeWait>& waits, std::string_view text) {
  RE2::Options opts;
  opts.set_log_errors(false);  // a broken shape is skipped quietly
  for (const auto& w : waits) {
    RE2 re(w.shape, opts);
    // Newer RE2 takes a string view of its own, which std::string_view does
    // not convert to; StringPiece is built from the bytes with either.
    if (re.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re)) return w;
  }
  return std::nullopt;
}

WatcherWorld liveWatcherWorld(Clipboard& clipboard, std::stop_token stop) {
  return WatcherWorld{
      [stop] { return control("signin.watch", stop); },
      [stop](const std::string& cli, const std::string& code) {
        return controlWait("signin.code", {{"cli", cli}, {"code", code}}, kCodeHandOverTimeout, stop);
      },
      [&clipboard] { return clipboard.read(); },
      [&clipboard] { clipboard.endPhase(); },
      [](std::string_view line) { logLine(line); },
      [stop](std::chrono::milliseconds d) { (void)waitUnlessStopped(d, stop); },
      [] { return Clock::now(); },
  };
}

CodeWatcher::CodeWatcher(WatcherWorld world, WatcherTimes times, std::stop_token stop)
    : world_(std::move(world)), times_(times), stop_(std::move(stop)) {}

void CodeWatcher::pass() {
  auto answer = world_.watch();
  // The clipboard's plan and X connection are kept only while the hub lists
  // waits, so that each watching phase looks at the session afresh.
  if (!answer || answer->find("cli") == std::string::npos) world_.endClipboardPhase();
  auto waits = answer ? parseWatching(*answer) : std::nullopt;
  if (!waits || waits->empty()) return world_.sleep(times_.idle);
  watchWindow(*waits);
}

void CodeWatcher::watchWindow(const std::vector<CodeWait>& waits) {
  auto end = world_.now() + times_.window;
  while (world_.now() < end && !stop_.stop_requested()) {
    readOnce(waits);
    world_.sleep(times_.read);
  }
}

void CodeWatcher::readOnce(const std::vector<CodeWait>& waits) {
  auto text = world_.readClipboard();
  if (stop_.stop_requested()) return;
  if (!text) {
    if (!clipboardErrorLogged_)
      world_.log("sign-in code: can't read the clipboard here: " + text.error().message);
    clipboardErrorLogged_ = true;
    return;
  }
  // Without the white space a copy from a terminal or a mail brings along.
  std::string code(trimSpace(*text));
  if (code.empty() || code == lastHandedOver_) return;
  auto wait = firstMatch(waits, code);
  if (!wait) return;
  auto sent = world_.handOver(wait->cli, code);
  world_.log(sent ? "sign-in code (" + wait->cli + "): signed in"
                  : "sign-in code (" + wait->cli + "): " + sent.error().message);
  // Not sent again, even after a failure: the hub has seen it.
  lastHandedOver_ = code;
}

void CodeWatcher::run() {
  while (!stop_.stop_requested()) pass();
}

std::jthread startCodeWatcher() {
  return std::jthread([](std::stop_token stop) {
    Clipboard clipboard(stop);
    CodeWatcher(liveWatcherWorld(clipboard, stop), {}, stop).run();
  });
}

}  // namespace wv::keys
