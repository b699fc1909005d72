// Readers of minisign public-key and signature files, each given as Base64 of the whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::update::minisign {

inline constexpr std::size_t kAlgorithmSize = 2;
inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kHashSize = 64;  // BLAKE2b-512 of the package, for prehashed signatures
inline constexpr std::size_t kKeyRecordSize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;          // 42
inline constexpr std::size_t kSignatureRecordSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;    // 74
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
inline constexpr std::array<std::uint8_t, 2> kLegacyAlgorithm = {'E', 'd'};
inline constexpr std::array<std::uint8_t, 2> kPrehashedAlgorithm = {'E', 'D'};

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, kPublicKeySize> key;
};

struct Signature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash; "Ed": signs the bytes themselves
  KeyId key_id;
  std::array<std::uint8_t, kSignatureSize> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, kSignatureSize> global_signature;
};

// Error texts of the readers.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

// Both take the Base64 text of the whole file. Failures: the Base64 decoder's messages,
// the undecodable-text message when the file is not UTF-8, kInvalidEncoding for missing
// lines, undecodable lines, wrong sizes or a missing trusted-comment prefix, and
// kUnsupportedAlgorithm.
common::Result<PublicKey> decode_public_key(std::string_view base64_text);
common::Result<Signature> decode_signature(std::string_view base64_text);

}  // namespace quolta::update::minisign
