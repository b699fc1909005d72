// The main window's web view on the real WebKitGTK: the pending-script queue, the current
// address, navigation decisions in the top frame and in frames, cookie records and the
// cookie file, the web data directory, and the four operations once the loop has ended.
// Scenarios with a running event loop run the shell in shell_probe, a child process.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "loopback_server.h"
#include "probe_runner.h"
#include "scoped_env.h"
#include "app/app_state.h"
#include "window/webview_host.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

using nlohmann::json;
using quolta::testing::PrivateHome;
using quolta::testing::ProbeRun;
using quolta::testing::run_shell_probe;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Serves `html` at `path` on a loopback server.
void serve_page(quolta::testing::HttpServer& server, const std::string& path, const std::string& html) {
  server.respond(path, 200, html, "text/html; charset=utf-8");
}

// The paths of the requests `server` received.
std::vector<std::string> requested_paths(const quolta::testing::HttpServer& server) {
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  return paths;
}

constexpr const char* plain_page = "<!DOCTYPE html><html><head><title>Plain</title></head><body>plain</body></html>";

void expect_clean_exit(const ProbeRun& run) {
  ASSERT_TRUE(run.exit.has_value()) << run.describe();
  EXPECT_EQ(run.exit->exit_status, 0) << run.describe();
  EXPECT_THAT(run.events("timeout"), IsEmpty()) << run.describe();
}

std::string url_of(const json& event) {
  const json& url = event.at("url");
  return url.value("ok", false) ? url.at("url").get<std::string>() : "error: " + url.value("error", "");
}

TEST(PendingScripts, RunInQueueOrderAfterTheFirstCommitAndLaterOnesAtOnce) {
  quolta::testing::HttpServer server;
  serve_page(server, "/plain", plain_page);
  PrivateHome home;
  const ProbeRun run = run_shell_probe({"pending-scripts", server.url("/plain")}, home.environment());
  expect_clean_exit(run);

  const auto after_commit = run.events("after-commit");
  ASSERT_EQ(after_commit.size(), 1u) << run.describe();
  // Had they run on the empty document before the commit, the page would show none.
  EXPECT_EQ(url_of(after_commit[0]), server.url("/plain") + "#-1-2-3") << run.describe();
  const auto later = run.events("later");
  ASSERT_EQ(later.size(), 1u) << run.describe();
  EXPECT_EQ(url_of(later[0]), server.url("/plain") + "#-1-2-3-4") << run.describe();
}

TEST(CurrentAddress, FailsBeforeTheWebViewHasAnyAddress) {
  PrivateHome home;
  const ProbeRun run = run_shell_probe({"blank-url", "about:blank"}, home.environment());
  expect_clean_exit(run);
  const auto answers = run.events("url");
  ASSERT_EQ(answers.size(), 2u) << run.describe();
  for (const json& answer : answers) {
    SCOPED_TRACE(answer.value("thread", ""));
    EXPECT_FALSE(answer.at("url").value("ok", true));
    EXPECT_EQ(answer.at("url").value("error", ""), "invalid url: relative URL without a base");
  }
}

TEST(NavigationHook, CancelsRefusedNavigationsInFramesAndInTheTopFrame) {
  quolta::testing::HttpServer server;
  // The page reports what its frame holds once everything has loaded.
  serve_page(server, "/frame",
             "<!DOCTYPE html><html><head><title>Frame</title></head><body>"
             "<iframe id=\"f\" src=\"" + server.url("/inner", "localhost") + "\"></iframe>"
             "<script>addEventListener('load', () => {"
             "  let doc = null; try { doc = document.getElementById('f').contentDocument; } catch (e) {}"
             "  location.hash = 'frame=' + (doc ? doc.URL + ':' + doc.body.childNodes.length : 'elsewhere');"
             "});</script></body></html>");
  for (const char* path : {"/inner", "/top", "/after"}) serve_page(server, path, plain_page);
  PrivateHome home;
  const ProbeRun run = run_shell_probe({"navigation-hook", server.url("/frame"), "localhost"}, home.environment());
  expect_clean_exit(run);

  std::map<std::string, bool> decided;
  for (const json& decision : run.events("navigation")) decided[decision.at("url")] = decision.at("allowed");
  EXPECT_EQ(decided[server.url("/frame")], true) << run.describe();
  EXPECT_EQ(decided.count(server.url("/inner", "localhost")), 1u) << "the frame's navigation was not put to the hook\n"
                                                                  << run.describe();
  EXPECT_EQ(decided[server.url("/inner", "localhost")], false);
  EXPECT_EQ(decided.count(server.url("/top", "localhost")), 1u) << run.describe();
  EXPECT_EQ(decided[server.url("/after")], true);

  const auto framed = run.events("framed");
  ASSERT_EQ(framed.size(), 1u) << run.describe();
  EXPECT_EQ(url_of(framed[0]), server.url("/frame") + "#frame=about:blank:0") << run.describe();
  const auto after = run.events("after");
  ASSERT_EQ(after.size(), 1u) << run.describe();
  EXPECT_EQ(url_of(after[0]), server.url("/after")) << run.describe();
  // Nothing of a cancelled navigation was loaded.
  EXPECT_THAT(requested_paths(server), ::testing::Not(Contains("/inner")));
  EXPECT_THAT(requested_paths(server), ::testing::Not(Contains("/top")));
}

