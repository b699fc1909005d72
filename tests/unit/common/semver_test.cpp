/*
 * Checks the semantic-version parser and its comparison functions in two ways: against JSON
 * conformance lists read from the test data directory, and against tables written out here. Text
 * goes through Version::parse, and the resulting Version is then printed back, read field by field
 * or ordered. Two orders are tested: compare_precedence, which ignores build metadata, and
 * compare_with_build, which uses it to break ties. is_newer and is_same are checked along with the
 * second. The tests share no mutable state, so they can run in any order.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace quolta::common {
namespace {

// A missing file is recorded with its name but does not stop the helper here; parse then throws on
// the unreadable stream, and that ends the test.
nlohmann::json load(const char* name) {
  std::ifstream file(std::string(QUOLTA_TEST_DATA_DIR) + "/semver/" + name);
  EXPECT_TRUE(file) << name;
  return nlohmann::json::parse(file);
}

// On a parse failure this records the error and hands back a default Version, so the caller can go
// on without touching an error result. Later expectations on that value may then fail too; the
// first message is the one to read.
Version parse_ok(const std::string& text) {
  auto version = Version::parse(text);
  EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error().message);
  return version.value_or(Version{});
}

// The conversion throws if the value is not an array of strings, so malformed data ends the test
// instead of being skipped.
std::vector<std::string> strings(const nlohmann::json& array) {
  return array.get<std::vector<std::string>>();
}

// The conformance data calls these valid; we keep version numbers in 64 bits and reject
// larger ones with a message (no real release carries such numbers).
const std::set<std::string> too_large = {
    "99999999999999999999999.999999999999999999.99999999999999999",
    "18446744073709551616.0.0",
};

TEST(SemverData, ValidVersionsParseAndPrintBackUnchanged) {
  const auto data = load("semver-valid-invalid.json");
  for (const char* list : {"valid", "spec_examples_valid", "extra_valid"}) {
    for (const auto& text : strings(data[list])) {
      auto version = Version::parse(text);
      // In both listed entries only the major number is beyond 64 bits (999999999999999999 still
      // fits), so one message serves for both.
      if (too_large.contains(text)) {
        ASSERT_FALSE(version) << text;
        EXPECT_EQ(version.error().message,
                  "value of major version number exceeds the largest supported number 18446744073709551615");
        continue;
      }
      // This has to be an ASSERT because the next line dereferences the result. The streamed
      // operands are evaluated only on failure, so error() is not called on a successful parse.
      ASSERT_TRUE(version) << list << ": " << text << ": " << version.error().message;
      EXPECT_EQ(version->to_string(), text) << list;
    }
  }
}

TEST(SemverData, InvalidVersionsAreRejected) {
  const auto data = load("semver-valid-invalid.json");
  for (const auto& text : strings(data["invalid"])) {
    EXPECT_FALSE(Version::parse(text)) << "accepted: " << text;
  }
  // Unlike the plain strings of the list above, these entries are objects that carry the input and
  // the reason it is invalid.
  for (const auto& entry : data["extra_invalid"]) {
    const auto text = entry["input"].get<std::string>();
    auto version = Version::parse(text);
    EXPECT_FALSE(version) << "accepted: " << text << " (" << entry["reason"] << ")";
    // The expectation above does not stop the test, so error() is guarded against a version that
    // was wrongly accepted.
    if (!version) {
      EXPECT_FALSE(version.error().message.empty());
    }
  }
}

TEST(SemverData, PartsAreReadAsWritten) {
  // The data is kept in a variable: a range-for over a member of a temporary reads freed memory.
  const auto data = load("semver-precedence.json");
  for (const auto& entry : data["node_semver_parsed"]) {
    const auto text = entry["input"].get<std::string>();
    const Version version = parse_ok(text);
    EXPECT_EQ(version.major, entry["major"].get<std::uint64_t>()) << text;
    EXPECT_EQ(version.minor, entry["minor"].get<std::uint64_t>()) << text;
    EXPECT_EQ(version.patch, entry["patch"].get<std::uint64_t>()) << text;
    // Identifiers are compared as text and in order, so a numeric identifier must keep its
    // spelling.
    EXPECT_EQ(version.pre_release, strings(entry["prerelease"])) << text;
    EXPECT_EQ(version.build, strings(entry["build"])) << text;
  }
}

// Checks a < b under precedence, and that the order is antisymmetric.
void expect_lower(const std::string& a, const std::string& b) {
  const Version lower = parse_ok(a);
  const Version higher = parse_ok(b);
  EXPECT_LT(compare_precedence(lower, higher), 0) << a << " < " << b;
  EXPECT_GT(compare_precedence(higher, lower), 0) << b << " > " << a;
}

TEST(SemverData, PrecedenceOrdersAsSemanticVersioningSays) {
  const auto data = load("semver-precedence.json");
  for (const auto& chain : data["spec_chains"]) {
    const auto versions = strings(chain);
    // Every pair of a chain is compared, not just neighbours, which also checks that the order is
    // transitive. A chain of four versions gives 3 + 2 + 1 = 6 pairs.
    for (std::size_t i = 0; i < versions.size(); ++i) {
      for (std::size_t j = i + 1; j < versions.size(); ++j) expect_lower(versions[i], versions[j]);
    }
  }
  for (const char* list : {"node_semver_greater", "extra_greater"}) {
    // These pairs hold the greater version first, hence the swapped arguments.
    for (const auto& pair : data[list]) expect_lower(pair[1].get<std::string>(), pair[0].get<std::string>());
  }
  for (const char* list : {"spec_equal_precedence", "node_semver_equal_precedence", "extra_equal_precedence"}) {
    for (const auto& pair : data[list]) {
      const auto a = pair[0].get<std::string>();
      const auto b = pair[1].get<std::string>();
      EXPECT_EQ(compare_precedence(parse_ok(a), parse_ok(b)), 0) << a << " = " << b;
    }
  }
  // The sorted list holds one precedence tie (1.0.0-rc.1 and 1.0.0-rc.1+build.5), which
  // only the build-metadata order separates; that order must keep the list strictly ascending.
  const auto sorted = strings(data["sorted_ascending"]);
  std::vector<Version> versions;
  for (const auto& text : sorted) versions.push_back(parse_ok(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(compare_precedence(versions[i], versions[i]), 0) << sorted[i];
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      // The precedence checks allow equality because of the tie, while the build-aware checks
      // below are strict for every pair.
      EXPECT_LE(compare_precedence(versions[i], versions[j]), 0) << sorted[i] << " <= " << sorted[j];
      EXPECT_GE(compare_precedence(versions[j], versions[i]), 0) << sorted[j] << " >= " << sorted[i];
      EXPECT_LT(compare_with_build(versions[i], versions[j]), 0) << sorted[i] << " < " << sorted[j];
      EXPECT_GT(compare_with_build(versions[j], versions[i]), 0) << sorted[j] << " > " << sorted[i];
    }
  }
  // Pins the tie itself: the LE and GE checks above would also pass if build metadata wrongly
  // counted towards precedence.
  EXPECT_EQ(compare_precedence(parse_ok("1.0.0-rc.1"), parse_ok("1.0.0-rc.1+build.5")), 0);
}

TEST(SemverParse, MessagesSayWhatIsWrongAndWhere) {
  struct Case {
    const char* input;
    const char* message;
  };
  // The wording depends on how far parsing got. In "1..3" no digit of the minor number was read,
  // so the fault is "while parsing" it; in "1x.2.3" the major number was already read, so the
  // fault comes "after" it. A control character is shown as a code point and a non-ASCII byte as
  // its hex value, which keeps the messages printable.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"x.2.3", "unexpected character 'x' while parsing major version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1x.2.3", "unexpected character 'x' after major version number"},
      {"1.2x.3", "unexpected character 'x' after minor version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n", "unexpected character U+000A after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
      {"1.2.3-\xc3\xa9", "unexpected character byte 0xC3 in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest supported number 18446744073709551615"},
      {"1.2.99999999999999999999",
       "value of patch version number exceeds the largest supported number 18446744073709551615"},
  };
  for (const auto& [input, message] : cases) {
    auto version = Version::parse(input);
    // ASSERT stops at the first input that is wrongly accepted, since the next line reads error().
    ASSERT_FALSE(version) << input;
    EXPECT_EQ(version.error().message, message) << input;
  }
}

TEST(SemverParse, NumbersUpToTheLargest64BitValue) {
  // The major number is 2^64 - 1, the largest one accepted. The pre-release identifier is far
  // larger, yet it must survive the round trip because the 64-bit limit applies to the three
  // version numbers only.
  const Version version = parse_ok("18446744073709551615.0.0-99999999999999999999999");
  EXPECT_EQ(version.major, 18446744073709551615u);
  EXPECT_EQ(version.to_string(), "18446744073709551615.0.0-99999999999999999999999");
}

TEST(SemverText, StripLeadingVRemovesEveryLeadingV) {
  EXPECT_EQ(strip_leading_v("1.2.3"), "1.2.3");
  EXPECT_EQ(strip_leading_v("v1.2.3"), "1.2.3");
  // Stripping ends at the first character that is not a lower-case v, so the v in the pre-release
  // part stays. An upper-case V is left alone, and text made only of v becomes empty.
  EXPECT_EQ(strip_leading_v("vvv1.2.3-v"), "1.2.3-v");
  EXPECT_EQ(strip_leading_v("V1.2.3"), "V1.2.3");
  EXPECT_EQ(strip_leading_v("vvv"), "");
  EXPECT_EQ(strip_leading_v(""), "");
}

// Pairs in ascending order under the updater's order (precedence, then build metadata).
TEST(SemverBuildOrder, BuildMetadataBreaksPrecedenceTies) {
  const std::pair<const char*, const char*> ascending[] = {
      {"1.1.5", "1.1.5+1"},            // none ranks lowest
      {"1.1.5+1", "1.1.5+01"},         // equal values: more leading zeros higher
      {"1.1.5+0", "1.1.5+00"},
      {"1.1.5+01", "1.1.5+2"},         // by value first
      {"1.1.5+9", "1.1.5+10"},         // numerically, not by bytes
      {"1.1.5+99999999999999999999", "1.1.5+100000000000000000000"},  // beyond 64 bits
      {"1.1.5+2", "1.1.5+a"},          // numeric below alphanumeric
      {"1.1.5+999", "1.1.5+0a"},
      {"1.1.5+A", "1.1.5+a"},          // alphanumeric by bytes
      {"1.1.5+a", "1.1.5+a.1"},        // longer list higher
      {"1.1.5+a.9", "1.1.5+b"},        // left to right
      {"1.1.5+zzz", "1.1.6"},          // precedence first
      {"1.1.5-rc.1+9", "1.1.5"},
      {"1.1.5-rc.1", "1.1.5-rc.1+build"},
  };
  // Each pair is checked in both directions, so a comparison that ignored the order of its
  // arguments could not pass. is_newer must agree with the sign of compare_with_build, and is_same
  // must be false even where precedence alone is equal, as for 1.1.5 and 1.1.5+1.
  for (const auto& [low, high] : ascending) {
    const Version a = parse_ok(low);
    const Version b = parse_ok(high);
    EXPECT_LT(compare_with_build(a, b), 0) << low << " < " << high;
    EXPECT_GT(compare_with_build(b, a), 0) << high << " > " << low;
    EXPECT_TRUE(is_newer(b, a)) << high << " newer than " << low;
    EXPECT_FALSE(is_newer(a, b)) << low << " not newer than " << high;
    EXPECT_FALSE(is_same(a, b));
  }
}

TEST(SemverBuildOrder, EqualVersionsAreNeitherNewerNorDifferent) {
  // Each text is parsed twice so that two separate objects are compared, not one with itself.
  for (const char* text : {"1.1.5", "1.1.5+01.a", "1.0.0-rc.1+build.5"}) {
    const Version a = parse_ok(text);
    const Version b = parse_ok(text);
    EXPECT_EQ(compare_with_build(a, b), 0) << text;
    EXPECT_FALSE(is_newer(a, b)) << text;
    EXPECT_TRUE(is_same(a, b)) << text;
  }
  // A leading v is not part of the version: equal after stripping.
  EXPECT_TRUE(is_same(parse_ok(std::string(strip_leading_v("vv1.1.5"))), parse_ok("1.1.5")));
}

TEST(SemverBuildOrder, SameComparesEveryPart) {
  // The pairs differ in the major, minor, patch, pre-release or build part. 1.1.5+1 and 1.1.5+01
  // have build identifiers of equal value, but the spelling differs, and that is enough to make
  // them different versions.
  const std::pair<const char*, const char*> different[] = {
      {"1.1.5", "2.1.5"}, {"1.1.5", "1.2.5"}, {"1.1.5", "1.1.6"},
      {"1.1.5-a", "1.1.5-b"}, {"1.1.5-a", "1.1.5"}, {"1.1.5+1", "1.1.5+01"}, {"1.1.5+a", "1.1.5"},
  };
  for (const auto& [a, b] : different) EXPECT_FALSE(is_same(parse_ok(a), parse_ok(b))) << a << " vs " << b;
}

}  // namespace
}  // namespace quolta::common
