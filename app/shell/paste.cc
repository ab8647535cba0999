// Control+V or Shift+Insert with only an image on the CLIPBOARD selection:
// the image goes to the page as a PNG file in a paste event, and the key
// ends there. Anything else (text on the clipboard, no image, an image too
// large) lets the key go on to the web view as an ordinary paste. A PNG the
// owner offers goes to the page as it came: decoding a screenshot only to
// encode it again would cost most of a second.
#include "app/shell/paste.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <memory>

#include "app/shell/paste_js.h"
#include "common/gobj.h"

namespace wv::shell {
namespace {

struct SelectionDataFree {
  void operator()(GtkSelectionData* d) const noexcept { gtk_selection_data_free(d); }
};
using SelectionData = std::unique_ptr<GtkSelectionData, SelectionDataFree>;

// What the owner offers, asked once.
struct Offer {
  bool text = false, png = false, image = false;
};

Offer offerOf(GtkClipboard* clipboard) {
  GdkAtom* raw = nullptr;
  gint n = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &raw, &n)) return {};
  std::unique_ptr<GdkAtom, GFreeDeleter> targets(raw);
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  return {gtk_targets_include_text(targets.get(), n) != FALSE,
          std::find(targets.get(), targets.get() + n, png) != targets.get() + n,
          gtk_targets_include_image(targets.get(), n, FALSE) != FALSE};
}

// Hands the PNG to the page in a paste event.
void pastePng(WebKitWebView* view, std::string_view png) {
  GStr base64(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
  const std::string script = pasteScript(base64.get());
  base64.reset();
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The owner's PNG bytes as they are.
bool pasteOfferedPng(WebKitWebView* view, GtkClipboard* clipboard) {
  SelectionData data(gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("image/png")));
  if (!data) return false;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data.get(), &length);
  std::string_view png(reinterpret_cast<const char*>(bytes), bytes ? std::size_t(length) : 0);
  if (!pasteSizeOk(png.size()) || !isPng(png)) return false;
  pastePng(view, png);
  return true;
}

// The owner's image in another format, encoded as PNG.
bool pasteEncodedImage(WebKitWebView* view, GtkClipboard* clipboard) {
  GObj<GdkPixbuf> image(gtk_clipboard_wait_for_image(clipboard));
  if (!image) return false;
  gchar* raw = nullptr;
  gsize size = 0;
  const bool encoded = gdk_pixbuf_save_to_buffer(image.get(), &raw, &size, "png", nullptr, nullptr);
  GStr png(raw);
  image.reset();
  if (!encoded || !pasteSizeOk(size)) return false;
  pastePng(view, std::string_view(png.get(), size));
  return true;
}

}  // namespace

bool isPasteKey(unsigned state, unsigned keyval) {
  if ((state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == GDK_CONTROL_MASK &&
      (keyval == GDK_KEY_V || keyval == GDK_KEY_v))
    return true;
  return (state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) == GDK_SHIFT_MASK && keyval == GDK_KEY_Insert;
}

bool pasteSizeOk(std::size_t pngBytes) { return pngBytes >= 1 && pngBytes <= kPasteMaxBytes; }

PasteSource pasteSourceOf(bool text, bool png, bool image) {
  if (text) return PasteSource::kNone;
  if (png) return PasteSource::kPng;
  return image ? PasteSource::kImage : PasteSource::kNone;
}

bool isPng(std::string_view bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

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
  const Offer offer = offerOf(clipboard);
  switch (pasteSourceOf(offer.text, offer.png, offer.image)) {
    case PasteSource::kPng:
      return pasteOfferedPng(view, clipboard);
    case PasteSource::kImage:
      return pasteEncodedImage(view, clipboard);
    case PasteSource::kNone:
      return false;
  }
  return false;
}

}  // namespace wv::shell
