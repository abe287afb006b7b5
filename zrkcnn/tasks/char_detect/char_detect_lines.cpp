/*
 * Turns decoded characters into text-line records and checks the settings that steer this.
 * build_lines drops characters by size, sorts the rest by centre x, links them into lines by
 * vertical overlap, averages each line's score and centre, has order_lines rank the lines and has
 * fill_record write the leading ones. apply_keys fills the Settings that these steps read. The two
 * C functions at the end decode a font filter, and fill_record uses them for its verdicts. Scratch
 * space comes from the caller's Work arrays, whose first array holds two different things in turn.
 */
#include "zrkcnn/tasks/char_detect/char_detect_lines.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace zrkcd {
namespace {

constexpr int32_t kErrValue = 0x10000019;
constexpr char kCharset[] = ZRKCNN_CHAR_DETECT_CHARSET;
constexpr int32_t kCharsetSize = (int32_t)sizeof(kCharset) - 1;
// Filter bits are indexes into this string, 62 in word0 and 33 in word1, so a set of another
// length would no longer fit zrkcnn_char_filter_admits.
static_assert(kCharsetSize == 95, "95 filter characters");

struct KeyRule {
  int32_t key, lo, hi;
  int32_t Settings::*field;
};

constexpr int32_t kNoMax = 0x7FFFFFFF;
// Rows are looked up by key - ZRKCNN_CDK_FIRST, so they must stand in the numeric order of the
// keys; the assert below checks only how many there are.
const KeyRule kRules[] = {
    {ZRKCNN_CDK_MAX_OBJ_NUM, 1, 100, &Settings::max_lines},
    {ZRKCNN_CDK_BOX_SCORE, 1, 100, &Settings::box_score},
    {ZRKCNN_CDK_MAX_OVERLAP, 1, 100, &Settings::max_overlap},
    {ZRKCNN_CDK_MIN_WIDTH, 1, kNoMax, &Settings::min_width},
    {ZRKCNN_CDK_MAX_WIDTH, 1, kNoMax, &Settings::max_width},
    {ZRKCNN_CDK_MIN_HEIGHT, 1, kNoMax, &Settings::min_height},
    {ZRKCNN_CDK_MAX_HEIGHT, 1, kNoMax, &Settings::max_height},
    {ZRKCNN_CDK_WIDTH_ENABLE, 0, 1, &Settings::width_enable},
    {ZRKCNN_CDK_HEIGHT_ENABLE, 0, 1, &Settings::height_enable},
    {ZRKCNN_CDK_TOP_N, 1, 10, &Settings::top_n},
    {ZRKCNN_CDK_SORT_MODE, 1, 3, &Settings::sort},
    {ZRKCNN_CDK_FILTER_ENABLE, 0, 1, &Settings::filter_enable},
    {ZRKCNN_CDK_LINK_THRESH, 1, 100, &Settings::link},
};
static_assert(sizeof(kRules) / sizeof(kRules[0]) == ZRKCNN_CDK_LAST - ZRKCNN_CDK_FIRST + 1,
              "one rule per key");

char char_of(int32_t cls) { return cls >= 0 && cls < kCharsetSize ? kCharset[cls] : '?'; }

bool size_ok(const Settings& s, const float* box) {
  if (s.width_enable && (box[2] < (float)s.min_width || box[2] > (float)s.max_width)) return false;
  if (s.height_enable && (box[3] < (float)s.min_height || box[3] > (float)s.max_height))
    return false;
  return true;
}

// Shared height of the two boxes' vertical extents over the smaller height.
float vertical_overlap(const float* a, const float* b) {
  // Heights 20 and 10 centred at 50 and 58 span 40..60 and 53..63, share 7 and give 7 / 10 = 0.7.
  const float top = std::max(a[1] - a[3] / 2, b[1] - b[3] / 2);
  const float bottom = std::min(a[1] + a[3] / 2, b[1] + b[3] / 2);
  const float least = std::min(a[3], b[3]);
  if (!(least > 0.0f)) return 0.0f;
  return std::max(0.0f, bottom - top) / least;
}

void fill_record(const Settings& s, const Char* chars, const int32_t* members, int32_t m,
                 int32_t alternatives, const ZRKCNN_CHAR_FILTER* filters, int32_t filter_count,
                 float score, ZRKCNN_CHAR_DETECT_LINE* rec) {
  // Zeroing ends every text row, since at most kLineChars positions get written, and leaves the
  // box of a space at zero.
  memset(rec, 0, sizeof(*rec));
  const int32_t k_count = std::min(s.top_n, alternatives);
  const bool filtered = s.filter_enable && filter_count > 0;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  int32_t pos = 0, q = 0;
  // pos counts positions written and q characters used. A space takes a position but no character,
  // so the two drift apart; space filters after the last character are not written.
  while (q < m && pos < kLineChars && (!filtered || pos < filter_count)) {
    const bool space = filtered && zrkcnn_char_filter_is_space(filters[pos]);
    if (space) {
      for (int32_t k = 0; k < k_count; ++k) {
        rec->text[k][pos] = ' ';
        rec->candidate_char_conf[k][pos] = 1.0f;
      }
      rec->char_conf[pos] = 1.0f;
      rec->verdict[pos] = 1;
      ++pos;
      continue;
    }
    const Char& c = chars[members[q++]];
    for (int32_t k = 0; k < k_count; ++k) {
      rec->text[k][pos] = char_of(c.cls[k]);
      rec->candidate_char_conf[k][pos] = c.score[k];
    }
    memcpy(rec->char_box[pos], c.box, sizeof(c.box));
    rec->char_conf[pos] = c.score[0];
    rec->verdict[pos] =
        filtered ? (uint32_t)zrkcnn_char_filter_admits(filters[pos], char_of(c.cls[0])) : 1u;
    // Spaces skip this step, so the line's box spans real characters only.
    x0 = std::min(x0, c.box[0] - c.box[2] / 2);
    x1 = std::max(x1, c.box[0] + c.box[2] / 2);
    y0 = std::min(y0, c.box[1] - c.box[3] / 2);
    y1 = std::max(y1, c.box[1] + c.box[3] / 2);
    ++pos;
  }
  rec->char_count = pos;
  rec->candidate_count = pos > 0 ? k_count : 0;
  for (int32_t k = 0; k < rec->candidate_count; ++k) {
    double sum = 0;
    for (int32_t j = 0; j < pos; ++j) sum += rec->candidate_char_conf[k][j];
    // Spaces count with confidence 1 in this mean.
    rec->candidate_conf[k] = (float)(sum / pos);
  }
  // This score averages all members of the line, even those beyond the last position written.
  rec->score = score;
  // False when no character was placed, as the limits are still infinite; text_box then stays
  // zero.
  if (x1 >= x0) {
    rec->text_box[0] = (x0 + x1) / 2;
    rec->text_box[1] = (y0 + y1) / 2;
    rec->text_box[2] = x1 - x0;
    rec->text_box[3] = y1 - y0;
  }
}

}  // namespace

