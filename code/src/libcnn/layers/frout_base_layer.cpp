/*
 * Supplies the host-side steps that detection output layers chain together: reading and fitting
 * class thresholds, decoding and clipping boxes, suppressing overlaps, and picking a k-th smallest
 * value. Boxes are laid out row by row with all classes of a roi side by side, so the suppression
 * walks one class as a strided column. Decoding comes before clipping, and the suppression expects
 * its column sorted by falling score. Results are written into the caller's arrays, and the
 * functions keep no state between calls.
 */
#include "libcnn/layers/frout_base_layer.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "libcnn/layers/layer_fail.h"

// Builds the table in class order, inserting the background entry when its position is reached.
// With bg_index 2, the text "0.3,0.4,0.6" becomes 0.3, 0.4, 1.1, 0.6 and a count of 4; n and pos
// advance together.
int32_t CNN_FROUT_parse_conf_thresh(const char* text, float* thresholds, int32_t* count,
                                    float min_v, float max_v, int32_t bg_index,
                                    int32_t max_values) {
  if (text == nullptr || thresholds == nullptr || count == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t n = 0;
  int32_t pos = 0;
  if (bg_index == 0) {
    thresholds[0] = CNN_FROUT_BG_THRESH;
    n = pos = 1;
  }
  const char* p = text;
  for (int32_t read = 0; read < max_values; ++read) {
    float v = 0.0f;
    int used = 0;
    // %n stores the characters consumed and is not counted in sscanf's result, so 1 means a number
    // was read. The first thing that is not a number ends the list without an error.
    if (std::sscanf(p, "%f%n", &v, &used) != 1) break;
    if (v < min_v) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (v > max_v) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // The table holds 128 entries, the background one included.
    if (pos >= CNN_FROUT_MAX_CLASSES) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    thresholds[pos++] = v;
    ++n;
    if (pos == bg_index) {
      if (pos >= CNN_FROUT_MAX_CLASSES) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      thresholds[pos++] = CNN_FROUT_BG_THRESH;
      ++n;
    }
    p += used;
    // The terminator is tested before the separator is skipped; stepping first would carry p past
    // the end of the string.
    if (*p == '\0') break;
    ++p;
  }
  if (n < 2) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  *count = n;
  return CNN_STATUS_OK;
}

int32_t CNN_FROUT_set_class_thresh(const cnn_frout_thresh* table, cnn_frout_thresh* fitted,
                                   int32_t C) {
  if (table == nullptr || fitted == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (C < 1 || C > CNN_FROUT_MAX_CLASSES) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Two entries are the background plus one given value. With bg_index 0 and C 4, the table 1.1,
  // 0.5 becomes 1.1, 0.5, 0.5, 0.5.
  if (table->count == 2) {
    const float given = table->thresholds[table->bg_index == 0 ? 1 : 0];
    for (int32_t i = 0; i < C; ++i)
      fitted->thresholds[i] = i == table->bg_index ? CNN_FROUT_BG_THRESH : given;
    fitted->count = C;
    fitted->bg_index = table->bg_index;
    return CNN_STATUS_OK;
  }
  if (table->count != C) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  *fitted = *table;
  return CNN_STATUS_OK;
}

void CNN_FROUT_decode_boxes(const cnn_blob* rois, const cnn_blob* deltas, cnn_blob* out, int32_t n,
                            int32_t C, float std_x, float std_y, float std_w, float std_h) {
  float* o = static_cast<float*>(out->host_data);
  if (rois->shape[0] == 0) {
    out->shape[0] = 1;
    out->shape[1] = 4;
    o[0] = o[1] = o[2] = o[3] = 0.0f;
    return;
  }
  const float* r = static_cast<const float*>(rois->host_data);
  const float* d = static_cast<const float*>(deltas->host_data);
  // Widths count both edge pixels: roi 0, 0, 9, 9 has w = h = 10 and centre 5, 5, and zero deltas
  // turn it into 0, 0, 10, 10.
  for (int32_t i = 0; i < n; ++i) {
    const float* roi = r + 4 * (int64_t)i;
    const float w = roi[2] - roi[0] + 1.0f;
    const float h = roi[3] - roi[1] + 1.0f;
    const float cx = roi[0] + 0.5f * w;
    const float cy = roi[1] + 0.5f * h;
    for (int32_t c = 0; c < C; ++c) {
      const int64_t at = 4 * ((int64_t)i * C + c);
      // All four deltas are consumed before the first store. This order is what allows out to be
      // the same buffer as the deltas.
      const float px = std_x * d[at] * w + cx;
      const float py = std_y * d[at + 1] * h + cy;
      const float pw = std::exp(std_w * d[at + 2]) * w;
      const float ph = std::exp(std_h * d[at + 3]) * h;
      o[at] = px - 0.5f * pw;
      o[at + 1] = py - 0.5f * ph;
      o[at + 2] = px + 0.5f * pw;
      o[at + 3] = py + 0.5f * ph;
    }
  }
}

namespace {

// max(min(v, hi), 0) keeping NaN (both comparisons false).
inline float clip_to(float v, float hi) {
  const float a = v > hi ? hi : v;
  return a < 0.0f ? 0.0f : a;
}

// Greedy marking in the score slots, then compaction; index may be null.
void frout_nms(float* boxes, float* scores, int32_t* count, int32_t stride, float thresh,
               int32_t* index) {
  const int32_t k = *count;
  if (k <= 0) return;
  const int64_t s = stride;
  // Neighbours in a class column are 4 * stride floats apart in boxes but stride apart in scores:
  // with stride 3, element 2 is score 6 and starts at box float 24.
  auto box = [&](int32_t m) { return boxes + 4 * (int64_t)m * s; };
  int32_t cur = 0;
  while (cur < k - 1) {
    const float* a = box(cur);
    const float area_cur = (a[2] - a[0] + 1.0f) * (a[3] - a[1] + 1.0f);
    for (int32_t j = cur + 1; j < k; ++j) {
      if (scores[j * s] == CNN_FROUT_SUPPRESSED) continue;
      const float* b = box(j);
      float iw = std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]) + 1.0f;
      float ih = std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]) + 1.0f;
      // The negated test also turns a NaN overlap into 0.
      if (!(iw > 0.0f)) iw = 0.0f;
      if (!(ih > 0.0f)) ih = 0.0f;
      const float inter = iw * ih;
      const float area_j = (b[2] - b[0] + 1.0f) * (b[3] - b[1] + 1.0f);
      // Boxes 0, 0, 9, 9 and 0, 0, 9, 4 have areas 100 and 50 and share 50, a ratio of 0.5. The
      // comparison is strict, so a threshold of 0.5 keeps both.
      if (inter / (area_j + area_cur - inter) > thresh) scores[j * s] = CNN_FROUT_SUPPRESSED;
    }
    int32_t next = cur + 1;
    while (next < k && scores[next * s] == CNN_FROUT_SUPPRESSED) ++next;
    if (next >= k) break;
    cur = next;
  }
  int32_t kept = 0;
  for (int32_t j = 0; j < k; ++j) {
    if (scores[j * s] == CNN_FROUT_SUPPRESSED) continue;
    // kept never exceeds j, so moving entries forward cannot overwrite one that is still to be
    // read.
    if (kept != j) {
      float* dst = box(kept);
      const float* src = box(j);
      for (int q = 0; q < 4; ++q) dst[q] = src[q];
      scores[kept * s] = scores[j * s];
      if (index != nullptr) index[kept * s] = index[j * s];
    }
    ++kept;
  }
  *count = kept;
}

}  // namespace

