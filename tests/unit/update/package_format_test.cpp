// The package-format marker: which texts name which format, and that the marker of this
// build is really in the executable.
#include "update/package_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quolta::update {
namespace {

TEST(PackageFormat, FromMarker) {
  struct Case {
    std::string marker;
    PackageFormat format;
  };
  // The whole marker must match, including upper case and length: one letter less, one letter more
  // or a changed prefix gives unknown. The last case has an explicit length of 27, that is 24 for
  // the prefix, 2 for "DE" and 1 for the zero byte, because a plain literal would stop at the
  // zero. It is as long as a real marker, so length alone must not decide.
  const std::vector<Case> cases = {
      {"__QUOLTA_PACKAGE_FORMAT_DEB", PackageFormat::deb},
      {"__QUOLTA_PACKAGE_FORMAT_RPM", PackageFormat::rpm},
      {"__QUOLTA_PACKAGE_FORMAT_APP", PackageFormat::appimage},
      {"__QUOLTA_PACKAGE_FORMAT_MSI", PackageFormat::msi},
      {"__QUOLTA_PACKAGE_FORMAT_NSS", PackageFormat::nsis},
      {"__QUOLTA_PACKAGE_FORMAT_app", PackageFormat::unknown},
      {"__QUOLTA_PACKAGE_FORMAT_XYZ", PackageFormat::unknown},
      {"__QUOLTA_PACKAGE_FORMAT_DE", PackageFormat::unknown},
      {"__QUOLTA_PACKAGE_FORMAT_DEBS", PackageFormat::unknown},
      {"__QUOLTA_PACKAGE_FORMAX_DEB", PackageFormat::unknown},
      {"", PackageFormat::unknown},
      {std::string("__QUOLTA_PACKAGE_FORMAT_DE\0", 27), PackageFormat::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(package_format_from_marker(c.marker), c.format);
  }
}

TEST(PackageFormat, Names) {
  EXPECT_EQ(package_format_name(PackageFormat::deb), "deb");
  EXPECT_EQ(package_format_name(PackageFormat::rpm), "rpm");
  EXPECT_EQ(package_format_name(PackageFormat::appimage), "appimage");
  EXPECT_EQ(package_format_name(PackageFormat::msi), "msi");
  EXPECT_EQ(package_format_name(PackageFormat::nsis), "nsis");
  EXPECT_EQ(package_format_name(PackageFormat::unknown), "unknown");
}

TEST(PackageFormat, ThisBuildsMarkerIsInTheExecutableAndReadBack) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(self), {}};
  // The macro has to expand to a string literal, because it is joined to the prefix at compile
  // time.
  const std::string marker = "__QUOLTA_PACKAGE_FORMAT_" QUOLTA_TEST_PACKAGE_FORMAT;
  EXPECT_NE(image.find(marker), std::string::npos);
  // Both sides go through the same mapping, so the test holds for whichever format this build was
  // configured with.
  EXPECT_EQ(current_package_format(), package_format_from_marker(marker));
}

}  // namespace
}  // namespace quolta::update
