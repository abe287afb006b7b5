/*
 * Turns the image of a square Data Matrix symbol into text. Both decoders check their arguments,
 * carve the work block, sample the modules into a bit matrix, read codewords from it through the
 * map, correct them and decode the data part. The corner variant fits a homography and may try two
 * orientations, with a fallback when correction fails; the grid variant samples given centres
 * once. Once the arguments pass, both return ZRK_OK even for an unreadable symbol, so callers must
 * look at result->decoded.
 */
#include "grading/datamatrix/symverify_dm_decode.h"

#include "grading/analysis/symverify_fit.h"
#include "grading/datamatrix/symverify_dm_data.h"
#include "grading/datamatrix/symverify_dm_fallback.h"
#include "grading/datamatrix/symverify_dm_read.h"
#include "grading/datamatrix/symverify_dm_rs.h"
#include "support/zrk_status.h"

using symverify_dm::round_clamp;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
// The x^8 term is implied: the full polynomial is 301, and 301 - 256 = 45.
constexpr uint32_t kReduction = 45;  // x^8 + x^5 + x^3 + x^2 + 1
constexpr int32_t kFirstRoot = 1;

// Size indices 1 .. 9: S = 2 i + 8.
constexpr int32_t kData[9] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
constexpr int32_t kTotal[9] = {8, 12, 18, 24, 32, 40, 50, 60, 72};

// Index 9 gives 26 modules a side, 72 codewords, 44 data and 28 correction. The index is not
// tested here, so check_args has to pass first.
ZRKSYMBOLVERIFY_DM_COUNTS counts_of(uint32_t index) {
  const int32_t i = (int32_t)index;
  return ZRKSYMBOLVERIFY_DM_COUNTS{2 * i + 8, kTotal[i - 1], kData[i - 1],
                                   kTotal[i - 1] - kData[i - 1]};
}

// Shared argument tests of both variants, in the stage's order; points are
// the grid variant's module centres (the corners again for the other).
uint32_t check_args(const uint8_t* plane, ZRK_SIZE size, const float* corners,
                    const float* points, const ZRKSYMBOLVERIFY_DM_RESULT* result,
                    const ZRKSYMBOLVERIFY_DM_PARAM* param, const uint8_t* work) {
  // Only the text pointer can be tested, not its room: index 9 has 44 data codewords and needs 2 x
  // 44 + 9 = 97 bytes.
  if (plane == nullptr || corners == nullptr || points == nullptr || work == nullptr ||
      result == nullptr || result->text == nullptr)
    return ZRK_ERR_NULL;
  if (param == nullptr) return (uint32_t)ZRKSYMBOLVERIFY_DM_PARAM_NULL;
  if (param->size_index < 1 || param->size_index > 9 || param->mirror > 2) return ZRK_ERR_PARAM;
  if (size.width < 64 || size.height < 64) return ZRK_ERR_PLANE_SIZE;
  return ZRK_OK;
}

// Leaves length, text and positions alone, so after a failed attempt they may still hold partial
// output.
void clear_outcome(ZRKSYMBOLVERIFY_DM_RESULT* r) {
  r->decoded = 0;
  r->errors = 0;
  r->located = 0;
}

// 8-bit sum of the 3 x 3 block centred on (u, v), both at least one pixel
// inside the plane.
uint8_t block_sum(const uint8_t* plane, int32_t w, int32_t u, int32_t v) {
  uint8_t s = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    const uint8_t* row = plane + (int64_t)(v + dy) * w + u;
    // The sum is kept modulo 256: nine pixels of 1 give 9, nine of 255 give 247.
    s = (uint8_t)(s + row[-1] + row[0] + row[1]);
  }
  return s;
}

ZRKSYMBOLVERIFY_DM_GF tables_of(const ZRKSYMBOLVERIFY_DM_WORK& l) {
  return ZRKSYMBOLVERIFY_DM_GF{l.log_table, l.exp_table};
}

}  // namespace

