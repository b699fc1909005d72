// The periodic check's prompt on a real screen: updater_probe runs the application with a
// newer signed package on a loopback HTTPS feed, the "Update available" dialog comes up,
// and xdotool answers it as a user would. Declining leaves everything as it was; "Restart
// now" installs the package over the AppImage and restarts into it.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "loopback_server.h"
#include "minisign_key.h"
#include "probe_runner.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_ca.h"

namespace quolta::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;

constexpr auto dialog_limit = 60s;
constexpr auto exit_limit = 30s;
// Differs from the common 0755 and 0644, so finding it again after the installation shows that the
// old file's mode was carried over and not replaced by a default.
constexpr mode_t installed_mode = 0751;

// A final newline adds no empty entry: two terminated lines give two entries and an empty text
// gives none. prompt_window() relies on this when it counts matches.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Holds one feed, one installed program and at most one running probe at a time. Member order
// matters: server_ is built from a certificate that ca_ issues, so ca_ comes first, and probe_
// comes last so that it is destroyed before the server and the directories it uses.
class UpdaterPrompt : public ::testing::Test {
 protected:
  UpdaterPrompt() : server_(ca_.issue()) {}

  void SetUp() override {
    fs::create_directories(target().parent_path());
    std::ofstream(target(), std::ios::binary) << old_program_;
    fs::permissions(target(), fs::perms(installed_mode));
    publish_newer_version();
  }

  fs::path target() const { return work_ / "apps" / "Quolta.AppImage"; }
  fs::path restart_record() const { return work_ / "restarted"; }
  fs::path log_file() const { return home_.root() / "tmp" / "quolta-updater.log"; }
  static fs::path new_program() { return testing::fixture_program("restart_probe"); }

  // Version 1.1.6 on the feed: the restart probe, signed with the test key for that version.
  void publish_newer_version() {
    const testing::MinisignKey key(fs::path(QUOLTA_TEST_FIXTURES_DIR) / "keys" / "test.pub",
                                   fs::path(QUOLTA_TEST_FIXTURES_DIR) / "keys" / "test.key");
    // The version given to the signature, the one in the feed and the 1.1.6 expected by the tests
    // must change together. The signature is made from the same file that /package serves.
    const std::string signature = key.sign_file(new_program(), "version:1.1.6");
    server_.respond("/package", 200, testing::read_file(new_program()), "application/octet-stream");
    server_.respond("/feed.json", 200,
                    json{{"version", "1.1.6"},
                         {"url", server_.url("/package")},
                         {"signature", testing::base64_encode(signature)}}
                        .dump());
  }

  // The probe with two arguments that a restart must hand on unchanged.
  void start_probe() {
    // The probe gets the test CA as its certificate file so that the loopback server's certificate
    // can be verified, and both spellings of the proxy exception because programs differ in which
    // they read. APPIMAGE names the file that an update replaces; the restarted program must
    // report the same path.
    auto env = home_.environment();
    env["SSL_CERT_FILE"] = ca_.certificate().string();
    env["SSL_CERT_DIR"] = std::nullopt;
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost";
    env["QUOLTA_UPDATE_ENDPOINT"] = server_.url("/feed.json");
    env["APPIMAGE"] = target().string();
    env["QUOLTA_RESTART_PROBE_FILE"] = restart_record().string();
    probe_.emplace(std::vector<std::string>{testing::fixture_program("updater_probe").string(), "--first", "two words"},
                   env);
  }

  // The prompt as the probe saw it on the screen.
  json wait_for_prompt() {
    // A missing dialog is recorded with ADD_FAILURE(), as the fatal macros cannot be used in a
    // function that returns a value. The caller gets an empty object and must stop on it, as the
    // tests do with ASSERT_FALSE(prompt.empty()).
    auto dialog = testing::read_event(*probe_, "dialog", dialog_limit);
    if (!dialog) ADD_FAILURE() << "no dialog appeared\n" << probe_->describe();
    return dialog.value_or(json::object());
  }

