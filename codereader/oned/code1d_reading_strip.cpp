/*
 * Prepares a one-dimensional code for reading: places and rotates boxes around it, lends the width
 * measurement its memory, and resamples the code into a 512 x 32 strip. The measurement works in a
 * buffer owned by the caller: code1d_width_mem_size gives the size, code1d_width_layout binds the
 * buffer to a handle, and code1d_measure_with_handle uses it, in that order. The strip cut takes
 * its steps from the candidate's box and element width.
 */
#include "codereader/oned/code1d_reading_strip.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/code2d/code2d_symbol_work.h"
#include "codereader/oned/code1d_strip.h"
#include "codereader/oned/code1d_width.h"

namespace {

constexpr float kDegToRad = 0.017453292519943295f;
// Half-angle of the 1000 x 60 diagonal, in degrees.
constexpr float kScanHalfAngle = 3.433363f;
constexpr int32_t kExtend = 60;

int64_t align128(int64_t v) { return (v + 127) / 128 * 128; }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Cosine and sine carry 12 fraction bits; shifting by 13 also halves d, giving the vector from
// centre to corner. Negative products round down: d = 1001 with sine 245 gives 29, with -245 it
// gives -30.
Code2dPoint half_diagonal(float t, int32_t d) {
  const int32_t cx = (int32_t)(4096.0f * cosf(t * kDegToRad));
  const int32_t cy = (int32_t)(4096.0f * sinf(t * kDegToRad));
  return Code2dPoint{(int32_t)(((int64_t)cx * d) >> 13), (int32_t)(((int64_t)cy * d) >> 13)};
}

// Layout of the measurement's six buffers; false when `bytes` is too small.
bool bind_width_work(int32_t width, uint8_t* buffer, int64_t bytes, Code1dWidthWork* w) {
  // The test against 50 catches both the 1 returned for narrow images and negative error codes.
  const int64_t need = code1d_width_get_work_size(width);
  if (need < 50 || bytes < need) return false;
  int64_t at = 0;
  auto take = [&](int64_t n) {
    uint8_t* p = buffer + at;
    // The same sum as in code1d_width_get_work_size, so change both together. Width 50 gives
    // offsets 0, 264, 528, 664, 800 and 2344, ending at 3888; multiples of 8 keep the int32_t
    // buffers as aligned as the base.
    at += align128(n) + 8;
    return p;
  };
  w->edges = reinterpret_cast<int32_t*>(take(4LL * width));
  w->histogram = reinterpret_cast<int32_t*>(take(4LL * width));
  w->threshold = take(width);
  w->scratch = take(width);
  w->strip = take(30LL * width);
  w->smoothed = take(30LL * width);
  w->columns = width;
  w->strip_bytes = 30LL * width;
  return true;
}

}  // namespace

float code1d_fast_length(float squared) {
  // The negated test sends NaN to 0 as well.
  if (!(squared > 0.0f)) return 0.0f;
  uint32_t bits;
  memcpy(&bits, &squared, sizeof bits);
  // Works on the exponent bits for a rough 1/sqrt, which the steps below refine; multiplying by
  // the input then gives the root without a division.
  bits = 0x5F3759DFu - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof y);
  const float half = 0.5f * squared;
  for (int i = 0; i < 3; ++i) y = y * (1.5f - half * y * y);
  return squared * y;
}

