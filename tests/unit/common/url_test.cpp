/*
 * Checks the URL parser at two levels: directly through Url::parse, mostly with cases from JSON
 * files, and through the urlparse command-line tool run as a child process. For the case files,
 * parse_case parses an input against its optional base, and mismatches turns the result into a
 * text that is empty on a match. The conformance test sorts failures into known and new ones, and
 * also fails when a known one starts to pass. Tool runs exchange input and error text through
 * files in a temporary directory.
 */
#include "common/url.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

#ifndef QUOLTA_URLPARSE
// The path is formed by joining adjacent string literals, so QUOLTA_BUILD_DIR must expand to a
// literal. A build can define QUOLTA_URLPARSE itself to use a tool elsewhere.
#define QUOLTA_URLPARSE QUOLTA_BUILD_DIR "/tools/urlparse"
#endif

namespace quolta::common {
namespace {

using nlohmann::json;

json load(const std::string& name) {
  std::ifstream file(std::string(QUOLTA_TEST_DATA_DIR) + "/" + name);
  if (!file) throw std::runtime_error("cannot open test data " + name);
  return json::parse(file);
}

// WPT cases that fail here for a reason outside our parser. A case that starts to
// pass makes the test fail until it is taken off this list.
const std::set<std::string> kKnownIdnaDifferences = {
    // libidn2 runs IDNA2008's validity rules after the UTS #46 mapping, and IDNA2008
    // disallows symbols such as U+2603 SNOWMAN, which UTS #46 (and so the URL
    // Standard) allows: these hosts fail instead of becoming xn--n3h.
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};

// The fields of the URL API as the data files (and the urlparse tool) name them.
const std::vector<std::string> kFields = {"href",     "protocol", "username", "password",
                                          "host",     "hostname", "port",     "pathname",
                                          "search",   "hash",     "origin"};

std::string field(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  // A missing port reads as empty text, to match the string fields of the data, while port 0 would
  // still read as "0".
  if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "origin") return url.origin();
  // Reached when a name is added to kFields without a branch here, so the two must be kept in
  // step.
  throw std::invalid_argument("unknown field " + name);
}

bool has_base(const json& test_case) {
  // A null base counts as no base. The contains check must come first, because indexing a const
  // json object with an absent key is undefined.
  return test_case.contains("base") && !test_case["base"].is_null();
}

// The input parsed against the case's base; a base that does not parse fails the case.
Result<Url> parse_case(const json& test_case) {
  const std::string input = test_case["input"];
  if (!has_base(test_case)) return Url::parse(input);
  const Result<Url> base = Url::parse(test_case["base"].get<std::string>());
  // The prefix tells a bad base from a bad input, and it is part of the text that a case's
  // expected error has to match.
  if (!base) return fail("base: " + base.error().message);
  return Url::parse(input, &*base);
}

std::string name_of(const json& test_case) {
  return "input " + test_case["input"].dump() + (has_base(test_case) ? " base " + test_case["base"].dump() : "");
}

// What differs from the case's expectation, or "" when the result matches. Every
// expected field is compared, and the href must parse back to itself.
std::string mismatches(const json& test_case, const Result<Url>& parsed) {
  // A case expects failure either by a true flag or by giving an error text; only the second form
  // also checks the message.
  if (test_case.value("failure", false) || test_case.contains("error")) {
    if (parsed) return "expected failure, parsed as " + parsed->href();
    if (test_case.contains("error") && parsed.error().message != test_case["error"].get<std::string>()) {
      return fmt::format("expected error {}, got {}", test_case["error"].dump(), json(parsed.error().message).dump());
    }
    return "";
  }
  if (!parsed) return "failed: " + parsed.error().message;
  std::string out;
  for (const std::string& name : kFields) {
    if (!test_case.contains(name)) continue;
    const std::string got = field(*parsed, name);
    if (got != test_case[name].get<std::string>()) {
      // dump quotes and escapes both values, so empty text and control characters can be seen in
      // the report.
      out += fmt::format(" {}: expected {}, got {};", name, test_case[name].dump(), json(got).dump());
    }
  }
  // The href is parsed again without a base, since a serialized URL has to stand on its own.
  const Result<Url> again = Url::parse(parsed->href());
  if (!again || again->href() != parsed->href()) {
    out += fmt::format(" href {} does not parse back to itself;", json(parsed->href()).dump());
  }
  return out;
}

TEST(UrlConformance, EveryCaseOfWptUrlTestData) {
  int passed = 0;
  int failed = 0;
  int known = 0;
  // The loop binds directly to the value load returns, which therefore lives until the loop ends.
  for (const json& test_case : load("wpt-url/urltestdata.json")) {
    if (!test_case.is_object()) continue;  // comments
    const std::string problem = mismatches(test_case, parse_case(test_case));
    // The lookup goes by input alone, so cases with the same input but different bases are treated
    // alike.
    const bool is_known = kKnownIdnaDifferences.contains(test_case["input"].get<std::string>());
    if (problem.empty()) {
      ++passed;
      if (is_known) ADD_FAILURE() << name_of(test_case) << " passes now: take it off the known differences";
      continue;
    }
    ++failed;
    if (is_known) {
      ++known;
    } else {
      ADD_FAILURE() << name_of(test_case) << ": " << problem;
    }
  }
  std::cout << fmt::format("urltestdata.json: passed {} of {} cases; failed {} ({} known IDNA differences)\n",
                           passed, passed + failed, failed, known);
  // Guards against a truncated data file passing unnoticed. Known differences are already counted
  // in failed, so they are not added again; new data with more cases needs this number changed.
  EXPECT_EQ(passed + failed, 891) << "the data file should hold 891 cases";
}

TEST(UrlExtraCases, MatchTheirExpectations) {
  int cases = 0;
  for (const json& test_case : load("url-extra.json")) {
    if (!test_case.is_object()) continue;
    ++cases;
    const Result<Url> parsed = parse_case(test_case);
    EXPECT_EQ(mismatches(test_case, parsed), "") << name_of(test_case);
    if (!parsed) continue;
    // query() and fragment() tell an empty part from a missing one; search() and hash() do not.
    for (const auto& [name, value] : {std::pair{"query", parsed->query()}, std::pair{"fragment", parsed->fragment()}}) {
      if (!test_case.contains(name)) continue;
      // A missing part becomes JSON null and an empty one becomes "", so the data can expect
      // either.
      const json got = value ? json(*value) : json();
      EXPECT_EQ(got, test_case[name]) << name_of(test_case) << " " << name;
    }
    if (test_case.contains("opaque_path")) {
      EXPECT_EQ(parsed->has_opaque_path(), test_case["opaque_path"].get<bool>()) << name_of(test_case);
    }
  }
  EXPECT_GT(cases, 0);
}

// Bytes that are not UTF-8 (a JSON file cannot carry them) count as U+FFFD, one
// for each maximal ill-formed part.
TEST(UrlBytes, IllFormedUtf8IsReadAsReplacementCharacters) {
  // The first literal is split because a hex escape takes in all hex digits that follow, and b is
  // one. %EF%BF%BD is U+FFFD percent-encoded. E2 82 is the start of a three-byte sequence cut
  // short, so it gives one replacement; in ED A0 80 the A0 may not follow ED, so each of the three
  // bytes is replaced separately.
  const struct {
    std::string input;
    std::string pathname;
  } cases[] = {
      {"http://h/a\xFF" "b", "/a%EF%BF%BDb"},
      {"http://h/\xE2\x82", "/%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xC3\xBC\xC3", "/%C3%BC%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    const Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url) << ::testing::PrintToString(c.input);
    EXPECT_EQ(url->pathname(), c.pathname);
  }
  const Result<Url> bad_host = Url::parse("http://\xFF/");
  ASSERT_FALSE(bad_host);
  EXPECT_EQ(bad_host.error().message, "invalid international domain name");
}

struct ToolRun {
  int exit_status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

ToolRun run_urlparse(const std::string& input) {
  testing::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the input is written out
  // before the shell opens the file.
  std::ofstream(dir / "in.jsonl") << input;
  const std::string command =
      fmt::format("'{}' < '{}' 2> '{}'", QUOLTA_URLPARSE, (dir / "in.jsonl").string(), (dir / "err.txt").string());
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string output;
  char chunk[4096];
  // Output is read to its end before pclose, so the tool cannot block on a full pipe. Error text
  // goes to a file, which leaves just one pipe to drain.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = pclose(pipe);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  std::ostringstream errors;
  errors << std::ifstream(dir / "err.txt").rdbuf();
  run.errors = errors.str();
  return run;
}

TEST(UrlparseTool, PrintsOneObjectPerLineWithEveryField) {
  const ToolRun run = run_urlparse(
      "\"https://user:pw@Example.COM:8080/a?b#c\"\n"
      "{\"input\": \"../x\", \"base\": \"https://a/b/c\"}\n"
      "\n"
      "{\"input\": \"/app\", \"base\": null}\n"
      "{\"input\": \"x\", \"base\": \"not a url\"}\n");
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  // Five lines go in and four come out: the blank one gives no result.
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0],
            R"({"href":"https://user:pw@example.com:8080/a?b#c","protocol":"https:","username":"user",)"
            R"("password":"pw","host":"example.com:8080","hostname":"example.com","port":"8080",)"
            R"("pathname":"/a","search":"?b","hash":"#c","origin":"https://example.com:8080"})");
  // Resolving ../x against /b/c drops c and then b, which leaves /x.
  EXPECT_EQ(json::parse(run.lines[1]).value("href", ""), "https://a/x");
  // A relative input with a null base and one with an unparsable base are ordinary failures: they
  // leave the exit status at 0.
  EXPECT_EQ(run.lines[2], R"({"failure":true})");
  EXPECT_EQ(run.lines[3], R"({"failure":true})");
}

TEST(UrlparseTool, MalformedLineFailsInPlaceAndSetsExitStatus) {
  const ToolRun run = run_urlparse("not json\n{\"base\": \"https://a/\"}\n\"https://a/\"\n");
  EXPECT_EQ(run.exit_status, 1);
  // The second line is valid JSON but has no input. Each bad line still prints a failure object,
  // so results stay in step with the input, and the good line after them is still parsed.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], R"({"failure":true})");
  EXPECT_EQ(run.lines[1], R"({"failure":true})");
  EXPECT_EQ(json::parse(run.lines[2]).value("href", ""), "https://a/");
  EXPECT_NE(run.errors.find("urlparse: line 1: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("urlparse: line 2: "), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace quolta::common
