// NMSOutput: a two-class detection output on the host. From object scores,
// box offsets and candidate boxes (a list of candidates, or a dense score
// map whose candidates are cells of 12 pixels at a stride of 2 scaled by the
// image scale) it decodes, thresholds, sorts and suppresses, and writes rows
// [1, score, x1, y1, x2, y2].
#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/frout_base_layer.h"
#include "libcnn/layers/layer_defaults.h"

namespace {

// Turns the three bottoms into detection rows entirely on the host. get_memsize and create both
// run reshape_rule and then plan_blocks, first to add up sizes and then to carve the same blocks,
// so the two passes must make the same requests in the same order. create records how many
// elements each buffer holds. forward derives the shapes again, refuses inputs larger than that
// room, copies the bottoms into the stage buffers, lets post_process work on them in place and
// publishes the top.
constexpr int32_t kMaxThresh = 32;
constexpr int32_t kClasses = 2;  // background and object
constexpr float kCell = 12.0f;
constexpr float kStride = 2.0f;

// Filled by read_params. The first count entries of thresholds are set, and post_process compares
// object scores with entry 1.
struct nmsout_param {
  float nms_thresh;
  float thresholds[kMaxThresh];
  int32_t count;
  int32_t bg_index;
};
constexpr uint64_t kModelBytes = 256;
static_assert(sizeof(nmsout_param) <= kModelBytes, "model record");

// The pointers refer to blocks carved from the allocator at create. The size fields are upper
// bounds that forward tests new inputs against before it writes into the buffers.
struct nmsout_state {
  nmsout_param* model;
  float* boxes;      // decoded boxes, 4 floats per candidate
  float* stage[3];   // host copies of bottoms 0, 1, 2
  float* half[3];    // fp32 device buffers of fp16 bottoms
  int32_t floats[3]; // element counts the copies hold
  int32_t box_floats;
  int32_t out_rows;  // top room
};
constexpr uint64_t kStateBytes = 4992;
static_assert(sizeof(nmsout_state) <= kStateBytes, "instance record");

bool map_mode(const cnn_blob* scores) {
  // A score blob of 300 x 2 or 300 x 2 x 1 x 1 is a list of 300 candidates, while 1 x 2 x 30 x 40
  // is a map of 1200 cells.
  return scores->ndims >= 4 && (scores->shape[2] > 1 || scores->shape[3] > 1);
}

// Candidates the inputs describe (n in list mode, H x W in map mode).
int64_t candidates(const cnn_blob* scores) {
  // The cast comes before the product, so a large height and width are multiplied in 64 bits.
  return map_mode(scores) ? (int64_t)scores->shape[2] * scores->shape[3] : scores->shape[0];
}

// Checks the three bottoms for what the decode reads and sets the top.
int32_t reshape_rule(cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 3 || layer->output_blobs_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t b = 0; b < 3; ++b) {
    const cnn_blob* in = layer->input_blobs[b];
    if (in == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_FLT16)
      return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  }
  const cnn_blob* s = layer->input_blobs[0];
  if (s->ndims < 2 || s->shape[0] < 0 || s->shape[1] != kClasses)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t R = candidates(s);
  const int64_t need_s = kClasses * R;  // map mode: planes 0 and 1 of the first image
  const int64_t need_d = 4 * R;
  // A list holds 5 floats per candidate, of which the decode reads the first four. A map computes
  // its boxes from the cell positions and reads just the scale in cand[4], so 5 floats are enough.
  // A list of 300 needs 600 scores, 1200 offsets and 1500 candidate floats.
  const int64_t need_b = map_mode(s) ? (R > 0 ? 5 : 0) : 5 * R;
  if (cnn_blob_count(s) < need_s || cnn_blob_count(layer->input_blobs[1]) < need_d ||
      cnn_blob_count(layer->input_blobs[2]) < need_b)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Room for every row the layer can give: a map's cells can all survive.
  cnn_det_set_rows(&layer->output_blobs[0], map_mode(s) ? (int32_t)R : s->shape[0], 6);
  return CNN_STATUS_OK;
}

