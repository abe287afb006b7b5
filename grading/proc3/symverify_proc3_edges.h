#pragma once
// Profile-level steps of the 1-D scan lines: edges of a grey profile, the
// thresholded edge lists, character candidates of the known symbol and the
// score of one trial reading angle.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PROC3_KIND_CODE128 = 3,
  PROC3_KIND_CODE39 = 4,
  PROC3_DIR_PREDICTED = 0,
  PROC3_DIR_RISING = 1,   // dark to light along the scan
  PROC3_DIR_FALLING = 2,  // light to dark: a bar starts
  PROC3_THRESHOLDS = 5,
  PROC3_CODE128_KEYS = 7776,     // 6^5
  PROC3_CODE39_KEYS = 5764801,   // 7^8
};

// One edge of a profile (28 bytes).
typedef struct Proc3Edge {
  float position;    // samples: difference index plus the sub-sample offset
  int32_t strength;  // largest |difference| of the edge's run
  int32_t direction; // PROC3_DIR_*
  int32_t key;       // key of the character starting here, 0 = none
  float deviation;   // Code 128: sum |rounded - measured| of the pair sums
  float modules;     // element width in modules (set by the alignment)
  int32_t start_stop;
} Proc3Edge;

// The known symbol, built by the scan-line stage.
typedef struct Proc3Reference {
  float* positions;        // module position of every symbol edge (elements + 1)
  uint8_t* widths;         // element widths in modules
  int32_t element_count;   // Code 128: 6n + 1; Code 39: 10n - 1
  int32_t* keys;           // per character
  int32_t char_count;      // n
  uint8_t* key_table;      // key -> bar-module sum, 0 = not in the symbol
  float* code39_widths;    // final-pass Code 39 element widths
  int32_t kind;            // PROC3_KIND_*
  int32_t elements_per_char;
  float wide_ratio;        // Code 39 wide / narrow estimate
  float gap_ratio;         // Code 39 gap / narrow estimate
  int32_t final_pass;
} Proc3Reference;

// Scan box of the angle search: centre, length L', height H', angle (radians).
typedef struct Proc3ScanBox {
  float centre_x;
  float centre_y;
  float length;
  float height;
  float angle;
} Proc3ScanBox;

// Edges of profile[0, n) into edges[0, capacity); returns the count. A
// profile of fewer than 7 samples has none.
int32_t symverify_proc3_profile_edges(const uint8_t* profile, int32_t n, Proc3Edge* edges,
                                      int32_t capacity);

// Walk over the five strength thresholds 5, 20, 35, 50, 65. Start with
// symverify_proc3_threshold_begin, then call _next until it returns 0; each
// call that returns 1 has written a list into out (capacity >= m records)
// whose count differs from the last one handed out.
typedef struct Proc3ThresholdWalk {
  int32_t index;       // next threshold
  int32_t min_above;   // smallest strength above the last processed threshold
  int32_t last_count;  // count of the last list handed out
  int32_t threshold;   // threshold of the list just handed out
} Proc3ThresholdWalk;
void symverify_proc3_threshold_begin(Proc3ThresholdWalk* walk);
int32_t symverify_proc3_threshold_next(Proc3ThresholdWalk* walk, const Proc3Edge* edges,
                                       int32_t m, Proc3Edge* out, int32_t* out_count);

// Code 128 character starts: keys, deviations and the stop flag.
void symverify_code128_find_chars(Proc3Edge* edges, int32_t m, const Proc3Reference* ref);
// Code 39 character starts; writes the two Code 39 estimates into ref.
// widths: m floats.
void symverify_code39_find_chars(Proc3Edge* edges, int32_t m, Proc3Reference* ref,
                                 float* widths);
// Candidate score of a marked list: sum over keyed edges u (u + step < m) of
// 1 + the keyed edges at u + step, u + 2 step, ..., where that exceeds 1.
int32_t symverify_proc3_chain_score(const Proc3Edge* edges, int32_t m, int32_t step);

// Scratch of symverify_proc3_angle_score for an image of that size.
void symverify_proc3_angle_mem_size(ZRK_SIZE size, uint64_t* bytes);
// Scores one trial angle over 15 lines of the box into *slot and leaves the
// Code 39 estimates in ref. The box length is at most width - 2 (the profile
// fits the scratch); plane holds size.height rows of pitch bytes.
void symverify_proc3_angle_score(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                 const Proc3ScanBox* box, Proc3Reference* ref, int32_t* slot,
                                 void* scratch);

#ifdef __cplusplus
}
static_assert(sizeof(Proc3Edge) == 28, "edge records are 28 bytes");
#endif