int32_t apply_keys(const ZRKCNN_CHAR_DETECT_KEY_LIST& list, Settings* s) {
  if (list.count < 0 || list.count > ZRKCNN_CHAR_DETECT_MAX_PAIRS) return kErrValue;
  for (int32_t i = 0; i < list.count; ++i) {
    const ZRKCNN_CHAR_DETECT_PAIR& p = list.pairs[i];
    if (p.key < ZRKCNN_CDK_FIRST || p.key > ZRKCNN_CDK_LAST) return kErrValue;
    const KeyRule& r = kRules[p.key - ZRKCNN_CDK_FIRST];
    if (p.value < r.lo || p.value > r.hi)
      return ZRKCNN_CHAR_DETECT_ERR_KEY + (p.key - ZRKCNN_CDK_FIRST);
  }
  // Storing waits until the whole list has passed. A key given twice keeps its later value.
  for (int32_t i = 0; i < list.count; ++i) {
    const ZRKCNN_CHAR_DETECT_PAIR& p = list.pairs[i];
    s->*(kRules[p.key - ZRKCNN_CDK_FIRST].field) = p.value;
  }
  return 0;
}

void order_lines(int32_t mode, const float* x, const float* y, const float* score, int32_t n,
                 int32_t* idx) {
  for (int32_t i = 0; i < n; ++i) idx[i] = i;
  std::stable_sort(idx, idx + n, [&](int32_t a, int32_t b) {
    if (mode == ZRKCNN_CHAR_SORT_X) return x[a] < x[b];
    if (mode == ZRKCNN_CHAR_SORT_Y) return y[a] < y[b];
    // Any mode other than x or y ends up here.
    return score[a] > score[b];
  });
}

