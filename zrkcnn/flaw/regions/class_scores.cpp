// Class-score maps: cosine similarity against the reference bank, softmax,
// bilinear resize of the class planes and the cropped byte conversion.
#include <cmath>
#include <cstring>

#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"

namespace {

// Single-precision sums in channel order.
float cosine(const float* x, const float* y, int64_t stride, int32_t channels) {
  // Both vectors are walked with the same stride, so a bank entry has to keep its channel planes
  // exactly as far apart as the features do.
  float sxy = 0.0f, syy = 0.0f, sxx = 0.0f;
  for (int32_t c = 0; c < channels; ++c) {
    const float a = x[c * stride], b = y[c * stride];
    sxy += a * b, syy += b * b, sxx += a * a;
  }
  // The floor on the denominator makes an all-zero vector score 0 instead of dividing 0 by 0.
  const double den = std::fmax(std::sqrt(double(syy * sxx)), double(1e-8f));
  return float(double(sxy) / den);
}

}  // namespace

// Mode 0 writes two planes, a score and its negation; other modes write one plane per class. Each
// position is compared only with the same position of the bank entries, and the similarities are
// summed over the entries, not averaged, so the logits grow with the entry count.
extern "C" void ZRKCNN_FLAW_CosineScores(const float* features, float* logits, const float* bank,
                                         int32_t batch, int32_t entries, int32_t fc, int32_t h,
                                         int32_t w, float beta, int32_t group, int32_t fh,
                                         int32_t fw, int32_t classes, int32_t mode) {
  (void)batch;
  if (features == nullptr || logits == nullptr || bank == nullptr || fc <= 0 || h <= 0 || w <= 0)
    return;
  const int64_t p_count = int64_t(h) * w;
  const int64_t entry = int64_t(fc) * fh * fw;
  // Entries sit fh x fw positions apart (the planned grid) and hold the h x w
  // positions of this strip packed; a grid smaller than the features would be
  // read out of place.
  if (int64_t(fh) * fw < p_count || entries < 0 || (mode != 0 && classes <= 0)) {
    // Zeroed logits go through the softmax as equal shares, for example 0.5 each for two planes.
    // The null and size test above returns earlier and leaves the logits untouched.
    std::memset(logits, 0, size_t((mode == 0 ? 2 : classes > 0 ? classes : 0) * p_count) * sizeof(float));
    return;
  }
  if (mode == 0) {
    // A group in this mode is `entries` consecutive entries, with no class dimension.
    const float* g = bank + int64_t(group) * entries * entry;
    for (int64_t p = 0; p < p_count; ++p) {
      float s = 0.0f;
      for (int32_t k = 0; k < entries; ++k)
        s += cosine(features + p, g + k * entry + p, p_count, fc);
      logits[p] = beta * s;
      // The mirrored plane turns the softmax into a two-way decision: beta * s = 1 gives logits 1
      // and -1, so the first plane becomes 1 / (1 + e^-2), about 0.88.
      logits[p_count + p] = -beta * s;
    }
    return;
  }
  // Here a group holds entries x classes entries, with the classes varying fastest: for 3 classes,
  // l = 1 and j = 2 read entry 5 of the group.
  const float* g = bank + int64_t(group) * entries * classes * entry;
  for (int32_t j = 0; j < classes; ++j)
    for (int64_t p = 0; p < p_count; ++p) {
      float s = 0.0f;
      for (int32_t l = 0; l < entries; ++l)
        s += cosine(features + p, g + (int64_t(l) * classes + j) * entry + p, p_count, fc);
      logits[j * p_count + p] = beta * s;
    }
}

// Normalises across the class planes at each position. Every logit is read before the probability
// at the same index is written, so logits and probs may be the same buffer.
extern "C" void ZRKCNN_FLAW_Softmax(const float* logits, float* probs, int32_t classes, int32_t h,
                                    int32_t w) {
  if (logits == nullptr || probs == nullptr || classes <= 0 || h <= 0 || w <= 0) return;
  const int64_t n = int64_t(h) * w;
  for (int64_t p = 0; p < n; ++p) {
    float m = logits[p];
    // Subtracting the maximum keeps the exponentials at or below 1. Finite logits of 100 and 98
    // would overflow a float directly; shifted, they give 1 and 0.135, hence 0.88 and 0.12. The
    // largest term is 1, so the sum can't be 0.
    for (int32_t k = 1; k < classes; ++k) m = std::fmax(m, logits[k * n + p]);
    float sum = 0.0f;
    for (int32_t k = 0; k < classes; ++k) {
      const float e = std::exp(logits[k * n + p] - m);
      probs[k * n + p] = e;
      sum += e;
    }
    for (int32_t k = 0; k < classes; ++k) {
      const float v = probs[k * n + p] / sum;
      probs[k * n + p] = v < 1e-20f ? 0.0f : v;
    }
  }
}

