/*
 * Shows notices as info bars stacked in one box, with a record for each open one in `notices_`,
 * oldest first. Adding builds the widgets and fills them through `set_content`, which updating
 * uses again; progress changes only the text and the bar. A press comes back through the info
 * bar's "response" signal, where the response id selects either closing or the action of a button.
 * Closing removes the record, the widgets and the reference held on the bar together, so an id
 * that is no longer found means a closed notice.
 */
#include "page/notices.h"

#include <algorithm>

#include "common/i18n.h"

namespace quolta::shell {

// One info bar; the buttons' actions are kept by response id.
class Notice {
 public:
  // Ids are handed out from 1, so 0 names no notice and updating it adds a new one.
  NoticeId id = 0;
  // The record owns a reference to the bar; the other widgets belong to the bar and go with it.
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* progress_bar = nullptr;  // shown only while there is progress to show
  std::string text;
  std::optional<NoticeProgress> progress;
  std::vector<NoticeButton> buttons;
  // Kept in step with `buttons`, so the old widgets can be destroyed when the content is replaced.
  std::vector<GtkWidget*> button_widgets;
};

namespace {

// The info bar's own close button shows only an icon; it gets the name a screen reader
// says and the tooltip a mouse user sees.
void name_close_button(GtkInfoBar* bar) {
  GObject* button = gtk_widget_get_template_child(GTK_WIDGET(bar), GTK_TYPE_INFO_BAR, "close_button");
  // The lookup by name may find nothing; the button then keeps what GTK gave it.
  if (!GTK_IS_WIDGET(button)) return;
  gtk_widget_set_tooltip_text(GTK_WIDGET(button), _("Close"));
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(button)), _("Close"));
}

bool has_keyboard(GtkWidget* bar) {
  // For a bar that is in no window this returns the topmost widget instead, hence the window check
  // before asking for the focus.
  GtkWidget* toplevel = gtk_widget_get_toplevel(bar);
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  return focus && (focus == bar || gtk_widget_is_ancestor(focus, bar));
}

void set_text(Notice& notice, const std::string& text) {
  // Progress calls may repeat the same text; the label is then left untouched.
  if (text == notice.text) return;
  gtk_label_set_text(GTK_LABEL(notice.label), text.c_str());
  notice.text = text;
}

void set_progress(Notice& notice, std::optional<NoticeProgress> progress) {
  auto* bar = GTK_PROGRESS_BAR(notice.progress_bar);
  if (!progress) {
    gtk_widget_hide(notice.progress_bar);
  } else {
    if (progress->fraction) {
      // A fraction outside the range is limited for the bar only: 1.2 fills it, while the record
      // below keeps 1.2 and `shown` returns it.
      gtk_progress_bar_set_fraction(bar, std::clamp(*progress->fraction, 0.0, 1.0));
    } else {
      gtk_progress_bar_pulse(bar);
    }
    gtk_widget_show(notice.progress_bar);
  }
  notice.progress = progress;
}

void set_content(Notice& notice, GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons) {
  gtk_info_bar_set_message_type(GTK_INFO_BAR(notice.bar), type);
  set_text(notice, text);
  set_progress(notice, std::nullopt);
  // The old buttons must go before their actions are replaced, as their response ids would
  // otherwise select actions from the new list.
  for (GtkWidget* button : notice.button_widgets) gtk_widget_destroy(button);
  notice.button_widgets.clear();
  notice.buttons = std::move(buttons);
  for (std::size_t i = 0; i < notice.buttons.size(); ++i) {
    // The response id is the index of the action: the second button sends 1 and runs `buttons[1]`.
    // GTK's own responses are negative, so they cannot clash with it.
    GtkWidget* button =
        gtk_info_bar_add_button(GTK_INFO_BAR(notice.bar), notice.buttons[i].label.c_str(), static_cast<int>(i));
    notice.button_widgets.push_back(button);
  }
}

}  // namespace

Notices::Notices() : area_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
  // Takes ownership of the floating reference, so the box stays valid for this object even after
  // its container is destroyed.
  g_object_ref_sink(area_);
  // A show-all on the window would otherwise reveal the empty area.
  gtk_widget_set_no_show_all(area_, TRUE);
}

Notices::~Notices() {
  for (Notice* notice : notices_) {
    // The bar may live on in the box for a while, so its handler must not keep a pointer to this
    // object.
    g_signal_handlers_disconnect_by_data(notice->bar, this);
    g_object_unref(notice->bar);
    delete notice;
  }
  g_object_unref(area_);
}

