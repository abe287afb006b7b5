// CollectAndDistributeFpnRpnProposal: per image, the rows of every pyramid
// level's roi list ordered by score, optionally suppressed and capped, then
// handed out by area to one roi list per level (and all of them, level by
// level, in top 0). Host work, with the level rule on the device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/collect_distribute_fpn_rpn_proposal_layer_cuda.h"
#include "libcnn/layers_cuda/ylout_box_nms.h"

namespace {

// Merges region proposals from several pyramid levels and deals them out again by size, keeping
// buffers that are sized once and reused. Sizing and creation run the same shape step and the same
// block plan, and creation records the capacities it carved. Forward repeats the shape step,
// refuses anything above those capacities and copies the inputs to the host. It then appends one
// image after another to top 0, which serves as the work list for the level rule before it is
// rewritten in level order. The tops end with their true row counts, which the next shape step
// sets back to full size.
constexpr uint64_t kModelBytes = 128;
// Length of the per-input arrays in the state; the shape step refuses a layer with more inputs.
constexpr int32_t kMaxBottoms = 32;
constexpr int32_t kMaxLevels = 5;
constexpr int64_t kMinLevelSlots = 1000;
// Columns as used below: 0 is a marker that drops a row when negative, 1 the score, 2 to 5 the box
// corners and 6 the image index.
constexpr int32_t kCols = 7;

struct fpn_collect_param {
  int32_t nms_on;
  int32_t post_top_n;
  int32_t pre_nms_top_n;
  float nms_thresh;
  float roi_canonical_scale;
  int32_t roi_canonical_level;
  int32_t roi_min_level;
  int32_t roi_max_level;
};

struct fpn_collect_state {
  const fpn_collect_param* param;
  cnn_blob gather;                   // one row per bottom row, host and device
  cnn_blob bottom_copy[kMaxBottoms];  // host copies of the bottoms
  int32_t* levels;                   // host, level_slots entries
  int32_t* levels_gpu;               // device, level_slots entries
  // What the current shapes call for. It can change with a reshape, while made_level_slots keeps
  // what was really carved.
  int64_t level_slots;
  // What create carved for: a forward beyond it is refused.
  int64_t top_rows[CNN_MAX_OUTPUT_BLOBS];
  int64_t made_rows;                 // of gather
  int64_t made_level_slots;
  uint64_t made_copy_bytes[kMaxBottoms];
};
// Rounds up to a multiple of 128: 1000 bytes would become 1127 / 128 = 8 blocks, or 1024.
constexpr uint64_t kStateBytes = (sizeof(fpn_collect_state) + 127) / 128 * 128;

// Both ends count, so levels 2 to 5 make four.
int32_t level_count(const fpn_collect_param* m) { return m->roi_max_level - m->roi_min_level + 1; }

// Defaults are stored before the reads, so a read that succeeds without storing anything keeps
// them. Sizing and creation both come through here and so refuse the same texts.
int32_t read_model(const char* t, fpn_collect_param* m) {
  m->nms_on = 0;
  m->post_top_n = 1000;
  m->pre_nms_top_n = 6000;
  m->nms_thresh = 0.7f;
  m->roi_canonical_scale = 224.0f;
  m->roi_canonical_level = 4;
  m->roi_min_level = 2;
  m->roi_max_level = 5;
  // Each later read runs only while the status is still good, so the first failure is the one
  // returned.
  int32_t r = CNN_DET_INT(t, "nms_on", &m->nms_on);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "post_top_n", &m->post_top_n);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "pre_nms_top_n", &m->pre_nms_top_n);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(t, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(t, "roi_canonical_scale", &m->roi_canonical_scale);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "roi_canonical_level", &m->roi_canonical_level);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "roi_min_level", &m->roi_min_level);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "roi_max_level", &m->roi_max_level);
  if (r != CNN_STATUS_OK) return r;
  // The per-level counters hold five levels; counts below 0 mean nothing.
  if (m->roi_max_level < m->roi_min_level || level_count(m) > kMaxLevels ||
      m->post_top_n < 0 || m->pre_nms_top_n < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// A zero or negative row count is taken as an empty input.
int64_t rows_of(const cnn_blob* b) { return b->shape[0] > 0 ? b->shape[0] : 0; }

void set_rows(cnn_blob* b, int64_t rows) {
  cnn_det_set_rows(b, (int32_t)rows, kCols);
  b->pad = cnn_blob_pad{0, 0, 0};
}

// Shapes of the copies, the work list and the tops, which are sized for
// post_top_n rows per level or for every bottom row (several images),
// whichever is larger.
int32_t shape_layer(fpn_collect_state* st, cnn_layer* layer) {
  const fpn_collect_param* m = st->param;
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t nb = layer->input_blobs_num;
  if (nb < 1 || nb > kMaxBottoms) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int64_t total = 0;
  for (int32_t k = 0; k < nb; ++k) {
    const cnn_blob* b = layer->input_blobs[k];
    if (b == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (b->shape[1] != kCols) {
      CNN_LOG_STEP("All inputs' second axes must equals to 7.", CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    // The level kernel and the host walk read fp32 rows only.
    if (b->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
    // Shape fields only: the copy's host block from create stays.
    cnn_blob* c = &st->bottom_copy[k];
    c->ndims = b->ndims;
    std::memcpy(c->shape, b->shape, sizeof(c->shape));
    c->type = b->type;
    c->format = CNN_FORMAT_NCHW;
    c->pad = cnn_blob_pad{0, 0, 0};
    total += rows_of(b);
  }
  const int32_t L = level_count(m);
  // One top per level plus top 0 for all rows: levels 2 to 5 need exactly five.
  if (layer->output_blobs_num != L + 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  set_rows(&st->gather, total);
  const int64_t post = m->post_top_n;
  // post_top_n caps each image, not the batch, so several images can put more rows than that into
  // one level; the total of input rows is the true bound. The minimum of 1 leaves room for the
  // placeholder row of an empty level.
  const int64_t level_rows = std::max<int64_t>(std::max<int64_t>(post, total), 1);
  // The added L covers one placeholder per empty level. With four levels, post_top_n 1000 and 2500
  // input rows this is max(4000, 2504) = 4000.
  const int64_t all_rows = std::max<int64_t>((int64_t)L * post, total + L);
  // Checked before the counts are narrowed to 32 bits. level_rows is never larger than all_rows,
  // so one test covers every top.
  if (all_rows > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  set_rows(&layer->output_blobs[0], all_rows);
  for (int32_t k = 1; k <= L; ++k) set_rows(&layer->output_blobs[k], level_rows);
  // 40 rows still get 1000 slots, while 2500 rows get 2500.
  st->level_slots = std::max<int64_t>(kMinLevelSlots, total);
  return CNN_STATUS_OK;
}

// Runs once to measure and once to carve, so both passes must ask for the same blocks in the same
// order. Pointers are stored only when carving.
void plan_blocks(cnn_det_plan& plan, fpn_collect_state* st, cnn_layer* layer) {
  for (int32_t k = 0; k < layer->output_blobs_num; ++k) {
    cnn_blob* top = &layer->output_blobs[k];
    const uint64_t bytes = cnn_blob_size_by_type(top);
    void* h = CNN_DET_BLOCK(plan, 1, bytes);
    void* d = CNN_DET_BLOCK(plan, 2, bytes);
    if (plan.carving_mode()) {
      top->host_data = h;
      top->gpu_data = d;
      top->gpu_half_data = nullptr;
      // Kept apart from the blob because forward cuts shape[0] down to the rows it really wrote.
      st->top_rows[k] = top->shape[0];
    }
  }
  CNN_DET_BLOB(plan, &st->gather, true, true);
  for (int32_t k = 0; k < layer->input_blobs_num; ++k)
    CNN_DET_BLOB(plan, &st->bottom_copy[k], true, false);
  st->levels = CNN_DET_ARRAY(int32_t, plan, 1, st->level_slots);
  st->levels_gpu = CNN_DET_ARRAY(int32_t, plan, 2, st->level_slots);
}

float* row_at(const cnn_blob& b, int64_t r) { return static_cast<float*>(b.host_data) + r * kCols; }

// Smallest whole image index above `after` among the rows (-1: none).
double next_image(const fpn_collect_state* st, int32_t nb, double after) {
  // Real indices are never negative, so -1 can stand for nothing found.
  double best = -1.0;
  for (int32_t k = 0; k < nb; ++k) {
    const cnn_blob& b = st->bottom_copy[k];
    for (int64_t r = 0; r < rows_of(&b); ++r) {
      const double v = row_at(b, r)[6];
      // Written as a negated comparison so that NaN is rejected too. Rows with a negative or
      // fractional index belong to no image and are never collected. With indices 0, 2, 2 the
      // search after 0 gives 2 and after 2 gives -1, so gaps cost no pass.
      if (!(v >= 0.0) || v != std::floor(v) || v <= after) continue;
      if (best < 0.0 || v < best) best = v;
    }
  }
  return best;
}

// One image: gather, order, suppress, cap; the kept rows go to `out`.
int64_t collect_image(fpn_collect_state* st, int32_t nb, float image, float* out) {
  const fpn_collect_param* m = st->param;
  float* g = static_cast<float*>(st->gather.host_data);
  int64_t j = 0;
  for (int32_t k = 0; k < nb; ++k) {
    const cnn_blob& b = st->bottom_copy[k];
    for (int64_t r = 0; r < rows_of(&b); ++r) {
      const float* row = row_at(b, r);
      // Rows already marked as dropped are left out. This also means that no gathered row starts
      // with -1 in column 0, so suppression below can use that value as its own mark.
      if (row[6] != image || row[0] < 0.0f) continue;
      std::memcpy(g + j * kCols, row, kCols * sizeof(float));
      ++j;
    }
  }
  // Exchange sort, highest score first: 0.3, 0.9, 0.5 becomes 0.9, 0.3, 0.5 and then 0.9, 0.5,
  // 0.3. It does not keep the order of ties: A 0.5, B 0.5, C 0.9 ends as C, B, A. Another sort
  // could therefore change which equal rows survive the cap.
  for (int64_t p = 0; p < j; ++p)
    for (int64_t q = p + 1; q < j; ++q)
      if (g[q * kCols + 1] > g[p * kCols + 1])
        for (int c = 0; c < kCols; ++c) std::swap(g[p * kCols + c], g[q * kCols + c]);
  int64_t keep = j;
  if (m->nms_on != 0) {
    // This limit applies only with suppression on, and rows past it are dropped, not passed
    // through unsuppressed.
    const int64_t n = std::min<int64_t>(j, m->pre_nms_top_n);
    for (int64_t a = 0; a < n; ++a) {
      const float* r = g + a * kCols;
      // A suppressed box no longer suppresses others, so a box that overlaps only that one
      // survives.
      if (r[0] == -1.0f) continue;
      for (int64_t b = a + 1; b < n; ++b) {
        float* s = g + b * kCols;
        // Corners are turned into centre and size: (10, 20, 30, 60) gives centre (20, 40), width
        // 20 and height 40.
        const float iou = cnn_box_iou((r[2] + r[4]) / 2, (r[3] + r[5]) / 2, r[4] - r[2],
                                      r[5] - r[3], (s[2] + s[4]) / 2, (s[3] + s[5]) / 2,
                                      s[4] - s[2], s[5] - s[3]);
        // An overlap equal to the threshold is kept.
        if (iou > m->nms_thresh) s[0] = -1.0f;
      }
    }
    keep = 0;
    // Closes the gaps in place. keep never passes a, so a row is only moved forward over one
    // already handled, and the test avoids copying a row onto itself.
    for (int64_t a = 0; a < n; ++a) {
      if (g[a * kCols] == -1.0f) continue;
      if (keep != a) std::memcpy(g + keep * kCols, g + a * kCols, kCols * sizeof(float));
      ++keep;
    }
  }
  // Applies with suppression on or off, and to this image alone.
  keep = std::min<int64_t>(keep, m->post_top_n);
  std::memcpy(out, g, (size_t)keep * kCols * sizeof(float));
  return keep;
}

}  // namespace

int32_t CNN_FPN_COLLECT_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                   cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<fpn_collect_param>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = read_model(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_FPN_COLLECT_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc*,
                                          mem_tab* tab) {
  if (hyperparams == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Reads the text into a throwaway record, so a bad model is refused at sizing, before memory is
  // given out.
  fpn_collect_param scratch{};
  const int32_t r = read_model(hyperparams, &scratch);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, kModelBytes);
  return CNN_STATUS_OK;
}

// Hands over the same two functions that create calls, which keeps the requested and the carved
// memory equal.
int32_t CNN_FPN_COLLECT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_det_state_memsize<fpn_collect_state, shape_layer, plan_blocks>(layer, tab,
                                                                            kStateBytes);
}

int32_t CNN_FPN_COLLECT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = cnn_layer_carve_record<fpn_collect_state>(alloc, kStateBytes);
  if (st == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Must be set before the shape step, which reads the level range and caps through it.
  st->param = cnn_det_model<fpn_collect_param>(layer);
  int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, st, layer);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (st->levels != nullptr) std::memset(st->levels, 0, (size_t)st->level_slots * 4);
  // The capacities are noted now because a later reshape changes the shapes without carving
  // anything new.
  st->made_rows = st->gather.shape[0];
  st->made_level_slots = st->level_slots;
  for (int32_t k = 0; k < layer->input_blobs_num; ++k)
    st->made_copy_bytes[k] = cnn_blob_size_by_type(layer->input_blobs[k]);
  if (st->levels_gpu != nullptr) {
    r = cnn_layer_clear(layer, st->levels_gpu, (size_t)st->level_slots * 4, "stream sync failed");
    if (r != CNN_STATUS_OK) return r;
  }
  *priv = st;
  return CNN_STATUS_OK;
}

// Updates shapes only. A shape too large for the buffers can pass here and is refused by the next
// forward.
int32_t CNN_FPN_COLLECT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return shape_layer(static_cast<fpn_collect_state*>(priv), layer);
}

int32_t CNN_FPN_COLLECT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = static_cast<fpn_collect_state*>(priv);
  // Needed on every call: the previous forward left the tops with their actual row counts, and
  // this sets the full sizes again.
  int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  const fpn_collect_param* m = st->param;
  const int32_t nb = layer->input_blobs_num, L = level_count(m);
  // Every buffer of create must hold what this forward may write.
  bool fits = st->gather.shape[0] <= st->made_rows && st->level_slots <= st->made_level_slots;
  for (int32_t k = 0; k <= L; ++k) fits = fits && layer->output_blobs[k].shape[0] <= st->top_rows[k];
  for (int32_t k = 0; k < nb; ++k)
    fits = fits && cnn_blob_size_by_type(layer->input_blobs[k]) <= st->made_copy_bytes[k];
  if (!fits) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  for (int32_t k = 0; k < nb; ++k) {
    const cnn_blob* b = layer->input_blobs[k];
    if (b->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    r = CNN_DET_TO_HOST(layer, st->bottom_copy[k].host_data, b->gpu_data,
                        (size_t)cnn_blob_size_by_type(b));
    if (r != CNN_STATUS_OK) return r;
  }
  cnn_blob* all = &layer->output_blobs[0];
  float* collected = static_cast<float*>(all->host_data);
  int64_t n = 0;
  // Images come in ascending order, each appended behind the n rows so far. The indices were read
  // from floats, so the cast back to float is exact and matches the stored column.
  for (double image = next_image(st, nb, -1.0); image >= 0.0;
       image = next_image(st, nb, image))
    n += collect_image(st, nb, (float)image, collected + n * kCols);

  // The level rule reads its boxes from device memory, so the collected rows go up first. n is at
  // most the total of input rows, which the level arrays are sized for.
  r = CNN_DET_TO_DEVICE(layer, all->gpu_data, collected, (size_t)n * kCols * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  r = rois_to_fpn_levels_launch(static_cast<const float*>(all->gpu_data), CNN_DT_FLT32,
                                (int32_t)n, m->roi_min_level, m->roi_max_level,
                                m->roi_canonical_scale, m->roi_canonical_level, st->levels_gpu,
                                cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("rois_to_fpn_levels_launch", r);
  r = CNN_DET_TO_HOST(layer, st->levels, st->levels_gpu, (size_t)n * sizeof(int32_t));
  if (r != CNN_STATUS_OK) return r;

  int64_t per_level[kMaxLevels] = {0, 0, 0, 0, 0};
  for (int64_t i = 0; i < n; ++i) {
    int32_t v = st->levels[i];
    // Keeps the index inside the tops: with levels 2 to 5 a value of 6 becomes 5, so k is 3 and
    // the row goes to top 4.
    v = v < m->roi_min_level ? m->roi_min_level : (v > m->roi_max_level ? m->roi_max_level : v);
    const int32_t k = v - m->roi_min_level;
    // Rows are taken in collected order, so each level stays sorted by image and, within an image,
    // by score.
    std::memcpy(row_at(layer->output_blobs[k + 1], per_level[k]), collected + i * kCols,
                kCols * sizeof(float));
    ++per_level[k];
  }
  int64_t total = 0;
  for (int32_t k = 0; k < L; ++k) {
    cnn_blob* top = &layer->output_blobs[k + 1];
    // An empty level still gets one placeholder row. Counts 3, 0, 2, 1 become 3, 1, 2, 1, so top 0
    // ends with 7 rows.
    if (per_level[k] == 0) {
      std::memcpy(top->host_data, CNN_ROI_EMPTY_ROW, sizeof(CNN_ROI_EMPTY_ROW));
      per_level[k] = 1;
    }
    // Overwrites the work list in top 0, which is possible only because the loop above has already
    // copied every row to its level.
    std::memcpy(collected + total * kCols, top->host_data,
                (size_t)per_level[k] * kCols * sizeof(float));
    total += per_level[k];
    // Set before publishing, which is handed only the blob and has to take the row count from it.
    top->shape[0] = (int32_t)per_level[k];
    r = CNN_DET_PUBLISH(layer, top);
    if (r != CNN_STATUS_OK) return r;
  }
  // Top 0 comes last because its rows and count are complete only after every level has been
  // appended.
  all->shape[0] = (int32_t)total;
  return CNN_DET_PUBLISH(layer, all);
}