void CNN_FROUT_clip_boxes(const cnn_blob* im_info, cnn_blob* boxes, int32_t n, int32_t C) {
  const float* info = static_cast<const float*>(im_info->host_data);
  // im_info holds height first, then width, while boxes hold x before y; hence the crossed use
  // below.
  const float hmax = info[0] - 1.0f;
  const float wmax = info[1] - 1.0f;
  float* b = static_cast<float*>(boxes->host_data);
  const int64_t total = (int64_t)n * C;
  for (int64_t i = 0; i < total; ++i) {
    float* q = b + 4 * i;
    q[0] = clip_to(q[0], wmax);
    q[1] = clip_to(q[1], hmax);
    q[2] = clip_to(q[2], wmax);
    q[3] = clip_to(q[3], hmax);
  }
}

void CNN_FROUT_nms(float* boxes, float* scores, int32_t* count, int32_t stride, float thresh) {
  frout_nms(boxes, scores, count, stride, thresh, nullptr);
}

void CNN_FROUT_nms_with_index(float* boxes, float* scores, int32_t* count, int32_t stride,
                              float thresh, int32_t* index) {
  frout_nms(boxes, scores, count, stride, thresh, index);
}

namespace {

int32_t median3(const float* v, int32_t a, int32_t b, int32_t c) {
  if (v[a] < v[b]) {
    if (v[b] < v[c]) return b;
    return v[a] < v[c] ? c : a;
  }
  if (v[a] < v[c]) return a;
  return v[b] < v[c] ? c : b;
}

}  // namespace

// Both bounds are inclusive and k counts from lo. Ranges of 65 or more values are narrowed by
// partitioning, and what is left is finished by insertion sort.
int32_t CNN_FROUT_select_kth(float* values, int32_t lo, int32_t hi, int32_t k) {
  while (hi - lo >= 64) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t s = (hi - lo) / 8;
    // A median of three medians picks the pivot's index. The samples stop at hi - 1 because hi is
    // where the pivot gets parked.
    const int32_t pivot_at = median3(values, median3(values, lo, lo + s, lo + 2 * s),
                                     median3(values, mid - s, mid, mid + s),
                                     median3(values, hi - 1 - 2 * s, hi - 1 - s, hi - 1));
    std::swap(values[pivot_at], values[hi]);
    const float pivot = values[hi];
    int32_t i = lo - 1;
    int32_t j = hi;
    for (;;) {
      // The pivot at hi stops this scan at the latest; the downward scan has no such stop and
      // tests lo itself.
      while (values[++i] < pivot) {
      }
      while (values[--j] > pivot) {
        if (j == lo) break;
      }
      if (i >= j) break;
      std::swap(values[i], values[j]);
    }
    std::swap(values[i], values[hi]);
    const int32_t p = i;
    // The pivot is the c-th smallest of the range. With lo 10 and p 14, c is 5: k 3 continues on
    // the left, k 5 returns 14, and k 8 becomes k 3 from index 15.
    const int32_t c = p - lo + 1;
    if (c > k) {
      hi = p - 1;
    } else if (c == k) {
      return p;
    } else {
      k -= c;
      lo = p + 1;
    }
  }
  for (int32_t a = lo + 1; a <= hi; ++a) {
    const float v = values[a];
    int32_t b = a - 1;
    while (b >= lo && values[b] > v) {
      values[b + 1] = values[b];
      --b;
    }
    values[b + 1] = v;
  }
  return lo + k - 1;
}