// Corners are the centre plus or minus two half diagonals, one on each side of a. Centre (600,
// 400), a = 0 and 1000 x 60 give (101, 371), (101, 430), (1099, 429) and (1099, 370).
int32_t code1d_scan_box(Code2dPoint centre, float a, int32_t length, int32_t height,
                        Code2dSize image, Code2dPoint corners[4]) {
  if (corners == nullptr) return CR_ERR_NULL;
  if (!(a >= -180.0f && a <= 180.0f)) return CR_ERR_PARAM;
  const int32_t d =
      (int32_t)sqrt((double)length * (double)length + (double)height * (double)height);
  const Code2dPoint u = half_diagonal(a + kScanHalfAngle, d);
  const Code2dPoint v = half_diagonal(a - kScanHalfAngle, d);
  corners[0] = {centre.x - u.x, centre.y - u.y};
  corners[1] = {centre.x - v.x, centre.y - v.y};
  corners[2] = {centre.x + u.x, centre.y + u.y};
  corners[3] = {centre.x + v.x, centre.y + v.y};
  for (int i = 0; i < 4; ++i) {
    corners[i].x = clamp(corners[i].x, 0, image.width - 1);
    corners[i].y = clamp(corners[i].y, 0, image.height - 1);
  }
  return 0;
}

// Direction a becomes the target's x axis; a call with -a and the sizes exchanged turns a box
// back, up to rounding and clamping. Results are collected in p first, so in and out may be one
// array.
void code1d_map_box(Code2dSize source, Code2dSize target, const Code2dPoint in[4], float a,
                    Code2dPoint out[4], int32_t extend) {
  const double c = cos((double)(a * kDegToRad)), s = sin((double)(a * kDegToRad));
  Code2dPoint p[4];
  for (int i = 0; i < 4; ++i) {
    const double dx = in[i].x - source.width / 2, dy = in[i].y - source.height / 2;
    p[i].x = clamp((int32_t)(dx * c + dy * s + target.width / 2), 0, target.width - 1);
    p[i].y = clamp((int32_t)(-dx * s + dy * c + target.height / 2), 0, target.height - 1);
  }
  if (!extend) {
    for (int i = 0; i < 4; ++i) out[i] = p[i];
    return;
  }
  int left[2], right[2], nl = 0, nr = 0;
  bool used[4] = {false, false, false, false};
  // A corner goes left when two or more others lie at or right of it, else right by the mirrored
  // test: x = 10, 10, 90, 90 splits into the first and last two. The caps keep ties from
  // overfilling a side.
  for (int i = 0; i < 4; ++i) {
    int ge = 0, le = 0;
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      ge += p[j].x >= p[i].x;
      le += p[j].x <= p[i].x;
    }
    if (ge >= 2 && nl < 2) {
      left[nl++] = i;
      used[i] = true;
    } else if (le >= 2 && nr < 2) {
      right[nr++] = i;
      used[i] = true;
    }
  }
  // Degenerate boxes (several corners on one column) fill the short side.
  for (int i = 0; i < 4; ++i) {
    if (used[i]) continue;
    if (nl < 2) left[nl++] = i;
    else right[nr++] = i;
  }
  for (int k = 0; k < 2; ++k) {
    p[left[k]].x = clamp(p[left[k]].x - kExtend, 0, target.width - 1);
    p[right[k]].x = clamp(p[right[k]].x + kExtend, 0, target.width - 1);
  }
  const bool l0_top = p[left[0]].y <= p[left[1]].y;
  const bool r0_bottom = p[right[0]].y >= p[right[1]].y;
  out[0] = p[l0_top ? left[0] : left[1]];
  out[1] = p[l0_top ? left[1] : left[0]];
  out[2] = p[r0_bottom ? right[0] : right[1]];
  out[3] = p[r0_bottom ? right[1] : right[0]];
}

int64_t code1d_width_get_work_size(int32_t width) {
  if (width < 50) return 1;
  const int64_t w = width;
  const int64_t need = 2 * (align128(4 * w) + 8) + 2 * (align128(w) + 8) + 2 * (align128(30 * w) + 8);
  if (need > INT32_MAX) return CR_ERR_MEM_SMALL;
  return need;
}

int32_t code1d_width_get_handle_size() { return kCode1dWidthHandleBytes; }

