// Stable score order of candidate records and the greedy suppression pass of
// the detection-output layers.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/util/det_geometry.h"
#include "support/hull/hull_order.h"
#include "support/sort/sort_utils.h"

namespace {

using zrkcnn_det::float_key;

constexpr float kEps = 1.1920929e-7f;

inline bool aligned8(const void* p) { return ((uintptr_t)p & 7) == 0; }

inline float load_f32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
inline int32_t load_i32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Descending score order as ascending keys; NaN after everything.
inline uint32_t desc_key(float s) { return s != s ? 0xFFFFFFFFu : ~float_key(s); }

void swap_bytes(uint8_t* a, uint8_t* b, size_t n) {
  uint8_t t[256];
  while (n) {
    const size_t k = n < sizeof t ? n : sizeof t;
    memcpy(t, a, k);
    memcpy(a, b, k);
    memcpy(b, t, k);
    a += k;
    b += k;
    n -= k;
  }
}

// Moves record perm[j] to slot j for every j, following each cycle once;
// perm is consumed (every entry ends as its own index).
void apply_order(uint8_t* rec, int32_t n, size_t stride, int32_t* perm) {
  for (int32_t s = 0; s < n; ++s) {
    int32_t j = s;
    for (;;) {
      const int32_t k = perm[j];
      perm[j] = j;
      if (k == s || k == j) break;
      swap_bytes(rec + (size_t)j * stride, rec + (size_t)k * stride, stride);
      j = k;
    }
  }
}

bool field_ok(int32_t offset, int32_t bytes, int32_t stride) {
  return offset >= 0 && (int64_t)offset + bytes <= stride;
}

constexpr int32_t kPackedMax = 1 << 21;

// Scratch arrays of n 4-byte entries, each round128(4n) bytes apart (so two
// neighbours hold n doubles, 8-aligned).
struct Arrays {
  uint8_t* base;
  uint64_t step;
  template <typename T>
  T* at(int k) const {
    return reinterpret_cast<T*>(base + step * (uint64_t)k);
  }
};

int32_t array_step(int32_t count, uint64_t* step) {
  if (count < 0) return ZRK_ERR_PARAM;
  *step = zrk_round128_u((uint64_t)count * 4);
  return ZRK_OK;
}

int32_t sort_impl(uint8_t* rec, int32_t count, int32_t stride, int32_t score_offset,
                  const Arrays& a) {
  uint32_t* keys = a.at<uint32_t>(0);
  uint32_t* sorted = a.at<uint32_t>(1);
  int32_t* cursor = a.at<int32_t>(2);
  int32_t* perm = a.at<int32_t>(3);
  for (int32_t i = 0; i < count; ++i)
    keys[i] = desc_key(load_f32(rec + (size_t)i * stride + score_offset));
  if (count <= kPackedMax) {
    // Key and index packed into one exact double (32 + 21 bits): one sort of
    // distinct values gives the stable order directly.
    double* packed = reinterpret_cast<double*>(sorted);  // columns 1 and 2
    for (int32_t i = 0; i < count; ++i) packed[i] = (double)keys[i] * (double)kPackedMax + i;
    zrkcnn_sort_f64(packed, 0, count);
    for (int32_t r = 0; r < count; ++r)
      perm[r] = (int32_t)((uint64_t)packed[r] & (uint64_t)(kPackedMax - 1));
  } else {
    zrkcnn_det::stable_order(keys, count, sorted, cursor, perm);
  }
  apply_order(rec, count, (size_t)stride, perm);
  return ZRK_OK;
}

int32_t check_sort_args(const void* records, int32_t count, int32_t stride, int32_t score_offset,
                        const void* scratch, uint64_t scratch_size, uint64_t arrays,
                        uint64_t* step) {
  if (count < 0 || stride < 4 || !field_ok(score_offset, 4, stride)) return ZRK_ERR_PARAM;
  if (count <= 1) return ZRK_OK;
  if (!records || !scratch || !aligned8(scratch)) return ZRK_ERR_NULL;
  array_step(count, step);
  if (scratch_size / arrays < *step) return ZRK_ERR_MEM_SIZE;
  return ZRK_OK;
}

inline float finite_or_zero(float r) { return isfinite(r) ? r : 0.0f; }

}  // namespace

