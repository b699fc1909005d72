// Reading update manifests: member types, aliases, nulls, and the messages for bad ones.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/rfc3339.h"
#include "common/url.h"

namespace quolta::update {
namespace {

// The error text is compared as a whole, so a change of wording in the reader shows up here.
struct Case {
  std::string json;
  std::string error;  // empty: valid
};

TEST(Manifest, ErrorsAndValidForms) {
  // The expected texts of the version and URL parsers are fetched from those parsers, so this test
  // requires only that the manifest reader passes them on unchanged. The inputs must stay invalid,
  // because the error of a successful parse may not be read.
  const std::string semver_error = common::Version::parse("1.2").error().message;
  const std::string relative_url_error = common::Url::parse("/downloads/a.AppImage").error().message;
  // "name" is an alias of "version": either will do, but both together are a duplicate, reported
  // under "version". Null counts as absent for notes, pub_date, platforms and the top-level url,
  // while a null version is a type error. With platforms present, even an empty map, the top-level
  // url and signature are not required; without it, each has its own message when absent. Inside a
  // platform entry a missing member gives the general "missing field" message. Unknown members are
  // ignored, and leading v's of a version are dropped.
  const std::vector<Case> cases = {
      // Valid forms.
      {R"({"version": "1.2.0", "url": "https://h/a", "signature": "s"})", ""},
      {R"({"name": "1.2.0", "url": "https://h/a", "signature": "s"})", ""},
      {R"({"version": "vvv1.2.0", "notes": null, "pub_date": null, "platforms": null, "url": "https://h/a", "signature": "s"})", ""},
      {R"({"version": "1.2.0", "notes": "fixes", "pub_date": "2025-06-01T12:00:00+02:00", "url": "https://h/a", "signature": "s", "extra": [1]})", ""},
      {R"({"version": "1.2.0", "platforms": {}})", ""},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://h/a", "signature": "s", "with_elevated_task": true}}})", ""},
      // Missing and duplicate members.
      {R"({"url": "https://h/a", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.2.0", "name": "1.2.0", "url": "https://h/a", "signature": "s"})", "duplicate field `version`"},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://h/a"}}})", "missing field `signature`"},
      {R"({"version": "1.2.0", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.2.0", "url": null, "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.2.0", "url": "https://h/a"})", "the `signature` field was not set on the updater response"},
      // Wrong types, in the familiar wording.
      {R"({"version": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"version": null})", "invalid type: null, expected a string"},
      {R"({"version": "1.2.0", "notes": true, "url": "https://h/a", "signature": "s"})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"version": "1.2.0", "pub_date": 1.5, "url": "https://h/a", "signature": "s"})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"version": "1.2.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": "https://h/a"}})",
       R"(invalid type: string "https://h/a", expected a map)"},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://h/a", "signature": -3}}})",
       "invalid type: integer `-3`, expected a string"},
      {R"({"version": "1.2.0", "url": {}, "signature": "s"})", "invalid type: map, expected a string"},
      {R"(["1.2.0"])", "invalid type: sequence, expected a map"},
      // Values that do not parse.
      {R"({"version": "1.2", "url": "https://h/a", "signature": "s"})", semver_error},
      {R"({"version": "1.2.0", "url": "/downloads/a.AppImage", "signature": "s"})", relative_url_error},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "/downloads/a.AppImage", "signature": "s"}}})",
       relative_url_error},
      {R"({"version": "1.2.0", "pub_date": "2025-13-01T00:00:00Z", "url": "https://h/a", "signature": "s"})",
       "invalid value for `pub_date`: " + common::parse_rfc3339("2025-13-01T00:00:00Z").error().message},
  };
  for (const auto& c : cases) {
    // Adds the JSON text to any failure message of this round, since the cases have no names.
    SCOPED_TRACE(c.json);
    // The JSON parser throws on malformed text, so every case has to be well-formed JSON; only the
    // shape and the values may be wrong.
    auto manifest = read_manifest(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      // The streamed message is evaluated only if the expectation fails, so the error is not read
      // from a valid manifest.
      EXPECT_TRUE(manifest.has_value()) << manifest.error().message;
    } else {
      // Has to be an assertion and not an expectation: reading the error of a valid manifest on
      // the next line would not be allowed. It ends the whole test, so later cases do not run
      // after such a failure.
      ASSERT_FALSE(manifest.has_value());
      EXPECT_EQ(manifest.error().message, c.error);
    }
  }
}

TEST(Manifest, ReadsMembers) {
  // Top-level and platform values differ on purpose, so a mix-up between the two would show in the
  // checks below.
  auto manifest = read_manifest(nlohmann::json::parse(R"({
    "name": "v2.0.0-beta.1+7", "notes": "n", "pub_date": "2025-06-01T12:00:00Z",
    "url": "https://h/top", "signature": "top-sig",
    "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": "p-sig"}}})"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  // The version came in through the alias and with a leading v; the pre-release and build parts
  // are kept when it is written out again.
  EXPECT_EQ(manifest->version.to_string(), "2.0.0-beta.1+7");
  EXPECT_EQ(manifest->notes, "n");
  ASSERT_TRUE(manifest->platforms.has_value());
  // The platform entry keeps its own url and signature and is not overwritten by the top-level
  // pair. A missing key would make at() throw, which also fails the test.
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://h/p");
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").signature, "p-sig");
}

}  // namespace
}  // namespace quolta::update
