/*
 * Writes a deb or rpm package into a staging directory and has dpkg or rpm install it with raised
 * rights. pkexec is tried first, then sudo fed with a prompted password, then plain sudo; the
 * first success ends the chain. The staging object stays in scope during the tool's run, so the
 * package file is there until the tool has finished.
 */
#include "install_package_manager.h"

#include <string>
#include <vector>

#include "install_errors.h"
#include "install_file_io.h"
#include "install_password_prompt.h"
#include "process.h"
#include "update/package_kind.h"
#include "update/staging.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

struct PackageTool {
  PackageKind kind;
  std::string_view staging_prefix;
  std::string_view file_name;
  std::string_view tool;
  std::string_view option;
};

constexpr PackageTool dpkg{PackageKind::deb, deb_staging_prefix, "package.deb", "dpkg", "-i"};
constexpr PackageTool rpm{PackageKind::rpm, rpm_staging_prefix, "package.rpm", "rpm", "-U"};

// Builds the argument list, one element per part: the front {"sudo", "-S"} with a deb gives sudo,
// -S, dpkg, -i and the file's path.
std::vector<std::string> command(std::initializer_list<std::string_view> front, const PackageTool& tool,
                                 const fs::path& file) {
  std::vector<std::string> argv(front.begin(), front.end());
  argv.emplace_back(tool.tool);
  argv.emplace_back(tool.option);
  argv.push_back(file.string());
  return argv;
}

[[nodiscard]] common::Result<void> write_package(std::span<const std::uint8_t> package, const fs::path& path) {
  auto file = create_new_file(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(file->get(), package); !written) return written;
  // Closed without a flush: the tool reads the file right away and the staged copy is then
  // discarded, so it need not survive a crash.
  return file->close();
}

// `sudo -S`, with the password and a line feed as its only input; its output is discarded.
// nullopt: it ran but did not succeed.
std::optional<common::Result<void>> sudo_with_password(const PackageTool& tool, const fs::path& file,
                                                       const WipedBytes& password) {
  WipedBytes input;
  input.append(password.view());
  input.append(std::string_view("\n"));
  ProcessStreams streams;
  streams.in = ProcessStreams::In::feed;
  // The feed is only a view of `input`, which must stay alive and unchanged until run_process
  // returns.
  streams.feed = std::span(input.view().data(), input.size());
  streams.out = ProcessStreams::Out::discard;
  streams.err = ProcessStreams::Out::discard;
  auto outcome = run_process(command({"sudo", "-S"}, tool, file), streams);
  // Failing to run sudo at all is an error that the caller returns at once; an unsuccessful run
  // gives nullopt, and the caller goes on to plain sudo.
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->succeeded()) return common::Result<void>{};
  return std::nullopt;
}

[[nodiscard]] common::Result<void> run_package_tool(const PackageTool& tool, const fs::path& file) {
  // pkexec brings the desktop's own authentication dialog; not there or not authorised: go on.
  if (auto outcome = run_process(command({"pkexec"}, tool, file), {}); outcome && outcome->succeeded()) return {};

  if (auto password = ask_password()) {
    if (auto done = sudo_with_password(tool, file, *password)) return *done;
  }

  // Last resort: sudo on the client's own streams (a terminal, or the askpass program).
  auto outcome = run_process(command({"sudo"}, tool, file), {});
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->succeeded()) return common::fail(std::string(install_error::package_tool_failed));
  return {};
}

}  // namespace

common::Result<void> install_with_package_manager(std::span<const std::uint8_t> package, const fs::path& target,
                                                  PackageFormat format) {
  const PackageTool& tool = format == PackageFormat::rpm ? rpm : dpkg;
  // The package's own bytes must agree with the chosen tool: a deb package under the rpm format is
  // refused before anything is staged.
  if (recognise_package(package) != tool.kind) return common::fail(std::string(install_error::invalid_format));

  for (const fs::path& location : staging_locations(target)) {
    auto staging = StagingDir::create(location, tool.staging_prefix);
    if (!staging) continue;
    const fs::path file = *staging / tool.file_name;
    if (!write_package(package, file)) continue;
    // Only a failure to stage moves on to the next location. Once the tool has been tried its
    // result is final, so the user is not asked to authenticate again for each location.
    return run_package_tool(tool, file);
  }
  return common::fail(std::string(install_error::no_staging_dir));
}

}  // namespace quolta::update
