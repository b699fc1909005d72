// Installing a Debian or RPM update package with the system's package tool, as root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.h"
#include "update/package_format.h"

namespace quolta::update {

// `format` is deb or rpm. The package is staged as "package.deb"/"package.rpm" in a staging
// directory (the locations of `target`), then installed with `pkexec T O FILE`; failing that with
// `sudo -S T O FILE` and the password of a zenity/kdialog prompt; failing that with `sudo T O FILE`.
[[nodiscard]] common::Result<void> install_with_package_manager(std::span<const std::uint8_t> package,
                                                  const std::filesystem::path& target, PackageFormat format);

}  // namespace quolta::update
