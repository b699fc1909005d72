// The browsing features on a real WebKitGTK web view in a window under Xvfb: find in page
// with its match count and Escape, the problem page for failed loads with its retry, the
// TLS failure that cannot be bypassed, downloads in the Downloads folder with their
// progress and how they ended, the context menu and the Web Inspector switch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "browsing/browsing.h"
#include "browsing_keys.h"
#include "downloads/downloads.h"
#include "failures/load_failure.h"
#include "page/page_site.h"
#include "common/url.h"
#include "profile/permission_answers.h"
#include "context_menu.h"
#include "fake_launchers.h"
#include "gui_support.h"
#include "loopback_server.h"
#include "probe_runner.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "desktop/web_sandbox.h"
#include "zoom_state.h"

namespace quolta::shell {
namespace {

using quolta::testing::iterate_until;
using quolta::testing::load_and_wait;
using quolta::testing::run_in_page;

// A window as the shell builds it: a vertical box holding the web view, with the browsing
// features attached; downloads go to a folder of the test's own.
class BrowsingWindow {
 public:
  BrowsingWindow() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 900, 600);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    const std::string data = data_.path().string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Pages run in the engine's sandbox wherever the client would run them there.
    enable_web_sandbox_where_possible(context);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    PageSite& site = attach_page_site(window_, GTK_BOX(box), view_, data_.path(), /*main_view=*/true, config_);
    attach_browsing(site);
    attach_downloads(site, downloads());
    attach_load_failure(site);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  ~BrowsingWindow() { gtk_widget_destroy(GTK_WIDGET(window_)); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  Browsing& browsing() const { return *browsing_of(window_); }
  Notices& notices() const { return *notices_of(window_); }
  // Deep enough that "../../x" from it stays in the test's own directory.
  std::filesystem::path downloads() const { return downloads_.path() / "home" / "user" / "Downloads"; }
  std::filesystem::path root() const { return downloads_.path(); }
  // The answer "Allow" to several downloads from the origin of `address`, as kept.
  void allow_downloads_from(const std::string& address) const {
    ASSERT_TRUE(save_download_answers(data_dir() / permission_answers_file_name,
                                      {{common::Url::parse(address)->origin(), true}}));
  }

  std::string title() const {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }
  bool wait_for_title(const std::string& wanted, std::chrono::seconds guard = std::chrono::seconds(30)) const {
    return iterate_until([&] { return title() == wanted; }, guard);
  }

  // Sends a scroll over the web view, as the display server would.
  void scroll(GdkScrollDirection direction, double delta_y, GdkModifierType state) const {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_))));
    event->scroll.direction = direction;
    event->scroll.delta_y = delta_y;
    event->scroll.state = state;
    event->scroll.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event);
  }

  // The window gets the keyboard focus of the display: the engine hands the keyboard on
  // only from a focused view.
  void activate() const { quolta::testing::give_focus(window_); }

  // Sends a key press to the window, as the display server would.
  void press(guint keyval, GdkModifierType state = GdkModifierType(0)) const {
    {
      GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
      event->key.keyval = keyval;
      event->key.state = state;
      // Key bindings (Escape in a search entry) look the key up by its hardware code.
      GdkKeymapKey* keys = nullptr;
      gint count = 0;
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                            &count) && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
      }
      g_free(keys);
      event->key.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

 private:
  quolta::testing::TempDir data_;
  quolta::testing::TempDir downloads_;
  AppConfig config_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

class BrowsingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quolta::testing::init_gui()) << "no display (run under Xvfb)"; }
};