// Runs once in sizing mode and once in carving mode. Adding, removing or reordering a request here
// changes both passes together, which keeps the reported sizes in step with the carved blocks. It
// reads the top's shape, so reshape_rule has to run first.
void plan_blocks(cnn_det_plan& plan, nmsout_state* s, cnn_layer* layer) {
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t n = top->shape[0];
  // At least one row is planned even when the inputs are empty, so the host and device row blocks
  // never have zero size.
  const int32_t rows = (int32_t)std::max<int64_t>({candidates(layer->input_blobs[0]), n, 1});
  top->shape[0] = rows;  // map mode can keep every cell
  float* host = CNN_DET_ARRAY(float, plan, 1, (int64_t)rows * 6);
  float* boxes = CNN_DET_ARRAY(float, plan, 1, cnn_blob_count(layer->input_blobs[1]));
  float* stage[3];
  for (int32_t b = 0; b < 3; ++b)
    stage[b] = CNN_DET_ARRAY(float, plan, 1, cnn_blob_count(layer->input_blobs[b]));
  float* dev = CNN_DET_ARRAY(float, plan, 2, (int64_t)rows * 6);
  float* half[3] = {nullptr, nullptr, nullptr};
  for (int32_t b = 2; b >= 0; --b)
    half[b] = static_cast<float*>(
        CNN_DET_BLOCK(plan, 2, cnn_det_half_bytes(layer->input_blobs[b])));
  // Puts back the row count that reshape_rule set, so the planning value does not outlive this
  // function.
  top->shape[0] = n;
  // A sizing pass stops here and leaves both the state and the top's data pointers as they were.
  if (!plan.carving_mode()) return;
  top->host_data = host;
  top->gpu_data = dev;
  s->boxes = boxes;
  s->box_floats = cnn_blob_count(layer->input_blobs[1]);
  s->out_rows = rows;
  for (int32_t b = 0; b < 3; ++b) {
    s->stage[b] = stage[b];
    s->half[b] = half[b];
    s->floats[b] = cnn_blob_count(layer->input_blobs[b]);
  }
}

int32_t read_params(const char* text, nmsout_param* p) {
  int32_t r = CNN_DET_FLOAT_REQ(text, "nms_thresh", &p->nms_thresh);
  if (r != CNN_STATUS_OK) return r;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(p->nms_thresh >= 0.0f && p->nms_thresh <= 1.0f)) return CNN_STATUS_MODEL_ERR;
  p->bg_index = 0;
  r = CNN_DET_INT(text, "bg_index", &p->bg_index);
  if (r != CNN_STATUS_OK) return r;
  if (p->bg_index < 0 || p->bg_index >= kMaxThresh) return CNN_STATUS_MODEL_ERR;
  static const char kKey[] = "conf_thresh";
  const char* at = CNN_BASE_find_param(text, kKey);
  if (at == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The shared reader fills a table of up to 128 entries; this one holds 32.
  cnn_frout_thresh table{};
  int32_t count = 0;
  // sizeof(kKey) counts the terminating zero: 11 letters plus 1 is 12, so parsing starts one
  // character past the end of the key.
  r = CNN_FROUT_parse_conf_thresh(at + sizeof(kKey), table.thresholds, &count, 0.0f, 1.0f,
                                  p->bg_index, kMaxThresh);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // Must come before the copy, because p->thresholds has room for just kMaxThresh floats.
  if (count > kMaxThresh) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  std::memcpy(p->thresholds, table.thresholds, sizeof(float) * count);
  p->count = count;
  return CNN_STATUS_OK;
}

