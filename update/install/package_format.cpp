#include "update/package_format.h"

#include <array>
#include <cstddef>

namespace quolta::update {
namespace {

constexpr std::string_view marker_prefix = "__QUOLTA_PACKAGE_FORMAT_";
static_assert(marker_prefix.size() == 24);
constexpr std::size_t marker_size = 27;

// The marker as it sits in the binary. The packaging step writes the letters in (through
// QUOLTA_PACKAGE_FORMAT_LETTERS) and tests look for the bytes with `grep -a`; `volatile`
// makes every run-time read go through these bytes instead of a folded constant, and
// `used` keeps the array even though nothing else refers to it by name.
[[gnu::used]] volatile const char package_format_marker[] = "__QUOLTA_PACKAGE_FORMAT_" QUOLTA_PACKAGE_FORMAT_LETTERS;
static_assert(sizeof(package_format_marker) == marker_size + 1, "the marker is 24 + 3 characters");

struct FormatLetters {
  std::string_view letters;
  PackageFormat format;
};

constexpr FormatLetters formats[] = {
    {"DEB", PackageFormat::deb},  {"RPM", PackageFormat::rpm},   {"APP", PackageFormat::appimage},
    {"MSI", PackageFormat::msi},  {"NSS", PackageFormat::nsis},
};

}  // namespace

PackageFormat package_format_from_marker(std::string_view marker) {
  if (marker.size() != marker_size || !marker.starts_with(marker_prefix)) return PackageFormat::unknown;
  std::string_view letters = marker.substr(marker_prefix.size());
  for (const auto& entry : formats)
    if (entry.letters == letters) return entry.format;
  return PackageFormat::unknown;
}

PackageFormat current_package_format() {
  std::array<char, marker_size> marker{};
  for (std::size_t i = 0; i < marker_size; ++i) marker[i] = package_format_marker[i];
  return package_format_from_marker(std::string_view(marker.data(), marker.size()));
}

std::string_view package_format_name(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb: return "deb";
    case PackageFormat::rpm: return "rpm";
    case PackageFormat::appimage: return "appimage";
    case PackageFormat::msi: return "msi";
    case PackageFormat::nsis: return "nsis";
    case PackageFormat::unknown: break;
  }
  return "unknown";
}

}  // namespace quolta::update