GtkWidget* find_entry(GtkWidget* widget) {
  if (GTK_IS_SEARCH_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = find_entry(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

TEST_F(BrowsingTest, FindShowsTheMatchCountAndEscapeGivesThePageTheKeys) {
  quolta::testing::HttpServer server;
  server.respond("/find", 200,
                 "<!DOCTYPE html><title>Find</title><p>Apple pie, apple tart and APPLE juice.</p><input id=i>",
                 "text/html");
  BrowsingWindow window;
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/find")));

  window.press(GDK_KEY_f, GDK_CONTROL_MASK);
  FindBar& bar = window.browsing().find_bar();
  ASSERT_TRUE(bar.is_open());
  GtkWidget* entry = find_entry(bar.widget());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(gtk_widget_is_focus(entry));
  // At once on the screen: the keys that reach the focused entry from now on find a widget
  // that can take them.
  EXPECT_TRUE(gtk_widget_get_realized(entry) && gtk_widget_get_mapped(entry));
  gtk_entry_set_text(GTK_ENTRY(entry), "apple");
  EXPECT_TRUE(iterate_until([&] { return bar.status() == "3 matches"; }, std::chrono::seconds(20))) << bar.status();
  EXPECT_EQ(run_in_page(window.view(), "return window.getSelection().toString().toLowerCase();"), "apple");

  gtk_entry_set_text(GTK_ENTRY(entry), "pear");
  EXPECT_TRUE(iterate_until([&] { return bar.status() == "No matches"; }, std::chrono::seconds(20))) << bar.status();

  window.press(GDK_KEY_Escape);
  EXPECT_TRUE(iterate_until([&] { return !bar.is_open(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(window.view())));
}

// What a screen reader hears of the find bar: a named entry and buttons, and a match count
// that is a polite live status, read out as it changes.
TEST_F(BrowsingTest, TheFindBarIsNamedAndItsCountIsALiveStatus) {
  BrowsingWindow window;
  FindBar& bar = window.browsing().find_bar();
  bar.open();
  std::vector<GtkWidget*> pending{bar.widget()};
  std::vector<std::string> button_names;
  AtkObject* status = nullptr;
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (GTK_IS_BUTTON(widget) && gtk_widget_is_drawable(widget)) {
      const char* name = atk_object_get_name(accessible);
      button_names.push_back(name ? name : "");
    }
    if (atk_object_get_role(accessible) == ATK_ROLE_STATUSBAR) status = accessible;
    if (GTK_IS_CONTAINER(widget)) {
      gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
        static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
      }, &pending);
    }
  }
  std::ranges::sort(button_names);
  EXPECT_EQ(button_names, (std::vector<std::string>{"Close", "Next match", "Previous match"}));
  ASSERT_NE(status, nullptr) << "the match count is no status";
  std::map<std::string, std::string> attributes;
  AtkAttributeSet* set = atk_object_get_attributes(status);
  for (GSList* item = set; item; item = item->next) {
    auto* attribute = static_cast<AtkAttribute*>(item->data);
    attributes[attribute->name] = attribute->value;
  }
  atk_attribute_set_free(set);
  EXPECT_EQ(attributes["live"], "polite");
  EXPECT_EQ(attributes["container-live"], "polite");
}

// F6 and Shift+F6 go round the find bar, the page and the notices; the page keeps the
// control that had the keyboard; a notice's answer is one key away, and closing the
// notice with Escape gives the keyboard back to the page.
TEST_F(BrowsingTest, F6GoesRoundThePageAndItsBarsAndClosingABarGivesThePageTheKeys) {
  quolta::testing::HttpServer server;
  server.respond("/form", 200, "<!DOCTYPE html><title>Form</title><a href=#x>link</a><input id=field>", "text/html");
  BrowsingWindow window;
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/form")));
  run_in_page(window.view(), "document.getElementById('field').focus(); return '';");
  window.activate();
  const auto page_has_field = [&] { return run_in_page(window.view(), "return document.activeElement.id;") == "field"; };
  ASSERT_TRUE(iterate_until(page_has_field, std::chrono::seconds(10)));
  int allowed = 0;
  window.notices().add(GTK_MESSAGE_QUESTION, "example.com wants to show notifications",
                       {{"Allow", [&] { ++allowed; }}, {"Deny", {}}});
  const auto focused_name = [&]() -> std::string {
    GtkWidget* focus = gtk_window_get_focus(window.window());
    if (!focus) return "(nothing)";
    if (focus == GTK_WIDGET(window.view())) return "(page)";
    const char* name = atk_object_get_name(gtk_widget_get_accessible(focus));
    return name ? name : "(no name)";
  };

  // On the notice's first button (the buttons read "Deny", "Allow", the question's answer
  // at the right as in GNOME's dialogs).
  window.press(GDK_KEY_F6);
  EXPECT_EQ(focused_name(), "Deny");
  window.press(GDK_KEY_Tab);
  EXPECT_EQ(focused_name(), "Allow");
  window.press(GDK_KEY_Return);
  EXPECT_TRUE(iterate_until([&] { return allowed == 1; }, std::chrono::seconds(10)));
  window.press(GDK_KEY_F6);  // round to the page: no find bar is open
  EXPECT_EQ(focused_name(), "(page)");
  EXPECT_TRUE(iterate_until(page_has_field, std::chrono::seconds(10)));

  window.press(GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_EQ(focused_name(), "Find in page");
  window.press(GDK_KEY_F6);
  EXPECT_EQ(focused_name(), "(page)");
  window.press(GDK_KEY_F6, GDK_SHIFT_MASK);
  EXPECT_EQ(focused_name(), "Find in page");
  // Backwards from the top: the bottom notice, on the button the keyboard left there.
  window.press(GDK_KEY_F6, GDK_SHIFT_MASK);
  EXPECT_EQ(focused_name(), "Allow");

  window.press(GDK_KEY_Escape);
  EXPECT_TRUE(window.notices().texts().empty());
  EXPECT_EQ(focused_name(), "(page)");
  EXPECT_TRUE(iterate_until(page_has_field, std::chrono::seconds(10)));
}

// Tab past the page's last control comes round to its first, and Shift+Tab before its first
// to its last, with no stop on the bare view in between (here nothing else in the window
// takes the keyboard; with bars open their controls are stops in the round).
TEST_F(BrowsingTest, TabNeverStopsOnTheBareView) {
  quolta::testing::HttpServer server;
  server.respond("/links", 200, "<!DOCTYPE html><title>Links</title><a id=one href=#1>one</a> <a id=two href=#2>two</a>",
                 "text/html");
  BrowsingWindow window;
  window.activate();
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/links")));
  const auto active = [&] {
    return run_in_page(window.view(), "return document.activeElement ? document.activeElement.id || 'body' : '';");
  };
  run_in_page(window.view(), "document.getElementById('two').focus(); return '';");
  ASSERT_TRUE(iterate_until([&] { return active() == "two"; }, std::chrono::seconds(10)));
  window.press(GDK_KEY_Tab);
  EXPECT_TRUE(iterate_until([&] { return active() == "one"; }, std::chrono::seconds(10))) << active();
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(window.view())));
  window.press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(iterate_until([&] { return active() == "two"; }, std::chrono::seconds(10))) << active();
}

// Closed after it found matches (one of them the page's selection), the find bar gives the
// page's field its caret back: the user types on where they were.
TEST_F(BrowsingTest, TypingGoesOnInThePagesFieldAfterTheFindBar) {
  quolta::testing::HttpServer server;
  server.respond("/form", 200, "<!DOCTYPE html><title>Form</title><p>Bob and Bobby</p><input id=name value=Bo>",
                 "text/html");
  BrowsingWindow window;
  window.activate();
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/form")));
  run_in_page(window.view(), "const f = document.getElementById('name'); f.focus(); f.setSelectionRange(2, 2);");
  window.press(GDK_KEY_f, GDK_CONTROL_MASK);
  FindBar& bar = window.browsing().find_bar();
  GtkWidget* entry = find_entry(bar.widget());
  ASSERT_NE(entry, nullptr);
  gtk_entry_set_text(GTK_ENTRY(entry), "bob");
  ASSERT_TRUE(iterate_until([&] { return bar.status() == "2 matches"; }, std::chrono::seconds(20))) << bar.status();
  window.press(GDK_KEY_Escape);
  ASSERT_TRUE(iterate_until([&] { return !bar.is_open(); }, std::chrono::seconds(10)));
  window.press(GDK_KEY_b);
  EXPECT_TRUE(iterate_until([&] { return run_in_page(window.view(), "return document.getElementById('name').value;") ==
                                        "Bob"; }, std::chrono::seconds(10)))
      << run_in_page(window.view(), "return document.getElementById('name').value;");
}

// Tab from a notice's last button into the page comes back to the control the page kept.
TEST_F(BrowsingTest, TabFromTheBarsComesBackToThePagesOwnControl) {
  quolta::testing::HttpServer server;
  server.respond("/form", 200, "<!DOCTYPE html><title>Form</title><a id=link href=#x>link</a><input id=field>",
                 "text/html");
  BrowsingWindow window;
  window.activate();
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/form")));
  run_in_page(window.view(), "document.getElementById('field').focus();");
  window.notices().add(GTK_MESSAGE_QUESTION, "Question", {{"Allow", {}}, {"Deny", {}}});
  window.press(GDK_KEY_F6);
  for (int i = 0; i < 3; ++i) window.press(GDK_KEY_Tab);  // Deny, Allow, Close, then out
  EXPECT_TRUE(iterate_until([&] { return gtk_widget_is_focus(GTK_WIDGET(window.view())); }, std::chrono::seconds(10)));
  // Given time to move on, the page keeps its field.
  iterate_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(run_in_page(window.view(), "return document.activeElement.id;"), "field");
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(window.view())));
}

