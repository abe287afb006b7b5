// Scan-line stage of the 1-D grading procedure: reference of the known
// symbol, reading-angle search, 15 final lines, line window and output.
#include "grading/proc3/symverify_proc3_stage.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_crop.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/plane/zrk_plane.h"
#include "support/crop/crop_rotated.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr float kDeg = 0.017453292f;
constexpr float kRad = 57.29578f;
constexpr uint64_t kFixedBytes = 7059072;

// Bar, space, ... widths in modules; the stop has a seventh bar.
const uint8_t kCode128[107][7] = {
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3},
    {1, 2, 1, 3, 2, 2}, {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2},
    {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3}, {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2},
    {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1}, {1, 1, 3, 2, 2, 2},
    {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1},
    {3, 1, 1, 2, 2, 2}, {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2},
    {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1}, {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1},
    {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3}, {1, 3, 1, 3, 2, 1},
    {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1},
    {1, 3, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1},
    {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1}, {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3},
    {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3}, {3, 1, 1, 3, 2, 1},
    {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4},
    {1, 1, 1, 4, 2, 2}, {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2},
    {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4}, {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4},
    {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1}, {2, 4, 1, 2, 1, 1},
    {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2},
    {1, 2, 4, 1, 1, 2}, {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2},
    {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1}, {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1},
    {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1}, {1, 1, 4, 1, 1, 3},
    {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2},
    {2, 1, 1, 2, 1, 4}, {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1, 2},
};

// Wide elements of "0-9A-Z-. $/+%" and the start/stop, written bar first
// ('1' = wide).
const char* const kCode39[44] = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000",
    "001110000", "000100101", "100100100", "001100100", "100001001", "001001001",
    "101001000", "000011001", "100011000", "001011000", "000001101", "100001100",
    "001001100", "000011100", "100000011", "001000011", "101000010", "000010011",
    "100010010", "001010010", "000000111", "100000110", "001000110", "000010110",
    "110000001", "011000001", "111000000", "010010001", "110010000", "011010000",
    "010000101", "110000100", "011000100", "010101000", "010100010", "010001010",
    "000101010", "010010100",
};

// Far-off values are clamped first: they only need to fall outside the plane.
int64_t round_half_away(float v) {
  v = fminf(fmaxf(v, -1e9f), 1e9f);
  return (int64_t)(v < 0.0f ? v - 0.5f : v + 0.5f);
}

// Sizes of the three phases that share the scratch.
struct PhaseSizes {
  uint64_t a, b, c;
};

PhaseSizes phase_sizes(ZRK_SIZE size) {
  using namespace symverify_plan;
  const uint64_t w = count(size.width), h = count(size.height);
  const uint64_t wh = zrk_mul_sat(w, h);
  uint64_t table = 0;
  symverify_line_table_size(size, &table);
  // Scan lines run along either side: their buffers hold the longer one.
  const uint64_t line = w > h ? w : h;
  uint64_t align = 0;
  symverify_align_mem_size(size.width > size.height ? size.width : size.height, &align);
  PhaseSizes p;
  p.a = zrk_add_sat(384, r128(wh, 4));
  uint64_t b = r128(wh);
  b = zrk_add_sat(b, zrk_mul_sat(2, r128(w, 4)));
  b = zrk_add_sat(b, zrk_mul_sat(3, r128(zrk_add_sat(w, h), 28)));
  b = zrk_add_sat(b, zrk_round128_sat(table));
  b = zrk_add_sat(b, r128(zrk_add_sat(w, h), 4));
  p.b = zrk_add_sat(zrk_round128_sat(b), 2944);
  uint64_t c = zrk_mul_sat(3, r128(line, 4));
  c = zrk_add_sat(c, zrk_mul_sat(5, r128(line, 28)));
  c = zrk_add_sat(c, r128(line, 8));
  c = zrk_add_sat(c, zrk_round128_sat(align));
  p.c = zrk_add_sat(c, 8192);
  return p;
}