int32_t code1d_width_mem_size(Code2dSize image, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  int64_t strip = 0, symbol = 0;
  int32_t st = code1d_get_work_size(image, &strip);
  if (st != 0) return st;
  st = dm_symbol_get_mem_size(image, &symbol);
  if (st != 0) return st;
  const int64_t width = code1d_width_get_work_size(image.width);
  if (width < 0) return CR_ERR_OVERFLOW;
  // The largest need is taken, not the sum, so the stages can use the buffer only one at a time.
  int64_t best = width > strip ? width : strip;
  if (symbol > best) best = symbol;
  *bytes = best;
  return 0;
}

// The handle keeps the buffer's address without owning it, so the buffer must outlive it. The
// handle itself needs 128 writable bytes.
int32_t code1d_width_layout(Code2dSize image, void* handle, uint8_t* buffer, int64_t bytes) {
  if (handle == nullptr || buffer == nullptr) return CR_ERR_NULL;
  int64_t need = 0;
  const int32_t st = code1d_width_mem_size(image, &need);
  if (st != 0) return st;
  if (bytes < need) return CR_ERR_MEM_SMALL;
  Code1dWidthHandle h{image.width, image.height, buffer, bytes};
  memset(handle, 0, kCode1dWidthHandleBytes);
  memcpy(handle, &h, sizeof h);
  return 0;
}

int32_t code1d_measure_element_width(const Code2dImage* image, const Code1dScanBox* box,
                                     int32_t type_mask, int32_t* width, uint8_t* buffer,
                                     int64_t buffer_bytes, CodeRecgTraceWord* trace) {
  if (image == nullptr || box == nullptr || width == nullptr || buffer == nullptr)
    return CR_ERR_NULL;
  if (image->pixels == nullptr) return CR_ERR_NULL;
  if (type_mask < 1 || type_mask > 255 || image->width < 50 || image->stride < image->width)
    return 1;
  // edges and histogram are int32_t arrays inside this buffer, so its base needs 4-byte alignment.
  if (((uintptr_t)buffer & 3) != 0) return CR_ERR_PARAM;
  const int64_t need = code1d_width_get_work_size(image->width);
  if (need < 0) return CR_ERR_MEM_SMALL;
  Code1dWidthWork work{};
  if (!bind_width_work(image->width, buffer, buffer_bytes, &work)) return CR_ERR_MEM_SMALL;
  code1d_estimate_element_width(image, box, type_mask, width, &work, trace);
  return 0;
}

int32_t code1d_measure_with_handle(const Code2dImage* image, const Code1dScanBox* box,
                                   int32_t type_mask, int32_t* width, const void* handle,
                                   CodeRecgTraceWord* trace) {
  if (handle == nullptr) return CR_ERR_NULL;
  Code1dWidthHandle h;
  memcpy(&h, handle, sizeof h);
  return code1d_measure_element_width(image, box, type_mask, width, h.buffer, h.buffer_bytes,
                                      trace);
}

// Pixel k of row r lies k column steps along a and r row steps across it, sheared by r * row_step
// * tan(b - a). With b - a = 10 degrees t is 722, so row 10 at step 2 shifts by 14440 / 4096,
// about 3.5 pixels.
void code1d_cut_strip_bilinear(const Code2dImage* image, Code2dPoint origin, float a, float b,
                               float column_step, float row_step, uint8_t* out,
                               Code2dSize out_size, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 1);
  const Code2dSize size{image->width, image->height};
  const double c = (int32_t)(4096.0f * cosf(a * kDegToRad));
  const double s = (int32_t)(4096.0f * sinf(a * kDegToRad));
  const int32_t t = code1d_q12(tanf((b - a) * kDegToRad));
  // The shear moves x for a up to 45 degrees, x the other way from 135 on, and y in between.
  const int mode = a <= 45.0f ? 0 : (a >= 135.0f ? 1 : 2);
  const double x0 = 4096.0 * origin.x, y0 = 4096.0 * origin.y;
  for (int32_t r = 0; r < out_size.height; ++r) {
    const double shear = (double)(int64_t)((double)r * t * row_step);
    const double rx = -s * r * row_step + x0 + (mode == 0 ? -shear : (mode == 1 ? shear : 0.0));
    const double ry = c * r * row_step + y0 - (mode == 2 ? shear : 0.0);
    uint8_t* line = out + (int64_t)r * out_size.width;
    for (int32_t k = 0; k < out_size.width; ++k) {
      const double fx = c * k * column_step + rx, fy = s * k * column_step + ry;
      // Far outside positions must not wrap into the image.
      if (!(fx > -1.0 && fy > -1.0 && fx < 4096.0 * size.width && fy < 4096.0 * size.height)) {
        line[k] = 0;
        continue;
      }
      line[k] = code1d_bilinear_q12(image->pixels, image->stride, size, (int32_t)fx, (int32_t)fy);
    }
  }
}

