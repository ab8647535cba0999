// Control+V or Shift+Insert with only an image on the CLIPBOARD selection:
// the image goes to the page as a PNG file in a paste event, and the key
// ends there. Anything else (text on the clipboard, no image, an image too
// large) lets the key go on to the web view as an ordinary paste.
#include "app/shell/paste.h"

#include <gdk/gdkkeysyms.h>

#include "app/shell/paste_js.h"
#include "common/gobj.h"

namespace wv::shell {

bool isPasteKey(unsigned state, unsigned keyval) {
  if ((state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == GDK_CONTROL_MASK &&
      (keyval == GDK_KEY_V || keyval == GDK_KEY_v))
    return true;
  return (state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) == GDK_SHIFT_MASK && keyval == GDK_KEY_Insert;
}

bool pasteSizeOk(std::size_t pngBytes) { return pngBytes >= 1 && pngBytes <= kPasteMaxBytes; }

std::string pasteScript(std::string_view base64) {
  // The base64 alphabet needs no escaping inside a double-quoted literal.
  std::string script(kPasteJs);
  script.reserve(script.size() + base64.size() + 8);
  script += "(\"";
  script += base64;
  script += "\");";
  return script;
}

bool pasteImageOnKey(WebKitWebView* view, const GdkEventKey& event) {
  if (!isPasteKey(event.state, event.keyval)) return false;
  // Each wait runs the main loop until the clipboard's owner answers.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (gtk_clipboard_wait_is_text_available(clipboard)) return false;
  if (!gtk_clipboard_wait_is_image_available(clipboard)) return false;
  GObj<GdkPixbuf> image(gtk_clipboard_wait_for_image(clipboard));
  if (!image) return false;

  gchar* raw = nullptr;
  gsize size = 0;
  const bool encoded = gdk_pixbuf_save_to_buffer(image.get(), &raw, &size, "png", nullptr, nullptr);
  GStr png(raw);
  image.reset();
  if (!encoded || !pasteSizeOk(size)) return false;
  GStr base64(g_base64_encode(reinterpret_cast<const guchar*>(png.get()), size));
  png.reset();
  const std::string script = pasteScript(base64.get());
  base64.reset();
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return true;
}

}  // namespace wv::shell
