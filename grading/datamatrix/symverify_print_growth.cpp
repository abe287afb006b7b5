#include "grading/datamatrix/symverify_print_growth.h"

#include <stddef.h>

namespace {

// One clock track: position p = 0 .. n - 1 counted from the end where the
// track starts with an ink module (the left end of the top row, the bottom
// end of the right column).
struct Track {
  int64_t side;  // table cells a side
  int64_t c;     // pixels a cell
  int64_t b;
  int64_t n;
  bool vertical;

  // Table index of the cell at position p + step (step -1, 0 or +1 along
  // the track, the quiet-zone cell beyond either end included).
  int64_t cell(int64_t p, int64_t step) const {
    if (!vertical) return b * side + b + p + step;
    const int64_t row = b + (n - 1 - p) - step;
    return row * side + b + n - 1;
  }
};

struct Tally {
  uint64_t ink = 0;
  uint64_t expected = 0;
  double share() const { return (double)ink / (double)(expected != 0 ? expected : 1); }
};

void print_growth(const uint8_t* image, int32_t pitch, const uint8_t* dark_map,
                  const uint8_t* flags, float* out, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                  bool vertical) {
  if (image == nullptr || dark_map == nullptr || flags == nullptr || out == nullptr ||
      grid == nullptr)
    return;
  const int64_t n = grid->n, c = grid->c, b = grid->b;
  if (n < 1 || c < 1 || b < 1) return;
  const int64_t side = n + 2 * b;
  // Both factors are at most the pitch, so the product fits.
  if (side > pitch || c > pitch || side * c > pitch) return;
  const Track t{side, c, b, n, vertical};
  const bool light_ink = grid->polarity > 0;
  const int64_t h = c / 2;
  auto ink_module = [&](int64_t at) { return (dark_map[at] != 0) != light_ink; };
  auto ink_pixel = [&](int64_t x, int64_t y) {
    return (image[y * (int64_t)pitch + x] != 0) != light_ink;
  };

  Tally on_ink, on_ground;
  for (int64_t p = 0; p < n; ++p) {
    const int64_t at = t.cell(p, 0), before = t.cell(p, -1), after = t.cell(p, 1);
    if (flags[at] != 1 || flags[before] != 1 || flags[after] != 1) continue;
    // Even positions hold ink between background neighbours, odd ones the reverse.
    const bool ink_place = p % 2 == 0;
    if (ink_module(at) != ink_place || ink_module(before) == ink_place ||
        ink_module(after) == ink_place)
      continue;
    // Three pixel lines through the middle of the module, across the track.
    uint64_t count = 0;
    if (!vertical) {
      const int64_t x0 = (b + p) * c;
      for (int64_t y = b * c + h - 1; y <= b * c + h + 1; ++y)
        for (int64_t x = x0; x < x0 + c; ++x) count += ink_pixel(x, y) ? 1 : 0;
    } else {
      const int64_t y0 = (b + n - 1 - p) * c;
      const int64_t xr = (b + n - 1) * c + h;
      for (int64_t y = y0; y < y0 + c; ++y)
        for (int64_t x = xr - 1; x <= xr + 1; ++x) count += ink_pixel(x, y) ? 1 : 0;
    }
    Tally& tally = ink_place ? on_ink : on_ground;
    tally.ink += count;
    tally.expected += (uint64_t)(3 * c);
  }
  *out = (float)(((on_ink.share() + on_ground.share()) / 2.0 - 0.5) / 0.15);
}

}  // namespace

extern "C" {

void symverify_print_growth_h(const uint8_t* image, int32_t pitch, const uint8_t* dark_map,
                              const uint8_t* flags, float* out,
                              const ZRKSYMBOLVERIFY_MODULE_GRID* grid) {
  print_growth(image, pitch, dark_map, flags, out, grid, false);
}

void symverify_print_growth_v(const uint8_t* image, int32_t pitch, const uint8_t* dark_map,
                              const uint8_t* flags, float* out,
                              const ZRKSYMBOLVERIFY_MODULE_GRID* grid) {
  print_growth(image, pitch, dark_map, flags, out, grid, true);
}

}  // extern "C"