// Decodes, thresholds, sorts, suppresses; returns the rows written or a
// status below 0.
int32_t post_process(const nmsout_state* s, cnn_layer* layer, float* out) {
  // Works in four passes over the staged data: decode every box, pack the candidates that pass,
  // sort them by score, then suppress and write rows. The scores and boxes buffers are overwritten
  // on the way, so forward has to stage the inputs again for each run.
  const nmsout_param* p = s->model;
  const cnn_blob* sb = layer->input_blobs[0];
  if (sb->shape[0] == 0) return 0;
  const bool map = map_mode(sb);
  const int32_t R = (int32_t)candidates(sb);
  float* scores = s->stage[0];
  const float* d = s->stage[1];
  const float* cand = s->stage[2];
  float* boxes = s->boxes;
  const int32_t W = map ? sb->shape[3] : 0;
  const float S = map ? cand[4] : 1.0f;
  // The scale divides every cell coordinate below, so zero is refused before the loop.
  if (map && S == 0.0f) return CNN_STATUS_BAD_ARG;
  // Map offsets are stored plane by plane, list offsets four to a candidate. For r = 5 and q = 2,
  // a map with R = 1200 reads element 2405 and a list reads element 22.
  auto offset = [&](int32_t r, int32_t q) { return map ? d[(int64_t)q * R + r] : d[4 * r + q]; };
  for (int32_t r = 0; r < R; ++r) {
    float x1, y1, x2, y2;
    if (map) {
      // Cells are numbered along the rows of the map: with W = 40, cell 85 is x = 5, y = 2.
      const float x = (float)(r % W), y = (float)(r / W);
      // With S = 0.5, cell x = 5, y = 2 gives x1 = 10 / 0.5 = 20, x2 = 22 / 0.5 = 44, y1 = 4 / 0.5
      // = 8 and y2 = 16 / 0.5 = 32. trunc drops any fraction toward zero.
      x1 = std::trunc(kStride * x / S);
      x2 = std::trunc((kStride * x + kCell) / S);
      y1 = std::trunc(kStride * y / S);
      y2 = std::trunc((kStride * y + kCell) / S);
    } else {
      const float* c = cand + (int64_t)5 * r;
      x1 = c[0], y1 = c[1], x2 = c[2], y2 = c[3];
    }
    // Both end pixels count, hence the + 1: x1 = 20 and x2 = 44 give a width of 25.
    const float w = x2 - x1 + 1.0f, h = y2 - y1 + 1.0f;
    float* b = boxes + (int64_t)4 * r;
    // Offsets are fractions of the candidate's size and move each edge on its own. With a width of
    // 25, an offset of 0.1 moves x1 = 20 to 22.5.
    b[0] = x1 + offset(r, 0) * w;
    b[1] = y1 + offset(r, 1) * h;
    b[2] = x2 + offset(r, 2) * w;
    b[3] = y2 + offset(r, 3) * h;
  }
  // Kept scores and boxes packed at the front; the write never passes the read.
  const float thresh = p->thresholds[1];
  int32_t k = 0;
  for (int32_t r = 0; r < R; ++r) {
    // The object score is the second plane of a map, which starts at element R, or the second of
    // each pair in a list.
    const float score = map ? scores[(int64_t)R + r] : scores[(int64_t)kClasses * r + 1];
    const float* b = boxes + 4 * (int64_t)r;
    // The negated comparison drops NaN as well as scores equal to the threshold. Infinite scores
    // and boxes with a non-finite edge go too, so the sort and the suppression see finite numbers
    // only.
    if (!(score > thresh) || !std::isfinite(score) || !std::isfinite(b[0]) ||
        !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3]))
      continue;
    scores[k] = score;
    if (k != r) std::memcpy(boxes + 4 * (int64_t)k, boxes + 4 * (int64_t)r, 4 * sizeof(float));
    ++k;
  }
  // Exchange sort into descending score order, with each box moved along with its score. The cost
  // grows with the square of k. Equal scores are not exchanged with each other.
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = i + 1; j < k; ++j)
      if (scores[j] > scores[i]) {
        std::swap(scores[i], scores[j]);
        std::swap_ranges(boxes + 4 * (int64_t)i, boxes + 4 * (int64_t)i + 4, boxes + 4 * (int64_t)j);
      }
  // k is passed by address, and the row loop uses the value it holds after the call.
  CNN_FROUT_nms(boxes, scores, &k, 1, p->nms_thresh);
  // When class 1 is the background there is no object class left to report, so the result is
  // empty.
  if (p->bg_index == 1) return 0;
  for (int32_t i = 0; i < k; ++i) {
    float* row = out + (int64_t)6 * i;
    row[0] = 1.0f;
    row[1] = scores[i];
    std::memcpy(row + 2, boxes + 4 * (int64_t)i, 4 * sizeof(float));
  }
  return k;
}

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(
    NMSOUT,
    cnn_defaults::LogsParse<cnn_defaults::Parsed<nmsout_param, kModelBytes, read_params,
                                                 cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                                                 cnn_defaults::kSizeSkipsText, 0>>)