TEST_F(BrowsingTest, ZoomKeysAndCtrlScrollStepThroughTheLevelsAndTheLevelIsKept) {
  BrowsingWindow window;
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.0);
  window.press(GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.1);
  window.press(GDK_KEY_equal, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.2);
  EXPECT_EQ(load_zoom(zoom_file_in(window.data_dir())), 1.2);
  for (int i = 0; i < 20; ++i) window.press(GDK_KEY_minus, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 0.3);
  window.press(GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.0);

  // Ctrl with the wheel, and a touchpad's small steps adding up to one.
  window.scroll(GDK_SCROLL_UP, 0, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.1);
  window.scroll(GDK_SCROLL_SMOOTH, 0.5, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.1);
  window.scroll(GDK_SCROLL_SMOOTH, 0.5, GDK_CONTROL_MASK);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.0);
  window.scroll(GDK_SCROLL_UP, 0, GdkModifierType(0));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(window.view()), 1.0);
  EXPECT_EQ(load_zoom(zoom_file_in(window.data_dir())), 1.0);
}

TEST_F(BrowsingTest, SpellCheckingIsOnInTheLanguagesOfTheLocale) {
  // GLib reads the locale's languages from the environment at every call.
  const char* saved = g_getenv("LANGUAGE");
  const std::string previous = saved ? saved : "";
  g_setenv("LANGUAGE", "en_US:en", TRUE);
  BrowsingWindow window;
  if (saved) g_setenv("LANGUAGE", previous.c_str(), TRUE); else g_unsetenv("LANGUAGE");
  WebKitWebContext* context = webkit_web_view_get_context(window.view());
  // The dictionaries are loaded when the user first types, not with the window.
  EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context));
  window.press(GDK_KEY_a);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  // The engine lists the languages it found a dictionary for (hunspell-en-us).
  const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
  ASSERT_NE(languages, nullptr);
  std::set<std::string> loaded;
  for (const gchar* const* language = languages; *language; ++language) loaded.insert(*language);
  EXPECT_TRUE(loaded.contains("en_US")) << ::testing::PrintToString(loaded);
}

