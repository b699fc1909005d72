// The browsing features on a real WebKitGTK web view in a window under Xvfb: find in page
// with its match count and Escape, the problem page for failed loads with its retry, the
// TLS failure that cannot be bypassed, and downloads in the Downloads folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "browsing.h"
#include "fake_launchers.h"
#include "gui_support.h"
#include "loopback_server.h"
#include "probe_runner.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "web_sandbox.h"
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
    attach_browsing({.window = window_, .box = GTK_BOX(box), .view = view_, .data_dir = data_.path(),
                     .permissions = permissions_, .downloads_folder = downloads()});
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  ~BrowsingWindow() { gtk_widget_destroy(GTK_WIDGET(window_)); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  Browsing& browsing() const { return *browsing_of(window_); }
  // Deep enough that "../../x" from it stays in the test's own directory.
  std::filesystem::path downloads() const { return downloads_.path() / "home" / "user" / "Downloads"; }
  std::filesystem::path root() const { return downloads_.path(); }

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
  PermissionTable permissions_;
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

  httplib::Server server;
  std::atomic<int> served{0};
  server.Get("/wanted", [&](const httplib::Request&, httplib::Response& response) {
    ++served;
    response.set_content("<!DOCTYPE html><title>Wanted</title><p>here</p>", "text/html");
  });
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { server.listen_after_bind(); });
  // The first retry comes 2 s after the failure, the next 4 s after that.
  const bool recovered = window.wait_for_title("Wanted", std::chrono::seconds(15));
  server.stop();
  serving.join();
  ASSERT_TRUE(recovered) << window.title();
  EXPECT_EQ(webkit_web_view_get_uri(window.view()), wanted);
  EXPECT_GE(served.load(), 1);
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

  httplib::Server server;
  server.Get("/wanted", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!DOCTYPE html><title>Wanted</title><p>here</p>", "text/html");
  });
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { server.listen_after_bind(); });
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  const bool recovered = window.wait_for_title("Wanted", std::chrono::seconds(10));
  server.stop();
  serving.join();
  EXPECT_TRUE(recovered) << window.title();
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
  for (const std::string& notice : window.browsing().notices().texts())
    if (notice == text) return true;
  return false;
}

TEST_F(BrowsingTest, DownloadsOfOneNameKeepBothFilesAndSayWhereTheyWent) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/first", "report.csv", "a,b\n1,2\n");
  serve_attachment(server, "/second", "report.csv", "a,b\n3,4\n");
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), server.url("/first").c_str());
  ASSERT_TRUE(iterate_until([&] { return has_notice(window, "Saved report.csv"); })) << ::testing::PrintToString(
      window.browsing().notices().texts());
  webkit_web_view_load_uri(window.view(), server.url("/second").c_str());
  ASSERT_TRUE(iterate_until([&] { return has_notice(window, "Saved report (1).csv"); }))
      << ::testing::PrintToString(window.browsing().notices().texts());

  EXPECT_EQ(files_in(window.downloads()), (std::set<std::string>{"report.csv", "report (1).csv"}));
  EXPECT_EQ(read_file(window.downloads() / "report.csv"), "a,b\n1,2\n");
  EXPECT_EQ(read_file(window.downloads() / "report (1).csv"), "a,b\n3,4\n");

  // The first notice's buttons, "Open" and "Show in folder", go through the system opener
  // (no file manager on the bus here, so the folder itself is opened).
  quolta::testing::FakeLaunchers launchers;
  launchers.install("xdg-open");
  GList* bars = gtk_container_get_children(GTK_CONTAINER(window.browsing().notices().widget()));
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

TEST_F(BrowsingTest, DownloadsStartedByThePageEachGetANotice) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/report", "report.csv", "a,b\n1,2\n");
  server.respond("/clicks", 200,
                 "<!DOCTYPE html><title>Clicks</title><body><script>"
                 "for (const delay of [100, 1500]) setTimeout(() => {"
                 "  const link = document.createElement('a'); link.href = '/report';"
                 "  document.body.appendChild(link); link.click(); }, delay);"
                 "</script>",
                 "text/html");
  BrowsingWindow window;
  webkit_web_view_load_uri(window.view(), server.url("/clicks").c_str());
  EXPECT_TRUE(iterate_until([&] { return has_notice(window, "Saved report (1).csv"); }))
      << ::testing::PrintToString(window.browsing().notices().texts());
  EXPECT_EQ(files_in(window.downloads()), (std::set<std::string>{"report.csv", "report (1).csv"}));
}

TEST_F(BrowsingTest, HostileSuggestedNamesStayInsideTheFolderAndVisible) {
  quolta::testing::HttpServer server;
  serve_attachment(server, "/climb", "../../x", "climb");
  serve_attachment(server, "/hidden", ".bashrc", "hidden");
  BrowsingWindow window;
  for (const char* path : {"/climb", "/hidden"}) {
    const std::size_t before = window.browsing().notices().texts().size();
    webkit_web_view_load_uri(window.view(), server.url(path).c_str());
    ASSERT_TRUE(iterate_until([&] {
      const auto texts = window.browsing().notices().texts();
      return texts.size() > before && texts.back().starts_with("Saved ");
    })) << ::testing::PrintToString(window.browsing().notices().texts());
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
    const auto texts = window.browsing().notices().texts();
    return !texts.empty() && texts.back().starts_with("Download of broken.bin failed: ");
  })) << ::testing::PrintToString(window.browsing().notices().texts());
  iterate_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(files_in(window.downloads()).empty()) << ::testing::PrintToString(files_in(window.downloads()));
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
