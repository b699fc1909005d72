// Installing a verified update package in place of the installed program (restart is separate).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.h"
#include "update/package_format.h"

namespace quolta::update {

// By the build's package format: deb → `dpkg -i`, rpm → `rpm -U` (through pkexec or sudo); any
// other format → the file at `target` is replaced by the plain or gzip+tar-compressed AppImage in
// `package`, atomically, keeping the old file's mode. On success the new program is at `target`;
// the running process is still the old one.
[[nodiscard]] common::Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target,
                                     PackageFormat format);

}  // namespace quolta::update
