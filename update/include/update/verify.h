// Checking an update package's minisign signature against the configured public key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "update/checker.h"

namespace quolta::update {

// Verifies `package` with the record's signature, its version and the settings' `pubkey`
// and `requireSignedVersion`. Reads the package in place, once.
[[nodiscard]] common::Result<void> verify_package(const UpdateRecord& record, std::span<const std::uint8_t> package);

// The same with each input given on its own.
[[nodiscard]] common::Result<void> verify_package(std::string_view pubkey, std::string_view signature,
                                    std::string_view announced_version, bool require_signed_version,
                                    std::span<const std::uint8_t> package);

}  // namespace quolta::update
