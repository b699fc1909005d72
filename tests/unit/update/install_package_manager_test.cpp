// Installing a Debian or RPM update with the package tool: recording stand-ins for pkexec,
// zenity, kdialog and sudo on a PATH that holds nothing else show which programs run with which
// arguments, and what reached `sudo -S` on its standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "fake_launchers.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "update/install.h"
#include "update_packages.h"

namespace {

namespace fs = std::filesystem;
using namespace quolta::testing;
using quolta::update::install_package;
using quolta::update::PackageFormat;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first 21 bytes, "!<arch>\n" (8) and "debian-binary" (13), are what makes a package count as
// Debian; the rest is only a plausible archive header and body.
Bytes deb_package() { return to_bytes("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"); }

// 200 bytes leave a clear margin over the size limit for RPM recognition: 97 bytes with this magic
// are accepted, 96 are not.
Bytes rpm_package() {
  Bytes bytes(200, 0x42);
  const std::uint8_t magic[] = {0xED, 0xAB, 0xEE, 0xDB};
  std::copy(std::begin(magic), std::end(magic), bytes.begin());
  return bytes;
}

// A recorded call is the program name and its arguments joined by tabs, so an argument with spaces
// in it, such as the title, still shows as one argument.
const std::string zenity_call =
    "zenity\t--password\t--title=Authentication Required\t--text=Enter your password to install the update:";
const std::string kdialog_call = "kdialog\t--password\tEnter your password to install the update:";

struct ToolCase {
  const char* name;
  PackageFormat format;
  std::map<std::string, std::string> tools;  // stand-in name → shell code it runs; absent ones are missing
  std::string prompt_output;                 // what the password prompt prints, from the file {PROMPT}
  std::vector<std::string> expected_calls;   // {FILE} is the staged package
  std::string expected_result;
  std::optional<std::string> expected_sudo_input;
};

// Stand-in code. {DIR} is a directory for what the stand-ins record.
const std::string keep_package = "cp \"$3\" '{DIR}/package-seen'; exit 0";
// The output comes from a file and not from the shell code itself, so bytes that are awkward to
// quote, such as 0xFF, reach the client unchanged. The exit code is that of cat, 0, which stands
// for a confirmed prompt.
const std::string prompt_prints = "cat '{DIR}/prompt-output'";
// sudo: with -S it records its input and environment after flooding its output streams (a
// client that does not drain or discard them would block it); exit codes are filled in.
std::string sudo(int with_password, int plain) {
  // The noise is written before standard input is read, 1048576 bytes to each stream, far more
  // than a pipe usually holds. The following cat ends only at end of input, so the client must
  // also close its end after writing the password. With sudo(0, 1) a result of "installed" can
  // come only from the -S call, because a plain call exits with 1.
  return "if [ \"$1\" = -S ]; then yes SUDO-NOISE | head -c 1048576; yes SUDO-NOISE | head -c 1048576 >&2; "
         "cat > '{DIR}/sudo-input'; env > '{DIR}/sudo-env'; exit " + std::to_string(with_password) +
         "; fi; exit " + std::to_string(plain);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty: it would be found at every position and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The directory member has to stay declared before the two paths, because members are initialised
// in declaration order and both paths are built from it.
class PackageManagerInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp);
    // Only the directory of the target is made, not the program itself: with a package tool the
    // target merely offers a last place for staging.
    fs::create_directories(target.parent_path());
    env.set("TMPDIR", tmp.string());
    // Neither this directory nor the home below is created, so no cache directory can serve for
    // staging. What remains is TMPDIR, then the directory of the target.
    env.set("XDG_CACHE_HOME", (dir / "no-cache").string());
    env.set("HOME", (dir / "home").string());
  }

  TempDir dir;
  ScopedEnv env;
  const fs::path tmp = dir / "tmp";
  const fs::path target = dir / "usr/bin/quolta-desktop";
};