  // The X window titled "Update available", as any X client finds it.
  static std::string prompt_window() {
    // The anchors keep out windows whose title merely contains the words. No match and several
    // matches both give an empty string, so a second prompt on the screen counts as a failure too.
    const auto found = testing::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Update available$"});
    const auto lines = lines_of(found.output);
    return found.exit_status == 0 && lines.size() == 1 ? lines.front() : "";
  }

  // The prompt shows the new version, the two buttons in their order, and is a real window.
  static void expect_update_prompt(const json& prompt) {
    EXPECT_EQ(prompt["title"], "Update available");
    EXPECT_EQ(prompt["texts"], json({"Update available", "Quolta 1.1.6 is available. Restart now to update?"}));
    EXPECT_EQ(prompt["type"], "info");
    EXPECT_EQ(prompt["modal"], true);
    EXPECT_EQ(prompt["has_parent"], false);
    std::vector<std::string> labels;
    for (const json& button : prompt["buttons"]) labels.push_back(button["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Restart now", "Later"}));
    EXPECT_NE(prompt_window(), "") << "no visible X window titled \"Update available\"";
  }

  // A real pointer click on the button's centre, where the probe saw it.
  static void click_button(const json& prompt, const std::string& label) {
    for (const json& button : prompt.at("buttons")) {
      if (button.at("label") != label) continue;
      // --sync holds the click back until the pointer has moved. A failed assertion here only
      // leaves this function; the calling test carries on to its next step.
      const auto clicked =
          testing::run_program({"xdotool", "mousemove", "--sync", std::to_string(button.at("x").get<int>()),
                                std::to_string(button.at("y").get<int>()), "click", "1"});
      ASSERT_EQ(clicked.exit_status, 0) << clicked.output;
      return;
    }
    FAIL() << "no button labelled " << label << " in " << prompt.dump();
  }

  static void press_escape(const std::string& window) {
    const auto pressed = testing::run_program({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
    ASSERT_EQ(pressed.exit_status, 0) << pressed.output;
  }

  std::optional<testing::ChildExit> wait_for_exit() { return probe_->wait(exit_limit); }

  size_t requests_for(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  std::vector<std::string> logged() const { return lines_of(testing::read_file(log_file())); }

  // The restarted program's record, once it has written it.
  std::string restarted_with() const {
    // The new program may still be starting when the probe's exit is seen, so this polls for up to
    // 100 × 100 ms = 10 seconds and stops early once the file is there. An empty string means it
    // did not appear in that time.
    for (int i = 0; i < 100 && !fs::exists(restart_record()); ++i) std::this_thread::sleep_for(100ms);
    return fs::exists(restart_record()) ? testing::read_file(restart_record()) : "";
  }

  testing::TestCa ca_;
  testing::HttpsServer server_;
  testing::PrivateHome home_;
  testing::TempDir work_;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // E of ELF would become part of the escape.
  const std::string old_program_ = "\x7f" "ELF the installed Quolta 1.1.5";
  std::optional<ChildProcess> probe_;
};

TEST_F(UpdaterPrompt, DecliningDownloadsNothingAndKeepsTheInstalledProgram) {
  struct Case {
    const char* name;
    std::function<void(const json& prompt)> decline;
  };
  const Case cases[] = {
      {"Later", [](const json& prompt) { click_button(prompt, "Later"); }},
      {"Escape", [](const json&) { press_escape(prompt_window()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to, so the second case would otherwise also see the first one's lines.
    fs::remove(log_file());
    start_probe();
    const json prompt = wait_for_prompt();
    ASSERT_FALSE(prompt.empty());
    expect_update_prompt(prompt);
    c.decline(prompt);

    EXPECT_TRUE(testing::read_event(*probe_, "check-done", exit_limit)) << probe_->describe();
    const auto exit = wait_for_exit();
    ASSERT_TRUE(exit) << probe_->describe();
    EXPECT_EQ(exit->exit_status, 0) << probe_->describe();
    EXPECT_EQ(logged(), (std::vector<std::string>{"using test feed 127.0.0.1", "update 1.1.5 -> 1.1.6",
                                                  "user chose Later"}));
    EXPECT_NE(probe_->error_output().find("quolta-updater: user chose Later\n"), std::string::npos)
        << probe_->describe();
    EXPECT_EQ(requests_for("/package"), 0u);
    EXPECT_EQ(testing::read_file(target()), old_program_);
    EXPECT_FALSE(fs::exists(restart_record()));
    probe_.reset();
  }
  // The server counts over both cases, so two means one feed request per probe run: declining did
  // not set off another check.
  EXPECT_EQ(requests_for("/feed.json"), 2u);
}

TEST_F(UpdaterPrompt, RestartNowInstallsAndStartsTheNewProgramWithTheSameArguments) {
  start_probe();
  const json prompt = wait_for_prompt();
  ASSERT_FALSE(prompt.empty());
  expect_update_prompt(prompt);
  click_button(prompt, "Restart now");

  const auto exit = wait_for_exit();
  ASSERT_TRUE(exit) << probe_->describe();
  EXPECT_EQ(exit->exit_status, 0) << probe_->describe();
  EXPECT_EQ(logged(), (std::vector<std::string>{"using test feed 127.0.0.1", "update 1.1.5 -> 1.1.6",
                                                "installed 1.1.6; restarting"}));
  EXPECT_EQ(requests_for("/package"), 1u);
  EXPECT_EQ(testing::read_file(target()), testing::read_file(new_program()));
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(installed_mode));
  EXPECT_EQ(restarted_with(), fmt::format("started --first two words\nAPPIMAGE={}\n", target().string()));
}

// From "Restart now" until the restart a notice in the window shows the download: the
// server holds the second half of the package back until the notice has shown the first.
TEST_F(UpdaterPrompt, RestartNowShowsTheDownloadsProgressUntilTheRestart) {
  const std::string package = testing::read_file(new_program());
  const std::size_t half = package.size() / 2;
  std::atomic<bool> release{false};
  server_.get("/package", [&](const httplib::Request&, httplib::Response& response) {
    // The provider is called again with the offset reached so far. For 1001 bytes, half is 500:
    // the first call sends bytes 0 to 499, the next starts at offset 500, waits for `release` and
    // sends the remaining 501. The wait ends by itself after about 600 × 50 ms = 30 seconds, so a
    // failed test cannot hold the response back forever.
    response.set_content_provider(package.size(), "application/octet-stream",
                                  [&, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < half) return sink.write(package.data(), half);
                                    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(50ms);
                                    return sink.write(package.data() + offset, package.size() - offset);
                                  });
  });
  start_probe();
  const json prompt = wait_for_prompt();
  ASSERT_FALSE(prompt.empty());
  click_button(prompt, "Restart now");

  // Compared exactly below, so the notice's bar has to be the same double quotient; for 1001 bytes
  // that is 500 / 1001, not 0.5.
  const double expected_bar = static_cast<double>(half) / static_cast<double>(package.size());
  std::optional<json> halfway;
  std::vector<json> notices;
  // Notices that do not match are kept for the failure message. In the condition, is_number() has
  // to come before get<double>(), which throws on a value that is not a number.
  while (!halfway) {
    auto notice = testing::read_event(*probe_, "notice", dialog_limit);
    if (!notice) break;
    notices.push_back(*notice);
    const std::string text = notice->at("text");
    if (text.starts_with("Downloading Quolta 1.1.6… ") && text.find(" of ") != std::string::npos &&
        notice->at("bar").is_number() && notice->at("bar").get<double>() == expected_bar)
      halfway = notice;
  }
  // Set before the assertion: a failed ASSERT_TRUE leaves the test at once, and the server would
  // then sit out its full wait.
  release = true;
  ASSERT_TRUE(halfway) << json(notices).dump(1) << probe_->describe();
  EXPECT_EQ(notices.front().at("text"), "Downloading Quolta 1.1.6…");

  const auto exit = wait_for_exit();
  ASSERT_TRUE(exit) << probe_->describe();
  EXPECT_EQ(restarted_with(), fmt::format("started --first two words\nAPPIMAGE={}\n", target().string()));
}

}  // namespace
}  // namespace quolta::updater
