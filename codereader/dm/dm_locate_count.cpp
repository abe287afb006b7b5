/*
 * Estimates how many modules lie along a strip by finding the strongest frequency in its
 * brightness. count_profiles averages the strip rows into two profiles, stretches each to 256
 * samples, transforms it and picks the spectral peak. Because the whole strip fills the transform,
 * a bin number is the number of dark and light cycles along the side, and twice that is the module
 * count. The two public counters differ only in how they combine the two results. Both profiles
 * pass through the same work buffers in turn, so the buffers must not be shared by calls that run
 * at the same time.
 */
#include "codereader/dm/dm_locate_count.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codereader/code2d/code2d_orient_fft.h"

const int32_t* dm_twiddles_256_q10() { return orient_fft_detail::twiddle_table<256, 10>(); }

int32_t dm_profile_row_count(const uint8_t* strip, Code2dSize size, int32_t setting, int32_t rows,
                             int32_t mode, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112142);
  if (setting != 0) {
    int32_t r = 6;
    if (mode == 1 || mode == 2)
      r = std::min(2 * setting, kDmStripRows);
    else if (mode == 3)
      r = std::min(setting, kDmStripRows);
    code2d_trace(trace, 112144);
    return r;
  }
  // Automatic choice: v receives the mean change from each row to the next and h the change along
  // each row. Entries from n - 1 on stay 0, and the searches below rely on that when they look
  // past the last row pair.
  const int32_t n = std::min(std::max(rows, 0), std::min(size.height, kDmStripRows));
  const int32_t w = size.width;
  int64_t v[kDmStripRows] = {0}, h[kDmStripRows] = {0};
  if (w > 0) {
    for (int32_t i = 0; i + 1 < n; ++i) {
      const uint8_t* a = strip + (int64_t)i * w;
      const uint8_t* b = a + w;
      int64_t dv = 0, dh = 0;
      // The last column compares with the first pixel of the next row.
      for (int32_t x = 0; x < w; ++x) {
        dv += std::abs((int)a[x] - (int)b[x]);
        dh += std::abs((int)a[x] - (int)a[x + 1]);
      }
      // The integer division turns a mean change below one grey level into 0, so nearly equal rows
      // count as equal.
      v[i] = dv / w;
      h[i] = dh;
    }
  }
  code2d_trace(trace, 112145);
  // Z: three zero row differences two apart, within the list.
  bool z = false;
  for (int32_t k = 0; k + 4 < kDmStripRows && k <= n - 2; ++k)
    if (v[k] == 0 && v[k + 2] == 0 && v[k + 4] == 0) z = true;
  // Set when the first row change is larger than the one it is compared with. When Z holds, the
  // comparison skips a row, since every second difference may be zero.
  bool f = false;
  if (!z)
    f = v[0] > v[1] && v[0] >= 1;
  else if (v[0] != 0)
    f = v[0] > v[2] && v[0] >= 1;
  int32_t drop_at = -1;
  int64_t best_drop = 0;
  for (int32_t i = 0; i + 3 <= n; ++i)
    if (h[i] - h[i + 1] > best_drop) {
      best_drop = h[i] - h[i + 1];
      drop_at = i;
    }
  // First row after the steepest fall in row activity. The midpoint with the most active row is
  // the base: a fall from row 3 to row 4 gives d = 4, and with m = 2 the base c is 3.
  const int32_t d = drop_at < 0 ? 0 : drop_at + 1;
  int32_t m = 0;
  for (int32_t i = 1; i + 2 <= n; ++i)
    if (h[i] > h[m]) m = i;
  const int32_t c = (d + m) >> 1;
  code2d_trace(trace, 112146);
  int32_t r;
  if (c == 0 && !f) {
    r = 6;
  } else {
    const int32_t step = z ? 2 : 1;
    int32_t j = 0, e = 0;
    // Looks for the first later row whose change differs from that of the base, then for the next
    // local maximum beyond it. When the first search finds nothing, j stays 0 and the second
    // starts near the top.
    for (int32_t i = c + step; i < n - 2; i += step)
      if (v[i] != v[c]) {
        j = i;
        break;
      }
    for (int32_t i = j + step; i < n - 2; i += step)
      if (i - step >= 0 && i + step < kDmStripRows && v[i] > v[i - step] && v[i] > v[i + step]) {
        e = i;
        break;
      }
    // Halfway between base and maximum: c = 3 and e = 9 give 6 rows. The result can be below 2,
    // which dm_strip_profiles raises to 2.
    r = e != 0 ? (c + e) / 2 : c;
  }
  code2d_trace(trace, 112148);
  code2d_trace(trace, 112144);
  return r;
}

