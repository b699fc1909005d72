// The updater's HTTP client against HTTPS servers on loopback: TLS verification and its
// relaxations, redirects, streaming, stopping, stalls and proxies.
#include "update/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "loopback_server.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "test_ca.h"

namespace quolta::update {
namespace {

using quolta::testing::HttpServer;
using quolta::testing::HttpsServer;
using quolta::testing::TestCa;
using quolta::testing::trickle;
using namespace std::chrono_literals;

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

TEST_F(HttpTest, TimeLimitsEndSlowTransfers) {
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<MinimumRate> minimum_rate;
    std::size_t bytes_sent;
    std::string error;  // empty: the whole body arrives
  };
  const std::vector<Case> cases = {
      {"a whole-request limit ends a trickle", 500ms, std::nullopt, 1000,
       "no complete answer within 500 ms"},
      {"below the minimum rate for a whole window", std::nullopt, MinimumRate{1024, 500ms}, 1000,
       "the transfer was slower than 1 KiB/s for 500 ms"},
      {"a slow transfer above the minimum rate passes", std::nullopt, MinimumRate{2, 300ms}, 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer server(ca_->issue());
    server.get("/trickle", trickle(c.bytes_sent));
    RequestSettings settings;
    settings.timeout = c.timeout;
    settings.minimum_rate = c.minimum_rate;
    auto fetched = fetch(server.url("/trickle"), settings);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
      EXPECT_EQ(fetched->body, std::string(c.bytes_sent, 'x'));
    } else {
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error().message, "request to " + server.url("/trickle") + " failed: " + c.error);
    }
  }
}

// A listening socket whose accept queue is full: further connection attempts get no answer.
class UnansweredPort {
 public:
  UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~UnansweredPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(HttpTest, AConnectionThatIsNotAnsweredEnds) {
  UnansweredPort unanswered;
  const std::string url = "https://127.0.0.1:" + std::to_string(unanswered.port()) + "/feed.json";
  RequestSettings settings;
  settings.connect_timeout = 500ms;
  auto fetched = fetch(url, settings);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message, "request to " + url + " failed: could not connect within 500 ms");
}

TEST_F(HttpTest, RedirectsToPlainHttpNeedTheInsecureAllowance) {
  HttpServer plain;
  plain.respond("/p", 200, "plain", "text/plain");
  HttpsServer secure(ca_->issue());
  secure.respond("/p", 200, "secure", "text/plain");
  struct Case {
    std::string name;
    std::string start;  // redirects to `target`
    std::string target;
    bool insecure_transport;
    std::string body;   // empty: refused
  };
  const std::vector<Case> cases = {
      {"https to http is refused", secure.url("/go"), plain.url("/p"), false, ""},
      {"https to http with the insecure allowance", secure.url("/go"), plain.url("/p"), true, "plain"},
      {"http to https is followed", plain.url("/go"), secure.url("/p"), false, "secure"},
      {"https to https is followed", secure.url("/go"), secure.url("/p"), false, "secure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (HttpServer* server : {static_cast<HttpServer*>(&plain), static_cast<HttpServer*>(&secure)})
      server->get("/go", [target = c.target](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target, 302);
      });
    RequestSettings settings;
    settings.insecure_transport = c.insecure_transport;
    const std::size_t plain_before = plain.requests().size();
    auto fetched = fetch(c.start, settings);
    if (c.body.empty()) {
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error().message, "request to " + c.start +
                                             " failed: refused the redirect from https to the unencrypted address " +
                                             c.target);
      EXPECT_EQ(plain.requests().size(), plain_before);
    } else {
      ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
      EXPECT_EQ(fetched->body, c.body);
    }
  }
}

TEST_F(HttpTest, ProxyVariablesInEitherCase) {
  HttpServer origin;
  origin.respond("/x", 200, "direct", "text/plain");
  HttpServer proxy;
  proxy.respond(origin.url("/x"), 200, "proxied", "text/plain");
  const std::string proxy_address = proxy.url("");
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{{"http_proxy", proxy_address}}, "proxied"},
      {{{"HTTP_PROXY", proxy_address}}, "proxied"},
      {{{"all_proxy", proxy_address}}, "proxied"},
      {{{"ALL_PROXY", proxy_address}}, "proxied"},
      {{{"HTTP_PROXY", proxy.url("").substr(7)}}, "proxied"},  // without a scheme
      {{{"HTTPS_PROXY", proxy_address}}, "direct"},            // for https addresses only
      {{{"HTTP_PROXY", proxy_address}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
      {{{"http_proxy", proxy_address}, {"no_proxy", "*"}}, "direct"},
      {{{"ALL_PROXY", proxy_address}, {"no_proxy", "example.org, 127.0.0.1:" + std::to_string(origin.port())}},
       "direct"},
      {{}, "direct"},
  };
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                         "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.variables) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    quolta::testing::ScopedEnv env;
    for (const char* name : names) env.unset(name);
    for (const auto& [name, value] : c.variables) env.set(name, value);
    auto fetched = fetch(origin.url("/x"));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(fetched->body, c.body);
  }
}

TEST_F(HttpTest, CertificateDirectoryReplacesTheTrustStore) {
  HttpsServer server(ca_->issue());
  server.respond("/", 200, "hello");
  quolta::testing::TempDir trusted;
  quolta::testing::TempDir unhashed;
  // Read as OpenSSL reads such a directory: the files named by the certificate's subject hash.
  const std::string hash = quolta::testing::run_program_or_throw(
      {"openssl", "x509", "-noout", "-subject_hash", "-in", ca_->certificate().string()});
  std::filesystem::copy_file(ca_->certificate(), trusted / (hash.substr(0, 8) + ".0"));
  std::filesystem::copy_file(ca_->certificate(), unhashed / "test-ca.pem");  // not a hashed name: ignored
  quolta::testing::ScopedEnv env;
  env.unset("SSL_CERT_FILE");

  env.set("SSL_CERT_DIR", trusted.path());
  auto fetched = fetch(server.url("/"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(fetched->body, "hello");

  env.set("SSL_CERT_DIR", unhashed.path());
  EXPECT_FALSE(fetch(server.url("/")).has_value());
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
