// The update checker against real HTTPS feeds on loopback: the endpoint loop, template
// replacement, version rules, platform choice and the package download.
#include "update/checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "test_ca.h"

namespace quolta::update {
namespace {

using quolta::testing::HttpServer;
using quolta::testing::HttpsServer;
using quolta::testing::TestCa;
using quolta::testing::trickle;

const common::Version kCurrent = *common::Version::parse("1.1.5");

constexpr const char* newer_manifest = R"({
  "version": "1.2.0",
  "platforms": {"linux-x86_64-appimage": {"url": "https://cdn.example/quolta-1.2.0.AppImage", "signature": "sig-appimage"}}
})";

class CheckerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    server_certificate_ = new quolta::testing::ServerCertificate(ca_->issue());
    quolta::testing::trust_for_updater(*ca_);
  }
  static void TearDownTestSuite() {
    delete server_certificate_;
    delete ca_;
  }

  void SetUp() override { server_ = std::make_unique<HttpsServer>(*server_certificate_); }

  UpdaterSettings settings_with(std::vector<std::string> endpoints) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    settings.pubkey = "test-key";
    return settings;
  }

  common::Result<std::optional<UpdateRecord>> check(std::vector<std::string> endpoints,
                                                    const common::Version& current = kCurrent,
                                                    bool allow_downgrades = false) {
    auto settings = settings_with(std::move(endpoints));
    settings.allow_downgrades = allow_downgrades;
    auto checker = Checker::build(settings, current, "/opt/quolta.AppImage");
    if (!checker) return std::unexpected(checker.error());
    return checker->check();
  }

  static TestCa* ca_;
  static quolta::testing::ServerCertificate* server_certificate_;
  std::unique_ptr<HttpsServer> server_;
};

TestCa* CheckerTest::ca_ = nullptr;
quolta::testing::ServerCertificate* CheckerTest::server_certificate_ = nullptr;

// One endpoint's answer in a scripted feed; `refused` stands for an address where
// nothing listens.
struct Answer {
  int status = 200;
  std::string body;
  bool refused = false;
};

struct LoopCase {
  std::string name;
  std::vector<Answer> answers;
  // Exactly one of these describes the outcome.
  std::string error;              // the whole message, or its start when error_is_prefix
  bool error_is_prefix = false;
  bool no_update = false;
  std::string download_url;       // an update with this address
  std::size_t endpoints_asked = 0;
};

std::string manifest_with_url(const std::string& version, const std::string& url) {
  return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "signature": "sig"})";
}

