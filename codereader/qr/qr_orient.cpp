/*
 * Estimates up to two dominant directions, as whole degrees modulo 90, from the magnitude spectrum
 * of a gradient image. Helpers crop, thin out and brightness-limit a window and turn it into the
 * gradient image that the spectral entry points take. These run two passes, first a window about
 * the centre and then nearly the whole image; each pads a region to a square, transforms it, sums
 * the spectrum along rays and picks peaks. The passes share one OrientWork: acc and dir add up
 * over both, while the ray and profile buffers hold the latest pass. The second pass merges its
 * peaks with the record of the first, so the order is fixed.
 */
#include "codereader/qr/qr_orient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "codereader/code2d/code2d_orient_fft.h"

namespace {

int32_t clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return (int32_t)v;
}

// Negating INT32_MIN would overflow, so it saturates to the largest value.
int32_t abs32(int32_t v) { return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v; }

// Brings negative bins into range as well: -4 becomes 86.
int mod90(int i) { return ((i % 90) + 90) % 90; }

}  // namespace

// Cosine and sine pairs in 16-bit fixed point for -3 to 92 degrees, so entry e stands for e - 3
// degrees. The three extra degrees at the start and the surplus at the end let every bin from 0 to
// 89 be summed over a window of seven rays. The table is built once on first use and the pointer
// stays valid.
const int32_t* orient_ray_angles() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t;
    const double pi = 3.14159265358979323846;
    for (int d = -3; d <= 92; ++d) {
      t.push_back((int32_t)std::floor(std::cos(d * pi / 180.0) * 65536.0));
      t.push_back((int32_t)std::floor(std::sin(d * pi / 180.0) * 65536.0));
    }
    return t;
  }();
  return table.data();
}

// Reads all eight neighbours, so x and y must be at least one pixel away from each border. The sum
// |gx| + |gy| is at most 1530, as the two opposite corners cancel; a straight vertical step from 0
// to 255 gives 1020.
int32_t orient_sobel_at(const uint8_t* p, int32_t stride, int32_t x, int32_t y) {
  const uint8_t* a = p + (int64_t)(y - 1) * stride;
  const uint8_t* b = a + stride;
  const uint8_t* c = b + stride;
  const int32_t gx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
  const int32_t gy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
  return std::abs(gx) + std::abs(gy);
}

// Each side is cut at the image border on its own, so the centre need not stay in the middle. With
// x = 190, half 50 and width 200 the window is 140..199: width 60, new centre 50 and reach 9, the
// distance to the nearer side.
void orient_crop_window(Code2dSize image, Code2dPoint* centre, int32_t half, Code2dPoint* origin,
                        Code2dSize* size, Code2dPoint* reach) {
  const int32_t cx = centre->x, cy = centre->y;
  const int32_t x0 = std::max(cx - half, 0), x1 = std::min(cx + half, image.width - 1);
  const int32_t y0 = std::max(cy - half, 0), y1 = std::min(cy + half, image.height - 1);
  *origin = {x0, y0};
  *size = {x1 - x0 + 1, y1 - y0 + 1};
  *reach = {std::min(std::abs(cx - x0), std::abs(x1 - cx)),
            std::min(std::abs(cy - y0), std::abs(y1 - cy))};
  *centre = {cx - x0, cy - y0};
}

// Takes the top left pixel of each block without averaging and drops an incomplete last block:
// width 101 at factor 2 gives 50. The output is packed, its row length being the new width.
void orient_downsample(const uint8_t* src, int32_t stride, Code2dSize size, int32_t factor,
                       uint8_t* dst, Code2dSize* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122014);
  if (factor < 1) factor = 1;
  *out = {size.width / factor, size.height / factor};
  if (out->height >= 1)
    for (int32_t j = 0; j < out->height; ++j)
      for (int32_t i = 0; i < out->width; ++i)
        dst[(int64_t)j * out->width + i] = src[(int64_t)j * factor * stride + i * factor];
  code2d_trace(trace, 122017);
}

