// Update pipeline speed and memory against its floor: `curl -o` + `minisign -V` + `cp` of the
// same package from the same loopback HTTPS server.
//
//   bench_update [size-in-MiB (default 100)] [runs (default 5)]
//
// Makes a package of that size (ELF magic, then random bytes), a key pair and a signature made
// by the `minisign` tool for version 1.1.6, and serves the package and a feed manifest from an
// HTTPS server on 127.0.0.1 whose certificate comes from a test CA. Each run of ours is this
// program started again in pipeline mode, doing what the updater does after the user said yes:
// check the feed, download the package into memory, verify it, install it over a stand-in
// AppImage. The floor runs the three tools one after the other; `sync` of the copy is timed
// apart, as our installation flushes the new program and `cp` does not. Runs are interleaved,
// one untimed warm-up each, every run starting with the earlier outputs removed and nothing
// dirty in the page cache. The report gives medians, their ratio, the time of each of our
// phases, CPU times, and the peak RSS of our process against the package size + 40 MiB.
//
//   bench_update --pipeline FEED-URL PUBKEY-BASE64 TARGET
//
// One run of our pipeline; prints the seconds of each phase on one line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "minisign_key.h"
#include "test_ca.h"
#include "update/checker.h"
#include "update/install.h"
#include "update/settings.h"
#include "update/verify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t mib_bytes = 1024 * 1024;
constexpr long rss_allowance_kib = 40 * 1024;
constexpr double time_target_ratio = 1.3;
constexpr std::size_t serve_piece = 64 * 1024;
constexpr const char* current_version = "1.1.5";
constexpr const char* new_version = "1.1.6";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// --- our pipeline, in its own process ------------------------------------------------------

[[noreturn]] void give_up(const std::string& step, const std::string& message) {
  std::fprintf(stderr, "bench_update: %s: %s\n", step.c_str(), message.c_str());
  std::exit(1);
}

// The updater's steps after a yes: build the checker, check, download, verify, install.
int run_pipeline(const std::string& feed, const std::string& pubkey, const std::string& target) {
  using namespace quolta;
  const auto start = Clock::now();
  auto settings = update::UpdaterSettings::from_json({{"endpoints", {feed}}, {"pubkey", pubkey}});
  if (!settings) give_up("settings", settings.error().message);
  auto version = common::Version::parse(current_version);
  if (!version) give_up("version", version.error().message);
  auto checker = update::Checker::build(*settings, *version, target, std::nullopt, update::PackageFormat::appimage);
  if (!checker) give_up("checker", checker.error().message);
  auto found = checker->check();
  if (!found) give_up("check", found.error().message);
  if (!*found) give_up("check", "no update found");
  const update::UpdateRecord& record = **found;
  const double check_done = seconds_since(start);

  auto package = update::download(record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!package) give_up("download", package.error().message);
  const double download_done = seconds_since(start);
  if (auto verified = update::verify_package(record, *package); !verified) give_up("verify", verified.error().message);
  const double verify_done = seconds_since(start);
  auto installed = update::install_package(*package, record.executable_path, update::PackageFormat::appimage);
  if (!installed) give_up("install", installed.error().message);
  const double install_done = seconds_since(start);

  std::printf("%.6f %.6f %.6f %.6f\n", check_done, download_done - check_done, verify_done - download_done,
              install_done - verify_done);
  return 0;
}

// --- the driver ----------------------------------------------------------------------------

struct ChildRun {
  double seconds = 0;      // wall time, start to end
  double cpu_seconds = 0;  // user + system
  long peak_rss_kib = 0;
};

