/*
 * Carries a WebKit context's downloads from the choice of a name to the notification at the end.
 * Each download has one Item, which the signal handlers receive as their data: deciding the
 * destination sets its path, arriving data refreshes its progress row, a failure is only recorded,
 * and the finish settles the outcome in ended(). The free functions at the top work out names,
 * folders and lengths for these steps. An Item is never freed inside its download's own signals;
 * it is marked ended and a zero-delay timer sweeps it away.
 */
#include "app/shell/downloads.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/notify/launch.h"
#include "common/log.h"
#include "common/timer.h"

namespace wv::shell {

std::string downloadName(std::string_view suggested) {
  // The last part of a path, whichever separator the site used.
  if (const auto cut = suggested.find_last_of("/\\"); cut != std::string_view::npos)
    suggested.remove_prefix(cut + 1);
  std::string name;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, compare
  // below 0x20 and be dropped.
  for (const char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  // A name of dots alone, such as "..", has nothing left after this and becomes "download".
  const auto start = name.find_first_not_of(". \t");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.empty()) return "download";
  // A name of mangled UTF-8 would be no name the file manager can show.
  GStr valid(g_utf8_make_valid(name.data(), gssize(name.size())));
  return valid.get();
}

std::string numberedName(std::string_view name, int n) {
  std::size_t dot = name.rfind('.');
  // "archive.tar.gz" numbers as "archive (1).tar.gz".
  if (dot != std::string_view::npos && dot > 0) {
    // In "archive.tar.gz" the last dot is at 11 and the one before it at 7; the four characters
    // between are ".tar", so the number goes in at 7. The dot > 0 test above also keeps dot - 1
    // from wrapping round.
    const std::size_t before = name.rfind('.', dot - 1);
    if (before != std::string_view::npos && before > 0 && name.substr(before, dot - before) == ".tar")
      dot = before;
  }
  // No dot, or only a leading one, means no extension: "README" becomes "README (1)" and
  // ".profile" becomes ".profile (1)".
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

// Numbering starts from the plain name each time, so with "a.txt" and "a (1).txt" taken the result
// is "a (2).txt". The answer holds only for the moment `taken` was asked, which is why saveTo()
// also forbids overwriting.
std::string freePath(const std::string& folder, std::string_view name,
                     const std::function<bool(const std::string&)>& taken) {
  auto in = [&](const std::string& file) {
    GStr path(g_build_filename(folder.c_str(), file.c_str(), nullptr));
    return std::string(path.get());
  };
  std::string path = in(std::string(name));
  for (int n = 1; taken(path); ++n) path = in(numberedName(name, n));
  return path;
}

// An empty downloadsDir counts like a null one. `home` must not be null, since it is then turned
// into a string as it is.
std::string downloadFolder(const char* downloadsDir, const char* home) {
  return downloadsDir && *downloadsDir ? downloadsDir : home;
}

bool responseDownloads(bool mainFrameMainResource, bool displayable) {
  return mainFrameMainResource && !displayable;
}

// An announced length of 0 means unknown and never counts as cut: 600 of 1000 is cut short, 600 of
// 0 is not.
bool cutShort(uint64_t received, uint64_t announced) { return announced > 0 && received < announced; }

namespace {

// A size as people read it ("812 bytes", "3.2 MB").
std::string sizeText(uint64_t bytes) {
  GStr text(g_format_size(bytes));
  return text.get();
}

constexpr unsigned kRowAfterMs = 1000;  // a download shorter than this shows no progress
// WebKit writes a download here until it is whole.
constexpr const char* kPartSuffix = ".wkdownload";

// GLib returns null when no Downloads folder is configured, and downloadFolder() then falls back
// to home.
std::string downloadsNow() {
  return downloadFolder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

std::string baseName(const std::string& path) {
  GStr name(g_path_get_basename(path.c_str()));
  return name.get();
}

}  // namespace

// One download, kept until the sweep after its end. The signal handlers, the row timer and the
// Cancel button hold its bare address, so it must not move; items_ keeps it behind a unique_ptr
// for that reason.
struct Downloads::Item {
  Item(Downloads& owner, WebKitDownload* download)
      : owner(owner), download(WEBKIT_DOWNLOAD(g_object_ref(download))) {}
  // The handlers go first, since the download or the chooser could otherwise call back with the
  // address of a dead Item. Destroying the row takes its label, bar and button along.
  ~Item() {
    g_signal_handlers_disconnect_by_data(download.get(), this);
    if (chooser) {
      g_signal_handlers_disconnect_by_data(chooser.get(), this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    }
    if (row) gtk_widget_destroy(row);
  }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Takes away what this download wrote: the file WebKit made for it, and
  // the part it was writing. Only when WebKit made the file, so never one
  // that was there before.
  void removePartial() const {
    if (!created || path.empty()) return;
    g_unlink((path + kPartSuffix).c_str());
    g_unlink(path.c_str());
  }

  Downloads& owner;
  GObj<WebKitDownload> download;
  bool ask = false;      // "Save … As": the person chooses where
  std::string path;      // where it is written; empty until decided
  std::string replaces;  // a file the person chose to replace, once the download is whole
  bool created = false;  // WebKit made the file at `path` for this download
  bool failed = false, cancelled = false;
  std::string error;
  bool ended = false;
  GObj<GtkFileChooserNative> chooser;
  GtkWidget* row = nullptr;  // in owner.rows_
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
  GSrc rowTimer;
};

Downloads::Downloads(WebKitWebContext* context, GtkWindow* window, GtkOverlay* overlay)
    : context_(context), window_(window), rows_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6)) {
  gtk_widget_set_halign(rows_, GTK_ALIGN_END);
  gtk_widget_set_valign(rows_, GTK_ALIGN_END);
  gtk_widget_set_margin_end(rows_, 12);
  gtk_widget_set_margin_bottom(rows_, 12);
  // Shown only while it holds a row: an overlay child takes the pointer
  // from the page where it lies.
  gtk_widget_set_no_show_all(rows_, TRUE);
  gtk_overlay_add_overlay(overlay, rows_);
  g_signal_connect(context_, "download-started", G_CALLBACK(onStarted), this);
}

Downloads::~Downloads() {
  g_signal_handlers_disconnect_by_data(context_, this);
  // The program is ending: a download still running would stay half
  // written.
  for (auto& item : items_) {
    // An ended item may still wait for its sweep; removing its files here would delete a download
    // that was saved.
    if (item->ended) continue;
    // Disconnected before the cancel, so that the resulting "failed" and "finished" do not run
    // ended() and raise a notice during destruction.
    g_signal_handlers_disconnect_by_data(item->download.get(), item.get());
    webkit_download_cancel(item->download.get());
    item->removePartial();
  }
}

// The context may announce this download through onStarted() as well; follow() gives both callers
// the same Item, whichever comes first. `ask` has to be set before "decide-destination" arrives,
// because onDecide() reads it to choose between the dialog and the Downloads folder.
void Downloads::saveAs(WebKitWebView* view, const char* uri) {
  GObj<WebKitDownload> download(webkit_web_view_download_uri(view, uri));
  follow(download.get()).ask = true;
}

void Downloads::onStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept {
  static_cast<Downloads*>(self)->follow(download);
}

// Returns the Item already made for this download, or makes one and connects its handlers. The
// lookup keeps a download from being connected twice, which would run ended() twice.
Downloads::Item& Downloads::follow(WebKitDownload* download) {
  for (auto& item : items_)
    if (item->download.get() == download) return *item;
  Item& item = *items_.emplace_back(std::make_unique<Item>(*this, download));
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecide), &item);
  g_signal_connect(download, "created-destination", G_CALLBACK(onCreated), &item);
  g_signal_connect(download, "received-data", G_CALLBACK(onReceived), &item);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), &item);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), &item);
  return item;
}

