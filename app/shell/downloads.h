// The window's downloads. Each one goes to the user's Downloads folder (home
// when the desktop names none) under a name no file there has yet, so that
// no file of the user's is ever overwritten or deleted; "Save … As" asks
// where with the desktop's file chooser. A download that takes more than a
// moment shows its progress, with a way to cancel it, at the foot of the
// window; its end brings a notification, with actions that open the file or
// show it in its folder, or says that it failed. What a failed or cancelled download wrote is
// removed, never a file it did not make.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/notify/notifier.h"
#include "common/gobj.h"

namespace wv::shell {

// A name from a site made safe to save under: its last path part, without
// control characters and leading dots or blanks; "download" when nothing is
// left.
std::string downloadName(std::string_view suggested);

// `name` with " (n)" before its extension ("report (1).txt"; a ".tar.*"
// archive keeps both parts of its extension together).
std::string numberedName(std::string_view name, int n);

// The first of `folder`/`name`, then `name` numbered from 1, that `taken`
// says is free.
std::string freePath(const std::string& folder, std::string_view name,
                     const std::function<bool(const std::string&)>& taken);

// Where downloads go: the desktop's Downloads folder, else the home folder.
std::string downloadFolder(const char* downloadsDir, const char* home);

// Whether a response goes to a download rather than into the view: the
// page's own document (not a frame's) of a type the view cannot show.
bool responseDownloads(bool mainFrameMainResource, bool displayable);

// Whether a download that WebKit reports finished was cut short: fewer bytes
// came than the server announced (a connection that ended early reads as
// the end of the file). A decoded body is never smaller than its encoding,
// so a compressed answer does not count as cut.
bool cutShort(uint64_t received, uint64_t announced);

class Downloads {
 public:
  // Follows the downloads of `context`; progress shows in `overlay`, the
  // file chooser over `window`.
  Downloads(WebKitWebContext* context, GtkWindow* window, GtkOverlay* overlay);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Downloads `uri` of `view` after asking the person where.
  void saveAs(WebKitWebView* view, const char* uri);

 private:
  struct Item;

  static void onStarted(WebKitWebContext* context, WebKitDownload* download, gpointer self) noexcept;
  static gboolean onDecide(WebKitDownload* download, const char* suggested, gpointer item) noexcept;
  static void onCreated(WebKitDownload* download, const char* destination, gpointer item) noexcept;
  static void onReceived(WebKitDownload* download, guint64 length, gpointer item) noexcept;
  static void onFailed(WebKitDownload* download, GError* error, gpointer item) noexcept;
  static void onFinished(WebKitDownload* download, gpointer item) noexcept;
  static void onChooser(GtkNativeDialog* chooser, gint response, gpointer item) noexcept;
  static void onCancel(GtkButton* button, gpointer item) noexcept;
  static gboolean onShowRow(gpointer item) noexcept;
  static gboolean onSweep(gpointer self) noexcept;

  Item& follow(WebKitDownload* download);
  void ask(Item& item, const std::string& name);
  void saveTo(Item& item, const std::string& path);
  void showRow(Item& item);
  void ended(Item& item);
  void notify(app::Notice notice);
  // Whether `path` is a file already or the destination of a running download.
  bool taken(const std::string& path) const;

  WebKitWebContext* context_;
  GtkWindow* window_;
  GtkWidget* rows_;  // the progress rows, at the foot of the view (the overlay's)
  std::vector<std::unique_ptr<Item>> items_;
  GSrc sweep_;                             // lets go of ended downloads outside their own signals
  std::optional<app::Notifier> notifier_;  // started at the first notice
};

}  // namespace wv::shell