int32_t build_lines(const Settings& s, Char* chars, int32_t n, int32_t alternatives,
                    const ZRKCNN_CHAR_FILTER* filters, int32_t filter_count, const Work& w,
                    ZRKCNN_CHAR_DETECT_LINE* out, int32_t cap) {
  int32_t kept = 0;
  for (int32_t i = 0; i < n && i < kMaxChars; ++i) {
    // kept never passes i, so packing in place overwrites no character still to be read.
    if (size_ok(s, chars[i].box)) chars[kept++] = chars[i];
  }
  n = kept;
  for (int32_t i = 0; i < n; ++i) w.order[i] = i;
  std::stable_sort(w.order, w.order + n,
                   [chars](int32_t a, int32_t b) { return chars[a].box[0] < chars[b].box[0]; });

  // Each character joins the line whose last character overlaps it most
  // vertically, when that reaches the link threshold; else it starts a line.
  const float link = (float)s.link / 100.0f;
  int32_t lines = 0;
  // Borrows w.first, which is rewritten as start offsets once linking is done.
  int32_t* last = w.first;  // last character of each line while linking
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = w.order[i];
    int32_t best = -1;
    float best_overlap = 0.0f;
    for (int32_t l = 0; l < lines; ++l) {
      const float o = vertical_overlap(chars[last[l]].box, chars[c].box);
      // The strict comparison gives a tie to the line formed earlier and keeps zero overlap from
      // ever linking.
      if (o >= link && o > best_overlap) {
        best = l;
        best_overlap = o;
      }
    }
    if (best < 0) {
      best = lines++;
      w.count[best] = 0;
    }
    last[best] = c;
    w.line_of[c] = best;
    ++w.count[best];
  }
  // Members grouped by line, each in order of x.
  int32_t start = 0;
  // Counts 3 and 2 become starts 0 and 3; the counts are cleared because the next loop uses them
  // as fill positions.
  for (int32_t l = 0; l < lines; ++l) {
    const int32_t c = w.count[l];
    w.first[l] = start;
    start += c;
    w.count[l] = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = w.order[i];
    const int32_t l = w.line_of[c];
    w.members[w.first[l] + w.count[l]++] = c;
  }
  for (int32_t l = 0; l < lines; ++l) {
    double sum = 0, sx = 0, sy = 0;
    for (int32_t j = 0; j < w.count[l]; ++j) {
      const Char& c = chars[w.members[w.first[l] + j]];
      sum += c.score[0];
      sx += c.box[0];
      sy += c.box[1];
    }
    // The count is at least 1, because a line only comes into being with its first character.
    w.line_score[l] = (float)(sum / w.count[l]);
    w.line_x[l] = (float)(sx / w.count[l]);
    w.line_y[l] = (float)(sy / w.count[l]);
  }
  order_lines(s.sort, w.line_x, w.line_y, w.line_score, lines, w.line_order);
  const int32_t count = std::min(std::min(lines, cap), s.max_lines);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t l = w.line_order[i];
    fill_record(s, chars, w.members + w.first[l], w.count[l], alternatives, filters, filter_count,
                w.line_score[l], &out[i]);
  }
  return count;
}

}  // namespace zrkcd

extern "C" {

int32_t zrkcnn_char_filter_is_space(ZRKCNN_CHAR_FILTER f) {
  return f.word0 == 0 && f.word1 == ZRKCNN_CHAR_DETECT_SPACE_WORD1;
}

int32_t zrkcnn_char_filter_admits(ZRKCNN_CHAR_FILTER f, char c) {
  if (zrkcnn_char_filter_is_space(f)) return c == ' ';
  // strchr would find the terminator for a zero character and yield index 95, hence the check.
  const char* at = c ? strchr(zrkcd::kCharset, c) : nullptr;
  if (!at) return 0;
  const int32_t p = (int32_t)(at - zrkcd::kCharset);
  // Index 70, for example, is bit 8 of word1.
  return p < 62 ? (int32_t)((f.word0 >> p) & 1u) : (int32_t)((f.word1 >> (p - 62)) & 1u);
}

}  // extern "C"
