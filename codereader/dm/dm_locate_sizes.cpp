/*
 * Maps measured side counts to one of six rectangular symbol sizes, using the aspect ratio where
 * the counts leave a choice. The three lookups differ in how far they trust the counts: one needs
 * an exact pair, one prefers the long side, and one works from a single known side.
 */
#include "codereader/dm/dm_locate_sizes.h"

namespace {

// Index of a rectangle whose long side is trusted; 0 for an unknown count.
int32_t by_long(int32_t a) {
  switch (a) {
    case 18:
      return 25;
    case 32:
      return 26;
    case 26:
      return 27;
    case 48:
      return 30;
    // 36 also ends here, because two sizes share that long side and the callers must choose by
    // short side or ratio.
    default:
      return 0;
  }
}

}  // namespace

int32_t dm_size_limits_b(int32_t a, int32_t b, int32_t* long_out) {
  struct Pair {
    int32_t a, b, index;
  };
  static const Pair kPairs[] = {{18, 8, 25},  {32, 8, 26},  {26, 12, 27},
                                {36, 12, 28}, {36, 16, 29}, {48, 16, 30}};
  for (const Pair& p : kPairs)
    if (p.a == a && p.b == b) {
      *long_out = a;
      return p.index;
    }
  *long_out = 0;
  return 0;
}

int32_t dm_size_limits_a(int32_t a, int32_t b, int32_t r, int32_t* long_out) {
  int32_t index = by_long(a);
  if (a == 36) index = b == 12 ? 28 : (b != 16 && r < 389 ? 28 : 29);
  if (index != 0) {
    *long_out = a;
    return index;
  }
  // Each limit lies midway between two ratios. For short side 8, 8/18 is 444 and 8/32 is 250, so
  // the limit is 347.
  switch (b) {
    case 8:
      *long_out = r > 347 ? 18 : 32;
      return r > 347 ? 25 : 26;
    case 12:
      *long_out = r < 397 ? 36 : 26;
      return r < 397 ? 28 : 27;
    case 16:
      *long_out = r >= 389 ? 36 : 48;
      return r >= 389 ? 29 : 30;
    default:
      return 0;
  }
}

int32_t dm_size_limits_c(int32_t a, int32_t b, int32_t r, int32_t* long_out) {
  if (b == 0) {
    int32_t index = by_long(a);
    if (a == 36) index = r >= 389 ? 29 : 28;
    *long_out = index != 0 ? a : 0;
    return index;
  }
  if (a == 0) {
    switch (b) {
      case 8:
        *long_out = r < 347 ? 32 : 18;
        return r < 347 ? 26 : 25;
      case 12:
        *long_out = r >= 397 ? 26 : 36;
        return r >= 397 ? 27 : 28;
      case 16:
        *long_out = r < 389 ? 48 : 36;
        return r < 389 ? 30 : 29;
      default:
        break;
    }
  }
  *long_out = 0;
  return 0;
}
