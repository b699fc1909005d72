// The local origin: pages of the embedded table, decompressed when requested, and served
// to the web view at quolta://localhost/.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "probe_runner.h"
#include "run_program.h"
#include "failures/local_scheme.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

using PageTable = std::map<std::string, std::span<const std::uint8_t>>;

// The placeholder page, byte for byte: eight lines, each ended by a line feed.
const std::string placeholder_page =
    "<!DOCTYPE HTML>\n"
    "<html lang=\"en\">\n"
    "  <head>\n"
    "    <meta charset=\"utf-8\" />\n"
    "    <title>Quolta</title>\n"
    "  </head>\n"
    "  <body></body>\n"
    "</html>\n";

// Compresses the text with the brotli command line program, so the pages under test come from a
// real encoder. The page passes through two files in a temporary directory, and the program must
// be installed where the tests run.
std::vector<std::uint8_t> brotli_compress(const std::string& text) {
  quolta::testing::TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the whole text is in
  // the file before brotli reads it.
  std::ofstream(dir / "page", std::ios::binary) << text;
  quolta::testing::run_program_or_throw({"brotli", "--quality=11", "--force", "--output=" + (dir / "page.br").string(),
                                         (dir / "page").string()});
  std::ifstream in(dir / "page.br", std::ios::binary);
  // The two iterators fill the vector with the bytes of the file, and this happens before the
  // stream and the temporary directory are destroyed.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPage, TheCompiledTableServesThePlaceholderPage) {
  const AppConfig config = config::build_app_config(QUOLTA_TEST_UPDATER_PUBKEY);
  ASSERT_EQ(config.embedded_pages.size(), 1u);
  ASSERT_EQ(config.embedded_pages.count("/index.html"), 1u);
  // The lines have 16 + 17 + 9 + 29 + 26 + 10 + 16 + 8 = 131 bytes, line feeds included. An edit
  // to the literal above shows up here first.
  ASSERT_EQ(placeholder_page.size(), 131u);
  // The root and the empty path both stand for the index page.
  for (const char* path : {"/index.html", "/", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(embedded_page(config.embedded_pages, path), placeholder_page);
  }
  // Any other path must match a key of the table exactly: the leading slash is required, a
  // trailing one is not dropped, and case counts.
  for (const char* path : {"/missing.html", "index.html", "/index.html/", "/INDEX.HTML"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(embedded_page(config.embedded_pages, path), std::nullopt);
  }
}

TEST(EmbeddedPage, BrokenStreamsServeNothing) {
  const std::vector<std::uint8_t> good = brotli_compress(placeholder_page);
  // With at least five bytes, half the stream is at least two, so the truncated case can't turn
  // into the empty one.
  ASSERT_GT(good.size(), 4u);
  // This is a valid beginning without its end. The decoder meets no wrong byte and merely runs out
  // of input, and even then no partial page may be served.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
  const std::vector<std::uint8_t> empty;
  const struct {
    const char* what;
    const std::vector<std::uint8_t>& stored;
  } cases[] = {{"truncated", truncated}, {"not Brotli", garbage}, {"empty", empty}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The span only points at the stored bytes, so the vectors above must outlive the table.
    const PageTable table = {{"/index.html", std::span(c.stored)}};
    EXPECT_EQ(embedded_page(table, "/index.html"), std::nullopt);
  }
  // The whole stream under the same key is served, which shows that the failures above come from
  // the bytes and not from the lookup.
  const PageTable table = {{"/index.html", std::span(good)}};
  EXPECT_EQ(embedded_page(table, "/index.html"), placeholder_page);
}

TEST(EmbeddedPage, PagesLargerThanOneOutputBufferComeOutWhole) {
  std::string big;
  // The multiplication scatters the numbers (0, 7919, 15838, and 2944 at i = 13), so the lines
  // differ and don't simply count up.
  for (int i = 0; big.size() < 300'000; ++i) big += "<p>line " + std::to_string(i * 7919 % 100'003) + "</p>\n";
  const std::vector<std::uint8_t> stored = brotli_compress(big);
  const PageTable table = {{"/big.html", std::span(stored)}};
  const auto served = embedded_page(table, "/big.html");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->size(), big.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 300 kB each.
  EXPECT_TRUE(*served == big);
}

TEST(LocalOrigin, TheWebViewLoadsThePlaceholderPageAndFailsOnMissingOnes) {
  quolta::testing::PrivateHome home;
  const auto run = quolta::testing::run_shell_probe({"local-page", "about:blank"}, home.environment());
  ASSERT_TRUE(run.exit.has_value()) << run.describe();
  EXPECT_EQ(run.exit->exit_status, 0) << run.describe();

  const auto loaded = run.events("loaded");
  // The count must be exact: it guards the index below, and a second event would mean that the
  // missing page had loaded too.
  ASSERT_EQ(loaded.size(), 1u) << run.describe();
  EXPECT_EQ(loaded[0].at("uri"), "quolta://localhost/index.html");
  EXPECT_EQ(loaded[0].at("title"), "Quolta");
  EXPECT_EQ(loaded[0].at("mime"), "text/html");
  EXPECT_EQ(loaded[0].at("body"), placeholder_page);

  const auto failed = run.events("load-failed");
  ASSERT_EQ(failed.size(), 1u) << run.describe();
  EXPECT_EQ(failed[0].at("uri"), "quolta://localhost/missing.html");
}

}  // namespace
}  // namespace quolta::shell
