/*
 * Turns the anchor scores and box deltas of a region proposal network into a short list of kept
 * boxes for one image at a time. Parameters are read and shapes checked first, then
 * cnn_proposal_plan_blocks sizes the buffers held in rpn_proposal_state. At run time
 * cnn_proposal_stage_inputs copies the inputs to the host and refreshes the anchor grid, and must
 * succeed before cnn_proposal_image runs. That step picks candidates, decodes, filters and sorts
 * them on the host, then has the device compare overlaps. Deltas, scores and anchors share one
 * order, cell by cell with the anchors of a cell adjacent, and the steps depend on it.
 */
#include "libcnn/layers/proposal_base_layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "libcnn/layers/frout_base_layer.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/nms_table_walk.h"
#include "libcnn/layers_cuda/proposal_layer_cuda.h"

namespace {

// The lower bound is applied last, so a limit below zero still gives 0: with W = 0 the limit is -1
// and the result is 0.
inline float clip(float v, float limit) {
  v = v > limit ? limit : v;
  return v < 0.0f ? 0.0f : v;
}

// Work buffer, in floats: reordered deltas / boxes, anchor-grid room, then
// the selection scratch (int8 deltas on that path) and the reordered scores.
struct work_layout {
  // Offsets into rpn_proposal_state::work, counted in floats. Planning takes total from it and
  // cnn_proposal_image takes the offsets, so both must go through layout_of.
  int64_t deltas, scratch, scores, total;
};

work_layout layout_of(int64_t C, int64_t H, int64_t W) {
  // Rounds up to a multiple of 128: 100 gives 128, 128 stays, 129 gives 256.
  auto r = [](int64_t v) { return (v + 127) / 128 * 128; };
  work_layout l;
  l.deltas = 0;
  // For C = 18, H = 38, W = 50 the deltas need 68400 floats, rounded to 68480, and the grid room
  // 9588, rounded to 9600, so scratch starts at 78080. The scores follow 17100 floats later, at
  // 95180.
  l.scratch = r(2 * C * H * W) + r(5 * H * W + H + W);
  // Half of C * H * W floats is exactly one score per anchor. It also equals 2 * C * H * W bytes,
  // so the unpacked int8 deltas fill the scratch without reaching the scores.
  l.scores = l.scratch + (C * H * W) / 2;
  l.total = l.scratch + r(C * H * W);
  return l;
}

int32_t anchor_count(const rpn_proposal_param* p) { return p->ratio_count * p->scale_count; }

// Anchor corners are inclusive, hence the + 1 in the sides. dx and dy move the centre in units of
// the anchor's side, while dw and dh are logarithms of the size ratio. Zero deltas turn the anchor
// 0, 0, 15, 15 into 0, 0, 16, 16 before clipping to the image.
void decode_one(const float* a, float dx, float dy, float dw, float dh, float W, float H,
                float* out) {
  const float w = a[2] - a[0] + 1.0f;
  const float h = a[3] - a[1] + 1.0f;
  const float cx = (dx + 0.5f) * w + a[0];
  const float cy = (dy + 0.5f) * h + a[1];
  const float pw = std::exp(dw) * w;
  const float ph = std::exp(dh) * h;
  out[0] = clip(cx - 0.5f * pw, W - 1.0f);
  out[1] = clip(cy - 0.5f * ph, H - 1.0f);
  out[2] = clip(cx + 0.5f * pw, W - 1.0f);
  out[3] = clip(cy + 0.5f * ph, H - 1.0f);
}

}  // namespace

void cnn_anchor_boxes(int32_t base_size, float cx, float cy, const float* ratios,
                      int32_t ratio_count, const float* scales, int32_t scale_count,
                      bool round_sides, float (*boxes)[4]) {
  // The area is shared by the ratios: a ratio is height over width, so the width is sqrt(area /
  // ratio). With base 16, ratio 0.5 and rounding, sqrt(512) = 22.6 becomes 23, and the height 23 *
  // 0.5 = 11.5 becomes 12.
  const int32_t area = base_size * base_size;
  for (int32_t r = 0; r < ratio_count; ++r) {
    const float q = (float)area / ratios[r];
    const double root = std::sqrt((double)q);
    const float ws = (float)(round_sides ? std::round(root) : root);
    float hs = ws * ratios[r];
    // The height follows from the width already rounded, so rounding the width changes it too.
    if (round_sides) hs = std::round(hs);
    for (int32_t s = 0; s < scale_count; ++s) {
      // Half the distance between inclusive corners, hence the - 1. Sides 23 x 12 at scale 8 give
      // 91.5 and 47.5; around the centre 7.5, 7.5 the box is -84, -40, 99, 55.
      const double hw = (double)(scales[s] * ws - 1.0f) * 0.5;
      const double hh = (double)(scales[s] * hs - 1.0f) * 0.5;
      // Scales vary fastest within a ratio, which fixes what an anchor index means in the
      // network's channels.
      float* b = boxes[r * scale_count + s];
      b[0] = (float)(cx - hw);
      b[1] = (float)(cy - hh);
      b[2] = (float)(cx + hw);
      b[3] = (float)(cy + hh);
    }
  }
}

