// The navigation policy: the host allow-list, the hand-off of refused addresses to the
// system opener, and the client marker script.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_launchers.h"
#include "in_child.h"
#include "navigation.h"

namespace quolta::navigation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Case {
  const char* url;
  bool allowed;
};

TEST(Navigation, AllowList) {
  const Case cases[] = {
      // The service's domain and every host below it.
      {"https://quolta.app/", true},
      {"https://app.quolta.app/app", true},
      {"http://a.b.quolta.app/x", true},
      {"https://app.quolta.app:8443/app?x#y", true},
      // The sign-in providers.
      {"https://accounts.google.com/o/oauth2/auth?client_id=1", true},
      {"https://x.accounts.google.com/", true},
      {"https://github.com/login/oauth/authorize", true},
      {"https://api.github.com/", true},
      {"https://google.com/", false},
      {"https://www.google.com/search?q=accounts.google.com", false},
      {"https://gist.githubusercontent.com/", false},
      // A name that only ends with the letters of an allowed domain.
      {"https://evilquolta.app/", false},
      {"https://notgithub.com/", false},
      {"https://evilaccounts.google.com/", false},
      // An allowed domain as a label inside another host.
      {"https://quolta.app.evil.example/", false},
      {"https://github.com.evil.example/login", false},
      // User information that looks like an allowed host.
      {"https://quolta.app@evil.example/", false},
      {"https://github.com:pw@evil.example/", false},
      {"https://user@app.quolta.app/", true},
      // Case and trailing dots (absolute names).
      {"HTTPS://APP.QUOLTA.APP/App", true},
      {"https://GitHub.COM./", true},
      {"https://app.quolta.app.../", true},
      {"https://evilquolta.app./", false},
      {"https://./", false},
      // Punycode and Unicode host names.
      {"https://xn--qulta-kua.app/", false},  // quölta.app
      {"https://qu\u00f6lta.app/", false},
      {"https://xn--bcher-kva.quolta.app/", true},
      {"https://b\u00fccher.quolta.app/", true},
      {"https://\u0430pp.quolta.app/", true},  // Cyrillic a: still a host below the domain
      {"https://quolta\u3002app/", true},      // ideographic full stop is a dot
      // Loopback: only the two exact hosts.
      {"http://localhost/", true},
      {"http://localhost:1420/index.html", true},
      {"http://LOCALHOST./", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://0x7f.1/", true},  // the URL Standard reads this as 127.0.0.1
      {"http://2130706433/", true},
      {"http://127.0.0.2/", false},
      {"http://127.1.2.3/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://a.localhost/", false},
      {"http://localhost.quolta.app.evil.example/", false},
      {"http://0.0.0.0/", false},
      // Other web hosts.
      {"https://example.com/", false},
      {"http://outside.example/x?y#z", false},
      // Every other scheme is left to the web view.
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"file:///etc/passwd", true},
      {"javascript:alert(1)", true},
      {"blob:https://evil.example/0a1b", true},
      {"ftp://evil.example/", true},
      {"ws://evil.example/", true},
      {"quolta://localhost/index.html", true},
      {"custom-scheme:anything", true},
  };
  for (const Case& c : cases) {
    const auto url = common::Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url << ": " << url.error().message;
    EXPECT_EQ(is_allowed(*url), c.allowed) << c.url << " (host " << url->hostname() << ")";
  }
}

TEST(Navigation, ClientMarkerScript) {
  EXPECT_EQ(client_marker_script(),
            "if (/(^|\\.)quolta\\.app$/.test(location.hostname)) "
            "document.cookie = 'quolta_client=linux-app; path=/; max-age=31536000; secure; "
            "samesite=lax';");
}

TEST(Navigation, Plugin) {
  const shell::Plugin plugin = init();
  EXPECT_EQ(plugin.name, "quolta-navigation");
  ASSERT_EQ(plugin.scripts.size(), 1u);
  EXPECT_EQ(plugin.scripts[0].source, client_marker_script());
  EXPECT_TRUE(plugin.scripts[0].top_frame_only);
  EXPECT_TRUE(plugin.navigation_hook);
  EXPECT_TRUE(plugin.new_window_hook);
  EXPECT_THAT(plugin.commands, IsEmpty());
}

