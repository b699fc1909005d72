// Reading the updater settings from the configuration's JSON object.
#include "update/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace quolta::update {
namespace {

// The public key is the only member that must be given. The rest default to the strict side: no
// endpoints, no relaxed transport or certificate checks, no downgrades; a signed version is not
// demanded unless asked for.
TEST(UpdaterSettings, Defaults) {
  auto settings = UpdaterSettings::from_json(nlohmann::json::parse(R"({"pubkey": "key"})"));
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_EQ(settings->pubkey, "key");
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_FALSE(settings->require_signed_version);
}

TEST(UpdaterSettings, BooleansInBothSpellings) {
  struct Case {
    std::string key;
    // A pointer to member names the field that the key should set, so one loop can check every
    // spelling without a separate test for each.
    bool UpdaterSettings::*field;
  };
  const std::vector<Case> cases = {
      {"dangerousInsecureTransportProtocol", &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerous-insecure-transport-protocol", &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerous-accept-invalid-certs", &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", &UpdaterSettings::dangerous_accept_invalid_hostnames},
      {"dangerous-accept-invalid-hostnames", &UpdaterSettings::dangerous_accept_invalid_hostnames},
      {"allowDowngrades", &UpdaterSettings::allow_downgrades},
      {"allow-downgrades", &UpdaterSettings::allow_downgrades},
      {"requireSignedVersion", &UpdaterSettings::require_signed_version},
      {"require-signed-version", &UpdaterSettings::require_signed_version},
  };
  // A new boolean setting has to be added here as well as to the cases, or nothing checks that
  // other keys leave it alone.
  const std::vector<bool UpdaterSettings::*> all = {
      &UpdaterSettings::dangerous_insecure_transport_protocol, &UpdaterSettings::dangerous_accept_invalid_certs,
      &UpdaterSettings::dangerous_accept_invalid_hostnames, &UpdaterSettings::allow_downgrades,
      &UpdaterSettings::require_signed_version};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The nested braces become a JSON object, because each inner pair starts with a string.
    nlohmann::json value = {{"pubkey", "key"}, {c.key, true}};
    auto settings = UpdaterSettings::from_json(value);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    // Compares each field with whether it is the one this key belongs to. For "allow-downgrades"
    // only allow_downgrades may be true and the other four must be false, so a key wired to the
    // wrong field fails twice.
    for (auto field : all) EXPECT_EQ((*settings).*field, field == c.field);
  }
}

TEST(UpdaterSettings, ReadsTheConfiguredShape) {
  // The endpoint holds {{target}} and {{arch}} as placeholders. They survive reading but come out
  // as %7B%7Btarget%7D%7D and %7B%7Barch%7D%7D, so code that fills them in must look for the
  // encoded form. The "windows" object is accepted without effect on the values checked here.
  auto settings = UpdaterSettings::from_json(nlohmann::json::parse(R"({
    "endpoints": ["https://cdn.quolta.app/downloads/updates/{{target}}-{{arch}}.json"],
    "pubkey": "dW50cnVzdGVk",
    "windows": {"installMode": "passive"}})"));
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  // Endpoints are kept in serialised form: braces in a path are percent-encoded.
  EXPECT_EQ(settings->endpoints,
            std::vector<std::string>{"https://cdn.quolta.app/downloads/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json"});
  // The key is kept as the text that was given; reading the settings does not transform it.
  EXPECT_EQ(settings->pubkey, "dW50cnVzdGVk");
}

TEST(UpdaterSettings, Errors) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  };
  // Giving both spellings is an error even when the values agree, and the message uses the
  // camel-case name. Booleans are strict: neither "yes" nor 1 is converted. An http endpoint is
  // refused unless the insecure transport setting is true in the same object. Members the reader
  // does not know are ignored, and "windows" is not checked for its type, so 5 passes.
  const std::vector<Case> cases = {
      {R"({})", "missing field `pubkey`"},
      {R"({"pubkey": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"pubkey": "k", "allowDowngrades": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"pubkey": "k", "require-signed-version": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": true})", "duplicate field `allowDowngrades`"},
      {R"({"pubkey": "k", "endpoints": "https://h/a"})", R"(invalid type: string "https://h/a", expected a sequence)"},
      {R"({"pubkey": "k", "endpoints": [5]})", "invalid type: integer `5`, expected a string"},
      {R"({"pubkey": "k", "endpoints": ["http://h/a"]})", insecure},
      {R"({"pubkey": "k", "endpoints": ["http://h/a"], "dangerousInsecureTransportProtocol": true})", ""},
      {R"({"pubkey": "k", "windows": 5})", ""},
      {R"({"pubkey": "k", "unknown": {}})", ""},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = UpdaterSettings::from_json(nlohmann::json::parse(c.json));
    // An empty error text marks a case that must be read successfully; the other cases compare the
    // whole message.
    if (c.error.empty()) {
      EXPECT_TRUE(settings.has_value()) << settings.error().message;
    } else {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error().message, c.error);
    }
  }
}

// A relative reference has no scheme, so it fails as a URL before the question of a secure
// protocol arises. The expected text is taken from the parser itself, which ties the test to
// passing the message on and not to its wording.
TEST(UpdaterSettings, EndpointThatIsNotAUrlGivesTheParserMessage) {
  auto settings = UpdaterSettings::from_json(nlohmann::json::parse(R"({"pubkey": "k", "endpoints": ["cdn/feed.json"]})"));
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message, common::Url::parse("cdn/feed.json").error().message);
}

}  // namespace
}  // namespace quolta::update