int32_t dm_strip_profiles(const uint8_t* strip, Code2dSize size, int32_t rows, int32_t setting,
                          int32_t mode, uint8_t* first, uint8_t* second, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112141);
  const int32_t r = dm_profile_row_count(strip, size, setting, rows, mode, trace);
  // Never more rows than the strip holds.
  const int32_t rr = std::min(std::max(r, 2), std::max(std::min(size.height, kDmStripRows), 1));
  // Both profiles divide by the requested row count, even if the strip holds fewer rows. With r =
  // 6, a uniform grey of 200 gives 200 in the first profile and 100 in the second, which sums only
  // three rows.
  const int32_t div = std::max(r, 2);
  const int32_t half = std::min(div / 2, rr);
  for (int32_t x = 0; x < size.width; ++x) {
    uint32_t s1 = 0, s2 = 0;
    for (int32_t y = 0; y < rr; ++y) {
      const uint32_t p = strip[(int64_t)y * size.width + x];
      s1 += p;
      if (y < half) s2 += p;
    }
    first[x] = (uint8_t)std::min<uint32_t>(s1 / (uint32_t)div, 255);
    second[x] = (uint8_t)std::min<uint32_t>(s2 / (uint32_t)div, 255);
  }
  code2d_trace(trace, 112151);
  return 2;
}

void dm_resample_profile_256(const uint8_t* p, int32_t length, int32_t out[256]) {
  if (length < 2) {
    for (int k = 0; k < 256; ++k) out[k] = length == 1 ? p[0] : 0;
    return;
  }
  for (int k = 0; k < 255; ++k) {
    const float pos = (float)((double)k * (length - 1) / 255.0);
    int32_t i = (int32_t)std::floor(pos);
    // Keeps p[i + 1] inside the profile even if rounding puts pos on the last sample.
    i = std::min(std::max(i, 0), length - 2);
    out[k] = p[i] + (int32_t)std::floor((float)(p[i + 1] - p[i]) * (pos - (float)i));
  }
  out[255] = p[length - 1];
}

void dm_profile_power_spectrum(int32_t* samples, int32_t* imag, int32_t* power, int32_t log2n) {
  // Only the 256-point transform has a table here.
  if (log2n != 8) return;
  // The input is real, and the buffer still holds the imaginary part of the previous profile.
  memset(imag, 0, 256 * sizeof(int32_t));
  orient_fft<256, 10>(samples, imag);
  for (int k = 0; k < 256; ++k) {
    // Unsigned products give the right square for negative parts too: -12 and 8 become -3 and 2,
    // and the power is 13.
    const uint32_t re = (uint32_t)(samples[k] >> 2), im = (uint32_t)(imag[k] >> 2);
    samples[k] = (int32_t)re;
    imag[k] = (int32_t)im;
    power[k] = (int32_t)(re * re + im * im);
  }
}

