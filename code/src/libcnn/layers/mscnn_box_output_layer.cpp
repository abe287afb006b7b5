// BoxOutput: the output of a multi-scale single-stage detector. Each bottom
// is one level's grid of class scores (channel 0 the background) and four
// regressions; cells whose best class is close enough to the background
// become boxes sized by the level's receptive field, kept per class by
// score, suppressed class by class and written as (image, x1, y1, x2, y2
// [, score]) rows. Host work; the results stay in the tops' host data.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcuda/qdev_runtime.h"
#include "libcuda/qdev_status.h"

namespace {

constexpr uint64_t kModelBytes = 384;
// Bounds the parameter lists, and through them the class and level arrays of the state:
// shape_layer admits no more classes than ratios and no more bottoms than levels.
constexpr int32_t kMaxList = 10;
// Ten 4-byte elements; this fits the int32 and the float lists alike.
constexpr uint64_t kDeviceArrayBytes = kMaxList * 4;
constexpr int32_t kCandCols = 7;  // image, x1, y1, w, h, score, class

// Lives in the zero-filled model record, so list entries that are not read stay 0.
struct box_output_param {
  // Lowest accepted difference between the best class score and the background; fixed at -5, as no
  // key is read for it.
  int32_t min_margin;
  float iou_thr;
  // Number of field_w values; field_h must match it and downsample_rate must have at least as
  // many.
  int32_t level_count;
  int32_t field_w[kMaxList];
  int32_t field_h[kMaxList];
  int32_t downsample_rate[kMaxList];
  // Largest scale against the receptive field: 2 allows half to double the size.
  int32_t size_range;
  // Limits the centre shift to 1/shift_div of the receptive field, so 2 allows half a field.
  int32_t shift_div;
  // Row budget of one image, divided among the classes by cls_ratio.
  int32_t max_nms_num;
  // Limit on the rows a class keeps after suppression, per image; 0 means no limit.
  int32_t max_post_nms_num;
  float min_size;
  int32_t class_count;
  float cls_ratio[kMaxList];
  // Candidates of a class that enter suppression; 0 means no limit.
  int32_t class_max[kMaxList];
  void* field_w_dev;
  void* field_h_dev;
  void* downsample_rate_dev;
  void* cls_ratio_dev;
  void* class_max_dev;
};
static_assert(sizeof(box_output_param) <= kModelBytes, "box output model");

struct class_list {
  float* rows;     // capacity x 7, in collection order
  float* scores;   // capacity
  int32_t* order;  // capacity
  float* sorted;   // capacity x 7
  // Candidates of the current image; the forward resets it for each image.
  int64_t count;
};

// The capacities follow the current shapes, while the made_ values stay as creation set them; the
// forward compares the two before it writes to a buffer.
struct box_output_state {
  const box_output_param* param;
  int64_t capacity;  // candidates per class and image: the cells of all levels
  class_list cls[kMaxList];
  uint8_t* keep;  // suppression flags, capacity entries
  float* out_rows;  // collected rows of all images
  int64_t out_cap;
  float* staging[kMaxList];
  float* half[kMaxList];  // fp32 conversions of fp16 bottoms
  // What create carved for: a forward beyond it is refused.
  int64_t made_capacity;
  int64_t made_out_cap;
  int64_t made_count[kMaxList];
};
constexpr uint64_t kStateBytes = (sizeof(box_output_state) + 127) / 128 * 128;

int32_t read_model(const char* t, box_output_param* m) {
  m->min_margin = -5;
  m->iou_thr = 0.65f;
  m->size_range = 2;
  m->shift_div = 2;
  m->max_nms_num = 20;
  m->min_size = 10.0f;
  int32_t r = CNN_DET_INT_REQ(t, "max_nms_num", &m->max_nms_num);
  if (r != CNN_STATUS_OK) return r;
  if (m->max_nms_num < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_DET_INT_REQ(t, "max_post_nms_num", &m->max_post_nms_num);
  if (r != CNN_STATUS_OK) return r;
  if (m->max_post_nms_num < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_DET_FLOAT_REQ(t, "min_size", &m->min_size);
  if (r != CNN_STATUS_OK) return r;
  // Written as a negated comparison so that a NaN is refused too.
  if (!(m->min_size >= 0.0f)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_DET_FLOAT_REQ(t, "iou_thr", &m->iou_thr);
  if (r != CNN_STATUS_OK) return r;
  if (!(m->iou_thr >= 0.0f && m->iou_thr <= 1.0f)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);

  m->class_count = cnn_read_float_list(t, "cls_ratio", m->cls_ratio, kMaxList);
  if (m->class_count <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Shares above one whole would promise more rows than the tops hold.
  double sum = 0.0;
  // The share is truncated: a budget of 20 with ratio 0.33 gives 6.6, so 6 candidates.
  for (int32_t i = 0; i < m->class_count; ++i) {
    sum += m->cls_ratio[i];
    m->class_max[i] = (int32_t)((float)m->max_nms_num * m->cls_ratio[i]);
  }
  // The tolerance absorbs float rounding: ten shares of 0.1f add up to slightly more than 1 and
  // must still pass.
  if (sum > 1.0 + 1e-6) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);

  const int32_t rates = cnn_read_int_list(t, "downsample_rate", m->downsample_rate, kMaxList);
  if (rates <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->level_count = cnn_read_int_list(t, "field_w", m->field_w, kMaxList);
  if (m->level_count <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t heights = cnn_read_int_list(t, "field_h", m->field_h, kMaxList);
  if (heights <= 0 || heights != m->level_count) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (rates < m->level_count) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Bottoms, tops and the per-class capacity.
int32_t shape_layer(box_output_state* st, cnn_layer* layer) {
  const box_output_param* m = st->param;
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t nb = layer->input_blobs_num;
  // Fewer bottoms than configured levels is allowed; bottom l uses entry l of the level lists.
  if (nb < 1 || nb > m->level_count) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (layer->output_blobs_num != 1 && layer->output_blobs_num != 2)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* b0 = layer->input_blobs[0];
  if (b0 == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int64_t cells = 0;
  for (int32_t l = 0; l < nb; ++l) {
    const cnn_blob* b = layer->input_blobs[l];
    if (b == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (b->ndims != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (b->type != CNN_DT_FLT32 && b->type != CNN_DT_FLT16)
      return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
    // One class layout and batch over the levels.
    if (b->shape[0] != b0->shape[0] || b->shape[1] != b0->shape[1] || b->shape[2] < 0 ||
        b->shape[3] < 0)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // A cell yields at most one candidate, so the cell count bounds a class list: levels of 60x80
    // and 30x40 give 4800 + 1200 = 6000.
    cells += (int64_t)b->shape[2] * b->shape[3];
  }
  const int32_t n = b0->shape[0], C = b0->shape[1];
  // Channels are the background, the foreground classes and four regressions. C = 9 means four
  // foreground classes, which need at least four ratios; C = 5 has none and gives the empty
  // result.
  if (n < 0 || C < 5 || C - 5 > m->class_count) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  st->capacity = cells;
  // The empty result is one row.
  st->out_cap = (int64_t)n * m->max_nms_num > 0 ? (int64_t)n * m->max_nms_num : 1;
  // The row count is stored in an int32 shape entry.
  if (st->out_cap > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The tops are shaped for the most rows possible; write_tops later shrinks the row axis to the
  // rows written.
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)st->out_cap, 5);
  if (layer->output_blobs_num == 2) cnn_det_set_rows(&layer->output_blobs[1], (int32_t)st->out_cap, 6);
  return CNN_STATUS_OK;
}

// Shared by the memory query and creation, so a block added here is both counted and carved. It
// needs shape_layer to have run, since capacity, out_cap and the class count must be valid.
void plan_blocks(cnn_det_plan& plan, box_output_state* st, cnn_layer* layer) {
  for (int32_t k = 0; k < layer->output_blobs_num; ++k)
    CNN_DET_BLOB(plan, &layer->output_blobs[k], true, true);
  const int32_t classes = layer->input_blobs[0]->shape[1] - 5;
  const int64_t cap = st->capacity;
  for (int32_t c = 0; c < classes; ++c) {
    class_list& l = st->cls[c];
    l.rows = CNN_DET_ARRAY(float, plan, 1, cap * kCandCols);
    l.sorted = CNN_DET_ARRAY(float, plan, 1, cap * kCandCols);
    l.scores = CNN_DET_ARRAY(float, plan, 1, cap);
    l.order = CNN_DET_ARRAY(int32_t, plan, 1, cap);
  }
  st->out_rows = CNN_DET_ARRAY(float, plan, 1, st->out_cap * kCandCols);
  // One flag array is enough because finish_class handles one class at a time and sets the flags
  // anew.
  st->keep = CNN_DET_ARRAY(uint8_t, plan, 1, cap);
  for (int32_t l = 0; l < layer->input_blobs_num; ++l) {
    const cnn_blob* b = layer->input_blobs[l];
    st->staging[l] = CNN_DET_ARRAY(float, plan, 1, (int64_t)cnn_blob_count(b));
    st->half[l] = static_cast<float*>(CNN_DET_BLOCK(plan, 2, cnn_det_half_bytes(b)));
  }
}

// Intersection over union of two candidate rows, whose columns 1 to 4 are x1, y1, w, h. Two 10x10
// boxes shifted by 5 along x share 50 of 150, giving 0.33. A box without positive size overlaps
// nothing.
float overlap(const float* a, const float* b) {
  if (!(a[3] > 0.0f && a[4] > 0.0f && b[3] > 0.0f && b[4] > 0.0f)) return 0.0f;
  const float iw = std::fmin(a[1] + a[3], b[1] + b[3]) - std::fmax(a[1], b[1]);
  const float ih = std::fmin(a[2] + a[4], b[2] + b[4]) - std::fmax(a[2], b[2]);
  if (!(iw > 0.0f) || !(ih > 0.0f)) return 0.0f;
  const float inter = iw * ih;
  return inter / (a[3] * a[4] + b[3] * b[4] - inter);
}

// Candidates of image k from every level into the class lists.
void collect_cells(box_output_state* st, cnn_layer* layer, int32_t k) {
  const box_output_param* m = st->param;
  // K counts the score channels with the background, and the regressions start at channel K: C = 9
  // gives scores in 0 to 4 and regressions in 5 to 8.
  const int32_t C = layer->input_blobs[0]->shape[1], K = C - 4;
  const float shift = 1.0f / (float)m->shift_div;
  // The size regressions are logarithms, so a limit of log(2) keeps the exp factor between 0.5 and
  // 2.
  const float size = std::log((float)m->size_range);
  for (int32_t l = 0; l < layer->input_blobs_num; ++l) {
    const cnn_blob* b = layer->input_blobs[l];
    const int32_t H = b->shape[2], W = b->shape[3];
    const int64_t plane = (int64_t)H * W;
    const float* img = static_cast<const float*>(b->host_data) + (int64_t)k * C * plane;
    const float ds = (float)m->downsample_rate[l];
    const float fw = (float)m->field_w[l], fh = (float)m->field_h[l];
    for (int32_t r = 0; r < H; ++r) {
      for (int32_t c = 0; c < W; ++c) {
        const int64_t at = (int64_t)r * W + c;
        float best = -FLT_MAX;
        int32_t cls = 0;
        // Finds the best foreground class. A score within 1e-6 of the best so far also takes over
        // the class, so on a tie the later channel wins: equal scores in channels 1 and 2 give
        // class 2.
        for (int32_t ch = 1; ch < K; ++ch) {
          const float v = img[ch * plane + at];
          if (v > best) best = v;
          if (std::fabs(v - best) <= 1e-6f) cls = ch;
        }
        // The score is the margin over the background and may be negative: best 1 against
        // background 3 gives -2, which still passes a limit of -5.
        const float score = best - img[at];
        // Class 0 means that no foreground channel qualified; the negated comparison drops a NaN
        // score as well.
        if (cls == 0 || !(score >= (float)m->min_margin)) continue;
        auto clamp = [](float v, float lim) { return v < -lim ? -lim : (v > lim ? lim : v); };
        const float dx = clamp(img[K * plane + at], shift);
        const float dy = clamp(img[(K + 1) * plane + at], shift);
        const float dw = clamp(img[(K + 2) * plane + at], size);
        const float dh = clamp(img[(K + 3) * plane + at], size);
        // The cell centre in image pixels plus a shift in units of the receptive field: column 10
        // at rate 8 is 84, and a field of 40 with dx 0.25 moves it to 94. With dw = 0 the box then
        // starts at 74.
        const float cx = ((float)c + 0.5f) * ds + fw * dx;
        const float cy = ((float)r + 0.5f) * ds + fh * dy;
        float w = fw * std::exp(dw), h = fh * std::exp(dh);
        float x1 = cx - w / 2, y1 = cy - h / 2;
        // Moving the origin to 0 leaves the width as it was: x1 = -6 with w = 40 becomes 0 to 40.
        // The right and bottom edges are then cut at the grid's extent in pixels.
        if (!(x1 > 0.0f)) x1 = 0.0f;
        if (!(y1 > 0.0f)) y1 = 0.0f;
        if (w > (float)W * ds - x1) w = (float)W * ds - x1;
        if (h > (float)H * ds - y1) h = (float)H * ds - y1;
        // Tested after clipping. A box that starts beyond the far edge has a negative size by now
        // and is dropped here, as min_size is at least 0.
        if (!(w >= m->min_size && h >= m->min_size)) continue;
        // Class numbers start at 1 because 0 is the background, while the lists start at 0.
        class_list& list = st->cls[cls - 1];
        if (list.count >= st->capacity) continue;
        float* row = list.rows + list.count * kCandCols;
        row[0] = (float)k;
        row[1] = x1;
        row[2] = y1;
        row[3] = w;
        row[4] = h;
        row[5] = score;
        row[6] = (float)cls;
        list.scores[list.count] = score;
        // Records the row's position, so sorting can swap indices and leave the seven-column rows
        // in place.
        list.order[list.count] = (int32_t)list.count;
        ++list.count;
      }
    }
  }
}

// Sort, cap, suppress and append one class's rows; the collected count.
int64_t finish_class(box_output_state* st, int32_t c, int64_t out_count) {
  const box_output_param* m = st->param;
  class_list& l = st->cls[c];
  const int64_t n = l.count;
  // Exchange sort by falling score, quadratic in the number of candidates. Score and index must be
  // swapped together, or the rows copied next would not match their scores.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j)
      if (l.scores[j] > l.scores[i]) {
        std::swap(l.scores[i], l.scores[j]);
        std::swap(l.order[i], l.order[j]);
      }
  for (int64_t i = 0; i < n; ++i)
    std::memcpy(l.sorted + i * kCandCols, l.rows + (int64_t)l.order[i] * kCandCols,
                kCandCols * sizeof(float));
  int64_t count = n;
  // The cap applies before suppression: with 50 candidates and a cap of 10, the 40 lowest are
  // dropped and cannot fill places that suppression frees.
  if (m->class_max[c] > 0 && m->class_max[c] < count) count = m->class_max[c];
  for (int64_t i = 0; i < count; ++i) st->keep[i] = 1;
  // Greedy suppression from the best score down. A suppressed row is skipped and so removes no
  // others, and an overlap equal to the threshold is kept.
  for (int64_t i = 0; i < count; ++i) {
    if (!st->keep[i]) continue;
    for (int64_t j = i + 1; j < count; ++j)
      if (st->keep[j] && overlap(l.sorted + i * kCandCols, l.sorted + j * kCandCols) > m->iou_thr)
        st->keep[j] = 0;
  }
  int64_t kept = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!st->keep[i]) continue;
    if (m->max_post_nms_num > 0 && kept >= m->max_post_nms_num) break;
    // out_rows is shared by all images, so the running total is tested against its capacity before
    // each copy.
    if (out_count >= st->out_cap) break;
    std::memcpy(st->out_rows + out_count * kCandCols, l.sorted + i * kCandCols,
                kCandCols * sizeof(float));
    ++out_count;
    ++kept;
  }
  return out_count;
}

// Converts the collected rows to corner form in host memory and sets the row axis to the number
// written.
void write_tops(box_output_state* st, cnn_layer* layer, int64_t M) {
  const bool two = layer->output_blobs_num == 2;
  auto* t0 = static_cast<float*>(layer->output_blobs[0].host_data);
  auto* t1 = two ? static_cast<float*>(layer->output_blobs[1].host_data) : nullptr;
  if (M == 0) {
    // With no detections the tops still carry one row: a placeholder box from (1, 1) to (10, 10)
    // for image 0, and six zeros in the second top.
    const float none[5] = {0.0f, 1.0f, 1.0f, 10.0f, 10.0f};
    std::memcpy(t0, none, sizeof(none));
    if (two) std::memset(t1, 0, 6 * sizeof(float));
    M = 1;
  } else {
    for (int64_t i = 0; i < M; ++i) {
      const float* r = st->out_rows + i * kCandCols;
      // Width and height become the far corner: x1 = 74 with w = 40 gives x2 = 114. The first top
      // takes the five leading values and the second adds the score.
      const float row[6] = {r[0], r[1], r[2], r[1] + r[3], r[2] + r[4], r[5]};
      std::memcpy(t0 + i * 5, row, 5 * sizeof(float));
      if (two) std::memcpy(t1 + i * 6, row, 6 * sizeof(float));
    }
  }
  layer->output_blobs[0].shape[0] = (int32_t)M;
  if (two) layer->output_blobs[1].shape[0] = (int32_t)M;
}

}  // namespace

// Parses the text into the host record, then copies five of its lists to device blocks. *model is
// written after the last copy succeeds, so a failure leaves it untouched.
int32_t CNN_BOX_OUTPUT_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<box_output_param>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = read_model(hyperparams, m);
  if (r != CNN_STATUS_OK) return r;
  // Entry i here pairs with entry i of dev below, so both arrays must keep the same order.
  const void* host[5] = {m->field_w, m->field_h, m->downsample_rate, m->cls_ratio, m->class_max};
  void** dev[5] = {&m->field_w_dev, &m->field_h_dev, &m->downsample_rate_dev, &m->cls_ratio_dev,
                   &m->class_max_dev};
  for (int i = 0; i < 5; ++i) {
    void* d = CNN_alloc_buffer(&alloc[2], cnn_layer_round128(kDeviceArrayBytes), CNN_ALIGN, 0);
    if (d == nullptr) return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(d, host[i], kDeviceArrayBytes, qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess) return CNN_LAYER_STEP_FAIL("cudaMemcpy", cnn_error_from_cuda(e));
    *dev[i] = d;
  }
  *model = m;
  return CNN_STATUS_OK;
}

// Sizes do not depend on the text: one host record and five device lists, each 40 bytes rounded to
// 128, together 640.
int32_t CNN_BOX_OUTPUT_get_model_memsize(const char*, const void*, cnn_layer_desc*,
                                         mem_tab* tab) {
  if (tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], 5 * cnn_layer_round128(kDeviceArrayBytes), CNN_ALIGN, 1,
                       CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_BOX_OUTPUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_det_state_memsize<box_output_state, shape_layer, plan_blocks>(layer, tab,
                                                                           kStateBytes);
}

int32_t CNN_BOX_OUTPUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  auto* st = cnn_layer_carve_record<box_output_state>(alloc, kStateBytes);
  if (st == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  st->param = cnn_det_model<box_output_param>(layer);
  const int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return r;
  // Carving follows shape_layer because the block sizes come from its capacities; the plan's
  // status is tested once, after the last block.
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, st, layer);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  // Kept as the limits for later runs, since reshape changes capacity and out_cap without carving
  // again.
  st->made_capacity = st->capacity;
  st->made_out_cap = st->out_cap;
  for (int32_t l = 0; l < layer->input_blobs_num; ++l)
    st->made_count[l] = cnn_blob_count(layer->input_blobs[l]);
  *priv = st;
  return CNN_STATUS_OK;
}

// Updates shapes and capacities without allocating; whether the buffers still suffice is decided
// by the forward.
int32_t CNN_BOX_OUTPUT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return shape_layer(static_cast<box_output_state*>(priv), layer);
}

// Brings each level to host memory as fp32, collects and suppresses candidates image by image, and
// writes the tops. The bottoms' pointers are replaced for the duration and put back before
// returning.
int32_t CNN_BOX_OUTPUT_forward(void* priv, cnn_layer* layer) {
  auto* st = static_cast<box_output_state*>(priv);
  if (st == nullptr || layer == nullptr || st->param == nullptr) {
    CNN_LOG_STEP("mscnn_box_output layer or model is null", CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Run on each forward because the previous one shrank the tops' row axis to its own result.
  int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return r;
  // The buffers of create must hold the current shapes.
  const int32_t nb = layer->input_blobs_num;
  // Totals alone are not enough: levels of 4800 and 1200 cells that trade places keep the sum but
  // overflow the second staging block, so each level's element count is compared too.
  bool fits = st->capacity <= st->made_capacity && st->out_cap <= st->made_out_cap;
  for (int32_t l = 0; l < nb; ++l)
    fits = fits && cnn_blob_count(layer->input_blobs[l]) <= st->made_count[l];
  if (!fits) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  struct saved_ptrs {
    void *host, *gpu, *half;
  } saved[kMaxList];
  for (int32_t l = 0; l < nb; ++l) {
    cnn_blob* b = layer->input_blobs[l];
    saved[l] = {b->host_data, b->gpu_data, b->gpu_half_data};
  }
  auto restore = [&](int32_t upto) {
    for (int32_t l = 0; l < upto; ++l) {
      cnn_blob* b = layer->input_blobs[l];
      b->host_data = saved[l].host;
      b->gpu_data = saved[l].gpu;
      b->gpu_half_data = saved[l].half;
    }
  };
  for (int32_t l = 0; l < nb; ++l) {
    cnn_blob* b = layer->input_blobs[l];
    r = CNN_DET_HALF_INPUT(layer, b, st->half[l]);
    if (r == CNN_STATUS_OK && b->gpu_data == nullptr) r = CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (r == CNN_STATUS_OK)
      r = CNN_DET_TO_HOST(layer, st->staging[l], b->gpu_data,
                          (size_t)cnn_blob_count(b) * sizeof(float));
    if (r != CNN_STATUS_OK) {
      // Level l is included because its pointers may already have been changed when the step
      // failed.
      restore(l + 1);
      return r;
    }
    // collect_cells reads host_data, so the staging copy stands in for the bottom's own host
    // pointer until restore.
    b->host_data = st->staging[l];
  }
  const int32_t n = layer->input_blobs[0]->shape[0];
  const int32_t classes = layer->input_blobs[0]->shape[1] - 5;
  // Row total over all images; finish_class takes it and returns it advanced, so rows come out by
  // image, then class, then falling score.
  int64_t M = 0;
  for (int32_t k = 0; k < n; ++k) {
    // The class lists are reused, so candidates of the previous image must be discarded first.
    for (int32_t c = 0; c < classes; ++c) st->cls[c].count = 0;
    collect_cells(st, layer, k);
    for (int32_t c = 0; c < classes; ++c) M = finish_class(st, c, M);
  }
  write_tops(st, layer, M);
  restore(nb);
  return CNN_STATUS_OK;
}