// The page a failed load wanted, served on `port` of 127.0.0.1 from when this is made: its
// title is "Wanted".
class WantedPageServer {
 public:
  explicit WantedPageServer(int port) {
    server_.Get("/wanted", [this](const httplib::Request&, httplib::Response& response) {
      ++served_;
      response.set_content("<!DOCTYPE html><title>Wanted</title><p>here</p>", "text/html");
    });
    bound_ = server_.bind_to_port("127.0.0.1", port);
    if (bound_) serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~WantedPageServer() {
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }
  bool bound() const { return bound_; }
  int served() const { return served_.load(); }

 private:
  httplib::Server server_;
  std::atomic<int> served_{0};
  bool bound_ = false;
  std::thread serving_;
};

TEST_F(BrowsingTest, AFailedLoadShowsTheProblemPageAndTheWantedPageOnceTheServerIsUp) {
  const int port = quolta::testing::unused_loopback_port();
  const std::string wanted = "http://127.0.0.1:" + std::to_string(port) + "/wanted";
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), wanted.c_str());
  ASSERT_TRUE(window.wait_for_title("Can't connect to 127.0.0.1")) << window.title();
  // Shown under the wanted address, with the address and a link that loads it again.
  EXPECT_EQ(webkit_web_view_get_uri(window.view()), wanted);
  EXPECT_EQ(run_in_page(window.view(), "return document.getElementById('retry').href;"), wanted);
  EXPECT_NE(run_in_page(window.view(), "return document.body.innerText;").get<std::string>().find(wanted),
            std::string::npos);

  WantedPageServer server(port);
  ASSERT_TRUE(server.bound());
  // The first retry comes 2 s after the failure, the next 4 s after that.
  ASSERT_TRUE(window.wait_for_title("Wanted", std::chrono::seconds(15))) << window.title();
  EXPECT_EQ(webkit_web_view_get_uri(window.view()), wanted);
  EXPECT_GE(server.served(), 1);
}

// The web processes this test started (sandboxed or not), found by their parents.
std::vector<pid_t> own_web_processes() {
  std::map<pid_t, pid_t> parent_of;
  std::vector<pid_t> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    char state = 0;
    pid_t parent = 0;
    std::istringstream(line.substr(close + 2)) >> state >> parent;
    parent_of[pid] = parent;
    if (line.substr(open + 1, close - open - 1).starts_with("WebKitWebProc")) web.push_back(pid);
  }
  std::erase_if(web, [&](pid_t pid) {
    for (pid_t up = parent_of[pid]; up > 1; up = parent_of[up])
      if (up == getpid()) return false;
    return true;
  });
  return web;
}

// On a loaded machine the web process may take longer to show the problem page than the
// first wait: the retries must still come once it is shown.
TEST_F(BrowsingTest, RetriesCountFromWhenTheProblemPageIsShown) {
  const int port = quolta::testing::unused_loopback_port();
  const std::string wanted = "http://127.0.0.1:" + std::to_string(port) + "/wanted";
  BrowsingWindow window;
  load_and_wait(window.view(), "about:blank");
  // Freeze the page's web process as the failure is reported, before it can show anything.
  std::vector<pid_t> frozen;
  g_signal_add_emission_hook(
      g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        auto& frozen = *static_cast<std::vector<pid_t>*>(data);
        frozen = own_web_processes();
        for (pid_t pid : frozen) kill(pid, SIGSTOP);
        return FALSE;
      },
      &frozen, nullptr);
  webkit_web_view_load_uri(window.view(), wanted.c_str());
  ASSERT_TRUE(iterate_until([&] { return !frozen.empty(); }, std::chrono::seconds(30)));
  // Longer than the first wait of 2 s.
  iterate_until([] { return false; }, std::chrono::seconds(4));
  for (pid_t pid : frozen) kill(pid, SIGCONT);
  ASSERT_TRUE(window.wait_for_title("Can't connect to 127.0.0.1")) << window.title();

  WantedPageServer server(port);
  ASSERT_TRUE(server.bound());
  EXPECT_TRUE(window.wait_for_title("Wanted", std::chrono::seconds(20))) << window.title();
}

// Addresses the engine refuses without trying: its own empty page would be all the window
// showed; the problem page says why, under the address.
TEST_F(BrowsingTest, AnAddressTheEngineRefusesShowsTheProblemPageWithTheReason) {
  struct Case {
    const char* address;
    const char* reason;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/page", "port 9, which is kept for other services"},
      {"https://127.0.0.1:25/", "port 25, which is kept for other services"},
      {"quolta-nothing:thing", "addresses that begin with \"quolta-nothing:\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    BrowsingWindow window;
    webkit_web_view_load_uri(window.view(), c.address);
    ASSERT_TRUE(window.wait_for_title("Can't open this page")) << window.title();
    EXPECT_EQ(webkit_web_view_get_uri(window.view()), std::string(c.address));
    const auto text = run_in_page(window.view(), "return document.body.innerText;").get<std::string>();
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

TEST_F(BrowsingTest, TheNetworkComingBackRetriesAtOnce) {
  const int port = quolta::testing::unused_loopback_port();
  const std::string wanted = "http://127.0.0.1:" + std::to_string(port) + "/wanted";
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), wanted.c_str());
  ASSERT_TRUE(window.wait_for_title("Can't connect to 127.0.0.1")) << window.title();
  // Retries after 2, 4 and 8 s fail as well; the next timed one is 16 s after the last.
  iterate_until([] { return false; }, std::chrono::seconds(15));
  ASSERT_EQ(window.title(), "Can't connect to 127.0.0.1");

  WantedPageServer server(port);
  ASSERT_TRUE(server.bound());
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  EXPECT_TRUE(window.wait_for_title("Wanted", std::chrono::seconds(10))) << window.title();
}

TEST_F(BrowsingTest, ATlsFailureShowsThePageWithNoWayToContinue) {
  quolta::testing::TestCa untrusted_ca;
  quolta::testing::HttpsServer server(untrusted_ca.issue({"localhost"}));
  server.respond("/secret", 200, "<!DOCTYPE html><title>Secret</title>", "text/html");
  const std::string wanted = server.url("/secret");
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), wanted.c_str());
  ASSERT_TRUE(window.wait_for_title("This connection is not secure")) << window.title();
  // The only link on the page loads the same address again, with the same checks.
  EXPECT_EQ(run_in_page(window.view(), "return [...document.querySelectorAll('a,button,form,input')]"
                                       ".map(e => e.href || e.tagName);"),
            nlohmann::json::array({wanted}));
  // Not retried by itself, and nothing reached the server.
  iterate_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(window.title(), "This connection is not secure");
  EXPECT_TRUE(server.requests().empty());
}