// The hook hands refused addresses to the launchers; reparenting them to the test process
// lets it wait for them before reading what they recorded.
class NavigationHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  static void reap_children() {
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
  bool decide(const char* address) {
    const auto url = common::Url::parse(address);
    EXPECT_TRUE(url.has_value()) << address;
    return init().navigation_hook(shell::Webview(nullptr), *url);
  }
  bool offer_new_window(const char* address) {
    const auto url = common::Url::parse(address);
    EXPECT_TRUE(url.has_value()) << address;
    return init().new_window_hook(shell::Webview(nullptr), *url);
  }

  quolta::testing::FakeLaunchers fakes;
};

TEST_F(NavigationHook, RefusedAddressGoesToTheOpenerWhole) {
  fakes.install("xdg-open");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decide("https://user:pw@outside.example:8080/a/b?c=d&e#f"));
  EXPECT_FALSE(decide("https://quolta.app.evil.example/"));
  EXPECT_TRUE(decide("https://app.quolta.app/app"));
  EXPECT_TRUE(decide("mailto:someone@example.com"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  reap_children();
  EXPECT_THAT(fakes.records(),
              ElementsAre("xdg-open\thttps://user:pw@outside.example:8080/a/b?c=d&e#f",
                          "xdg-open\thttps://quolta.app.evil.example/"));
}

TEST_F(NavigationHook, FailedHandOffIsOneLineAndStillCancels) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decide("https://outside.example/x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quolta-navigation: failed to open https://outside.example/x: "
            "No such file or directory (os error 2)\n");
}

// The failure line of a hand-off that found no launcher, with standard error unwritable:
// the line is lost, the address is still refused, and the program goes on.
TEST_F(NavigationHook, UnwritableStandardErrorStopsNothing) {
  struct Case {
    const char* name;
    std::function<void()> break_stderr;
  };
  const Case cases[] = {
      {"full device", [] { ::dup2(::open("/dev/full", O_WRONLY), STDERR_FILENO); }},
      {"closed", [] { ::close(STDERR_FILENO); }},
      {"pipe without reader",
       [] {
         std::signal(SIGPIPE, SIG_IGN);  // as the client's entry point does
         int fds[2];
         if (::pipe(fds) != 0) return;
         ::close(fds[0]);
         ::dup2(fds[1], STDERR_FILENO);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = quolta::testing::run_in_child([&] {
      c.break_stderr();
      return std::string(decide("https://outside.example/x") ? "allowed" : "refused");
    });
    EXPECT_TRUE(child.exited_cleanly()) << "wait status " << child.wait_status << ": " << child.report;
    EXPECT_EQ(child.report, "refused");
  }
}

// A new window is never opened by the client: web, mail and telephone addresses go to the
// default application whatever their host (allowed ones too); other schemes are not taken.
TEST_F(NavigationHook, NewWindowRequestsOfWebMailAndTelephoneAddressesGoToTheOpener) {
  fakes.install("xdg-open");
  const struct {
    const char* address;
    bool taken;
  } cases[] = {
      {"https://user:pw@outside.example:8080/a/b?c=d&e#f", true},
      {"https://app.quolta.app/app/bookmarks?id=3", true},
      {"http://127.0.0.1:8080/x", true},
      {"mailto:someone@example.com?subject=Hi", true},
      {"tel:+15551234", true},
      {"javascript:void(0)", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"file:///etc/passwd", false},
      {"quolta-test:thing", false},
  };
  std::vector<std::string> expected;
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    EXPECT_EQ(offer_new_window(c.address), c.taken) << c.address;
    if (c.taken) expected.push_back(std::string("xdg-open\t") + common::Url::parse(c.address)->href());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  reap_children();
  // Each launcher runs detached, so they may record in any order.
  EXPECT_THAT(fakes.records(), ::testing::UnorderedElementsAreArray(expected));
}

TEST_F(NavigationHook, FailedNewWindowHandOffIsOneLineAndStillTaken) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(offer_new_window("https://outside.example/new"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quolta-navigation: failed to open https://outside.example/new: "
            "No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace quolta::navigation
