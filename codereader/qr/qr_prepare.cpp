/*
 * Prepares a grey region for QR reading and judges whether its dark modules merge or stand apart.
 * The geometry helpers work in plain pixels or in 1/4096 units and carry corners from a mirrored
 * or shifted frame back. The discrete decision is a chain over one caller-supplied work block: a
 * window around the centre is thresholded against its local mean, dark pixels are grouped into
 * blobs, and the share of dark area held by the largest blobs gives the answer. The byte count and
 * the carving of that block must describe the same layout.
 */
#include "codereader/qr/qr_prepare.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/code2d/code2d_morph.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr int32_t kWindowHalf = 50;
constexpr int32_t kMinWindow = 10;
constexpr int32_t kMinComponents = 10;
constexpr int32_t kLargeBlob = 2500;
// Blob sizes are binned by 4 pixels and stay below kLargeBlob, so 2500 / 4 = 625 bins cover
// indices 0 to 624. The two constants have to change together.
constexpr int32_t kBins = 625;
constexpr int32_t kSumCap = 1000000;

struct DiscreteWork {
  uint8_t* bin;
  int32_t* labels;
  int32_t* stack;
  int32_t* sums;
  uint32_t* colsum;
  int32_t* hist;
  int32_t capacity;
};

// The window never exceeds 100 x 100 pixels nor the region.
Code2dSize window_bound(Code2dSize size) {
  Code2dSize b{size.width < 2 * kWindowHalf ? size.width : 2 * kWindowHalf,
               size.height < 2 * kWindowHalf ? size.height : 2 * kWindowHalf};
  if (b.width < 0) b.width = 0;
  if (b.height < 0) b.height = 0;
  return b;
}

uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Splits work in a fixed order, each word array rounded up to 8 bytes and the byte image last. The
// sizes must match qr_decide_discrete_work_bytes, and work itself must be aligned for 32-bit
// words.
DiscreteWork carve(uint8_t* work, Code2dSize bound) {
  const uint64_t n = (uint64_t)bound.width * (uint64_t)bound.height;
  DiscreteWork w{};
  uint8_t* p = work;
  w.labels = reinterpret_cast<int32_t*>(p);
  p += align8(4 * n);
  w.stack = reinterpret_cast<int32_t*>(p);
  p += align8(4 * n);
  // Under 8-connectivity there are at most ceil(w / 2) * ceil(h / 2) separate blobs, so this many
  // entries suffice: 100 x 100 pixels allow 2500 blobs against 5002 entries.
  w.capacity = (int32_t)(n / 2 + 2);
  w.sums = reinterpret_cast<int32_t*>(p);
  p += align8(4 * (uint64_t)w.capacity);
  w.colsum = reinterpret_cast<uint32_t*>(p);
  p += align8(4 * (uint64_t)(bound.width + 1));
  w.hist = reinterpret_cast<int32_t*>(p);
  p += align8(4 * (uint64_t)kBins);
  w.bin = p;
  return w;
}

}  // namespace

void qr_sin_cos_4096(float degrees, int32_t* s, int32_t* c) {
  const float a = (float)((double)degrees * M_PI / 180.0);
  *s = (int32_t)(sinf(a) * 4096.0f);
  *c = (int32_t)(cosf(a) * 4096.0f);
}

// The shift by 12 removes the 4096 scale and drops the fraction. A 200 x 100 region with s = c =
// 2896 gives 300 * 2896 >> 12 = 212 for both sides.
Code2dSize qr_rotated_frame(Code2dSize size, int32_t s, int32_t c) {
  const int64_t w = size.width, h = size.height;
  const int64_t as = s < 0 ? -(int64_t)s : s, ac = c < 0 ? -(int64_t)c : c;
  return Code2dSize{(int32_t)((h * as + w * ac) >> 12), (int32_t)((h * ac + w * as) >> 12)};
}

void qr_half_size(const uint8_t* img, int32_t stride, Code2dSize size, uint8_t* out,
                  int32_t out_stride) {
  // One output row at a time, so that the output keeps its own stride.
  const Code2dSize pair{size.width, 2};
  for (int32_t y = 0; y < size.height / 2; ++y) {
    code2d_halve_image(img + (int64_t)(2 * y) * stride, stride, pair,
                       out + (int64_t)y * out_stride, nullptr);
  }
}

void qr_mirror_image(const uint8_t* img, int32_t stride, uint8_t* out, Code2dSize size,
                     int32_t out_stride) {
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* in = img + (int64_t)y * stride;
    uint8_t* o = out + (int64_t)y * out_stride;
    // The input is read from its far end while the output fills from the near one, so out must not
    // overlap img.
    for (int32_t x = 0; x < w; ++x) o[x] = in[w - 1 - x];
  }
}