// Downloads: serves `body` as an attachment named `name`.
void serve_attachment(quolta::testing::HttpServer& server, const std::string& path, const std::string& name,
                      const std::string& body) {
  server.get(path, [name, body](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content(body, "application/octet-stream");
  });
}

std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool has_notice(const BrowsingWindow& window, const std::string& text) {
  for (const std::string& notice : window.notices().texts())
    if (notice == text) return true;
  return false;
}

TEST_F(BrowsingTest, DownloadsOfOneNameKeepBothFilesAndSayWhereTheyWent) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/first", "report.csv", "a,b\n1,2\n");
  serve_attachment(server, "/second", "report.csv", "a,b\n3,4\n");
  BrowsingWindow window;
  window.allow_downloads_from(server.url("/"));
  webkit_web_view_load_uri(window.view(), server.url("/first").c_str());
  ASSERT_TRUE(iterate_until([&] { return has_notice(window, "Saved report.csv"); })) << ::testing::PrintToString(
      window.notices().texts());
  webkit_web_view_load_uri(window.view(), server.url("/second").c_str());
  ASSERT_TRUE(iterate_until([&] { return has_notice(window, "Saved report (1).csv"); }))
      << ::testing::PrintToString(window.notices().texts());

  EXPECT_EQ(files_in(window.downloads()), (std::set<std::string>{"report.csv", "report (1).csv"}));
  EXPECT_EQ(read_file(window.downloads() / "report.csv"), "a,b\n1,2\n");
  EXPECT_EQ(read_file(window.downloads() / "report (1).csv"), "a,b\n3,4\n");

  // The first notice's buttons, "Open" and "Show in folder", go through the system opener
  // (no file manager on the bus here, so the folder itself is opened).
  quolta::testing::FakeLaunchers launchers;
  launchers.install("xdg-open");
  GList* bars = gtk_container_get_children(GTK_CONTAINER(window.notices().widget()));
  ASSERT_EQ(g_list_length(bars), 2u);
  gtk_info_bar_response(GTK_INFO_BAR(bars->data), 0);
  gtk_info_bar_response(GTK_INFO_BAR(bars->data), 1);
  g_list_free(bars);
  gchar* file_uri = g_filename_to_uri((window.downloads() / "report.csv").c_str(), nullptr, nullptr);
  gchar* folder_uri = g_filename_to_uri(window.downloads().c_str(), nullptr, nullptr);
  const std::vector<std::string> expected = {std::string("xdg-open\t") + file_uri,
                                             std::string("xdg-open\t") + folder_uri};
  g_free(file_uri);
  g_free(folder_uri);
  EXPECT_TRUE(iterate_until([&] { return launchers.records().size() >= 2; }, std::chrono::seconds(10)));
  // Each launcher runs detached, so their lines may come in either order.
  EXPECT_THAT(launchers.records(), ::testing::UnorderedElementsAreArray(expected));
}

// A page's own downloads without a press of the user: the first is saved, the others wait
// for one question to its origin; "Allow" fetches them again, and the answer is kept.
TEST_F(BrowsingTest, APagesDownloadsWithoutAPressAskOnceAfterTheFirst) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/report", "report.csv", "a,b\n1,2\n");
  server.respond("/clicks", 200,
                 "<!DOCTYPE html><title>Clicks</title><body><script>"
                 "for (const delay of [100, 1500, 1600]) setTimeout(() => {"
                 "  const link = document.createElement('a'); link.href = '/report';"
                 "  document.body.appendChild(link); link.click(); }, delay);"
                 "</script>",
                 "text/html");
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), server.url("/clicks").c_str());
  const auto origin = common::Url::parse(server.url("/"))->origin();
  const std::string question = common::Url::parse(origin)->host() + " wants to download several files";
  ASSERT_TRUE(iterate_until([&] { return has_notice(window, "Saved report.csv") && has_notice(window, question); }))
      << ::testing::PrintToString(window.notices().texts());
  iterate_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(files_in(window.downloads()), (std::set<std::string>{"report.csv"}));
  const auto texts = window.notices().texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), question), 1) << ::testing::PrintToString(texts);

  GList* bars = gtk_container_get_children(GTK_CONTAINER(window.notices().widget()));
  const auto asked = std::find(texts.begin(), texts.end(), question) - texts.begin();
  gtk_info_bar_response(GTK_INFO_BAR(g_list_nth_data(bars, static_cast<guint>(asked))), 0);  // Allow
  g_list_free(bars);
  EXPECT_TRUE(iterate_until([&] { return files_in(window.downloads()).size() == 3; }))
      << ::testing::PrintToString(files_in(window.downloads()));
  EXPECT_FALSE(has_notice(window, question));
  EXPECT_EQ(read_download_answers(window.data_dir() / permission_answers_file_name), (DownloadAnswers{{origin, true}}));
}

