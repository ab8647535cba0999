#include "keys/clipboard.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "common/envfile.h"
#include "common/fd.h"
#include "common/gobj.h"

namespace wv::keys {
namespace {

constexpr std::chrono::milliseconds kPollPause{15};
constexpr std::uint32_t kMaxUnits = 4096;  // four-byte units: 16384 bytes
constexpr std::size_t kMaxBytes = std::size_t(kMaxUnits) * 4;

xcb_atom_t intern(xcb_connection_t* conn, std::string_view name) {
  XcbPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, name.size(), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The read's own window, destroyed on every way out.
class ScratchWindow {
 public:
  ScratchWindow(xcb_connection_t* conn, xcb_window_t id) : conn_(conn), id_(id) {}
  ~ScratchWindow() {
    xcb_destroy_window(conn_, id_);
    xcb_flush(conn_);
  }
  ScratchWindow(const ScratchWindow&) = delete;
  ScratchWindow& operator=(const ScratchWindow&) = delete;

 private:
  xcb_connection_t* conn_;
  xcb_window_t id_;
};

std::unexpected<ClipError> noText() {
  return std::unexpected(ClipError{ClipFailure::kNoText, std::string(kNoTextText)});
}

std::unexpected<ClipError> broken(std::string message) {
  return std::unexpected(ClipError{ClipFailure::kBroken, std::move(message)});
}

struct WlDisplayDisconnect {
  void operator()(wl_display* d) const noexcept { wl_display_disconnect(d); }
};
struct WlRegistryDestroy {
  void operator()(wl_registry* r) const noexcept { wl_registry_destroy(r); }
};
struct WlCallbackDestroy {
  void operator()(wl_callback* c) const noexcept { wl_callback_destroy(c); }
};

void onGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) noexcept {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) noexcept {}

void onSynced(void* data, wl_callback*, std::uint32_t) noexcept { *static_cast<bool*>(data) = true; }

constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
constexpr wl_callback_listener kSyncListener{onSynced};

// Reads and dispatches the compositor's events until `done`, within
// `deadline`; false when the connection fails or the time runs out.
bool dispatchUntil(wl_display* display, const bool& done, Clock::time_point deadline) {
  const int fd = wl_display_get_fd(display);
  while (!done) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    if (wl_display_flush(display) < 0 || !waitReady(fd, POLLIN, deadline, "wayland")) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

}  // namespace

Result<std::string> X11Clipboard::read(const std::string& display, std::chrono::milliseconds limit) {
  if (!conn_) {
    auto conn = connectX(display, screen_, kXConnectLimit, stop_);
    if (!conn) return fail(std::move(conn.error().message));
    conn_ = std::move(*conn);
  }
  ClipResult text;
  {
    // libxcb waits for each reply without a limit: a server that stops
    // answering, or a stop of the program, cuts the connection instead.
    CutAt answerLimit(xcb_get_file_descriptor(conn_.get()), Clock::now() + limit + kXAnswerLimit, stop_);
    text = readOn(conn_.get(), limit);
  }
  if (text) return std::move(*text);
  if (text.error().kind != ClipFailure::kNoText) conn_.reset();
  return fail(std::move(text.error().message));
}

ClipResult X11Clipboard::readOn(xcb_connection_t* conn, std::chrono::milliseconds limit) {
  xcb_atom_t clipboard = intern(conn, "CLIPBOARD");
  xcb_atom_t utf8 = intern(conn, "UTF8_STRING");
  xcb_atom_t property = intern(conn, "WRENVALE_CLIP");

  xcb_screen_t* screen = screenOf(conn, screen_);
  xcb_window_t id = xcb_generate_id(conn);
  if (id == std::uint32_t(-1)) return broken("the X server gave no window id");
  XcbPtr<xcb_generic_error_t> err(xcb_request_check(
      conn, xcb_create_window_checked(conn, 0, id, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                      screen->root_visual, 0, nullptr)));
  if (err) return broken(xErrorText(*err));
  if (xcb_connection_has_error(conn)) return broken("the connection to the X server broke");
  ScratchWindow window(conn, id);

  xcb_convert_selection(conn, id, clipboard, utf8, property, XCB_CURRENT_TIME);
  xcb_flush(conn);
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (stop_.stop_requested()) return broken(std::string(kStoppedText));
    XcbPtr<xcb_generic_event_t> ev(xcb_poll_for_event(conn));
    if (!ev) {
      if (xcb_connection_has_error(conn)) return broken("the connection to the X server broke");
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    std::uint8_t type = ev->response_type & 0x7f;
    if (type == 0) return broken(xErrorText(*reinterpret_cast<xcb_generic_error_t*>(ev.get())));
    if (type != XCB_SELECTION_NOTIFY) continue;
    auto* note = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
    if (note->requestor != id) continue;  // meant for an earlier read's window
    if (note->property == XCB_ATOM_NONE) return noText();

    xcb_generic_error_t* rawErr = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, id, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxUnits), &rawErr));
    XcbPtr<xcb_generic_error_t> propErr(rawErr);
    if (propErr) return broken(xErrorText(*propErr));
    if (!reply) return broken("the connection to the X server broke");
    return propertyText(*reply, utf8);
  }
  return broken(std::string(kNoClipboardAnswerText));
}

