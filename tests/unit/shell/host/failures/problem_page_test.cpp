// The client's own problem page: escaped texts, no script, a "Try again" link only to an
// address that loads a page, and no origin that would give it bridge commands.
#include <gtest/gtest.h>

#include "failures/problem_page.h"

namespace quolta::shell {
namespace {

TEST(ProblemPage, EscapesEveryTextAndAllowsNoScript) {
  // Every field carries markup of its own, and the address also holds a quote that would end the
  // href attribute if it were copied as it is.
  const std::string html = problem_page_html({.title = "<b>t</b>",
                                              .message = "m & <script>alert(1)</script>",
                                              .address = "https://a.example/?q=\"><script>x()</script>",
                                              .detail = "<img src=x onerror=y()>"});
  // These searches cover the whole page, so the page's own markup may not contain a script, an
  // image or a bold tag either.
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;
  // This content security policy makes the browser refuse scripts even if some text were to get
  // through unescaped.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos) << html;
  // Inside the attribute the quote has to become &quot; as well: ?q="> turns into ?q=&quot;&gt;
  // and the link keeps the full address.
  EXPECT_NE(html.find("href=\"https://a.example/?q=&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos)
      << html;
}

// The link needs two things at once: the caller offers a retry, and the address is one that loads
// a page. The same https address therefore appears twice, with and without the offer, while
// javascript:, data: and empty addresses get no link even when it is offered.
TEST(ProblemPage, OffersTryAgainOnlyForPagesThatLoad) {
  const struct {
    std::string address;
    bool offer;
    bool link;
  } cases[] = {
      {"https://app.quolta.app/app", true, true},
      {"http://127.0.0.1:8080/", true, true},
      {"quolta://localhost/index.html", true, true},
      {"javascript:alert(1)", true, false},
      {"data:text/html,<p>x", true, false},
      {"https://app.quolta.app/app", false, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string html =
        problem_page_html({.title = "t", .message = "m", .address = c.address, .offer_retry = c.offer});
    EXPECT_EQ(html.find("Try again") != std::string::npos, c.link);
  }
}

TEST(ProblemPage, IsShownUnderAnAddressWithoutBridgeRights) {
  // The table grants one command to the local origin and another to a single remote site, so both
  // kinds of grant are tried below.
  PermissionTable table;
  table.allowed.push_back({.command = "plugin:app|version", .origin = {.kind = PermissionOrigin::Kind::local},
                           .window_patterns = {"main"}});
  table.allowed.push_back({.command = "plugin:app|name",
                           .origin = {.kind = PermissionOrigin::Kind::remote, .url_pattern = "https://trusted.example/*"},
                           .window_patterns = {"main"}});
  const struct {
    std::string wanted, shown;
  } cases[] = {
      {"https://app.quolta.app/app", "https://app.quolta.app/app"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"quolta://localhost/index.html", "about:blank"},
      {"https://trusted.example/page", "about:blank"},
      {"", "about:blank"},
  };
  // An address that matches no grant is kept, port and path included. One that matches either
  // grant is replaced by about:blank, and so is an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(problem_page_address(c.wanted, table), c.shown);
  }
  // With no grants the local address is kept, so the outcome depends on the table and not on the
  // scheme alone.
  EXPECT_EQ(problem_page_address("quolta://localhost/index.html", PermissionTable{}), "quolta://localhost/index.html");
}

}  // namespace
}  // namespace quolta::shell
