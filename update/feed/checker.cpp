/*
 * Asks the configured endpoints in turn for a release manifest, decides whether it offers an
 * update and fetches the package into memory. Building a Checker parses the endpoints up front;
 * check then goes through them until one gives a usable manifest, and packs address, signature,
 * settings and limits into an UpdateRecord. download works from that record alone, without the
 * Checker. Both hand http_get callbacks that stop a transfer on a bad status or size and leave the
 * reason in local variables, which are looked at before the response. The signature is carried
 * along here, not verified.
 */
#include "update/checker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/url.h"
#include "templates.h"
#include "transfer_watch.h"
#include "update/manifest.h"

namespace quolta::update {
namespace {

using common::fail;

constexpr std::string_view target_name = "linux";
constexpr std::string_view arch_name = "x86_64";
// The buffer is reserved from Content-Length up to this size; beyond it, it grows as bytes come.
constexpr std::uint64_t max_reservation = std::uint64_t{1} << 30;
// Reservations from this size up are backed by huge pages where the kernel offers them.
constexpr std::size_t huge_page_advice_from = std::size_t{8} << 20;

// 204 counts as success as well; check treats it separately as the answer for no update.
bool is_success(long status) { return status >= 200 && status <= 299; }

std::string manifest_too_large(std::uint64_t limit) {
  return fmt::format("the update feed's answer is larger than {}", byte_count_text(limit));
}

std::string package_too_large(std::uint64_t limit) {
  return fmt::format("the update package is larger than the {} this build accepts", byte_count_text(limit));
}

// Appends `piece` unless the buffer would pass `limit`; false when it would.
template <typename Buffer>
bool append_within(Buffer& buffer, std::span<const std::uint8_t> piece, std::uint64_t limit) {
  // Written with a subtraction so that the sum of two sizes cannot overflow; the first test keeps
  // the subtraction from wrapping below zero. With a limit of 10 and 7 bytes held, a piece of 3
  // fits (7 > 7 is false) and one of 4 does not (7 > 6).
  if (piece.size() > limit || buffer.size() > limit - piece.size()) return false;
  buffer.insert(buffer.end(), piece.begin(), piece.end());
  return true;
}

// Filling a fresh buffer of 100 MiB 4 KiB page by page takes some 25,000 page faults, which
// cost more than the transfer itself; with huge pages it takes a few dozen. Advice only: where
// transparent huge pages are off, nothing changes.
void advise_huge_pages(const std::vector<std::uint8_t>& buffer) {
  // Capacity, not size: the function is called right after reserve, when the vector is still
  // empty.
  if (buffer.capacity() < huge_page_advice_from) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  // madvise needs a page-aligned start, so the range shrinks to the whole pages inside the buffer;
  // the partial ones at its ends may hold other data. With 4096-byte pages, a start of 5000 and a
  // capacity of 10000, begin is 8192 and end 12288.
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + buffer.capacity()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string json_error_text(const nlohmann::json::exception& error) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
  std::string_view text = error.what();
  // Cuts through the first "] "; a message without that prefix is passed on whole.
  if (text.starts_with('[')) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return fmt::format("error decoding response body: {}", text);
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string text = "[";
  // Keys a and b give ["a", "b"], and an empty list gives [].
  for (std::size_t i = 0; i < keys.size(); ++i) text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", keys[i]);
  return text + "]";
}

// Returns just the header to add, or nothing when the settings already carry an Accept of their
// own, which then stands.
Headers accept_header_unless_set(const Headers& headers, std::string_view media_type) {
  if (has_header(headers, "Accept")) return {};
  return {{"Accept", std::string(media_type)}};
}

}  // namespace

std::uint64_t default_package_max_bytes() { return (QUOLTA_MAX_PACKAGE_BYTES); }

common::Result<Checker> Checker::build(const UpdaterSettings& settings, const common::Version& current,
                                       std::string executable_path,
                                       std::optional<std::vector<std::string>> replacement_endpoints,
                                       PackageFormat format) {
  // A replacement list takes the place of the configured endpoints instead of adding to them. An
  // empty one still counts as given and ends in the error below.
  std::vector<std::string> endpoints = replacement_endpoints ? std::move(*replacement_endpoints) : settings.endpoints;
  if (auto secure = check_endpoints_secure(endpoints, settings.dangerous_insecure_transport_protocol); !secure)
    return std::unexpected(secure.error());
  if (endpoints.empty()) return fail("Updater does not have any endpoints set.");

  Checker checker;
  checker.endpoints_.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) {
    auto url = common::Url::parse(endpoint);
    if (!url) return std::unexpected(url.error());
    // The normalised address is kept, so the templates are later filled into this text and not
    // into the spelling used in the settings. One endpoint that does not parse fails the whole
    // build.
    checker.endpoints_.push_back(url->href());
  }
  checker.current_ = current;
  checker.format_ = format;
  checker.request_.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  checker.request_.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  checker.request_.insecure_transport = settings.dangerous_insecure_transport_protocol;
  checker.settings_ = settings;
  checker.executable_path_ = std::move(executable_path);
  return checker;
}

