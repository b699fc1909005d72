/*
 * Exercises the chain that turns optional raw strings into one bookmark request and back into an
 * outcome. Url, title, origin and tags are cleaned first, then packed into a Request, then written
 * as a JSON body, and the body is embedded in a script that posts it. The script leaves its result
 * in the URL fragment, and reported_outcome reads it from there. One group of tests compares texts
 * byte for byte; another runs the script in a JavaScript engine, so escaping is checked both as
 * text and by its effect.
 */
#include "e2e_autosave.h"

#include <gtest/gtest.h>

#include "js_engine.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quolta::e2e_autosave {
namespace {

using common::Url;

// The quotes make blank values visible in a failure message: an empty string prints as '' and
// cannot be mistaken for an unset one, which prints as <unset>.
std::string show(const std::optional<std::string>& raw) { return raw ? "'" + *raw + "'" : "<unset>"; }

// White space includes Unicode spaces such as U+3000, not just the ASCII ones. A value that is
// blank after trimming yields nullopt rather than an empty string, so a caller can test for
// presence alone.
TEST(E2eAutosaveInputs, SaveUrlIsTrimmedAndBlankMeansOff) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\u3000", std::nullopt},
      {"https://example.com/a", "https://example.com/a"},
      {"  https://example.com/a \t", "https://example.com/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_url_from(c.raw), c.url) << show(c.raw);
  }
}

// Blankness is judged with white space ignored, U+00A0 included, but the text itself is not
// trimmed: "  My page \n" keeps its spaces and its line break, while " \t\n" followed by U+00A0
// falls back to the default title.
TEST(E2eAutosaveInputs, TitleIsKeptAsGivenUnlessBlank) {
  struct Case {
    std::optional<std::string> raw;
    std::string title;
  };
  const Case cases[] = {
      {std::nullopt, "Linux desktop e2e save"},
      {"", "Linux desktop e2e save"},
      {" \t\n\u00a0", "Linux desktop e2e save"},
      {"My page", "My page"},
      {"  My page \n", "  My page \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_from(c.raw), c.title) << show(c.raw);
  }
}

// The default is chosen before slashes are removed, and it is not chosen again afterwards. The
// function of the same name in e2e_session works in another order: it trims first and returns the
// default for a value made of slashes, so the two cannot be swapped.
TEST(E2eAutosaveInputs, OriginLosesTrailingSlashesButKeepsWhiteSpace) {
  struct Case {
    std::optional<std::string> raw;
    std::string origin;
  };
  const Case cases[] = {
      {std::nullopt, "https://app.quolta.app"},
      {"", "https://app.quolta.app"},
      {" \t ", "https://app.quolta.app"},
      {"https://staging.example.test", "https://staging.example.test"},
      {"https://staging.example.test///", "https://staging.example.test"},
      // Not blank, so used as given: nothing is left once the slashes are gone.
      {"///", ""},
      // White space stays, and a slash before it is not trailing.
      {" https://staging.example.test ", " https://staging.example.test "},
      {" https://staging.example.test/ ", " https://staging.example.test/ "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_from(c.raw), c.origin) << show(c.raw);
  }
}

// The stamp is tested for emptiness, not blankness, so a single space still yields the tag "run-
// ". The fixed tag comes first whether or not there is a stamp.
TEST(E2eAutosaveInputs, TagsCarryTheRunStampWhenItIsNotEmpty) {
  struct Case {
    std::optional<std::string> stamp;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {std::nullopt, {"qa-linux-desktop"}},
      {"", {"qa-linux-desktop"}},
      {"20240501-7", {"qa-linux-desktop", "run-20240501-7"}},
      {" ", {"qa-linux-desktop", "run- "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tags_from(c.stamp), c.tags) << show(c.stamp);
  }
}

// Origin comes last here so that it can have a default, while Request takes url, title, origin,
// tags. The braces below follow Request's order; swapping origin and title would still compile, as
// both are strings.
Request request(std::string url, std::string title, std::vector<std::string> tags,
                std::string origin = "https://app.quolta.app") {
  return Request{std::move(url), std::move(title), std::move(origin), std::move(tags)};
}

TEST(E2eAutosaveBody, IsCompactJsonWithMembersInOrderAndTextsUnchanged) {
  struct Case {
    Request request;
    std::string body;
  };
  const Case cases[] = {
      {request("https://example.com/", "Linux desktop e2e save", {"qa-linux-desktop"}),
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],)"
       R"("title":"Linux desktop e2e save","url":"https://example.com/"}}})"},
      {request("https://example.com/", "  spaced  ", {"qa-linux-desktop", "run-42"}),
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop","run-42"],)"
       R"("title":"  spaced  ","url":"https://example.com/"}}})"},
      {request("https://example.com/?q=\"x\"&p=a\\b", "Say \"hi\" \\ now\nnext\tline",
               {"qa-linux-desktop"}),
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],)"
       R"("title":"Say \"hi\" \\ now\nnext\tline","url":"https://example.com/?q=\"x\"&p=a\\b"}}})"},
      {request("https://例え.jp/ü", "Größe — ✓ 😀", {"qa-linux-desktop"}),
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],)"
       R"("title":"Größe — ✓ 😀","url":"https://例え.jp/ü"}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_body(c.request), c.body) << c.request.title;
  }
}

