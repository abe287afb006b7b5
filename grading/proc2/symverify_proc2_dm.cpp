// Procedure 2, Data Matrix path: conditioning, first grey levels, optional
// dot bridging, the measuring stage, second grey levels and the grading stage.
#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_minmax.h"
#include "grading/analysis/symverify_region.h"
#include "grading/datamatrix/symverify_measure.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/proc2/symverify_grey_stats.h"
#include "grading/proc2/symverify_proc2.h"
#include "grading/proc2/symverify_proc2_common.h"
#include "grading/proc2/symverify_proc2_stage.h"

namespace {

using proc2_util::distance;
using proc2_util::round_half;

// Modules a side of the square sizes; 0 for an index below 1 or above 24.
int32_t square_side(uint32_t index) {
  if (index < 1) return 0;
  // Each range is a straight line through its sizes: index 1 gives 10 and 9 gives 26, 10 gives 32
  // and 15 gives 52, 16 gives 64 and 21 gives 104, 22 gives 120 and 24 gives 144.
  if (index < 10) return 2 * (int32_t)index + 8;
  if (index < 16) return 4 * (int32_t)index - 8;
  if (index < 22) return 8 * (int32_t)index - 64;
  if (index < 25) return 12 * (int32_t)index - 144;
  return 0;
}

// The grid, stage table and codeword map areas hold sides up to 67.
bool side_fits(int32_t s) {
  // g counts the modules with a border of one on each side, m the cells inside the outer ring: s =
  // 52 needs 2916 grid cells and 2500 map entries. Both are 64-bit so that the byte products below
  // cannot wrap.
  const int64_t g = (int64_t)(s + 2) * (s + 2), m = (int64_t)(s - 2) * (s - 2);
  return g * (int64_t)sizeof(ZRK_POINT_F) <= ZRKSYMBOLVERIFY_PROC2_GRID_BYTES &&
         g <= ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES &&
         m * (int64_t)sizeof(int32_t) <= ZRKSYMBOLVERIFY_PROC2_MAP_BYTES;
}

// Every interior pixel the mean of its four direct neighbours; the border 0.
void neighbour_mean(const uint8_t* src, uint8_t* dst, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  // The loops skip the outermost rows and columns, so the border gets its zeros here; a plane
  // under three pixels wide or high stays all zero.
  memset(dst, 0, (size_t)w * (size_t)h);
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * w;
    uint8_t* d = dst + (ptrdiff_t)y * w;
    // Four bytes add up to at most 1020, so the shift yields at most 255; 255, 255, 0 and 0 give
    // 127. src and dst must be different planes, since working in place would average values
    // already averaged.
    for (int32_t x = 1; x + 1 < w; ++x)
      d[x] = (uint8_t)(((uint32_t)s[x - w] + s[x + w] + s[x - 1] + s[x + 1]) >> 2);
  }
}

// Centroids of the first regions into the blob table; returns how many. The
// measuring stage reads a region's centre from its sixth and seventh words,
// the bridging from its first two: both carry it.
int32_t fill_blobs(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t regions,
                   ZRKSYMBOLVERIFY_BLOB* blobs) {
  const uint32_t cap = ZRKSYMBOLVERIFY_PROC2_BLOBS;
  // Regions past the table's capacity are dropped, so the count returned can be lower than the
  // number labelled.
  const uint32_t n = regions < cap ? regions : cap;
  for (uint32_t i = 0; i < n; ++i) {
    double sx = 0.0, sy = 0.0, pixels = 0.0;
    // Runs of a region are chained by index into labels->runs; a negative next ends the chain.
    for (const ZRKSYMBOLVERIFY_RUN* run = labels->regions[i]; run != nullptr;
         run = run->next >= 0 ? &labels->runs[run->next] : nullptr) {
      const double len = (double)run->last - run->first + 1;
      // Adds the sum of the run's column numbers without visiting its pixels: columns 3 to 6 give
      // (3 + 6) * 4 * 0.5 = 18.
      sx += ((double)run->first + run->last) * len * 0.5;
      sy += (double)run->row * len;
      pixels += len;
    }
    ZRKSYMBOLVERIFY_BLOB* b = &blobs[i];
    memset(b, 0, sizeof(*b));
    // The half moves from pixel index to pixel centre: columns 3 to 6 average 4.5 and give 5.0. A
    // region without pixels stays at 0 instead of dividing by zero.
    b->centroid_x = pixels > 0 ? (float)(sx / pixels + 0.5) : 0.0f;
    b->centroid_y = pixels > 0 ? (float)(sy / pixels + 0.5) : 0.0f;
    memcpy(b->rest + 12, &b->centroid_x, sizeof(float));
    memcpy(b->rest + 16, &b->centroid_y, sizeof(float));
  }
  return (int32_t)n;
}

