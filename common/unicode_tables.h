// Character classes from the Unicode Character Database, as generated range tables.
#pragma once

#include <span>

namespace quolta::common {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Sorted, disjoint ranges of the code points that are not printable (general categories
// Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020) or are combining marks (Mn, Mc, Me).
std::span<const CodePointRange> unprintable_or_combining();

}  // namespace quolta::common
