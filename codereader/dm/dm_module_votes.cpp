/*
 * Refines module matrices from neighbouring modules and greys alone. The fixed border supplies
 * known neighbours for modules at the edge of the interior. The vote reads a frozen input, while
 * classification and relaxation work in place on a full matrix, so their scan order affects the
 * result. Sides outside 3..144 make these three steps return without writing.
 */
#include "codereader/dm/dm_module_votes.h"

#include <stdlib.h>

namespace {
bool dims_ok(int32_t across, int32_t down) {
  return across >= 3 && down >= 3 && across <= 144 && down <= 144;
}
}  // namespace

// For 10 x 10 the top row reads 1010101010 and the right column, from row 1 down, alternates 1, 0
// and ends in 1 at the bottom finder.
void dm_fill_fixed_border(uint8_t* full, int32_t across, int32_t down) {
  for (int32_t c = 0; c < across; ++c) {
    full[c] = (c & 1) ? 0 : 1;
    full[(int64_t)(down - 1) * across + c] = 1;
  }
  for (int32_t r = 1; r < down; ++r) {
    full[(int64_t)r * across] = 1;
    full[(int64_t)r * across + across - 1] = (r >= 2 && (r & 1) == 0) ? 0 : 1;
  }
}

void dm_vote_ambiguous_modules(const uint8_t* in, int32_t across, int32_t down,
                               const int16_t* list, int32_t count, uint8_t* out) {
  if (in == nullptr || out == nullptr || !dims_ok(across, down)) return;
  const int32_t w = across - 2, h = down - 2;
  for (int32_t i = 0; i < w * h; ++i) out[i] = in[i];
  if (list == nullptr) return;
  // Reads the input, never out, so the order of the list cannot change a vote. Indices are
  // interior ones: column 0 lies under full column 1, a light clock module, hence c & 1 = 0.
  auto at = [&](int32_t c, int32_t r) -> int32_t {
    if (c < 0 || r >= h) return 1;            // finder
    if (r < 0) return c & 1;                  // top clock
    if (c >= w) return (r + 1) & 1;           // right clock
    return in[r * w + c] & 1;
  };
  for (int32_t k = 0; k < count; ++k) {
    const int32_t c = list[2 * k], r = list[2 * k + 1];
    if (c < 0 || c >= w || r < 0 || r >= h) continue;
    const int32_t s = at(c - 1, r) + at(c + 1, r) + at(c, r - 1) + at(c, r + 1);
    if (s >= 3) out[r * w + c] = 0;
    else if (s <= 1) out[r * w + c] = 1;
  }
}

void dm_classify_module_greys(const uint8_t* greys, int32_t across, int32_t down,
                              int32_t dark_ref, int32_t light_ref, uint8_t* full) {
  if (greys == nullptr || full == nullptr || !dims_ok(across, down)) return;
  dm_fill_fixed_border(full, across, down);
  // Columns run right to left so that the right neighbour, like the three above, is already
  // decided when it is read.
  for (int32_t r = 1; r < down - 1; ++r)
    for (int32_t c = across - 2; c >= 1; --c) {
      static const int32_t kN[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}};
      int32_t nd = 0, sd = 0, nl = 0, sl = 0;
      for (const auto& d : kN) {
        const int64_t p = (int64_t)(r + d[1]) * across + c + d[0];
        if (full[p]) {
          ++nd;
          sd += greys[p];
        } else {
          ++nl;
          sl += greys[p];
        }
      }
      const int32_t g = greys[(int64_t)r * across + c];
      // Local means count only when both colours are present; otherwise both clock references are
      // used. Dark mean 60, light mean 180 and grey 110 give distances 50 and 70, so dark; a tie
      // is also dark.
      const int32_t dm = (nd && nl) ? sd / nd : dark_ref;
      const int32_t lm = (nd && nl) ? sl / nl : light_ref;
      full[(int64_t)r * across + c] = abs(g - dm) <= abs(g - lm) ? 1 : 0;
    }
}

void dm_relax_modules(const uint8_t* in, const uint8_t* greys, int32_t across, int32_t down,
                      uint8_t* out, uint8_t* full) {
  if (in == nullptr || greys == nullptr || out == nullptr || full == nullptr ||
      !dims_ok(across, down))
    return;
  const int32_t w = across - 2, h = down - 2;
  dm_fill_fixed_border(full, across, down);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      out[r * w + c] = in[r * w + c] & 1;
      full[(int64_t)(r + 1) * across + c + 1] = out[r * w + c];
    }
  // Flips are written straight into full, so later modules see them. A second sweep follows only
  // if a module with mixed direct neighbours flipped.
  for (int32_t sweep = 0; sweep < 2; ++sweep) {
    bool mixed_change = false;
    for (int32_t r = 1; r < down - 1; ++r)
      for (int32_t c = 1; c < across - 1; ++c) {
        const int64_t p = (int64_t)r * across + c;
        const int32_t cg = greys[p];
        const int64_t n4[4] = {p - across, p + across, p - 1, p + 1};
        int32_t s = 0, sd = 0, sl = 0;
        for (int64_t q : n4) {
          if (full[q]) {
            ++s;
            sd += greys[q];
          } else {
            sl += greys[q];
          }
        }
        const uint8_t v = full[p];
        uint8_t nv = v;
        if (s == 0 || s == 4) {
          // With four equal neighbours there is no second colour to compare, so the module departs
          // from them only when its grey lies beyond their mean.
          const int32_t quarter = (sd + sl) / 4;
          if (s == 0 && cg < quarter) nv = 1;
          if (s == 4 && cg > quarter) nv = 0;
        } else if (s == 1 || s == 3) {
          const int32_t lm = sl / (4 - s), dm = sd / s;
          // Four times the threshold, which avoids a division. Dark neighbours pull it toward the
          // dark mean: lm = 200 and dm = 80 give 680 for s = 1 (grey 170) and 440 for s = 3 (grey
          // 110).
          const int32_t t = 4 * lm - (lm - dm) * s;
          if (v && 4 * cg > t) nv = 0;
          if (!v && 4 * cg < t) nv = 1;
        } else {
          int32_t s8 = 0, d8 = 0, l8 = 0;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
              if (dx == 0 && dy == 0) continue;
              const int64_t q = p + (int64_t)dy * across + dx;
              if (full[q]) {
                ++s8;
                d8 += greys[q];
              } else {
                l8 += greys[q];
              }
            }
          // A two-two split is decided on all eight neighbours. Keeping k within 1..7 rules out a
          // zero divisor; equal distances leave the module unchanged.
          const int32_t k = s8 < 1 ? 1 : (s8 > 7 ? 7 : s8);
          const int32_t dm = d8 / k, lm = l8 / (8 - k);
          if (v && abs(cg - dm) > abs(cg - lm)) nv = 0;
          if (!v && abs(cg - lm) > abs(cg - dm)) nv = 1;
        }
        if (nv != v) {
          full[p] = nv;
          out[(r - 1) * w + (c - 1)] = nv;
          if (s >= 1 && s <= 3) mixed_change = true;
        }
      }
    if (!mixed_change) break;
  }
}
