// The update checker: asks the feed endpoints for the manifest, decides whether it is an
// update for this program, and downloads the package it names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/semver.h"
#include "update/http.h"
#include "update/package_format.h"
#include "update/settings.h"

namespace quolta::update {

// The largest package this build accepts (a build setting, 512 MiB by default).
std::uint64_t default_package_max_bytes();

// Bounds that keep a hostile or broken feed from holding the updater or its memory.
struct TransferLimits {
  std::uint64_t manifest_max_bytes = std::uint64_t{1} << 20;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(60)};
  std::uint64_t package_max_bytes = default_package_max_bytes();
  MinimumRate package_minimum_rate{.bytes_per_second = 1024, .window = std::chrono::seconds(60)};
};

// An available update: what the download, verification and installation need.
struct UpdateRecord {
  std::string version;  // normalised semantic-version text, no leading v
  std::string download_url;  // the serialised URL the manifest names
  std::string signature;
  RequestSettings request;
  TransferLimits limits;
  UpdaterSettings settings;
  std::string executable_path;  // the file an installation replaces
};

class Checker {
 public:
  // Uses `replacement_endpoints` instead of the configured ones when given. Fails with
  // "The configured updater endpoint must use a secure protocol like `https`." (unless
  // the insecure allowance is on) or "Updater does not have any endpoints set.".
  // `executable_path` is only carried into the update record.
  [[nodiscard]] static common::Result<Checker> build(const UpdaterSettings& settings, const common::Version& current,
                                       std::string executable_path,
                                       std::optional<std::vector<std::string>> replacement_endpoints = std::nullopt,
                                       PackageFormat format = current_package_format());

  // Asks the endpoints in order. No update (nullopt), an update record, or an error.
  // A manifest larger than limits().manifest_max_bytes, or one that takes longer than
  // limits().manifest_timeout to arrive, fails the check.
  [[nodiscard]] common::Result<std::optional<UpdateRecord>> check() const;

  const TransferLimits& limits() const { return limits_; }
  // Tests shorten the limits to see them act in seconds.
  void set_limits(const TransferLimits& limits) { limits_ = limits; }

  const std::vector<std::string>& endpoints() const { return endpoints_; }
  const RequestSettings& request_settings() const { return request_; }
  // The endpoint with the template variables replaced for this program.
  std::string request_address(const std::string& endpoint) const;
  // The platform keys tried for a per-platform manifest, in order.
  std::vector<std::string> platform_keys() const;

 private:
  Checker() = default;

  std::vector<std::string> endpoints_;
  common::Version current_;
  PackageFormat format_ = PackageFormat::unknown;
  RequestSettings request_;
  TransferLimits limits_;
  UpdaterSettings settings_;
  std::string executable_path_;
};

// Called for every received piece: its length and the expected total (Content-Length).
using ChunkHandler = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Downloads the package into memory. A status outside 200–299 fails with
// "`Download request failed with status: 404 Not Found`"; a package larger than
// record.limits.package_max_bytes (by Content-Length, or as it arrives), or one arriving
// more slowly than record.limits.package_minimum_rate, fails as well.
[[nodiscard]] common::Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkHandler& on_chunk,
                                                   const std::function<void()>& on_done);

}  // namespace quolta::update
