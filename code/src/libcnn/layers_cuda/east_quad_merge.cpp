/*
 * Reduces arrays of scored quads in place through three shared passes: merging neighbours, greedy
 * suppression, and suppression that joins corner votes before the final boxes are written. The
 * exported functions mostly pick the overlap measure, the companion array and the divisor for
 * these passes. A score doubles as the alive flag: -1 marks a removed entry, tests compare with
 * -0.5, and compaction then drops it. Records filled by cnn_east_collect_quads pair with its quads
 * by index and are what the output functions expect, so the two arrays must stay in step between
 * the calls.
 */
#include "libcnn/layers_cuda/east_quad_merge.h"

#include <cmath>
#include <cstring>

#include "libcnn/layers_cuda/east_quad_geometry.h"

namespace {

// Divisor that takes stored coordinates back to real ones: 1234500 becomes 123.45.
constexpr float kScale = 10000.0f;

typedef float (*overlap_fn)(const float*, const float*);

// Exchange sort, descending; equal scores are not exchanged. Each companion
// array moves with its entry, `width` floats an entry.
void exchange_sort(float* quads, float* scores, int32_t n, float* extra, int32_t width) {
  // Not stable, although equal scores are left alone: with scores 1 (a), 1 (b), 2 (c), exchanging
  // a and c gives c, b, a.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      // Written as a negation so that a NaN score never triggers an exchange.
      if (!(scores[j] > scores[i])) continue;
      float t = scores[i];
      scores[i] = scores[j], scores[j] = t;
      for (int k = 0; k < 8; ++k) {
        t = quads[i * 8 + k];
        quads[i * 8 + k] = quads[j * 8 + k], quads[j * 8 + k] = t;
      }
      for (int32_t k = 0; extra != nullptr && k < width; ++k) {
        t = extra[(int64_t)i * width + k];
        extra[(int64_t)i * width + k] = extra[(int64_t)j * width + k];
        extra[(int64_t)j * width + k] = t;
      }
    }
}

// One forward sweep that compares each candidate only with the merged quad currently open, so the
// result depends on input order. Input is indexed by i and output by n - 1, which never exceeds i,
// so no unread candidate is overwritten. Anchors are x, y pairs per input candidate, records 12
// floats per output quad.
int32_t merge_pass(float* quads, float* scores, int32_t count, float threshold, overlap_fn iou,
                   const float* anchors, float* records) {
  if (count <= 0) return 0;
  float m[8], ms = 0.0f;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float* q = quads + (int64_t)i * 8;
    // The i > 0 test keeps m from being read before it is filled. A NaN overlap, as from two
    // zero-area quads, fails the comparison and starts a new quad.
    const bool merge = i > 0 && iou(q, m) > threshold;
    const int32_t corner = anchors != nullptr
                               ? cnn_east_nearest_corner(q, anchors[2 * i], anchors[2 * i + 1])
                               : 0;
    if (merge) {
      cnn_east_weighted_merge(m, &ms, q, scores[i]);
      if (records != nullptr) cnn_east_vote_corner(records + (int64_t)(n - 1) * 12, q, corner);
    } else {
      std::memcpy(m, q, sizeof(m));
      ms = scores[i];
      ++n;
      if (records != nullptr) cnn_east_init_corner_record(records + (int64_t)(n - 1) * 12, q, corner);
    }
    // Stored after every candidate, so the open quad is already complete in the arrays when the
    // loop ends.
    std::memcpy(quads + (int64_t)(n - 1) * 8, m, sizeof(m));
    scores[n - 1] = ms;
  }
  return n;
}

// Greedy suppression: after the sort, each surviving entry removes the later ones overlapping it
// by more than threshold. Removed entries suppress nothing themselves. Input scores of -0.5 or
// below are dropped as well.
int32_t nms_pass(float* quads, float* scores, float* labels, float threshold, int32_t count,
                 overlap_fn iou, float divide) {
  if (count <= 0) return 0;
  exchange_sort(quads, scores, count, labels, 1);
  for (int32_t i = 0; i < count; ++i) {
    if (scores[i] < -0.5f) continue;
    for (int32_t j = i + 1; j < count; ++j)
      if (iou(quads + (int64_t)i * 8, quads + (int64_t)j * 8) > threshold) scores[j] = -1.0f;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(scores[i] > -0.5f)) continue;
    // k never passes i, so the forward copy reads each quad before its place is reused.
    for (int c = 0; c < 8; ++c) quads[(int64_t)k * 8 + c] = quads[(int64_t)i * 8 + c] / divide;
    scores[k] = scores[i];
    if (labels != nullptr) labels[k] = labels[i];
    ++k;
  }
  return k;
}