TEST_F(BrowsingTest, HostileSuggestedNamesStayInsideTheFolderAndVisible) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/climb", "../../x", "climb");
  serve_attachment(server, "/hidden", ".bashrc", "hidden");
  BrowsingWindow window;
  window.allow_downloads_from(server.url("/"));
  for (const char* path : {"/climb", "/hidden"}) {
    const std::size_t before = window.notices().texts().size();
    webkit_web_view_load_uri(window.view(), server.url(path).c_str());
    ASSERT_TRUE(iterate_until([&] {
      const auto texts = window.notices().texts();
      return texts.size() > before && texts.back().starts_with("Saved ");
    })) << ::testing::PrintToString(window.notices().texts());
  }
  const std::set<std::string> saved = files_in(window.downloads());
  EXPECT_EQ(saved.size(), 2u) << ::testing::PrintToString(saved);
  for (const std::string& name : saved) {
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
  }
  EXPECT_TRUE(saved.contains("bashrc")) << ::testing::PrintToString(saved);
  // Nothing landed beside or above the folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(window.root())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), window.downloads()) << entry.path();
    }
  }
}

TEST_F(BrowsingTest, ADownloadThatBreaksOffLeavesNoFile) {
  quolta::testing::HttpServer server;
  server.get("/broken", quolta::testing::breaks_off_halfway("broken.bin", 4 * 1024 * 1024));
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), server.url("/broken").c_str());
  ASSERT_TRUE(iterate_until([&] {
    const auto texts = window.notices().texts();
    return !texts.empty() && texts.back().starts_with("Download of broken.bin failed: ");
  })) << ::testing::PrintToString(window.notices().texts());
  iterate_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(files_in(window.downloads()).empty()) << ::testing::PrintToString(files_in(window.downloads()));
}

// Downloads started in the same instant, each in its own frame (so no navigation cancels
// another), each round's files all of one name: every request ends in a file of its own
// with its own content and a notice of its own. Before names were claimed when chosen,
// downloads choosing together took the same name and some of them were lost.
TEST_F(BrowsingTest, DownloadsOfOneNameStartedTogetherEachGetTheirOwnFileAndNotice) {
  quolta::testing::HttpServer server;
  std::atomic<int> served{0};
  // The answers of a round wait for all of its requests, so they reach the client together.
  std::mutex mutex;
  std::condition_variable all_asked;
  std::map<std::string, int> asked;
  int frames = 0;
  server.get("/numbered", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(mutex);
      const std::string round = request.get_param_value("round");
      ++asked[round];
      all_asked.notify_all();
      all_asked.wait_for(lock, std::chrono::seconds(20), [&] { return asked[round] >= frames; });
    }
    response.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
    response.set_content("download " + std::to_string(++served) + "\n", "text/csv");
  });
  server.get("/frames", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("<!DOCTYPE html><title>Frames</title><body><script>"
                         "for (let i = 0; i < " + request.get_param_value("n") + "; ++i) {"
                         "  const frame = document.createElement('iframe');"
                         "  frame.src = '/numbered?round=" + request.get_param_value("round") + "&i=' + i;"
                         "  document.body.appendChild(frame); }</script>",
                         "text/html");
  });
  const struct {
    int frames, rounds;
  } cases[] = {{2, 5}, {5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    served = 0;
    {
      std::lock_guard lock(mutex);
      frames = c.frames;
      asked.clear();
    }
    BrowsingWindow window;
    window.allow_downloads_from(server.url("/"));
    for (int round = 1; round <= c.rounds; ++round) {
      webkit_web_view_load_uri(
          window.view(),
          server.url("/frames?n=" + std::to_string(c.frames) + "&round=" + std::to_string(round)).c_str());
      const std::size_t wanted = static_cast<std::size_t>(c.frames * round);
      ASSERT_TRUE(iterate_until([&] {
        std::size_t ended = 0;
        for (const std::string& text : window.notices().texts())
          if (!text.starts_with("Downloading")) ++ended;
        return ended >= wanted;
      })) << "round " << round << ": " << ::testing::PrintToString(window.notices().texts());
    }
    const std::size_t total = static_cast<std::size_t>(c.frames * c.rounds);
    std::set<std::string> saved_names;
    for (const std::string& text : window.notices().texts()) {
      ASSERT_TRUE(text.starts_with("Saved ")) << text;
      saved_names.insert(text.substr(6));
    }
    EXPECT_EQ(saved_names.size(), total);
    EXPECT_EQ(files_in(window.downloads()), saved_names);
    std::set<std::string> contents;
    for (const std::string& name : saved_names) contents.insert(read_file(window.downloads() / name));
    std::set<std::string> sent;
    for (int n = 1; n <= served; ++n) sent.insert("download " + std::to_string(n) + "\n");
    EXPECT_EQ(served.load(), static_cast<int>(total));
    EXPECT_EQ(contents, sent);
  }
}

// A server on 127.0.0.1 that hands every connection, once its request head has arrived,
// to `respond` on a thread of its own: for answers httplib does not give (HTTP/1.0, a
// length that is not kept, a body held back until the test lets it go).
class RawServer {
 public:
  using Respond = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit RawServer(Respond respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          head.append(buffer, static_cast<std::size_t>(got));
        }
        if (head.starts_with("GET ")) respond_(fd, stopping_);
        ::close(fd);
      });
    }
  }

  Respond respond_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

