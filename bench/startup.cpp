// Start-up benchmark: time from exec to the start page's load event, the CPU time the process
// tree (the program and the WebKit processes it starts, with the children they have reaped)
// has used 2 s after it, and the total PSS of the tree (and its anonymous memory, which other
// programs on a shared machine do not change) twice: once the page has loaded, and 15 s
// later, when the client's first update check (5 s after start, against a feed here that
// answers "no update") has run. Three programs: the floor (bench_startup_floor: a bare GTK
// + WebKitGTK window without a sandbox, on the same page with the same persistent data
// directory), the client as shipped (web content sandboxed), and the client with the engine's
// sandbox switched off by its debugging variable — so the sandbox's own price shows. Each
// round runs the three in a rotating order, after one warm-up run of each; medians and ratios
// against the floor are printed.
//
// The page is the service's own start page, https://app.quolta.app/app, served here on
// 127.0.0.1:443, so the client opens it as shipped, and the engine's network process holds a
// TLS stack in every program, as it does in use. Its certificate is of a CA made for the run,
// which the system's CA bundle is made to hold in the bench's own mount namespace. --http
// serves it without TLS on another port instead, which the client is sent to by
// QUOLTA_START_URL (after it began loading its own page: one load more than in use), and
// points the update check at a port that refuses the connection. The page's load event
// fetches /loaded, which marks the end of a run. The bench refuses to run unless the
// service's name resolves to loopback only: run it through bench/startup.sh, which gives it
// private namespaces with such a hosts file.
//
// Usage: bench_startup [--http] [RUNS [EARLIER-CLIENT]]   (RUNS: default 7, at least 5); needs DISPLAY.
// EARLIER-CLIENT, another build of the client (say, before a change), runs as a fourth
// program in the same rounds, sandboxed as shipped, so a change's effect shows against it.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "test_ca.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto load_limit = std::chrono::seconds(60);
// Lets the web process finish what the load event started before memory is read.
constexpr auto settle = std::chrono::seconds(1);
// CPU time is summed up to this long after the load event.
constexpr auto cpu_after_load = std::chrono::seconds(2);
// The steady-state sample: well after the first update check.
constexpr auto steady_after_load = std::chrono::seconds(15);
constexpr const char* service_host = "app.quolta.app";
// The system's CA bundle, which GnuTLS (the engine's and the updater's) trusts.
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

const char* const page =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Start page</title>\n"
    "<script>addEventListener('load', () => { fetch('/loaded', {cache: 'no-store'}); });</script>\n"
    "</head>\n<body><h1>Start page</h1><p>Served on 127.0.0.1 for the start-up benchmark.</p></body>\n</html>\n";

// The loopback server, with TLS when given a certificate; records when /loaded arrives and
// answers the update check with "no update".
class PageServer {
 public:
  explicit PageServer(const std::optional<quolta::testing::ServerCertificate>& certificate)
      : server_(certificate ? std::make_unique<httplib::SSLServer>(certificate->certificate.c_str(),
                                                                   certificate->private_key.c_str())
                            : std::make_unique<httplib::Server>()),
        scheme_(certificate ? "https" : "http") {
    if (!server_->is_valid()) throw std::runtime_error("cannot set up the page server's TLS");
    server_->Get("/feed", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server_->Get("/app", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(page, "text/html; charset=utf-8");
    });
    server_->Get("/loaded", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        loaded_at_ = Clock::now();
      }
      changed_.notify_all();
      response.status = 204;
    });
    // With TLS it is the service itself, on its own name and port; without, any port.
    if (certificate) {
      port_ = server_->bind_to_port("127.0.0.1", 443) ? 443 : -1;
    } else {
      port_ = server_->bind_to_any_port("127.0.0.1");
    }
    if (port_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/app") const {
    if (scheme_ == "https") return fmt::format("https://{}{}", service_host, path);
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    loaded_at_.reset();
  }
  std::optional<Clock::time_point> wait_loaded(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return loaded_at_.has_value(); });
    return loaded_at_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> loaded_at_;
};

// The service's host must resolve, and only to loopback, so the client reaches nothing real.
bool service_host_is_loopback() {
  addrinfo* found = nullptr;
  if (getaddrinfo(service_host, "443", nullptr, &found) != 0) return false;
  bool loopback_only = true;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      loopback_only &= (ntohl(address->sin_addr.s_addr) >> 24) == 127;
    } else if (entry->ai_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      loopback_only &= IN6_IS_ADDR_LOOPBACK(&address->sin6_addr);
    }
  }
  freeaddrinfo(found);
  return loopback_only;
}