uint64_t carve(ZRK_SIZE size, void* work, Proc3ScanLayout* l) {
  using namespace symverify_plan;
  const uint64_t wh = zrk_mul_sat(count(size.width), count(size.height));
  const PhaseSizes p = phase_sizes(size);
  uint64_t scratch = p.a > p.b ? p.a : p.b;
  scratch = scratch > p.c ? scratch : p.c;
  Carver k(work);
  l->rows = k.take(wh);
  l->copy = k.take(wh);
  const uint64_t fixed_start = k.used();
  l->centres = k.take<ZRK_POINT_F>(PROC3_SCAN_LINES * sizeof(ZRK_POINT_F));
  l->scores = k.take<int32_t>(PROC3_SCAN_LINES * sizeof(int32_t));
  l->lines = k.take<Proc3LineResult>(PROC3_SCAN_LINES * sizeof(Proc3LineResult));
  l->line_edges =
      k.take<Proc3Edge>((uint64_t)PROC3_SCAN_LINES * PROC3_LINE_EDGES * sizeof(Proc3Edge));
  l->ref_positions = k.take<float>(PROC3_REF_POSITIONS * sizeof(float));
  l->ref_widths = k.take(PROC3_REF_WIDTHS);
  l->ref_code39_widths = k.take<float>(PROC3_CODE39_WIDTHS * sizeof(float));
  l->ref_keys = k.take<int32_t>(PROC3_REF_KEYS * sizeof(int32_t));
  l->key_table = k.take(PROC3_CODE39_KEYS);
  // The fixed part has a set size whatever the pieces above come to.
  k.take_exact(zrk_add_sat(fixed_start, kFixedBytes) - k.used());
  l->scratch = k.take(scratch);
  l->scratch_size = zrk_round128_sat(scratch);
  // The angle table sits at the start of the scratch during the angle search.
  l->slots = reinterpret_cast<int32_t*>(l->scratch);
  return k.used();
}

int32_t slot_of(float degrees) {
  double a = fmod((double)degrees + 180.0, 360.0);
  if (a < 0.0) a += 360.0;
  const int64_t v = (int64_t)floor(2.0 * a + 0.5);  // a >= 0: half away from zero
  return (int32_t)(v % PROC3_ANGLE_SLOTS);
}

bool inside(ZRK_POINT_F p, float x0, float x1, float y0, float y1) {
  return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

}  // namespace

