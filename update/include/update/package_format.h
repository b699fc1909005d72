// The package-format marker: how this executable was packaged (AppImage, deb, rpm, …).
#pragma once

#include <string_view>

namespace quolta::update {

enum class PackageFormat { deb, rpm, appimage, msi, nsis, unknown };

// The format recorded by the marker compiled into this executable.
PackageFormat current_package_format();

// The format a 27-character marker text names: the marker prefix followed by DEB, RPM,
// APP, MSI or NSS. Any other text is `unknown`.
PackageFormat package_format_from_marker(std::string_view marker);

// "deb", "rpm", "appimage", "msi", "nsis" or "unknown".
std::string_view package_format_name(PackageFormat format);

}  // namespace quolta::update
