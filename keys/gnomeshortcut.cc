/*
 * Accepts connections on a listening socket, feeds each activation to an Activations object and
 * sends the edges it yields on the events channel. That object and the timer for its next deadline
 * are worked on one loop thread, so set() and close() end a talk by invoking there instead of
 * touching it directly. newGnomeShortcut() checks its requirements before it opens the socket;
 * set() then ties a key to the command.
 */
#include "keys/gnomeshortcut.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ranges>

#include "common/envfile.h"
#include "common/fd.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/timer.h"
#include "keys/activations.h"
#include "keys/gnomebinding.h"
#include "keys/shortcutsocket.h"

namespace wv::keys {
namespace {

// A command that connected but sends nothing is not waited for any longer.
constexpr int kReadLimitMs = 200;

class GnomeShortcut final : public Backend {
 public:
  GnomeShortcut(Channel<bool>& events, UniqueFd listening, std::string socketPath, std::string command)
      : events_(events),
        listening_(std::move(listening)),
        path_(std::move(socketPath)),
        command_(std::move(command)) {
    // The thread is declared last, so it starts once the members above exist, and the callback can
    // use them as soon as the source is attached.
    thread_.invoke([this] {
      accept_.reset(g_unix_fd_source_new(listening_.get(), G_IO_IN));
      g_source_set_callback(accept_.get(), G_SOURCE_FUNC(onConnection), this, nullptr);
      g_source_attach(accept_.get(), thread_.context());
    });
  }
  ~GnomeShortcut() override { close(); }

  void close() override;
  BackendResult<void> set(const std::optional<voicekey::Key>& key) override;
  std::optional<std::string> lost() override { return std::nullopt; }
  std::string okDetail() const override { return std::string(kGnomeShortcutText); }

 private:
  static gboolean onConnection(gint fd, GIOCondition, gpointer data) noexcept;
  static gboolean onDue(gpointer data) noexcept;
  void armDue();
  void endTalk();

  Channel<bool>& events_;
  UniqueFd listening_;
  std::string path_, command_;
  bool bound_ = false;  // our entry is in GNOME's list
  bool closed_ = false;
  // Touched on the loop's thread only.
  Activations activations_;
  GSrc accept_, due_;
  LoopThread thread_;  // last: it stops before the rest goes
};

// Replaces the timer with one for the deadline activations_ reports now, or leaves none. Both
// callbacks end with it, since each may have moved that deadline.
void GnomeShortcut::armDue() {
  due_.reset();
  auto due = activations_.due();
  if (!due) return;
  // Rounded up so that the timer does not fire early: 12.3 ms left becomes 13. A deadline already
  // past gives a negative wait, raised to zero below.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  due_ = attachTimer(std::max(wait, std::chrono::milliseconds(0)), onDue, this, thread_.context());
}

gboolean GnomeShortcut::onConnection(gint fd, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<GnomeShortcut*>(data);
  // The source stays attached after a failed read, so the next press is still heard; the timer
  // keeps its earlier deadline.
  if (!acceptActivation(fd, kReadLimitMs)) return G_SOURCE_CONTINUE;
  if (auto edge = self->activations_.onActivation(Clock::now(), keyboardRepeat())) self->events_.send(*edge);
  self->armDue();
  return G_SOURCE_CONTINUE;
}

gboolean GnomeShortcut::onDue(gpointer data) noexcept {
  auto* self = static_cast<GnomeShortcut*>(data);
  if (auto edge = self->activations_.onDue(Clock::now())) self->events_.send(*edge);
  self->armDue();
  // Removes only the source that has just fired; armDue() may already have put a new one in due_.
  return G_SOURCE_REMOVE;
}

void GnomeShortcut::endTalk() {
  thread_.invoke([this] {
    // The timer goes first, so no deadline of the ended talk fires later.
    due_.reset();
    if (activations_.reset()) events_.send(false);
  });
}

BackendResult<void> GnomeShortcut::set(const std::optional<voicekey::Key>& key) {
  // Ends the talk before the binding changes, as the old key may no longer run the command that
  // keeps it going.
  endTalk();
  // No key and a key without a code both take the entry away, but only the first counts as
  // success.
  if (!key || !voicekey::code(key->code)) {
    if (bound_) {
      if (auto gone = unbindCustomKey(); !gone) logLine("GNOME shortcut: " + gone.error().message);
      bound_ = false;
    }
    if (!key) return {};
    return unavailable(std::string(kUnknownKeyText));
  }
  // On failure bound_ keeps its value, so close() still removes an entry made by an earlier set().
  if (auto bound = bindCustomKey(*key, command_); !bound) return unavailable(bound.error().message);
  bound_ = true;
  return {};
}

void GnomeShortcut::close() {
  // The destructor calls this again after an explicit close(); the second call must not invoke on
  // a stopped thread.
  if (closed_) return;
  closed_ = true;
  // The "up" needs the loop still running, and the sources are released only after it has stopped.
  endTalk();
  thread_.stop();
  accept_.reset();
  due_.reset();
  // A shortcut left behind would only run a command that finds no one.
  if (bound_) unbindCustomKey();
  ::unlink(path_.c_str());
}

}  // namespace

std::string pressCommand(std::string_view self) {
  // For /usr/bin/wrenvale-keys the result is '/usr/bin/wrenvale-keys-press', quotes included.
  auto press = std::filesystem::path(self).parent_path() / "wrenvale-keys-press";
  GStr quoted(g_shell_quote(press.c_str()));
  return quoted.get();
}

bool gnomeDesktop(std::string_view currentDesktop) {
  // Whole parts are compared: "ubuntu:GNOME" matches, "GNOME-Flashback" alone does not.
  for (auto part : std::views::split(currentDesktop, ':'))
    if (std::string_view(part.begin(), part.end()) == "GNOME") return true;
  return false;
}

BackendResult<std::unique_ptr<Backend>> newGnomeShortcut(Channel<bool>& events) {
  if (!customKeysInstalled()) return unavailable(std::string(kNoMediaKeysText));
  std::string runtime = getEnv("XDG_RUNTIME_DIR");
  if (runtime.empty())
    return unavailable(
        "The session has no runtime folder (XDG_RUNTIME_DIR) for the key's GNOME shortcut — "
        "log in again through the desktop’s login screen.");
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string command = pressCommand(self.string());
  if (ec || access((self.parent_path() / "wrenvale-keys-press").c_str(), X_OK) != 0)
    return unavailable("wrenvale-keys-press is missing beside wrenvale-keys — reinstall Wrenvale.");
  std::string path = shortcutSocketPath(runtime);
  UniqueFd listening(listenShortcutSocket(path));
  if (!listening)
    return unavailable("The key’s GNOME shortcut can’t listen at " + path + ": " + std::strerror(errno));
  return std::unique_ptr<Backend>(
      std::make_unique<GnomeShortcut>(events, std::move(listening), std::move(path), std::move(command)));
}

}  // namespace wv::keys