// Builds the expected script around its two variable parts. body_literal must bring its own double
// quotes, while origin_text lands between single quotes that are already here, so callers pass it
// in escaped form. The request is synchronous (the false given to open), which is why the status
// can be read straight after send and the function can return the outcome.
std::string script_lines(const std::string& body_literal, const std::string& origin_text) {
  return "(function() {\n"
         "  try {\n"
         "    var body = JSON.parse(" + body_literal + ");\n"
         "    var xhr = new XMLHttpRequest();\n"
         "    xhr.open('POST', '" + origin_text + "/api/trpc/bookmarks.create?batch=1', false);\n"
         "    xhr.withCredentials = true;\n"
         "    xhr.setRequestHeader('Content-Type', 'application/json');\n"
         "    xhr.send(JSON.stringify(body));\n"
         "    // Console output never leaves WebKitGTK, so the outcome is reported through the URL fragment, which the native side reads back.\n"
         "    if (xhr.status >= 200 && xhr.status < 300 && xhr.responseText.indexOf('\"result\"') !== -1) {\n"
         "      location.hash = 'quolta-e2e=ok';\n"
         "      return 'ok';\n"
         "    }\n"
         "    location.hash = 'quolta-e2e=fail-' + xhr.status + '-' + encodeURIComponent(xhr.responseText.slice(0, 240));\n"
         "    return 'fail';\n"
         "  } catch (e) {\n"
         "    location.hash = 'quolta-e2e=error-' + encodeURIComponent(String(e).slice(0, 240));\n"
         "    return 'err';\n"
         "  }\n"
         "})()";
}

TEST(E2eAutosaveScript, IsTheTwentyLineTemplateWithBodyLiteralAndOrigin) {
  std::string script =
      save_script(request("https://example.com/", "Linux desktop e2e save", {"qa-linux-desktop"}));
  EXPECT_EQ(script,
            script_lines(R"("{\"0\":{\"json\":{\"isReadLater\":true,\"tags\":[\"qa-linux-desktop\"],)"
                         R"(\"title\":\"Linux desktop e2e save\",\"url\":\"https://example.com/\"}}}")",
                         "https://app.quolta.app"));
  // Nineteen line breaks separate twenty lines, so the last line ends without one; the next check
  // confirms that.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 19);
  EXPECT_NE(script.back(), '\n');
}

// Two layers of escaping are stacked. A quote in the title becomes \" in the JSON and \\\" in the
// script literal; a line break becomes \n and then \\n; one backslash becomes two and then four.
// JSON.parse in the script needs the inner layer intact, so dropping either step changes the body.
TEST(E2eAutosaveScript, BodyEscapesAreEscapedOnceMoreForTheScript) {
  std::string script = save_script(
      request("https://example.com/\"q\"", "a \"b\" \\c\nd", {"qa-linux-desktop"}));
  EXPECT_EQ(script,
            script_lines(R"("{\"0\":{\"json\":{\"isReadLater\":true,\"tags\":[\"qa-linux-desktop\"],)"
                         R"(\"title\":\"a \\\"b\\\" \\\\c\\nd\",\"url\":\"https://example.com/\\\"q\\\"\"}}}")",
                         "https://app.quolta.app"));
}