std::string Checker::request_address(const std::string& endpoint) const {
  const std::string version = current_.to_string();
  return replace_templates(endpoint, {.current_version = version,
                                      .target = target_name,
                                      .arch = arch_name,
                                      .bundle_type = package_format_name(format_)});
}

// Order is preference: check takes the first key present in the manifest, so an entry for this
// package format wins over the general linux-x86_64 one.
std::vector<std::string> Checker::platform_keys() const {
  std::vector<std::string> keys;
  if (format_ != PackageFormat::unknown)
    keys.push_back(fmt::format("{}-{}-{}", target_name, arch_name, package_format_name(format_)));
  keys.push_back(fmt::format("{}-{}", target_name, arch_name));
  return keys;
}

// Three outcomes: an error, an empty optional when there is nothing to install, or a record that
// download can use.
common::Result<std::optional<UpdateRecord>> Checker::check() const {
  const Headers accept = accept_header_unless_set(request_.headers, "application/json");
  RequestSettings request = request_;
  // The configured timeout can shorten the manifest limit but not extend it: with a limit of 30 s,
  // 10 s stays 10 s and 60 s becomes 30 s. This applies to the local copy alone.
  request.timeout = request.timeout ? std::min(*request.timeout, limits_.manifest_timeout) : limits_.manifest_timeout;
  // Holds the latest error of an endpoint that was passed over. A plain bad status does not set or
  // clear it, so an earlier connection error is still reported if no later endpoint delivers.
  std::optional<common::Error> remembered;
  std::optional<Manifest> manifest;

  for (const auto& endpoint : endpoints_) {
    auto url = common::Url::parse(request_address(endpoint));
    if (!url) return std::unexpected(url.error());

    std::string body;
    bool responded = false;
    bool too_large = false;
    auto response = http_get(
        url->href(), accept, request,
        [&](const ResponseHead& head) {
          responded = true;
          // Stopping here is not a failure: the code below still reads the status from the
          // response and decides there whether to go on to the next endpoint or to end the check.
          if (!is_success(head.status) || head.status == 204) return Flow::stop;
          // An absent length compares as smaller than a number, so a response without one proceeds
          // and is measured piece by piece in the body handler.
          too_large = head.content_length > limits_.manifest_max_bytes;
          return too_large ? Flow::stop : Flow::proceed;
        },
        [&](std::span<const std::uint8_t> piece) {
          too_large = !append_within(body, piece, limits_.manifest_max_bytes);
          return too_large ? Flow::stop : Flow::proceed;
        });
    // Has to come before the look at the response, since the stop was ours. An oversized answer
    // ends the check; later endpoints are not asked.
    if (too_large) return fail(manifest_too_large(limits_.manifest_max_bytes));
    if (!response) {
      // A failure after the response began means the body could not be read.
      if (responded) return std::unexpected(response.error());
      remembered = response.error();
      continue;
    }
    const long status = response->head.status;
    if (!is_success(status)) continue;
    if (status == 204) return std::nullopt;

    nlohmann::json document;
    try {
      document = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
      // A body that is not JSON ends the check, while JSON that is not a usable manifest, just
      // below, moves on to the next endpoint.
      return fail(json_error_text(error));
    }
    auto read = read_manifest(document);
    if (!read) {
      remembered = read.error();
      continue;
    }
    // Without this, an error from an earlier endpoint would be returned after the loop although
    // this one delivered.
    remembered.reset();
    manifest = std::move(*read);
    break;
  }

  if (remembered) return std::unexpected(*remembered);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  // With downgrades allowed, a difference is enough: running 1.2.3, a manifest for 1.2.2 is then
  // an update, and otherwise it is not.
  const bool is_update = settings_.allow_downgrades ? !common::is_same(manifest->version, current_)
                                                    : common::is_newer(manifest->version, current_);
  if (!is_update) return std::nullopt;

  UpdateRecord record;
  record.version = manifest->version.to_string();
  // The member, not the local copy: the manifest timeout must not cut off the much longer package
  // transfer.
  record.request = request_;
  record.limits = limits_;
  record.settings = settings_;
  record.executable_path = executable_path_;
  if (manifest->platforms) {
    const auto keys = platform_keys();
    auto key = std::ranges::find_if(keys, [&](const std::string& k) { return manifest->platforms->contains(k); });
    if (key == keys.end())
      return fail(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                              quoted_list(keys)));
    const PlatformEntry& entry = manifest->platforms->at(*key);
    record.download_url = entry.url;
    record.signature = entry.signature;
  } else {
    // Dereferenced without a test, which relies on read_manifest accepting a manifest without
    // platforms only if it has its own url and signature.
    record.download_url = *manifest->url;
    record.signature = *manifest->signature;
  }
  // The package is fetched from the parsed address, never from the feed's raw text: spaces
  // come percent-encoded, backslashes as slashes, line breaks and surrounding spaces removed.
  auto download_url = common::Url::parse(record.download_url);
  if (!download_url) return std::unexpected(download_url.error());
  record.download_url = download_url->href();
  return record;
}