// Runs argv under `/usr/bin/time` with standard output into `output` (or discarded) and
// standard error shown; wall time, CPU time and the command's peak RSS. Throws unless it
// exits with status 0.
//
// The peak RSS comes from GNU time rather than from our own wait4: a child started with
// posix_spawn shares this process's memory until its exec, and Linux carries the larger
// high-water mark across exec into ru_maxrss, so wait4 would report this process's size
// (the package and the server's copy of it) for every child. time's own small size is
// what carries over there.
ChildRun run(const std::vector<std::string>& argv, const fs::path& figures_file, const fs::path& output = "/dev/null") {
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M %U %S", "-o", figures_file.string()};
  timed.insert(timed.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : timed) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start /usr/bin/time");
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  long peak_rss_kib = 0;
  double user = 0, system = 0;
  if (!(std::ifstream(figures_file) >> peak_rss_kib >> user >> system))
    throw std::runtime_error("no figures from /usr/bin/time");
  return {seconds, user + system, peak_rss_kib};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ELF magic, then random bytes: what the AppImage installation accepts as a program.
std::string make_package(std::size_t mib) {
  std::string package(mib * mib_bytes, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(package.data() + i, &word, 8);
  }
  package.replace(0, 4, "\x7f" "ELF");
  return package;
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

// The installed program before each run: small, so that resetting it costs nothing.
void reset_target(const fs::path& target) {
  fs::remove(target);
  write_file(target, "\x7f" "ELF the installed program", fs::perms(0755));
}

struct Phases {
  std::vector<double> check, download, verify, install;
};

void read_phases(const fs::path& file, Phases& phases) {
  std::ifstream in(file);
  double check = 0, download = 0, verify = 0, install = 0;
  if (!(in >> check >> download >> verify >> install)) throw std::runtime_error("no phase times from our pipeline");
  phases.check.push_back(check);
  phases.download.push_back(download);
  phases.verify.push_back(verify);
  phases.install.push_back(install);
}

// Figures of one pass through the floor: the three tools one after the other. `sync` of the
// copy is timed apart: our installation flushes the new program before renaming it into
// place, which plain `cp` does not.
struct FloorRun {
  ChildRun curl, minisign, cp, sync;
  double seconds() const { return curl.seconds + minisign.seconds + cp.seconds; }
  double cpu_seconds() const { return curl.cpu_seconds + minisign.cpu_seconds + cp.cpu_seconds; }
  long peak_rss_kib() const { return std::max({curl.peak_rss_kib, minisign.peak_rss_kib, cp.peak_rss_kib}); }
};

// Every run's figures; medians for the report.
struct Series {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  double median() const { return ::median(values); }
  double max() const { return *std::max_element(values.begin(), values.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--pipeline") return run_pipeline(argv[2], argv[3], argv[4]);
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 100;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string self = fs::canonical("/proc/self/exe").string();

  const quolta::testing::TempDir dir;
  const fs::path package_file = dir / "package.AppImage";
  const fs::path signature_file = dir / "package.AppImage.minisig";
  const fs::path pub = dir / "key.pub";
  const fs::path our_target = dir / "ours" / "Quolta.AppImage";
  const fs::path floor_download = dir / "floor" / "download.AppImage";
  const fs::path floor_target = dir / "floor" / "Quolta.AppImage";
  const fs::path phase_file = dir / "phases";
  const fs::path figures_file = dir / "time-figures";
  fs::create_directories(our_target.parent_path());
  fs::create_directories(floor_target.parent_path());

  const std::string package = make_package(mib);
  write_file(package_file, package);
  run({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir / "key.sec").string()}, figures_file);
  run({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", package_file.string(), "-x",
       signature_file.string(), "-t", fmt::format("version:{}", new_version)},
      figures_file);
  const quolta::testing::MinisignKey key(pub, dir / "key.sec");

  quolta::testing::TestCa ca;
  quolta::testing::HttpsServer server(ca.issue());
  quolta::testing::trust_for_updater(ca);
  // Streamed from the one copy in memory, so that serving costs the same for both sides.
  server.get("/package", [&package](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(package.size(), "application/octet-stream",
                                  [&package](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return sink.write(package.data() + offset, std::min(length, serve_piece));
                                  });
  });
  const std::string package_url = server.url("/package");
  server.respond("/feed.json", 200,
                 nlohmann::json{{"version", new_version},
                                {"url", package_url},
                                {"signature", quolta::testing::base64_encode(quolta::testing::read_file(signature_file))}}
                     .dump());
  const std::string feed_url = server.url("/feed.json");
  const std::string pubkey = key.public_key_base64();

  // Both sides start from the same state: no output of an earlier run left in the page cache
  // (its freed pages would make the next side's writes cheaper) and no dirty page anywhere
  // (an fsync on ext4 can have to wait for other files' unwritten data).
  auto clean_slate = [&] {
    fs::remove(floor_download);
    reset_target(floor_target);
    reset_target(our_target);
    ::sync();
  };
  auto ours_once = [&](Phases* phases) {
    clean_slate();
    const ChildRun child = run({self, "--pipeline", feed_url, pubkey, our_target.string()}, figures_file, phase_file);
    if (phases) read_phases(phase_file, *phases);
    return child;
  };
  auto floor_once = [&] {
    clean_slate();
    FloorRun floor;
    floor.curl = run({"curl", "-sS", "--fail", "--cacert", ca.certificate().string(), "-o", floor_download.string(),
                      package_url},
                     figures_file);
    floor.minisign = run({"minisign", "-V", "-q", "-p", pub.string(), "-x", signature_file.string(), "-m",
                          floor_download.string()},
                         figures_file);
    floor.cp = run({"cp", floor_download.string(), floor_target.string()}, figures_file);
    floor.sync = run({"sync", floor_target.string()}, figures_file);
    return floor;
  };

  // Warm-up, untimed; it also shows that our pipeline installed the package it was served.
  ours_once(nullptr);
  if (quolta::testing::read_file(our_target) != package) throw std::runtime_error("our pipeline installed other bytes");
  floor_once();

  Phases phases;
  Series ours_pipeline, ours_process, ours_cpu, ours_rss;
  Series floor_total, floor_cpu, floor_curl, floor_minisign, floor_cp, floor_sync, floor_flushed, floor_rss;
  auto one_of_ours = [&] {
    const ChildRun child = ours_once(&phases);
    ours_pipeline.add(phases.check.back() + phases.download.back() + phases.verify.back() + phases.install.back());
    ours_process.add(child.seconds);
    ours_cpu.add(child.cpu_seconds);
    ours_rss.add(static_cast<double>(child.peak_rss_kib) / 1024);
  };
  auto one_floor = [&] {
    const FloorRun f = floor_once();
    floor_total.add(f.seconds());
    floor_cpu.add(f.cpu_seconds());
    floor_curl.add(f.curl.seconds);
    floor_minisign.add(f.minisign.seconds);
    floor_cp.add(f.cp.seconds);
    floor_sync.add(f.sync.seconds);
    floor_flushed.add(f.seconds() + f.sync.seconds);
    floor_rss.add(static_cast<double>(f.peak_rss_kib()) / 1024);
  };
  for (int i = 0; i < runs; ++i) {
    // Alternate which side goes first, so that neither always runs on a warmer machine.
    if (i % 2 == 0) {
      one_of_ours();
      one_floor();
    } else {
      one_floor();
      one_of_ours();
    }
  }

  const double package_mib = static_cast<double>(package.size()) / mib_bytes;
  const double rss_limit_mib = package_mib + rss_allowance_kib / 1024.0;
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double ratio = ours_pipeline.median() / floor_total.median();
  fmt::print("package: {:.0f} MiB from https://127.0.0.1 (loopback), {} runs each, interleaved; medians\n", package_mib,
             runs);
  fmt::print("ours, check + download + verify + install:  {:.3f} s  (check {:.3f}, download {:.3f}, verify {:.3f}, "
             "install {:.3f})\n",
             ours_pipeline.median(), median(phases.check), median(phases.download), median(phases.verify),
             median(phases.install));
  fmt::print("ours, whole process (start, pipeline, exit): {:.3f} s, CPU {:.3f} s\n", ours_process.median(),
             ours_cpu.median());
  fmt::print("floor, curl -o + minisign -V + cp:           {:.3f} s  (curl {:.3f}, minisign {:.3f}, cp {:.3f}), "
             "CPU {:.3f} s\n",
             floor_total.median(), floor_curl.median(), floor_minisign.median(), floor_cp.median(), floor_cpu.median());
  fmt::print("floor with the copy flushed (+ sync FILE):   {:.3f} s  (sync {:.3f})\n", floor_flushed.median(),
             floor_sync.median());
  fmt::print("ratio ours / floor: {:.2f} (target <= {:.1f}: {}); whole process / floor: {:.2f}; CPU: {:.2f}; "
             "ours / flushed floor: {:.2f}\n",
             ratio, time_target_ratio, verdict(ratio <= time_target_ratio), ours_process.median() / floor_total.median(),
             ours_cpu.median() / floor_cpu.median(), ours_pipeline.median() / floor_flushed.median());
  fmt::print("peak RSS, ours: {:.1f} MiB at most (median {:.1f}); target <= package + 40 MiB = {:.1f} MiB: {}\n",
             ours_rss.max(), ours_rss.median(), rss_limit_mib, verdict(ours_rss.max() <= rss_limit_mib));
  fmt::print("peak RSS, floor's largest tool: {:.1f} MiB\n", floor_rss.max());
  return 0;
}
