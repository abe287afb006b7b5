/*
 * Holds the symbol size table and derives a quad's module pitch from it. The size index is the
 * only key: dm_symbol_size turns it into a row, and code2d_module_size_x10 divides the quad's
 * perimeter by that row's module count.
 */
#include "codereader/dm/dm_sizes.h"

#include <algorithm>
#include <cmath>

namespace {
// Row order is the size index minus 1, and the size locator scans 25 to 30 as the rectangles, so
// rows must not move. Total codewords equal data plus blocks times ecc_per_block: 204 + 2 * 42 =
// 288 for 52 x 52.
const DmSymbolSize kSizes[30] = {
    {10, 10, 3, 8, 1, 1, 1, 5},          {12, 12, 5, 12, 1, 1, 1, 7},
    {14, 14, 8, 18, 1, 1, 1, 10},        {16, 16, 12, 24, 1, 1, 1, 12},
    {18, 18, 18, 32, 1, 1, 1, 14},       {20, 20, 22, 40, 1, 1, 1, 18},
    {22, 22, 30, 50, 1, 1, 1, 20},       {24, 24, 36, 60, 1, 1, 1, 24},
    {26, 26, 44, 72, 1, 1, 1, 28},       {32, 32, 62, 98, 2, 2, 1, 36},
    {36, 36, 86, 128, 2, 2, 1, 42},      {40, 40, 114, 162, 2, 2, 1, 48},
    {44, 44, 144, 200, 2, 2, 1, 56},     {48, 48, 174, 242, 2, 2, 1, 68},
    {52, 52, 204, 288, 2, 2, 2, 42},     {64, 64, 280, 392, 4, 4, 2, 56},
    {72, 72, 368, 512, 4, 4, 4, 36},     {80, 80, 456, 648, 4, 4, 4, 48},
    {88, 88, 576, 800, 4, 4, 4, 56},     {96, 96, 696, 968, 4, 4, 4, 68},
    {104, 104, 816, 1152, 4, 4, 6, 56},  {120, 120, 1050, 1458, 6, 6, 6, 68},
    {132, 132, 1304, 1800, 6, 6, 8, 62}, {144, 144, 1558, 2178, 6, 6, 10, 62},
    {8, 18, 5, 12, 1, 1, 1, 7},          {8, 32, 10, 21, 2, 1, 1, 11},
    {12, 26, 16, 30, 1, 1, 1, 14},       {12, 36, 22, 40, 2, 1, 1, 18},
    {16, 36, 32, 56, 2, 1, 1, 24},       {16, 48, 49, 77, 2, 1, 1, 28},
};
}  // namespace

const DmSymbolSize* dm_symbol_size(int32_t index) {
  return (index >= 1 && index <= 30) ? &kSizes[index - 1] : nullptr;
}

void code2d_module_size_x10(const Code2dPoint corners[4], int32_t size_index, int32_t* out) {
  int64_t perimeter = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const Code2dPoint a = corners[k], b = corners[(k + 1) & 3];
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    // Each side is cut to whole pixels before it is added. Four sides of 70 around a 10 x 10
    // symbol give 280 * 10 / 40 = 70, that is 7.0 pixels per module.
    perimeter += (int64_t)std::sqrt(dx * dx + dy * dy);
  }
  const DmSymbolSize* sz = dm_symbol_size(size_index);
  const int64_t sides = sz != nullptr ? 2 * (sz->rows + sz->cols) : 0;
  *out = (int32_t)(perimeter * 10 / std::max<int64_t>(sides, 1));
}