extern "C" {

int32_t generate_anchors(int32_t base_size, int32_t stride_w, int32_t stride_h,
                         const float* ratios, int32_t ratio_count, const float* scales,
                         int32_t scale_count, anchor_table* table) {
  // A count outside the table's capacity becomes 0 instead of an error, which leaves an empty
  // table. Later steps take their anchor number from the table for this reason.
  if (ratio_count < 0 || ratio_count > CNN_ANCHOR_LIST_CAP) ratio_count = 0;
  if (scale_count < 0 || scale_count > CNN_ANCHOR_LIST_CAP) scale_count = 0;
  table->scale_count = scale_count;
  table->ratio_count = ratio_count;
  // The anchors are centred on the first cell: a stride of 16 gives 7.5, the middle of pixels 0 to
  // 15.
  cnn_anchor_boxes(base_size, (float)(stride_w - 1) * 0.5f, (float)(stride_h - 1) * 0.5f, ratios,
                   ratio_count, scales, scale_count, true, table->boxes);
  return CNN_STATUS_OK;
}

int32_t cnn_proposal_parse_float_list(const char* text, const char* key, float* values,
                                      int32_t* count, float min_v, float max_v, int32_t cap) {
  if (text == nullptr || key == nullptr || values == nullptr || count == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // A missing key returns the plain status without going through the failure macro, unlike the
  // null-argument case above.
  if (CNN_BASE_find_param(text, key) == nullptr) return CNN_STATUS_NULL_PTR;
  float read[CNN_ANCHOR_LIST_CAP * 4];
  // The list is read into a local array first, so a rejected list leaves values and count
  // untouched. The cap is held to that array's size.
  cap = std::min<int32_t>(cap, (int32_t)(sizeof(read) / sizeof(read[0])));
  const int32_t n = cnn_read_float_list(text, key, read, cap);
  // The comparisons are negated so that a NaN, which fails both, is rejected along with values out
  // of range.
  for (int32_t i = 0; i < n; ++i)
    if (!(read[i] >= min_v) || !(read[i] <= max_v)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Covers an empty list as well as a negative result from the reader; the loop above does nothing
  // for either.
  if (n <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  std::memcpy(values, read, (size_t)n * sizeof(float));
  *count = n;
  return CNN_STATUS_OK;
}

// Decodes in place by index without compacting. Entries at or below thresh are skipped and, when
// deltas and boxes share a buffer, keep their raw deltas there. cnn_proposal_filter_boxes must
// therefore follow with the same thresh to drop them.
int32_t cnn_proposal_decode_boxes(const cnn_blob* im_info, const float* anchors, int32_t count,
                                  const float* deltas, cnn_blob* boxes, const float* scores,
                                  float thresh) {
  const float* info = static_cast<const float*>(im_info->host_data);
  // The image blob stores the height first and the width second.
  const float H = info[0], W = info[1];
  float* out = static_cast<float*>(boxes->host_data);
  for (int32_t i = 0; i < count; ++i) {
    if (!(scores[i] > thresh)) continue;
    const float* d = deltas + (int64_t)i * 4;
    const float dx = d[0], dy = d[1], dw = d[2], dh = d[3];  // may alias out
    decode_one(anchors + (int64_t)i * 4, dx, dy, dw, dh, W, H, out + (int64_t)i * 4);
  }
  return CNN_STATUS_OK;
}

// Joins the decode and the size filter in one pass: survivors are packed to the front of boxes and
// scores, and their number goes to shape[2]. The deltas must lie outside the output buffer.
int32_t cnn_proposal_decode_boxes_int8(const cnn_blob* im_info, const float* anchors,
                                       int32_t count, const int8_t* deltas, cnn_blob* boxes,
                                       float* scores, float thresh, int32_t min_w, int32_t min_h,
                                       int32_t fl) {
  const float* info = static_cast<const float*>(im_info->host_data);
  const float H = info[0], W = info[1];
  // One code step is worth 2^-fl: at fl = 7 it is 1/128, so code 64 means 0.5. The length is taken
  // modulo 32.
  const float unit = std::ldexp(1.0f, -(int)((uint32_t)fl % 32u));
  float* out = static_cast<float*>(boxes->host_data);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(scores[i] > thresh)) continue;
    const int8_t* d = deltas + (int64_t)i * 4;
    float b[4];
    decode_one(anchors + (int64_t)i * 4, d[0] * unit, d[1] * unit, d[2] * unit, d[3] * unit, W,
               H, b);
    if (b[2] - b[0] + 1.0f < (float)min_w || b[3] - b[1] + 1.0f < (float)min_h) continue;
    std::memcpy(out + (int64_t)kept * 4, b, sizeof(b));
    // kept does not exceed i, so packing in place overwrites no score that is still to be read.
    scores[kept++] = scores[i];
  }
  boxes->shape[2] = kept;
  return CNN_STATUS_OK;
}

// Packs the surviving boxes and scores to the front in their old order, so box k and score k stay
// a pair for the sort.
int32_t cnn_proposal_filter_boxes(int32_t min_w, int32_t min_h, cnn_blob* boxes, float* scores,
                                  int32_t* out_count, float thresh) {
  float* b = static_cast<float*>(boxes->host_data);
  const int32_t n = boxes->shape[2];
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float* s = b + (int64_t)i * 4;
    // Sides count inclusive pixels and the minimum itself passes: a box from 0 to 15 is 16 wide
    // and survives min_w = 16.
    if (s[2] - s[0] + 1.0f >= (float)min_w && s[3] - s[1] + 1.0f >= (float)min_h &&
        scores[i] > thresh) {
      // The copy is skipped until a box has been dropped, since up to then each survivor already
      // sits in its slot.
      if (kept != i) std::memmove(b + (int64_t)kept * 4, s, 4 * sizeof(float));
      scores[kept++] = scores[i];
    }
  }
  // The count goes to the list's shape as well as to out_count, so the blob describes just the
  // survivors.
  boxes->shape[2] = kept;
  *out_count = kept;
  return CNN_STATUS_OK;
}

}  // extern "C"

