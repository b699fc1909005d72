// The updater's HTTP client against HTTPS servers on loopback: TLS verification and its
// relaxations, redirects, streaming, stopping, stalls and proxies.
#include "update/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "loopback_server.h"
#include "scoped_env.h"
#include "test_ca.h"

namespace quolta::update {
namespace {

using quolta::testing::HttpsServer;
using quolta::testing::TestCa;

struct Fetched {
  HttpResult result;
  std::string body;
};

common::Result<Fetched> fetch(const std::string& url, const RequestSettings& settings = {}, const Headers& headers = {}) {
  Fetched fetched;
  auto result = http_get(
      url, headers, settings, [](const ResponseHead&) { return Flow::proceed; },
      [&](std::span<const std::uint8_t> piece) {
        fetched.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return Flow::proceed;
      });
  if (!result) return std::unexpected(result.error());
  fetched.result = std::move(*result);
  return fetched;
}

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    quolta::testing::trust_for_updater(*ca_);
  }
  static void TearDownTestSuite() { delete ca_; }

  static TestCa* ca_;
};

TestCa* HttpTest::ca_ = nullptr;

TEST_F(HttpTest, SendsHeadersAndReadsStatusHeadersAndBody) {
  HttpsServer server(ca_->issue());
  server.respond("/feed.json", 200, R"({"version":"1.2.0"})");
  RequestSettings settings;
  settings.headers = {{"X-Configured", "one"}};
  auto fetched = fetch(server.url("/feed.json"), settings, {{"Accept", "application/json"}});
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(fetched->result.head.status, 200);
  EXPECT_EQ(fetched->body, R"({"version":"1.2.0"})");
  EXPECT_EQ(fetched->result.head.content_length, std::optional<std::uint64_t>(19));
  EXPECT_EQ(fetched->result.head.header("content-type"), std::optional<std::string_view>("application/json"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "quolta-updater/1.1.5");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("X-Configured"), "one");
}

TEST_F(HttpTest, CertificateFromAnUnknownAuthority) {
  TestCa stranger;
  HttpsServer server(stranger.issue());
  server.respond("/", 200, "hello");

  auto refused = fetch(server.url("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("TLS certificate is not signed by a trusted certificate authority"), std::string::npos) << refused.error().message;

  RequestSettings relaxed;
  relaxed.accept_invalid_certs = true;
  auto accepted = fetch(server.url("/"), relaxed);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->body, "hello");
}

TEST_F(HttpTest, CertificateForAnotherHostName) {
  HttpsServer server(ca_->issue({"cdn.quolta.app"}, /*loopback=*/false));
  server.respond("/", 200, "hello");

  auto refused = fetch(server.url("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("127.0.0.1"), std::string::npos) << refused.error().message;

  // The two relaxations are independent: accepting invalid certificates still checks names.
  RequestSettings certs_only;
  certs_only.accept_invalid_certs = true;
  EXPECT_FALSE(fetch(server.url("/"), certs_only).has_value());

  RequestSettings relaxed;
  relaxed.accept_invalid_hostnames = true;
  auto accepted = fetch(server.url("/"), relaxed);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->body, "hello");
}

TEST_F(HttpTest, FollowsRedirectsAndReportsTheLastResponse) {
  HttpsServer server(ca_->issue());
  server.get("/old", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-First", "yes");
    response.set_redirect("/new", 302);
  });
  server.get("/new", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Final", "yes");
    response.set_content("moved here", "text/plain");
  });
  auto fetched = fetch(server.url("/old"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(fetched->result.head.status, 200);
  EXPECT_EQ(fetched->body, "moved here");
  EXPECT_TRUE(fetched->result.head.header("X-Final").has_value());
  EXPECT_FALSE(fetched->result.head.header("X-First").has_value());
}

TEST_F(HttpTest, HandlersCanStopTheTransfer) {
  HttpsServer server(ca_->issue());
  server.respond("/big", 404, std::string(100000, 'x'), "text/plain");
  int pieces = 0;
  auto result = http_get(
      server.url("/big"), {}, {}, [](const ResponseHead& head) { return head.status == 200 ? Flow::proceed : Flow::stop; },
      [&](std::span<const std::uint8_t>) {
        ++pieces;
        return Flow::proceed;
      });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->head.status, 404);
  EXPECT_EQ(pieces, 0);

  server.respond("/big", 200, std::string(100000, 'x'), "text/plain");
  std::size_t received = 0;
  result = http_get(
      server.url("/big"), {}, {}, [](const ResponseHead&) { return Flow::proceed; },
      [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        return Flow::stop;
      });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->stopped);
  EXPECT_LT(received, 100000u);
}

TEST_F(HttpTest, AStalledTransferEnds) {
  HttpsServer server(ca_->issue());
  server.get("/stall", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("a", 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
      sink.done();
      return true;
    });
  });
  RequestSettings settings;
  settings.stall_timeout = std::chrono::seconds(1);
  auto fetched = fetch(server.url("/stall"), settings);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_NE(fetched.error().message.find("nothing received for 1 s"), std::string::npos) << fetched.error().message;
}

TEST_F(HttpTest, Proxies) {
  HttpsServer server(ca_->issue());
  server.respond("/", 200, "direct");
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(quolta::testing::unused_loopback_port());

  {  // A configured proxy address is used for every request.
    RequestSettings settings;
    settings.proxy = dead_proxy;
    auto fetched = fetch(server.url("/"), settings);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_NE(fetched.error().message.find(dead_proxy.substr(17)), std::string::npos) << fetched.error().message;
  }
  {  // The standard variables apply by default, and the proxy-off switch ignores them.
    quolta::testing::ScopedEnv env;
    env.set("https_proxy", dead_proxy);
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    EXPECT_FALSE(fetch(server.url("/")).has_value());

    RequestSettings settings;
    settings.no_proxy = true;
    auto fetched = fetch(server.url("/"), settings);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(fetched->body, "direct");
  }
}

TEST_F(HttpTest, TransportErrorsNameTheAddressWithoutCredentials) {
  const std::string port = std::to_string(quolta::testing::unused_loopback_port());
  auto fetched = fetch("https://user:secret@127.0.0.1:" + port + "/feed.json");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_TRUE(fetched.error().message.starts_with("request to https://127.0.0.1:" + port + "/feed.json failed: "))
      << fetched.error().message;
  EXPECT_EQ(fetched.error().message.find("secret"), std::string::npos);
}

TEST(Http, HeaderInjectionIsRefused) {
  auto result = http_get("https://127.0.0.1:1/", {{"X-A", "one\r\nX-B: two"}}, {}, {}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "invalid HTTP header `X-A`");
}

TEST(Http, StatusText) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "200 OK"},         {204, "204 No Content"},         {404, "404 Not Found"},
      {418, "418 I'm a teapot"}, {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"}, {999, "999 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace quolta::update
