// One update check against real HTTPS feeds on loopback, with packages signed by the
// real minisign tool and installed over a file standing in for the AppImage.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "updater.h"

namespace quolta::updater {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::TempDir;

// A file that is missing or cannot be opened yields an empty string, not an error, so a test that
// expects text in the log fails on the comparison instead.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the next step reads it. Existing content is replaced.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// -w0 turns off line wrapping, so the signature goes into the manifest as one unbroken line.
std::string base64_of_file(const fs::path& path) {
  return testing::run_program_or_throw({"base64", "-w0", path.string()});
}

// An ELF-looking program of `size` bytes whose body names `version`.
std::string fake_program(const std::string& version, size_t size = 4096) {
  // The literal is split after \x7f because E is a hexadecimal digit: written together, the escape
  // would swallow it.
  std::string program = "\x7f" "ELF" + std::string(60, '\0') + "quolta " + version;
  // Pads with x up to `size`, or cuts if the text is longer. For version 1.1.6 the start takes 4 +
  // 60 + 12 = 76 bytes, so the default size leaves 4020 bytes of padding. Programs of the same
  // size thus differ only in the version they name.
  program.resize(size, 'x');
  return program;
}

// Unsetting and restoring one environment variable around a test.
class ScopedEnv {
 public:
  // The old value is copied before anything changes, since the pointer from getenv may not survive
  // setenv. A nullopt value removes the variable, which is not the same as setting it to an empty
  // string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Kept as a pointer, not a copy, so the name must outlive this object; the callers here pass
  // string literals.
  const char* name_;
  // Empty when the variable was not set before, in which case the destructor removes it again.
  std::optional<std::string> old_;
};

// Holds the feed server, the directories, the environment and a record of what the check called
// back. The members are public because the case tables reach them through an UpdaterCheck
// reference, which protected access from a derived test class would not permit.
class UpdaterCheck : public ::testing::Test {
 public:
  // Points certificate lookup at the test authority and temporary files at tmp_, and clears any
  // feed override inherited from the caller's environment. The installed program is written last,
  // with the mode that an installation is later expected to keep.
  UpdaterCheck()
      : server_(ca_.issue()),
        cert_file_("SSL_CERT_FILE", ca_.certificate().string()),
        tmpdir_("TMPDIR", tmp_.path().string()),
        endpoint_("QUOLTA_UPDATE_ENDPOINT", std::nullopt) {
    write_file(target(), old_program_);
    fs::permissions(target(), fs::perms(0755));
  }

  fs::path target() const { return work_ / "Quolta.AppImage"; }
  fs::path data_directory() const { return work_ / "data"; }
  // Looks for leftover staging directories by their name prefix. It searches tmp_ because TMPDIR
  // points there; the packages made by publish lie in work_ and do not count.
  bool staging_left() const {
    return std::ranges::any_of(fs::directory_iterator(tmp_.path()), [](const fs::directory_entry& entry) {
      return entry.path().filename().string().starts_with("quolta-update-");
    });
  }

  // Publishes `program` as version `version` on the feed, signed with the test key and a
  // trusted comment naming `signed_version`.
  void publish(const std::string& version, const std::string& program,
               const std::string& signed_version, const std::string& key = "test.key") {
    const fs::path package = work_ / ("package-" + version);
    write_file(package, program);
    const fs::path signature = work_ / ("package-" + version + ".minisig");
    // minisign signs the package file and stores the text after -t as a comment covered by the
    // signature. Passing a signed_version other than version gives a package whose signature is
    // good but whose comment disagrees with the feed.
    testing::run_program_or_throw({"minisign", "-S", "-s", std::string(QUOLTA_TEST_FIXTURES_DIR) + "/keys/" + key,
                                   "-m", package.string(), "-x", signature.string(), "-t",
                                   "version:" + signed_version});
    // A later response for the same path takes over, so a test can publish first and then replace
    // just the package or just the feed.
    server_.respond("/package", 200, program, "application/octet-stream");
    const nlohmann::json manifest = {{"version", version},
                                     {"url", server_.url("/package")},
                                     {"signature", base64_of_file(signature)}};
    server_.respond("/feed.json", 200, manifest.dump());
  }

