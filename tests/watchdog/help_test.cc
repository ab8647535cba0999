#include "app/watchdog/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "stubs.h"
#include "tests/support/desktop.h"

using namespace wv::app;
using wv::test::modeOf;
using wv::test::readFile;
using wv::test::StandInsTest;
using wv::test::TempDir;
using wv::test::waitFor;
using wv::test::writeFile;

TEST(HelpPage, ExactText) {
  const std::string want =
      "<!doctype html><meta charset=utf-8><title>Wrenvale hub isn&#39;t running</title>"
      "<style>body{font:16px/1.5 system-ui,sans-serif;max-width:42rem;margin:2rem auto;padding:0 1rem;"
      "color:#222}pre{background:#f3f3f3;padding:.6rem .8rem;border-radius:6px;overflow:auto}"
      "li{margin:.8rem 0}</style>"
      "<h1>Wrenvale hub isn&#39;t running</h1>"
      "<p>The Wrenvale hub is the part that runs your AI agents on this computer. Wrenvale tried to "
      "restart it 5 times and it did not come back. Until it runs, your other devices can't reach this "
      "computer. Wrenvale will not try again by itself.</p>"
      "<p>Try these in order:</p><ol>"
      "<li>See what the service says:<pre>systemctl status wrenvale-hub</pre></li>"
      "<li>Read its last log lines. They usually say why it stopped:<pre>journalctl -u wrenvale-hub -n "
      "50</pre>"
      "</li>"
      "<li>Start it again:<pre>sudo systemctl restart wrenvale-hub</pre></li>"
      "<li>If it was switched off or never started:<pre>sudo systemctl enable --now wrenvale-hub</pre></li>"
      "<li>Check the disk and the memory (a full disk is the usual cause):<pre>df -h /\nfree -h</pre></li>"
      "<li>Still nothing: update Wrenvale. Your account and chats are not lost."
      "<pre>sudo apt update &amp;&amp; sudo apt install wrenvale-hub</pre></li>"
      "</ol><p>When the hub is running again, Wrenvale notices by itself and this notice goes away. If it "
      "still doesn't start, send the last log lines to Wrenvale support.</p>";
  EXPECT_EQ(hubHelpPage(), want);
}

// From the window, whose app doesn't answer while it still tries: no word of
// restarts that gave up, and the same steps.
TEST(HelpPage, FromTheWindowItSaysTheWindowKeepsTrying) {
  const std::string window = hubHelpPage(HelpFrom::kWindow), watchdog = hubHelpPage();
  EXPECT_EQ(window.find("5 times"), std::string::npos) << window;
  EXPECT_EQ(window.find("will not try again"), std::string::npos) << window;
  EXPECT_EQ(window.find("this notice"), std::string::npos) << window;
  EXPECT_NE(window.find("The window keeps trying by itself"), std::string::npos) << window;
  EXPECT_NE(window.find("the window shows the app again by itself."), std::string::npos) << window;
  // Cuts from "<ol>" up to, but not including, "</ol>". A page without the list makes substr
  // throw, so two pages that both lost their steps can't pass as equal.
  auto steps = [](const std::string& page) {
    return page.substr(page.find("<ol>"), page.find("</ol>") - page.find("<ol>"));
  };
  EXPECT_EQ(steps(window), steps(watchdog));
  // Title, style and heading come before the first "<p>" and must match as well, which leaves only
  // the paragraphs around the list free to differ.
  EXPECT_EQ(window.substr(0, window.find("<p>")), watchdog.substr(0, watchdog.find("<p>")));
}

class HelpShow : public StandInsTest {
 protected:
  const std::string dataDir = home / ".local/share/wrenvale-app";
};

TEST_F(HelpShow, WritesThePageAgainEachTimeAndOpensIt) {
  const std::string page = dataDir + "/hub-not-running.html";
  EXPECT_EQ(hubHelpPath(), page);
  // With the mask cleared, the modes checked below have to come from showHubHelp itself. Under a
  // 077 mask, a file created with 0666 would end up as 0600 and pass by luck.
  mode_t old = ::umask(0);
  showHubHelp("");
  ::umask(old);
  EXPECT_EQ(readFile(page), hubHelpPage());
  // The file type bits are part of the comparison, so this also proves that a directory was made,
  // and the next line a regular file.
  EXPECT_EQ(modeOf(dataDir), S_IFDIR | 0700);
  EXPECT_EQ(modeOf(page), S_IFREG | 0600);
  ASSERT_TRUE(waitFor([&] { return readFile(openLog) == opened(page, "-"); })) << readFile(openLog);

  writeFile(page, "edited by the user", 0600);
  showHubHelp("");
  EXPECT_EQ(readFile(page), hubHelpPage());
  ASSERT_TRUE(waitFor([&] { return readFile(openLog) == opened(page, "-") + opened(page, "-"); }));
}

TEST_F(HelpShow, TheClickTokenGoesToTheBrowserWhenItCanBeOne) {
  // Our own start's token must never reach what we open.
  env.set("XDG_ACTIVATION_TOKEN", "ours").set("DESKTOP_STARTUP_ID", "ours");
  // A token with a space or a tab is dropped, yet the page still opens. "-" is what the log shows
  // when no token arrived, so "ours" leaking through from the environment would fail the empty
  // case too.
  const struct {
    std::string given, passed;
  } cases[] = {{"kwin-1234_TIME5", "kwin-1234_TIME5"}, {"", "-"}, {"two words", "-"}, {"tab\there", "-"}};
  std::string want;
  for (const auto& c : cases) {
    showHubHelp(c.given);
    want += opened(hubHelpPath(), c.passed);
    ASSERT_TRUE(waitFor([&] { return readFile(openLog) == want; })) << c.given << "\n" << readFile(openLog);
  }
}

TEST_F(HelpShow, UnwritablePageIsLoggedAndNotOpened) {
  std::filesystem::create_directories(home / ".local/share");
  // A plain file in the folder's place makes the open fail with ENOTDIR even for root, whom
  // permission bits would not stop.
  writeFile(dataDir, "a file where the folder should be");
  testing::internal::CaptureStderr();
  showHubHelp("");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("hub watchdog: help page: open " + dataDir + "/hub-not-running.html: Not a directory\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(readFile(openLog), "");
}