void orient_copy_window(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                        uint32_t* histogram, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122023);
  const int32_t w = size.width, h = size.height;
  std::memset(histogram, 0, 256 * sizeof(uint32_t));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ++histogram[src[(int64_t)y * stride + x]];
  const uint32_t q = (uint32_t)((int64_t)w * h / 5);
  int32_t bright = 255;
  // Walks down until a fifth of the pixels has been counted, and ends one level below the last one
  // added. If all pixels are 200, bright becomes 199. The walk for dark mirrors this and ends one
  // level above.
  for (uint32_t count = 0; bright > 0 && count < q; --bright) count += histogram[bright];
  int32_t dark = 0;
  if (q > 0) {
    uint32_t count = 0;
    while (dark < 255 && count < q) count += histogram[dark++];
  }
  // Brightness is limited if the two levels are more than 15 apart, if dark is above 128 or if
  // bright is at least 67 (3 * 67 = 201). Other windows, dim and low in contrast, are copied
  // unchanged. The histogram describes the source in both cases.
  const bool clamp = bright - dark > 15 || dark > 128 || 3 * bright > 200;
  code2d_trace(trace, clamp ? 122029 : 122033);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + (int64_t)y * stride;
    uint8_t* d = dst + (int64_t)y * w;
    if (!clamp) {
      std::memcpy(d, s, (size_t)std::max(w, 0));
      continue;
    }
    for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)std::min<int32_t>(s[x], bright);
  }
  code2d_trace(trace, 122036);
}

void orient_edge_statistics(const uint8_t* plane, int32_t stride, Code2dSize size,
                            Code2dPoint centre, int32_t radius, int32_t* scale,
                            CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122052);
  int64_t sum = 0, count = 0;
  int32_t best = 0;
  for (int32_t j = 0; j < radius; ++j) {
    // Samples every second pixel of the square of side 2 * radius, leaving out positions whose
    // Sobel neighbours would fall outside the plane.
    const int32_t y = centre.y - radius + 2 * j;
    if (y < 1 || y > size.height - 2) continue;
    for (int32_t i = 0; i < radius; ++i) {
      const int32_t x = centre.x - radius + 2 * i;
      if (x < 1 || x > size.width - 2) continue;
      const int32_t g = orient_sobel_at(plane, stride, x, y);
      if (g > 0) {
        sum += g;
        ++count;
      }
      best = std::max(best, g);
    }
  }
  code2d_trace(trace, 122058);
  // Flat samples are left out of the mean, so plain background does not lower it. The scale is the
  // rounded number of 255 steps in the average of maximum and mean: 1020 and 200 give 610, and 610
  // / 255 + 0.5 truncates to 2. It is at most 6.
  const int32_t mean = count > 0 ? (int32_t)(sum / count) : 0;
  *scale = (int32_t)(((best + mean) >> 1) / 255.0 + 0.5);
  code2d_trace(trace, 122059);
}

void orient_gradient_image(const uint8_t* plane, int32_t stride, Code2dSize size, int32_t scale,
                           int32_t* gradient, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122062);
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  // The clear supplies the one-pixel frame that the Sobel loop cannot compute.
  std::memset(gradient, 0, sizeof(int32_t) * (size_t)w * (size_t)h);
  code2d_trace(trace, scale < 2 ? 122063 : 122067);
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      const int32_t g = orient_sobel_at(plane, stride, x, y);
      int32_t v;
      if (scale < 2)
        v = std::min(g, 255);
      else
        v = g > 10 ? std::min(g / scale, 255) : 0;
      gradient[(int64_t)y * w + x] = v;
    }
  code2d_trace(trace, 122073);
}

// The region sits at the top left and zeros fill the rest, so the pixel spacing stays equal on
// both axes and angles are kept. dst must hold the square of the longer side, and stride counts
// elements, not bytes.
void orient_region_to_square(const int32_t* src, int32_t stride, Code2dSize region, int32_t* dst,
                             int32_t* side, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122107);
  const int32_t w = region.width, h = region.height, s = std::max(w, h);
  *side = s;
  if (w < 1 || h < 1) return;
  std::memset(dst, 0, sizeof(int32_t) * (size_t)s * (size_t)s);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dst + (int64_t)y * s, src + (int64_t)y * stride, sizeof(int32_t) * (size_t)w);
  code2d_trace(trace, 122114);
}

