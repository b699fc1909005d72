/*
 * Recognises the kind of an update package from its leading bytes and a minimum size, without
 * parsing anything further. The first test that passes decides, and data that passes none is
 * reported as unknown.
 */
#include "update/package_kind.h"

#include <algorithm>
#include <array>

namespace quolta::update {
namespace {

constexpr std::array<std::uint8_t, 4> elf_magic{0x7F, 'E', 'L', 'F'};
// Exclusive, so the smallest size accepted is 53 bytes.
constexpr std::size_t elf_min_exclusive = 52;  // the size of an ELF64 header is 64; 52 is ELF32's

// The third byte is the compression method, 8 for deflate; gzip data with another method is not
// recognised.
constexpr std::array<std::uint8_t, 3> gzip_deflate_magic{0x1F, 0x8B, 0x08};
constexpr std::size_t gzip_min_exclusive = 2;

// "!<arch>\n" followed by the name of a Debian package's first member.
constexpr std::array<std::uint8_t, 21> deb_magic{'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b',
                                                 'i', 'a', 'n', '-', 'b', 'i', 'n', 'a', 'r', 'y'};
constexpr std::size_t deb_min_inclusive = deb_magic.size();

constexpr std::array<std::uint8_t, 4> rpm_magic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t rpm_min_exclusive = 96;  // the size of an RPM lead

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
  // The size test must come first, since std::equal reads N bytes from `bytes` without a bound of
  // its own.
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

// The four magics differ in their first byte, so at most one can match and the order of the tests
// does not affect the result.
PackageKind recognise_package(std::span<const std::uint8_t> package) {
  if (package.size() > elf_min_exclusive && starts_with(package, elf_magic)) return PackageKind::plain_appimage;
  if (package.size() > gzip_min_exclusive && starts_with(package, gzip_deflate_magic))
    return PackageKind::compressed_appimage;
  if (package.size() >= deb_min_inclusive && starts_with(package, deb_magic)) return PackageKind::deb;
  if (package.size() > rpm_min_exclusive && starts_with(package, rpm_magic)) return PackageKind::rpm;
  return PackageKind::unknown;
}

}  // namespace quolta::update