extern "C" void ZRKCNN_FLAW_ResizeBilinear(const float* src, float* dst, int32_t planes,
                                           int32_t src_h, int32_t src_w, int32_t dst_h,
                                           int32_t dst_w) {
  if (src == nullptr || dst == nullptr || src_h <= 0 || src_w <= 0 || dst_h <= 0 || dst_w <= 0)
    return;
  const float ry = float(src_h) / float(dst_h), rx = float(src_w) / float(dst_w);
  const int64_t sp = int64_t(src_h) * src_w, dp = int64_t(dst_h) * dst_w;
  for (int32_t i = 0; i < dst_h; ++i) {
    // Pixel centres are aligned, not corners. From 4 rows to 8, ry is 0.5: row 0 lands at -0.25
    // and is clamped to 0, row 1 at 0.25, and row 7 at 3.25, where y1 stays on row 3 and the edge
    // repeats.
    float fy = (float(i) + 0.5f) * ry - 0.5f;
    if (fy < 0) fy = 0;
    const int32_t y0 = int32_t(fy);
    const float dy = fy - float(y0);
    const int32_t y1 = y0 < src_h - 1 ? y0 + 1 : y0;
    for (int32_t j = 0; j < dst_w; ++j) {
      float fx = (float(j) + 0.5f) * rx - 0.5f;
      if (fx < 0) fx = 0;
      const int32_t x0 = int32_t(fx);
      const float dx = fx - float(x0);
      const int32_t x1 = x0 < src_w - 1 ? x0 + 1 : x0;
      // Positions and weights depend only on the output pixel, so one computation serves all
      // planes. When shrinking, still only four source pixels are blended.
      for (int32_t k = 0; k < planes; ++k) {
        const float* s = src + k * sp;
        const float v = ((1 - dx) * s[int64_t(y1) * src_w + x0] + dx * s[int64_t(y1) * src_w + x1]) * dy +
                        (dx * s[int64_t(y0) * src_w + x1] + (1 - dx) * s[int64_t(y0) * src_w + x0]) * (1 - dy);
        dst[k * dp + int64_t(i) * dst_w + j] = v;
      }
    }
  }
}

extern "C" int32_t ZRKCNN_FLAW_ScoreToBytes(const ZRKCNN_FLAW_PROB* probs, int32_t height,
                                            int32_t width, int32_t crop_rows, int32_t crop_cols,
                                            uint8_t* dst, int32_t** step) {
  // A rejected request also returns 0 and leaves dst untouched; the step cell then stays at 10500
  // instead of reaching 10501.
  zrkcnn_flaw::step_mark(step, 10500);
  if (probs == nullptr || probs->data == nullptr || dst == nullptr) return 0;
  const int32_t out_h = height - crop_rows, out_w = width - crop_cols;
  // An odd crop drops its extra row or column at the bottom or right: height 10 with crop_rows 3
  // keeps rows 1 to 7.
  const int32_t r0 = crop_rows / 2, c0 = crop_cols / 2;
  // The crop must lie inside the record's planes.
  if (crop_rows < 0 || crop_cols < 0 || out_h <= 0 || out_w <= 0 || r0 + out_h > probs->height ||
      c0 + out_w > probs->width || probs->n <= 0 || probs->planes <= 0)
    return 0;
  const int64_t pitch = probs->width;
  const int64_t plane = int64_t(probs->height) * pitch;
  const int64_t total = int64_t(probs->n) * probs->planes;
  uint8_t* d = dst;
  for (int64_t k = 0; k < total; ++k) {
    const float* s = probs->data + k * plane;
    for (int32_t y = 0; y < out_h; ++y) {
      const float* row = s + (r0 + y) * pitch + c0;
      // Output is packed without pitch, plane after plane. The conversion truncates, so 0.5
      // becomes 127 and only 1.0 reaches 255; values must lie in 0 to 1 to fit a byte.
      for (int32_t x = 0; x < out_w; ++x) *d++ = uint8_t(int32_t(255.0f * row[x]));
    }
  }
  zrkcnn_flaw::step_mark(step, 10501);
  return 0;
}
