// The notices as the keyboard and a screen reader meet them: the close button has a name,
// the text takes no Tab stop, Escape closes the notice, and a notice that closes with the
// keyboard in it says so, so the keyboard can go back to the page.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "page/notices.h"

namespace quolta::shell {
namespace {

class NoticesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quolta::testing::init_gui()) << "no display (run under Xvfb)"; }

  NoticesTest() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    page_ = gtk_entry_new();  // stands for the page
    gtk_box_pack_start(GTK_BOX(box), page_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), notices_.widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(page_);
    notices_.on_keyboard_left([this] { ++keyboard_left_; });
  }
  ~NoticesTest() override { gtk_widget_destroy(GTK_WIDGET(window_)); }

  // The widgets inside `widget` that the keyboard can reach, in Tab order.
  static void tab_stops(GtkWidget* widget, std::vector<GtkWidget*>& stops) {
    if (!gtk_widget_is_drawable(widget)) return;
    if (gtk_widget_get_can_focus(widget)) stops.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
      gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
        tab_stops(child, *static_cast<std::vector<GtkWidget*>*>(data));
      }, &stops);
    }
  }

  static std::string accessible_name(GtkWidget* widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name ? name : "";
  }

  GtkWindow* window_;
  GtkWidget* page_;
  Notices notices_;
  int keyboard_left_ = 0;
};

TEST_F(NoticesTest, OnlyNamedButtonsAreTabStops) {
  notices_.add(GTK_MESSAGE_QUESTION, "example.com wants to show notifications", {{"Allow", {}}, {"Deny", {}}});
  std::vector<GtkWidget*> stops;
  tab_stops(notices_.bars().at(0), stops);
  std::vector<std::string> names;
  for (GtkWidget* stop : stops) {
    EXPECT_TRUE(GTK_IS_BUTTON(stop)) << G_OBJECT_TYPE_NAME(stop) << " takes a Tab stop";
    names.push_back(accessible_name(stop));
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Allow", "Close", "Deny"}));
}

TEST_F(NoticesTest, EscapeClosesANoticeAndTheKeyboardGoesBackOnlyFromANoticeThatHadIt) {
  int allowed = 0;
  notices_.add(GTK_MESSAGE_QUESTION, "Question", {{"Allow", [&] { ++allowed; }}});
  const NoticeId other = notices_.add(GTK_MESSAGE_INFO, "Other");

  // Closed while the keyboard is in the page: nothing to give back.
  notices_.close(other);
  EXPECT_EQ(keyboard_left_, 0);

  GtkWidget* bar = notices_.bars().at(0);
  ASSERT_TRUE(gtk_widget_child_focus(bar, GTK_DIR_TAB_FORWARD));
  GtkWidget* focus = gtk_window_get_focus(window_);
  ASSERT_TRUE(GTK_IS_BUTTON(focus));
  EXPECT_EQ(accessible_name(focus), "Allow");
  gtk_widget_activate(focus);  // Enter or Space on it: the button is pressed for a moment
  EXPECT_TRUE(quolta::testing::iterate_until([&] { return allowed == 1; }, std::chrono::seconds(10)));

  // Escape is the info bar's "close" key.
  g_signal_emit_by_name(bar, "close");
  EXPECT_TRUE(notices_.texts().empty());
  EXPECT_EQ(keyboard_left_, 1);
}

}  // namespace
}  // namespace quolta::shell