namespace {

// Transforms the rows, stores the results transposed so that the second round reads each column as
// one contiguous line, and writes the spectrum back in normal orientation. The transform works in
// place on the line buffers. The magnitude is |re| + |im|, which avoids a square root.
template <int N>
void fft2d(const int32_t* in, OrientWork* work) {
  int32_t* re = work->line_re;
  int32_t* im = work->line_im;
  for (int r = 0; r < N; ++r) {
    std::memcpy(re, in + r * N, sizeof(int32_t) * N);
    std::memset(im, 0, sizeof(int32_t) * N);
    orient_fft<N, 16>(re, im);
    for (int c = 0; c < N; ++c) {
      work->trans_re[c * N + r] = re[c];
      work->trans_im[c * N + r] = im[c];
    }
  }
  for (int c = 0; c < N; ++c) {
    std::memcpy(re, work->trans_re + c * N, sizeof(int32_t) * N);
    std::memcpy(im, work->trans_im + c * N, sizeof(int32_t) * N);
    orient_fft<N, 10>(re, im);
    for (int r = 0; r < N; ++r)
      work->spectrum[r * N + c] = orient_fft_detail::wrap_add(abs32(re[r]), abs32(im[r]));
  }
}

}  // namespace

void orient_fft2d_64(const int32_t* in, OrientWork* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122092);
  fft2d<64>(in, work);
  code2d_trace(trace, 122124);
}

void orient_fft2d_128(const int32_t* in, OrientWork* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122132);
  fft2d<128>(in, work);
  code2d_trace(trace, 122163);
}

// Swapping opposite quadrants moves the zero frequency from index 0 to (n / 2, n / 2), the point
// the rays turn about. n must be even.
void orient_centre_spectrum(int32_t* p, int32_t n, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122192);
  const int32_t c = n / 2;
  for (int32_t y = 0; y < c; ++y)
    for (int32_t x = 0; x < c; ++x) {
      std::swap(p[y * n + x], p[(y + c) * n + x + c]);
      std::swap(p[y * n + x + c], p[(y + c) * n + x]);
    }
  // Clears the lowest frequencies around the centre, which each ray crosses and which would add
  // the same large amount to all of them. The disc has radius 4, but offset +4 is not reached on
  // either axis.
  for (int32_t dy = -4; dy <= 3; ++dy)
    for (int32_t dx = -4; dx <= 3; ++dx)
      if (dx * dx + dy * dy <= 16) p[(c + dy) * n + c + dx] = 0;
  code2d_trace(trace, 122199);
}

void orient_radial_profile(const int32_t* p, int32_t n, int32_t rays, OrientWork* work,
                           CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122202);
  // Rays longer than the spectrum would leave it.
  rays = std::min(rays, n - 4);
  const int32_t c = n / 2;
  int32_t* t = work->offsets_a;
  // Offsets run through the centre to both sides: 60 rays give -30..29, which at n = 64 keeps the
  // positions and their neighbours inside the spectrum.
  for (int32_t k = 0; k < rays; ++k) t[k] = k - rays / 2;
  const int32_t* ang = orient_ray_angles();
  int32_t* u = work->ray_upper;
  int32_t* v = work->ray_plain;
  for (int e = 0; e < 96; ++e) {
    const int32_t co = ang[2 * e], si = ang[2 * e + 1];
    int64_t su = 0, sv = 0;
    for (int32_t k = 0; k < rays; ++k) {
      // This ray is perpendicular to the second one, at the table angle plus 90 degrees. Over the
      // range of angles it is the steeper of the pair around 0 degrees, so it is widened by its
      // left and right neighbours, whereas the other is widened by those above and below.
      int32_t x = c + ((-t[k] * si) >> 16), y = c + ((t[k] * co) >> 16);
      su += (int64_t)p[y * n + x - 1] + p[y * n + x] + p[y * n + x + 1];
      x = c + ((t[k] * co) >> 16);
      y = c + ((t[k] * si) >> 16);
      sv += (int64_t)p[(y - 1) * n + x] + p[y * n + x] + p[(y + 1) * n + x];
    }
    u[e] = clamp32(su);
    v[e] = clamp32(sv);
  }
  // Bin b adds rays b to b + 6, which are b - 3 to b + 3 degrees. min_profile is high only if both
  // perpendicular directions are strong, as in a grid. acc and dir are added to, not set, so they
  // must be cleared before the first pass; dir keeps the directions apart, the second ray in 0..89
  // and the perpendicular one in 90..179.
  for (int b = 0; b < 90; ++b) {
    int64_t su = 0, sv = 0;
    for (int k = 0; k < 7; ++k) {
      su += u[b + k];
      sv += v[b + k];
    }
    const int32_t su32 = clamp32(su), sv32 = clamp32(sv);
    work->min_profile[b] = std::min(su32, sv32);
    work->sum_profile[b] = clamp32(su + sv);
    work->acc[b] = clamp32((int64_t)work->acc[b] + su + sv);
    work->dir[b] = clamp32((int64_t)work->dir[b] + (sv32 >> 3));
    work->dir[b + 90] = clamp32((int64_t)work->dir[b + 90] + (su32 >> 3));
  }
  code2d_trace(trace, 122214);
}