void qr_map_corners_back(const Code2dPoint in[4], Code2dPoint out[4], int32_t mirror,
                         int32_t f1, int32_t f2, Code2dPoint a, Code2dPoint b, Code2dSize size) {
  for (int k = 0; k < 4; ++k) {
    Code2dPoint p = in[k];
    // The flip comes before the shift because it is relative to size.width: in a width of 100, x =
    // 10 becomes 89 and only then moves by a.x - b.x.
    if (mirror == 1) p.x = size.width - 1 - p.x;
    if (f1 != 0 || f2 != 0) {
      p.x -= b.x - a.x;
      p.y -= b.y - a.y;
      if (p.x < 0) p.x = 0;
      if (p.y < 0) p.y = 0;
    }
    out[k] = p;
  }
}

void qr_rotate_points(const Code2dPoint* in, int32_t count, float degrees, Code2dPoint centre,
                      Code2dPoint* out, Code2dSize size) {
  const float a = (float)((double)degrees * M_PI / 180.0);
  const float sn = sinf(a), cs = cosf(a);
  for (int32_t i = 0; i < count; ++i) {
    const float dx = (float)(in[i].x - centre.x), dy = (float)(in[i].y - centre.y);
    // The turned offset is truncated towards zero before the centre is added. Both results exist
    // before out[i] is written, which is what lets in equal out.
    const int32_t x = (int32_t)(dx * cs + dy * sn) + centre.x;
    const int32_t y = (int32_t)(dy * cs - dx * sn) + centre.y;
    out[i].x = clampi(x, 0, size.width - 1);
    out[i].y = clampi(y, 0, size.height - 1);
  }
}

// Keeps one sum per column over the window's rows and slides a second sum across those columns, so
// the cost per pixel does not grow with side. out is packed at size.width bytes per row.
void qr_mean_threshold_window(const uint8_t* win, int32_t stride, Code2dSize size, uint8_t* out,
                              int32_t side, uint32_t* colsum) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  const int32_t lo = side / 2, hi = side - lo;  // window rows/columns -lo .. hi - 1
  const uint32_t area = (uint32_t)side * (uint32_t)side;
  for (int32_t x = 0; x < w; ++x) {
    uint32_t s = 0;
    for (int32_t d = -lo; d < hi; ++d) s += win[(int64_t)clampi(d, 0, h - 1) * stride + x];
    colsum[x] = s;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = win + (int64_t)y * stride;
    uint8_t* o = out + (int64_t)y * w;
    uint32_t sum = 0;
    for (int32_t d = -lo; d < hi; ++d) sum += colsum[clampi(d, 0, w - 1)];
    for (int32_t x = 0; x < w; ++x) {
      // A pixel must be about a tenth darker than its surroundings. With side 12, p = 90 gives 100
      // * 144 = 14400 and is dark only if the sum is larger. On a flat area of 100 the left side
      // is 111 * 144 = 15984 against 14400, so the result is 0.
      o[x] = (uint32_t)(10 * row[x] / 9) * area < sum ? 1 : 0;
      // Column x + hi enters and x - lo leaves. Both are clamped as in the starting sum, so
      // repeated edge columns are added and removed consistently.
      sum += colsum[clampi(x + hi, 0, w - 1)];
      sum -= colsum[clampi(x - lo, 0, w - 1)];
    }
    if (y + 1 < h) {
      const uint8_t* add = win + (int64_t)clampi(y + hi, 0, h - 1) * stride;
      const uint8_t* sub = win + (int64_t)clampi(y - lo, 0, h - 1) * stride;
      for (int32_t x = 0; x < w; ++x) colsum[x] = colsum[x] + add[x] - sub[x];
    }
  }
  memset(out, 0, (size_t)w);
  memset(out + (int64_t)(h - 1) * w, 0, (size_t)w);
  for (int32_t y = 0; y < h; ++y) {
    out[(int64_t)y * w] = 0;
    out[(int64_t)y * w + w - 1] = 0;
  }
}