extern "C" {

const uint8_t* symverify_code128_widths(int32_t value) {
  return value >= 0 && value <= 106 ? kCode128[value] : nullptr;
}

uint32_t symverify_code39_wide_mask(int32_t index) {
  if (index < 0 || index > 43) return 0;
  uint32_t m = 0;
  for (int32_t k = 0; k < 9; ++k) m |= kCode39[index][k] == '1' ? 1u << k : 0u;
  return m;
}

int32_t symverify_proc3_build_reference(const Proc3CodeRegion* region, int32_t kind,
                                        Proc3Reference* ref) {
  const int32_t n = region->count;
  const int32_t* v = region->values;
  ref->kind = kind;
  ref->char_count = 0;
  ref->element_count = 0;
  ref->elements_per_char = region->elements_per_char;
  ref->wide_ratio = 0.0f;
  ref->gap_ratio = 0.0f;
  ref->final_pass = 0;
  if (v == nullptr || n < 1) return 0;
  if (kind == PROC3_KIND_CODE128) {
    if (n > PROC3_CODE128_MAX_CHARS || v[n - 1] != 106) return 0;
    for (int32_t c = 0; c < n; ++c)
      if (v[c] < 0 || v[c] > 106) return 0;
    memset(ref->key_table, 0, PROC3_CODE128_KEYS);
    int32_t e = 0;
    for (int32_t c = 0; c < n; ++c) {
      const uint8_t* w = kCode128[v[c]];
      const int32_t count = c == n - 1 ? 7 : 6;
      for (int32_t k = 0; k < count; ++k) ref->widths[e++] = w[k];
      int32_t key = 0, mul = 1;
      for (int32_t k = 0; k < 5; ++k) {
        key += (w[k] + w[k + 1] - 2) * mul;
        mul *= 6;
      }
      ref->keys[c] = key;
      ref->key_table[key] = (uint8_t)(w[0] + w[2] + w[4]);
    }
    ref->element_count = e;
  } else if (kind == PROC3_KIND_CODE39) {
    if (n > PROC3_CODE39_MAX_CHARS) return 0;
    for (int32_t c = 0; c < n; ++c)
      if (v[c] < 0 || v[c] > 43) return 0;
    memset(ref->key_table, 0, PROC3_CODE39_KEYS);
    int32_t e = 0;
    for (int32_t c = 0; c < n; ++c) {
      int32_t mod[9];
      for (int32_t k = 0; k < 9; ++k) mod[k] = kCode39[v[c]][k] == '1' ? 3 : 1;
      for (int32_t k = 0; k < 9; ++k) ref->widths[e++] = (uint8_t)mod[k];
      if (c < n - 1) ref->widths[e++] = 1;
      int32_t key = 0, mul = 1;
      for (int32_t k = 0; k < 8; ++k) {
        key += (mod[k] + mod[k + 1]) * mul;
        mul *= 7;
      }
      ref->keys[c] = key;
      ref->key_table[key] = (uint8_t)(mod[0] + mod[2] + mod[4] + mod[6] + mod[8]);
    }
    ref->element_count = e;
  } else {
    return 0;
  }
  ref->char_count = n;
  float pos = 0.0f;
  ref->positions[0] = 0.0f;
  for (int32_t j = 0; j < ref->element_count; ++j) {
    pos += (float)ref->widths[j];
    ref->positions[j + 1] = pos;
  }
  return 1;
}

void symverify_proc3_scan_mem_size(ZRK_SIZE size, uint64_t* out_size) {
  Proc3ScanLayout l;
  *out_size = carve(size, nullptr, &l);
}

void symverify_proc3_scan_layout(ZRK_SIZE size, void* work, Proc3ScanLayout* layout,
                                 uint64_t* out_size) {
  const uint64_t used = carve(size, work, layout);
  if (out_size != nullptr) *out_size = used;
}

void symverify_argmax_int(const int32_t* values, int32_t n, int32_t* max_out,
                          int32_t* index_out) {
  if (n < 1) {  // nothing to read
    *max_out = 0;
    *index_out = 0;
    return;
  }
  int32_t best = values[0], at = 0;
  for (int32_t i = 1; i < n; ++i)
    if (values[i] > best) {
      best = values[i];
      at = i;
    }
  *max_out = best;
  *index_out = at;
}

void symverify_point_along(ZRK_POINT_F point, float angle, float d, ZRK_POINT_F* out) {
  out->x = point.x + d * cosf(angle);
  out->y = point.y + d * sinf(angle);
}

void symverify_clip_segment_to_rect(ZRK_POINT_F p, ZRK_POINT_F q, float x_min, float x_max,
                                    float y_min, float y_max, ZRK_POINT_F* point,
                                    int32_t* found) {
  const ZRK_POINT_F side[4][2] = {{{x_min, y_min}, {x_max, y_min}},
                                  {{x_max, y_min}, {x_max, y_max}},
                                  {{x_min, y_max}, {x_max, y_max}},
                                  {{x_min, y_min}, {x_min, y_max}}};
  auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
  const float dx = q.x - p.x, dy = q.y - p.y;
  *found = 0;
  for (const auto& s : side) {
    const ZRK_POINT_F a = s[0], b = s[1];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float o1 = cross(dx, dy, a.x - p.x, a.y - p.y);
    const float o2 = cross(dx, dy, b.x - p.x, b.y - p.y);
    const float o3 = cross(ex, ey, p.x - a.x, p.y - a.y);
    const float o4 = cross(ex, ey, q.x - a.x, q.y - a.y);
    const bool proper = ((o1 > 0.0f && o2 < 0.0f) || (o1 < 0.0f && o2 > 0.0f)) &&
                        ((o3 > 0.0f && o4 < 0.0f) || (o3 < 0.0f && o4 > 0.0f));
    const float det = cross(dx, dy, ex, ey);
    if (!proper || !(fabsf(det) >= kEps)) continue;
    const float t = cross(a.x - p.x, a.y - p.y, ex, ey) / det;
    point->x = p.x + t * dx;
    point->y = p.y + t * dy;
    *found = 1;
    return;
  }
}

void symverify_proc3_line_window(const int32_t* scores, int32_t* start, int32_t* length) {
  *length = 9;
  *start = 0;
  for (int32_t w = 12; w >= 9; --w) {
    int32_t best_sum = -1, best_start = 0;
    bool accepted = false;
    for (int32_t s = 0; s <= PROC3_SCAN_LINES - w; ++s) {
      int32_t sum = 0;
      for (int32_t k = 0; k < w; ++k) sum += scores[s + k];
      if (sum > best_sum) {
        best_sum = sum;
        best_start = s;
        if (scores[s] > 60 && scores[s + w - 1] > 60) accepted = true;
      }
    }
    *length = w;
    *start = best_start;
    if (accepted) return;
  }
}

void symverify_proc3_scan_lines(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                const Proc3CodeRegion* region, Proc3ScanLine* lines,
                                int32_t* count, const Proc3Kind* kind, void* work) {
  if (count == nullptr) return;
  *count = 0;
  if (plane == nullptr || region == nullptr || lines == nullptr || kind == nullptr ||
      work == nullptr || size.width < 1 || size.height < 1 || pitch < size.width)
    return;
  Proc3ScanLayout l;
  carve(size, work, &l);
  if (kind->kind != PROC3_KIND_CODE128 && kind->kind != PROC3_KIND_CODE39) return;
  const Proc3CodeRegion& g = *region;
  if (!isfinite(g.centre_x) || !isfinite(g.centre_y) || !isfinite(g.length) ||
      !isfinite(g.height) || !isfinite(g.angle))
    return;
  Proc3Reference ref;
  ref.positions = l.ref_positions;
  ref.widths = l.ref_widths;
  ref.keys = l.ref_keys;
  ref.key_table = l.key_table;
  ref.code39_widths = l.ref_code39_widths;
  if (!symverify_proc3_build_reference(region, kind->kind, &ref)) return;
  const bool c39 = kind->kind == PROC3_KIND_CODE39;
  const float fw = (float)size.width, fh = (float)size.height;
  // The image's extent along the code's direction and across it, at most its
  // longer side: a code turned 90 degrees in a portrait image keeps its length.
  const float longest = fw > fh ? fw : fh;
  const float ca = fabsf(cosf(g.angle)), sa = fabsf(sinf(g.angle));
  const float along = fminf(fw * ca + fh * sa, longest), across = fminf(fw * sa + fh * ca, longest);

  // Long codes are read on a lightly smoothed copy of their box.
  const uint8_t* src = plane;
  int32_t src_pitch = pitch;
  if (g.length > 1600.0f) {
    zrkutil_copy_u8(plane, pitch, l.copy, size.width, size);
    ZRK_ROTATED_RECT box;
    box.center_x = g.centre_x;
    box.center_y = g.centre_y;
    box.width = fminf(1.2f * g.length, along - 2.0f);
    box.height = fminf(1.2f * g.height, across - 2.0f);
    box.angle = g.angle;
    ZRK_POINT_F corner[4];
    zrkcnn_rotated_rect_points(box, corner);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const ZRK_POINT_F& c : corner) {
      const int64_t x = round_half_away(c.x), y = round_half_away(c.y);
      x0 = x < x0 ? x : x0;
      x1 = x > x1 ? x : x1;
      y0 = y < y0 ? y : y0;
      y1 = y > y1 ? y : y1;
    }
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > size.width - 1 ? size.width - 1 : x1;
    y1 = y1 > size.height - 1 ? size.height - 1 : y1;
    if (x1 >= x0 && y1 >= y0) {
      const ZRK_SIZE bs{(int32_t)(x1 - x0 + 1), (int32_t)(y1 - y0 + 1)};
      uint64_t need = 0;
      zrkprepro_gauss_f32_mem_size(bs, 3, &need);
      if (need <= l.scratch_size)  // a box below 3 pixels a side is left as it is
        zrkprepro_gauss_f32(plane + y0 * (int64_t)pitch + x0, pitch,
                            l.copy + y0 * (int64_t)size.width + x0, size.width, bs, 3, 0.6666f,
                            l.scratch);
    }
    src = l.copy;
    src_pitch = size.width;
  }

  const float len = fminf(1.3f * g.length, along - 2.0f);
  const float hgt = fminf(1.2f * g.height, across - 2.0f);
  const float spacing = hgt / 17.0f;

  // Reading angle: both directions, then +-4 and +-2 degrees about the best.
  int32_t* slots = l.slots;
  memset(slots, 0, PROC3_ANGLE_SLOTS * sizeof(int32_t));
  void* angle_scratch = l.scratch + 2944;
  auto try_angle = [&](float deg) {
    const int32_t s = slot_of(deg);
    if (slots[s] != 0) return;
    Proc3ScanBox box{g.centre_x, g.centre_y, len, hgt, deg * kDeg};
    symverify_proc3_angle_score(src, src_pitch, size, &box, &ref, &slots[s], angle_scratch);
  };
  const float a0 = (float)fmod((double)g.angle * kRad, 360.0);
  int32_t best = 0, slot = 0;
  try_angle(a0);
  try_angle(a0 + 180.0f);
  symverify_argmax_int(slots, PROC3_ANGLE_SLOTS, &best, &slot);
  float A = (float)slot * 0.5f - 180.0f;
  for (const float d : {-4.0f, 0.0f, 4.0f}) try_angle(A + d);
  symverify_argmax_int(slots, PROC3_ANGLE_SLOTS, &best, &slot);
  A = (float)slot * 0.5f - 180.0f;
  for (const float d : {-2.0f, 0.0f, 2.0f}) try_angle(A + d);
  symverify_argmax_int(slots, PROC3_ANGLE_SLOTS, &best, &slot);
  A = (float)slot * 0.5f - 180.0f;
  float angle = g.angle;
  if (best > 20) {
    const int32_t sm = slots[(slot + PROC3_ANGLE_SLOTS - 1) % PROC3_ANGLE_SLOTS];
    const int32_t sp = slots[(slot + 1) % PROC3_ANGLE_SLOTS];
    float deg = A;
    if (sm + sp < 2 * best && sp <= best && sm <= best)
      deg = A + 0.5f * (float)(sp - sm) / (float)(4 * best - 2 * (sm + sp));
    angle = deg * kDeg;
  }

  // Final lines, with the Code 39 widths the angle search estimated.
  if (c39) {
    int32_t e = 0;
    for (int32_t c = 0; c < ref.char_count; ++c) {
      for (int32_t k = 0; k < 9; ++k, ++e)
        ref.code39_widths[e] = ref.widths[e] == 3 ? ref.wide_ratio : 1.0f;
      if (c < ref.char_count - 1) ref.code39_widths[e++] = ref.gap_ratio;
    }
  }
  ref.final_pass = 1;
  uint64_t profile_bytes = 0, table = 0;
  symverify_proc3_profile_mem_size((int32_t)longest, &profile_bytes);
  symverify_line_table_size(size, &table);
  void* crop_work = profile_bytes + table <= l.scratch_size ? l.scratch + profile_bytes : nullptr;
  const uint64_t wh = (uint64_t)size.width * (uint64_t)size.height;
  const ZRK_POINT_F centre{g.centre_x, g.centre_y};
  int32_t n = 0;
  for (int32_t i = 0; i < PROC3_SCAN_LINES; ++i) {
    symverify_point_along(centre, angle + 1.5707964f, ((float)i - 7.5f) * spacing, &l.centres[i]);
    Proc3LineResult& line = l.lines[i];
    line.edges = l.line_edges + (int64_t)i * PROC3_LINE_EDGES;
    line.count = 0;
    line.module_width = 0.0f;
    l.scores[i] = 0;
    // Three rows of round(len) samples must fit the row plane and the profile scratch.
    if (!(len >= 0.0f) || 3.0 * ((double)len + 0.5) > (double)wh || len + 0.5f > longest) continue;
    ZRK_ROTATED_RECT r{l.centres[i].x, l.centres[i].y, len, 3.0f, angle};
    ZRKSYMBOLVERIFY_CROP_SIZE got{0, 0};
    uint32_t partial = 0;
    symverify_crop_rotated(src, src_pitch, size, l.rows, &got, r, 2, 1, 0, &partial, crop_work);
    if (got.height != 3) continue;
    n = (int32_t)got.width;
    symverify_proc3_line_profile(l.rows, n, &ref, &line, &l.scores[i], l.scratch);
  }

  int32_t win = 9, start = 0;
  symverify_proc3_line_window(l.scores, &start, &win);

  const float half = (float)n * 0.5f;
  const float x0 = 1.0f, x1 = fw - 2.0f, y0 = 1.0f, y1 = fh - 2.0f;
  for (int32_t k = 0; k < win - 2; ++k) {
    const int32_t i = start + 1 + k;
    const Proc3LineResult& line = l.lines[i];
    Proc3ScanLine& o = lines[k];
    o.valid = 0;
    o.complete = 0;
    o.elements = 0;
    o.module_width = 0.0f;
    if (!(l.scores[i] > 40) || line.count < 2) continue;
    o.valid = 1;
    o.complete = l.scores[i] == 100 ? 1 : 0;
    o.elements = line.count - 1;
    o.module_width = line.module_width;
    for (int32_t j = 0; j < line.count; ++j)
      symverify_point_along(l.centres[i], angle, line.edges[j].position - half, &o.points[j]);
    // Interior edges must lie inside the border; the quiet-zone ends are
    // pulled onto it.
    bool ok = true;
    for (int32_t j = 1; j < o.elements && ok; ++j) ok = inside(o.points[j], x0, x1, y0, y1);
    if (ok && !inside(o.points[0], x0, x1, y0, y1)) {
      int32_t found = 0;
      symverify_clip_segment_to_rect(o.points[0], o.points[1], x0, x1, y0, y1, &o.points[0],
                                     &found);
      ok = found != 0;
    }
    const int32_t last = o.elements;
    if (ok && !inside(o.points[last], x0, x1, y0, y1)) {
      int32_t found = 0;
      symverify_clip_segment_to_rect(o.points[last - 1], o.points[last], x0, x1, y0, y1,
                                     &o.points[last], &found);
      ok = found != 0;
    }
    if (!ok) {
      o.valid = 0;
      o.elements = 0;
    }
  }
  *count = win - 2;
}

}  // extern "C"