// --- cookies --------------------------------------------------------------------------

struct ExpectedCookie {
  std::string name;
  std::string domain;
  std::string path;
  bool secure;
  bool http_only;
  std::optional<std::string> same_site;  // only where the record set one
  std::optional<long long> expires_in;   // seconds after the probe's "now"; nullopt: session
};

// What the probe's cookie records must become (see cookie_records() in shell_probe).
const std::vector<ExpectedCookie> expected_cookies = {
    // ".localhost" loses its dot: a cookie for that host alone.
    {"dotted", "localhost", "/", true, true, "lax", 3600},
    {"plain_session", "localhost", "/", false, false, {}, {}},
    {"session_marker", "localhost", "/", false, false, {}, {}},
    // The expiry date is set after the max-age, so it wins.
    {"expiry_wins", "127.0.0.1", "/", false, false, {}, 7200},
    {"strict", "127.0.0.1", "/", false, false, "strict", 3600},
    {"none", "127.0.0.1", "/", true, false, "none", 3600},
    {"pathed", "localhost", "/sub", false, false, {}, 3600},
};

std::map<std::string, std::vector<json>> cookies_by_uri(const ProbeRun& run) {
  std::map<std::string, std::vector<json>> by_uri;
  for (const json& line : run.events("cookies")) by_uri[line.at("uri")] = line.at("cookies").get<std::vector<json>>();
  return by_uri;
}

std::vector<std::string> names(const std::vector<json>& cookies) {
  std::vector<std::string> found;
  for (const json& cookie : cookies) found.push_back(cookie.at("name"));
  return found;
}

// The cookie names in the cookie file (Mozilla cookies.txt layout; "#HttpOnly_" marks a
// domain, it is no comment).
std::vector<std::string> cookie_file_names(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // domain, subdomains flag, path, secure, expiry, name, value (and the same-site policy)
    if (!line.starts_with("# ") && fields.size() >= 7) found.push_back(fields[5]);
  }
  return found;
}

TEST(Cookies, RecordsBecomeLibsoupCookiesAndOnlyPersistentOnesSurviveARestart) {
  PrivateHome home;
  const ProbeRun set = run_shell_probe({"cookies", "about:blank", "set"}, home.environment());
  expect_clean_exit(set);
  for (const json& line : set.events("set")) EXPECT_TRUE(line.at("ok").get<bool>()) << line.dump();
  const auto now_events = set.events("now");
  ASSERT_EQ(now_events.size(), 1u) << set.describe();
  const long long now = now_events[0].at("unix");

  auto by_uri = cookies_by_uri(set);
  EXPECT_THAT(names(by_uri["https://localhost/"]),
              UnorderedElementsAreArray({"dotted", "plain_session", "session_marker"}));
  // A host below the dotted domain does not get its cookie.
  EXPECT_THAT(names(by_uri["https://sub.localhost/"]), IsEmpty());
  EXPECT_THAT(names(by_uri["https://localhost/sub/page"]),
              UnorderedElementsAreArray({"dotted", "plain_session", "session_marker", "pathed"}));
  EXPECT_THAT(names(by_uri["https://127.0.0.1/"]), UnorderedElementsAreArray({"expiry_wins", "strict", "none"}));

  std::map<std::string, json> stored;
  for (const auto& [uri, cookies] : by_uri)
    for (const json& cookie : cookies) stored[cookie.at("name")] = cookie;
  for (const ExpectedCookie& want : expected_cookies) {
    SCOPED_TRACE(want.name);
    ASSERT_EQ(stored.count(want.name), 1u) << set.describe();
    const json& got = stored[want.name];
    EXPECT_EQ(got.at("domain"), want.domain);
    EXPECT_EQ(got.at("path"), want.path);
    EXPECT_EQ(got.at("secure"), want.secure);
    EXPECT_EQ(got.at("http_only"), want.http_only);
    if (want.same_site) {
      EXPECT_EQ(got.at("same_site"), *want.same_site);
    }
    if (want.expires_in) {
      ASSERT_TRUE(got.at("expires").is_number()) << got.dump();
      EXPECT_NEAR(got.at("expires").get<long long>(), now + *want.expires_in, 120) << got.dump();
    } else {
      EXPECT_TRUE(got.at("expires").is_null()) << got.dump();
    }
  }

  // Persistent cookies are in the text file; session cookies only ever were in memory.
  const auto file = home.data_home() / "com.quolta.desktop" / "cookies";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_THAT(cookie_file_names(file),
              UnorderedElementsAreArray({"dotted", "expiry_wins", "strict", "none", "pathed"}));

  const ProbeRun restarted = run_shell_probe({"cookies", "about:blank", "read"}, home.environment());
  expect_clean_exit(restarted);
  by_uri = cookies_by_uri(restarted);
  EXPECT_THAT(names(by_uri["https://localhost/sub/page"]), UnorderedElementsAreArray({"dotted", "pathed"}));
  EXPECT_THAT(names(by_uri["https://127.0.0.1/"]), UnorderedElementsAreArray({"expiry_wins", "strict", "none"}));
}