// Without `ask` the destination is set before this returns. With it, the TRUE below tells WebKit
// to wait, and onChooser() sets the destination or cancels later.
gboolean Downloads::onDecide(WebKitDownload*, const char* suggested, gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  const std::string name = downloadName(suggested ? suggested : "");
  if (item.ask) {
    item.owner.ask(item, name);
  } else {
    const std::string folder = downloadsNow();
    g_mkdir_with_parents(folder.c_str(), 0700);
    item.owner.saveTo(item,
                      freePath(folder, name, [&](const std::string& p) { return item.owner.taken(p); }));
  }
  // Decided, or to be decided once the person chose.
  return TRUE;
}

// Returns while the dialog is still open; the Item holds the chooser, and onChooser() goes on with
// the answer.
void Downloads::ask(Item& item, const std::string& name) {
  item.chooser.reset(
      gtk_file_chooser_native_new("Save File", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(item.chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, downloadsNow().c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  g_signal_connect(item.chooser.get(), "response", G_CALLBACK(onChooser), &item);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(item.chooser.get()));
}

void Downloads::onChooser(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  GStr chosen(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                              : nullptr);
  // Closing the dialog counts as cancelling too. The cancel comes back as "failed" and "finished",
  // so the Item ends by the usual route, with an empty path and nothing to remove.
  if (!chosen) {
    webkit_download_cancel(item.download.get());
    return;
  }
  Downloads& owner = item.owner;
  const std::string path = chosen.get();
  if (!owner.taken(path)) {
    owner.saveTo(item, path);
    return;
  }
  // The person agreed to replace that file: the download goes beside it and
  // takes its place only once it is whole, so a failure loses nothing.
  item.replaces = path;
  // With "a.pdf" chosen and present, the data goes to "a (1).pdf" in the same folder, and ended()
  // renames it to "a.pdf". Staying in one folder keeps that a plain rename within one file system.
  GStr folder(g_path_get_dirname(path.c_str()));
  owner.saveTo(item,
               freePath(folder.get(), baseName(path), [&](const std::string& p) { return owner.taken(p); }));
}

void Downloads::saveTo(Item& item, const std::string& path) {
  // Set before WebKit starts writing, so that taken() already reserves the name against other
  // downloads.
  item.path = path;
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  // Never over a file: one that came meanwhile fails the download instead.
  webkit_download_set_allow_overwrite(item.download.get(), FALSE);
  webkit_download_set_destination(item.download.get(), uri.get());
  // The delay counts from here, so time spent in the file chooser does not bring up a row.
  item.rowTimer = attachTimer(g_timeout_source_new(kRowAfterMs), onShowRow, &item);
}

// The part file counts as well, because WebKit would write to that name. Running items are checked
// too, since a download just given its path may have nothing on disk yet; an item without a path
// matches nothing.
bool Downloads::taken(const std::string& path) const {
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ||
      g_file_test((path + kPartSuffix).c_str(), G_FILE_TEST_EXISTS))
    return true;
  return std::ranges::any_of(items_, [&](const auto& item) { return !item->ended && item->path == path; });
}

// This flag is what allows removePartial() to delete. If WebKit refuses the destination because a
// file already stands there, the flag stays false and that file is left alone.
void Downloads::onCreated(WebKitDownload*, const char*, gpointer data) noexcept {
  static_cast<Item*>(data)->created = true;
}

gboolean Downloads::onShowRow(gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  item.rowTimer.reset();
  item.owner.showRow(item);
  return G_SOURCE_REMOVE;
}

void Downloads::showRow(Item& item) {
  item.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_style_context_add_class(gtk_widget_get_style_context(item.row), "app-notification");
  item.label = gtk_label_new(baseName(item.path).c_str());
  gtk_label_set_ellipsize(GTK_LABEL(item.label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(item.label), 40);
  item.bar = gtk_progress_bar_new();
  gtk_widget_set_valign(item.bar, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(item.bar, 160, -1);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  g_signal_connect(cancel, "clicked", G_CALLBACK(onCancel), &item);
  gtk_box_pack_start(GTK_BOX(item.row), item.label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(item.row), item.bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(item.row), cancel, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(rows_), item.row);
  gtk_widget_show_all(item.row);
  gtk_widget_show(rows_);
  // Fills in the text and bar at once instead of waiting for the next data; onReceived() ignores
  // the length argument and reads the totals from the download.
  onReceived(item.download.get(), 0, &item);
}

// Does nothing until the row exists. With a known length it shows "got of whole" and a fraction;
// with no response or a length of 0 it shows only the bytes so far and lets the bar pulse.
void Downloads::onReceived(WebKitDownload* download, guint64, gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  if (!item.row) return;
  const double done = webkit_download_get_estimated_progress(download);
  const uint64_t got = webkit_download_get_received_data_length(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const uint64_t whole = response ? webkit_uri_response_get_content_length(response) : 0;
  const std::string text =
      baseName(item.path) + " — " + (whole > 0 ? sizeText(got) + " of " + sizeText(whole) : sizeText(got));
  gtk_label_set_text(GTK_LABEL(item.label), text.c_str());
  if (whole > 0)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(item.bar), done);
  else
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(item.bar));
}

void Downloads::onCancel(GtkButton*, gpointer data) noexcept {
  webkit_download_cancel(static_cast<Item*>(data)->download.get());
}

// Only records the outcome: WebKit emits "finished" after "failed", and onFinished() does the
// ending for both cases.
void Downloads::onFailed(WebKitDownload*, GError* error, gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  item.failed = true;
  item.cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  item.error = error->message;
}

void Downloads::onFinished(WebKitDownload* download, gpointer data) noexcept {
  auto& item = *static_cast<Item*>(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const uint64_t got = webkit_download_get_received_data_length(download);
  const uint64_t announced = response ? webkit_uri_response_get_content_length(response) : 0;
  // A failure already recorded keeps its own error text; the length test is only for downloads
  // WebKit considers complete.
  if (!item.failed && cutShort(got, announced)) {
    item.failed = true;
    item.error = "the connection ended after " + sizeText(got) + " of " + sizeText(announced);
  }
  item.owner.ended(item);
}

// Runs inside the "finished" signal, so the Item must outlive this call; the sweep removes it from
// the main loop. One pending sweep serves all the downloads that end before it runs.
void Downloads::ended(Item& item) {
  item.ended = true;
  // Without this a row could still appear for a download that is over.
  item.rowTimer.reset();
  if (!sweep_) sweep_ = attachTimer(g_timeout_source_new(0), onSweep, this);
  // The path is empty when the download ended before a destination was decided, for example at a
  // cancelled chooser.
  const std::string name = item.path.empty() ? std::string("The download") : baseName(item.path);
  if (item.failed) {
    // A cancel by the person also comes this way: its files are removed and the log gets a line,
    // but no notification is shown.
    item.removePartial();
    logLine("a download ended without its file (" + name + "): " + item.error);
    if (!item.cancelled)
      notify({.title = "Download failed",
              .body = "“" + name + "” could not be saved: " + item.error,
              .icon = "dialog-error",
              .urgency = app::Urgency::kNormal,
              .actions = {},
              .fallbackBody = {}});
    return;
  }
  // If the rename fails, the path stays at the numbered file, and the log and the notification
  // name the place where the data really is.
  if (!item.replaces.empty() && g_rename(item.path.c_str(), item.replaces.c_str()) == 0)
    item.path = item.replaces;
  logLine("a download was saved as " + item.path);
  GStr folder(g_path_get_dirname(item.path.c_str()));
  GStr uri(g_filename_to_uri(item.path.c_str(), nullptr, nullptr));
  // The actions carry their own copies of the URI and the path, because a click can come long
  // after the Item was swept.
  notify({.title = "Download finished",
          .body = "“" + baseName(item.path) + "” is in " + baseName(folder.get()) + ".",
          .icon = "folder-download",
          .urgency = app::Urgency::kNormal,
          .actions = {{.key = "open",
                       .label = "Open",
                       .run = [file = std::string(uri.get())](
                                  const std::string& token) { (void)app::openWithToken(file, token); }},
                      {.key = "show",
                       .label = "Show in folder",
                       .run = [path = item.path](
                                  const std::string& token) { (void)app::showInFolder(path, token); }}},
          .fallbackBody = "Saved as " + item.path});
}

void Downloads::notify(app::Notice notice) {
  if (!notifier_) notifier_.emplace();
  notifier_->show(std::move(notice));
}

gboolean Downloads::onSweep(gpointer self) noexcept {
  auto* downloads = static_cast<Downloads*>(self);
  // Cleared first, so that the next download to end can arm a new sweep.
  downloads->sweep_.reset();
  std::erase_if(downloads->items_, [](const auto& item) { return item->ended; });
  // Asked after the erase, which destroyed the rows of the ended items; the box is hidden once no
  // running download has a row.
  const bool rows = std::ranges::any_of(downloads->items_, [](const auto& item) { return item->row; });
  if (!rows) gtk_widget_hide(downloads->rows_);
  return G_SOURCE_REMOVE;
}

}  // namespace wv::shell
