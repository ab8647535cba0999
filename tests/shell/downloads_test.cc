// Names and places of downloads, and which responses become one.
#include "app/shell/downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace wv::shell {
namespace {

// A suggested name must end up as a plain file name in the folder: directories go, with either
// slash, as do control characters, outer spaces and leading dots. "../../.bashrc" becomes
// "bashrc"; where nothing is left, as with "dir/", the name is "download".
TEST(Downloads, NamesFromSitesAreMadeSafe) {
  struct Case {
    const char *suggested, *name;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"a/b/c.pdf", "c.pdf"},
      {"line\nbreak\x01.txt", "linebreak.txt"},
      {"  spaced out.txt  ", "spaced out.txt"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadName(c.suggested), c.name) << c.suggested;
  // The lone byte ff is not valid UTF-8 and turns into U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(downloadName("bad\xff.txt"), "bad\xef\xbf\xbd.txt") << "mangled UTF-8 made valid";
}

// The number goes before the extension, so the file still opens by type. ".tar.gz" counts as one
// extension, but in "photo.final.jpg" only ".jpg" does; without a dot the number goes last.
TEST(Downloads, NumberedNamesKeepTheExtension) {
  struct Case {
    const char* name;
    int n;
    const char* numbered;
  } cases[] = {
      {"report.txt", 1, "report (1).txt"},
      {"report.txt", 12, "report (12).txt"},
      {"archive.tar.gz", 2, "archive (2).tar.gz"},
      {"photo.final.jpg", 1, "photo.final (1).jpg"},
      {"README", 1, "README (1)"},
      {"notes.", 1, "notes (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, c.n), c.numbered) << c.name;
}

TEST(Downloads, TheFirstFreeNameWins) {
  // The plain name and (1) are taken, so (2) is the answer. The taken (3) shows that a gap is
  // filled rather than counting on from the highest number.
  std::set<std::string> taken = {"/d/report.txt", "/d/report (1).txt", "/d/report (3).txt"};
  auto isTaken = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(freePath("/d", "report.txt", isTaken), "/d/report (2).txt");
  EXPECT_EQ(freePath("/d", "new.txt", isTaken), "/d/new.txt");
}

TEST(Downloads, FolderAndResponses) {
  EXPECT_EQ(downloadFolder("/home/u/Downloads", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(downloadFolder(nullptr, "/home/u"), "/home/u") << "no Downloads folder: home";
  EXPECT_EQ(downloadFolder("", "/home/u"), "/home/u");
  // The first argument tells the window's main document from a frame's, the second whether the
  // view can show the type. Only a main document that cannot be shown becomes a download.
  EXPECT_TRUE(responseDownloads(true, false)) << "a zip the view cannot show";
  EXPECT_FALSE(responseDownloads(true, true));
  EXPECT_FALSE(responseDownloads(false, false)) << "a frame's document is the page's business";
  // Compares bytes received with the size announced: fewer means cut short. More, as 900 against
  // 300, is no loss, and an announced 0 gives nothing to compare with.
  EXPECT_TRUE(cutShort(262144, 50000000));
  EXPECT_FALSE(cutShort(50000000, 50000000));
  EXPECT_FALSE(cutShort(900, 300)) << "decoded from a compressed answer";
  EXPECT_FALSE(cutShort(900, 0)) << "no size announced";
}

}  // namespace
}  // namespace wv::shell
