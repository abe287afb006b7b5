// YoloRboxProposal: a rotated-box head activated and decoded on the device
// into rows [cx, cy, w, h, angle, score, class, image] (pixels of the source
// image), one per (image, anchor size, orientation, cell, class) that passes.
#include "libcnn/layers/rbox_proposal_layer.h"

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/rbox_proposal_layer_cuda.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_runtime.h"

namespace {

// Parses the layer's text into a model record, copies its anchor and silent-class tables to the
// device, and launches the decoding of input 1 with the image info of input 0. The model is built
// once and read by each instance through its state. blocks() carves an instance's buffers and
// stores their pointers in the launch record, and rbox_proposal_prepare() refills the per-image
// fields on each forward. Both must have run before the launch, since each sets only part of that
// record. shape() is the common gate: sizing, creation, reshape and forward all go through it.
constexpr uint64_t kParamBytes = 4992;
constexpr uint64_t kStateBytes = 256;
constexpr int32_t kMaxAnchors = 240;  // sizes x orientations
constexpr int32_t kMaxClasses = 500;

}  // namespace

// Host copy of the parsed parameters. anchors and silent are the sources for the device arrays
// that anchors_gpu and silent_gpu point to, and blocks() hands only those device pointers to the
// launch record.
struct rbox_proposal_param {
  int32_t num_anchors;
  int32_t num_ories;
  float anchors[3 * kMaxAnchors];  // entry a O + o: w, h of size a, angle of bin o
  float objectness_gate;
  float conf_thresh;
  int32_t output_mod;
  int32_t dw;
  float orie_gap;
  int32_t num_classes;
  int32_t channels;
  int32_t classfix;
  float silent_factor;
  int32_t num_silent_classes;
  int32_t silent[kMaxClasses];
  float* anchors_gpu;
  int32_t* silent_gpu;
};
// Both records are carved by fixed byte counts, so a field added past the count must stop the
// build rather than overrun the block.
static_assert(sizeof(rbox_proposal_param) <= kParamBytes, "rbox proposal param");
static_assert(sizeof(rbox_proposal_state) <= kStateBytes, "rbox proposal state");

namespace {

// Reads the keys in dependency order: a count is range-checked before it sizes a list read or
// indexes an array. The first failing status is returned and later keys are not read.
int32_t parse(const char* t, rbox_proposal_param* m) {
  int32_t r = CNN_DET_INT_REQ(t, "num_anchors", &m->num_anchors);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_ories", &m->num_ories);
  if (r != CNN_STATUS_OK) return r;
  const int32_t A = m->num_anchors, O = m->num_ories;
  // The product is taken in 64 bits so that huge counts cannot wrap below the limit. As both
  // counts are at least 1, it also bounds each one alone, which keeps the local arrays below large
  // enough: 20 sizes by 12 orientations gives 240 and passes, 241 by 1 fails.
  if (A < 1 || O < 1 || (int64_t)A * O > kMaxAnchors) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  float sizes[2 * kMaxAnchors], angles[kMaxAnchors];
  r = CNN_YOLO_FLOATS(t, "anchors", sizes, 2 * A, CNN_STATUS_NULL_PTR);
  if (r == CNN_STATUS_OK) r = CNN_YOLO_FLOATS(t, "ories", angles, O, CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t a = 0; a < A; ++a)
    for (int32_t o = 0; o < O; ++o) {
      // Orientation varies fastest. With 2 sizes and 3 orientations, size 1 at orientation 2 is
      // entry 5, floats 15 to 17.
      float* e = m->anchors + 3 * (a * O + o);
      e[0] = sizes[2 * a];
      e[1] = sizes[2 * a + 1];
      e[2] = angles[o];
    }
  r = CNN_DET_INT_REQ(t, "dw", &m->dw);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_classes", &m->num_classes);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_classes < 1 || m->num_classes > kMaxClasses)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->channels = m->num_classes + 6;
  r = CNN_DET_FLOAT_REQ(t, "orie_gap", &m->orie_gap);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "classfix", &m->classfix);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_silent_classes", &m->num_silent_classes);
  if (r != CNN_STATUS_OK) return r;
  const int32_t S = m->num_silent_classes;
  // S is at most num_classes, itself at most kMaxClasses, so the list fits the local array. Zero
  // is valid, and then silent_classes is not read at all.
  if (S < 0 || S > m->num_classes) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int32_t silent[kMaxClasses];
  if (S > 0) r = CNN_YOLO_INTS(t, "silent_classes", silent, S, CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < S; ++i) {
    if (silent[i] < 0 || silent[i] >= m->num_classes) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // The list of class ids becomes a flag per class, so order and duplicates do not matter: the
    // list 0, 3 sets flags 0 and 3.
    m->silent[silent[i]] = 1;
  }
  // These two are fixed here and not read from the text.
  m->objectness_gate = 0.5f;
  m->silent_factor = 0.8f;
  r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "output_mod", &m->output_mod);
  return r;
}

