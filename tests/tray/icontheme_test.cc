// The tray's icon folder read as a tray host built on GTK reads it: through
// GTK's own icon theme with that folder as the only search path.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "app/icon/icon.h"
#include "app/tray/statusicon.h"
#include "common/gobj.h"
#include "tests/support/desktop.h"

namespace wv::test {
namespace {

TEST(IconTheme, GtkFindsTheNamedIconAtEverySize) {
  TempDir tmp;
  const std::string base = tmp / "icons";
  ASSERT_EQ(tray::writeIconTheme(wv::icon::kAppIcon, base).value_or(""), base);
  ASSERT_FALSE(wv::icon::kAppIcon.sizes.empty());

  GObj<GtkIconTheme> theme(gtk_icon_theme_new());
  const char* path[] = {base.c_str()};
  gtk_icon_theme_set_search_path(theme.get(), path, 1);

  // The sizes the folder holds come back as those very files; sizes between
  // them (a 20-pixel panel, a 40-pixel menu, a hi-dpi 96) still find the icon.
  for (const auto& size : wv::icon::kAppIcon.sizes) {
    SCOPED_TRACE(size.size);
    GObj<GtkIconInfo> info(
        gtk_icon_theme_lookup_icon(theme.get(), tray::kIconName, size.size, GtkIconLookupFlags{}));
    ASSERT_TRUE(info) << "Could not find the icon 'wrenvale'";
    const std::string n = std::to_string(size.size);
    EXPECT_EQ(gtk_icon_info_get_filename(info.get()),
              base + "/hicolor/" + n + "x" + n + "/apps/wrenvale.png");
    GError* raw = nullptr;
    GObj<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), &raw));
    GErr err(raw);
    ASSERT_TRUE(pixbuf) << (err ? err->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size.size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), size.size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  }
  for (int size : {20, 40, 96, 1024}) {
    SCOPED_TRACE(size);
    GError* raw = nullptr;
    GObj<GdkPixbuf> pixbuf(
        gtk_icon_theme_load_icon(theme.get(), tray::kIconName, size, GTK_ICON_LOOKUP_FORCE_SIZE, &raw));
    GErr err(raw);
    ASSERT_TRUE(pixbuf) << (err ? err->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size);
  }
}

TEST(IconTheme, IndexListsEverySizeFolder) {
  const wv::icon::ThemeIcon sizes[] = {{16, nullptr, 0}, {512, nullptr, 0}};
  EXPECT_EQ(tray::iconThemeIndex(sizes),
            "[Icon Theme]\nName=Hicolor\nComment=Wrenvale's tray icon\nDirectories=16x16/apps,512x512/apps\n"
            "\n[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n"
            "\n[512x512/apps]\nSize=512\nContext=Applications\nType=Threshold\n");
}

}  // namespace
}  // namespace wv::test
