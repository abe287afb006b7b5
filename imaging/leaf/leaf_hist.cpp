// Grey-level histograms (counts, masked counts, shares) and equalisation.
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"

namespace {

inline int64_t pixel_count(ZRK_SIZE s) {
  return (s.width < 1 || s.height < 1) ? 0 : (int64_t)s.width * (int64_t)s.height;
}

// Counts of every grey value, in counters of type C.
template <typename C>
void count_values(const uint8_t* src, int32_t pitch, ZRK_SIZE size, C counts[256]) {
  memset(counts, 0, 256 * sizeof(C));
  if (size.width < 1 || size.height < 1) return;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* r = src + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < size.width; ++x) ++counts[r[x]];
  }
}

}  // namespace

extern "C" {

void zrkprepro_hist256(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint32_t counts[256]) {
  count_values(src, pitch, size, counts);
}

void zrkprepro_hist256_masked(const uint8_t* src, int32_t pitch, const uint8_t* mask,
                              int32_t mask_pitch, ZRK_SIZE size, uint32_t counts[256]) {
  memset(counts, 0, 256 * sizeof(uint32_t));
  if (size.width < 1 || size.height < 1) return;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* r = src + (ptrdiff_t)y * pitch;
    const uint8_t* m = mask + (ptrdiff_t)y * mask_pitch;
    for (int32_t x = 0; x < size.width; ++x) counts[r[x]] += m[x] != 0;
  }
}

// share = count * (1 / float(w h)); an empty plane gives all zeros.
void zrkprepro_hist256_norm(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float shares[256]) {
  // Counts in 64 bits: a float counter stops growing at 2^24, which a large
  // flat plane reaches; exact counts converted to float are the same below that.
  uint64_t counts[256];
  count_values(src, pitch, size, counts);
  const int64_t n = pixel_count(size);
  const float r = n ? 1.0f / (float)n : 0.0f;
  for (int v = 0; v < 256; ++v) shares[v] = (float)counts[v] * r;
}

// Consecutive pixels go to four tables (16-pixel stripes of 64-pixel blocks,
// the row's rest to table 0) so runs of one value do not hit one counter
// back to back; share = float(count) / float(w h), a true division.
void zrkprepro_hist256_fast(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float shares[256]) {
  uint32_t t[4][256];
  memset(t, 0, sizeof(t));
  const int64_t n = pixel_count(size);
  if (n == 0) {
    memset(shares, 0, 256 * sizeof(float));
    return;
  }
  uint64_t total[256] = {0};
  const int32_t w = size.width, whole = w & ~63;
  uint64_t pending = 0;  // pixels in the 32-bit tables since the last fold
  for (int32_t y = 0; y < size.height; ++y) {
    // Fold into 64-bit totals before a 32-bit table could wrap.
    if (pending + (uint64_t)w > 0xFFFFFFFFull) {
      for (int v = 0; v < 256; ++v) total[v] += (uint64_t)t[0][v] + t[1][v] + t[2][v] + t[3][v];
      memset(t, 0, sizeof(t));
      pending = 0;
    }
    pending += (uint64_t)w;
    const uint8_t* r = src + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < whole; x += 64) {
      for (int i = 0; i < 16; ++i) {
        ++t[0][r[x + i]];
        ++t[1][r[x + 16 + i]];
        ++t[2][r[x + 32 + i]];
        ++t[3][r[x + 48 + i]];
      }
    }
    for (int32_t x = whole; x < w; ++x) ++t[0][r[x]];
  }
  for (int v = 0; v < 256; ++v) total[v] += (uint64_t)t[0][v] + t[1][v] + t[2][v] + t[3][v];
  const float fn = (float)n;
  for (int v = 0; v < 256; ++v) shares[v] = (float)total[v] / fn;
}

void zrkprepro_hist_equalize(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size) {
  if (size.width < 1 || size.height < 1) return;
  float p[256];
  zrkprepro_hist256_norm(src, src_pitch, size, p);
  uint8_t table[256];
  float c = 0.0f;
  for (int v = 0; v < 256; ++v) {
    c += p[v];
    float t = c * 255.0f;
    if (t < 0.0f)
      t = 0.0f;
    else if (!(t < 255.0f))
      t = 255.0f;
    table[v] = (uint8_t)(int32_t)t;
  }
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* rs = src + (ptrdiff_t)y * src_pitch;
    uint8_t* rd = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < size.width; ++x) rd[x] = table[rs[x]];
  }
}

}  // extern "C"