// Checks the two inputs against the model and sizes output 0 for the worst case, in which every
// candidate passes for every class.
int32_t shape(const rbox_proposal_param* m, cnn_layer* layer) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* info = cnn_yolo_input4(layer, 0);
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (layer->input_blobs_num != 2 || info == nullptr || in == nullptr ||
      layer->output_blobs_num != 1 || in->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t AO = (int64_t)m->num_anchors * m->num_ories;
  // The channel axis must hold one full group per anchor and orientation: 2 sizes, 3 orientations
  // and 15 classes need 6 * 21 = 126 channels.
  if (in->shape[1] != AO * m->channels) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Each (image, anchor, orientation, cell) may give a row per class.
  const int64_t rows = AO * in->shape[0] * in->shape[2] * in->shape[3] * m->num_classes;
  // A row is 8 values, and the total value count must fit 32 bits, so at most 268435455 rows are
  // accepted. This also makes the narrowing cast of rows below lossless.
  if (rows * 8 > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)rows, 8);
  return CNN_STATUS_OK;
}

// Describes the instance's buffers to the plan, and fills the record when the plan is carving.
// Sizing and carving run the same calls in the same order, so the sizes asked for match what is
// carved.
int32_t blocks(cnn_layer* layer, rbox_proposal_state* st, cnn_det_plan& plan) {
  const int32_t r = shape(st->model, layer);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[1];
  CNN_DET_BLOB(plan, &layer->output_blobs[0], false, true);
  int32_t* counter = CNN_DET_ARRAY(int32_t, plan, 2, 1);
  // The head is activated in place: int8 and fp16 heads in their float copy.
  uint64_t floats = (uint64_t)cnn_blob_count(in);
  // An int8 blob's padded count can exceed its plain count, and the float copy must hold the
  // larger one.
  if (in->type == CNN_DT_INT8 && cnn_blob_padded_count(in) > floats)
    floats = cnn_blob_padded_count(in);
  // Rounded up to a multiple of 128 floats: 1000 becomes 1024, and 1024 stays.
  float* unzip = CNN_DET_ARRAY(float, plan, 2, (floats + 127) / 128 * 128);
  // A sizing plan stops here, so the record only ever receives pointers from a carving plan that
  // succeeded.
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  const rbox_proposal_param* m = st->model;
  cnn_rbox_proposal_record& rec = st->rec;
  rec.conf_thresh = m->conf_thresh;
  rec.output_mod = m->output_mod;
  rec.num_sizes = m->num_anchors;
  rec.num_ories = m->num_ories;
  rec.anchors = m->anchors_gpu;
  rec.silent = m->silent_gpu;
  rec.unzip_buffer = unzip;
  rec.counter = counter;
  st->empty_row[0] = -1.0f;
  rec.empty_record = st->empty_row;
  // shape() has just set this to the worst-case row count, so the capacity agrees with the output
  // blob.
  rec.out_capacity = layer->output_blobs[0].shape[0];
  rec.vec_align = CNN_BASE_is_half(layer->desc->hw_type);
  return CNN_STATUS_OK;
}

}  // namespace

