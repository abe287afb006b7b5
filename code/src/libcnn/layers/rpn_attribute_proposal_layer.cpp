// RpnAttributeProposal: every anchor decoded on the device with its score
// and attribute values; the rows above conf_thresh kept, unsuppressed, as an
// attribute proposal list. The base anchors live on the device in model
// memory.
#include <cfloat>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/layers_cuda/rpn_attribute_proposal_layer_cuda.h"
#include "libcuda/qdev_status.h"

namespace {

struct rpn_attr_proposal_param {
  int32_t stride;
  int32_t stride_w;
  int32_t stride_h;
  int32_t base_size;
  int32_t min_size;
  int32_t min_width;
  int32_t min_height;
  float anchor_scales[CNN_ANCHOR_LIST_CAP];
  int32_t scale_count;
  float anchor_ratios[CNN_ANCHOR_LIST_CAP];
  int32_t ratio_count;
  float conf_thresh;
  float target_stds[4];
  float target_means[4];
  anchor_table anchors;
  cnn_blob anchor_blob;         // (A, 4, 1, 1) fp32, device data
  cnn_rpn_attr_params launch;  // what the decode reads
};

struct rpn_attr_proposal_state {
  const rpn_attr_proposal_param* param;
  cnn_rpn_attr_state launch;
  int32_t cap_rows;  // rows the output was carved for
};

constexpr uint64_t kModelBytes = sizeof(rpn_attr_proposal_param);
constexpr uint64_t kStateBytes = sizeof(rpn_attr_proposal_state);
constexpr int32_t kCols = 7 + CNN_ATTR_MAX;

int32_t read_four(const char* text, const char* key, float* v) {
  if (CNN_BASE_find_param(text, key) == nullptr) return CNN_STATUS_OK;
  float read[4];
  int32_t n = 0;
  const int32_t r = cnn_proposal_parse_float_list(text, key, read, &n, -FLT_MAX, FLT_MAX, 4);
  if (r != CNN_STATUS_OK || n != 4) return CNN_STATUS_MODEL_ERR;
  std::memcpy(v, read, sizeof(read));
  return CNN_STATUS_OK;
}

int32_t read_params(const char* text, rpn_attr_proposal_param* p) {
  p->stride = -1;
  p->stride_w = p->stride_h = 16;
  p->base_size = 16;
  p->min_size = -1;
  p->min_width = p->min_height = 16;
  p->anchor_ratios[0] = 0.5f;
  p->anchor_ratios[1] = 1.0f;
  p->anchor_ratios[2] = 2.0f;
  p->ratio_count = 3;
  p->conf_thresh = 0.3f;
  for (int i = 0; i < 4; ++i) {
    p->target_stds[i] = 1.0f;
    p->target_means[i] = 0.0f;
  }
  int32_t r = cnn_proposal_read_geometry(text, &p->base_size, &p->stride, &p->stride_w,
                                         &p->stride_h, &p->min_size, &p->min_width, &p->min_height);
  if (r == CNN_STATUS_OK)
    r = cnn_proposal_read_anchor_lists(text, p->anchor_scales, &p->scale_count, p->anchor_ratios,
                                       &p->ratio_count, false);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(text, "conf_thresh", &p->conf_thresh);
  if (r == CNN_STATUS_OK) r = read_four(text, "target_stds", p->target_stds);
  if (r == CNN_STATUS_OK) r = read_four(text, "target_means", p->target_means);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_set_rows(&p->anchor_blob, p->ratio_count * p->scale_count, 4);
  return CNN_STATUS_OK;
}

const rpn_attr_proposal_param* model_of(const cnn_layer* layer) {
  return cnn_det_model<rpn_attr_proposal_param>(layer);
}

int32_t shape_output(const rpn_attr_proposal_param* p, cnn_layer* layer) {
  if (p == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 4 || layer->output_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr ||
      layer->input_blobs[1]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in0 = layer->input_blobs[0];
  // The decode keeps at most 32 attribute values per anchor (score channels
  // over anchors): more is refused with the instance, as the launch would.
  const int64_t anchors = (int64_t)p->ratio_count * p->scale_count;
  if (anchors > 0 && in0->shape[1] / anchors > 32)
    return CNN_LAYER_STEP_FAIL("Attribute infos channel dismatch", CNN_STATUS_NOT_SUPPORT);
  const int64_t rows = anchors * in0->shape[2] * in0->shape[3] * layer->input_blobs[1]->shape[0];
  if (rows < 0 || rows > INT32_MAX / kCols) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)rows, kCols);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_RPN_ATTR_PROPOSAL_init_model(const char* hyperparams, const void*,
                                         cnn_layer_desc* desc, cnn_allocator* alloc,
                                         void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* p =
      cnn_layer_carve_record<rpn_attr_proposal_param>(alloc, cnn_layer_round128(kModelBytes));
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = read_params(hyperparams, p);
  if (r != CNN_STATUS_OK) return r;
  generate_anchors(p->base_size, p->stride_w, p->stride_h, p->anchor_ratios, p->ratio_count,
                   p->anchor_scales, p->scale_count, &p->anchors);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  CNN_DET_BLOB(plan, &p->anchor_blob, false, true);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  const size_t bytes = (size_t)p->anchor_blob.shape[0] * 16;
  if (bytes > 0) {
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(p->anchor_blob.gpu_data, p->anchors.boxes, bytes,
                         qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("default stream copy failed", cnn_error_from_cuda(e));
  }
  cnn_rpn_attr_params& l = p->launch;
  l.stride_w = p->stride_w;
  l.stride_h = p->stride_h;
  l.min_width = p->min_width;
  l.min_height = p->min_height;
  l.anchor_count = p->anchor_blob.shape[0];
  l.conf_thresh = p->conf_thresh;
  std::memcpy(l.target_stds, p->target_stds, sizeof(l.target_stds));
  std::memcpy(l.target_means, p->target_means, sizeof(l.target_means));
  l.anchors = static_cast<const float*>(p->anchor_blob.gpu_data);
  *model = p;
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_ATTR_PROPOSAL_get_model_memsize(const char* hyperparams, const void*,
                                                cnn_layer_desc* desc, mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  rpn_attr_proposal_param scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  const int32_t r = read_params(hyperparams, &scratch);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_BLOB(plan, &scratch.anchor_blob, false, true);
  plan.to_tabs(tab, kModelBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_ATTR_PROPOSAL_reshape(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_attr_proposal_state*>(priv);
  return shape_output(s != nullptr ? s->param : nullptr, layer);
}

int32_t CNN_RPN_ATTR_PROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = shape_output(model_of(layer), layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, true);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_ATTR_PROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s =
      cnn_layer_carve_record<rpn_attr_proposal_state>(alloc, cnn_layer_round128(kStateBytes));
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->param = model_of(layer);
  int32_t r = shape_output(s->param, layer);
  if (r != CNN_STATUS_OK) return r;
  s->launch.param = &s->param->launch;
  s->cap_rows = layer->output_blobs[0].shape[0];
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, true);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_ATTR_PROPOSAL_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_attr_proposal_state*>(priv);
  if (s == nullptr || layer == nullptr || s->param == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The records must fit the rows the output was carved for.
  const int32_t r0 = shape_output(s->param, layer);
  if (r0 != CNN_STATUS_OK) return r0;
  if (layer->output_blobs[0].shape[0] > s->cap_rows) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const int32_t r = AnchorsToAttributeProposals_launch(layer, &s->launch);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("AnchorsToAttributeProposals_launch", r);
  return r;
}

}  // extern "C"