// The origin sits in a single-quoted literal, so the quote, the backslash and the line terminators
// have to be escaped, U+2028 and U+2029 among them. Other characters, such as the ü in a host
// name, pass through as they are.
TEST(E2eAutosaveScript, OriginCannotLeaveItsStringLiteral) {
  struct Case {
    std::string origin;
    std::string text;
  };
  const Case cases[] = {
      {"https://staging.example.test:8443", "https://staging.example.test:8443"},
      {" https://app.quolta.app ", " https://app.quolta.app "},
      {"https://x.test', true); fetch('//evil.test", R"(https://x.test\', true); fetch(\'//evil.test)"},
      {R"(https://x.test\)", R"(https://x.test\\)"},
      {"https://x.test\r\n');", R"(https://x.test\r\n\');)"},
      {"https://x.test\u2028\u2029", R"(https://x.test\u2028\u2029)"},
      {"https://bücher.test", "https://bücher.test"},
  };
  const Request base = request("https://example.com/", "t", {"qa-linux-desktop"});
  const std::string body_literal =
      R"("{\"0\":{\"json\":{\"isReadLater\":true,\"tags\":[\"qa-linux-desktop\"],)"
      R"(\"title\":\"t\",\"url\":\"https://example.com/\"}}}")";
  for (const auto& c : cases) {
    // A fresh copy per case changes the origin alone, so body_literal stays valid for the whole
    // table and a mismatch points at the origin text.
    Request r = base;
    r.origin = c.origin;
    EXPECT_EQ(save_script(r), script_lines(body_literal, c.text)) << c.origin;
  }
}

// The script run in JavaScriptCore against a stand-in XMLHttpRequest whose send() calls
// `answer(xhr)`: what it requests, what it sends and what it leaves in location.hash.
class ScriptRun {
 public:
  ScriptRun(const Request& request, const std::string& answer) {
    engine_.evaluate(R"(
      var location = { hash: '' };
      var opened = null, sent = null, headers = {}, last = null;
      function XMLHttpRequest() { last = this; this.status = 0; this.responseText = ''; }
      XMLHttpRequest.prototype.open = function (method, url, async) { opened = [method, url, async]; };
      XMLHttpRequest.prototype.setRequestHeader = function (name, value) { headers[name] = value; };
      XMLHttpRequest.prototype.send = function (body) { sent = body; answer(this); };
      function answer(xhr) {)" + answer + "}");
    // The value of the script's function call becomes the result, so this holds 'ok', 'fail' or
    // 'err'.
    returned_ = engine_.evaluate(save_script(request));
  }
  std::string returned() const { return returned_; }
  // Evaluates in the same engine after the script has run, so globals such as opened and sent
  // still hold what it left. Results come back as text: a boolean false reads as "false".
  std::string operator()(const std::string& expression) { return engine_.evaluate(expression); }

 private:
  testing::JsEngine engine_;
  std::string returned_;
};

TEST(E2eAutosaveScriptRun, PostsTheBodyUnchangedWithCredentialsAndReportsOk) {
  const Request requests[] = {
      request("https://example.com/", "Linux desktop e2e save", {"qa-linux-desktop"}),
      request("https://example.com/?q=\"x\"&p=a\\b#frag", " Say \"hi\" \\ now\r\nnext\tline\x01 ",
              {"qa-linux-desktop", "run-7"}),
      request("https://例え.jp/ü", "Größe — ✓ 😀 e\u0301 \u2028\u2029 \x7f", {"qa-linux-desktop"}),
  };
  for (const auto& r : requests) {
    ScriptRun run(r, R"(xhr.status = 200; xhr.responseText = '[{"result":{"data":{"json":{}}}}]';)");
    EXPECT_EQ(run.returned(), "ok") << r.title;
    EXPECT_EQ(run("location.hash"), "quolta-e2e=ok");
    EXPECT_EQ(run("opened[0]"), "POST");
    EXPECT_EQ(run("opened[1]"), "https://app.quolta.app/api/trpc/bookmarks.create?batch=1");
    EXPECT_EQ(run("opened[2]"), "false");
    EXPECT_EQ(run("last.withCredentials"), "true");
    EXPECT_EQ(run("headers['Content-Type']"), "application/json");
    // The script parses the body and serialises it again before sending. Equality with
    // request_body therefore also shows that member order and escapes, such as the one for \x01,
    // survive the round trip through JavaScript.
    EXPECT_EQ(run("sent"), request_body(r)) << r.title;
  }
}

