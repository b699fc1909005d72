// Package verification speed and memory against the floor `minisign -V` on the same file.
//
//   bench_verify [size-in-MiB (default 200)] [runs (default 5)]
//
// Makes a random package of that size in a temporary directory, a key pair and a
// prehashed and a legacy signature with the `minisign` tool, then times, interleaved,
// our verification of the package held in memory (as the updater holds it after the
// download) and `minisign -V` reading the file from the page cache. Prints medians,
// their ratio, and peak resident set sizes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "update/verify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChildRun {
  double seconds = 0;
  long peak_rss_kib = 0;
  int exit_status = -1;
};

// Runs argv with its output discarded; wall time and the child's peak RSS.
//
// The peak RSS is each run's own, from GNU time: the rusage of a waited-for child keeps the
// largest high-water mark so far (a posix_spawn child starts as part of this process, which
// holds the package), so every run after the largest would report that one's size.
ChildRun run(const std::vector<std::string>& command) {
  const fs::path figures = fs::temp_directory_path() / fmt::format("quolta-bench-verify-{}.rss", ::getpid());
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", figures.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream(figures) >> result.peak_rss_kib;
  std::error_code ignored;
  fs::remove(figures, ignored);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void must(const std::vector<std::string>& argv) {
  if (run(argv).exit_status != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

// Read in one piece into a buffer of the file's size, as the download reserves from Content-Length.
std::string read_file(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t n = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long self_peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;

  std::string pattern = (fs::temp_directory_path() / "quolta-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = pattern;
  const fs::path package_file = dir / "package.AppImage";
  const fs::path pub = dir / "key.pub";

  {  // Written 1 MiB at a time, so that the peak RSS below is the verification's own.
    std::ofstream out(package_file, std::ios::binary);
    std::vector<std::uint64_t> words(1024 * 1024 / sizeof(std::uint64_t));
    std::mt19937_64 random(42);
    for (std::size_t block = 0; block < mib; ++block) {
      for (auto& word : words) word = random();
      out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
    }
  }
  must({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir / "key.sec").string()});
  must({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", package_file.string(), "-x",
        (dir / "prehashed.minisig").string(), "-t", "version:1.2.3"});
  must({"minisign", "-S", "-l", "-s", (dir / "key.sec").string(), "-m", package_file.string(), "-x",
        (dir / "legacy.minisig").string(), "-t", "version:1.2.3"});

  const long rss_before_load = self_peak_rss_kib();
  const std::string package_text = read_file(package_file);
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(package_text.data()),
                                              package_text.size());
  const long rss_after_load = self_peak_rss_kib();
  const std::string pubkey = base64(read_file(pub));

  fmt::print("package: {} MiB, {} runs each, interleaved; medians\n", mib, runs);
  fmt::print("{:<10} {:>14} {:>16} {:>8} {:>22}\n", "variant", "ours (s)", "minisign -V (s)", "ratio",
             "minisign peak RSS (MiB)");
  for (const char* variant : {"prehashed", "legacy"}) {
    const fs::path signature_file = dir / (std::string(variant) + ".minisig");
    const std::string signature = base64(read_file(signature_file));
    std::vector<double> ours;
    std::vector<double> floor;
    long floor_rss = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto verified = quolta::update::verify_package(pubkey, signature, "1.2.3", true, package);
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!verified) throw std::runtime_error(verified.error().message);

      ChildRun minisign = run({"minisign", "-V", "-p", pub.string(), "-x", signature_file.string(), "-m",
                               package_file.string()});
      if (minisign.exit_status != 0) throw std::runtime_error("minisign -V failed");
      floor.push_back(minisign.seconds);
      floor_rss = std::max(floor_rss, minisign.peak_rss_kib);
    }
    fmt::print("{:<10} {:>14.3f} {:>16.3f} {:>8.2f} {:>22.1f}\n", variant, median(ours), median(floor),
               median(ours) / median(floor), floor_rss / 1024.0);
  }
  const long rss_end = self_peak_rss_kib();
  fmt::print("our process peak RSS: {:.1f} MiB before loading, {:.1f} MiB with the package loaded, {:.1f} MiB after "
             "all verifications (growth during verification: {:.1f} MiB)\n",
             rss_before_load / 1024.0, rss_after_load / 1024.0, rss_end / 1024.0,
             (rss_end - rss_after_load) / 1024.0);
  fs::remove_all(dir);
  return 0;
}
