// Message dialogs on real GTK under X: shown from other threads, answered by real clicks,
// keys and window-close requests through xdotool and the close_window fixture program.
#include "shell/dialog.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui_support.h"
#include "probe_runner.h"
#include "app/app_state.h"

// Last: X11 headers define macros (None, Status) that clash with the test framework.
#include <gdk/gdkx.h>

namespace quolta::shell {
namespace {

using quolta::testing::iterate_until;

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quolta::testing::init_gui()) << "no display: run under xvfb-run"; }

  void SetUp() override {
    state_ = std::make_shared<AppState>();  // this thread is its UI thread
    state_->config.product_name = "Quolta";
    state_->loop_running = true;
  }

  AppHandle app() const { return AppHandle(state_); }

  std::future<bool> show(MessageDialog dialog) {
    return std::async(std::launch::async,
                      [app = app(), dialog = std::move(dialog)] { return blocking_show(app, dialog); });
  }

  // Keeps the loop turning until the answer is there. When it does not come, every dialog
  // still open is destroyed (which answers "no"), so the failing test ends instead of
  // waiting for ever on its other answers.
  static bool answer_of(std::future<bool>& answer) {
    const auto ready = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!iterate_until(ready)) {
      ADD_FAILURE() << "the dialog was never answered";
      destroy_open_dialogs();
      iterate_until(ready);
      return false;
    }
    return answer.get();
  }

  static void destroy_open_dialogs() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_widget_destroy(GTK_WIDGET(w->data));
    }
    g_list_free(toplevels);
  }

  // The mapped message dialog titled `title`, if there is one now.
  static GtkWidget* mapped_dialog(const std::string& title) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w; w = w->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
      if (GTK_IS_MESSAGE_DIALOG(w->data) && t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        found = GTK_WIDGET(w->data);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // The dialog titled `title`, once it is on the screen.
  static GtkWidget* dialog_titled(const std::string& title) {
    GtkWidget* found = nullptr;
    iterate_until([&] { return (found = mapped_dialog(title)) != nullptr; });
    return found;
  }

  // Runs a command line while the loop keeps turning; its exit status.
  static int run_while_looping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    EXPECT_TRUE(iterate_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return done.get();
  }

  static unsigned long xid(GtkWidget* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(window)); }

  // A real pointer click in the middle of the dialog's button for `response`. The dialog is
  // raised first: two dialogs open at the same place, and without a window manager either
  // may be on top. The pointer is moved away first, since --sync waits for a movement that
  // would never come when it is already there.
  static void click(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr) << "no button for response " << response;
    gdk_window_raise(gtk_widget_get_window(dialog));
    gdk_display_sync(gtk_widget_get_display(dialog));
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(button, dialog, gtk_widget_get_allocated_width(button) / 2,
                                     gtk_widget_get_allocated_height(button) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(dialog), &origin_x, &origin_y);
    ASSERT_EQ(run_while_looping(fmt::format("xdotool mousemove 1 1 mousemove --sync {} {} click 1", origin_x + x, origin_y + y)), 0);
  }

  static void press_escape(GtkWidget* dialog) {
    ASSERT_EQ(run_while_looping(fmt::format("xdotool windowfocus --sync {} key Escape", xid(dialog))), 0);
  }

  // The close request a window manager sends when the user closes the window.
  static void close_window(GtkWidget* dialog) {
    const auto program = quolta::testing::fixture_program("close_window");
    ASSERT_EQ(run_while_looping(fmt::format("{} {}", program.string(), xid(dialog))), 0);
  }

  static std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    GtkWidget* any = nullptr;
    for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_CANCEL}) {
      if (!any) any = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    }
    if (!any) return labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(any)));
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_BUTTON(c->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(c->data)));
    }
    g_list_free(children);
    return labels;
  }

  std::shared_ptr<AppState> state_;
};