// Divides by the scale without checking it, so the caller must refuse a zero scale first.
void rbox_proposal_prepare(rbox_proposal_state* state, const cnn_layer* layer) {
  const rbox_proposal_param* m = state->model;
  cnn_rbox_proposal_record& rec = state->rec;
  rec.dw = (float)m->dw;
  rec.orie_gap = m->orie_gap;
  rec.num_classes = m->num_classes;
  rec.channels = m->channels;
  state->classfix = m->classfix;
  const float* info = static_cast<const float*>(layer->input_blobs[0]->host_data);
  // im_info holds floats; the casts drop any fraction of the height and width.
  rec.img_h = (int32_t)info[0];
  rec.img_w = (int32_t)info[1];
  rec.scale = info[2];
  const cnn_blob* in = layer->input_blobs[1];
  rec.H = in->shape[2];
  rec.W = in->shape[3];
  rec.HW = rec.H * rec.W;
  // Size of one map cell in source-image pixels: dw 8 at scale 0.5 gives 16.
  rec.stride = (float)m->dw / rec.scale;
  rec.boxes_per_image = rec.HW * m->num_anchors * m->num_ories;
  // Reset on each forward so that a count from the previous run does not carry over.
  rec.count = 0;
}

int32_t CNN_RBOX_PROPOSAL_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                     cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<rbox_proposal_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  // These two arrays must match get_model_memsize() in type, length and order, since that is where
  // their room was asked for.
  m->anchors_gpu = CNN_DET_ARRAY(float, plan, 2, 3 * kMaxAnchors);
  m->silent_gpu = CNN_DET_ARRAY(int32_t, plan, 2, kMaxClasses);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  // Whole arrays are copied, unused tail entries included; the byte counts equal the carved
  // lengths of 3 * kMaxAnchors floats and kMaxClasses ints.
  if (qdev::cudaMemcpy(m->anchors_gpu, m->anchors, sizeof(m->anchors),
                       qdev::cudaMemcpyHostToDevice) != qdev::cudaSuccess ||
      qdev::cudaMemcpy(m->silent_gpu, m->silent, sizeof(m->silent), qdev::cudaMemcpyHostToDevice) !=
          qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("cudaMemcpy", CNN_STATUS_NULL_PTR);
  *model = m;
  // The model is handed out only after both copies succeeded; on an earlier return the caller's
  // pointer is left unwritten.
  return CNN_STATUS_OK;
}

int32_t CNN_RBOX_PROPOSAL_get_model_memsize(const char* hyperparams, const void*,
                                            cnn_layer_desc* desc, mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The sizes rest on the maxima and not on the text, so the hyperparameters are checked for null
  // but not parsed.
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_ARRAY(float, plan, 2, 3 * kMaxAnchors);
  CNN_DET_ARRAY(int32_t, plan, 2, kMaxClasses);
  plan.to_tabs(tab, kParamBytes);
  return CNN_STATUS_OK;
}

// Creation and sizing both pass blocks() to their helper, so a buffer added there is counted and
// carved alike.
int32_t CNN_RBOX_PROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<rbox_proposal_state, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_RBOX_PROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<rbox_proposal_state, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_RBOX_PROPOSAL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Only the output shape is redone here; the new map size enters the record at the next forward,
  // through rbox_proposal_prepare().
  return shape(static_cast<rbox_proposal_state*>(priv)->model, layer);
}

int32_t CNN_RBOX_PROPOSAL_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = static_cast<rbox_proposal_state*>(priv);
  // Repeated on each forward because the input dims may have changed since creation, and the steps
  // below rely on two valid inputs.
  int32_t r = shape(st->model, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_im_info info{};
  r = CNN_DET_READ_IM_INFO(layer->input_blobs[0], &info);
  if (r != CNN_STATUS_OK) return r;
  // The stride is dw / scale.
  if (info.scale == 0.0f) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // Declared at function scope so that the view lasts until after the launch.
  cnn_yolo_half_view half;
  r = CNN_YOLO_HALF_VIEW(half, layer, 1, st->rec.unzip_buffer);
  if (r != CNN_STATUS_OK) return r;
  // Must follow the scale check, as it divides by the scale, and precede the launch, which takes
  // the record.
  rbox_proposal_prepare(st, layer);
  r = activate_fmaps_launch(&st->rec, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("activate_fmaps_launch", r);
  return CNN_STATUS_OK;
}
