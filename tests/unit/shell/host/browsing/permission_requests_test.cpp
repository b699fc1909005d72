// Permission requests on a real WebKitGTK web view under Xvfb: notifications from the
// configured hosts ask with a bar and the answer is kept per origin and handed back to the
// engine; other hosts and other kinds of permission are refused without asking. Also the
// answers file and which pages may ask.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "gui_support.h"
#include "page/notices.h"
#include "browsing/permission_requests.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

using quolta::testing::iterate_until;
using quolta::testing::run_in_page;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the permission code at two levels: the origin rule and the answers file by direct calls,
// and the whole question by way of PermissionWindow. There a page is loaded under a chosen
// address, its script asks, the main loop turns until a notice appears or the page has its answer,
// and the outcome is read from the page, the notices and the answers file. A page must be loaded
// before it can ask, and a notice must be up before a button is pressed. Windows share nothing but
// the data directory they are given, which is how a restart is played.
const std::vector<std::string> service_domains = {"quolta.app"};

// The table holds near misses on purpose: evilquolta.app ends with the configured name but not at
// a dot, and quolta.app.evil.example only begins with it, so neither a bare suffix nor a prefix
// comparison would pass.
TEST(NotificationOrigin, OnlyHttpsPagesOfTheConfiguredDomains) {
  const struct {
    const char* page;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://app.quolta.app/app", "https://app.quolta.app"},
      {"https://quolta.app/", "https://quolta.app"},
      {"https://APP.Quolta.App:8443/x?y#z", "https://app.quolta.app:8443"},
      {"http://app.quolta.app/app", std::nullopt},
      {"https://evilquolta.app/", std::nullopt},
      {"https://quolta.app.evil.example/", std::nullopt},
      {"https://github.com/login", std::nullopt},
      {"quolta://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_origin(c.page, service_domains), c.origin) << c.page;
}

// One grant and one refusal make the round trip, since a refusal has to come back as an entry of
// its own; were it dropped, the user would be asked again.
TEST(NotificationAnswers, KeptWholeAndPrivately) {
  quolta::testing::TempDir dir;
  const auto file = dir / permission_answers_file_name;
  const NotificationAnswers answers = {{"https://app.quolta.app", true}, {"https://quolta.app", false}};
  ASSERT_TRUE(save_notification_answers(file, answers));
  EXPECT_EQ(read_notification_answers(file), answers);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask strips the file type bits that st_mode also carries, leaving the permissions: read
  // and write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Damage is tried from the outside in: text that is not JSON, a wrong top level, a wrong section,
// a value that is not a boolean, and keys that are not plain https origins. The reader has to give
// an empty map each time.
TEST(NotificationAnswers, DamagedFilesAreIgnored) {
  quolta::testing::TempDir dir;
  const auto file = dir / permission_answers_file_name;
  EXPECT_THAT(read_notification_answers(file), IsEmpty()) << "missing";
  for (const char* text : {
           "", "{", "[]", "{\"notifications\": []}", "{\"notifications\": {\"https://app.quolta.app\": \"yes\"}}",
           "{\"notifications\": {\"http://app.quolta.app\": true}}",
           "{\"notifications\": {\"https://app.quolta.app/app\": true}}",
           "{\"notifications\": {\"javascript:alert(1)\": true}}",
       }) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is read on the next line.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_THAT(read_notification_answers(file), IsEmpty()) << text;
  }
}

// Both kinds of answer live in one file; saving one kind leaves the other as it was.
TEST(DownloadAnswers, KeptBesideTheNotificationAnswers) {
  quolta::testing::TempDir dir;
  const auto file = dir / permission_answers_file_name;
  const NotificationAnswers notifications = {{"https://app.quolta.app", true}};
  // Download answers accept plain http and a port, which the notification reader turns away, so
  // the two sections have different rules for their keys.
  const DownloadAnswers downloads = {{"http://127.0.0.1:8080", true}, {"https://files.example", false}};
  ASSERT_TRUE(save_notification_answers(file, notifications));
  ASSERT_TRUE(save_download_answers(file, downloads));
  EXPECT_EQ(read_notification_answers(file), notifications);
  EXPECT_EQ(read_download_answers(file), downloads);
  // Saved once more now that both kinds are in the file: a writer that wrote out only its own
  // section would lose the downloads here.
  ASSERT_TRUE(save_notification_answers(file, {{"https://quolta.app", false}}));
  EXPECT_EQ(read_download_answers(file), downloads);

  // A scheme other than http or https, an origin with a path, and a number in place of a boolean.
  for (const char* text : {"{\"downloads\": {\"ftp://files.example\": true}}",
                           "{\"downloads\": {\"https://files.example/a\": true}}",
                           "{\"downloads\": {\"https://files.example\": 1}}"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_THAT(read_download_answers(file), IsEmpty()) << text;
  }
}

// A window as the shell builds it, with the permission handling connected as the web view
// host connects it; pages are shown under the address given, without a network.
class PermissionWindow {
 public:
  // Engine data and the answers file share one directory, so a second window on the same directory
  // acts as the next start of the program.
  explicit PermissionWindow(const std::filesystem::path& data_dir) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    const std::string data = data_dir.string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Done before the view exists, so that the stored answers are in place when its first page
    // loads; the restart test reads "granted" straight after a load.
    remember_notification_answers(context, data_dir);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // The view holds its own reference to the context, as the context does to the manager above,
    // so the local references can be dropped at once.
    g_object_unref(context);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), notices_.widget(), FALSE, FALSE, 0);
    // The returned object is the user data of both handlers below; this class neither keeps nor
    // frees it.
    auto* requests = attach_permission_requests(window_, view_, notices_, data_dir, service_domains);
    g_signal_connect(view_, "permission-request", G_CALLBACK(PermissionRequests::on_permission_request), requests);
    g_signal_connect(view_, "show-notification", G_CALLBACK(PermissionRequests::on_show_notification), requests);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }
  // GTK itself holds on to a toplevel window, so it has to be destroyed explicitly. The view and
  // the notices' widget go with it, while notices_ is destroyed only after this body has run.
  ~PermissionWindow() { gtk_widget_destroy(GTK_WIDGET(window_)); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const Notices& notices() const { return notices_; }

  // Shows an empty page as if it had been loaded from `address`.
  void show_page_of(const std::string& address) const {
    bool committed = false;
    // The handler writes to a local variable, so its id is kept and it is disconnected before the
    // method returns; a later load would otherwise write to a dead stack frame.
    const gulong handler = g_signal_connect(view_, "load-changed",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                              if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                            }),
                                            &committed);
    // The last argument is the base address. It gives the document its origin, which is what the
    // permission code judges.
    webkit_web_view_load_html(view_, "<!DOCTYPE html><title>page</title>", address.c_str());
    EXPECT_TRUE(iterate_until([&] { return committed; })) << address;
    g_signal_handler_disconnect(view_, handler);
  }

  // Starts Notification.requestPermission(); its answer is read with answer().
  void request_notifications() const {
    // The promise is not awaited, because it may settle only after the test has pressed a button;
    // until then the page variable reads "pending".
    run_in_page(view_, "window.answer = 'pending'; Notification.requestPermission().then(a => window.answer = a);");
  }
  std::string answer() const { return run_in_page(view_, "return window.answer;").get<std::string>(); }
  // Every poll runs a script in the page, and the answer has to travel from the window through the
  // engine to the promise, hence a time limit of its own.
  bool wait_for_answer(const std::string& wanted) const {
    return iterate_until([&] { return answer() == wanted; }, std::chrono::seconds(30));
  }

  // Presses the button `index` of the newest notice, as the user would.
  void press_notice_button(int index) const {
    // The autoptr frees the list but not the bars in it. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    g_autoptr(GList) bars = gtk_container_get_children(GTK_CONTAINER(notices_.widget()));
    ASSERT_NE(bars, nullptr);
    // Emits the bar's response signal directly, so no pointer event or drawn button is needed. In
    // these tests 0 allows and 1 refuses.
    gtk_info_bar_response(GTK_INFO_BAR(g_list_last(bars)->data), index);
  }

 private:
  Notices notices_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

class PermissionRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quolta::testing::init_gui()) << "no display (run under Xvfb)"; }
  // GoogleTest builds a new fixture for each test, so no answer carries over from one test to the
  // next.
  quolta::testing::TempDir data_;
};

TEST_F(PermissionRequestsTest, ServiceNotificationsAskOnceAndTheAnswerIsKept) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "denied");
    // A directory for each round; with the fixture's shared one, the answer "allowed" from the
    // first round would settle the second without a question.
    quolta::testing::TempDir data;
    {
      // The inner block destroys this window before the next one opens on the same directory, so
      // only what was written to disk can carry the answer over.
      PermissionWindow window(data.path());
      window.show_page_of("https://app.quolta.app/app");
      window.request_notifications();
      ASSERT_TRUE(iterate_until([&] { return !window.notices().texts().empty(); }));
      EXPECT_THAT(window.notices().texts(), ElementsAre("app.quolta.app wants to show notifications"));
      // The page must still be waiting while the bar is up, which shows that the request is held
      // open and not refused in the meantime.
      EXPECT_EQ(window.answer(), "pending");
      window.press_notice_button(allow ? 0 : 1);
      EXPECT_TRUE(window.wait_for_answer(allow ? "granted" : "denied")) << window.answer();
      EXPECT_THAT(window.notices().texts(), IsEmpty());
      EXPECT_EQ(read_notification_answers(data / permission_answers_file_name),
                (NotificationAnswers{{"https://app.quolta.app", allow}}));
    }
    // The next start: the engine knows the answer (a page sees a grant at once), and
    // nobody is asked again.
    PermissionWindow window(data.path());
    window.show_page_of("https://app.quolta.app/app");
    if (allow) {
      EXPECT_EQ(run_in_page(window.view(), "return Notification.permission;"), "granted");
    }
    window.request_notifications();
    EXPECT_TRUE(window.wait_for_answer(allow ? "granted" : "denied")) << window.answer();
    EXPECT_THAT(window.notices().texts(), IsEmpty());
  }
}

