/*
 * Opens real shared libraries through SharedLibrary and checks that symbols bind to typed function
 * pointers that can be called, and that a missing library or symbol gives an error naming it.
 * first_failure folds the results of several bind calls into one, so a single check covers them.
 */
#include "common/shared_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quolta::common {
namespace {

TEST(SharedLibrary, BindsFunctionsOfAnOpenedLibrary) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strtol) to_number = nullptr;
  ASSERT_TRUE(first_failure({library->bind("strlen", length), library->bind("strtol", to_number)}));
  EXPECT_EQ(length("seven 7"), 7u);
  // Both digits count 15 in base 16: 15 * 16 + 15 = 255.
  EXPECT_EQ(to_number("ff", nullptr, 16), 255);
}

TEST(SharedLibrary, MissingLibraryAndSymbolAreErrorsNamingThem) {
  auto missing = SharedLibrary::open("libquolta-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libquolta-no-such-library.so.1"), std::string::npos)
      << missing.error().message;

  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library);
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strlen) absent = nullptr;
  // The first failure is reported even when a later binding succeeds.
  auto bound = first_failure({library->bind("quolta_no_such_function", absent), library->bind("strlen", length)});
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().message.find("quolta_no_such_function"), std::string::npos) << bound.error().message;
  // The pointer started out null, and the failed bind must leave it so.
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace quolta::common