namespace {

struct ProfileShape {
  int32_t lo, hi, range, mid;
};

// mid lies halfway between the lowest and highest of the 90 bins and is the threshold a peak must
// exceed.
ProfileShape shape_of(const int32_t* h) {
  ProfileShape s{h[0], h[0], 0, 0};
  for (int i = 1; i < 90; ++i) {
    s.lo = std::min(s.lo, h[i]);
    s.hi = std::max(s.hi, h[i]);
  }
  s.range = clamp32((int64_t)s.hi - s.lo);
  s.mid = clamp32((int64_t)s.lo + (s.range >> 1));
  return s;
}

// Valid for bins 1 to 88 only. A plateau of equal values is not a maximum.
bool strict_max90(const int32_t* h, int i) { return h[i] > h[i - 1] && h[i] > h[i + 1]; }

}  // namespace

// Compares how much peak height lies outside the main peak, relative to the range of each profile.
// With range 100, mid 50 and peaks of 100, 80 and 60, the excesses add up to 90; taking off the 50
// of the best peak leaves 40, a clutter of 0.4. If either profile is flat the answer is false,
// which also avoids a division by zero.
bool orient_profile_is_cluttered(const int32_t* first, const int32_t* second,
                                 CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122223);
  const int32_t* hs[2] = {first, second};
  float clutter[2];
  int k = 0;
  for (int p = 0; p < 2; ++p) {
    const int32_t* h = hs[p];
    const ProfileShape s = shape_of(h);
    if (s.range == 0) {
      code2d_trace(trace, 122244);
      return false;
    }
    float e = 0.0f;
    int32_t best = h[k];
    // For the second profile the reference starts at the peak bin found in the first, as k is
    // reset only here.
    if (p == 0) best = h[k = 0];
    for (int i = 1; i <= 88; ++i) {
      if (!strict_max90(h, i) || h[i] <= s.mid) continue;
      e += (float)((int64_t)h[i] - s.mid);
      if (h[i] > best) {
        best = h[i];
        k = i;
      }
    }
    clutter[p] = (float)((double)((int64_t)std::trunc(e) - h[k] + s.mid) / (double)s.range);
  }
  code2d_trace(trace, 122244);
  return clutter[0] > clutter[1];
}

// Finds the highest peak and the best further one at least 11 bins away. Bin 0 is the main peak
// unless a local maximum above mid exceeds it. lm receives 90 entries, zero wherever there is no
// qualifying peak.
void orient_pick_pass_peaks(const int32_t* h, int32_t pass, int32_t* lm, OrientPassRecord* rec,
                            CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122248);
  const ProfileShape s = shape_of(h);
  const int32_t t = s.mid;
  lm[0] = lm[89] = 0;
  int m = 0;
  int32_t best = h[0];
  for (int i = 1; i <= 88; ++i) {
    lm[i] = (strict_max90(h, i) && h[i] > t) ? h[i] : 0;
    if (lm[i] > best) {
      best = lm[i];
      m = i;
    }
  }
  // A second peak must not be overtopped by any bin from ten below it to nine above, which rejects
  // bumps on the flank of a higher one. The window stops at the ends and does not wrap.
  auto clear_window = [&](int i) {
    const int w0 = i < 11 ? 0 : i - 10, w1 = std::min(i + 10, 89);
    for (int j = w0; j < w1; ++j)
      if (h[j] > h[i]) return false;
    return true;
  };
  int left = 0, right = std::min(m + 10, 89);
  bool has_left = false, has_right = false;
  for (int i = 0; i <= m - 11; ++i)
    if (lm[i] >= 2 && lm[i] > lm[left] && clear_window(i)) {
      left = i;
      has_left = true;
    }
  // The search starts from bin m + 10 as reference, and a candidate has to be strictly higher than
  // it. For m = 40, peaks can be taken from 0..29 on the left and 51..89 on the right.
  for (int i = right; i <= 89; ++i)
    if (lm[i] >= 2 && lm[i] > lm[right] && clear_window(i)) {
      right = i;
      has_right = true;
    }
  rec->main = (float)m;
  // Without a second peak the field holds a filler outside the 90 bins, 235 for pass 1 and 215 for
  // pass 2, so found must be checked first. With peaks on both sides the higher wins, and a tie
  // goes to the right.
  if (!has_left && !has_right) {
    rec->found = 0;
    rec->second = (float)(255 - 20 * pass);
  } else {
    rec->found = 1;
    if (has_left && has_right)
      rec->second = (float)(lm[left] > lm[right] ? left : right);
    else
      rec->second = (float)(has_left ? left : right);
  }
  code2d_trace(trace, 122284);
}