// A window a local page opens shares the page's scripts and message handler, so its page
// can post the bridge's messages too: judged by the local page's document, its invocation
// would run with that page's rights. It is dropped instead, and never answered.
TEST(OpenedWindows, TheirPagesCannotInvokeWithTheOpenersRights) {
  quolta::testing::HttpServer server;
  serve_page(server, "/popup",
             "<!DOCTYPE html><title>Popup</title><script>"
             "var id = Number(new URLSearchParams(location.search).get('id'));"
             "window.__QUOLTA_BRIDGE__.postInvocation('plugin:app|version', id, id, {});"
             "window.opener.postMessage('posted', '*');</script>");
  PrivateHome home;
  const ProbeRun run = run_shell_probe({"popup-bridge", "about:blank", server.url("/popup")}, home.environment());
  expect_clean_exit(run);
  const auto opened = run.events("opened");
  ASSERT_EQ(opened.size(), 1u) << run.describe();
  ASSERT_TRUE(opened[0].at("window").get<bool>()) << run.describe();
  const auto told = run.events("popup-told");
  ASSERT_EQ(told.size(), 1u) << run.describe();
  EXPECT_EQ(told[0].at("title"), "posted") << run.describe();
  EXPECT_NE(run.error_output.find("page bridge: a message was dropped"), std::string::npos) << run.describe();
}

// --- in this process: the data directory and the operations after the loop -------------

class WebviewHostInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The portal lookup at window creation must not reach a real (or autolaunched) bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.set("NO_AT_BRIDGE", "1");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK needs a display: run the test under xvfb-run";
    state = std::make_shared<AppState>();
    state->config.identifier = "com.quolta.shelltest";
    state->bridge = std::make_unique<Bridge>(state->config, state->plugins);
    window.url = "about:blank";
    window.visible = false;
  }
  void TearDown() override {
    if (!state) return;  // SetUp failed before making it
    for (const auto& host : state->webviews())
      if (host->window()) gtk_widget_destroy(GTK_WIDGET(host->window()));
  }

  quolta::testing::TempDir dir;
  quolta::testing::ScopedEnv env;
  std::shared_ptr<AppState> state;
  WindowConfig window;
};

TEST_F(WebviewHostInProcess, CreatesTheDataDirectoryWithItsParents) {
  env.set("XDG_DATA_HOME", (dir / "deep" / "er").string());
  auto host = WebviewHost::create(state, window);
  ASSERT_TRUE(host) << host.error().message;
  state->register_webview(*host);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "deep" / "er" / "com.quolta.shelltest"));
}

TEST_F(WebviewHostInProcess, FailsWithTheSystemErrorWhenTheDataDirectoryCannotBeMade) {
  std::ofstream(dir / "a-file") << "not a directory";
  env.set("XDG_DATA_HOME", (dir / "a-file" / "data").string());
  auto host = WebviewHost::create(state, window);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().message, common::os_error_text(ENOTDIR));
}

TEST_F(WebviewHostInProcess, OperationsFailOnceTheEventLoopHasEnded) {
  env.set("XDG_DATA_HOME", (dir / "data").string());
  auto host = WebviewHost::create(state, window);
  ASSERT_TRUE(host) << host.error().message;
  state->register_webview(*host);
  // What the shell does when its loop has returned.
  state->dispatch.close();

  const Webview webview(*host);
  const auto url = common::Url::parse("http://127.0.0.1/");
  ASSERT_TRUE(url);
  std::map<std::string, std::string> errors;
  // Background tasks are the callers that outlive the loop.
  std::thread task([&] {
    const auto text = [](const auto& result) { return result ? std::string("succeeded") : result.error().message; };
    errors["set_cookie"] = text(webview.set_cookie({.name = "n", .value = "v"}));
    errors["eval"] = text(webview.eval("1"));
    errors["navigate"] = text(webview.navigate(*url));
    errors["url"] = text(webview.url());
  });
  task.join();
  for (const char* operation : {"set_cookie", "eval", "navigate", "url"})
    EXPECT_EQ(errors[operation], "runtime error: failed to send message to the webview") << operation;
}

}  // namespace
}  // namespace quolta::shell