TEST_F(DialogTest, ButtonFormsAcceptOnlyTheirAcceptingButton) {
  struct Case {
    const char* name;
    Buttons buttons;
    int click;
    bool expected;
  };
  const Case cases[] = {
      {"restart now", ButtonsOkCancelCustom{"Restart now", "Later"}, GTK_RESPONSE_OK, true},
      {"later", ButtonsOkCancelCustom{"Restart now", "Later"}, GTK_RESPONSE_CANCEL, false},
      {"ok", ButtonsOk{}, GTK_RESPONSE_OK, true},
      {"ok-cancel cancel", ButtonsOkCancel{}, GTK_RESPONSE_CANCEL, false},
      {"yes-no yes", ButtonsYesNo{}, GTK_RESPONSE_YES, true},
      {"yes-no no", ButtonsYesNo{}, GTK_RESPONSE_NO, false},
      {"yes-no-cancel yes", ButtonsYesNoCancel{}, GTK_RESPONSE_YES, true},
      {"yes-no-cancel cancel", ButtonsYesNoCancel{}, GTK_RESPONSE_CANCEL, false},
      {"custom ok", ButtonsOkCustom{"Fine"}, GTK_RESPONSE_OK, true},
      {"custom yes", ButtonsYesNoCancelCustom{"Keep", "Drop", "Stop"}, GTK_RESPONSE_YES, true},
      {"custom no", ButtonsYesNoCancelCustom{"Keep", "Drop", "Stop"}, GTK_RESPONSE_NO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = show({c.name, "Choose.", MessageKind::info, c.buttons});
    GtkWidget* dialog = dialog_titled(c.name);
    ASSERT_NE(dialog, nullptr);
    click(dialog, c.click);
    EXPECT_EQ(answer_of(answer), c.expected);
  }
}

TEST_F(DialogTest, AddedButtonsKeepTheirLabelsAndOrder) {
  auto answer = show({"Update available", "A new version is ready.", MessageKind::info,
                      ButtonsOkCancelCustom{"Restart now", "Later"}});
  GtkWidget* dialog = dialog_titled("Update available");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Restart now", "Later"}));
  click(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(answer_of(answer));

  auto three = show({"Three", "m", MessageKind::info, ButtonsYesNoCancel{}});
  dialog = dialog_titled("Three");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Yes", "No", "Cancel"}));
  click(dialog, GTK_RESPONSE_NO);
  EXPECT_FALSE(answer_of(three));
}

TEST_F(DialogTest, EscapeAndClosingTheWindowRefuse) {
  for (const Buttons& buttons : {Buttons{ButtonsOkCancelCustom{"Restart now", "Later"}}, Buttons{ButtonsOk{}}}) {
    auto escaped = show({"Escape me", "m", MessageKind::info, buttons});
    GtkWidget* dialog = dialog_titled("Escape me");
    ASSERT_NE(dialog, nullptr);
    press_escape(dialog);
    EXPECT_FALSE(answer_of(escaped));

    auto closed = show({"Close me", "m", MessageKind::info, buttons});
    dialog = dialog_titled("Close me");
    ASSERT_NE(dialog, nullptr);
    close_window(dialog);
    EXPECT_FALSE(answer_of(closed));
  }
}

TEST_F(DialogTest, TextIsShownVerbatimAndSelectable) {
  const std::string message = "%s%n 100% done %d%x\n<b>not bold</b> & \\n";
  auto answer = show({"Title %s%n", message, MessageKind::warning, ButtonsOk{}});
  GtkWidget* dialog = dialog_titled("Title %s%n");
  ASSERT_NE(dialog, nullptr);

  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  std::vector<std::string> texts;
  GList* labels = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = labels; l; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(l->data)));
    texts.emplace_back(gtk_label_get_text(GTK_LABEL(l->data)));
  }
  g_list_free(labels);
  EXPECT_EQ(texts, (std::vector<std::string>{"Title %s%n", message}));

  click(dialog, GTK_RESPONSE_OK);
  EXPECT_TRUE(answer_of(answer));
}

TEST_F(DialogTest, TwoThreadsGetTheirOwnAnswers) {
  // The dialogs are modal: only the one shown last takes clicks until it is answered, so the
  // second is asked for once the first is on the screen.
  auto first = show({"First", "one", MessageKind::info, ButtonsOkCancel{}});
  GtkWidget* first_dialog = dialog_titled("First");
  auto second = show({"Second", "two", MessageKind::error, ButtonsOkCancel{}});
  GtkWidget* second_dialog = dialog_titled("Second");
  if (!first_dialog || !second_dialog) destroy_open_dialogs();
  ASSERT_NE(first_dialog, nullptr);
  ASSERT_NE(second_dialog, nullptr);
  // Both open at one place; moved apart, a click reaches only the dialog it is meant for.
  gtk_window_move(GTK_WINDOW(second_dialog), 400, 300);
  iterate_until([&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(second_dialog), &x, &y);
    return x == 400 && y == 300;
  });
  // Answer the later one first.
  click(second_dialog, GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(answer_of(second));
  click(first_dialog, GTK_RESPONSE_OK);
  EXPECT_TRUE(answer_of(first));
}

TEST_F(DialogTest, OnTheUiThreadItAnswersNoWithoutWaiting) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(blocking_show(app(), {"Never", "m", MessageKind::info, ButtonsOk{}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quolta-dialog: a message dialog cannot be awaited on the UI thread; answered no\n");
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(mapped_dialog("Never"), nullptr);
}

TEST_F(DialogTest, AfterTheLoopHasEndedItAnswersNo) {
  state_->dispatch.close();
  auto answer = show({"Too late", "m", MessageKind::info, ButtonsOk{}});
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace quolta::shell