void orient_merge_passes(const OrientPassRecord* p1, const OrientPassRecord* p2,
                         OrientMergedPeaks* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122293);
  const int m1 = (int)p1->main, m2 = (int)p2->main;
  int d;
  // Distance between the main peaks of both passes. If one of them is bin 0 the distance may go
  // round the end: 87 against 0 gives 3.
  if (m1 != 0 && m2 != 0)
    d = std::abs(m1 - m2);
  else if (m2 == 0)
    d = std::min(std::abs(90 - m1), m1);
  else
    d = std::min(std::abs(m2 - 90), m2);
  // The main peak of pass 2 is kept in every case; the branches only choose the second. Its own
  // second peak comes first, then what pass 1 offers: its main peak if more than 5 bins away,
  // otherwise its second. With no second peak in either pass, main peaks more than 5 bins apart
  // still yield two directions.
  if (p2->found)
    *out = {1, (uint32_t)m2, (uint32_t)p2->second};
  else if (p1->found)
    *out = {1, (uint32_t)m2, d > 5 ? (uint32_t)m1 : (uint32_t)p1->second};
  else if (d > 5)
    *out = {1, (uint32_t)m2, (uint32_t)m1};
  else
    *out = {0, (uint32_t)m2, 255};
  code2d_trace(trace, 122298);
}

namespace {

// Moves a bin to the highest strict local maximum within 11 bins, wrapping at 90, so a = 3 also
// looks at bins 82 to 89. On equal heights a itself wins if it is a maximum, and with no maximum
// in reach it is returned unchanged.
int refine_bin(const int32_t* h, int a) {
  auto is_max = [&](int k) { return h[mod90(k)] > h[mod90(k - 1)] && h[mod90(k)] > h[mod90(k + 1)]; };
  int best = -1;
  if (is_max(a)) best = mod90(a);
  for (int k = a - 11; k <= a + 11; ++k) {
    if (!is_max(k)) continue;
    if (best < 0 || h[mod90(k)] > h[best]) best = mod90(k);
  }
  return best < 0 ? mod90(a) : best;
}

}  // namespace

void orient_refine_peak_bins(const int32_t* acc, const OrientMergedPeaks* peaks, float* r1,
                             float* r2, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122301);
  const int a = refine_bin(acc, (int)peaks->main);
  if (!peaks->found) {
    *r1 = (float)a;
    *r2 = kOrientNoAngle;
  } else {
    const int b = refine_bin(acc, (int)peaks->second);
    // The angle with more energy over both passes is reported first, even if the merge ranked it
    // second.
    const bool swap = acc[b] > acc[a];
    *r1 = (float)(swap ? b : a);
    *r2 = (float)(swap ? a : b);
  }
  code2d_trace(trace, 122319);
}

// Picks peaks on min_profile, or on acc if min_profile is the more cluttered of the two. Pass 1
// only fills its record; the result is written in pass 2, and only when the record of pass 1 is
// supplied.
void orient_evaluate_pass(OrientWork* work, int32_t pass, OrientPassRecord* record,
                          const OrientPassRecord* first, OrientResult* result,
                          CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122222);
  const int32_t* h =
      orient_profile_is_cluttered(work->min_profile, work->acc, trace) ? work->acc
                                                                       : work->min_profile;
  orient_pick_pass_peaks(h, pass, work->scratch, record, trace);
  if (pass == 2 && first != nullptr) {
    OrientMergedPeaks merged;
    orient_merge_passes(first, record, &merged, trace);
    float r1, r2;
    orient_refine_peak_bins(work->acc, &merged, &r1, &r2, trace);
    result->angle1 = r1;
    result->angle2 = merged.found ? r2 : kOrientNoAngle;
    result->upper1 = work->ray_upper[(int)r1] > work->ray_plain[(int)r1] ? 1u : 0u;
    // upper2 is left untouched when there is no second angle, so read it only if angle2 is not
    // kOrientNoAngle.
    if (merged.found)
      result->upper2 = work->ray_upper[(int)r2] > work->ray_plain[(int)r2] ? 1u : 0u;
  }
  code2d_trace(trace, 122320);
}

