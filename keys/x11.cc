#include "keys/x11.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "keys/holdback.h"
#include "keys/voicekey/hold.h"
#include "keys/xcb.h"

namespace wv::keys {
namespace {

// One grab in force, undone by an UngrabKey of the same key and modifiers.
struct Grab {
  xcb_keycode_t code;
  std::uint16_t modifiers;
};

class X11 final : public Backend {
 public:
  X11(XcbConn conn, xcb_window_t root, Channel<bool>& events, std::stop_token stop)
      : conn_(std::move(conn)),
        fd_(xcb_get_file_descriptor(conn_.get())),
        root_(root),
        events_(events),
        loopTask_([this](std::stop_token own) {
          std::stop_callback onStop(own, [this] { cut(); });
          loop();
        }),
        onProgramStop_(std::move(stop), [this] { cut(); }) {}
  ~X11() override { close(); }

  void close() override;
  BackendResult<void> set(const std::optional<voicekey::Key>& key) override;
  std::optional<std::string> lost() override;

 private:
  void loop();
  void read();
  void onEvent(const XKeyEvent& ev);
  void expireHeldBack();
  void handle(std::uint8_t code, bool down, std::uint16_t state);
  bool roundTrip();
  void releaseGrabsLocked();
  void endTalkLocked();
  void cut();