// Dotted symbols: join neighbouring dots along the symbol's edge directions
// in the binary plane. Returns the blob count for the measuring stage.
int32_t bridge_dots(const ZRKSYMBOLVERIFY_PROC2_LAYOUT& l, ZRK_SIZE size, const ZRK_POINT c[4],
                    int32_t s, int32_t polarity, int32_t* pitch_out) {
  const int32_t w = size.width, h = size.height;
  const double d01 = distance(c[0], c[1]), d23 = distance(c[2], c[3]);
  const double d03 = distance(c[0], c[3]), d12 = distance(c[1], c[2]);
  // pa is the module pitch from sides 0-1 and 2-3, pb from the other two: sides of 100 and 104
  // with s = 10 give 204 / 20 = 10.2, so 10. If either fails to round, *pitch_out is left alone
  // and the binary plane gets no bridges.
  int64_t pa = 0, pb = 0;
  if (!round_half((d01 + d23) / (2.0 * s), &pa) || !round_half((d03 + d12) / (2.0 * s), &pb))
    return 0;
  const int64_t p = (pa + pb) / 2;
  *pitch_out = (int32_t)(p < INT32_MAX ? p : INT32_MAX);

  // l.averaged serves twice: first as the mean image to binarise, then, once l.binarised holds the
  // result, as the target of the erosion that gets labelled.
  neighbour_mean(l.clean, l.averaged, size);
  symverify_binarise_region(l.averaged, w, l.binarised, w, size, ZRK_SIZE{30, 30}, polarity,
                            polarity == 0 ? 1 : 0, 1, l.region_work);
  // A window wider than the plane erodes it all the same.
  int64_t k = (int64_t)(0.4 * (double)p);
  const int32_t side = w > h ? w : h;
  // A pitch of 12 gives a window of 4; a pitch of 2 would give 0 and is raised to 1.
  k = k < 1 ? 1 : k > side ? side : k;
  uint64_t need = 0;
  symverify_minmax_buf_size(size, ZRK_SIZE{(int32_t)k, (int32_t)k}, &need);
  // The erosion borrows the work area of the binarisation, so its own need is compared with that
  // area's size first. The pitch is already reported by then.
  if (need > l.region_work_bytes) return 0;
  symverify_erode_square(l.binarised, w, l.averaged, w, size, ZRK_SIZE{(int32_t)k, (int32_t)k},
                         l.region_work);

  ZRKSYMBOLVERIFY_LABEL_RESULT labels{nullptr, 0};
  const int32_t st =
      symverify_label_regions(l.averaged, w, size, &labels, 8, l.label_area, l.label_buffer);
  // Taken before the first bridge is drawn, so the copy keeps the plane as it was packed while
  // l.binary changes from pair to pair.
  memcpy(l.binary_copy, l.binary, (size_t)w * (size_t)h);
  if (st != ZRK_OK || labels.labels == nullptr) return 0;
  const int32_t n = fill_blobs(labels.labels, labels.region_count, l.blobs);

  const float len03 = distance(c[0], c[3]), len01 = distance(c[0], c[1]);
  // Coinciding corners give no direction to divide by; the blobs are still returned, only the
  // bridging is skipped.
  if (!(len03 > 0.0f) || !(len01 > 0.0f)) return n;
  const ZRK_POINT_F u{((float)c[3].x - (float)c[0].x) / len03, ((float)c[3].y - (float)c[0].y) / len03};
  const ZRK_POINT_F v{((float)c[1].x - (float)c[0].x) / len01, ((float)c[1].y - (float)c[0].y) / len01};
  const float q = (distance(c[1], c[2]) + len03 + distance(c[2], c[3]) + len01) * 0.25f / (float)s;
  int64_t gap = 0;
  if (!round_half(q, &gap) || gap > INT32_MAX - 3) return n;
  for (int32_t i = 0; i < n; ++i) {
    const ZRKSYMBOLVERIFY_BLOB* a = &l.blobs[i];
    // Starting at i + 1 takes each pair once and keeps a blob from being paired with itself.
    for (int32_t j = i + 1; j < n; ++j) {
      const ZRKSYMBOLVERIFY_BLOB* b = &l.blobs[j];
      const float dx = b->centroid_x - a->centroid_x, dy = b->centroid_y - a->centroid_y;
      const float dist = sqrtf(dx * dx + dy * dy);
      // With q the mean pitch, 1.5 * q lets direct neighbours through and drops dots two modules
      // apart. A diagonal neighbour at about 1.41 * q passes too and is left to the direction
      // test. Written negated so that NaN is skipped as well.
      if (!(dist < 1.5f * q) || !(dist > 0.0f)) continue;
      const ZRK_POINT_F d{dx / dist, dy / dist};
      // The absolute dot product is the cosine to the edge direction whichever blob comes first;
      // within 0.02 of 1 means about 11 degrees. A diagonal pair in a square grid gives 0.71 and
      // matches neither edge. The bridge call gets the other edge's direction.
      if (fabsf(fabsf(d.x * u.x + d.y * u.y) - 1.0f) < 0.02f)
        symverify_bridge_runs(a, b, v, l.binary_copy, l.binary, w, size, (int32_t)gap);
      else if (fabsf(fabsf(d.x * v.x + d.y * v.y) - 1.0f) < 0.02f)
        symverify_bridge_runs(a, b, u, l.binary_copy, l.binary, w, size, (int32_t)gap);
    }
  }
  return n;
}

}  // namespace