void dm_spectrum_peak_count(const int32_t* power, int32_t length, DmCountResult* out) {
  // A strip of L pixels cannot show more than L / 2 cycles, and bin 72 caps the count at 144. Bins
  // below 4 hold the mean brightness and slow shading.
  const int32_t hi = std::min(length / 2 + 1, 73);
  int64_t mx = 0, best = 0;
  int32_t peak = -1;
  for (int32_t k = 4; k < hi; ++k) {
    mx = std::max<int64_t>(mx, power[k]);
    // A peak must be no lower than both neighbours, so the slope falling from the skipped low bins
    // is not taken for one. The first of equal peaks wins.
    if (power[k] > best && power[k] >= power[k - 1] && power[k] >= power[k + 1]) {
      best = power[k];
      peak = k;
    }
  }
  out->count = 0;
  out->quality = 0;
  const int64_t pk = peak < 0 ? 0 : power[peak];
  // Gives up when a bin that is not a peak holds more than twice the power of the best peak.
  if (2 * pk < mx || pk == 0) return;
  int64_t second = 0;
  for (int32_t j = 4; j < hi; ++j)
    if ((j < peak - 1 || j > peak + 1) && power[j] >= power[j - 1])
      second = std::max<int64_t>(second, power[j]);
  // The rival is the strongest rising bin away from the peak and its two neighbours. A peak of
  // 1000 with a rival of 250 gives 768.
  out->quality = (int32_t)std::trunc(1024.0 - (double)second / (double)pk * 1024.0);
  out->count = (uint32_t)(2 * peak);
  // When the bin above the peak also clears 850 against the same rival, the frequency lies between
  // two bins. Peak 1000, next 800 and rival 100 give 921 and 896, so the flag is set.
  const int64_t next = power[peak + 1];
  if (out->quality > 850 && next != 0 &&
      std::trunc(1024.0 - (double)second / (double)next * 1024.0) > 850.0)
    out->halfstep = 1;
}

namespace {

// Counts of the first and the second profile.
void count_profiles(const DmStrip* strip, int32_t setting, int32_t mode, DmCountWork* w,
                    DmCountResult res[2], uint32_t* halfstep, CodeRecgTraceWord* trace) {
  // Cleared here because dm_spectrum_peak_count never resets halfstep, and because the early
  // return below must report no count.
  for (int k = 0; k < 2; ++k) res[k] = DmCountResult{0, 0, 0};
  // Longer strips than the profile buffers hold give no count.
  const int32_t len = strip->length;
  if (len < 1 || len > kDmProfileMax || strip->rows < 1) return;
  const Code2dSize size{len, strip->rows};
  dm_strip_profiles(strip->pixels, size, strip->rows, setting, mode, w->profile[0], w->profile[1],
                    trace);
  for (int k = 0; k < 2; ++k) {
    dm_resample_profile_256(w->profile[k], len, w->re);
    dm_profile_power_spectrum(w->re, w->im, w->power, 8);
    dm_spectrum_peak_count(w->power, len, &res[k]);
    if (res[k].halfstep) *halfstep = 1;
  }
}

}  // namespace

void dm_count_modules_a(const DmStrip* strip, int32_t setting, int32_t mode, DmCountWork* work,
                        DmCountResult* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112140);
  DmCountResult r[2];
  uint32_t halfstep = 0;
  count_profiles(strip, setting, mode, work, r, &halfstep, trace);
  code2d_trace(trace, 112152);
  // Agreement can raise the quality to 2048, twice what a single profile reaches. Two failed
  // profiles also agree, with count 0 and quality 0.
  if (r[0].count == r[1].count) {
    out->count = r[0].count;
    out->quality = r[0].quality + r[1].quality;
  } else {
    const DmCountResult& b = r[0].quality > r[1].quality ? r[0] : r[1];
    out->count = b.count;
    out->quality = b.quality;
  }
  if (out->count < 8 || out->count > 146) out->count = 0;
  out->halfstep = halfstep;
  code2d_trace(trace, 112159);
}

void dm_count_modules_b(const DmStrip* strip, int32_t setting, int32_t mode, DmCountWork* work,
                        DmCountPair* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112164);
  DmCountResult r[2];
  uint32_t halfstep = 0;
  count_profiles(strip, setting, mode, work, r, &halfstep, trace);
  // On equal quality the second profile comes first. The halfstep flag is set if either profile
  // raised it, not just the better one.
  const int better = r[0].quality > r[1].quality ? 0 : 1;
  out->count[0] = r[better].count;
  out->count[1] = r[1 - better].count;
  out->quality = r[better].quality;
  out->halfstep = halfstep;
  code2d_trace(trace, 112170);
}