TEST_F(CheckerTest, EndpointLoop) {
  const std::vector<LoopCase> cases = {
      {.name = "refused, then 404: the transport error is kept",
       .answers = {{.refused = true}, {.status = 404, .body = "nope"}},
       .error = "request to https://127.0.0.1:",
       .error_is_prefix = true,
       .endpoints_asked = 1},
      {.name = "404, then a valid manifest: the second is used",
       .answers = {{.status = 404}, {.body = newer_manifest}},
       .download_url = "https://cdn.example/quolta-1.2.0.AppImage",
       .endpoints_asked = 2},
      {.name = "only 404: nothing fetched",
       .answers = {{.status = 404}, {.status = 500}},
       .error = "Could not fetch a valid release JSON from the remote",
       .endpoints_asked = 2},
      {.name = "204 ends the check before later endpoints",
       .answers = {{.status = 204}, {.body = newer_manifest}},
       .no_update = true,
       .endpoints_asked = 1},
      {.name = "a body that is not JSON ends the check at once",
       .answers = {{.body = "<html>maintenance</html>"}, {.body = newer_manifest}},
       .error = "error decoding response body: ",
       .error_is_prefix = true,
       .endpoints_asked = 1},
      {.name = "a manifest without version is remembered",
       .answers = {{.body = R"({"url": "https://cdn.example/a", "signature": "s"})"}},
       .error = "missing field `version`",
       .endpoints_asked = 1},
      {.name = "an invalid manifest, then a valid one: the error is forgotten",
       .answers = {{.body = R"({"version": 5})"}, {.body = newer_manifest}},
       .download_url = "https://cdn.example/quolta-1.2.0.AppImage",
       .endpoints_asked = 2},
      {.name = "invalid manifest, then 404: the remembered error stays",
       .answers = {{.body = R"({"version": "1.2.0", "signature": "s"})"}, {.status = 404}},
       .error = "the `url` field was not set on the updater response",
       .endpoints_asked = 2},
      {.name = "refused, then an invalid manifest: the later error replaces the earlier",
       .answers = {{.refused = true}, {.body = R"({"version": "1.2.0", "url": "https://cdn.example/a"})"}},
       .error = "the `signature` field was not set on the updater response",
       .endpoints_asked = 1},
      {.name = "leading v, otherwise the running version: no update",
       .answers = {{.body = manifest_with_url("v1.1.5", "https://cdn.example/a")}},
       .no_update = true,
       .endpoints_asked = 1},
      {.name = "only another architecture's platform",
       .answers = {{.body = R"({"version": "1.2.0", "platforms": {"darwin-aarch64": {"url": "https://cdn.example/a", "signature": "s"}}})"}},
       .error = "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
                "response `platforms` object",
       .endpoints_asked = 1},
      {.name = "per-platform form ignores the top-level url",
       .answers = {{.body = R"({"version": "1.2.0", "url": "https://cdn.example/top", "signature": "top",
                                "platforms": {"linux-x86_64": {"url": "https://cdn.example/platform", "signature": "s"}}})"}},
       .download_url = "https://cdn.example/platform",
       .endpoints_asked = 1},
      {.name = "the format-specific key wins over the general one",
       .answers = {{.body = R"({"version": "1.2.0", "platforms": {
                                "linux-x86_64": {"url": "https://cdn.example/general", "signature": "s"},
                                "linux-x86_64-appimage": {"url": "https://cdn.example/appimage", "signature": "s"}}})"}},
       .download_url = "https://cdn.example/appimage",
       .endpoints_asked = 1},
      {.name = "not newer and no platform for us: no update",
       .answers = {{.body = R"({"version": "1.1.4", "platforms": {"darwin-aarch64": {"url": "https://cdn.example/a", "signature": "s"}}})"}},
       .no_update = true,
       .endpoints_asked = 1},
      {.name = "pub_date that is not RFC 3339",
       .answers = {{.body = R"({"version": "1.2.0", "pub_date": "yesterday", "url": "https://cdn.example/a", "signature": "s"})"}},
       .error = "invalid value for `pub_date`: ",
       .error_is_prefix = true,
       .endpoints_asked = 1},
      {.name = "single-platform form without url",
       .answers = {{.body = R"({"version": "1.2.0", "signature": "s"})"}},
       .error = "the `url` field was not set on the updater response",
       .endpoints_asked = 1},
      {.name = "build metadata alone makes a newer version",
       .answers = {{.body = manifest_with_url("1.1.5+1", "https://cdn.example/build")}},
       .download_url = "https://cdn.example/build",
       .endpoints_asked = 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh server and request log per case
    std::vector<std::string> endpoints;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      const Answer& answer = c.answers[i];
      const std::string path = "/feed" + std::to_string(i) + ".json";
      if (answer.refused) {
        endpoints.push_back("https://127.0.0.1:" + std::to_string(quolta::testing::unused_loopback_port()) + path);
      } else {
        server_->respond(path, answer.status, answer.body);
        endpoints.push_back(server_->url(path));
      }
    }

    auto result = check(endpoints);

    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      if (c.error_is_prefix)
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
      else
        EXPECT_EQ(result.error().message, c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      if (c.no_update) {
        EXPECT_FALSE(result->has_value());
      } else {
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->download_url, c.download_url);
      }
    }
    EXPECT_EQ(server_->requests().size(), c.endpoints_asked);
  }
}

TEST_F(CheckerTest, UpdateRecordCarriesVersionSignatureSettingsAndPath) {
  server_->respond("/feed.json", 200,
                   R"({"version": "vv2.0.0-rc.1", "notes": null, "pub_date": "2025-01-02T03:04:05Z",
                       "platforms": {"linux-x86_64-appimage": {"url": "https://cdn.example/p", "signature": "the-sig"}}})");
  auto settings = settings_with({server_->url("/feed.json")});
  settings.require_signed_version = true;
  settings.dangerous_accept_invalid_hostnames = true;
  auto checker = Checker::build(settings, kCurrent, "/home/me/Quolta.AppImage");
  ASSERT_TRUE(checker.has_value()) << checker.error().message;
  auto result = checker->check();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const UpdateRecord& record = **result;
  EXPECT_EQ(record.version, "2.0.0-rc.1");
  EXPECT_EQ(record.download_url, "https://cdn.example/p");
  EXPECT_EQ(record.signature, "the-sig");
  EXPECT_EQ(record.settings.pubkey, "test-key");
  EXPECT_TRUE(record.settings.require_signed_version);
  EXPECT_TRUE(record.request.accept_invalid_hostnames);
  EXPECT_FALSE(record.request.accept_invalid_certs);
  EXPECT_EQ(record.executable_path, "/home/me/Quolta.AppImage");
}

TEST_F(CheckerTest, FeedRequestCarriesAcceptAndUserAgent) {
  server_->respond("/feed.json", 204, "");
  ASSERT_TRUE(check({server_->url("/feed.json")}).has_value());
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "quolta-updater/1.1.5");
}

TEST_F(CheckerTest, TemplatesAreReplacedInPathAndQuery) {
  server_->respond("/updates/linux/x86_64/appimage.json", 204, "");
  const auto current = *common::Version::parse("1.1.5-beta.2+5");
  auto result = check({server_->url("/updates/{{target}}/{{arch}}/{{bundle_type}}.json?v={{current_version}}&t={{target}}")},
                      current);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/updates/linux/x86_64/appimage.json?v=1.1.5-beta.2%2B5&t=linux");
}

TEST(CheckerAddress, ReplacesBothSpellingsForEachPackageFormat) {
  struct Case {
    PackageFormat format;
    std::string endpoint;
    std::string address;
  };
  const std::vector<Case> cases = {
      {PackageFormat::appimage, "https://cdn.quolta.app/downloads/updates/{{target}}-{{arch}}.json",
       "https://cdn.quolta.app/downloads/updates/linux-x86_64.json"},
      {PackageFormat::deb, "https://h/{{bundle_type}}?v={{current_version}}&b={{bundle_type}}",
       "https://h/deb?v=1.1.5%2Bbuild.7&b=deb"},
      {PackageFormat::unknown, "https://h/{{bundle_type}}/{{current_version}}", "https://h/unknown/1.1.5%2Bbuild.7"},
      {PackageFormat::rpm, "https://h/{{arch}}{{arch}}/{{target}}", "https://h/x86_64x86_64/linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    UpdaterSettings settings;
    settings.endpoints = {c.endpoint};
    auto checker = Checker::build(settings, *common::Version::parse("1.1.5+build.7"), "/x", std::nullopt, c.format);
    ASSERT_TRUE(checker.has_value()) << checker.error().message;
    EXPECT_EQ(checker->request_address(checker->endpoints().front()), c.address);
  }
}

TEST(CheckerPlatformKeys, FormatKeyOnlyWhenTheFormatIsKnown) {
  UpdaterSettings settings;
  settings.endpoints = {"https://h/x.json"};
  auto appimage = Checker::build(settings, kCurrent, "/x", std::nullopt, PackageFormat::appimage);
  auto unknown = Checker::build(settings, kCurrent, "/x", std::nullopt, PackageFormat::unknown);
  ASSERT_TRUE(appimage && unknown);
  EXPECT_EQ(appimage->platform_keys(), (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(unknown->platform_keys(), (std::vector<std::string>{"linux-x86_64"}));
}

TEST_F(CheckerTest, VersionRules) {
  struct Case {
    std::string manifest_version;
    bool allow_downgrades;
    bool update;
  };
  const std::vector<Case> cases = {
      {"1.1.6", false, true},       {"1.1.5", false, false},      {"1.1.4", false, false},
      {"1.1.5-rc.1", false, false}, {"1.1.5+2", false, true},     {"1.1.4", true, true},
      {"1.1.5", true, false},       {"v1.1.5", true, false},      {"1.1.5+2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_version + (c.allow_downgrades ? " (downgrades allowed)" : ""));
    server_->respond("/feed.json", 200, manifest_with_url(c.manifest_version, "https://cdn.example/a"));
    auto result = check({server_->url("/feed.json")}, kCurrent, c.allow_downgrades);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->has_value(), c.update);
  }
}

TEST(CheckerBuild, Errors) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    std::string name;
    std::vector<std::string> configured;
    std::optional<std::vector<std::string>> replacement;
    bool allow_insecure;
    std::string error;  // empty: builds
  };
  const std::vector<Case> cases = {
      {"no endpoints", {}, std::nullopt, false, "Updater does not have any endpoints set."},
      {"empty replacement list", {"https://h/a"}, std::vector<std::string>{}, false,
       "Updater does not have any endpoints set."},
      {"plain http replacement", {"https://h/a"}, std::vector<std::string>{"http://127.0.0.1:8080/feed"}, false,
       insecure},
      {"file replacement", {"https://h/a"}, std::vector<std::string>{"file:///tmp/feed.json"}, false, insecure},
      {"plain http among the configured", {"https://h/a", "http://h/b"}, std::nullopt, false, insecure},
      {"https replacement replaces an insecure configured list", {"http://h/a"},
       std::vector<std::string>{"https://h/b"}, false, ""},
      {"plain http with the insecure allowance", {"http://h/a"}, std::nullopt, true, ""},
      {"upper-case scheme is https after parsing", {"HTTPS://h/a"}, std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings settings;
    settings.endpoints = c.configured;
    settings.dangerous_insecure_transport_protocol = c.allow_insecure;
    auto checker = Checker::build(settings, kCurrent, "/x", c.replacement);
    if (c.error.empty()) {
      EXPECT_TRUE(checker.has_value()) << checker.error().message;
    } else {
      ASSERT_FALSE(checker.has_value());
      EXPECT_EQ(checker.error().message, c.error);
    }
  }
}

// The package download.

UpdateRecord record_for(const std::string& url) {
  UpdateRecord record;
  record.version = "1.2.0";
  record.download_url = url;
  return record;
}

TEST_F(CheckerTest, DownloadStreamsThePackageWithItsExpectedTotal) {
  std::string package(300000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  server_->respond("/p.AppImage", 200, package, "application/octet-stream");

  std::size_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  int done = 0;
  auto bytes = download(
      record_for(server_->url("/p.AppImage")),
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        totals.push_back(total);
      },
      [&] { ++done; });

  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
  EXPECT_EQ(received, package.size());
  ASSERT_FALSE(totals.empty());
  for (const auto& total : totals) EXPECT_EQ(total, std::optional<std::uint64_t>(package.size()));
  EXPECT_EQ(done, 1);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("User-Agent"), "quolta-updater/1.1.5");
}

TEST_F(CheckerTest, DownloadWithoutContentLengthHasNoExpectedTotal) {
  server_->get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      sink.write("defg", 4);
      sink.done();
      return true;
    });
  });
  std::vector<std::optional<std::uint64_t>> totals;
  auto bytes = download(
      record_for(server_->url("/chunked")),
      [&](std::size_t, std::optional<std::uint64_t> total) { totals.push_back(total); }, [] {});
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abcdefg");
  ASSERT_FALSE(totals.empty());
  for (const auto& total : totals) EXPECT_FALSE(total.has_value());
}

TEST_F(CheckerTest, DownloadStatusErrors) {
  struct Case {
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {403, "`Download request failed with status: 403 Forbidden`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->respond("/p", c.status, "error page", "text/html");
    int chunks = 0;
    int done = 0;
    auto bytes = download(
        record_for(server_->url("/p")), [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; },
        [&] { ++done; });
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, c.message);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(done, 0);
  }
}

TEST_F(CheckerTest, DownloadTransportErrorCarriesTheClientMessage) {
  auto bytes = download(
      record_for("https://127.0.0.1:" + std::to_string(quolta::testing::unused_loopback_port()) + "/p"),
      [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_TRUE(bytes.error().message.starts_with("request to https://127.0.0.1:")) << bytes.error().message;
}

// Feeds and package hosts that misbehave: each ends in an error, in bounded time and memory.

using namespace std::chrono_literals;

// An endless body: `piece` again and again for as long as the client reads.
HttpServer::Handler endless(std::string piece) {
  return [piece](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [piece](std::size_t, httplib::DataSink& sink) { return sink.write(piece.data(), piece.size()); });
  };
}

HttpServer::Handler body_of(std::string body) {
  return [body](const httplib::Request&, httplib::Response& response) { response.set_content(body, "application/json"); };
}

TEST_F(CheckerTest, HostileFeeds) {
  struct Case {
    std::string name;
    HttpServer::Handler feed;
    std::chrono::milliseconds manifest_timeout;
    std::string error;  // after "request to <feed> failed: " when `transport`
    bool transport = false;
  };
  const std::vector<Case> cases = {
      {"an endless manifest", endless(std::string(4096, ' ')), 60s,
       "the update feed's answer is larger than 1 MiB"},
      {"a manifest announced larger than 1 MiB", body_of(std::string((1 << 20) + 1, ' ')), 60s,
       "the update feed's answer is larger than 1 MiB"},
      {"a trickling feed", trickle(100000), 500ms, "no complete answer within 500 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    server_->get("/feed.json", c.feed);
    auto checker = Checker::build(settings_with({server_->url("/feed.json")}), kCurrent, "/x");
    ASSERT_TRUE(checker.has_value()) << checker.error().message;
    TransferLimits limits;
    limits.manifest_timeout = c.manifest_timeout;
    checker->set_limits(limits);
    auto result = checker->check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              c.transport ? "request to " + server_->url("/feed.json") + " failed: " + c.error : c.error);
  }
}

TEST_F(CheckerTest, ThePackageIsFetchedFromTheParsedAddress) {
  struct Case {
    std::string name;
    std::string url_json;  // the manifest's url member as JSON text, after "https://127.0.0.1:<port>"
    std::string target;    // what the package request asks for
    bool leading_space = false;
  };
  const std::vector<Case> cases = {
      {"a space", "/pkg/a b.AppImage", "/pkg/a%20b.AppImage"},
      {"a leading space", "/pkg/p.AppImage", "/pkg/p.AppImage", true},
      {"a backslash", "/pkg\\\\p.AppImage", "/pkg/p.AppImage"},
      {"a line break", "/pkg/p.App\\nImage", "/pkg/p.AppImage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string origin = server_->url("");
    const std::string url = (c.leading_space ? " " : "") + origin + c.url_json;
    server_->respond("/feed.json", 200, R"({"version": "1.2.0", "url": ")" + url + R"(", "signature": "s"})");
    auto found = check({server_->url("/feed.json")});
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->download_url, origin + c.target);
    (void)download(**found, {}, {});
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, c.target);
  }
}

TEST_F(CheckerTest, HostilePackageHosts) {
  HttpServer plain;
  plain.respond("/p", 200, "plain package", "application/octet-stream");
  struct Case {
    std::string name;
    HttpServer::Handler package;
    std::string error;  // after "request to <package> failed: " when `transport`
    bool transport = false;
  };
  const std::vector<Case> cases = {
      {"announced larger than the limit", body_of(std::string(2000, 'p')),
       "the update package is larger than the 1000 bytes this build accepts"},
      {"endless, without a length", endless(std::string(100, 'p')),
       "the update package is larger than the 1000 bytes this build accepts"},
      {"trickling below the minimum rate", trickle(100000), "the transfer was slower than 1 KiB/s for 500 ms", true},
      {"redirected from https to http",
       [&](const httplib::Request&, httplib::Response& response) { response.set_redirect(plain.url("/p"), 302); },
       "refused the redirect from https to the unencrypted address " + plain.url("/p"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    server_->get("/p.AppImage", c.package);
    UpdateRecord record = record_for(server_->url("/p.AppImage"));
    record.limits.package_max_bytes = 1000;
    record.limits.package_minimum_rate = {.bytes_per_second = 1024, .window = 500ms};
    auto bytes = download(record, {}, {});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message,
              c.transport ? "request to " + server_->url("/p.AppImage") + " failed: " + c.error : c.error);
  }
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace quolta::update