// Success needs both a 2xx status and the word "result" in double quotes: a 200 without the quotes
// fails, and so does a 500 that has them. The text is cut to 240 characters before it is
// percent-encoded, so no escape is split in the middle.
TEST(E2eAutosaveScriptRun, LeavesFailAndErrorMarkersInTheFragment) {
  struct Case {
    std::string answer;
    std::string returned;
    std::string hash;
  };
  // Longer than the cut at 240, so the expected fragment ends after 240 of the 300 characters.
  const std::string long_text(300, 'x');
  const Case cases[] = {
      {R"(xhr.status = 200; xhr.responseText = '[{"error":{"json":{"message":"no"}}}]';)", "fail",
       "quolta-e2e=fail-200-%5B%7B%22error%22%3A%7B%22json%22%3A%7B%22message%22%3A%22no%22%7D%7D%7D%5D"},
      {"xhr.status = 200; xhr.responseText = 'result without quotes';", "fail",
       "quolta-e2e=fail-200-result%20without%20quotes"},
      {R"(xhr.status = 500; xhr.responseText = '[{"result":1}] but a server error';)", "fail",
       "quolta-e2e=fail-500-%5B%7B%22result%22%3A1%7D%5D%20but%20a%20server%20error"},
      {"xhr.status = 404; xhr.responseText = '" + long_text + "';", "fail",
       "quolta-e2e=fail-404-" + std::string(240, 'x')},
      {"throw new Error('network down');", "err", "quolta-e2e=error-Error%3A%20network%20down"},
  };
  for (const auto& c : cases) {
    ScriptRun run(request("https://example.com/", "t", {"qa-linux-desktop"}), c.answer);
    EXPECT_EQ(run.returned(), c.returned) << c.answer;
    EXPECT_EQ(run("location.hash"), c.hash) << c.answer;
  }
}

// These origins hold quotes, backslashes or line terminators that would end the literal early if
// pasted in raw, after which the assignment to pwned would run. The requested URL must equal the
// origin plus the path, so the text also has to arrive unaltered.
TEST(E2eAutosaveScriptRun, NoOriginChangesWhatTheScriptDoes) {
  const std::string origins[] = {
      "https://app.quolta.app', false); pwned = 1; ('",
      "https://x.test\\', false); pwned = 1; //",
      "https://x.test\\\\'); pwned = 1; //",
      "https://x.test\n pwned = 1; //",
      "https://x.test\r pwned = 1; //",
      "https://x.test\u2028 pwned = 1; //",
      "https://x.test\u2029' + (pwned = 1) + '",
      " https://app.quolta.app ",
  };
  for (const auto& origin : origins) {
    Request r = request("https://example.com/", "t", {"qa-linux-desktop"}, origin);
    ScriptRun run(r, R"(xhr.status = 200; xhr.responseText = '"result"';)");
    EXPECT_EQ(run.returned(), "ok") << origin;
    EXPECT_EQ(run("opened[1]"), origin + "/api/trpc/bookmarks.create?batch=1");
    // typeof gives "undefined" for a name that was never declared, where reading pwned directly
    // would throw.
    EXPECT_EQ(run("typeof pwned"), "undefined") << origin;
  }
}

// The marker counts only in the fragment, so the same text in the query gives nothing. What
// follows is returned still percent-encoded. An empty rest gives an empty string, which differs
// from nullopt, the answer when there is no marker.
TEST(E2eAutosaveOutcome, IsTheFragmentAfterTheMarker) {
  struct Case {
    std::string url;
    std::optional<std::string> outcome;
  };
  const Case cases[] = {
      {"https://app.quolta.app/app#quolta-e2e=ok", "ok"},
      {"https://app.quolta.app/app#quolta-e2e=fail-500-Internal%20error", "fail-500-Internal%20error"},
      {"https://app.quolta.app/app#quolta-e2e=error-NetworkError", "error-NetworkError"},
      {"https://app.quolta.app/app#quolta-e2e=", ""},
      {"https://app.quolta.app/app", std::nullopt},
      {"https://app.quolta.app/app#", std::nullopt},
      {"https://app.quolta.app/app#/bookmarks", std::nullopt},
      {"https://app.quolta.app/app?quolta-e2e=ok", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(reported_outcome(url), c.outcome) << c.url;
  }
  // A URL that could not be read looks the same as a page without a marker: there is no outcome,
  // and the error text is not passed on.
  EXPECT_EQ(reported_outcome(common::fail("runtime error: failed to receive message from webview")),
            std::nullopt);
}

}  // namespace
}  // namespace quolta::e2e_autosave