// The cases walk down the chain of fallbacks: pkexec first, then a password prompt (zenity, or
// kdialog where zenity is missing) whose answer goes to `sudo -S`, and plain sudo last. Each step
// is reached only by making the earlier ones absent or failing.
TEST_F(PackageManagerInstall, RunsTheToolsInTurn) {
  // The password cases show what is cleaned before sudo gets it: white space is trimmed at both
  // ends, Unicode spaces included, and one newline is added. In the lossy case the invalid byte
  // 0xFF becomes the three bytes EF BF BD, the replacement character, so "pa", 0xFF, "ss" arrives
  // as "pa", EF BF BD, "ss" and a newline.
  const ToolCase cases[] = {
      {"pkexec authorises: dpkg -i, no password prompt", PackageFormat::deb,
       {{"pkexec", keep_package}, {"zenity", prompt_prints}, {"sudo", sudo(0, 0)}}, "pw\n",
       {"pkexec\tdpkg\t-i\t{FILE}"}, "installed", std::nullopt},
      {"pkexec authorises: rpm -U", PackageFormat::rpm, {{"pkexec", keep_package}}, "",
       {"pkexec\trpm\t-U\t{FILE}"}, "installed", std::nullopt},
      {"no pkexec, zenity cancelled, no kdialog: plain sudo fails", PackageFormat::deb,
       {{"zenity", "exit 1"}, {"sudo", sudo(0, 1)}}, "", {zenity_call, "sudo\tdpkg\t-i\t{FILE}"},
       "Failed to install package", std::nullopt},
      {"no pkexec, zenity cancelled, no kdialog: plain sudo installs", PackageFormat::deb,
       {{"zenity", "exit 1"}, {"sudo", sudo(0, 0)}}, "", {zenity_call, "sudo\tdpkg\t-i\t{FILE}"}, "installed",
       std::nullopt},
      {"pkexec refused: the zenity password goes to sudo -S", PackageFormat::deb,
       {{"pkexec", "exit 126"}, {"zenity", prompt_prints}, {"sudo", sudo(0, 1)}}, "  hunter2 \n",
       {"pkexec\tdpkg\t-i\t{FILE}", zenity_call, "sudo\t-S\tdpkg\t-i\t{FILE}"}, "installed", "hunter2\n"},
      {"no zenity: kdialog's password; sudo -S refuses, plain sudo installs", PackageFormat::rpm,
       {{"kdialog", prompt_prints}, {"sudo", sudo(1, 0)}}, "s3cret\n",
       {kdialog_call, "sudo\t-S\trpm\t-U\t{FILE}", "sudo\trpm\t-U\t{FILE}"}, "installed", "s3cret\n"},
      {"password read as lossy UTF-8, Unicode white space trimmed", PackageFormat::deb,
       {{"zenity", prompt_prints}, {"sudo", sudo(0, 1)}}, "\u00A0pa\xFFss\u3000\n",
       {zenity_call, "sudo\t-S\tdpkg\t-i\t{FILE}"}, "installed", "pa\xEF\xBF\xBDss\n"},
      {"no tool at all", PackageFormat::deb, {}, "", {}, "No such file or directory (os error 2)", std::nullopt},
      {"an RPM package for a Debian build", PackageFormat::deb, {{"pkexec", keep_package}}, "", {},
       "invalid updater binary format", std::nullopt},
  };
  for (const ToolCase& c : cases) {
    // A new directory for each case keeps a sudo-input or package-seen file of an earlier case
    // from being taken for this one's.
    TempDir records;
    FakeLaunchers fakes;
    for (const auto& [name, code] : c.tools) fakes.install(name, replace_all(code, "{DIR}", records.path().string()));
    write_bytes(records / "prompt-output", to_bytes(c.prompt_output), 0644);
    const bool wrong_kind = c.expected_result == "invalid updater binary format";
    // The comparison flips the package kind when the wrong one is wanted. Format rpm gives true !=
    // false, an RPM package; format deb gives false != false, a Debian package; format deb with
    // wrong_kind gives false != true, an RPM package.
    const Bytes package = (c.format == PackageFormat::rpm) != wrong_kind ? rpm_package() : deb_package();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto installed = install_package(package, target, c.format);
    // The capture works on the file descriptors, so it also holds what child processes write to
    // inherited streams. It is ended before the first expectation, so that failure messages are
    // printed normally.
    const std::string client_output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(client_output.find("SUDO-NOISE"), std::string::npos) << c.name;
    EXPECT_EQ(installed ? "installed" : installed.error().message, c.expected_result) << c.name;

    // The staged file: "package.deb"/".rpm" in a fresh staging directory in TMPDIR.
    const std::string extension = c.format == PackageFormat::rpm ? "rpm" : "deb";
    const std::regex staged(tmp.string() + "/quolta-update-" + extension + "-[A-Za-z0-9]{6}/package\\." + extension);
    std::vector<std::string> calls = fakes.records();
    // The staging directory has a random suffix, so the path is learnt from the calls themselves:
    // the last argument that has the expected form. If none matches, {FILE} becomes empty and the
    // comparison below fails. One path is used for the whole case, so repeated attempts must pass
    // the same file.
    std::string file;
    for (const auto& call : calls) {
      auto tab = call.rfind('\t');
      if (tab != std::string::npos && std::regex_match(call.substr(tab + 1), staged)) file = call.substr(tab + 1);
    }
    std::vector<std::string> expected;
    for (const auto& call : c.expected_calls) expected.push_back(replace_all(call, "{FILE}", file));
    // Comparing whole lists also checks the order of the calls and that no further program was
    // started.
    EXPECT_EQ(calls, expected) << c.name;
    if (c.tools.contains("pkexec") && c.tools.at("pkexec") == keep_package && !wrong_kind) {
      EXPECT_TRUE(read_bytes(records / "package-seen") == package) << c.name;
    }

    if (c.expected_sudo_input) {
      EXPECT_EQ(read_text(records / "sudo-input"), *c.expected_sudo_input) << c.name;
      // Only on standard input: not in any argument, not in the environment.
      const std::string password = c.expected_sudo_input->substr(0, c.expected_sudo_input->size() - 1);
      // The password is the expected input without its final newline. The calls searched include
      // those of pkexec and the prompts, not just sudo.
      for (const auto& call : calls) EXPECT_EQ(call.find(password), std::string::npos) << c.name;
      EXPECT_EQ(read_text(records / "sudo-env").find(password), std::string::npos) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(records / "sudo-input")) << c.name;
    }
    // Holds for failures as well as successes: the staging directory must be removed whichever way
    // the installation ends.
    EXPECT_EQ(staging_leftovers(tmp), std::vector<std::string>{}) << c.name;
  }
}

// All candidates fail at once: TMPDIR is missing, the fixture has no cache directory, and the
// target's directory does not exist.
TEST_F(PackageManagerInstall, NoLocationForThePackageFile) {
  FakeLaunchers fakes;
  fakes.install("pkexec");
  env.set("TMPDIR", (dir / "missing-tmp").string());
  auto installed = install_package(deb_package(), dir / "missing-dir/quolta-desktop", PackageFormat::deb);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to create temporary directory");
  // pkexec is available, yet it must not be started: the package has to be staged before any tool
  // is tried.
  EXPECT_EQ(fakes.records(), std::vector<std::string>{});
}

}  // namespace
