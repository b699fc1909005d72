// Failed loads: which errors are failures the user is told about, the retry back-off, and
// what the page says.
#include <gtest/gtest.h>

#include "failures/load_failure.h"

namespace quolta::shell {
namespace {

// A code means something only within its domain, so the pair decides. One outcome can come from
// several domains: a cancelled load is none whether WebKit or GIO reports it. One domain can also
// split: the policy errors here give none, unsupported_address or blocked_port depending on the
// code. A domain the classifier does not know still counts as a failure, other, rather than being
// dropped as none.
TEST(LoadFailure, ClassifiesTheEnginesErrors) {
  const struct {
    GQuark domain;
    int code;
    LoadProblem problem;
  } cases[] = {
      // Replaced loads, refused navigations and downloads are no failures.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadProblem::none},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadProblem::none},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, LoadProblem::none},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, LoadProblem::none},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadProblem::unsupported_address},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, LoadProblem::none},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, LoadProblem::none},
      // Real failures.
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadProblem::refused},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadProblem::timed_out},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadProblem::offline},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadProblem::offline},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadProblem::other},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadProblem::name_not_resolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadProblem::name_not_resolved},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadProblem::insecure},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadProblem::insecure},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadProblem::other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadProblem::other},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, LoadProblem::blocked_port},
      {g_quark_from_static_string("some-other-error"), 7, LoadProblem::other},
  };
  for (const auto& c : cases) {
    // A quark is a bare integer that can differ between runs, so the trace spells out its string;
    // the last case reads "some-other-error 7".
    SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
    EXPECT_EQ(classify_load_error(c.domain, c.code), c.problem);
  }
}

// Attempts count from zero and the delay is 2 s doubled once per attempt: attempt 4 gives 32 s,
// attempt 5 would give 64 s and is held at 60.
TEST(LoadFailure, RetriesAfterTwoSecondsDoublingUpToAMinute) {
  const int expected[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int attempt = 0; attempt < 8; ++attempt) EXPECT_EQ(retry_delay(attempt).count(), expected[attempt]) << attempt;
  // Two doubled a thousand times fits no integer type, so the limit must hold without the full
  // product ever being computed.
  EXPECT_EQ(retry_delay(1000).count(), 60);
}

TEST(LoadFailure, PagesSayWhatHappenedToWhichHost) {
  const std::string address = "https://app.quolta.app/app";
  // The title carries just the host taken from the address, without scheme or path, while the
  // address field keeps the whole URL and the detail passes the engine's text through unchanged.
  const ProblemPage refused = load_problem_page(LoadProblem::refused, address, "Connection refused");
  EXPECT_EQ(refused.title, "Can't connect to app.quolta.app");
  EXPECT_EQ(refused.address, address);
  EXPECT_EQ(refused.detail, "Connection refused");
  EXPECT_TRUE(refused.offer_retry);
  EXPECT_NE(refused.message.find("try again by itself"), std::string::npos);
  EXPECT_EQ(load_problem_page(LoadProblem::name_not_resolved, address, "").title, "Can't find app.quolta.app");
  // Being offline is not the host's doing, so this title leaves the host out.
  EXPECT_EQ(load_problem_page(LoadProblem::offline, address, "").title, "You're offline");

  const ProblemPage insecure = load_problem_page(LoadProblem::insecure, address, "");
  EXPECT_EQ(insecure.title, "This connection is not secure");
  EXPECT_NE(insecure.message.find("cannot be bypassed"), std::string::npos);
  // The shorter phrase is searched for here, so a promise of an automatic retry is caught even if
  // worded differently from the refused page's.
  EXPECT_EQ(insecure.message.find("by itself"), std::string::npos) << "a TLS failure is not retried by itself";

  EXPECT_EQ(crash_problem_page(address).title, "This page keeps crashing");
}

}  // namespace
}  // namespace quolta::shell
