// Greedy suppression of centre-format boxes. One exchange sort, one
// suppression and one compaction serve both the parallel arrays and the
// 32-byte records, through a small view of each.
#include "libcnn/layers_cuda/ylout_box_nms.h"

#include <cmath>
#include <utility>

namespace {

// Holds borrowed pointers only, so its const methods still modify the caller's arrays. Both views
// offer the same operations, which the templates below call directly.
struct array_view {
  float* boxes;
  float* scores;
  float* classes;
  float score(int32_t i) const { return scores[i]; }
  float cls(int32_t i) const { return classes[i]; }
  // Score and box stay in place; the entry only disappears when greedy_nms compacts.
  void suppress(int32_t i) const { classes[i] = -1.0f; }
  const float* box(int32_t i) const { return boxes + 4 * (int64_t)i; }
  void swap(int32_t i, int32_t j) const {
    std::swap(scores[i], scores[j]);
    std::swap(classes[i], classes[j]);
    for (int k = 0; k < 4; ++k) std::swap(boxes[4 * (int64_t)i + k], boxes[4 * (int64_t)j + k]);
  }
  void move(int32_t to, int32_t from) const {
    scores[to] = scores[from];
    classes[to] = classes[from];
    for (int k = 0; k < 4; ++k) boxes[4 * (int64_t)to + k] = boxes[4 * (int64_t)from + k];
  }
};

struct record_view {
  _YLOUT_SORTED_BOX_* r;
  float score(int32_t i) const { return r[i].score; }
  float cls(int32_t i) const { return r[i].cls; }
  void suppress(int32_t i) const { r[i].cls = -1.0f; }
  // Relies on cx, cy, w and h being the first four consecutive floats of the record.
  const float* box(int32_t i) const { return &r[i].cx; }
  // Whole records are exchanged, so index stays with its box.
  void swap(int32_t i, int32_t j) const { std::swap(r[i], r[j]); }
  void move(int32_t to, int32_t from) const { r[to] = r[from]; }
};

template <class V>
void exchange_sort(const V& v, int32_t count) {
  // After pass i, slot i holds the highest score left: 1, 3, 2 becomes 3, 1, 2 and then 3, 2, 1.
  // Time grows with the square of count.
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j)
      if (v.score(j) > v.score(i)) v.swap(i, j);
}

template <class V>
int32_t greedy_nms(const V& v, float thresh, int32_t count, int32_t mode) {
  if (count <= 0) return 0;
  exchange_sort(v, count);
  for (int32_t i = 0; i < count; ++i) {
    // Entries that arrive with class -1 are skipped here too, and dropped below.
    if (v.cls(i) == -1.0f) continue;
    const float* a = v.box(i);
    // Classes 2.0 and 2.9 both compare as 2.
    const float ci = truncf(v.cls(i));
    for (int32_t j = i + 1; j < count; ++j) {
      if (mode == CNN_NMS_MODE_PER_CLASS && !(ci == truncf(v.cls(j)))) continue;
      const float* b = v.box(j);
      // The sort puts the higher score at i, so the weaker box is the one marked. A NaN overlap
      // from two zero-area boxes compares false and suppresses nothing.
      if (cnn_box_iou(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]) > thresh) v.suppress(j);
    }
  }
  // kept never passes i, so a move cannot overwrite an unread entry. Classes 0, -1, 2 move entry 2
  // into slot 1 and return 2; slots from kept onwards hold leftovers.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (v.cls(i) == -1.0f) continue;
    if (kept != i) v.move(kept, i);
    ++kept;
  }
  return kept;
}

}  // namespace

extern "C" {

float cnn_box_intersection(float ax, float ay, float aw, float ah, float bx, float by, float bw,
                           float bh) {
  const float w = cnn_box_overlap(ax, aw, bx, bw);
  const float h = cnn_box_overlap(ay, ah, by, bh);
  // Signs are tested before multiplying, since two negative overlaps would give a positive area.
  return (w < 0.0f || h < 0.0f) ? 0.0f : w * h;
}

float cnn_box_iou(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh) {
  const float inter = cnn_box_intersection(ax, ay, aw, ah, bx, by, bw, bh);
  // Two 2 x 2 boxes with centres 1 apart in x share 2, giving 2 / (4 + 4 - 2) = 0.33.
  return inter / (aw * ah + bw * bh - inter);
}

float cnn_box_union(float ax, float ay, float aw, float ah, float bx, float by, float bw,
                    float bh) {
  return aw * ah + bw * bh - cnn_box_intersection(ax, ay, aw, ah, bx, by, bw, bh);
}

float cnn_box_overlap(float c1, float l1, float c2, float l2) {
  // Centres 0 and 3 with length 2 give left 2 and right 1, hence -1.
  const float a = c1 - l1 / 2, b = c2 - l2 / 2, c = c1 + l1 / 2, d = c2 + l2 / 2;
  const float left = a > b ? a : b;
  const float right = c < d ? c : d;
  return right - left;
}

// The exponential is taken in double because at x = -100 it would overflow single precision.
float cnn_sigmoid(float x) { return (float)(1.0 / (1.0 + std::exp(-(double)x))); }

void cnn_sort_boxes_desc(float* boxes, float* scores, float* classes, int32_t count) {
  if (count <= 1 || boxes == nullptr || scores == nullptr || classes == nullptr) return;
  exchange_sort(array_view{boxes, scores, classes}, count);
}

int32_t cnn_nms_boxes(float* boxes, float* scores, float* classes, float nms_thresh, int32_t count,
                      int32_t num_classes, int32_t mode) {
  (void)num_classes;
  if (boxes == nullptr || scores == nullptr || classes == nullptr) return 0;
  return greedy_nms(array_view{boxes, scores, classes}, nms_thresh, count, mode);
}

void cnn_ylout_sort_boxes(_YLOUT_SORTED_BOX_* records, int32_t count) {
  if (count <= 1 || records == nullptr) return;
  exchange_sort(record_view{records}, count);
}

int32_t cnn_ylout_nms_boxes(_YLOUT_SORTED_BOX_* records, float nms_thresh, int32_t count,
                            int32_t num_classes, int32_t mode) {
  (void)num_classes;
  if (records == nullptr) return 0;
  return greedy_nms(record_view{records}, nms_thresh, count, mode);
}

}  // extern "C"