// Each corner from the record's vote when its weight is at least 0.5.
void effective_quad(const float* quad, const float* record, float* out) {
  // Weights built here are 0 or a vote count of at least 1, so 0.5 separates corners with a vote
  // from those without.
  for (int c = 0; c < 4; ++c) {
    const bool vote = record[3 * c + 2] >= 0.5f;
    out[2 * c] = vote ? record[3 * c] : quad[2 * c];
    out[2 * c + 1] = vote ? record[3 * c + 1] : quad[2 * c + 1];
  }
}

// Records are read without a null check and are not compacted, so after the return only quads and
// scores match by index.
int32_t output_pass(float* quads, float* scores, float threshold, float* records, int32_t count,
                    int32_t mode, void (*rectify)(float*, int32_t)) {
  if (count <= 0) return 0;
  cnn_east_record_nms(quads, scores, threshold, records, count, 0);
  // The second pass sorts again because the first one added up scores, which can change the
  // ranking.
  if (mode == 1) cnn_east_record_nms(quads, scores, threshold, records, count, 1);
  int32_t k = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(scores[i] > -0.5f)) continue;
    float q[8];
    effective_quad(quads + (int64_t)i * 8, records + (int64_t)i * 12, q);
    for (int c = 0; c < 8; ++c) quads[(int64_t)k * 8 + c] = q[c] / kScale;
    scores[k] = scores[i];
    // Runs after the division and the store, since rectify works on slot k of the array itself.
    if (mode == 1) rectify(quads, k);
    ++k;
  }
  return k;
}

}  // namespace

