// The files the package installs beside the programs, checked by the tools
// desktops and software centres check them with.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "common/gobj.h"
#include "tests/packaging/session.h"

namespace wv::test {
namespace {

// The entries are checked as they stand in the source tree, the metainfo as the build wrote it.
// --no-net keeps the result independent of whether the addresses in it can be reached.
TEST(PackageFiles, DesktopEntriesAndMetainfoValidate) {
  for (auto entry : {"com.wrenvale.Desktop.desktop", "com.wrenvale.Keys.desktop",
                     "wrenvale-app-autostart.desktop", "wrenvale-keys-autostart.desktop"}) {
    auto run = runTool({"desktop-file-validate", sourcePath(std::string("packaging/") + entry)});
    EXPECT_EQ(run.status, 0) << entry << ": " << run.out;
  }
  auto run = runTool(
      {"appstreamcli", "validate", "--no-net", buildPath("packaging/com.wrenvale.Desktop.metainfo.xml")});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(PackageFiles, EveryIconIsAPngOfItsNamedSize) {
  for (int size : {WV_ICON_SIZES}) {
    const std::string n = std::to_string(size);
    const std::string file = buildPath("icons/hicolor/" + n + "x" + n + "/apps/wrenvale.png");
    SCOPED_TRACE(file);
    // The loader fills the raw pointer, so the owning wrapper can take it only after the call.
    GError* raw = nullptr;
    GObj<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw));
    GErr err(raw);
    // Stops here on failure, since the checks below read the pixbuf; the error is set only in that
    // case.
    ASSERT_TRUE(pixbuf) << err->message;
    int width = 0, height = 0;
    // The format is recognised from the file's content, so another image type renamed to .png
    // fails. The format belongs to the library, but its name is a copy to be freed.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    ASSERT_TRUE(format);
    EXPECT_STREQ(GStr(gdk_pixbuf_format_get_name(format)).get(), "png");
    // Measured on the decoded image: the file under 48x48, for one, must be 48 pixels both ways.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  }
}

}  // namespace
}  // namespace wv::test