common::Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkHandler& on_chunk,
                                                   const std::function<void()>& on_done) {
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  std::optional<std::string> refused;
  const std::uint64_t limit = record.limits.package_max_bytes;
  RequestSettings request = record.request;
  // The transfer is given a lowest acceptable rate from the limits in addition to whatever timeout
  // the settings carry.
  request.minimum_rate = record.limits.package_minimum_rate;
  auto response = http_get(
      record.download_url, accept_header_unless_set(record.request.headers, "application/octet-stream"), request,
      [&](const ResponseHead& head) {
        if (!is_success(head.status)) return Flow::stop;
        total = head.content_length;
        // An announced size over the limit is refused before the body is read. A missing length
        // compares as smaller, and append_within then enforces the limit as bytes arrive.
        if (total > limit) {
          refused = package_too_large(limit);
          return Flow::stop;
        }
        if (total) {
          try {
            package.reserve(static_cast<std::size_t>(std::min(*total, max_reservation)));
            // Done before the first byte is written, because pages are assigned when they are
            // first touched.
            advise_huge_pages(package);
          } catch (const std::bad_alloc&) {
            // Not reserving only costs copies while the buffer grows.
          }
        }
        return Flow::proceed;
      },
      [&](std::span<const std::uint8_t> piece) {
        // Progress is reported before the piece is stored, so the handler also hears of a piece
        // that is then refused. total stays empty when the server gave no length.
        if (on_chunk) on_chunk(piece.size(), total);
        try {
          if (append_within(package, piece, limit)) return Flow::proceed;
          refused = package_too_large(limit);
        } catch (const std::bad_alloc&) {
          refused = fmt::format("not enough memory for the update package ({} received)", byte_count_text(package.size()));
        }
        return Flow::stop;
      });
  // The reason for our own stop comes first, ahead of what http_get makes of the stopped transfer.
  // The status is tested last, because the head handler stops on a bad one without setting
  // refused.
  if (refused) return fail(*refused);
  if (!response) return std::unexpected(response.error());
  if (!is_success(response->head.status))
    return fail(fmt::format("`Download request failed with status: {}`", status_text(response->head.status)));
  // Reached after a complete, accepted transfer; on the error paths above on_done is not called.
  if (on_done) on_done();
  return package;
}

}  // namespace quolta::update
