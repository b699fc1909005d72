/*
 * Checks that grouped_number sets a comma before each group of three digits counted from the
 * right, leaving numbers below 1000 as they are.
 */
#include "common/i18n.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace quolta::common {
namespace {

TEST(GroupedNumber, PutsACommaBetweenThousands) {
  const struct {
    std::uint64_t number;
    std::string text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {10000000, "10,000,000"}, {123456789, "123,456,789"}};
  for (const auto& c : cases) EXPECT_EQ(grouped_number(c.number), c.text);
}

}  // namespace
}  // namespace quolta::common
