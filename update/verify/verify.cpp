/*
 * Decides whether a downloaded package may be accepted, by checking its minisign signature and the
 * version it was signed for. The package signature comes first, then the global signature that
 * covers the trusted comment, and only then is the version read from that comment and compared
 * with the announced one. The first check that fails ends the process with its own error.
 */
#include "update/verify.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "common/semver.h"
#include "update/minisign.h"

namespace quolta::update {
namespace {

using common::fail;

constexpr std::string_view version_field = "version:";

// The rest of the first tab-separated field that starts with "version:".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  // "timestamp:1", a tab and "version:1.2.3" give "1.2.3": the first field ends at index 11 and
  // does not match, so 12 characters are dropped and the second is tried. In the last field `tab`
  // is npos, and substr takes all that remains.
  while (true) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(version_field)) return field.substr(version_field.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

// Texts that both parse are compared as versions after a leading v is stripped, so "v1.2.3"
// matches "1.2.3". If either does not parse, the unstripped texts must be identical.
bool versions_match(std::string_view signed_text, std::string_view announced) {
  auto signed_version = common::Version::parse(common::strip_leading_v(signed_text));
  auto announced_version = common::Version::parse(common::strip_leading_v(announced));
  if (signed_version && announced_version) return common::is_same(*signed_version, *announced_version);
  return signed_text == announced;
}

bool ed25519_verify(const std::array<std::uint8_t, minisign::signature_size>& signature,
                    std::span<const std::uint8_t> message, const minisign::PublicKey& key) {
  // libsodium returns 0 for a valid signature and -1 otherwise.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

common::Result<void> verify_package(std::string_view pubkey, std::string_view signature_text,
                                    std::string_view announced_version, bool require_signed_version,
                                    std::span<const std::uint8_t> package) {
  // Idempotent and thread-safe; it picks the fastest implementations for this processor.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");

  auto key = minisign::decode_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::decode_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // Comparing the ids gives a clearer message for a mixed-up key. It proves nothing by itself;
  // that is left to the signature checks.
  if (signature->key_id != key->key_id)
    return fail("The signature was created with a different key than the one provided");

  // Declared outside the branch because `message` may refer to it until the signature has been
  // checked.
  std::array<std::uint8_t, minisign::hash_size> hash;
  std::span<const std::uint8_t> message = package;
  if (signature->prehashed) {
    // A prehashed signature covers the unkeyed BLAKE2b hash of the package instead of its bytes.
    crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
    message = hash;
  }
  if (!ed25519_verify(signature->signature, message, *key)) return fail("The signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment, which
  // binds the comment to this very signature. Until it verifies, the comment could be anything, so
  // the version must not be read earlier.
  std::vector<std::uint8_t> global_message(signature->signature.begin(), signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (!ed25519_verify(signature->global_signature, global_message, *key))
    return fail("The signature verification failed");

  auto version = signed_version(signature->trusted_comment);
  if (!version) {
    // Without the requirement a missing version is accepted, but one that is present is still
    // compared below.
    if (!require_signed_version) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  if (!versions_match(*version, announced_version))
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The endpoint response "
        "may have been tampered with to force installing a different release.",
        *version, announced_version));
  return {};
}

// Takes the key and the version requirement from the record's settings, and the signature and
// announced version from the record itself.
common::Result<void> verify_package(const UpdateRecord& record, std::span<const std::uint8_t> package) {
  return verify_package(record.settings.pubkey, record.signature, record.version,
                        record.settings.require_signed_version, package);
}

}  // namespace quolta::update