int32_t code1d_cut_reading_strip(const Code2dImage* image, Code1dStripCandidate* cand,
                                 uint8_t* strip, Code2dSize* strip_size, const void* handle,
                                 CodeRecgTraceWord* trace) {
  (void)handle;
  if (image == nullptr || image->pixels == nullptr || cand == nullptr || strip == nullptr ||
      strip_size == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 1);
  const Code2dPoint p0 = cand->box[0], p1 = cand->box[1], p3 = cand->box[3];
  const float hx = (float)(p1.x - p0.x), hy = (float)(p1.y - p0.y);
  const float lx = (float)(p3.x - p0.x), ly = (float)(p3.y - p0.y);
  const float h = code1d_fast_length(hx * hx + hy * hy);
  const int32_t l = (int32_t)code1d_fast_length(lx * lx + ly * ly);
  const float row_step = (float)(int32_t)h / (float)kCode1dStripHeight;
  float column_step = 1.0f;
  int32_t cut = l;
  // Shrinks long or coarse codes to about 23 pixels per element and at most 512 columns. l = 1000
  // with width 46 gives cut 500 and step 2; width 10 would give 2300, so cut is 512 and the step
  // about 1.95. The strip is never stretched.
  if (l > kCode1dStripWidth || cand->element_width > 23) {
    const int32_t ew = cand->element_width;
    const int64_t scaled = ew > 0 ? (int64_t)((float)l / (float)ew * 23.0f) : (int64_t)l;
    cut = (int32_t)(scaled < kCode1dStripWidth ? scaled : kCode1dStripWidth);
    column_step = cut > 0 ? (float)l / (float)cut : 1.0f;
  }
  if (cut > kCode1dStripWidth) cut = kCode1dStripWidth;
  if (cut < 0) cut = 0;
  code2d_trace(trace, 2);
  if (cut > 0)
    code1d_cut_strip_bilinear(image, p0, cand->code_angle, cand->edge_angle, column_step,
                              row_step, strip, Code2dSize{cut, kCode1dStripHeight}, trace);
  // Each row moves to an equal or higher address, so going backwards keeps unread rows intact. A
  // row can overlap its own target, hence memmove: with cut 400, row 1 goes from 400..799 to
  // 512..911.
  if (cut < kCode1dStripWidth) {
    // Rows were cut packed; spread them to the 512 stride from the last one.
    for (int32_t r = kCode1dStripHeight - 1; r >= 0; --r) {
      uint8_t* dst = strip + (int64_t)r * kCode1dStripWidth;
      if (cut > 0) memmove(dst, strip + (int64_t)r * cut, (size_t)cut);
      memset(dst + cut, 0, (size_t)(kCode1dStripWidth - cut));
    }
  }
  strip_size->width = kCode1dStripWidth;
  strip_size->height = kCode1dStripHeight;
  // The strip size is constant; this tells how many columns were sampled.
  cand->strip_length = cut;
  cand->strip_height = kCode1dStripHeight;
  return 0;
}
