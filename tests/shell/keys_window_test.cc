// The everyday keys under a real X server with the real WebKitGTK, one row
// each, pressed as a person would, in one window: undo and redo in a field,
// find, reload, back and forward (keys and mouse buttons), print, full
// screen, hide and quit; and a key the page keeps for itself.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

// Drives one live window through a table of key presses and judges each by what the page reports
// or what the screen shows. The page sends its field's text, its selection and each pageshow to
// the test's server, where the checks wait for them. All rows share the window, the field's text
// and the history, so each starts from what the rows before it left, and moving one changes what
// later ones must expect.
constexpr const char* kKeysPage = R"HTML(
<style>body{margin:0;background:#fff}
textarea{position:absolute;left:0;top:0;width:300px;height:80px;font:24px sans-serif}
p{position:absolute;left:0;top:300px}</style>
<textarea id="t"></textarea>
<p>a haystack with one needle in it</p>
<script>
var t = document.getElementById("t");
t.addEventListener("input", function () { report("value", {value: t.value}); });
document.addEventListener("selectionchange", function () {
  var s = String(getSelection());
  if (s) report("selection", {text: s});
});
addEventListener("pageshow", function () { report("shown"); });
// With #keep the page keeps Ctrl+R for itself.
addEventListener("keydown", function (e) {
  if (location.hash === "#keep" && e.ctrlKey && e.key === "r") {
    e.preventDefault();
    report("kept");
  }
});
</script>)HTML";

class Keys : public Window {
 protected:
  // Sends the keys to whatever has the focus, so a caller must first see that the right window has
  // it. A failed ASSERT here ends only this helper; the row's check still runs.
  void press(const std::string& keys) {
    Process key({"xdotool", "key", "--clearmodifiers", keys}, desk.options());
    ASSERT_EQ(key.wait(10s), 0);
  }
  void type(const std::string& text) {
    Process typing({"xdotool", "type", "--delay", "40", text}, desk.options());
    ASSERT_EQ(typing.wait(30s), 0);
  }
  void button(int n) {
    Process click({"xdotool", "click", std::to_string(n)}, desk.options());
    ASSERT_EQ(click.wait(10s), 0);
  }
  // A report of `kind` whose `field` reads `want` comes, passing others by.
  bool reported(const std::string& kind, const std::string& field, const std::string& want) {
    // Typing "abc" may report "a" and "ab" first; those are dropped until "abc" comes. The 20
    // seconds apply to each report, not to the whole wait, so a page that keeps reporting other
    // values prolongs it.
    for (;;) {
      auto r = web.next(kind, 20s);
      if (!r) return false;
      if (r->value(field, "") == want) return true;
    }
  }
  // The whole address must match, fragment included: "/" does not stand for "/#keep".
  bool shownAt(const std::string& path) { return reported("shown", "href", web.origin() + path); }
  // The page's last reports, for a failure's message.
  std::string lastReports() {
    auto all = web.all();
    std::string out;
    // The size is unsigned, so it is compared before 6 is taken off: 10 reports start at index 4,
    // while 4 reports start at 0 instead of wrapping round.
    for (std::size_t i = all.size() > 6 ? all.size() - 6 : 0; i < all.size(); ++i)
      out += all[i].dump() + "\n";
    return out;
  }
  // Dark pixels where the full-screen hint goes (the page is white there).
  std::size_t hintPixels() {
    Pixels p = windowPixels(desk.display(), window());
    std::size_t n = 0;
    // Looks at a band 300 pixels wide about the window's middle, rows 20 to 69; a pixel whose
    // lowest colour byte is under 0x80 counts as dark.
    for (int y = 20; y < 70 && y < p.height; ++y)
      for (int x = p.width / 2 - 150; x < p.width / 2 + 150; ++x)
        if ((p.rgb[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] & 0xff) < 0x80) ++n;
    return n;
  }
};