int32_t CNN_NMSOUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // A throwaway state satisfies plan_blocks, which does not write to it while sizing.
  nmsout_state s{};
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &s, layer);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_NMSOUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_instance<nmsout_state>(alloc, kStateBytes, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  if (s->model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // One value and the background entry already cover the two classes.
  if (s->model->count != kClasses) CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, s, layer);
  // The plan's status is read once, after all requests. *priv is set only when every block was
  // obtained.
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

// Needs no state: the buffers keep their size from create, and forward checks whether the new
// shapes still fit.
int32_t CNN_NMSOUT_reshape(void*, cnn_layer* layer) { return reshape_rule(layer); }

int32_t CNN_NMSOUT_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<nmsout_state*>(priv);
  if (s == nullptr || layer == nullptr || s->model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Also resets the top's row count, which the previous run left at the number of rows it found.
  int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* top = &layer->output_blobs[0];
  if (candidates(layer->input_blobs[0]) > s->out_rows ||
      cnn_blob_count(layer->input_blobs[1]) > s->box_floats)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t b = 0; b < 3; ++b) {
    cnn_blob* in = layer->input_blobs[b];
    // An fp16 bottom needs its fp32 buffer unless it is empty, as there is then nothing to
    // convert.
    if (cnn_blob_count(in) > s->floats[b] || (in->type == CNN_DT_FLT16 && s->half[b] == nullptr &&
                                              cnn_blob_count(in) > 0))
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    r = CNN_DET_HALF_INPUT(layer, in, s->half[b]);
    if (r != CNN_STATUS_OK) return r;
  }
  void* saved[3];
  for (int32_t b = 0; b < 3; ++b) {
    cnn_blob* in = layer->input_blobs[b];
    const int32_t count = cnn_blob_count(in);
    if (count > 0 && in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    // Copies four bytes per element whatever the blob's original type, so it relies on the half
    // conversion in the loop above.
    r = CNN_DET_TO_HOST(layer, s->stage[b], in->gpu_data, sizeof(float) * count);
    if (r != CNN_STATUS_OK) return r;
  }
  for (int32_t b = 0; b < 3; ++b) {
    // The original host pointers are kept so that the swap lasts only for the post_process call.
    saved[b] = layer->input_blobs[b]->host_data;
    layer->input_blobs[b]->host_data = s->stage[b];
  }
  top->shape[0] = 0;
  const int32_t rows = post_process(s, layer, static_cast<float*>(top->host_data));
  // Restored before rows is tested, so a failing run also leaves the inputs with their own host
  // pointers.
  for (int32_t b = 0; b < 3; ++b) layer->input_blobs[b]->host_data = saved[b];
  if (rows < 0) return rows;
  top->shape[0] = rows;
  return CNN_DET_PUBLISH(layer, top);
}

}  // extern "C"
