/*
 * Checks script_string_literal, which turns any byte string into a JavaScript string literal, in
 * two ways. A table compares the written text exactly, which fixes which characters are escaped
 * and how. When JavaScriptCore is available, the literals are also evaluated by the engine and
 * compared with the same text built from code point numbers, so that an error in the escaping
 * cannot hide in the expected value.
 */
#include "common/script_literal.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

#if __has_include(<jsc/jsc.h>)
#include "js_engine.h"
// Selects between the engine tests and the single skipped test at the end, so the file also builds
// where the JavaScriptCore headers are absent.
#define QUOLTA_HAVE_JSC 1
#endif

namespace quolta::common {
namespace {

TEST(ScriptLiteral, WritesEachKindOfCharacterAsExpected) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text, 'single' quotes", R"("plain text, 'single' quotes")"},
      {R"(say "hi" \ C:\dir\)", R"("say \"hi\" \\ C:\\dir\\")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {std::string("\0", 1), R"("\0")"},
      {std::string("\0" "12", 3), R"("\u{0}12")"},  // not an octal escape
      {std::string("\0" "9", 2), R"("\u{0}9")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                          // NEL (control)
      {"\xc2\xa0|\xe3\x80\x80", R"("\u{a0}|\u{3000}")"},    // space separators other than U+0020
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},  // line and paragraph separators
      {"\xe2\x80\x8b\xe2\x80\x8d\xe2\x80\xae\xef\xbb\xbf", R"("\u{200b}\u{200d}\u{202e}\u{feff}")"},  // format
      {"e\xcc\x81", R"("e\u{301}")"},                        // combining acute (Mn)
      {"\xe0\xa4\x83", R"("\u{903}")"},                      // Mc
      {"\xe2\x83\x9d", R"("\u{20dd}")"},                     // Me
      {"\xee\x80\x80", R"("\u{e000}")"},                     // private use
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},               // unassigned
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},                // language tag (format)
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd8\xb9", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd8\xb9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},         // emoji stand as they are
      {"\xe2\x9d\xa4\xef\xb8\x8f", "\"\xe2\x9d\xa4\\u{fe0f}\""},  // variation selector is a mark
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // Bytes that are not UTF-8 become U+FFFD, one per maximal ill-formed part.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xc0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(script_string_literal(text), literal) << ::testing::PrintToString(text);
  }
}

#ifdef QUOLTA_HAVE_JSC

// Encodes by the size of the code point: U+00E9 becomes 0xc0 | 3 and 0x80 | 0x29, that is C3 A9.
// Surrogates are not checked for and would come out as ill-formed UTF-8, so callers must keep them
// out.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

using Engine = testing::JsEngine;

// The engine's own notation of the expected text, built without any literal.
std::string from_code_points(std::u32string_view text) {
  std::string call = "String.fromCodePoint(";
  // Each number is followed by a comma, also the last one; JavaScript allows a trailing comma in a
  // call. An empty text gives a call without arguments, which returns the empty string.
  for (const char32_t c : text) call += fmt::format("0x{:x},", static_cast<std::uint32_t>(c));
  return call + ")";
}

TEST(ScriptLiteralEngine, ReadsBackAsTheOriginalText) {
  // Texts with a NUL give their length, since the constructor would otherwise stop at the first
  // one. The row of seven mixes real NULs with a backslash followed by the digit 0, which must
  // come back as two characters.
  const std::u32string texts[] = {
      U"",
      U"plain",
      U"say \"hi\" \\ C:\\dir\\ and \\\"",
      U"\\",
      U"\\u{41} \\x41 \\101 \\u0041 ${x} </script> '",
      U"line\r\nbreaks\nand\ttabs\r",
      std::u32string(U"\0", 1),
      std::u32string(U"\0" U"12", 3),
      std::u32string(U"\0" U"8\0" U"9\0", 5),
      std::u32string(U"x\0\\0\"\0\\", 7),
      U"\x01\x07\x08\x0b\x0c\x1b\x7f\x85\xa0",
      U"\u2028 and \u2029",
      U"e\u0301 \u0301 start-mark \u0903 \u20dd \u034f",
      U"\u200b\u200c\u200d\u200e\u202e\u2066\ufeff",
      U"\U0001F600 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \U0001F1E9\U0001F1EA",
      U"\ue000\U000F0000\U0010FFFF\U000E0001\uFFFE\uFFFF",
      U"\u65E5\u672C\u8A9E \u0639\u0631\u0628\u064A \u05E9\u05DC\u05D5\u05DD",
  };
  Engine engine;
  for (const auto& text : texts) {
    const std::string literal = script_string_literal(utf8(text));
    const std::string expected = from_code_points(text);
    EXPECT_EQ(engine.evaluate(fmt::format("({}) === {}", literal, expected)), "true") << literal;
    // The directive makes the script strict, where octal escapes are syntax errors, so the literal
    // has to work in both modes.
    EXPECT_EQ(engine.evaluate(fmt::format("'use strict'; ({}) === {}", literal, expected)), "true") << literal;
    if (text.find(U'\0') == std::u32string::npos) {
      EXPECT_EQ(engine.evaluate(literal), utf8(text)) << literal;  // the C string cannot hold NUL
    }
  }
}

TEST(ScriptLiteralEngine, InvalidUtf8ReadsBackWithReplacementCharacters) {
  // The cut sequence before a quote checks that the quote is not swallowed as part of it: it must
  // still be escaped, or the literal would end too early.
  const std::pair<std::string, std::u32string> cases[] = {
      {"a\xff" "b", U"a\uFFFDb"},
      {"\xe2\x82" "\"", U"\uFFFD\""},
      {"\xf0\x9f\x98", U"\uFFFD"},
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\\\xc3", U"\\\uFFFD"},
  };
  Engine engine;
  for (const auto& [bytes, text] : cases) {
    const std::string literal = script_string_literal(bytes);
    EXPECT_EQ(engine.evaluate(fmt::format("({}) === {}", literal, from_code_points(text))), "true") << literal;
  }
}

// Every code point but the surrogates, in one literal, compared in the engine one by one.
TEST(ScriptLiteralEngine, EveryCodePointReadsBack) {
  std::u32string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form and would read back as replacement characters. Without
    // these 2,048 values, 1,112,064 code points remain.
    if (c < 0xD800 || c > 0xDFFF) all += c;
  }
  // The doubled braces are fmt's way to write a single one; the lone {} takes the literal.
  // JavaScript indexes strings by UTF-16 units, so `i` moves by 2 above U+FFFF. The comparison
  // with s.length at the end finds anything left over after the last code point.
  const std::string script = fmt::format(R"((function (s) {{
    let i = 0;
    for (let c = 0; c <= 0x10FFFF; c++) {{
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (s.codePointAt(i) !== c) return "mismatch at U+" + c.toString(16);
      i += c > 0xFFFF ? 2 : 1;
    }}
    return i === s.length ? "ok" : "extra characters";
  }})({}))",
                                         script_string_literal(utf8(all)));
  Engine engine;
  EXPECT_EQ(engine.evaluate(script), "ok");
}

#else

TEST(ScriptLiteralEngine, NeedsJavaScriptCore) {
  // Reports the engine checks as skipped, so a build without them does not look as if they had
  // passed.
  GTEST_SKIP() << "built without JavaScriptCore (configure with the GUI layers to run the engine checks)";
}

#endif

}  // namespace
}  // namespace quolta::common