namespace {

// Whether a record's score and the geometry its overlap reads are finite.
bool record_finite(const uint8_t* r, const ZRKCNN_NMS_DESC& d) {
  if (!isfinite(load_f32(r + d.score_offset))) return false;
  if (d.overlap >= ZRKCNN_NMS_OVERLAP_QUAD) {
    for (int32_t k = 0; k < 8; ++k)
      if (!isfinite(load_f32(r + d.corners_offset + 4 * k))) return false;
    return isfinite(load_f32(r + d.area_offset));
  }
  const int32_t fields = d.overlap == ZRKCNN_NMS_OVERLAP_ROTATED ? 5 : 4;
  for (int32_t k = 0; k < fields; ++k)
    if (!isfinite(load_f32(r + 4 * k))) return false;
  return true;
}

}  // namespace

extern "C" {

int32_t zrkcnn_score_sort_mem_size(int32_t count, uint64_t* size) {
  if (!size) return ZRK_ERR_NULL;
  uint64_t step;
  if (array_step(count, &step)) return ZRK_ERR_PARAM;
  *size = 8 * step;  // the suppression pass keeps eight columns there
  return ZRK_OK;
}

int32_t zrkcnn_sort_records_by_score(void* records, int32_t count, int32_t stride,
                                     int32_t score_offset, void* scratch, uint64_t scratch_size) {
  uint64_t step = 0;
  const int32_t st =
      check_sort_args(records, count, stride, score_offset, scratch, scratch_size, 4, &step);
  if (st || count <= 1) return st;
  return sort_impl(static_cast<uint8_t*>(records), count, stride, score_offset,
                   Arrays{static_cast<uint8_t*>(scratch), step});
}

int32_t zrkcnn_suppress_decision(float overlap, float nms_threshold, float confidence_threshold,
                                 int32_t soft, float* score_j) {
  if (!score_j || !(overlap > nms_threshold)) return 0;
  const float d = soft == 1 ? expf(-2.0f * overlap * overlap) * *score_j : -1.0f;
  if (confidence_threshold > d) {
    *score_j = -1.0f;
    return 1;
  }
  return 0;
}

int32_t zrkcnn_nms_records(void* records, int32_t count, const ZRKCNN_NMS_DESC* desc,
                           void* scratch, uint64_t scratch_size) {
  if (!desc) return ZRK_ERR_NULL;
  const ZRKCNN_NMS_DESC d = *desc;
  if (d.overlap < ZRKCNN_NMS_OVERLAP_BOX || d.overlap > ZRKCNN_NMS_OVERLAP_QUAD_OUTSIDE ||
      d.class_rule < ZRKCNN_NMS_CLASS_SAME || d.class_rule > ZRKCNN_NMS_CLASS_SAME_OR_FG ||
      d.keep_rule < ZRKCNN_NMS_KEEP_POSITIVE || d.keep_rule > ZRKCNN_NMS_KEEP_CONFIDENT)
    return ZRK_ERR_PARAM;
  const bool quad = d.overlap >= ZRKCNN_NMS_OVERLAP_QUAD;
  if (d.stride < (d.overlap == ZRKCNN_NMS_OVERLAP_ROTATED ? 20 : 16) ||
      (d.class_rule != ZRKCNN_NMS_CLASS_ANY && !field_ok(d.class_offset, 4, d.stride)) ||
      (quad && (!field_ok(d.corners_offset, 32, d.stride) || !field_ok(d.area_offset, 4, d.stride))))
    return ZRK_ERR_PARAM;
  uint64_t step = 0;
  int32_t st = check_sort_args(records, count, d.stride, d.score_offset, scratch, scratch_size, 8,
                               &step);
  if (st) return st;

  uint8_t* rec = static_cast<uint8_t*>(records);
  const size_t stride = (size_t)d.stride;
  // A record with a non-finite score or box is suppressed: it neither stays
  // nor suppresses another.
  const float out = -1.0f;
  if (count == 1 && !record_finite(rec, d)) memcpy(rec + d.score_offset, &out, 4);
  if (count <= 1) return st;
  const Arrays a{static_cast<uint8_t*>(scratch), step};
  sort_impl(rec, count, d.stride, d.score_offset, a);

  // Columns of the sorted records: scores and classes for the pairing tests,
  // box bounds and areas for the axis-aligned overlap.
  float* score = a.at<float>(0);
  int32_t* cls = a.at<int32_t>(1);
  float* x1 = a.at<float>(2);
  float* x2 = a.at<float>(3);
  float* y1 = a.at<float>(4);
  float* y2 = a.at<float>(5);
  float* area = a.at<float>(6);
  const bool box = d.overlap == ZRKCNN_NMS_OVERLAP_BOX;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = rec + (size_t)i * stride;
    score[i] = record_finite(r, d) ? load_f32(r + d.score_offset) : out;
    cls[i] = d.class_rule == ZRKCNN_NMS_CLASS_ANY ? 0 : load_i32(r + d.class_offset);
    if (box) {
      ZRKCNN_BOX b;
      memcpy(&b, r, sizeof b);
      if (isnan(b.cx) || isnan(b.cy) || isnan(b.w) || isnan(b.h)) {
        // Overlaps nothing, as zrkcnn_box_iou rates it.
        x1[i] = y1[i] = INFINITY;
        x2[i] = y2[i] = -INFINITY;
        area[i] = 0;
      } else {
        x1[i] = b.cx - b.w / 2;
        x2[i] = b.cx + b.w / 2;
        y1[i] = b.cy - b.h / 2;
        y2[i] = b.cy + b.h / 2;
        area[i] = b.w * b.h;
      }
    }
  }

  // Each follower j meets the kept candidates before it in order until one
  // suppresses it: the same decisions, in the same order per j, as letting
  // every kept i scan all its followers, without walking the suppressed ones.
  int32_t* kept = a.at<int32_t>(7);
  int32_t n_kept = 0;
  const bool confident = d.keep_rule == ZRKCNN_NMS_KEEP_CONFIDENT;
  for (int32_t j = 0; j < count; ++j) {
    if (score[j] > 0) {
      const int32_t cj = cls[j];
      const uint8_t* rj = rec + (size_t)j * stride;
      ZRKCNN_RBOX rbj;
      ZRK_POINT_F qj[4];
      float area_j = 0;
      if (d.overlap == ZRKCNN_NMS_OVERLAP_ROTATED) memcpy(&rbj, rj, sizeof rbj);
      if (quad) {
        memcpy(qj, rj + d.corners_offset, sizeof qj);
        area_j = load_f32(rj + d.area_offset);
      }
      for (int32_t k = 0; k < n_kept; ++k) {
        const int32_t i = kept[k], ci = cls[i];
        if (d.class_rule == ZRKCNN_NMS_CLASS_SAME ? cj != ci
            : d.class_rule == ZRKCNN_NMS_CLASS_SAME_OR_FG ? (cj != ci && (cj == 0 || ci == 0))
                                                           : false)
          continue;
        float overlap = 0;
        if (box) {
          // zrkcnn_box_iou(i, j), operation for operation.
          const float ow = std::min(x2[i], x2[j]) - std::max(x1[i], x1[j]);
          const float oh = std::min(y2[i], y2[j]) - std::max(y1[i], y1[j]);
          if (!(ow < 0) && !(oh < 0)) {
            const float inter = ow * oh;
            overlap = finite_or_zero(inter / (area[j] + area[i] - inter + kEps));
          }
        } else {
          const uint8_t* ri = rec + (size_t)i * stride;
          if (d.overlap == ZRKCNN_NMS_OVERLAP_ROTATED) {
            ZRKCNN_RBOX rbi;
            memcpy(&rbi, ri, sizeof rbi);
            zrkcnn_rotated_iou_b(&rbi, &rbj, &overlap);
          } else {
            ZRK_POINT_F qi[4];
            memcpy(qi, ri + d.corners_offset, sizeof qi);
            ZRK_POLYGON_F pi{4, qi}, pj{4, qj};
            const float area_i =
                d.overlap == ZRKCNN_NMS_OVERLAP_QUAD ? load_f32(ri + d.area_offset) : 0.0f;
            zrkcnn_rotated_iou(&pi, &pj, area_i, area_j, &overlap);
          }
        }
        if (zrkcnn_suppress_decision(overlap, d.nms_threshold, d.confidence_threshold, d.soft,
                                     &score[j]))
          break;
      }
    }
    const float sj = score[j];
    if (confident ? sj >= d.confidence_threshold : sj > 0) kept[n_kept++] = j;
  }
  for (int32_t i = 0; i < count; ++i) memcpy(rec + (size_t)i * stride + d.score_offset, &score[i], 4);
  return ZRK_OK;
}

}  // extern "C"