std::string attachment_head(const std::string& version, const std::string& name, const std::string& more) {
  return "HTTP/" + version + " 200 OK\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\nConnection: close\r\n" + more + "\r\n";
}

std::string gzip(const std::string& data) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  std::string out(data.size() + 1024, '\0');
  gsize read = 0, written = 0;
  g_converter_convert(G_CONVERTER(compressor), data.data(), data.size(), out.data(), out.size(),
                      G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
  g_object_unref(compressor);
  out.resize(written);
  return out;
}

std::string last_notice(const BrowsingWindow& window) {
  const auto texts = window.notices().texts();
  return texts.empty() ? std::string() : texts.back();
}

// A server that closes the connection before the declared length has arrived: over HTTP/1.0
// the engine reports a finished download, over HTTP/1.1 a failed one. Neither leaves a file.
TEST_F(BrowsingTest, ATransferCutOffBeforeItsDeclaredLengthIsAFailure) {
  const struct {
    std::string version, notice;
  } cases[] = {
      {"1.0", "Download of broken.bin failed: the transfer ended early (1,000 of 10,000,000 bytes)"},
      {"1.1", "Download of broken.bin failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("HTTP/" + c.version);
    RawServer server([&](int fd, const std::atomic<bool>&) {
      RawServer::send_all(fd, attachment_head(c.version, "broken.bin", "Content-Length: 10000000\r\n") +
                                  std::string(1000, 'x'));
    });
    BrowsingWindow window;
    webkit_web_view_load_uri(window.view(), server.url("/broken").c_str());
    ASSERT_TRUE(iterate_until([&] { return last_notice(window).starts_with("Download of broken.bin failed: "); }))
        << last_notice(window);
    if (c.version == "1.0") {
      EXPECT_EQ(last_notice(window), c.notice);
    }
    EXPECT_TRUE(files_in(window.downloads()).empty()) << ::testing::PrintToString(files_in(window.downloads()));
  }
}

// A compressed transfer declares the length of the compressed bytes; the file saved is the
// decoded content, longer (text) or shorter (data that does not compress) than that.
TEST_F(BrowsingTest, ACompressedDownloadIsSavedWholeWhateverItsDeclaredLength) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string noise(100000, '\0');
  std::mt19937 random(25);
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& content : {text, noise}) {
    const std::string body = gzip(content);
    SCOPED_TRACE(std::to_string(content.size()) + " bytes sent as " + std::to_string(body.size()));
    ASSERT_FALSE(body.empty());
    RawServer server([&](int fd, const std::atomic<bool>&) {
      RawServer::send_all(fd, attachment_head("1.1", "data.bin",
                                              "Content-Encoding: gzip\r\nContent-Length: " +
                                                  std::to_string(body.size()) + "\r\n") + body);
    });
    BrowsingWindow window;
    webkit_web_view_load_uri(window.view(), server.url("/data").c_str());
    ASSERT_TRUE(iterate_until([&] {
      const std::string notice = last_notice(window);
      return notice.starts_with("Saved ") || notice.starts_with("Download of");
    })) << last_notice(window);
    EXPECT_EQ(last_notice(window), "Saved data.bin");
    EXPECT_TRUE(read_file(window.downloads() / "data.bin") == content);
  }
}

// A slow download shows in its notice how much has arrived: with a known size the total
// and a bar at that fraction, without one a pulsing bar. The server holds the rest back
// until the test has seen that.
TEST_F(BrowsingTest, ASlowDownloadShowsItsProgressInItsNotice) {
  constexpr std::size_t half = 512 * 1024;
  const struct {
    bool known_size;
    std::string text;
  } cases[] = {
      {true, "Downloading slow.bin… 524.3 kB of 1.0 MB"},
      {false, "Downloading slow.bin… 524.3 kB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.known_size ? "known size" : "unknown size");
    std::atomic<bool> release{false};
    RawServer server([&](int fd, const std::atomic<bool>& stopping) {
      RawServer::send_all(fd, attachment_head(c.known_size ? "1.1" : "1.0", "slow.bin",
                                              c.known_size ? "Content-Length: " + std::to_string(2 * half) + "\r\n"
                                                           : "") +
                                  std::string(half, 'a'));
      while (!release && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      RawServer::send_all(fd, std::string(half, 'b'));
    });
    BrowsingWindow window;
    webkit_web_view_load_uri(window.view(), server.url("/slow").c_str());
    std::optional<NoticeProgress> progress;
    const bool shown = iterate_until([&] {
      for (const ShownNotice& notice : window.notices().shown()) {
        // GLib puts a no-break space between a size and its unit.
        std::string text = notice.text;
        for (std::size_t at; (at = text.find("\u00a0")) != std::string::npos;) text.replace(at, 2, " ");
        if (text == c.text) progress = notice.progress;
      }
      return progress.has_value();
    });
    release = true;
    ASSERT_TRUE(shown) << last_notice(window);
    if (c.known_size) {
      ASSERT_TRUE(progress->fraction.has_value());
      EXPECT_DOUBLE_EQ(*progress->fraction, 0.5);
    } else {
      EXPECT_FALSE(progress->fraction.has_value()) << "a bar at " << *progress->fraction;
    }
    ASSERT_TRUE(iterate_until([&] { return last_notice(window) == "Saved slow.bin"; })) << last_notice(window);
    EXPECT_FALSE(window.notices().shown().back().progress.has_value());
    EXPECT_EQ(read_file(window.downloads() / "slow.bin"), std::string(half, 'a') + std::string(half, 'b'));
  }
}

// Opens the web view's context menu at (x, y) with a right click, as the display server
// would, and returns the stock actions and labels of its items; the menu itself is not shown.
struct MenuItems {
  std::vector<WebKitContextMenuAction> actions;
  std::vector<std::string> labels;
  std::vector<GAction*> gactions;  // owned by the menu's items, kept alive by `menu`
  WebKitContextMenu* menu = nullptr;
  ~MenuItems() {
    if (menu) g_object_unref(menu);
  }
};

void open_context_menu(WebKitWebView* view, double x, double y, MenuItems& items) {
  const gulong handler = g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
        auto* items = static_cast<MenuItems*>(data);
        items->menu = WEBKIT_CONTEXT_MENU(g_object_ref(menu));
        for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
          auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
          items->actions.push_back(webkit_context_menu_item_get_stock_action(item));
          items->gactions.push_back(webkit_context_menu_item_get_gaction(item));
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          GtkAction* action = webkit_context_menu_item_get_action(item);
          const char* label = action ? gtk_action_get_label(action) : nullptr;
          G_GNUC_END_IGNORE_DEPRECATIONS
          items->labels.push_back(label ? label : "");
        }
        return TRUE;
      }),
      &items);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->button.button = 3;
  event->button.x = x;
  event->button.y = y;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
  iterate_until([&] { return items.menu != nullptr; }, std::chrono::seconds(30));
  g_signal_handler_disconnect(view, handler);
}

