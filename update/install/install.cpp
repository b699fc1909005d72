/*
 * Picks the installer for a package by the executable's recorded format.
 */
#include "update/install.h"

#include "install_appimage.h"
#include "install_package_manager.h"

namespace quolta::update {

common::Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target,
                                     PackageFormat format) {
  // msi, nsis and unknown also fall through to the AppImage path, which checks the package's
  // bytes.
  if (format == PackageFormat::deb || format == PackageFormat::rpm)
    return install_with_package_manager(package, target, format);
  return install_appimage(package, target);
}

}  // namespace quolta::update
