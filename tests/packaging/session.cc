/*
 * Runs desktop tools to completion and uses them to follow a link from the handler lookup to the
 * page in the window. The link check first makes the entry known, then starts the hub and the
 * program, and opens the link only after the page has loaded. Each stage relies on the one before,
 * so those that cannot be done without end the check with an ASSERT.
 */
#include "tests/packaging/session.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/gobj.h"
#include "tests/support/harness.h"

namespace wv::test {

ToolRun runTool(const std::vector<std::string>& argv, Process::Options o) {
  TempDir tmp;
  // Both streams share one file, so a caller comparing the output exactly also fails on a warning.
  // The options are a copy; the caller's keep their own files.
  o.stdoutFile = o.stderrFile = tmp / "out";
  Process p(argv, o);
  ToolRun run;
  // No exit status within the minute becomes -1, and the output is then whatever was written so
  // far.
  run.status = p.wait(60s).value_or(-1);
  run.out = readFile(tmp / "out");
  return run;
}

std::string entryValue(const std::string& entryFile, const char* key) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // An unreadable file and an absent key both come back as an empty string, so callers that need a
  // value must check for it.
  if (!g_key_file_load_from_file(file, entryFile.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
  GStr value(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
  return value ? value.get() : "";
}

void expectDesktopOpensLinkInWindow(const std::string& program, const std::string& path,
                                    const std::string& entry, bool userEntry) {
  TestDesktop desk;
  TestWebApp web;
  // Going from / to /#chat changes only the fragment, so the page stays loaded and this listener
  // reports the link's arrival.
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  Process::Options tools = desk.options();
  tools.env["PATH"] = path;
  tools.unset.push_back("XDG_CURRENT_DESKTOP");  // the lookup every desktop falls back on
  const std::string id = std::filesystem::path(entry).filename();
  if (userEntry) {
    std::filesystem::copy_file(entry, desk.path("data/applications/" + id));
    // Rebuilds the folder's cache of types and handlers, through which the copied entry is found
    // for the link's scheme.
    auto db = runTool({"update-desktop-database", desk.path("data/applications")}, tools);
    ASSERT_EQ(db.status, 0) << db.out;
  }

  auto handler = runTool({"xdg-mime", "query", "default", "x-scheme-handler/wrenvale"}, tools);
  EXPECT_EQ(handler.out, id + "\n");

  nlohmann::json script = {{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}};
  Process hub = desk.startHub(script);
  Process app({program}, desk.options(desk.path("app.err")));
  // Without this wait the link could arrive before the program is the running instance, or before
  // the page listens.
  ASSERT_TRUE(web.next("load")) << readFile(desk.path("app.err"));

  auto open = runTool({"gio", "open", "wrenvale://open?to=chat"}, tools);
  EXPECT_EQ(open.status, 0) << open.out;
  auto chat = web.next("hash");
  ASSERT_TRUE(chat) << "the link did not reach the window";
  EXPECT_EQ((*chat)["href"], web.origin() + "/#chat");
  EXPECT_TRUE(app.running());

  // Docks match the window to its launcher through WM_CLASS on X11.
  std::vector<unsigned> windows;
  // The condition stores what it finds, so windows[0] exists once the wait succeeds.
  ASSERT_TRUE(waitFor([&] { return !(windows = visibleWindows(desk.display(), "Wrenvale")).empty(); }));
  auto wmClass =
      runTool({"xprop", "-display", desk.display(), "-id", std::to_string(windows[0]), "WM_CLASS"}, tools);
  const std::string wanted = entryValue(entry, "StartupWMClass");
  ASSERT_FALSE(wanted.empty());
  // xprop prints the class strings in quotes; searching with them rules out a match on part of a
  // longer name.
  EXPECT_NE(wmClass.out.find("\"" + wanted + "\""), std::string::npos) << wmClass.out;
}

}  // namespace wv::test