// ---------------------------------------------------------------- RPN proposal core

int32_t cnn_proposal_read_geometry(const char* text, int32_t* base_size, int32_t* stride,
                                   int32_t* stride_w, int32_t* stride_h, int32_t* min_size,
                                   int32_t* min_w, int32_t* min_h) {
  // The caller sets the defaults beforehand, as cnn_proposal_read_params does, and the fields are
  // updated in place.
  int32_t r = CNN_DET_INT(text, "base_size", base_size);
  if (r != CNN_STATUS_OK) return r;
  if (*base_size < 0) return CNN_STATUS_MODEL_ERR;
  // Either of the two keys switches to separate strides, and "stride" is then not read at all.
  const bool pair = CNN_BASE_find_param(text, "stride_w") != nullptr ||
                    CNN_BASE_find_param(text, "stride_h") != nullptr;
  if (pair) {
    r = CNN_DET_INT(text, "stride_w", stride_w);
    if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "stride_h", stride_h);
    if (r != CNN_STATUS_OK) return r;
  } else {
    r = CNN_DET_INT_REQ(text, "stride", stride);
    if (r != CNN_STATUS_OK) return r;
    *stride_w = *stride_h = *stride;
  }
  if (*stride_w < 0 || *stride_h < 0) return CNN_STATUS_MODEL_ERR;
  // "min_size" sets both sides and returns early, so "min_width" and "min_height" are ignored
  // beside it.
  if (CNN_BASE_find_param(text, "min_size") != nullptr) {
    r = CNN_DET_INT(text, "min_size", min_size);
    if (r != CNN_STATUS_OK) return r;
    if (*min_size < 0) return CNN_STATUS_MODEL_ERR;
    *min_w = *min_h = *min_size;
    return CNN_STATUS_OK;
  }
  r = CNN_DET_INT(text, "min_width", min_w);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "min_height", min_h);
  if (r != CNN_STATUS_OK) return r;
  // Zero is a valid minimum; a negative one fails the model.
  return *min_w < 0 || *min_h < 0 ? CNN_STATUS_MODEL_ERR : CNN_STATUS_OK;
}