int32_t qr_label_components(const uint8_t* bin, Code2dSize size, int32_t stride, int32_t* stack,
                            int32_t* labels, int32_t* sums, int32_t capacity) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return 0;
  // A nonzero label also marks a pixel as visited, so the map has to start at zero.
  memset(labels, 0, sizeof(int32_t) * (size_t)w * (size_t)h);
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t at = y * w + x;
      if (bin[(int64_t)y * stride + x] == 0 || labels[at] != 0) continue;
      // Label 0 is never issued, so a capacity of 10 allows 9 labels. A further blob ends the scan
      // and the remaining pixels keep label 0.
      if (n + 1 >= capacity) return n;
      const int32_t label = ++n;
      int32_t count = 0, top = 0;
      labels[at] = label;
      stack[top++] = at;
      while (top > 0) {
        const int32_t p = stack[--top];
        if (count < kSumCap) ++count;
        const int32_t py = p / w, px = p % w;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          const int32_t qy = py + dy;
          if (qy < 0 || qy >= h) continue;
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t qx = px + dx;
            if (qx < 0 || qx >= w) continue;
            const int32_t q = qy * w + qx;
            if (labels[q] != 0 || bin[(int64_t)qy * stride + qx] == 0) continue;
            labels[q] = label;  // marked when pushed, so the stack never exceeds w h
            stack[top++] = q;
          }
        }
      }
      sums[label] = count;
    }
  }
  return n;
}

uint64_t qr_decide_discrete_work_bytes(Code2dSize size) {
  const Code2dSize b = window_bound(size);
  const uint64_t n = (uint64_t)b.width * (uint64_t)b.height;
  return align8(4 * n) * 2 + align8(4 * (n / 2 + 2)) + align8(4 * (uint64_t)(b.width + 1)) +
         align8(4 * (uint64_t)kBins) + n;
}

// The result is 0 from the start and stays so on the early returns: a window side under 10 pixels,
// fewer than 10 blobs, or a blob of 2500 pixels or more.
void qr_decide_discrete(const uint8_t* img, int32_t stride, Code2dSize size, Code2dPoint centre,
                        int32_t* discrete, uint8_t* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137100);
  *discrete = 0;
  const int32_t x0 = centre.x - kWindowHalf > 0 ? centre.x - kWindowHalf : 0;
  const int32_t y0 = centre.y - kWindowHalf > 0 ? centre.y - kWindowHalf : 0;
  const int32_t x1 = centre.x + kWindowHalf < size.width - 1 ? centre.x + kWindowHalf
                                                              : size.width - 1;
  const int32_t y1 = centre.y + kWindowHalf < size.height - 1 ? centre.y + kWindowHalf
                                                               : size.height - 1;
  // x1 and y1 are exclusive, so the window is at most 100 x 100 and fits the buffers sized by
  // window_bound.
  const Code2dSize win{x1 - x0, y1 - y0};
  if (win.width < kMinWindow || win.height < kMinWindow) return;
  DiscreteWork wk = carve(work, window_bound(size));
  qr_mean_threshold_window(img + (int64_t)y0 * stride + x0, stride, win, wk.bin, 12, wk.colsum);
  code2d_trace(trace, 137101);
  const int32_t n = qr_label_components(wk.bin, win, win.width, wk.stack, wk.labels, wk.sums,
                                        wk.capacity);
  if (n < kMinComponents) return;
  memset(wk.hist, 0, sizeof(int32_t) * kBins);
  int64_t total = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // Has to precede the histogram update, since it keeps the index at 624 or below.
    if (wk.sums[i] >= kLargeBlob) return;
    ++wk.hist[wk.sums[i] / 4];
    total += wk.sums[i];
  }
  int64_t s10 = 0, s2 = 0;
  int32_t left10 = 10, left2 = 2;
  // Walks down from the largest sizes and adds up bin numbers for the top ten and the top two
  // blobs. Bin 0 would add nothing and is left out.
  for (int32_t bin = kBins - 1; bin > 0 && left10 > 0; --bin) {
    const int32_t c = wk.hist[bin];
    if (c == 0) continue;
    const int32_t t10 = c < left10 ? c : left10;
    const int32_t t2 = c < left2 ? c : left2;
    s10 += (int64_t)bin * t10;
    s2 += (int64_t)bin * t2;
    left10 -= t10;
    left2 -= t2;
  }
  code2d_trace(trace, 137102);
  // Bin numbers count units of 4 pixels, hence total / 4. A hundred blobs of 40 pixels give s10 =
  // 100 and total = 4000; 200 < 1000 means 1. Two blobs of 1000 and twenty of 20 give s10 = 540,
  // s2 = 500 and total = 2400; 1080 is not below 600, but 1000 is above it, so 0.
  if (2 * s10 < total / 4) {
    *discrete = 1;
  } else if (2 * s2 > total / 4) {
    *discrete = 0;
  } else {
    *discrete = 2;
  }
}

void qr_erode_image(const uint8_t* img, int32_t stride, uint8_t* out, int32_t out_stride,
                    Code2dSize size, uint8_t* temp) {
  code2d_erode3x3(img, stride, out, out_stride, size, temp);
}