constexpr const char* link_page =
    "<!DOCTYPE html><title>Link</title><body style='margin:0'>"
    "<a href='https://example.com/a/b?c=1&d=%20e#f' style='display:block;width:300px;height:200px'>a link</a>";

TEST_F(BrowsingTest, TheContextMenuOfALinkOpensItInTheBrowserAndOffersNoNewWindow) {
  quolta::testing::HttpServer server;
  server.respond("/link", 200, link_page, "text/html");
  BrowsingWindow window;
  std::vector<std::string> opened;
  attach_context_menu(window.view(), [&](const std::string& uri) { opened.push_back(uri); });
  ASSERT_TRUE(load_and_wait(window.view(), server.url("/link")));
  MenuItems items;
  open_context_menu(window.view(), 50, 50, items);
  ASSERT_NE(items.menu, nullptr) << "no context menu came";

  using ::testing::Contains;
  using ::testing::Not;
  for (const auto kept : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD})
    EXPECT_THAT(items.actions, Contains(kept));
  EXPECT_THAT(items.actions, Not(Contains(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)));
  EXPECT_THAT(items.actions, Not(Contains(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)));
  for (const std::string& label : items.labels) EXPECT_EQ(label.find("New Window"), std::string::npos) << label;

  const auto browser = std::ranges::find(items.labels, "Open Link in Browser");
  ASSERT_NE(browser, items.labels.end()) << ::testing::PrintToString(items.labels);
  // Right after "Open Link".
  const auto at = static_cast<std::size_t>(browser - items.labels.begin());
  ASSERT_GT(at, 0u);
  EXPECT_EQ(items.actions[at - 1], WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK);
  ASSERT_NE(items.gactions[at], nullptr);
  g_action_activate(items.gactions[at], nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a/b?c=1&d=%20e#f"});
}

TEST_F(BrowsingTest, TheWebInspectorIsThereOnlyWithItsSwitch) {
  quolta::testing::HttpServer server;
  server.respond("/link", 200, link_page, "text/html");
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "QUOLTA_INSPECTOR=true" : "no switch");
    quolta::testing::ScopedEnv env;
    if (on) env.set("QUOLTA_INSPECTOR", "true"); else env.unset("QUOLTA_INSPECTOR");
    BrowsingWindow window;
    ASSERT_TRUE(load_and_wait(window.view(), server.url("/link")));
    MenuItems items;
    open_context_menu(window.view(), 500, 400, items);
    ASSERT_NE(items.menu, nullptr) << "no context menu came";
    EXPECT_EQ(std::ranges::count(items.actions, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), on ? 1 : 0);

    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window.view());
    window.press(GDK_KEY_I, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    if (on) {
      EXPECT_TRUE(iterate_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
      webkit_web_inspector_close(inspector);
    } else {
      // The key went to the page, and nothing opened.
      EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
    }
  }
}

// The shell's own window: a page whose web process keeps crashing gets the same kind of
// page as a failed load, under its own address, with "Try again" loading it once more.
TEST(CrashPage, APageThatKeepsCrashingGetsTheProblemPage) {
  quolta::testing::HttpServer server;
  server.respond("/fragile", 200, "<!DOCTYPE html><title>Fragile</title><p>fragile</p>", "text/html");
  quolta::testing::PrivateHome home;
  const auto run = quolta::testing::run_shell_probe({"crash", server.url("/fragile")}, home.environment());
  ASSERT_TRUE(run.exit.has_value()) << run.describe();
  const auto pages = run.events("crash-page");
  ASSERT_EQ(pages.size(), 1u) << run.describe();
  // Reloaded after each of the first three crashes; the fourth gives up.
  EXPECT_EQ(pages[0].at("crashes"), 4) << run.describe();
  EXPECT_EQ(pages[0].at("uri"), server.url("/fragile"));
  EXPECT_EQ(pages[0].at("retry"), server.url("/fragile"));
}

}  // namespace
}  // namespace quolta::shell