namespace {

// One pass: region to square, transform at 64 or 128 points, ray profile, evaluation.
void spectral_pass(const int32_t* gradient, Code2dSize size, Code2dPoint region_origin,
                   Code2dSize region, bool large, int32_t pass, OrientPassRecord* record,
                   const OrientPassRecord* first, OrientResult* result, OrientWork* work,
                   CodeRecgTraceWord* trace) {
  // An empty region yields a record without a second peak and leaves result as the caller set it,
  // which also applies to pass 2 on an image of 4 pixels or less in width or height.
  if (region.width < 1 || region.height < 1) {
    *record = {0, 0.0f, (float)(255 - 20 * pass)};
    return;
  }
  int32_t s = 0;
  orient_region_to_square(gradient + (int64_t)region_origin.y * size.width + region_origin.x,
                          size.width, region, work->square, &s, trace);
  int32_t n;
  const int32_t* in = work->square;
  if (s == 64 || s == 128) {
    n = s;
  } else {
    n = (large || s >= 128) ? 128 : 64;
    // Nearest-neighbour resampling with a step in 1/1024 pixel. For s = 90 and n = 64 the step is
    // 1440 and the last index is 63 * 1440 >> 10 = 88. Rounding the step down keeps every index
    // below s.
    const int32_t step = (int32_t)((int64_t)s * 1024 / n);
    int32_t ay = 0;
    for (int32_t j = 0; j < n; ++j, ay += step) {
      int32_t ax = 0;
      const int32_t* row = work->square + (int64_t)(ay >> 10) * s;
      for (int32_t i = 0; i < n; ++i, ax += step) work->resampled[j * n + i] = row[ax >> 10];
    }
    in = work->resampled;
  }
  if (n == 64)
    orient_fft2d_64(in, work, trace);
  else
    orient_fft2d_128(in, work, trace);
  orient_centre_spectrum(work->spectrum, n, trace);
  orient_radial_profile(work->spectrum, n, n == 64 ? 60 : 120, work, trace);
  orient_evaluate_pass(work, pass, record, first, result, trace);
}

void spectral_angles(const int32_t* gradient, Code2dSize size, Code2dPoint c, bool large,
                     OrientResult* result, OrientWork* work, CodeRecgTraceWord* trace) {
  std::memset(work->acc, 0, sizeof(int32_t) * 96);
  std::memset(work->dir, 0, sizeof(int32_t) * 180);
  const int32_t r = large ? 64 : 32;
  // The region leaves out x1 and y1, so a window that fits the image is exactly 64 or 128 wide and
  // is transformed without resampling.
  const int32_t x0 = std::max(c.x - r, 0), x1 = std::min(c.x + r, size.width - 1);
  const int32_t y0 = std::max(c.y - r, 0), y1 = std::min(c.y + r, size.height - 1);
  OrientPassRecord first{}, second{};
  spectral_pass(gradient, size, {x0, y0}, {x1 - x0, y1 - y0}, large, 1, &first, nullptr, result,
                work, trace);
  // The second region drops a two-pixel frame, which includes the zero border of the gradient
  // image. work->square must hold the square of its longer side.
  spectral_pass(gradient, size, {2, 2}, {size.width - 4, size.height - 4}, large, 2, &second,
                &first, result, work, trace);
}

}  // namespace

// The first pass looks at up to 64 x 64 pixels. Transforms use 64 points unless the side of the
// region is 128 or more.
void orient_spectral_angles_small(const int32_t* gradient, Code2dSize size, Code2dPoint centre,
                                  OrientResult* result, OrientWork* work,
                                  CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122083);
  spectral_angles(gradient, size, centre, false, result, work, trace);
  code2d_trace(trace, 122321);
}

// The first pass looks at up to 128 x 128 pixels. Transforms use 128 points, except for a region
// whose side is exactly 64.
void orient_spectral_angles_large(const int32_t* gradient, Code2dSize size, Code2dPoint centre,
                                  OrientResult* result, OrientWork* work,
                                  CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122324);
  spectral_angles(gradient, size, centre, true, result, work, trace);
  code2d_trace(trace, 122355);
}