int32_t cnn_proposal_read_anchor_lists(const char* text, float* scales, int32_t* scale_count,
                                       float* ratios, int32_t* ratio_count, bool strict) {
  // Scales have no default, so a text without them cannot describe anchors and fails.
  if (CNN_BASE_find_param(text, "anchor_scales") == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The upper bound FLT_MAX rejects infinity and the lower bound rejects negative scales.
  int32_t r = cnn_proposal_parse_float_list(text, "anchor_scales", scales, scale_count, 0.0f,
                                            FLT_MAX, CNN_ANCHOR_LIST_CAP);
  if (r != CNN_STATUS_OK) return r;
  if (CNN_BASE_find_param(text, "anchor_ratios") != nullptr) {
    r = cnn_proposal_parse_float_list(text, "anchor_ratios", ratios, ratio_count, 0.0f, FLT_MAX,
                                      CNN_ANCHOR_LIST_CAP);
    // In the lenient mode a bad ratio list is passed over. The parser writes its results on
    // success alone, so the caller's earlier ratios stay in force.
    if (r != CNN_STATUS_OK && strict) return CNN_LAYER_FAIL(r);
  }
  return CNN_STATUS_OK;
}

int32_t cnn_proposal_read_params(const char* text, rpn_proposal_param* p, bool strict) {
  if (text == nullptr || p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Defaults come first because the reads below work in place. With the three default ratios and,
  // say, three scales there are 9 anchors per cell.
  p->stride = -1;
  p->stride_w = 16;
  p->stride_h = 16;
  p->pre_nms_top_n = 6000;
  p->post_nms_top_n = 300;
  p->nms_thresh = 0.7f;
  p->base_size = 16;
  p->min_size = -1;
  p->min_width = 16;
  p->min_height = 16;
  p->scale_count = 0;
  p->anchor_ratios[0] = 0.5f;
  p->anchor_ratios[1] = 1.0f;
  p->anchor_ratios[2] = 2.0f;
  p->ratio_count = 3;

  int32_t r = cnn_proposal_read_geometry(text, &p->base_size, &p->stride, &p->stride_w,
                                         &p->stride_h, &p->min_size, &p->min_width,
                                         &p->min_height);
  if (r != CNN_STATUS_OK) return r;

  r = CNN_DET_INT(text, "pre_nms_top_n", &p->pre_nms_top_n);
  if (r != CNN_STATUS_OK) return r;
  if (p->pre_nms_top_n < 0) return CNN_STATUS_MODEL_ERR;
  r = CNN_DET_INT(text, "post_nms_top_n", &p->post_nms_top_n);
  if (r != CNN_STATUS_OK) return r;
  // Selection after suppression cannot yield more boxes than went in, so a post_nms_top_n above
  // pre_nms_top_n marks a bad model.
  if (p->post_nms_top_n < 0 || p->post_nms_top_n > p->pre_nms_top_n) return CNN_STATUS_MODEL_ERR;
  r = CNN_DET_FLOAT(text, "nms_thresh", &p->nms_thresh);
  if (r != CNN_STATUS_OK) return r;
  // The negated range test also turns away NaN.
  if (!(p->nms_thresh >= 0.0f && p->nms_thresh <= 1.0f)) return CNN_STATUS_MODEL_ERR;

  return cnn_proposal_read_anchor_lists(text, p->anchor_scales, &p->scale_count,
                                        p->anchor_ratios, &p->ratio_count, strict);
}

int32_t cnn_proposal_check_shapes(const rpn_proposal_param* p, cnn_layer* layer,
                                  int32_t outputs) {
  if (p == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 3 || layer->output_blobs_num != outputs)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The third input, the image information, gets no test here beyond presence and rank.
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i] == nullptr || layer->input_blobs[i]->ndims != 4)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* s = layer->input_blobs[0];
  const cnn_blob* d = layer->input_blobs[1];
  const int64_t A = anchor_count(p);
  if (s->shape[0] < 0 || s->shape[2] < 0 || s->shape[3] < 0) return CNN_STATUS_MODEL_ERR;
  // Deltas and scores must share batch and plane. With 9 anchors the scores have 18 channels, two
  // per anchor, and the deltas 36, four per anchor.
  if (d->shape[0] != s->shape[0] || d->shape[2] != s->shape[2] || d->shape[3] != s->shape[3] ||
      (int64_t)d->shape[1] != 2 * (int64_t)s->shape[1])
    return CNN_STATUS_MODEL_ERR;
  if ((int64_t)s->shape[1] != 2 * A) return CNN_STATUS_MODEL_ERR;
  if (s->type != CNN_DT_FLT32) return CNN_STATUS_NOT_SUPPORT;
  // Deltas are fp32, fp16 or packed int8: another pairing has no reader,
  // refused with the instance as the forward would.
  if ((d->type == CNN_DT_INT8) != (d->format == CNN_FORMAT_NCHW_VEC) || d->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The output is sized for the worst case, post_nms_top_n rows for each image: 2 images at 300
  // give 600 rows. The bound keeps rows * 7 within int32.
  const int64_t rows = (int64_t)s->shape[0] * p->post_nms_top_n;
  if (rows > INT32_MAX / 7) return CNN_STATUS_MODEL_ERR;
  for (int32_t o = 0; o < outputs; ++o) cnn_det_set_rows(&layer->output_blobs[o], (int32_t)rows, 7);
  return CNN_STATUS_OK;
}

// Fixes the buffers and records the input sizes they were made for; cnn_proposal_stage_inputs
// later compares against those caps. The shapes must already have passed
// cnn_proposal_check_shapes.
void cnn_proposal_plan_blocks(cnn_det_plan& plan, rpn_proposal_state* s, cnn_layer* layer,
                              int32_t outputs, int32_t host_lists) {
  const rpn_proposal_param* p = s->param;
  const cnn_blob* in0 = layer->input_blobs[0];
  const cnn_blob* in1 = layer->input_blobs[1];
  const int64_t C = in0->shape[1], H = in0->shape[2], W = in0->shape[3];
  const int64_t A = anchor_count(p);
  const int64_t K = A * H * W;
  const int64_t pre = p->pre_nms_top_n;
  // One bit per candidate box, rounded up to whole words: 6000 boxes take 94.
  const int64_t words = (pre + 63) / 64;
  const int64_t table_bytes = cnn_nms_table_words(p->pre_nms_top_n, CNN_NMS_TABLE_TRIANGULAR) * 8;
  // The sort keeps at most pre_nms_top_n boxes, and there are no more than K anchors to choose
  // from.
  const int64_t max_sorted = std::min<int64_t>(pre, K);

  s->work_size = layout_of(C, H, W).total;
  s->anchors_size = K * 4;
  s->cap_n = in0->shape[0];
  s->cap_c = in0->shape[1];
  s->cap_hw = (int32_t)(H * W);
  s->sort_scratch_bytes = cnn_proposal_sort_topk_scratch_bytes((int32_t)max_sorted);

  for (int32_t o = 0; o < outputs; ++o) CNN_DET_BLOB(plan, &layer->output_blobs[o], true, false);
  s->work = CNN_DET_ARRAY(float, plan, 1, s->work_size);
  s->shifted_anchors = CNN_DET_ARRAY(float, plan, 1, s->anchors_size);
  for (int32_t o = 0; o < outputs; ++o) CNN_DET_BLOB(plan, &layer->output_blobs[o], false, true);
  s->removed_mask = CNN_DET_ARRAY(uint64_t, plan, 1, words);
  s->nms_table = CNN_DET_ARRAY(uint64_t, plan, 1, table_bytes / 8);
  s->keep_index = CNN_DET_ARRAY(int32_t, plan, 1, p->post_nms_top_n);
  if (host_lists > 0) {
    // A positive host_lists promises that s is really the start of an rpn_proposal_sdp_state; the
    // cast would write outside the object otherwise.
    auto* sdp = reinterpret_cast<rpn_proposal_sdp_state*>(s);
    sdp->large_index = CNN_DET_ARRAY(int32_t, plan, 1, p->post_nms_top_n);
    sdp->small_index = CNN_DET_ARRAY(int32_t, plan, 1, p->post_nms_top_n);
  }
  // Takes the larger of the padded and the plain element count, at four bytes each, so the copy
  // fits either layout. A negative count is raised to 0 before it turns unsigned.
  const uint64_t in1_bytes = std::max<uint64_t>(cnn_blob_padded_count(in1),
                                                (uint64_t)std::max(cnn_blob_count(in1), 0)) * 4;
  const uint64_t in0_bytes = std::max<uint64_t>(cnn_blob_padded_count(in0),
                                                (uint64_t)std::max(cnn_blob_count(in0), 0)) * 4;
  s->deltas_copy.host_data = CNN_DET_BLOCK(plan, 1, in1_bytes);
  s->scores_copy.host_data = CNN_DET_BLOCK(plan, 1, in0_bytes);
  s->sort_scratch = CNN_DET_BLOCK(plan, 1, s->sort_scratch_bytes);
  s->boxes_gpu = CNN_DET_ARRAY(float, plan, 2, pre * 4);
  // The device table has the size of the host table, because the one is copied into the other.
  s->nms_table_gpu = CNN_DET_ARRAY(uint64_t, plan, 2, table_bytes / 8);
  s->deltas_copy.gpu_data = CNN_DET_BLOCK(plan, 2, cnn_det_half_bytes(in1));
  s->deltas_copy.type = CNN_DT_FLT32;
  s->scores_copy.type = CNN_DT_FLT32;
  s->scores_copy.gpu_data = nullptr;
  // A null pointer here records that no half-precision input was planned for;
  // cnn_proposal_stage_inputs refuses an fp16 input on that sign.
  if (in1->type != CNN_DT_FLT16) s->deltas_copy.gpu_data = nullptr;
}

// Writes the anchors row by row, cell by cell, with a cell's anchors adjacent. Anchor a of cell
// pos thus lies at pos * A + a, the index under which cnn_proposal_image stores scores and deltas.
void cnn_proposal_shift_anchors(rpn_proposal_state* s, const cnn_layer* layer) {
  const rpn_proposal_param* p = s->param;
  const int32_t H = layer->input_blobs[0]->shape[2];
  const int32_t W = layer->input_blobs[0]->shape[3];
  generate_anchors(p->base_size, p->stride_w, p->stride_h, p->anchor_ratios, p->ratio_count,
                   p->anchor_scales, p->scale_count, &s->anchors);
  const int32_t A = s->anchors.ratio_count * s->anchors.scale_count;
  float* out = s->shifted_anchors;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The shift is the cell's place in image pixels: at stride 16, cell x = 2, y = 1 moves the
      // anchors by 32 and 16.
      const float sx = (float)(x * p->stride_w), sy = (float)(y * p->stride_h);
      for (int32_t a = 0; a < A; ++a, out += 4) {
        const float* b = s->anchors.boxes[a];
        out[0] = b[0] + sx;
        out[1] = b[1] + sy;
        out[2] = b[2] + sx;
        out[3] = b[3] + sy;
      }
    }
}