  std::mutex mu_;  // over hold_ and grabbed_
  XcbConn conn_;
  int fd_;  // the connection's socket, open as long as conn_
  xcb_window_t root_;
  voicekey::Hold hold_;
  std::vector<Grab> grabbed_;
  // The connection is gone; no key event can come. Read without mu_: the
  // reader may hold mu_ while it waits for room on a full events queue.
  std::atomic<bool> ended_ = false;
  Channel<bool>& events_;
  // The hold-back filter is fed by the reader and expired by a timer task;
  // each decision and the handle calls it makes happen under filterMu_, so
  // the Hold sees them in the order they were made.
  std::mutex filterMu_;  // over filter_ and readerDone_
  std::condition_variable filterChanged_;
  ReleaseHoldBack filter_;
  bool readerDone_ = false;
  std::once_flag closed_;
  std::jthread loopTask_;
  std::stop_callback<std::function<void()>> onProgramStop_;
};

// Shutting the reading side down ends every wait on the server at once: the
// reader and whoever waits for a reply see the end of the stream, and libxcb
// marks the connection broken, so later requests return at once. The writing
// side stays open, so a request being written now cannot raise SIGPIPE.
void X11::cut() { ::shutdown(fd_, SHUT_RD); }

bool X11::roundTrip() {
  XcbPtr<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
  return reply != nullptr;
}

void X11::releaseGrabsLocked() {
  if (grabbed_.empty()) return;
  for (const auto& g : grabbed_) xcb_ungrab_key(conn_.get(), g.code, root_, g.modifiers);
  grabbed_.clear();
  // Wait for the server, so that the key is free for others once set returns.
  roundTrip();
}

BackendResult<void> X11::set(const std::optional<voicekey::Key>& key) {
  std::lock_guard lock(mu_);
  // A server that stops answering while the key is grabbed loses the
  // connection, and the main loop makes a new one later.
  CutAt answerLimit(fd_, Clock::now() + kXAnswerLimit);
  releaseGrabsLocked();
  auto row = key ? voicekey::code(key->code) : std::nullopt;
  auto code = xcb_keycode_t(row ? row->evdev + 8 : 0);
  // The talk in progress ends with the old key.
  if (hold_.set(key, code)) events_.send(false);
  if (!key) return {};
  if (!row) return unavailable(std::string(kUnknownKeyText));

  auto lost = [&]() -> BackendResult<void> {
    releaseGrabsLocked();
    hold_.set(std::nullopt, 0);
    return unavailable(std::string(kXLostText));
  };
  if (xcb_connection_has_error(conn_.get())) return lost();
  for (std::uint16_t modifiers : grabMasks(voicekey::mask(*key))) {
    auto cookie = xcb_grab_key_checked(conn_.get(), 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    XcbPtr<xcb_generic_error_t> err(xcb_request_check(conn_.get(), cookie));
    // A dead connection reports no error for the request; tell it apart.
    if (xcb_connection_has_error(conn_.get())) return lost();
    if (err) {
      releaseGrabsLocked();
      hold_.set(std::nullopt, 0);
      return taken();
    }
    grabbed_.push_back({code, modifiers});
  }
  if (!roundTrip()) return lost();
  return {};
}

// The edge goes on the queue before the lock is let go: were it put after,
// a Set in between could queue its "up" ahead of this "down" and leave the
// hub with the key held.
void X11::handle(std::uint8_t code, bool down, std::uint16_t state) {
  std::lock_guard lock(mu_);
  auto m = voicekey::modsOf(state);
  auto edge = hold_.onKey(code, down, voicekey::modifier(code), m.ctrl, m.alt, m.shift, m.meta);
  if (edge == voicekey::Edge::kStart) events_.send(true);
  if (edge == voicekey::Edge::kStop) events_.send(false);
}

// A talk whose release will never come still gets its "up", so the hub is
// never left with the key down.
void X11::endTalkLocked() {
  if (hold_.set(std::nullopt, 0)) events_.send(false);
}

std::optional<std::string> X11::lost() {
  if (!ended_) return std::nullopt;
  return std::string(kXLostText);
}

// The reader feeds each event to the filter at once, on its own thread: a
// press reaches the events queue without waiting for another task to wake.
void X11::read() {
  while (XcbPtr<xcb_generic_event_t> ev{xcb_wait_for_event(conn_.get())}) {
    std::uint8_t type = ev->response_type & 0x7f;
    if (type == 0) continue;  // an X error, such as a refused UngrabKey
    XKeyEvent k;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev.get());
      k = {type == XCB_KEY_PRESS ? XKeyEvent::Kind::kPress : XKeyEvent::Kind::kRelease, key->detail,
           key->time, key->state};
    }
    onEvent(k);
  }
}

// The timer task is woken only when the due time changed: waking it on every
// press would put a third task in the way of the one that sends it.
void X11::onEvent(const XKeyEvent& ev) {
  std::lock_guard lock(filterMu_);
  const auto due = filter_.due();
  for (const auto& call : filter_.onEvent(ev, Clock::now())) handle(call.code, call.down, call.state);
  if (filter_.due() != due) filterChanged_.notify_one();
}

// Hands a held-back release on once it is due, until the reader is done.
void X11::expireHeldBack() {
  std::unique_lock lock(filterMu_);
  while (!readerDone_) {
    auto due = filter_.due();
    auto changed = [&] { return readerDone_ || filter_.due() != due; };
    if (!due) {
      filterChanged_.wait(lock, changed);
    } else if (!filterChanged_.wait_until(lock, *due, changed)) {
      if (auto call = filter_.expire(Clock::now())) handle(call->code, call->down, call->state);
    }
  }
}

void X11::loop() {
  std::jthread expiry([this] { expireHeldBack(); });
  // Ends with the connection, which the stop of this task cuts.
  read();
  {
    // A release still held back is dropped with the connection.
    std::lock_guard lock(filterMu_);
    readerDone_ = true;
    filterChanged_.notify_one();
  }
  expiry.join();
  std::lock_guard lock(mu_);
  endTalkLocked();
  ended_ = true;
}

void X11::close() {
  std::call_once(closed_, [this] {
    {
      std::lock_guard lock(mu_);
      // The hub hears the "up" before anything waits on the server.
      endTalkLocked();
      releaseGrabsLocked();
    }
    loopTask_.request_stop();
    loopTask_.join();
  });
}

}  // namespace

std::array<std::uint16_t, 4> grabMasks(std::uint16_t modifiers) {
  return {modifiers, std::uint16_t(modifiers | voicekey::kMaskLock),
          std::uint16_t(modifiers | voicekey::kMaskMod2),
          std::uint16_t(modifiers | voicekey::kMaskLock | voicekey::kMaskMod2)};
}

BackendResult<std::unique_ptr<Backend>> newX11(Channel<bool>& events, const std::string& display,
                                               std::stop_token stop) {
  if (display.empty()) return unavailable(std::string(kNoDisplayText));
  int screen = 0;
  auto conn = connectX(display, screen, kXConnectLimit, stop);
  // A server still starting, or hung for a while, may answer later.
  if (!conn) return unavailableForNow("Can't reach the X server: " + conn.error().message);
  xcb_window_t root = screenOf(conn->get(), screen)->root;
  return std::make_unique<X11>(std::move(*conn), root, events, std::move(stop));
}

}  // namespace wv::keys