ClipResult propertyText(const xcb_get_property_reply_t& reply, xcb_atom_t utf8) {
  // INCR (a text handed over in pieces) and every other type count as no text.
  if (reply.type != utf8 && reply.type != XCB_ATOM_STRING) return noText();
  // The header's count and format give the value's size, which libxcb takes
  // on trust; the reply holds only `length` four-byte units after the header.
  const std::size_t size = std::size_t(reply.value_len) * (reply.format / 8);
  if (size > std::size_t(reply.length) * 4) return broken(std::string(kCutShortText));
  const char* bytes = static_cast<const char*>(xcb_get_property_value(&reply));
  return std::string(bytes, std::min(size, kMaxBytes));
}

std::optional<std::string> wlPasteText(const Result<ChildOutcome>& run) {
  if (run && !run->timedOut && (run->exitStatus == 0 || run->cutShort)) return run->output;
  return std::nullopt;
}

std::optional<std::vector<std::string>> waylandGlobals(std::chrono::milliseconds limit,
                                                       std::stop_token stop) {
  const auto deadline = Clock::now() + limit;
  std::unique_ptr<wl_display, WlDisplayDisconnect> display;
  // libwayland connects with a blocking connect(2), which waits for as long
  // as a compositor that does not accept keeps its queue full; the socket is
  // connected here instead, within the limit and cut short by a stop. A
  // socket handed over in WAYLAND_SOCKET is connected already.
  const std::string path = getEnv("WAYLAND_SOCKET").empty()
                               ? waylandSocketPath(getEnv("WAYLAND_DISPLAY"), getEnv("XDG_RUNTIME_DIR"))
                               : std::string();
  if (path.empty()) {
    display.reset(wl_display_connect(nullptr));
  } else if (auto fd = connectUnix(path, limit, stop)) {
    // The display owns the socket from here on, and closes it if it fails.
    display.reset(wl_display_connect_to_fd(fd->release()));
  }
  if (!display) return std::nullopt;
  std::vector<std::string> names;
  std::unique_ptr<wl_registry, WlRegistryDestroy> registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &kRegistryListener, &names);
  // The compositor answers the sync after it has announced every global.
  bool synced = false;
  std::unique_ptr<wl_callback, WlCallbackDestroy> sync(wl_display_sync(display.get()));
  wl_callback_add_listener(sync.get(), &kSyncListener, &synced);
  // Shutting the socket down wakes the wait with an end of stream.
  std::stop_callback onStop(stop, [fd = wl_display_get_fd(display.get())] { ::shutdown(fd, SHUT_RDWR); });
  if (!dispatchUntil(display.get(), synced, deadline)) return std::nullopt;
  return names;
}

std::string waylandSocketPath(const std::string& waylandDisplay, const std::string& runtimeDir) {
  const std::string name = waylandDisplay.empty() ? "wayland-0" : waylandDisplay;
  if (name.front() == '/') return name;
  if (runtimeDir.empty()) return {};
  return runtimeDir + "/" + name;
}

ClipPlan chooseClipPlan(const std::optional<std::vector<std::string>>& globals, const std::string& display,
                        const std::string& wlPaste) {
  const bool dataControl =
      globals && std::find(globals->begin(), globals->end(), kDataControlGlobal) != globals->end();
  ClipPlan plan{dataControl ? wlPaste : std::string(), display, {}};
  if (plan.wlPaste.empty() && plan.display.empty())
    plan.unreadable = globals && !wlPaste.empty() ? kFocusOnlyText : kNoClipboardText;
  return plan;
}

ClipPlan planClipboard(std::stop_token stop) {
  auto globals =
      getEnv("WAYLAND_DISPLAY").empty() ? std::nullopt : waylandGlobals(kWaylandGlobalsLimit, stop);
  GStr wlPaste(g_find_program_in_path("wl-paste"));
  return chooseClipPlan(globals, getEnv("DISPLAY"), wlPaste ? wlPaste.get() : "");
}

Clipboard::Clipboard(std::stop_token stop, Planner planner)
    : stop_(stop), planner_(std::move(planner)), x11_(std::move(stop)) {}

Result<std::string> Clipboard::read() {
  if (!plan_) plan_ = planner_(stop_);
  if (!plan_->wlPaste.empty()) {
    auto text = wlPasteText(runChild({plan_->wlPaste, "--no-newline", "--type", "text/plain"}, kWlPasteLimit,
                                     false, kMaxBytes, stop_));
    if (text) return std::move(*text);
    if (stop_.stop_requested()) return fail(std::string(kStoppedText));
  }
  if (!plan_->display.empty()) return x11_.read(plan_->display);
  return fail(std::string(plan_->unreadable));
}

void Clipboard::endPhase() {
  plan_.reset();
  x11_.disconnect();
}

}  // namespace wv::keys
