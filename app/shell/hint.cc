/*
 * Shows a brief label at the top centre of an overlay and hides it again by a timer. The label is
 * made once, stays hidden between notes and is reused by each show().
 */
#include "app/shell/hint.h"

#include "common/timer.h"

namespace wv::shell {

namespace {

constexpr guint kShownMs = 3000;

}  // namespace

Hint::Hint(GtkOverlay* overlay) : label_(gtk_label_new(nullptr)) {
  gtk_widget_set_halign(label_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(label_, 24);
  gtk_style_context_add_class(gtk_widget_get_style_context(label_), "app-notification");
  gtk_widget_set_no_show_all(label_, TRUE);
  gtk_overlay_add_overlay(overlay, label_);
  // A note to read, never in the way of the page below.
  gtk_overlay_set_overlay_pass_through(overlay, label_, TRUE);
}

void Hint::show(const char* text) {
  gtk_label_set_text(GTK_LABEL(label_), text);
  gtk_widget_show(label_);
  // A note shown while another is up replaces its timer, so the new text gets its full three
  // seconds.
  timer_ = attachTimer(g_timeout_source_new(kShownMs), onTimeout, this);
}

gboolean Hint::onTimeout(gpointer self) noexcept {
  auto* hint = static_cast<Hint*>(self);
  hint->timer_.reset();
  gtk_widget_hide(hint->label_);
  return G_SOURCE_REMOVE;
}

}  // namespace wv::shell