// Makes the system's CA bundle, for this process and what it starts, hold `ca` too: a
// bundle of both bound over it, which only a private mount namespace allows.
bool trust_in_this_namespace(const quolta::testing::TestCa& ca, const fs::path& bundle) {
  std::ofstream out(bundle, std::ios::binary);
  out << std::ifstream(system_ca_bundle, std::ios::binary).rdbuf() << '\n'
      << std::ifstream(ca.certificate(), std::ios::binary).rdbuf();
  out.close();
  return out && ::mount(bundle.c_str(), system_ca_bundle, nullptr, MS_BIND, nullptr) == 0;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (const auto equals = text.find('='); equals != std::string::npos)
      merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) merged[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// Starts the program in a process group of its own; its standard error goes to `log`.
pid_t start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Parent of each process, from /proc/<pid>/stat (the field after the parenthesised name).
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) found[std::stoi(name)] = parent;
  }
  return found;
}

struct MemoryKib {
  long long pss = 0;
  // Memory that belongs to no file (heaps, JIT code, caches built at run time): unlike PSS,
  // not changed by unrelated programs that map the same libraries (other WebKit programs on
  // a shared machine).
  long long anonymous = 0;
};

// Memory in KiB of `root` ("program") and of everything below it, by process name.
std::map<std::string, MemoryKib> tree_memory_kib(pid_t root) {
  const auto parent_of = parents();
  std::map<std::string, MemoryKib> by_name;
  for (const auto& [pid, parent] : parent_of) {
    bool below = pid == root;
    for (pid_t up = parent; !below && up > 1;) {
      below = up == root;
      const auto next = parent_of.find(up);
      up = next == parent_of.end() ? 0 : next->second;
    }
    if (!below) continue;
    std::string name = "program";
    if (pid != root) std::getline(std::ifstream(fmt::format("/proc/{}/comm", pid)), name);
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(rollup, line);) {
      long long kib = 0;
      if (std::sscanf(line.c_str(), "Pss: %lld kB", &kib) == 1) by_name[name].pss += kib;
      if (std::sscanf(line.c_str(), "Anonymous: %lld kB", &kib) == 1) by_name[name].anonymous += kib;
    }
  }
  return by_name;
}

struct Footprint {
  double pss_mib = 0;
  double anonymous_mib = 0;
  std::map<std::string, double> pss_mib_by_name;
};

Footprint footprint_of(pid_t root) {
  Footprint footprint;
  for (const auto& [name, kib] : tree_memory_kib(root)) {
    footprint.pss_mib += kib.pss / 1024.0;
    footprint.anonymous_mib += kib.anonymous / 1024.0;
    footprint.pss_mib_by_name[name] += kib.pss / 1024.0;
  }
  return footprint;
}

// CPU seconds (user + system) that `root` and every live process below it have used,
// together with the children each has waited for (a short-lived helper's time counts in its
// parent's).
double tree_cpu_seconds(pid_t root) {
  const auto parent_of = parents();
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const auto& [pid, parent] : parent_of) {
    bool below = pid == root;
    for (pid_t up = parent; !below && up > 1;) {
      below = up == root;
      const auto next = parent_of.find(up);
      up = next == parent_of.end() ? 0 : next->second;
    }
    if (!below) continue;
    std::string text;
    std::getline(std::ifstream(fmt::format("/proc/{}/stat", pid)), text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state (field 3) … utime, stime, cutime, cstime (fields 14 to 17).
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int number = 3; number < 14 && rest >> field; ++number) {
    }
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    if (rest >> utime >> stime >> cutime >> cstime)
      seconds += static_cast<double>(utime + stime + cutime + cstime) / ticks_per_second;
  }
  return seconds;
}

struct Sample {
  double seconds;
  double cpu_seconds;
  Footprint at_load;
  Footprint steady;
};