extern "C" {

// Mirroring swaps corners 0 and 2 and keeps 1 and 3, which reflects the symbol about the diagonal
// through 1 and 3.
void symverify_dm_corner_pairs(const float* corners, int32_t L, int32_t mirrored,
                               float* image_points, float* grid_points) {
  // Corner index of each grid corner (0, 0), (L, 0), (L, L), (0, L).
  const int normal[4] = {0, 3, 2, 1}, flipped[4] = {2, 3, 0, 1};
  const int* order = mirrored ? flipped : normal;
  const float g[8] = {0, 0, (float)L, 0, (float)L, (float)L, 0, (float)L};
  for (int k = 0; k < 4; ++k) {
    image_points[2 * k] = corners[2 * order[k]];
    image_points[2 * k + 1] = corners[2 * order[k] + 1];
    grid_points[2 * k] = g[2 * k];
    grid_points[2 * k + 1] = g[2 * k + 1];
  }
}

void symverify_sample_modules_h(const uint8_t* plane, ZRK_SIZE size, const float* H, int32_t S,
                                uint8_t* matrix) {
  const int32_t w = size.width, h = size.height, n = S - 2;
  if (2 * S - 2 < 4) return;
  // The grid has two units per module, so centres are odd and the border module's centre, 1, is
  // skipped. For S = 10 the centres run 3 .. 17, giving 8 x 8 entries.
  for (int32_t y = 3; y <= 2 * S - 3; y += 2) {
    for (int32_t x = 3; x <= 2 * S - 3; x += 2) {
      const float fx = (float)x, fy = (float)y;
      const float d = H[6] * fx + H[7] * fy + 1.0f;
      const float u = (H[0] * fx + H[1] * fy + H[2]) / d;
      const float v = (H[3] * fx + H[4] * fy + H[5]) / d;
      const uint8_t s = block_sum(plane, w, round_clamp(u, 1, w - 2), round_clamp(v, 1, h - 2));
      // Only bit 0: bit 1 is the codeword reader's read flag.
      matrix[(y - 3) / 2 * n + (x - 3) / 2] = s / 5 != 0 ? 1 : 0;
    }
  }
}

// The points form an (S + 2) x (S + 2) array of x, y pairs, one ring wider than the symbol. For S
// = 10 the first data module is point (2, 2), at float 2 x (2 x 12 + 2) = 52.
void symverify_sample_modules_grid(const uint8_t* plane, ZRK_SIZE size, const float* grid_points,
                                   int32_t S, uint8_t* matrix) {
  const int32_t w = size.width, h = size.height, n = S - 2, W = S + 2;
  for (int32_t r = 2; r <= S - 1; ++r) {
    for (int32_t c = 2; c <= S - 1; ++c) {
      const float* p = grid_points + 2 * ((int64_t)r * W + c);
      const int32_t u = round_clamp((double)p[0], 1, w - 2);
      const int32_t v = round_clamp((double)p[1], 1, h - 2);
      const uint8_t s = block_sum(plane, w, u, v);
      // Needs a sum of at least 6; a sum of 5 gives 0 here but 1 in the homography sampler.
      matrix[(r - 2) * n + (c - 2)] = s / 5.0 > 1.0 ? 1 : 0;
    }
  }
}

uint32_t symverify_dm_decode(const uint8_t* plane, ZRK_SIZE size, const float* corners,
                             ZRKSYMBOLVERIFY_DM_RESULT* result, uint32_t* map,
                             ZRKSYMBOLVERIFY_DM_PARAM* param, uint8_t* work) {
  const uint32_t status = check_args(plane, size, corners, corners, result, param, work);
  if (status != ZRK_OK) return status;
  ZRKSYMBOLVERIFY_DM_WORK l;
  symverify_dm_decode_layout(work, size, &l);
  result->decoded = 0;
  result->length = 0;
  result->errors = 0;
  result->located = 0;

  const ZRKSYMBOLVERIFY_DM_COUNTS k = counts_of(param->size_index);
  const int32_t n = k.modules - 2;
  ZRKSYMBOLVERIFY_DM_GF gf = tables_of(l);
  // Mirror 0 tries only the normal orientation, 1 only the mirrored one, 2 both, normal first.
  const int first = param->mirror == 1 ? 1 : 0, last = param->mirror == 0 ? 0 : 1;
  for (int mirrored = first; mirrored <= last; ++mirrored) {
    float img[8], grid[8];
    symverify_dm_corner_pairs(corners, 2 * k.modules, mirrored, img, grid);
    ZRK_POINT_F src[4], dst[4];
    for (int i = 0; i < 4; ++i) {
      // Grid points are the source, so H maps module centres to pixels, as the sampler expects.
      src[i] = ZRK_POINT_F{grid[2 * i], grid[2 * i + 1]};
      dst[i] = ZRK_POINT_F{img[2 * i], img[2 * i + 1]};
    }
    float H[9];
    // A failed fit ends the search; the other orientation is not tried.
    if (symverify_fit_homography(src, dst, 4, H, l.fit_work) != 1) break;
    // Resampling rewrites every entry, which also clears the read flags left by the previous pass.
    symverify_sample_modules_h(plane, size, H, k.modules, l.module_matrix);
    if (symverify_dm_read_codewords(l.module_matrix, map, k.total, (uint32_t)n, l.codewords) != 0)
      continue;
    symverify_dm_gf_init(&gf, kReduction);
    if (symverify_dm_rs_decode(l.codewords, (uint32_t)k.total, k.ecc, &gf, kFirstRoot,
                               &result->errors, result->positions, &result->located,
                               l.ec_work) == kFail) {
      // Local counts keep the fallback's numbers out of the result unless it succeeds.
      uint32_t errors = 0, located = 0;
      symverify_dm_decode_fallback(n, plane, map, size, corners, mirrored, &k, &gf, &errors,
                                   result->positions, &located, result, &l);
      if (result->decoded == 1) {
        result->errors = errors;
        result->located = located;
        return ZRK_OK;
      }
      clear_outcome(result);
      continue;
    }
    // The data decoder resets decoded itself, so the flag may be set only after it returns.
    if (symverify_dm_decode_data(l.codewords, k.data, result) == 0) {
      result->decoded = 1;
      return ZRK_OK;
    }
    clear_outcome(result);
  }
  clear_outcome(result);
  return ZRK_OK;
}

uint32_t symverify_dm_decode_grid(const uint8_t* plane, ZRK_SIZE size, const float* corners,
                                  const float* grid_points, ZRKSYMBOLVERIFY_DM_RESULT* result,
                                  uint32_t* map, ZRKSYMBOLVERIFY_DM_PARAM* param, uint8_t* work) {
  const uint32_t status = check_args(plane, size, corners, grid_points, result, param, work);
  if (status != ZRK_OK) return status;
  ZRKSYMBOLVERIFY_DM_WORK l;
  symverify_dm_decode_layout(work, size, &l);
  result->decoded = 0;
  result->length = 0;
  result->errors = 0;
  result->located = 0;
  // Written to the caller's record: this variant has a single orientation, fixed by the order of
  // the points.
  param->mirror = 0;

  const ZRKSYMBOLVERIFY_DM_COUNTS k = counts_of(param->size_index);
  const int32_t n = k.modules - 2;
  symverify_sample_modules_grid(plane, size, grid_points, k.modules, l.module_matrix);
  if (symverify_dm_read_codewords(l.module_matrix, map, k.total, (uint32_t)n, l.codewords) != 0)
    return ZRK_OK;
  ZRKSYMBOLVERIFY_DM_GF gf = tables_of(l);
  symverify_dm_gf_init(&gf, kReduction);
  // The order of the two tests matters: data decoding must see corrected codewords, and is skipped
  // when correction fails.
  if (symverify_dm_rs_decode(l.codewords, (uint32_t)k.total, k.ecc, &gf, kFirstRoot,
                             &result->errors, result->positions, &result->located,
                             l.ec_work) == kFail ||
      symverify_dm_decode_data(l.codewords, k.data, result) != 0) {
    clear_outcome(result);
    return ZRK_OK;
  }
  result->decoded = 1;
  return ZRK_OK;
}

}  // extern "C"