extern "C" {

// Picks the module size m for the filters and a factor and scale for the measuring stage. When the
// rounded product of the two parameters is at least 4 and not above the measured size, they pass
// through unchanged; otherwise the scale is 15 and the factor m / 15, so that their product is
// again m.
int32_t symverify_proc2_module_size(int32_t measured, float std_aperture, float system_mag,
                                    float* factor, float* scale) {
  const float ef = std_aperture * system_mag;
  int64_t e = 0;
  // Written negated so that NaN lands here too; the huge value then leads to the size derived from
  // the measured one.
  if (!(ef > -2.0e9f && ef < 2.0e9f)) e = INT32_MAX;
  else e = (int64_t)(ef >= 0.0f ? ef + 0.5f : ef - 0.5f);
  int32_t m = 0;
  bool expected = false;
  if (e > measured) {
    int64_t r = 0;
    // A product larger than the module falls back to 65 percent of the module: measured 20 with a
    // product of 25 gives m = 13, factor 13 / 15 and scale 15.
    round_half(0.65 * measured, &r);
    m = r < 4 ? 4 : (int32_t)r;
  } else {
    // Measured 10 with a product of 8 gives m = 8 and keeps the parameters; a product of 3 gives m
    // = 4 with factor 4 / 15.
    m = e > 4 ? (int32_t)e : 4;
    expected = e >= 4;
  }
  *factor = expected ? std_aperture : (float)m / 15.0f;
  *scale = expected ? system_mag : 15.0f;
  return m;
}

// Checks the arguments, then runs the path. ZRK_OK says only that the arguments passed:
// symverify_proc2_dm returns nothing, and a symbol it gives up on shows as a zeroed grade record.
int32_t symverify_proc2_prepare(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                                ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard, uint32_t label_type,
                                const ZRKSYMBOLVERIFY_CODE_2D* code,
                                ZRKSYMBOLVERIFY_GRADE_2D* grade,
                                const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work,
                                uint64_t work_size, const void* extra) {
  const int32_t st = proc2_util::check_call(plane, pitch, image, box, code, grade, param, work,
                                            work_size, extra, 1);
  if (st != ZRK_OK) return st;
  symverify_proc2_dm(plane, pitch, image, box, standard, label_type, code, grade, param, work,
                     work_size, extra);
  return ZRK_OK;
}

// Expects arguments that have passed check_call. The grade record is cleared before the first exit
// and filled by the last statement, so any early return leaves all zeros.
void symverify_proc2_dm(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                        ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard, uint32_t label_type,
                        const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                        const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work, uint64_t work_size,
                        const void* extra) {
  (void)image;
  ZRKSYMBOLVERIFY_MEASURE_INPUT geo;
  ZRKSYMBOLVERIFY_MEASURE_OUTPUT meas;
  ZRKSYMBOLVERIFY_DECODE_INFO info;
  ZRKSYMBOLVERIFY_STAGE_GRADE stage;
  uint8_t text[ZRKSYMBOLVERIFY_PROC2_TEXT_BYTES];
  memset(&geo, 0, sizeof(geo));
  memset(&meas, 0, sizeof(meas));
  memset(&info, 0, sizeof(info));
  memset(&stage, 0, sizeof(stage));
  // The box includes both end pixels, hence the + 1.
  const ZRK_SIZE size{box.x1 - box.x0 + 1, box.y1 - box.y0 + 1};
  const int32_t w = size.width, h = size.height;
  ZRKSYMBOLVERIFY_PROC2_LAYOUT l;
  memset(grade, 0, sizeof(*grade));
  if (symverify_proc2_layout(&l, size, work, work_size, nullptr) != ZRK_OK) return;

  const int32_t s = square_side(code->size);
  if (s == 0 || !side_fits(s)) return;
  ZRK_POINT c[4];
  if (!proc2_util::relative_corners(code, box, c)) return;
  // Estimates the module pitch from the shorter side, counting one module of margin at each end:
  // 120 pixels with s = 10 give 120 / 12 = 10. At least 7 is needed, so that symbol takes 84
  // pixels or more.
  const int32_t p = (w < h ? w : h) / (s + 2);
  if (p <= 6) return;

  float factor = 0.0f, scale = 0.0f;
  const int32_t m =
      symverify_proc2_module_size(p, param->std_aperture, param->system_mag, &factor, &scale);

  // Only this source image is stepped by pitch; the work planes are packed, with w bytes a row.
  const uint8_t* region = plane + (ptrdiff_t)box.y0 * pitch + box.x0;
  symverify_suppress_highlights(region, pitch, size, 0.05f, l.clean, 1, m, l.smooth, l.scratch);
  uint32_t light = 0, dark = 0;
  uint8_t threshold = 0;
  if (standard == 1) {
    int32_t lo = 255, hi = 0;
    symverify_circle_extremes(l.smooth, w, size, 10 * (int64_t)m, &lo, &hi);
    light = (uint32_t)hi;
    dark = (uint32_t)lo;
    // Halfway between the extremes: 200 and 40 give 120.
    threshold = (uint8_t)((hi + lo) / 2);
  } else {
    symverify_circle_threshold(l.smooth, w, size, 20.0f * (float)m, &light, &dark, &threshold);
  }
  // This first binary plane serves the bridging and the measuring stage; it is packed again once
  // the grid is known.
  symverify_pack_bits(l.smooth, w, size, param->polarity, threshold, l.binary);

  const int32_t edge = (int32_t)code->edge_feature;
  geo.modules = s;
  geo.size_index = (int32_t)code->size;
  for (int i = 0; i < 4; ++i) geo.corners[i] = c[i];
  geo.mirror = param->mirror;
  geo.aperture_factor = factor;
  geo.aperture_scale = scale;
  geo.candidate_index = param->polarity;  // the polarity's slot; the stage reuses it
  geo.module_size_mode = edge;
  int32_t blob_count = 0;
  // Must run before the measuring stage, which reads both the bridged plane and the blobs. Without
  // bridging, the count and geo.module_size stay 0.
  if (edge == 1) blob_count = bridge_dots(l, size, c, s, param->polarity, &geo.module_size);

  // Only the two known EdgeFeature values run the measuring stage.
  if (edge != 0 && edge != 1) return;
  uint64_t need = 0;
  // The layout sized scratch for the padded planes and passes over a query that refuses, so the
  // need is asked again for the real size.
  if (symverify_proc2_mem_b(size, &need) != ZRK_OK || need > l.scratch_bytes) return;
  const ZRKSYMBOLVERIFY_REGION_SET regions{l.blobs, blob_count, (int32_t)sizeof(ZRKSYMBOLVERIFY_BLOB)};
  // The measured centres go straight into l.grid, where the second threshold and the grading stage
  // read them. The decoded text goes to a local buffer and ends with this call.
  meas.centres = l.grid;
  meas.decode.text = text;
  const int32_t st = symverify_proc2_measure(l.clean, (uint32_t)w, l.binary, (uint32_t)w, size,
                                             &regions, l.stage_table,
                                             (uint32_t*)l.codeword_map, &meas, &geo, l.scratch,
                                             extra);
  if (st != ZRK_OK || meas.status <= 0) return;

  float fc[8];
  proc2_util::float_corners(c, fc);
  uint32_t valid = 0;
  // The levels are taken anew inside the symbol's corners, replacing those of the first pass. The
  // grid variant reads l.grid and so has to follow the measuring stage.
  if (standard == 1)
    symverify_box_extremes(l.smooth, w, size, fc, &light, &dark, &valid, &threshold);
  else
    symverify_grid_threshold(l.smooth, w, size, fc, l.grid, s + 2, &light, &dark, &valid,
                             &threshold);
  if (valid == 0) return;
  // Packing from l.smooth again replaces the plane that held the dot bridges, so the grading stage
  // sees the symbol without them.
  symverify_pack_bits(l.smooth, w, size, param->polarity, threshold, l.binary);

  // Decode and the grades that need a decoded symbol come from this decode
  // alone: the code record's decoder values are never graded.
  if (meas.decode.decoded == 0) {
    // The grading stage reads the map in either case, so it is built here when nothing was
    // decoded. The error counts and info.decoded keep their zeros, and the size index comes from
    // the code record.
    symverify_dm_codeword_map(l.codeword_map, s - 2, s - 2);
    info.size_index = (int32_t)code->size;
  } else {
    info.errors = (int32_t)meas.decode.errors;
    info.located = (int32_t)meas.decode.located;
    info.size_index = meas.size_index;
    info.decoded = (int32_t)meas.decode.decoded;
    // Positions count from 0, the codeword map from 1.
    const uint32_t listed = meas.decode.located < ZRKSYMBOLVERIFY_DM_MAX_POSITIONS
                                ? meas.decode.located
                                : (uint32_t)ZRKSYMBOLVERIFY_DM_MAX_POSITIONS;
    for (uint32_t i = 0; i < listed; ++i) info.error_list[i] = (int32_t)meas.decode.positions[i] + 1;
  }
  info.standard_type = (int32_t)standard;
  info.label_type = (int32_t)label_type;

  int32_t mirror = param->mirror;
  // A setting of 2 takes the orientation the decode found, or 0 when there was none; other
  // settings pass through.
  if (mirror == 2) mirror = meas.decode.decoded > 0 ? meas.mirror_used : 0;
  const ZRKSYMBOLVERIFY_MODULE_GRID request{s, 0, 1, param->polarity, mirror, 1, 0};
  // Scratch is free for reuse here because the measuring stage has finished and its results lie in
  // other areas.
  symverify_proc2_stage(l.codeword_map, l.grid, l.stage_table, l.smooth, l.binary, size,
                        (int32_t)light, (int32_t)dark, threshold, &info, &stage, &request,
                        l.scratch);
  symverify_proc2_copy_grade(&stage, grade);
}

}  // extern "C"