int32_t cnn_proposal_stage_inputs(rpn_proposal_state* s, cnn_layer* layer) {
  if (layer->input_blobs_num != 3 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr || layer->input_blobs[2] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* in0 = layer->input_blobs[0];
  cnn_blob* in1 = layer->input_blobs[1];
  // Buffers were sized at create; a larger input would run past them.
  const int64_t hw = (int64_t)in0->shape[2] * in0->shape[3];
  // Batch and plane may be smaller than planned, but the channel count must match exactly since it
  // fixes the anchors per cell.
  if (in0->shape[0] > s->cap_n || in0->shape[1] != s->cap_c || hw > s->cap_hw ||
      in1->shape[0] != in0->shape[0] || in1->shape[1] != 2 * in0->shape[1] ||
      in1->shape[2] != in0->shape[2] || in1->shape[3] != in0->shape[3] ||
      in0->type != CNN_DT_FLT32)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if (in1->type == CNN_DT_FLT16 && s->deltas_copy.gpu_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if ((in1->type == CNN_DT_INT8) != (in1->format == CNN_FORMAT_NCHW_VEC) || in1->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // Half-precision handling comes before the host copy, which reads in1->gpu_data at four bytes
  // per element for types other than int8.
  int32_t r = CNN_DET_HALF_INPUT(layer, in1, static_cast<float*>(s->deltas_copy.gpu_data));
  if (r != CNN_STATUS_OK) return r;
  const uint64_t in0_bytes = (uint64_t)cnn_blob_count(in0) * 4;
  // Packed data is measured by its stored size, because unpacking steps through whole channel
  // groups, padding included.
  const uint64_t in1_bytes = in1->type == CNN_DT_INT8 ? cnn_blob_data_size(in1)
                                                      : (uint64_t)cnn_blob_count(in1) * 4;
  r = CNN_DET_TO_HOST(layer, s->scores_copy.host_data, in0->gpu_data, in0_bytes);
  if (r == CNN_STATUS_OK)
    r = CNN_DET_TO_HOST(layer, s->deltas_copy.host_data, in1->gpu_data, in1_bytes);
  if (r != CNN_STATUS_OK) return r;
  in0->host_data = s->scores_copy.host_data;
  // The grid depends on the parameters and the plane alone, so it is rebuilt when H or W differs
  // from the last run and reused otherwise.
  if (in1->shape[2] != s->anchor_h || in1->shape[3] != s->anchor_w) {
    s->anchor_h = in1->shape[2];
    s->anchor_w = in1->shape[3];
    cnn_proposal_shift_anchors(s, layer);
  }
  return CNN_STATUS_OK;
}

// Handles image i from staged inputs and reports the number of kept boxes. The boxes, scores and
// keep_index live in buffers shared by all images, so the caller has to use them before the next
// call.
int32_t cnn_proposal_image(rpn_proposal_state* s, cnn_layer* layer, int32_t i, int32_t* kept) {
  *kept = 0;
  const rpn_proposal_param* p = s->param;
  const cnn_blob* in0 = layer->input_blobs[0];
  const cnn_blob* in1 = layer->input_blobs[1];
  const cnn_blob* info = layer->input_blobs[2];
  cnn_im_info im;
  int32_t r = CNN_DET_READ_IM_INFO(info, &im);
  if (r != CNN_STATUS_OK) return r;
  const int32_t C = in0->shape[1], H = in0->shape[2], W = in0->shape[3];
  const int32_t A = s->anchors.ratio_count * s->anchors.scale_count;
  const int64_t HW = (int64_t)H * W;
  const int64_t K = HW * A;
  const int64_t F = HW * C / 2;
  // An empty plane or anchor table is a success with nothing kept, and it guards the selection
  // below, which needs at least one score.
  if (F <= 0 || K <= 0) return CNN_STATUS_OK;
  const work_layout l = layout_of(C, H, W);
  float* deltas = s->work + l.deltas;
  float* scratch = s->work + l.scratch;
  float* scores = s->work + l.scores;

  // Each image has C planes of scores; the first half is skipped and the second half, starting at
  // F, supplies the scores that rank the anchors.
  float* img_scores = static_cast<float*>(s->scores_copy.host_data) + (int64_t)i * C * HW;
  // The selection works on a copy, leaving the staged scores in place for the pass that reads them
  // again below.
  std::memcpy(scratch, img_scores + F, (size_t)F * sizeof(float));
  // Counts from the smallest score: with F = 17100 and pre_nms_top_n = 6000, k is 11100, so 6000
  // scores rank above G. With no more scores than wanted, k is 1 and G is the minimum.
  int64_t k = F - p->pre_nms_top_n;
  if (k < 1) k = 1;
  const float G = scratch[CNN_FROUT_select_kth(scratch, 0, (int32_t)F - 1, (int32_t)k)];

  const bool int8 = in1->type == CNN_DT_INT8;
  if (int8) {
    // Packed lanes of g channels, channel count padded to a multiple of g.
    const int32_t g = layer->desc != nullptr && layer->desc->hw_type == 2 ? 32 : 4;
    const int64_t C1 = in1->shape[1];
    // Rounds up to whole groups: 36 channels make 2 groups of 32 lanes or 9 groups of 4.
    const int64_t groups = (C1 + g - 1) / g;
    const int8_t* packed = static_cast<const int8_t*>(s->deltas_copy.host_data);
    // The scratch is free again once G is known, so it now holds the unpacked int8 deltas.
    int8_t* un = reinterpret_cast<int8_t*>(scratch);
    for (int64_t c = 0; c < C1; ++c) {
      // Finds the channel's group, then its lane: with g = 32, channel 33 is lane 1 of group 1.
      // Stepping by g stays in that lane from cell to cell.
      const int8_t* plane = packed + (((int64_t)i * groups + c / g) * HW) * g + c % g;
      // The channels of a cell become adjacent, so the four codes of an anchor lie together as the
      // decoder expects.
      for (int64_t pos = 0; pos < HW; ++pos) un[pos * C1 + c] = plane[pos * g];
    }
  } else {
    const float* src = static_cast<const float*>(s->deltas_copy.host_data) + (int64_t)i * 2 * C * HW;
    for (int32_t a = 0; a < A; ++a)
      for (int32_t c = 0; c < 4; ++c) {
        const float* plane = src + (int64_t)(4 * a + c) * HW;
        // Gathers four separate planes into one box: for A = 9, anchor 2 of cell 5 starts at float
        // (5 * 9 + 2) * 4 = 188.
        for (int64_t pos = 0; pos < HW; ++pos) deltas[(pos * A + a) * 4 + c] = plane[pos];
      }
  }
  // The candidates are the pre_nms_top_n best scores: those above G, then
  // the first anchors (in anchor order) scoring G itself up to that count;
  // with F <= pre_nms_top_n, G is the smallest score and every anchor stays.
  // The others drop to a value not above the cut, which the decode and the
  // filter then read as just below G.
  const float cut = std::nextafter(G, -std::numeric_limits<float>::infinity());
  // The strict test against cut must fail for a dropped score. Zero does that while cut is not
  // negative; for G = 0 the cut lies just below zero, where 0 would pass, so cut itself is used.
  const float dropped = cut < 0.0f ? cut : 0.0f;
  int64_t above = 0;
  for (int32_t a = 0; a < A; ++a) {
    const float* plane = img_scores + (int64_t)(A + a) * HW;
    for (int64_t pos = 0; pos < HW; ++pos) {
      const float v = plane[pos];
      above += v > G;
      scores[pos * A + a] = v >= G ? v : dropped;
    }
  }
  // The places left for scores equal to G: with 6000 wanted and 5998 above, the first two ties
  // stay and later ones drop.
  int64_t ties = p->pre_nms_top_n - above;
  for (int64_t j = 0; j < K; ++j)
    if (scores[j] == G && ties-- <= 0) scores[j] = dropped;

  // The minimum sides follow the image scale and are truncated: 16 at scale 1.5 becomes 24, and at
  // 1.3 becomes 20.
  const int32_t min_w = (int32_t)((float)s->min_width_copy * im.scale);
  const int32_t min_h = (int32_t)((float)s->min_height_copy * im.scale);
  cnn_blob* list = &s->box_list;
  // The list sits on the deltas area, so the fp32 path overwrites its deltas with boxes, while the
  // int8 path reads from the scratch.
  list->host_data = deltas;
  list->shape[0] = list->shape[1] = 1;
  list->shape[2] = (int32_t)K;
  list->shape[3] = 4;
  int32_t count = 0;
  if (int8) {
    // This call filters by size too and leaves its count in shape[2], so no separate filter
    // follows. A blob without lengths is read at length 0.
    cnn_proposal_decode_boxes_int8(info, s->shifted_anchors, (int32_t)K,
                                   reinterpret_cast<const int8_t*>(scratch), list, scores, cut,
                                   min_w, min_h, in1->fl_num > 0 ? in1->fl[0] : 0);
    count = list->shape[2];
  } else {
    cnn_proposal_decode_boxes(info, s->shifted_anchors, (int32_t)K, deltas, list, scores, cut);
    cnn_proposal_filter_boxes(min_w, min_h, list, scores, &count, cut);
  }
  r = cnn_proposal_sort_topk(p->pre_nms_top_n, list, scores, count, &count, s->sort_scratch,
                             (size_t)s->sort_scratch_bytes);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_proposal_sort_topk", r);
  if (count == 0) return CNN_STATUS_OK;
  // Four floats make 16 bytes per box. The device gets the sorted, shortened list, which fits
  // boxes_gpu because the sort was capped at pre_nms_top_n.
  r = CNN_DET_TO_DEVICE(layer, s->boxes_gpu, deltas, (size_t)count * 16);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_proposal_keep_proposal(s->keep_index, kept, s->boxes_gpu, s->nms_table,
                                 s->nms_table_gpu, s->removed_mask, count, p->post_nms_top_n,
                                 p->nms_thresh, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_proposal_keep_proposal", r);
  return CNN_STATUS_OK;
}

// Splits the suppression: the device fills the overlap table, then the host walks it in box order
// and writes the kept indices. box_count may not exceed the pre_nms_top_n the tables were planned
// for, and keep needs room for post_nms_top_n entries.
int32_t cnn_proposal_keep_proposal(int32_t* keep, int32_t* count, const float* boxes_gpu,
                                   uint64_t* table, uint64_t* table_gpu, uint64_t* removed_mask,
                                   int32_t box_count, int32_t post_nms_top_n, float nms_thresh,
                                   const cnn_layer* layer) {
  *count = 0;
  if (box_count <= 0) return CNN_STATUS_OK;
  int32_t r = cnn_proposal_init_nms_table_cuda(box_count, nms_thresh, boxes_gpu, table_gpu,
                                               cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_proposal_init_nms_table_cuda", r);
  // Sized by the boxes present, not by the planned maximum, so a short list copies a small part of
  // the table.
  const int64_t words = cnn_nms_table_words(box_count, CNN_NMS_TABLE_TRIANGULAR);
  // The walk reads host memory, so the table has to arrive before it starts; a failed copy returns
  // with the count still 0.
  r = CNN_DET_TO_HOST(layer, table, table_gpu, (size_t)words * 8);
  if (r != CNN_STATUS_OK) return r;
  *count = cnn_nms_table_walk(table, box_count, CNN_NMS_TABLE_TRIANGULAR, post_nms_top_n,
                              removed_mask, keep);
  return CNN_STATUS_OK;
}
