// The client's own words in the user's language: the problem page in German and French
// from the catalogs the build compiled, and English, the source text, in the C locale.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "common/i18n.h"
#include "failures/load_failure.h"
#include "failures/problem_page.h"
#include "scoped_env.h"

namespace quolta::shell {
namespace {

// Runs with the locale the environment names, as the client starts: LANGUAGE is left out
// so that LANG alone decides.
class Translations : public ::testing::Test {
 protected:
  void use_locale(const std::string& lang) {
    env_.unset("LC_ALL");
    env_.unset("LC_MESSAGES");
    env_.unset("LANGUAGE");
    env_.set("LANG", lang);
    common::init_translations();
    const char* now = std::setlocale(LC_MESSAGES, nullptr);
    // A locale the machine lacks falls back to C silently; that would prove nothing.
    ASSERT_TRUE(lang == "C" || (now && std::string(now) == lang))
        << lang << " is not installed: run scripts/install-deps (it generates the test locales)";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

 private:
  quolta::testing::ScopedEnv env_;
};

TEST_F(Translations, ProblemPageSpeaksTheLocalesLanguage) {
  const struct {
    std::string lang;
    std::string title;
    std::string message_start;
    std::string retry;
  } cases[] = {
      {"C", "Can't connect to app.quolta.app",
       "The server refused the connection. The service may be down for a moment. Quolta will try again by itself.",
       ">Try again</a>"},
      {"de_DE.UTF-8", "Keine Verbindung zu app.quolta.app möglich",
       "Der Server hat die Verbindung abgelehnt. Der Dienst ist möglicherweise kurzzeitig nicht verfügbar. "
       "Quolta versucht es von selbst erneut.",
       ">Erneut versuchen</a>"},
      {"fr_FR.UTF-8", "Impossible de se connecter à app.quolta.app",
       "Le serveur a refusé la connexion. Le service est peut-être momentanément indisponible. "
       "Quolta réessaiera de lui-même.",
       ">Réessayer</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    use_locale(c.lang);
    const ProblemPage page = load_problem_page(LoadProblem::refused, "https://app.quolta.app/app", "");
    EXPECT_EQ(page.title, c.title);
    EXPECT_EQ(page.message, c.message_start);
    const std::string html = problem_page_html(page);
    EXPECT_NE(html.find("<p>" + c.message_start + "</p>"), std::string::npos) << html;
    EXPECT_NE(html.find(c.retry), std::string::npos) << html;
  }
}

TEST_F(Translations, ValuesFillTheTranslatedTextsPlaceholders) {
  use_locale("de_DE.UTF-8");
  // The host goes where the German sentence puts it, not where the English one had it.
  EXPECT_EQ(load_problem_page(LoadProblem::timed_out, "https://app.quolta.app/app", "").title,
            "app.quolta.app antwortet nicht");
  EXPECT_EQ(common::translated_plural("{} match", "{} matches", 1, 1), "1 Treffer");
  use_locale("fr_FR.UTF-8");
  EXPECT_EQ(common::translated_plural("{} match", "{} matches", 0, 0), "0 résultat");
  EXPECT_EQ(common::translated_plural("{} match", "{} matches", 2, 2), "2 résultats");
  // A text the catalogs do not have stays as it is, placeholders filled.
  EXPECT_EQ(common::translated("not in any catalog {}", 7), "not in any catalog 7");
}

}  // namespace
}  // namespace quolta::shell