Notice* Notices::find(NoticeId id) const {
  const auto found = std::ranges::find(notices_, id, &Notice::id);
  return found == notices_.end() ? nullptr : *found;
}

NoticeId Notices::add(GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons) {
  auto* notice = new Notice();
  notice->id = next_id_++;
  notice->bar = gtk_info_bar_new();
  // This is the record's own reference. The floating one from the constructor is taken over by the
  // box when the bar is packed.
  g_object_ref(notice->bar);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice->bar), TRUE);
  name_close_button(GTK_INFO_BAR(notice->bar));
  notice->label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(notice->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(notice->label), 0);
  // Selectable with the mouse (to copy a file name), but no stop for Tab: the keyboard
  // goes from button to button, and the screen reader reads the text with the notice.
  gtk_label_set_selectable(GTK_LABEL(notice->label), TRUE);
  gtk_widget_set_can_focus(notice->label, FALSE);
  notice->progress_bar = gtk_progress_bar_new();
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(notice->progress_bar), 0.1);
  // Keeps the show-all calls on the bar from revealing it; `set_progress` alone decides whether it
  // is seen.
  gtk_widget_set_no_show_all(notice->progress_bar, TRUE);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_pack_start(GTK_BOX(column), notice->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), notice->progress_bar, FALSE, FALSE, 0);
  GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(notice->bar));
  gtk_box_pack_start(GTK_BOX(content), column, TRUE, TRUE, 0);
  set_content(*notice, type, text, std::move(buttons));
  g_signal_connect(notice->bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, int response, gpointer data) {
                     auto* self = static_cast<Notices*>(data);
                     const auto found = std::ranges::find(self->notices_, GTK_WIDGET(bar), &Notice::bar);
                     if (found == self->notices_.end()) return;
                     Notice* notice = *found;
                     // The close button, or Escape (the info bar's key for "cancel").
                     if (response == GTK_RESPONSE_CLOSE || response == GTK_RESPONSE_CANCEL) {
                       self->close(notice->id);
                     } else if (response >= 0 && static_cast<std::size_t>(response) < notice->buttons.size()) {
                       // Copied: the action may update or close this very notice.
                       const auto pressed = notice->buttons[static_cast<std::size_t>(response)].pressed;
                       // The action may have closed the notice, so the record must not be used
                       // after this call.
                       if (pressed) pressed();
                     }
                   }),
                   this);
  notices_.push_back(notice);
  gtk_box_pack_start(GTK_BOX(area_), notice->bar, FALSE, FALSE, 0);
  gtk_widget_show_all(notice->bar);
  gtk_widget_show(area_);
  return notice->id;
}

NoticeId Notices::update(NoticeId id, GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons) {
  Notice* notice = find(id);
  // The new notice gets a new id, so callers have to keep the returned one.
  if (!notice) return add(type, text, std::move(buttons));
  set_content(*notice, type, text, std::move(buttons));
  gtk_widget_show_all(notice->bar);
  return id;
}

void Notices::show_progress(NoticeId id, const std::string& text, NoticeProgress progress) {
  Notice* notice = find(id);
  if (!notice) return;
  set_text(*notice, text);
  set_progress(*notice, progress);
}

void Notices::close(NoticeId id) {
  Notice* notice = find(id);
  if (!notice) return;
  // Taken out first, so a call that comes back in while the widgets are destroyed no longer finds
  // this notice.
  std::erase(notices_, notice);
  // Must be read before the bar is destroyed, since the focus leaves it then.
  const bool had_keyboard = has_keyboard(notice->bar);
  g_signal_handlers_disconnect_by_data(notice->bar, this);
  gtk_widget_destroy(notice->bar);
  g_object_unref(notice->bar);
  delete notice;
  if (notices_.empty()) gtk_widget_hide(area_);
  // Runs last, when the list and the area already reflect the closing.
  if (had_keyboard && keyboard_left_) keyboard_left_();
}

std::vector<std::string> Notices::texts() const {
  std::vector<std::string> texts;
  for (const Notice* notice : notices_) texts.push_back(notice->text);
  return texts;
}

std::vector<GtkWidget*> Notices::bars() const {
  std::vector<GtkWidget*> bars;
  // The pointers are borrowed: each one is good only while its notice is open.
  for (const Notice* notice : notices_) bars.push_back(notice->bar);
  return bars;
}

std::vector<ShownNotice> Notices::shown() const {
  std::vector<ShownNotice> shown;
  for (const Notice* notice : notices_) shown.push_back({notice->text, notice->progress});
  return shown;
}

}  // namespace quolta::shell
