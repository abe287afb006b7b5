#pragma once
// Module count along a clock strip: two grey profiles, each resampled to 256
// points, and the dominant frequency of its 256-point fixed-point power
// spectrum (twice that frequency is the count).
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_locate_strips.h"

constexpr int32_t kDmProfileMax = 1536;

struct DmStrip {
  const uint8_t* pixels;  // length x rows, packed
  int32_t length;
  int32_t rows;  // 12
};

struct DmCountResult {
  uint32_t count;     // modules along the side, even, 0 for none
  int32_t quality;    // how far the strongest frequency stands out (1024 = alone)
  uint32_t halfstep;  // the next frequency is almost as strong
};

// The two counts of dm_count_modules_b, the better profile's first.
struct DmCountPair {
  uint32_t count[2];
  int32_t quality;
  uint32_t halfstep;
};

// Caller's work of one count (no alignment beyond int32 needed).
struct DmCountWork {
  uint8_t profile[2][kDmProfileMax];
  int32_t re[256];
  int32_t im[256];
  int32_t power[256];
};

// Twiddles of the 256-point transform, Q10, in consumption order (1024 pairs).
const int32_t* dm_twiddles_256_q10();

// Rows R to average: from the setting (mode 1, 2: 2 s; 3: s; else 6; at most
// 12), or from the strip's row differences when the setting is 0.
int32_t dm_profile_row_count(const uint8_t* strip, Code2dSize size, int32_t setting, int32_t rows,
                             int32_t mode, CodeRecgTraceWord* trace);
// First profile: mean of rows 0..R'-1; second: sum of rows 0..R'/2-1 over R'
// (R' = max(R, 2)). Each profile has size.width entries. Returns 2.
int32_t dm_strip_profiles(const uint8_t* strip, Code2dSize size, int32_t rows, int32_t setting,
                          int32_t mode, uint8_t* first, uint8_t* second, CodeRecgTraceWord* trace);
// Linear resampling of a profile of length >= 1 to 256 samples.
void dm_resample_profile_256(const uint8_t* profile, int32_t length, int32_t out[256]);
// samples (overwritten) become the real part; powers after a >> 2 of both parts.
void dm_profile_power_spectrum(int32_t* samples, int32_t* imag, int32_t* power, int32_t log2n);
// Peak of bins 4 .. min(L/2 + 1, 73) - 1; halfstep is only ever set to 1.
void dm_spectrum_peak_count(const int32_t* power, int32_t length, DmCountResult* out);

// Counts of both profiles merged: equal counts add their qualities, else the
// higher quality wins (the second profile on ties); outside 8..146 gives 0.
void dm_count_modules_a(const DmStrip* strip, int32_t setting, int32_t mode, DmCountWork* work,
                        DmCountResult* out, CodeRecgTraceWord* trace);
// Both counts by quality, no range check.
void dm_count_modules_b(const DmStrip* strip, int32_t setting, int32_t mode, DmCountWork* work,
                        DmCountPair* out, CodeRecgTraceWord* trace);
