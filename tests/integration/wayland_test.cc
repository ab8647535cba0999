// The Wayland test bed itself: a GTK window maps on the headless sway and
// shows up focused in its tree, and the clipboard carries text between two
// programs of the session.
#include "tests/support/wayland.h"

#include <gtest/gtest.h>

namespace wv::test {
namespace {

constexpr const char* kProbeWindow = R"(
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="Probe")
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)";

TEST(WaylandSession, AGtkWindowMapsAndIsFocused) {
  WaylandSession session;
  Process probe =
      session.run({"/usr/bin/python3", "-c", kProbeWindow}, session.options(session.path("probe.err")));
  std::optional<WaylandSession::View> view;
  ASSERT_TRUE(waitFor([&] { return (view = session.focused()) && view->title == "Probe"; }, 30s))
      << readFile(session.path("probe.err"));
  EXPECT_EQ(view->pid, probe.pid());
  EXPECT_TRUE(session.command("kill"));
  EXPECT_EQ(probe.wait(20s), 0);
  EXPECT_TRUE(session.views().empty());
}

TEST(WaylandSession, ClipboardRoundTrip) {
  WaylandSession session;
  writeFile(session.path("text"), "wrenvale 123\n");
  // wl-copy leaves a process behind that serves the text until sway ends.
  auto o = session.options(session.path("copy.err"));
  Process copy = session.run({"sh", "-c", "wl-copy < '" + session.path("text") + "'"}, o);
  EXPECT_EQ(copy.wait(20s), 0);
  std::optional<std::string> pasted;
  EXPECT_TRUE(waitFor(
      [&] {
        return (pasted = session.output({"wl-paste", "--no-newline"})) == "wrenvale 123\n";
      },
      20s))
      << pasted.value_or("(wl-paste failed)");
}

}  // namespace
}  // namespace wv::test