TEST_F(Keys, EachEverydayKeyDoesItsJob) {
  web.page("/", kKeysPage);
  web.page("/second", kKeysPage);
  // The tray gives ctrl+w somewhere to hide the window, so that the program can run on without
  // one.
  start({.hasTray = 1});
  ASSERT_TRUE(web.next("load")) << log();
  const unsigned w = window();
  // (100, 40) lies inside the 300 by 80 text field, so the click gives it the focus that the first
  // row's typing needs.
  clickIn(desk.display(), w, 100, 40);
  std::this_thread::sleep_for(500ms);

  struct Row {
    const char* name;
    std::function<void()> act;
    std::function<bool()> check;
  };
  const Row rows[] = {
      {"typing", [&] { type("abc"); }, [&] { return reported("value", "value", "abc"); }},
      {"ctrl+z undoes", [&] { press("ctrl+z"); }, [&] { return reported("value", "value", ""); }},
      {"ctrl+shift+z redoes", [&] { press("ctrl+shift+z"); },
       [&] { return reported("value", "value", "abc"); }},
      {"ctrl+z again", [&] { press("ctrl+z"); }, [&] { return reported("value", "value", ""); }},
      {"ctrl+y redoes", [&] { press("ctrl+y"); }, [&] { return reported("value", "value", "abc"); }},
      {"ctrl+f finds",
       [&] {
         press("ctrl+f");
         // Gives the find bar time to open and take the focus; letters typed too early could land
         // in the text field.
         std::this_thread::sleep_for(300ms);
         type("needle");
         press("Return");
       },
       [&] { return reported("selection", "text", "needle"); }},
      {"Escape closes the find bar, the page has the keys again",
       [&] {
         press("Escape");
         // The bar slides away before the page is where it was.
         std::this_thread::sleep_for(1s);
         // "abc" at 24px ends well left of x = 100, so the click puts the caret after it and the
         // "d" makes "abcd".
         clickIn(desk.display(), w, 100, 40);
         std::this_thread::sleep_for(300ms);
         type("d");
       },
       [&] { return reported("value", "value", "abcd"); }},
      {"F5 reloads", [&] { press("F5"); }, [&] { return shownAt("/"); }},
      {"ctrl+r reloads", [&] { press("ctrl+r"); }, [&] { return shownAt("/"); }},
      {"a ctrl+r the page keeps stays the page's",
       [&] {
         // Only the fragment changes, so the page is not loaded again and reports no "shown"; one
         // that follows the key press would mean a reload. The step also adds the history entry
         // that alt+Left and button 8 return to later.
         send("navigate " + web.origin() + "/#keep");
         std::this_thread::sleep_for(500ms);
         clickIn(desk.display(), w, 100, 40);
         press("ctrl+r");
       },
       [&] { return web.next("kept").has_value() && !web.next("shown", 3s); }},
      {"to a second page", [&] { send("navigate " + web.origin() + "/second"); },
       [&] { return shownAt("/second"); }},
      {"alt+Left goes back", [&] { press("alt+Left"); }, [&] { return shownAt("/#keep"); }},
      {"alt+Right goes forward", [&] { press("alt+Right"); }, [&] { return shownAt("/second"); }},
      {"mouse button 8 goes back", [&] { button(8); }, [&] { return shownAt("/#keep"); }},
      {"mouse button 9 goes forward", [&] { button(9); }, [&] { return shownAt("/second"); }},
      {"ctrl+p prints", [&] { press("ctrl+p"); },
       [&] {
         // The outcome is kept until Escape has gone out, so that the dialog is told to close
         // before the row ends. An open dialog would take the keys of the rows that follow.
         const bool dialog = waitFor([&] { return !visibleWindows(desk.display(), "Print").empty(); }, 20s);
         press("Escape");
         return dialog && waitFor([&] { return visibleWindows(desk.display(), "Print").empty(); }, 20s);
       }},
      {"F11 goes full screen and says how to leave", [&] { press("F11"); },
       [&] { return waitFor([&] { return hintPixels() > 50; }, 5s); }},
      {"F11 again, to leave full screen", [&] { press("F11"); }, [&] { return true; }},
      {"ctrl+w hides to the tray", [&] { press("ctrl+w"); },
       [&] { return waitFor([&] { return windows().empty(); }, 10s) && host->running(); }},
      {"ctrl+q quits",
       [&] {
         // The row before left no visible window, so it is brought back and looked up anew before
         // the click that gives it the focus.
         send("present");
         clickIn(desk.display(), window(), 100, 40);
         press("ctrl+q");
       },
       [&] { return returned(); }},
  };
  // A failed row does not stop the loop, so one fault can make later rows fail too; read the first
  // failure first.
  for (const Row& row : rows) {
    // Each row reads only what its own keys brought.
    for (const char* kind : {"shown", "value", "selection", "kept"})
      while (web.next(kind, 0ms)) {
      }
    row.act();
    EXPECT_TRUE(row.check()) << row.name << "\n" << lastReports() << log();
  }
}

}  // namespace
}  // namespace wv::test