  // Runs one check and returns the lines it logged.
  std::vector<std::string> run_check(bool startup, bool answer = true) {
    return run_check_with(target().string(), startup, answer);
  }

  std::vector<std::string> run_check_with(const common::Result<std::string>& executable_path, bool startup,
                                          bool answer = true) {
    // The current version matches the one named in old_program_. The callbacks write into the
    // fixture, so a test can see afterwards whether the user was asked, whether a restart was
    // requested and in which order progress arrived.
    const CheckContext context{
        .settings = {{"endpoints", {server_.url("/feed.json")}}, {"pubkey", pubkey()}},
        .current_version = "1.1.5",
        .executable_path = executable_path,
        .ask =
            [this, answer](const std::string& version) {
              asked_ = version;
              return answer;
            },
        .restart = [this] { restarted_ = true; },
        .show_progress =
            [this](const std::string& version) {
              progress_.push_back("shown " + version);
              // The download count must rise with every report: an equal or smaller one adds a
              // line to progress_ and so breaks the exact comparisons. The installing line
              // includes the last count, which ties the start of the installation to the end of
              // the download.
              return InstallProgress{
                  .downloaded =
                      [this](std::uint64_t received, std::optional<std::uint64_t> total) {
                        if (received <= last_received_) progress_.push_back("received went back");
                        last_received_ = received;
                        received_total_ = {received, total};
                      },
                  .installing = [this] { progress_.push_back(fmt::format("installing after {}", last_received_)); },
                  .failed = [this](const std::string& reason) { progress_.push_back("failed: " + reason); }};
            },
        .restart_on_trial =
            [this](shell::RestartTrial trial) -> common::Result<void> {
              // Sets the same flag as the plain restart callback, so restarted_ tells that a
              // restart was requested but not by which route.
              restarted_ = true;
              // Storing the trial keeps the staged program in place after the check has returned,
              // so that a test can read it and then call proved or failed itself.
              trial_ = std::move(trial);
              return {};
            },
        .user_interacted = [this] { return interacted_; },
        .data_directory = data_directory(),
    };
    check(context, startup);
    std::vector<std::string> lines;
    // The log grows over the checks of one test, so the returned lines include those of earlier
    // runs. Tests either look at the last lines or remove the file before the next check.
    std::istringstream log(read_file(tmp_ / "quolta-updater.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // Trailing line breaks and spaces from the fixture file are dropped, so that the setting holds
  // the bare key text.
  static std::string pubkey() {
    std::string key = read_file(std::string(QUOLTA_TEST_FIXTURES_DIR) + "/keys/test.pub.b64");
    while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
    return key;
  }

  // Counts over the whole life of the server, so a test that runs several checks compares totals
  // or takes a difference.
  size_t requests_for(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  // The order of the members matters. The server needs a certificate from ca_, and the environment
  // guards need the paths of ca_ and tmp_, so those come first. Destruction runs the other way:
  // the variables are restored before the directories they point to are gone.
  testing::TestCa ca_;
  HttpsServer server_;
  TempDir tmp_;
  TempDir work_;
  ScopedEnv cert_file_;
  ScopedEnv tmpdir_;
  ScopedEnv endpoint_;
  const std::string old_program_ = fake_program("1.1.5");
  // Stays empty as long as the question was not put; otherwise it holds the version offered.
  std::optional<std::string> asked_;
  bool restarted_ = false;
  std::vector<std::string> progress_;
  // Carries over from one check to the next within a test and is not reset by run_check.
  std::uint64_t last_received_ = 0;
  std::pair<std::uint64_t, std::optional<std::uint64_t>> received_total_;
  // Set by a test before a check to imitate a user who has already typed or clicked.
  bool interacted_ = false;
  // Stays empty when no restart on trial was requested. While it is set, the staged program can be
  // held by it, so tests reset it before looking for leftovers.
  std::optional<shell::RestartTrial> trial_;
};

// The feed's "v1.1.5" equals 1.1.5, so the leading v does not make it a new version. The
// placeholder url and signature do not matter, as the check ends at the version. Status 204 has
// the same outcome without a manifest.
TEST_F(UpdaterCheck, SameVersionOrNoContentIsUpToDate) {
  server_.respond("/feed.json", 200, R"({"version":"v1.1.5","url":"https://x.example/p","signature":"s"})");
  EXPECT_EQ(run_check(true), std::vector<std::string>{"up to date (1.1.5)"});
  server_.respond("/feed.json", 204, "");
  EXPECT_EQ(run_check(true).back(), "up to date (1.1.5)");
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdaterCheck, StartupCheckInstallsANewerPackageWithoutAskingAndRestarts) {
  const std::string program = fake_program("1.1.6", 200000);
  publish("1.1.6", program, "1.1.6");
  EXPECT_EQ(run_check(true), (std::vector<std::string>{"update 1.1.5 -> 1.1.6", "installed 1.1.6; restarting"}));
  EXPECT_FALSE(asked_);
  EXPECT_TRUE(restarted_);
  // The new program runs from its staging directory and knows where it belongs; the target
  // holds the previous program until the proof.
  ASSERT_TRUE(trial_);
  EXPECT_EQ(read_file(trial_->program), program);
  EXPECT_EQ(trial_->environment.at("QUOLTA_UPDATE_STAGED"), trial_->program);
  EXPECT_EQ(trial_->environment.at("QUOLTA_UPDATE_TARGET"), target().string());
  EXPECT_EQ(read_file(target()), old_program_);
  trial_->proved();
  EXPECT_EQ(read_file(target()), program);
  // The replaced file must stay executable; the mask limits the comparison to the permission bits.
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(staging_left());
}

TEST_F(UpdaterCheck, PeriodicCheckAsksFirst) {
  publish("1.2.0", fake_program("1.2.0"), "1.2.0");
  // Declining ends the check before the package is requested, which the request count below
  // confirms.
  EXPECT_EQ(run_check(false, false), (std::vector<std::string>{"update 1.1.5 -> 1.2.0", "user chose Later"}));
  EXPECT_EQ(asked_, "1.2.0");
  EXPECT_EQ(requests_for("/package"), 0u);
  EXPECT_EQ(read_file(target()), old_program_);

  // The same version is offered again on the next check, so choosing Later is not remembered as a
  // refusal.
  EXPECT_EQ(run_check(false, true).back(), "installed 1.2.0; restarting");
  EXPECT_TRUE(restarted_);
}

// After "Restart now" the download's progress is shown up to its whole size, then the
// installation, until the restart; the check at start-up installs without showing any.
TEST_F(UpdaterCheck, AnAcceptedUpdateShowsItsProgressUntilTheRestart) {
  const std::string program = fake_program("1.1.6", 300000);
  publish("1.1.6", program, "1.1.6");
  run_check(true);
  EXPECT_TRUE(restarted_);
  // This run downloaded and installed as well, so the empty list shows that a start-up
  // installation stays silent, not that nothing happened.
  EXPECT_TRUE(progress_.empty()) << ::testing::PrintToString(progress_);

  restarted_ = false;
  std::ofstream(target(), std::ios::binary | std::ios::trunc) << old_program_;
  EXPECT_EQ(run_check(false).back(), "installed 1.1.6; restarting");
  EXPECT_TRUE(restarted_);
  // An exact list: one opening, then the installation after all 300000 bytes, with no line in
  // between for a count that failed to rise.
  EXPECT_EQ(progress_, (std::vector<std::string>{"shown 1.1.6", fmt::format("installing after {}", program.size())}));
  // Received and total agree at the end, and the total is present, so a progress display can show
  // a share and not just a count.
  EXPECT_EQ(received_total_, std::pair(std::uint64_t{program.size()}, std::optional(std::uint64_t{program.size()})));

  progress_.clear();
  restarted_ = false;
  std::ofstream(target(), std::ios::binary | std::ios::trunc) << old_program_;
  // The feed still announces 1.1.6, so progress opens before the download fails. The failure has
  // to reach the progress callbacks, and no installing line may appear.
  server_.respond("/package", 404, "gone", "text/plain");
  run_check(false);
  EXPECT_FALSE(restarted_);
  EXPECT_EQ(progress_, (std::vector<std::string>{
                           "shown 1.1.6", "failed: `Download request failed with status: 404 Not Found`"}));
}

// Each row breaks a different stage: the download, the signature, the signed version and the file
// format. In the last two rows the signature itself matches the package, so the failure must come
// from the later test. In every row the old program must remain byte for byte.
TEST_F(UpdaterCheck, FailedInstallationsKeepTheInstalledProgram) {
  struct Case {
    const char* name;
    std::function<void(UpdaterCheck&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing package",
       [](UpdaterCheck& t) {
         // Publishing first gives the feed a valid manifest, so that the package request is the
         // one thing that goes wrong. It also undoes what the previous row did to the server.
         t.publish("1.1.6", fake_program("1.1.6"), "1.1.6");
         t.server_.respond("/package", 404, "gone", "text/plain");
       },
       "install failed: `Download request failed with status: 404 Not Found`"},
      {"package changed after signing",
       [](UpdaterCheck& t) {
         // The signature in the feed belongs to the bytes published here, while the next line
         // serves other bytes under the same address.
         t.publish("1.1.6", fake_program("1.1.6"), "1.1.6");
         t.server_.respond("/package", 200, fake_program("evil"), "application/octet-stream");
       },
       "install failed: The signature verification failed"},
      {"older package signed for its own version",
       [](UpdaterCheck& t) { t.publish("1.1.6", fake_program("1.0.0"), "1.0.0"); },
       "install failed: The update was signed for version 1.0.0 but the update endpoint announced "
       "version 1.1.6. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"not a program",
       [](UpdaterCheck& t) { t.publish("1.1.6", "#!/bin/sh\necho hi\n", "1.1.6"); },
       "install failed: invalid updater binary format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    EXPECT_EQ(run_check(true).back(), c.expected);
    EXPECT_FALSE(restarted_);
    EXPECT_EQ(read_file(target()), old_program_);
  }
}

TEST_F(UpdaterCheck, HostileFeedsEndInTheirOutcomeLines) {
  testing::HttpServer plain;
  // The plain server has complete answers ready, so a redirect that was followed would find
  // something to use.
  plain.respond("/feed.json", 200, R"({"version":"1.1.6","url":"https://x.example/p","signature":"s"})");
  plain.respond("/package", 200, fake_program("1.1.6"), "application/octet-stream");
  struct Case {
    const char* name;
    std::function<void(UpdaterCheck&)> arrange;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"an endless manifest",
       [](UpdaterCheck& t) {
         // The provider goes on writing 16 bytes at a time with no end: after 65536 writes the
         // answer has reached 1 MiB. Without a limit during the transfer, the check would not come
         // back.
         t.server_.get("/feed.json", [](const httplib::Request&, httplib::Response& response) {
           response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
             return sink.write("                ", 16);
           });
         });
       },
       {"check failed: the update feed's answer is larger than 1 MiB"}},
      {"a feed redirected to plain http",
       [&](UpdaterCheck& t) {
         t.server_.get("/feed.json", [&](const httplib::Request&, httplib::Response& response) {
           response.set_redirect(plain.url("/feed.json"), 302);
         });
       },
       {"check failed: request to " + server_.url("/feed.json") +
        " failed: refused the redirect from https to the unencrypted address " + plain.url("/feed.json")}},
      {"a package redirected to plain http",
       [&](UpdaterCheck& t) {
         t.publish("1.1.6", fake_program("1.1.6"), "1.1.6");
         t.server_.get("/package", [&](const httplib::Request&, httplib::Response& response) {
           response.set_redirect(plain.url("/package"), 302);
         });
       },
       {"update 1.1.5 -> 1.1.6", "install failed: request to " + server_.url("/package") +
                                     " failed: refused the redirect from https to the unencrypted address " +
                                     plain.url("/package")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that the whole log can be compared with the expected lines; otherwise those of
    // the previous case would be in front.
    fs::remove(tmp_ / "quolta-updater.log");
    c.arrange(*this);
    EXPECT_EQ(run_check(true), c.expected);
    EXPECT_FALSE(restarted_);
    EXPECT_EQ(read_file(target()), old_program_);
  }
  // Refusing the redirect has to happen before a connection is used: not one request may reach the
  // unencrypted server, neither for the feed nor for the package.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdaterCheck, APackageAddressWithALineBreakIsFetchedFromItsParsedForm) {
  const std::string program = fake_program("1.1.6");
  publish("1.1.6", program, "1.1.6");
  // The same manifest with a line break and a leading space in the package address.
  const std::string signature_b64 = base64_of_file(work_ / "package-1.1.6.minisig");
  // URL parsing drops the leading space and the line break inside, so "/pack\nage" is requested as
  // "/package". Using the raw text would miss the path that publish set up.
  const std::string url = " " + server_.url("/pack") + "\nage";
  server_.respond("/feed.json", 200,
                  nlohmann::json{{"version", "1.1.6"}, {"url", url}, {"signature", signature_b64}}.dump());
  EXPECT_EQ(run_check(true), (std::vector<std::string>{"update 1.1.5 -> 1.1.6", "installed 1.1.6; restarting"}));
  ASSERT_TRUE(trial_);
  EXPECT_EQ(read_file(trial_->program), program);
}

// A new program that does not prove itself: the previous one stays, the version is
// remembered and not installed again by either check, and a newer version clears it.
TEST_F(UpdaterCheck, AVersionThatCouldNotStartIsLeftOutAndNotInstalledAgain) {
  publish("1.1.6", fake_program("1.1.6"), "1.1.6");
  EXPECT_EQ(run_check(true), (std::vector<std::string>{"update 1.1.5 -> 1.1.6", "installed 1.1.6; restarting"}));
  ASSERT_TRUE(trial_);
  EXPECT_EQ(trial_->limit, std::chrono::seconds(60));
  // The returned text is meant for the user. The exit status given as the reason does not appear
  // in it; it goes to the log, which is checked further down.
  EXPECT_EQ(trial_->failed("exit status 127"), "The update to Quolta 1.1.6 could not start; Quolta 1.1.5 is still installed.");
  EXPECT_EQ(read_file(target()), old_program_);
  EXPECT_EQ(fs::status(target()).permissions(), fs::perms(0755));
  trial_.reset();  // the trial is over: the staged program's last holder goes
  EXPECT_FALSE(staging_left());

  for (const bool startup : {true, false}) {
    trial_.reset();
    asked_.reset();
    const auto lines = run_check(startup);
    // The log still holds the lines of earlier checks, so only the last two belong to this run.
    // The update is noticed and logged first, then turned down.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"update 1.1.5 -> 1.1.6", "not installing 1.1.6: it could not start before"}));
    // The periodic check must not even ask about a version it will not install.
    EXPECT_FALSE(asked_);
    EXPECT_FALSE(trial_);
  }
  // The one download is that of the first installation; the two checks in the loop stopped before
  // fetching anything.
  EXPECT_EQ(requests_for("/package"), 1u);
  EXPECT_EQ(read_file(target()), old_program_);
  // Nothing new is expected from this run; it serves to get the whole log, in which the failure
  // was noted when failed was called.
  const auto log = run_check(true);
  EXPECT_NE(std::find(log.begin(), log.end(), "update to 1.1.6 did not start: exit status 127"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "1.1.5 stays installed"), log.end());

  publish("1.1.7", fake_program("1.1.7"), "1.1.7");
  EXPECT_EQ(run_check(true).back(), "installed 1.1.7; restarting");
  ASSERT_TRUE(trial_);
  trial_->proved();
  EXPECT_EQ(read_file(target()), fake_program("1.1.7"));
  // Once a newer version has proved itself, the remembered one is gone from the data directory as
  // well.
  EXPECT_FALSE(fs::exists(data_directory() / "update-failed-version"));
}

// Restarting could not begin: the staged program goes, the previous one stays.
TEST_F(UpdaterCheck, ARestartThatCannotBeginLeavesThePreviousProgram) {
  publish("1.1.6", fake_program("1.1.6"), "1.1.6");
  // Built by hand because the fixture's own callback accepts the trial. This one returns an error
  // and lets the trial go, so nothing in the test keeps the staged program alive.
  CheckContext context{
      .settings = {{"endpoints", {server_.url("/feed.json")}}, {"pubkey", pubkey()}},
      .current_version = "1.1.5",
      .executable_path = target().string(),
      .ask = [](const std::string&) { return true; },
      .restart = [] {},
      .restart_on_trial = [](shell::RestartTrial) { return common::fail("cannot restart: the event loop has ended"); },
  };
  check(context, true);
  EXPECT_NE(read_file(tmp_ / "quolta-updater.log").find("restart failed: cannot restart: the event loop has ended"),
            std::string::npos);
  EXPECT_EQ(read_file(target()), old_program_);
  EXPECT_FALSE(staging_left());
}

// The start-up check asks once the user has typed or clicked; "Later" leaves the program.
TEST_F(UpdaterCheck, TheStartUpCheckAsksWhenTheUserHasWorkedInTheWindow) {
  publish("1.1.6", fake_program("1.1.6"), "1.1.6");
  interacted_ = true;
  // With interacted_ set, a start-up check takes the path of a periodic one: it asks, and it
  // respects a refusal. Without that, a restart could interrupt work in the window.
  EXPECT_EQ(run_check(true, false), (std::vector<std::string>{"update 1.1.5 -> 1.1.6", "user chose Later"}));
  EXPECT_EQ(asked_, "1.1.6");
  EXPECT_FALSE(restarted_);
  EXPECT_EQ(read_file(target()), old_program_);
  EXPECT_EQ(run_check(true, true).back(), "installed 1.1.6; restarting");
  EXPECT_TRUE(restarted_);
}

TEST_F(UpdaterCheck, UnreachableFeedFailsTheCheck) {
  // Nothing listens on the chosen port, so the connection itself fails and the check ends before
  // there is a version to compare.
  const CheckContext context{
      .settings = {{"endpoints", {"https://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/f.json"}},
                   {"pubkey", pubkey()}},
      .current_version = "1.1.5",
      .executable_path = target().string(),
      .ask = [](const std::string&) { return true; },
      .restart = [] {},
  };
  check(context, true);
  const std::string log = read_file(tmp_ / "quolta-updater.log");
  // rfind with position 0 can match only at the very start, so this tests the prefix of the log.
  // The rest of the message is left open because it depends on how the connection failed.
  EXPECT_EQ(log.rfind("check failed: ", 0), 0u) << log;
}

// When the running program's path could not be found there is nothing to install over:
// the check ends as the checker is built, before the feed is asked or anything downloaded.
TEST_F(UpdaterCheck, NoExecutablePathMakesTheUpdaterUnavailable) {
  struct Case {
    const char* name;
    bool startup;
    std::optional<std::string> test_feed;
    std::vector<std::string> expected;
  };
  const std::string unavailable = "unavailable: No such file or directory (os error 2)";
  const Case cases[] = {
      {"start-up check", true, std::nullopt, {unavailable}},
      {"periodic check", false, std::nullopt, {unavailable}},
      // The endpoints are judged first, as when the path is known.
      {"insecure test feed", true, "http://cdn.example/feed.json",
       {"using test feed cdn.example",
        "unavailable: The configured updater endpoint must use a secure protocol like `https`."}},
  };
  // A valid update is on offer, so the zero request counts at the end show that the check stopped
  // early and not that there was nothing to find.
  publish("1.1.6", fake_program("1.1.6"), "1.1.6");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp_ / "quolta-updater.log");
    // Lives for one pass of the loop and then restores the state set by the fixture, so a test
    // feed from one case does not leak into the next.
    const ScopedEnv feed("QUOLTA_UPDATE_ENDPOINT", c.test_feed);
    // ENOENT is the error whose text appears in the expected line as "No such file or directory
    // (os error 2)".
    EXPECT_EQ(run_check_with(common::fail_os(ENOENT), c.startup), c.expected);
    EXPECT_FALSE(asked_);
    EXPECT_FALSE(restarted_);
  }
  EXPECT_EQ(requests_for("/feed.json"), 0u);
  EXPECT_EQ(requests_for("/package"), 0u);
}

TEST_F(UpdaterCheck, AnExceptionDuringACheckIsLoggedAsAFailedCheck) {
  publish("1.2.0", fake_program("1.2.0"), "1.2.0");
  // The exception is thrown while the user is being asked, after the update line has been logged.
  // The check has to be a periodic one, since a start-up check without user input would not call
  // ask.
  const CheckContext context{
      .settings = {{"endpoints", {server_.url("/feed.json")}}, {"pubkey", pubkey()}},
      .current_version = "1.1.5",
      .executable_path = target().string(),
      .ask = [](const std::string&) -> bool { throw std::bad_alloc(); },
      .restart = [this] { restarted_ = true; },
  };
  // The exception must not leave check: if it did, the test would end here instead of reaching the
  // log.
  check(context, false);
  const std::string log = read_file(tmp_ / "quolta-updater.log");
  EXPECT_EQ(log, "update 1.1.5 -> 1.2.0\ncheck failed: std::bad_alloc\n");
  EXPECT_FALSE(restarted_);
  EXPECT_EQ(read_file(target()), old_program_);
}

// A value that parses as a URL replaces the configured feed, even if it is then refused for its
// scheme, so the configured feed gets no request. A value that is empty or does not parse is
// ignored, and the configured feed is asked. Spaces around a URL are dropped. A file address has
// no host, so its log line ends right after "using test feed ".
TEST_F(UpdaterCheck, TestFeedVariable) {
  struct Case {
    std::string value;
    std::vector<std::string> expected;
    size_t feed_requests;
  };
  const std::string insecure =
      "unavailable: The configured updater endpoint must use a secure protocol like `https`.";
  server_.respond("/feed.json", 204, "");
  const std::vector<Case> cases = {
      {"http://cdn.example/feed.json", {"using test feed cdn.example", insecure}, 0},
      {"file:///srv/feed.json", {"using test feed ", insecure}, 0},
      {"not a url", {"up to date (1.1.5)"}, 1},
      {"", {"up to date (1.1.5)"}, 1},
      {"  " + server_.url("/feed.json") + " ", {"using test feed 127.0.0.1", "up to date (1.1.5)"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(tmp_ / "quolta-updater.log");
    // The server keeps its requests from all cases, so the count is taken before and after each
    // check and the difference compared.
    const size_t before = requests_for("/feed.json");
    // Set directly, as each case overwrites the one before; the fixture's endpoint_ guard restores
    // the variable when the test ends.
    setenv("QUOLTA_UPDATE_ENDPOINT", c.value.c_str(), 1);
    EXPECT_EQ(run_check(true), c.expected);
    EXPECT_EQ(requests_for("/feed.json") - before, c.feed_requests);
  }
}

}  // namespace
}  // namespace quolta::updater
