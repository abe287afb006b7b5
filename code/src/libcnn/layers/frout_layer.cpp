// FrcnOutput: the last stage of a two-stage detector. Per roi the best class
// box (decoded from that class's deltas, clipped), kept when its score passes
// the class threshold; per image and class a greedy suppression. The work
// is on the host; the variants of the family share everything here.
#include "libcnn/layers/frout_layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "libcnn/layers/cnn_layers.h"

namespace {

// Image indexes are stored as floats in the roi rows, so NaN, infinity and fractions have to be
// ruled out before they are compared for equality.
bool whole(float v) { return std::isfinite(v) && v == std::floor(v); }

bool finite_box(const float* b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

// Reads four comma-separated values into a local array first, so a malformed list leaves the
// defaults in p untouched. An absent key is no error and keeps the 1.0 values set by
// cnn_frout_read_params.
int32_t read_stds(const char* text, frout_param* p) {
  static const char kKey[] = "target_stds";
  const char* at = CNN_BASE_find_param(text, kKey);
  if (at == nullptr) return CNN_STATUS_OK;
  float v[4];
  // sizeof counts the terminator, so this steps over the 11 letters of the key and one separator
  // character.
  const char* pos = at + sizeof(kKey);
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0) {
      const char* comma = std::strchr(pos, ',');
      if (comma == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      pos = comma + 1;
    }
    if (std::sscanf(pos, "%f", &v[i]) != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  p->std_x = v[0];
  p->std_y = v[1];
  p->std_w = v[2];
  p->std_h = v[3];
  return CNN_STATUS_OK;
}

// One image's run of n rows from `start`.
int32_t chunk(const cnn_frout_run& run, int32_t start, int32_t n, float image, float scale,
              cnn_frout_emit& emit, int32_t* rows) {
  const int32_t C = run.C, cols = run.cols;
  const int32_t bc = cnn_roi_box_col(cols);
  // The boxes are repacked to 4 floats per row on top of their own source rows. Rows are at least
  // 5 wide, so writing row k ends before row k + 1 begins, and the rows of later runs are not
  // touched.
  float* packed = run.rois + (int64_t)start * cols;
  for (int32_t k = 0; k < n; ++k) {
    const float* src = run.rois + (int64_t)(start + k) * cols + bc;
    // Read into a local copy because source and destination overlap in the first rows. Dividing by
    // scale is sound because cnn_frout_post has already refused a scale that is not positive.
    float b[4] = {src[0] / scale, src[1] / scale, src[2] / scale, src[3] / scale};
    std::memcpy(packed + 4 * (int64_t)k, b, sizeof(b));
  }
  float* sc = run.scores + (int64_t)start * C;
  float* bx = run.deltas + (int64_t)start * 4 * C;
  uint8_t* lab = run.labels + start;
  int32_t* idx = run.index_map != nullptr ? run.index_map + (int64_t)start * C : nullptr;
  cnn_blob roi_view{}, box_view{};
  roi_view.shape[0] = n;
  roi_view.host_data = packed;
  box_view.host_data = bx;
  // Decoding in place replaces the deltas of this run by boxes, so they cannot be decoded a second
  // time. The view sets only the fields the decode reads.
  CNN_FROUT_decode_boxes(&roi_view, &box_view, &box_view, n, C, run.std_x, run.std_y, run.std_w,
                         run.std_h);
  CNN_FROUT_clip_boxes(run.im_info, &box_view, n, C);

  const int32_t bg = run.thresh->bg_index;
  for (int32_t k = 0; k < n; ++k) {
    const float* s = sc + (int64_t)k * C;
    int32_t v = -1;
    // The strict comparison gives a tie to the lowest class, and the background competes like any
    // other class.
    if (run.choice == CNN_FROUT_CHOICE_FROM_0) {
      v = 0;
      for (int32_t c = 1; c < C; ++c)
        if (s[c] > s[v]) v = c;
    } else {
      // v stays -1 if no class qualifies, for instance when the background is skipped and is the
      // only class; the label then falls back to bg.
      float best = -FLT_MAX;
      for (int32_t c = 0; c < C; ++c) {
        // With scores 0.7, 0.2, 0.1, bg 0 and a class threshold of 0.15, skipping the background
        // yields class 1, whereas letting it compete yields no detection.
        if (run.choice == CNN_FROUT_CHOICE_SKIP_BG && c == bg) continue;
        if (s[c] > best) {
          best = s[c];
          v = c;
        }
      }
    }
    // Background marks a roi as dropped, since the loops below pass over bg. Scores 0.2, 0.5, 0.3
    // with a threshold of 0.6 pick class 1, fail the test and end up as bg. Labels fit a byte
    // because C is at most 128.
    lab[k] = (uint8_t)(v >= 0 && s[v] > run.thresh->thresholds[v] ? v : bg);
  }

  int32_t count[CNN_FROUT_MAX_CLASSES];
  for (int32_t j = 0; j < C; ++j) {
    count[j] = 0;
    if (j == bg) continue;
    int32_t m = 0;
    // Gathers the rois labelled j at the top of column j. m never passes k, so no unread entry is
    // lost, and other columns are left alone. Each roi carries one label, so a run yields at most
    // n rows in total.
    for (int32_t k = 0; k < n; ++k) {
      // A box a NaN delta made takes no part (clipping keeps a NaN).
      if (lab[k] != j || !finite_box(bx + 4 * ((int64_t)k * C + j))) continue;
      sc[(int64_t)m * C + j] = sc[(int64_t)k * C + j];
      std::memmove(bx + 4 * ((int64_t)m * C + j), bx + 4 * ((int64_t)k * C + j), 4 * sizeof(float));
      // Keeps the row within this run; start is added back when the row is emitted.
      if (idx != nullptr) idx[(int64_t)m * C + j] = k;
      ++m;
    }
    count[j] = m;
    // Exchange sort, highest first; its order on ties is part of the result.
    for (int32_t p = 0; p < m; ++p)
      for (int32_t q = p + 1; q < m; ++q) {
        // Score, box and source index have to be exchanged together, otherwise a later row would
        // report another roi's box. The descending order is what the greedy suppression relies on.
        float* sp = sc + (int64_t)p * C + j;
        float* sq = sc + (int64_t)q * C + j;
        if (!(*sq > *sp)) continue;
        std::swap(*sp, *sq);
        std::swap_ranges(bx + 4 * ((int64_t)p * C + j), bx + 4 * ((int64_t)p * C + j) + 4,
                         bx + 4 * ((int64_t)q * C + j));
        if (idx != nullptr) std::swap(idx[(int64_t)p * C + j], idx[(int64_t)q * C + j]);
      }
    if (m == 0) continue;
    // Offsetting each base by class j and using C as the stride presents the column to the
    // suppression without copying it.
    if (idx != nullptr)
      CNN_FROUT_nms_with_index(bx + 4 * j, sc + j, &count[j], C, run.nms_thresh, idx + j);
    else
      CNN_FROUT_nms(bx + 4 * j, sc + j, &count[j], C, run.nms_thresh);
  }

  // Rows leave class by class in ascending order, highest score first within a class. An emit
  // error returns before *rows is advanced, so the total still covers just the earlier runs.
  int32_t written = 0;
  for (int32_t j = 0; j < C; ++j) {
    if (j == bg) continue;
    for (int32_t m = 0; m < count[j]; ++m) {
      const int64_t at = (int64_t)m * C + j;
      const int32_t roi = idx != nullptr ? start + idx[at] : -1;
      const int32_t r = emit.row(*rows + written, j, sc[at], bx + 4 * at, image, roi);
      if (r != CNN_STATUS_OK) return r;
      ++written;
    }
  }
  *rows += written;
  return CNN_STATUS_OK;
}

bool extra_ok(const cnn_blob* b, int32_t R) {
  return b->shape[0] == R && b->shape[2] == 1 && b->shape[3] == 1 && b->shape[1] >= 0 &&
         (b->type == CNN_DT_FLT32 || b->type == CNN_DT_FLT16);
}

// Blocks of an instance, sized and carved by one walk.
void plan_blocks(cnn_det_plan& plan, frout_state* s, cnn_layer* layer, cnn_frout_variant v) {
  cnn_blob* top = &layer->output_blobs[0];
  cnn_blob* const* in = layer->input_blobs;
  const int32_t R = in[0]->shape[0], C = in[1]->shape[1];
  const int64_t top_floats = (int64_t)cnn_blob_count(top);
  // A device copy of the output is planned only if the plain variant has consumers, the same
  // condition under which the forward publishes it.
  const bool publish = v == CNN_FROUT_PLAIN && layer->desc->consumer_num > 0;
  uint8_t* labels = static_cast<uint8_t*>(CNN_DET_BLOCK(plan, 1, (uint64_t)R));
  int32_t* index_map = v == CNN_FROUT_MULTITASK ? CNN_DET_ARRAY(int32_t, plan, 1, (int64_t)R * C)
                                                : nullptr;
  float* top_host = CNN_DET_ARRAY(float, plan, 1, top_floats);
  float* top_dev = publish ? CNN_DET_ARRAY(float, plan, 2, top_floats) : nullptr;
  // The order is output, deltas, scores, rois, roi count. fits compares against these positions,
  // so both places must change together.
  const int64_t room[5] = {top_floats, cnn_blob_count(in[2]), cnn_blob_count(in[1]),
                           cnn_blob_count(in[0]), R};
  float* deltas = CNN_DET_ARRAY(float, plan, 1, room[1]);
  float* scores = CNN_DET_ARRAY(float, plan, 1, room[2]);
  float* rois = CNN_DET_ARRAY(float, plan, 1, room[3]);
  float* half2 = static_cast<float*>(CNN_DET_BLOCK(plan, 2, cnn_det_half_bytes(in[2])));
  float* half_extra[CNN_FROUT_MAX_EXTRA] = {};
  if (v == CNN_FROUT_MULTITASK)
    for (int32_t b = 4; b < layer->input_blobs_num; ++b)
      half_extra[b - 4] = static_cast<float*>(CNN_DET_BLOCK(plan, 2, cnn_det_half_bytes(in[b])));
  // A sizing pass has no memory behind its pointers, so it leaves before anything is stored. The
  // requests above run in the same order in both modes, which is what makes the sizes match the
  // carve.
  if (!plan.carving_mode() || plan.status() != CNN_STATUS_OK) return;
  top->host_data = top_host;
  top->gpu_data = top_dev;
  s->labels = labels;
  s->index_map = index_map;
  s->deltas = deltas;
  s->scores = scores;
  s->rois = rois;
  s->half2 = half2;
  std::memcpy(s->half_extra, half_extra, sizeof(half_extra));
  std::memcpy(s->room, room, sizeof(room));
}

// What forward needs beyond create: the rooms sized there still hold.
bool fits(const frout_state* s, cnn_layer* layer) {
  cnn_blob* const* in = layer->input_blobs;
  if (cnn_blob_count(&layer->output_blobs[0]) > s->room[0] || cnn_blob_count(in[2]) > s->room[1] ||
      cnn_blob_count(in[1]) > s->room[2] || cnn_blob_count(in[0]) > s->room[3])
    return false;
  // The half-precision buffer is sized from the input seen at create, so data that has since
  // become fp16 may find none.
  if (in[2]->type == CNN_DT_FLT16 && s->half2 == nullptr && cnn_blob_count(in[2]) > 0) return false;
  // Labels and the index map were laid out for this many rois.
  if (in[0]->shape[0] > s->room[4]) return false;
  return true;
}

const char* cols_message(cnn_frout_variant v) {
  return v == CNN_FROUT_SDP         ? "FROUT_SDP roilist only support col:5 7"
         : v == CNN_FROUT_MULTITASK ? "FROUT_MULTITASK roilist only support col:5 7"
                                    : "FROUT roilist only support col:5 7";
}

// Every roi with its own image, whatever the order of the list.
float regroup_all(frout_state* s, cnn_layer* layer) { return cnn_frout_regroup(s, layer, false); }

}  // namespace

int32_t cnn_frout_emit7::row(int32_t at, int32_t cls, float score, const float* box, float image,
                             int32_t) {
  // Row layout is class, score, four box values, image. Row 2, for example, fills floats 14 to 20.
  float* r = top + (int64_t)at * 7;
  r[0] = (float)cls;
  r[1] = score;
  std::memcpy(r + 2, box, 4 * sizeof(float));
  r[6] = image;
  return CNN_STATUS_OK;
}

int32_t cnn_frout_read_params(const char* text, frout_param* p, cnn_frout_variant v) {
  // Defaults go in first because the optional keys below leave their fields alone when absent, and
  // the other variants never read them.
  p->std_x = p->std_y = p->std_h = p->std_w = 1.0f;
  p->bg_suppress = 1;
  int32_t r = CNN_DET_FLOAT_REQ(text, "nms_thresh", &p->nms_thresh);
  if (r != CNN_STATUS_OK) return r;
  // Written as a negated range so that NaN is refused too.
  if (!(p->nms_thresh >= 0.0f && p->nms_thresh <= 1.0f)) return CNN_STATUS_MODEL_ERR;
  int32_t bg = 0;
  r = CNN_DET_INT(text, "bg_index", &bg);
  if (r != CNN_STATUS_OK) return r;
  // bg_index has to be known and in range before the thresholds are read, since the parser inserts
  // the background entry at that position.
  if (bg < 0 || bg >= CNN_FROUT_MAX_CLASSES) return CNN_STATUS_MODEL_ERR;
  p->table.bg_index = bg;
  static const char kKey[] = "conf_thresh";
  const char* at = CNN_BASE_find_param(text, kKey);
  if (at == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  r = CNN_FROUT_parse_conf_thresh(at + sizeof(kKey), p->table.thresholds, &p->table.count, 0.0f,
                                  1.0f, bg, CNN_FROUT_MAX_CLASSES);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // Only the plain variant reads the deviations and bg_suppress; the others stop here with the
  // defaults.
  if (v != CNN_FROUT_PLAIN) return CNN_STATUS_OK;
  r = read_stds(text, p);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "bg_suppress", &p->bg_suppress);
  return r;
}

int32_t cnn_frout_check_shapes(cnn_layer* layer, cnn_frout_variant v, int32_t* cols) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t nb = layer->input_blobs_num;
  // The inputs are rois, class scores, box deltas and image info, in that order. The multitask
  // variant may append up to CNN_FROUT_MAX_EXTRA more.
  if (v == CNN_FROUT_MULTITASK ? (nb < 4 || nb > 4 + CNN_FROUT_MAX_EXTRA) : nb != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (layer->output_blobs_num < 1 || (v == CNN_FROUT_SDP && layer->output_blobs_num != 1))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* const* in = layer->input_blobs;
  for (int32_t b = 0; b < nb; ++b)
    if (in[b] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The plain variant accepts scores and deltas with trailing dimensions; the others insist on
  // exactly two.
  const bool exact2 = v != CNN_FROUT_PLAIN;
  if (in[0]->ndims != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (exact2 ? in[1]->ndims != 2 : in[1]->ndims <= 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (exact2 ? in[2]->ndims != 2 : in[2]->ndims <= 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in[3]->ndims != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t R = in[0]->shape[0];
  if (in[1]->shape[0] != R || in[2]->shape[0] != R) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The tables hold 128 classes and the decode reads 4 deltas per class.
  const int32_t C = in[1]->shape[1];
  // The second dimension of the deltas has to agree with the scores: 21 classes need 84 values per
  // roi.
  if (R < 0 || C < 1 || C > CNN_FROUT_MAX_CLASSES || in[2]->shape[1] != 4 * C)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in[0]->type != CNN_DT_FLT32 || in[1]->type != CNN_DT_FLT32 ||
      (in[2]->type != CNN_DT_FLT32 && in[2]->type != CNN_DT_FLT16))
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The decode reads rois of 5 or 7 values: refused with the instance, as
  // the forward would.
  const int32_t roi_cols = in[0]->shape[1];
  if (roi_cols != CNN_ROI_COLS_5 && roi_cols != CNN_ROI_COLS_7)
    return CNN_LAYER_STEP_FAIL(cols_message(v), CNN_STATUS_NOT_SUPPORT);
  if ((int64_t)cnn_blob_count(in[1]) < (int64_t)R * C ||
      (int64_t)cnn_blob_count(in[2]) < (int64_t)R * 4 * C)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Seven values form the basic row, and each extra input widens it by its own channel count.
  int32_t w = 7;
  for (int32_t b = 4; b < nb; ++b) {
    if (!extra_ok(in[b], R)) return CNN_STATUS_MODEL_ERR;
    w += in[b]->shape[1];
  }
  // The output is set to its largest size, one row per roi. The forward passes here again before
  // it compares sizes and later lowers shape[0] to the rows really written.
  cnn_det_set_rows(&layer->output_blobs[0], R, w);
  if (cols != nullptr) *cols = w;
  return CNN_STATUS_OK;
}

// Reorders the host copies so that rows of one image stand together, images ascending, and returns
// the highest image to process. Images 1, 0, 1, 0 become 0, 0, 1, 1 with a result of 1.
float cnn_frout_regroup(frout_state* s, cnn_layer* layer, bool to_last_row) {
  cnn_blob* const* in = layer->input_blobs;
  const int32_t R = in[0]->shape[0], cols = in[0]->shape[1];
  const int32_t ic = cnn_roi_image_col(cols);
  // NaN fails the last >= 0 test in cnn_frout_post, which then ends with no rows.
  if (R <= 0 || ic < 0) return NAN;
  const int32_t sc = in[1]->shape[1], dc = in[2]->shape[1];
  auto image = [&](int32_t r) { return s->rois[(int64_t)r * cols + ic]; };
  // Row b moves up to row a, the rows between one down: no image's rows
  // change their order.
  auto move_row = [&](int32_t b, int32_t a) {
    auto rotate = [&](float* v, int64_t w) {
      std::rotate(v + (int64_t)a * w, v + (int64_t)b * w, v + (int64_t)(b + 1) * w);
    };
    // Rois, scores and deltas are matched by row number alone, so the three must move as one.
    rotate(s->rois, cols);
    rotate(s->scores, sc);
    rotate(s->deltas, dc);
  };
  // With to_last_row the final row sets the limit and higher images are left out; otherwise the
  // limit is the highest whole index found, or -1 if there is none.
  float last = std::trunc(image(R - 1));
  if (!to_last_row) {
    last = -1.0f;
    for (int32_t r = 0; r < R; ++r)
      if (whole(image(r)) && image(r) > last) last = image(r);
  }
  // Rows before pos are settled, and after is the last image gathered. Each round looks for the
  // smallest whole index above it, so negative and fractional indexes are never gathered and sink
  // behind the others.
  int32_t pos = 0;
  float after = -1.0f;
  for (;;) {
    bool found = false;
    float v = 0.0f;
    for (int32_t r = pos; r < R; ++r) {
      const float x = image(r);
      if (whole(x) && x > after && x <= last && (!found || x < v)) {
        v = x;
        found = true;
      }
    }
    if (!found) break;
    after = v;
    while (image(pos) == v && pos < R - 1) ++pos;
    if (image(pos) == v) continue;  // the last row: nothing after it to gather
    // Row pos does not belong to v here, so the search starts one further on. Each match is
    // rotated up to pos, and pos then points at the next free place.
    for (int32_t j = pos + 1; j < R; ++j)
      if (image(j) == v) move_row(j, pos++);
  }
  return last;
}


// Validates the image info and splits the roi list into runs of equal image index, handing each
// run to chunk. *rows grows across the runs and is 0 when there is nothing to process.
int32_t cnn_frout_post(const cnn_frout_run& run, cnn_frout_emit& emit, int32_t* rows) {
  cnn_im_info info;
  int32_t r = CNN_DET_READ_IM_INFO(run.im_info, &info);
  if (r != CNN_STATUS_OK) return r;
  if (run.cols != CNN_ROI_COLS_5 && run.cols != CNN_ROI_COLS_7)
    return CNN_LAYER_STEP_FAIL(run.cols_message, CNN_STATUS_NOT_SUPPORT);
  if (run.R > 0) std::memset(run.labels, 0, (size_t)run.R);
  *rows = 0;
  if (!(info.scale > 0.0f)) return CNN_STATUS_BAD_ARG;
  if (run.R == 0) return CNN_STATUS_OK;
  const int32_t ic = cnn_roi_image_col(run.cols);
  // Without a regroup step the list is taken to be ordered, so its last row names the highest
  // image.
  const float last =
      run.last_given ? run.last : std::trunc(run.rois[(int64_t)(run.R - 1) * run.cols + ic]);
  // Catches NaN as well as a negative index.
  if (!(last >= 0.0f)) return CNN_STATUS_OK;
  // Images 0..last in turn, each the run of rows at `start` carrying its
  // index: only the indexes that occur there can take rows, so they are
  // visited directly.
  int32_t start = 0;
  float lowest = 0.0f;
  while (start < run.R) {
    const float image = run.rois[(int64_t)start * run.cols + ic];
    // Indexes must rise from run to run, and the first row that breaks this ends the work. Images
    // 0, 0, 2, 1, 2 give a run of two rows and a run of one, after which lowest is 3 and the 1
    // stops the loop.
    if (!whole(image) || !(image >= lowest) || !(image <= last)) break;
    int32_t n = 0;
    while (start + n < run.R && run.rois[(int64_t)(start + n) * run.cols + ic] == image) ++n;
    // chunk overwrites the roi rows of its run, so the image index and the run length have to be
    // read beforehand.
    r = chunk(run, start, n, image, info.scale, emit, rows);
    if (r != CNN_STATUS_OK) return r;
    start += n;
    lowest = image + 1.0f;
  }
  return CNN_STATUS_OK;
}

int32_t cnn_frout_slot_init_model(const char* text, cnn_layer_desc*, cnn_allocator* alloc,
                                  void** model, cnn_frout_variant v) {
  if (text == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* p = cnn_layer_carve_record<frout_param>(alloc, CNN_FROUT_MODEL_BYTES);
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The record is already carved at this point, but *model is set only if the text is read without
  // error.
  const int32_t r = cnn_frout_read_params(text, p, v);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = p;
  return CNN_STATUS_OK;
}

int32_t cnn_frout_slot_model_memsize(mem_tab* tab) {
  if (tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, CNN_FROUT_MODEL_BYTES);
  return CNN_STATUS_OK;
}

int32_t cnn_frout_slot_memsize(cnn_layer* layer, mem_tab* tab, cnn_frout_variant v) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = cnn_frout_check_shapes(layer, v, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // A throwaway state satisfies plan_blocks, which stores nothing into it while sizing.
  frout_state s{};
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &s, layer, v);
  plan.to_tabs(tab, CNN_FROUT_STATE_BYTES);
  return CNN_STATUS_OK;
}

int32_t cnn_frout_slot_create(cnn_layer* layer, cnn_allocator* alloc, void** priv,
                              cnn_frout_variant v) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_instance<frout_state>(alloc, CNN_FROUT_STATE_BYTES, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  if (s->model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = cnn_frout_check_shapes(layer, v, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // A table that fits neither way is logged and kept as read.
  s->fitted = s->model->table;
  // Fitted into the instance's own copy, so instances sharing one model can have different class
  // counts.
  CNN_FROUT_set_class_thresh(&s->model->table, &s->fitted, layer->input_blobs[1]->shape[1]);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  // Needs the output shape set by cnn_frout_check_shapes, because the output blocks are measured
  // from it.
  plan_blocks(plan, s, layer, v);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

// Updates the shapes without touching memory; whether the blocks from create still suffice is
// decided by fits in the forward.
int32_t cnn_frout_slot_reshape(void* priv, cnn_layer* layer, cnn_frout_variant v) {
  if (priv == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return cnn_frout_check_shapes(layer, v, nullptr);
}

int32_t cnn_frout_slot_forward(frout_state* s, cnn_layer* layer, cnn_frout_variant v,
                               cnn_frout_regroup_fn regroup, cnn_frout_emit& emit) {
  if (s == nullptr || layer == nullptr || s->model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Besides validating, this puts the output back to R rows. The previous run had lowered it to
  // its own row count, and fits needs the full size.
  int32_t r = cnn_frout_check_shapes(layer, v, nullptr);
  if (r != CNN_STATUS_OK) return r;
  if (!fits(s, layer)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* const* in = layer->input_blobs;
  cnn_blob* top = &layer->output_blobs[0];
  // Has to precede the copy below, which reads the deltas as n2 single-precision values.
  r = CNN_DET_HALF_INPUT(layer, in[2], s->half2);
  if (r != CNN_STATUS_OK) return r;
  if (v == CNN_FROUT_MULTITASK)
    for (int32_t b = 4; b < layer->input_blobs_num; ++b) {
      if (in[b]->type == CNN_DT_FLT16 && s->half_extra[b - 4] == nullptr && cnn_blob_count(in[b]) > 0)
        return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      r = CNN_DET_HALF_INPUT(layer, in[b], s->half_extra[b - 4]);
      if (r != CNN_STATUS_OK) return r;
    }
  const int32_t R = in[0]->shape[0], cols = in[0]->shape[1];
  const int64_t n2 = cnn_blob_count(in[2]), n1 = cnn_blob_count(in[1]);
  const int64_t n0 = (int64_t)R * cols;
  if ((n2 > 0 && in[2]->gpu_data == nullptr) || (n1 > 0 && in[1]->gpu_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  r = CNN_DET_TO_HOST(layer, s->deltas, in[2]->gpu_data, (size_t)n2 * sizeof(float));
  if (r == CNN_STATUS_OK)
    r = CNN_DET_TO_HOST(layer, s->scores, in[1]->gpu_data, (size_t)n1 * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  // The regrouping variant reads its roi list from the device like the rest.
  const bool stage0 = v == CNN_FROUT_SDP || in[0]->host_data == nullptr;
  // Rois are taken from the host when a host copy exists, except in the SDP variant. Either way
  // they land in s->rois, because later steps overwrite them.
  if (stage0) {
    if (n0 > 0 && in[0]->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    r = CNN_DET_TO_HOST(layer, s->rois, in[0]->gpu_data, (size_t)n0 * sizeof(float));
    if (r != CNN_STATUS_OK) return r;
  } else if (n0 > 0) {
    std::memcpy(s->rois, in[0]->host_data, (size_t)n0 * sizeof(float));
  }
  // The blobs point at the working copies for the duration of the run. No return may be added
  // before the pointers are put back, or the blobs would keep them.
  void* saved[3] = {in[0]->host_data, in[1]->host_data, in[2]->host_data};
  in[2]->host_data = s->deltas;
  in[1]->host_data = s->scores;
  if (stage0) in[0]->host_data = s->rois;
  cnn_frout_run run{};
  // Runs after the host copies are complete, since it reorders them. Without a regroup function
  // last_given stays false and cnn_frout_post takes the limit from the last row.
  if (regroup != nullptr) {
    run.last = regroup(s, layer);
    run.last_given = true;
  }
  run.rois = s->rois;
  run.R = R;
  run.cols = cols;
  run.scores = s->scores;
  run.deltas = s->deltas;
  run.C = in[1]->shape[1];
  run.im_info = in[3];
  run.thresh = &s->fitted;
  run.nms_thresh = s->model->nms_thresh;
  run.std_x = s->model->std_x;
  run.std_y = s->model->std_y;
  run.std_w = s->model->std_w;
  run.std_h = s->model->std_h;
  // bg_suppress 0 leaves the background out of the class choice; any other value lets it compete,
  // so a roi where it scores highest yields no row.
  run.choice = v != CNN_FROUT_PLAIN       ? CNN_FROUT_CHOICE_FROM_0
               : s->model->bg_suppress == 0 ? CNN_FROUT_CHOICE_SKIP_BG
                                            : CNN_FROUT_CHOICE_ALL;
  run.labels = s->labels;
  run.index_map = s->index_map;
  run.cols_message = cols_message(v);
  int32_t rows = 0;
  r = cnn_frout_post(run, emit, &rows);
  // rows starts at 0, so other failures leave the output with the rows finished so far; an
  // unsupported column count keeps the full shape.
  if (r != CNN_STATUS_NOT_SUPPORT) top->shape[0] = rows;
  // Restored for every variant: the copies hold packed and regrouped rows
  // that no other reader of these blobs expects.
  in[0]->host_data = saved[0];
  in[1]->host_data = saved[1];
  in[2]->host_data = saved[2];
  if (r != CNN_STATUS_OK) return r;
  // The device buffer exists only under this same condition, set in plan_blocks.
  if (v != CNN_FROUT_PLAIN || layer->desc->consumer_num <= 0) return CNN_STATUS_OK;
  return CNN_DET_PUBLISH(layer, top);
}

extern "C" {

int32_t CNN_FROUT_init_model(const char* text, const void*, cnn_layer_desc* desc,
                             cnn_allocator* alloc, void** model) {
  return cnn_frout_slot_init_model(text, desc, alloc, model, CNN_FROUT_PLAIN);
}
int32_t CNN_FROUT_get_model_memsize(const char*, const void*, cnn_layer_desc*, mem_tab* tab) {
  return cnn_frout_slot_model_memsize(tab);
}
int32_t CNN_FROUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_frout_slot_memsize(layer, tab, CNN_FROUT_PLAIN);
}
int32_t CNN_FROUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_frout_slot_create(layer, alloc, priv, CNN_FROUT_PLAIN);
}
int32_t CNN_FROUT_reshape(void* priv, cnn_layer* layer) {
  return cnn_frout_slot_reshape(priv, layer, CNN_FROUT_PLAIN);
}
int32_t CNN_FROUT_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<frout_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Writes straight into the host block attached at create; the null test above has to come first
  // because the layer is dereferenced here.
  cnn_frout_emit7 emit(static_cast<float*>(layer->output_blobs[0].host_data));
  return cnn_frout_slot_forward(s, layer, CNN_FROUT_PLAIN, regroup_all, emit);
}

}  // extern "C"
