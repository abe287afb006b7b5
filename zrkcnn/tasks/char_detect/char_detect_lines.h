#pragma once
// Characters in image pixels to text-line records: size filters, linking by
// vertical overlap along x, line order and candidate readings with the font
// filters' verdicts. Works in caller-owned arrays only.
#include <stdint.h>

#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"

namespace zrkcd {

constexpr int32_t kMaxChars = 1024;  // characters one run keeps
constexpr int32_t kMaxAlternatives = ZRKCNN_CHAR_DETECT_CANDIDATES;
// The text blocks are zero-terminated, so a line reads at most 99 characters.
constexpr int32_t kLineChars = ZRKCNN_CHAR_DETECT_TEXT_BYTES - 1;

struct Char {
  float box[5];  // centre x, centre y, width, height, degrees
  int32_t cls[kMaxAlternatives];
  float score[kMaxAlternatives];
};

struct Settings {
  int32_t max_lines = 1;
  int32_t box_score = 30;    // hundredths
  int32_t max_overlap = 30;  // hundredths
  int32_t link = 50;         // hundredths
  int32_t min_width = 1, max_width = 4000, min_height = 1, max_height = 4000;
  int32_t width_enable = 0, height_enable = 0;
  int32_t top_n = 10;
  int32_t sort = ZRKCNN_CHAR_SORT_SCORE;
  int32_t filter_enable = 1;
};

// Validates every pair, then takes them all: 0, or the first bad pair's code
// (ZRKCNN_CHAR_DETECT_ERR_KEY + key - first key; an unknown key or a count
// outside 0..256 gives 0x10000019) with the settings unchanged.
int32_t apply_keys(const ZRKCNN_CHAR_DETECT_KEY_LIST& list, Settings* s);

// Work arrays of one run, each kMaxChars long.
struct Work {
  int32_t* order;    // characters by centre x
  int32_t* line_of;  // working line of each character
  int32_t* members;  // characters of each working line, in order
  int32_t* first;    // start of each working line in members
  int32_t* count;
  float* line_score;
  float* line_x;
  float* line_y;
  int32_t* line_order;
};

// The characters (n of them, alternatives each; filtered in place) into at
// most cap line records, ordered by s.sort; returns the line count.
int32_t build_lines(const Settings& s, Char* chars, int32_t n, int32_t alternatives,
                    const ZRKCNN_CHAR_FILTER* filters, int32_t filter_count, const Work& w,
                    ZRKCNN_CHAR_DETECT_LINE* out, int32_t cap);

// Stable order of n items by mode (x, y ascending; score descending) into idx.
void order_lines(int32_t mode, const float* x, const float* y, const float* score, int32_t n,
                 int32_t* idx);

}  // namespace zrkcd