// With a session bus the window sends its notifications itself (see the desktop
// notifications' tests); without one it leaves them to the engine.
TEST_F(PermissionRequestsTest, WithoutASessionBusTheEngineKeepsItsNotifications) {
  quolta::testing::ScopedEnv env;
  // Comes before the window is built, so that nothing in it can pick up the bus address.
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  // The grant is put in the file beforehand, so the page can notify at once without a question.
  ASSERT_TRUE(save_notification_answers(data_ / permission_answers_file_name, {{"https://app.quolta.app", true}}));
  PermissionWindow window(data_.path());
  window.show_page_of("https://app.quolta.app/app");
  std::string shown;
  // Connected after the window's own handler and therefore called after it. WebKit stops at the
  // first handler that returns TRUE, so a title arriving here shows that the window's handler
  // declined the notification.
  g_signal_connect(window.view(), "show-notification",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer data) -> gboolean {
                     *static_cast<std::string*>(data) = webkit_notification_get_title(notification);
                     return TRUE;
                   }),
                   &shown);
  run_in_page(window.view(), "window.shown = new Notification('Saved', {body: 'example.com'});");
  EXPECT_TRUE(iterate_until([&] { return shown == "Saved"; }));
}

TEST_F(PermissionRequestsTest, OtherHostsAndOtherPermissionsAreRefusedWithoutAsking) {
  PermissionWindow window(data_.path());
  window.show_page_of("https://github.com/login");
  window.request_notifications();
  EXPECT_TRUE(window.wait_for_answer("denied")) << window.answer();

  // Back on a configured host, so that what gets refused now is the kind of permission and not the
  // page.
  window.show_page_of("https://app.quolta.app/app");
  // Both callbacks settle the promise, so the script returns either way; an error other than a
  // refusal comes back as its message and shows up in the failed comparison.
  const auto location = run_in_page(window.view(), R"(
      return await new Promise(done => navigator.geolocation.getCurrentPosition(
          () => done('position'), error => done(error.code === error.PERMISSION_DENIED ? 'denied' : error.message)));)");
  EXPECT_EQ(location, "denied");
  EXPECT_THAT(window.notices().texts(), IsEmpty());
  EXPECT_THAT(read_notification_answers(data_ / permission_answers_file_name), IsEmpty());
}

TEST_F(PermissionRequestsTest, AQuestionLeftOpenEndsWithItsPage) {
  PermissionWindow window(data_.path());
  window.show_page_of("https://app.quolta.app/app");
  window.request_notifications();
  ASSERT_TRUE(iterate_until([&] { return !window.notices().texts().empty(); }));
  window.show_page_of("https://app.quolta.app/other");
  // Checked without waiting: the question has to be gone by the time the next page has finished
  // loading.
  EXPECT_THAT(window.notices().texts(), IsEmpty());
  // Not answered by the user: nothing is kept, the next page asks again.
  EXPECT_THAT(read_notification_answers(data_ / permission_answers_file_name), IsEmpty());
  window.request_notifications();
  EXPECT_TRUE(iterate_until([&] { return !window.notices().texts().empty(); }));
}

TEST_F(PermissionRequestsTest, TheQuestionSpeaksTheUsersLanguage) {
  quolta::testing::ScopedEnv env;
  // These variables take precedence over LANG and would hide the language set below.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.unset(name);
  env.set("LANG", "de_DE.UTF-8");
  common::init_translations();
  // A null locale only queries the current one. Where the German locale is not installed it would
  // not be in effect, and the test stops here instead of failing on an English text.
  ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8") << "run scripts/install-deps for the locale";
  PermissionWindow window(data_.path());
  window.show_page_of("https://app.quolta.app/app");
  window.request_notifications();
  ASSERT_TRUE(iterate_until([&] { return !window.notices().texts().empty(); }));
  EXPECT_THAT(window.notices().texts(), ElementsAre("app.quolta.app möchte Benachrichtigungen anzeigen"));
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quolta::shell
