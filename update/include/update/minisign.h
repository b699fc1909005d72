// Readers of minisign public-key and signature files, each given as Base64 of the whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::update::minisign {

inline constexpr std::size_t algorithm_size = 2;
inline constexpr std::size_t key_id_size = 8;
inline constexpr std::size_t public_key_size = 32;
inline constexpr std::size_t signature_size = 64;
inline constexpr std::size_t hash_size = 64;  // BLAKE2b-512 of the package, for prehashed signatures
inline constexpr std::size_t key_record_size = algorithm_size + key_id_size + public_key_size;          // 42
inline constexpr std::size_t signature_record_size = algorithm_size + key_id_size + signature_size;    // 74
inline constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
inline constexpr std::array<std::uint8_t, 2> legacy_algorithm = {'E', 'd'};
inline constexpr std::array<std::uint8_t, 2> prehashed_algorithm = {'E', 'D'};

using KeyId = std::array<std::uint8_t, key_id_size>;

struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, public_key_size> key;
};

struct Signature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash; "Ed": signs the bytes themselves
  KeyId key_id;
  std::array<std::uint8_t, signature_size> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, signature_size> global_signature;
};

// Error texts of the readers.
inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

// Both take the Base64 text of the whole file. Failures: the Base64 decoder's messages,
// the undecodable-text message when the file is not UTF-8, invalid_encoding for missing
// lines, undecodable lines, wrong sizes or a missing trusted-comment prefix, and
// unsupported_algorithm.
[[nodiscard]] common::Result<PublicKey> decode_public_key(std::string_view base64_text);
common::Result<Signature> decode_signature(std::string_view base64_text);

}  // namespace quolta::update::minisign