std::optional<Sample> run_once(PageServer& server, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& log) {
  server.reset();
  const auto started = Clock::now();
  const pid_t pid = start(argv, env, log);
  const auto loaded = server.wait_loaded(load_limit);
  std::optional<Sample> sample;
  if (loaded) {
    std::this_thread::sleep_until(*loaded + settle);
    sample = Sample{std::chrono::duration<double>(*loaded - started).count(), 0, footprint_of(pid), {}};
    std::this_thread::sleep_until(*loaded + cpu_after_load);
    sample->cpu_seconds = tree_cpu_seconds(pid);
    std::this_thread::sleep_until(*loaded + steady_after_load);
    sample->steady = footprint_of(pid);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The group is gone once its last member is; give the web processes a moment.
  for (int i = 0; i < 100 && ::kill(-pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool plain_http = argc > 1 && std::string(argv[1]) == "--http";
  if (plain_http) {
    --argc;
    ++argv;
  }
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup: needs a display (run it through bench/startup.sh)\n");
    return 1;
  }
  if (!service_host_is_loopback()) {
    std::fprintf(stderr, "bench_startup: %s must resolve to loopback only, or the client would reach the real "
                         "service; run it through bench/startup.sh\n",
                 service_host);
    return 1;
  }
  const fs::path self = fs::canonical("/proc/self/exe").parent_path();
  const std::string client = (self.parent_path() / "src" / "quolta-desktop").string();
  const std::string floor = (self / "bench_startup_floor").string();
  for (const auto& program : {client, floor})
    if (::access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "bench_startup: not built: %s\n", program.c_str());
      return 1;
    }

  char pattern[] = "/tmp/quolta-bench-startup-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path home = pattern;
  for (const char* dir : {"home", "data", "cache", "config", "tmp"}) fs::create_directories(home / dir);
  std::optional<quolta::testing::TestCa> ca;
  std::optional<quolta::testing::ServerCertificate> certificate;
  if (!plain_http) {
    ca.emplace();
    certificate = ca->issue({service_host});
    if (!trust_in_this_namespace(*ca, home / "ca-certificates.crt")) {
      std::fprintf(stderr, "bench_startup: cannot put the test CA into %s (run it through bench/startup.sh, or "
                           "pass --http)\n", system_ca_bundle);
      return 1;
    }
  }
  PageServer server(certificate);
  auto env = environment_with({
      {"HOME", (home / "home").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"TMPDIR", (home / "tmp").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GSETTINGS_BACKEND", "memory"},
      // Without TLS here, the feed is one that refuses the connection, as before there was TLS.
      {"QUOLTA_UPDATE_ENDPOINT", plain_http ? "https://127.0.0.1:9/x" : server.url("/feed")},
  });
  // The client opens the service's page as shipped; a plain page needs the override, which
  // the client applies after it began loading its own (one load more than in use).
  if (plain_http) env.push_back("QUOLTA_START_URL=" + server.url());
  auto unsandboxed_env = env;
  unsandboxed_env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  struct Program {
    const char* name;
    std::vector<std::string> argv, env;
    // Per run: seconds, CPU seconds, PSS at load and at the steady sample (total and by
    // process name), anonymous memory at both.
    std::vector<double> seconds, cpu_seconds, load_mib, steady_mib, load_anonymous_mib, steady_anonymous_mib;
    std::map<std::string, std::vector<double>> load_parts, steady_parts;
  };
  std::vector<Program> programs{{"floor", {floor, server.url()}, env},
                                {"client", {client}, env},
                                {"no-sandbox", {client}, unsandboxed_env}};
  if (argc > 2) {
    if (::access(argv[2], X_OK) != 0) {
      std::fprintf(stderr, "bench_startup: cannot run %s\n", argv[2]);
      return 1;
    }
    programs.push_back({"earlier", {argv[2]}, env});
  }

  std::printf("start-up: exec to the page's load event; CPU of the process tree until 2 s after it; PSS of the "
              "tree 1 s and 15 s after it\n");
  std::printf("page %s, data directory %s/data/com.quolta.desktop (shared, warm)\n", server.url().c_str(),
              home.c_str());
  std::printf("floor: bare GTK + WebKitGTK, no sandbox; client: as shipped; no-sandbox: the client with "
              "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1%s%s\n",
              argc > 2 ? "; earlier: " : "", argc > 2 ? argv[2] : "");
  // What a run that failed said on standard error.
  const std::string log = (home / "stderr").string();
  const auto fail = [&](const std::string& what) {
    std::ifstream said(log);
    std::fprintf(stderr, "bench_startup: %s; its standard error:\n%s\n", what.c_str(),
                 std::string(std::istreambuf_iterator<char>(said), {}).c_str());
    return 1;
  };
  // Warm-up: creates the data directory and fills the system's caches for each.
  for (const Program& program : programs)
    if (!run_once(server, program.argv, program.env, log))
      return fail(fmt::format("{}: the page did not load within {} s", program.name, load_limit.count()));
  for (int i = 0; i < runs; ++i) {
    // Rotate which goes first, so that none always follows the same one.
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      Program& program = programs[(i + turn) % programs.size()];
      const auto sample = run_once(server, program.argv, program.env, log);
      if (!sample) return fail(fmt::format("run {} of {} did not load", i + 1, program.name));
      program.seconds.push_back(sample->seconds);
      program.cpu_seconds.push_back(sample->cpu_seconds);
      program.load_mib.push_back(sample->at_load.pss_mib);
      program.steady_mib.push_back(sample->steady.pss_mib);
      program.load_anonymous_mib.push_back(sample->at_load.anonymous_mib);
      program.steady_anonymous_mib.push_back(sample->steady.anonymous_mib);
      for (const auto& [name, mib] : sample->at_load.pss_mib_by_name) program.load_parts[name].push_back(mib);
      for (const auto& [name, mib] : sample->steady.pss_mib_by_name) program.steady_parts[name].push_back(mib);
      std::printf("run %d %-10s %6.3f s %6.2f s CPU  PSS %7.1f MiB at load %7.1f MiB at 15 s  anonymous %7.1f / %7.1f MiB\n",
                  i + 1, program.name, sample->seconds, sample->cpu_seconds, sample->at_load.pss_mib,
                  sample->steady.pss_mib, sample->at_load.anonymous_mib, sample->steady.anonymous_mib);
      std::fflush(stdout);
    }
  }
  const auto median_or_zero = [](const auto& parts, const std::string& name) {
    const auto found = parts.find(name);
    return found == parts.end() ? 0.0 : median(found->second);
  };
  for (const auto& [when, parts_of] : {std::pair{"at load", &Program::load_parts},
                                       std::pair{"at 15 s", &Program::steady_parts}}) {
    std::map<std::string, int> names;
    for (const Program& program : programs)
      for (const auto& [name, values] : program.*parts_of) names[name];
    for (const auto& [name, unused] : names) {
      std::printf("median PSS %-7s of %-16s", when, name.c_str());
      for (const Program& program : programs)
        std::printf(" %s %7.1f MiB", program.name, median_or_zero(program.*parts_of, name));
      std::printf("\n");
    }
  }
  for (const Program& program : programs)
    std::printf("median  %-10s %6.3f s %6.2f s CPU  PSS %7.1f MiB at load %7.1f MiB at 15 s  anonymous %7.1f / %7.1f MiB\n",
                program.name, median(program.seconds), median(program.cpu_seconds), median(program.load_mib),
                median(program.steady_mib), median(program.load_anonymous_mib), median(program.steady_anonymous_mib));
  const Program& base = programs[0];
  const auto verdict = [](bool met) { return met ? "met" : "missed"; };
  for (std::size_t index = 1; index < programs.size(); ++index) {
    const Program* program = &programs[index];
    const double time_ratio = median(program->seconds) / median(base.seconds);
    const double cpu_ratio = median(program->cpu_seconds) / median(base.cpu_seconds);
    const double load_extra = median(program->load_mib) - median(base.load_mib);
    const double steady_extra = median(program->steady_mib) - median(base.steady_mib);
    std::printf("%-10s time %.2fx the floor (target <= 1.05x: %s), CPU %.2fx (target <= 1.2x: %s), "
                "PSS %+.1f MiB at load, %+.1f MiB at 15 s (target <= +6 MiB: %s), anonymous %+.1f / %+.1f MiB\n",
                program->name, time_ratio, verdict(time_ratio <= 1.05), cpu_ratio, verdict(cpu_ratio <= 1.2),
                load_extra, steady_extra, verdict(load_extra <= 6 && steady_extra <= 6),
                median(program->load_anonymous_mib) - median(base.load_anonymous_mib),
                median(program->steady_anonymous_mib) - median(base.steady_anonymous_mib));
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