extern "C" {

// Score-weighted mean with a running total: x = 10 at score 0.8 merged with x = 16 at 0.4 gives
// (6.4 + 8) / 1.2 = 12 and score 1.2. Scores can therefore exceed 1.
void cnn_east_weighted_merge(float* merged, float* merged_score, const float* quad, float score) {
  const float sm = *merged_score, inv = 1.0f / std::fmax(score + sm, 1e-8f);
  for (int c = 0; c < 8; ++c) merged[c] = (score * quad[c] + sm * merged[c]) * inv;
  *merged_score = sm + score;
}

// Uses |dx| + |dy|; on a tie the lower corner index wins.
int32_t cnn_east_nearest_corner(const float* quad, float x, float y) {
  int32_t best = 0;
  float bd = 0.0f;
  for (int32_t c = 0; c < 4; ++c) {
    const float d = (float)((double)std::fabs(quad[2 * c] - x) + (double)std::fabs(quad[2 * c + 1] - y));
    if (c == 0 || d < bd) {
      bd = d;
      best = c;
    }
  }
  return best;
}

// Clears all four slots first, so corners without a vote hold weight 0.
void cnn_east_init_corner_record(float* record, const float* quad, int32_t corner) {
  for (int c = 0; c < 12; ++c) record[c] = 0.0f;
  record[3 * corner] = quad[2 * corner];
  record[3 * corner + 1] = quad[2 * corner + 1];
  record[3 * corner + 2] = 1.0f;
}

// Running mean in which every vote counts 1, whatever the score: mean 10 at weight 2 plus a vote
// of 16 gives 36 / 3 = 12 at weight 3.
void cnn_east_vote_corner(float* record, const float* quad, int32_t corner) {
  float* slot = record + 3 * corner;
  const float w = slot[2], inv = 1.0f / std::fmax(w + 1.0f, 1e-8f);
  slot[0] = (w * slot[0] + quad[2 * corner]) * inv;
  slot[1] = (w * slot[1] + quad[2 * corner + 1]) * inv;
  slot[2] = w + 1.0f;
}

void cnn_east_sort_quads(float* quads, float* scores, int32_t count) {
  exchange_sort(quads, scores, count, nullptr, 0);
}

void cnn_east_sort_quads_labels(float* quads, float* scores, float* labels, int32_t count) {
  exchange_sort(quads, scores, count, labels, 1);
}

void cnn_east_sort_quads_records(float* quads, float* scores, float* records, int32_t count) {
  exchange_sort(quads, scores, count, records, 12);
}

void cnn_east_merge_corner_records(float* into, const float* from) {
  for (int c = 0; c < 4; ++c) {
    const float wj = from[3 * c + 2];
    // A corner without a vote in from must not pull the mean towards its zeroed position.
    if (!(wj >= 0.5f)) continue;
    const float wi = into[3 * c + 2], inv = 1.0f / std::fmax(wi + wj, 1e-8f);
    into[3 * c] = (wj * from[3 * c] + wi * into[3 * c]) * inv;
    into[3 * c + 1] = (wj * from[3 * c + 1] + wi * into[3 * c + 1]) * inv;
    into[3 * c + 2] = wi + wj;
  }
}

void cnn_east_merge_corner_records_extent(float* into, const float* into_quad, float* from,
                                          const float* from_quad) {
  for (int c = 0; c < 4; ++c) {
    float* a = into + 3 * c;
    float* b = from + 3 * c;
    // Empty slots hold 0, 0, which would distort the x comparison, so they first take the quad's
    // own corner. This writes to from too.
    if (a[2] < 0.5f) a[0] = into_quad[2 * c], a[1] = into_quad[2 * c + 1];
    if (b[2] < 0.5f) b[0] = from_quad[2 * c], b[1] = from_quad[2 * c + 1];
    // Left corners keep the smaller x, right corners the larger; j's on ties.
    const bool left = c == 0 || c == 3;
    // Corner 0 at x = 120 against 80 takes 80. The y comes along from the same entry, so a corner
    // is never mixed from two quads.
    const bool take_b = left ? b[0] <= a[0] : b[0] >= a[0];
    if (take_b) a[0] = b[0], a[1] = b[1];
    a[2] = a[2] + b[2];
  }
}

void cnn_east_record_nms(float* quads, float* scores, float threshold, float* records,
                         int32_t count, int32_t pass) {
  if (count <= 0) return;
  exchange_sort(quads, scores, count, records, 12);
  // Pass 1 divides by the smaller area to catch fragments: a quad of area 10 inside one of area
  // 100 has IoU 0.1 but measures 1 here.
  const overlap_fn measure = pass == 0 ? cnn_east_quad_iou : cnn_east_quad_iom;
  for (int32_t i = 0; i < count; ++i) {
    if (scores[i] < -0.5f) continue;
    // Taken once per i, so later j are compared with the box as it was before this round's merges.
    float k[8];
    effective_quad(quads + (int64_t)i * 8, records + (int64_t)i * 12, k);
    for (int32_t j = i + 1; j < count; ++j) {
      if (scores[j] < -0.5f) continue;
      float e[8];
      effective_quad(quads + (int64_t)j * 8, records + (int64_t)j * 12, e);
      if (!(measure(k, e) > threshold)) continue;
      // Scores accumulate, 0.9 absorbing 0.7 giving 1.6, without sorting again inside the pass.
      scores[i] += scores[j];
      scores[j] = -1.0f;
      if (pass == 0)
        cnn_east_merge_corner_records(records + (int64_t)i * 12, records + (int64_t)j * 12);
      else
        cnn_east_merge_corner_records_extent(records + (int64_t)i * 12, quads + (int64_t)i * 8,
                                             records + (int64_t)j * 12, quads + (int64_t)j * 8);
    }
  }
}

int32_t cnn_east_locality_merge(float* quads, float* scores, int32_t count, float threshold) {
  return merge_pass(quads, scores, count, threshold, cnn_east_quad_iou, nullptr, nullptr);
}

int32_t cnn_east_locality_merge_clip(float* quads, float* scores, int32_t count, float threshold) {
  return merge_pass(quads, scores, count, threshold, cnn_east_quad_iou_clip, nullptr, nullptr);
}

int32_t cnn_east_collect_quads(float* quads, float* scores, int32_t count, float threshold,
                               const float* anchors, float* records) {
  // Without both arrays nothing is written and the count is 0.
  if (count < 1 || anchors == nullptr || records == nullptr) return 0;
  return merge_pass(quads, scores, count, threshold, cnn_east_quad_iou, anchors, records);
}

int32_t cnn_east_quad_nms(float* quads, float* scores, float threshold, int32_t count) {
  return nms_pass(quads, scores, nullptr, threshold, count, cnn_east_quad_iou, kScale);
}

int32_t cnn_east_quad_nms_clip(float* quads, float* scores, float threshold, int32_t count) {
  return nms_pass(quads, scores, nullptr, threshold, count, cnn_east_quad_iou_clip, kScale);
}

// Labels are carried but never compared, so quads with different labels suppress each other.
int32_t cnn_east_poly_nms(float* quads, float* scores, float* labels, float threshold,
                          int32_t count) {
  return nms_pass(quads, scores, labels, threshold, count, cnn_east_quad_iou, 1.0f);
}

int32_t cnn_east_output_boxes(float* quads, float* scores, float threshold, float* records,
                              int32_t count, int32_t mode) {
  return output_pass(quads, scores, threshold, records, count, mode, cnn_east_rectify_quad);
}

// The rectifier is used only in mode 1; in other modes the result equals that of
// cnn_east_output_boxes.
int32_t cnn_east_output_boxes_horizontal(float* quads, float* scores, float threshold,
                                         float* records, int32_t count, int32_t mode) {
  return output_pass(quads, scores, threshold, records, count, mode,
                     cnn_east_rectify_quad_horizontal);
}

}  // extern "C"
