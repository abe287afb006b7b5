// RpnProposal: anchor scores and deltas of every image into at most
// post_nms_top_n suppressed regions, written as a 7-column roi list.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/proposal_base_layer.h"


namespace {

// Runs the shared proposal core with a single output and no extra host lists. get_memsize and
// create make the same block plan, the first on a zeroed stack state to report sizes, the second
// on the carved state to take the memory, so a change to one plan belongs in both. create also
// builds the first anchor grid. Forward stages the inputs once and then takes the images in turn,
// because the candidate boxes and keep_index in the state belong to one image at a time and must
// become output rows before the next image replaces them.
constexpr uint64_t kModelBytes = sizeof(rpn_proposal_param);
constexpr uint64_t kStateBytes = sizeof(rpn_proposal_state);

int32_t reshape_checked(rpn_proposal_state* s, cnn_layer* layer) {
  const int32_t r = CNN_PROPOSAL_compute_in_out_shape(s, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_PROPOSAL_compute_in_out_shape error", r);
  return r;
}

}  // namespace

extern "C" {

int32_t CNN_PROPOSAL_compute_in_out_shape(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_proposal_state*>(priv);
  // Only param is read from the state, which lets get_memsize pass a stack state where nothing
  // else is set.
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return cnn_proposal_check_shapes(s->param, layer, 1);
}

namespace {
struct proposal_record : cnn_defaults::Record<rpn_proposal_param, cnn_layer_round128(kModelBytes),
                                              cnn_defaults::kNeedHyper, 0> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, rpn_proposal_param* m) {
    return cnn_proposal_read_params(a.hyper, m, false);
  }
};
}  // namespace

CNN_RECORD_SLOTS(PROPOSAL, proposal_record)

int32_t CNN_PROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  rpn_proposal_state s;
  std::memset(&s, 0, sizeof(s));
  s.param = cnn_det_model<rpn_proposal_param>(layer);
  int32_t r = reshape_checked(&s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  cnn_proposal_plan_blocks(plan, &s, layer, 1, 0);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_PROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_record<rpn_proposal_state>(alloc, cnn_layer_round128(kStateBytes));
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // param must be in place before the shape check and the block plan, since both work from it.
  s->param = cnn_det_model<rpn_proposal_param>(layer);
  int32_t r = reshape_checked(s, layer);
  if (r != CNN_STATUS_OK) return r;
  s->min_width_copy = s->param->min_width;
  s->min_height_copy = s->param->min_height;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  cnn_proposal_plan_blocks(plan, s, layer, 1, 0);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  // Records the size the grid below is built for; the shape check has already made inputs 0 and 1
  // agree on it.
  s->anchor_h = layer->input_blobs[1]->shape[2];
  s->anchor_w = layer->input_blobs[1]->shape[3];
  cnn_proposal_shift_anchors(s, layer);
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_PROPOSAL_reshape(void* priv, cnn_layer* layer) {
  return reshape_checked(static_cast<rpn_proposal_state*>(priv), layer);
}

int32_t CNN_PROPOSAL_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_proposal_state*>(priv);
  if (s == nullptr || layer == nullptr || s->param == nullptr || layer->output_blobs_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = cnn_proposal_stage_inputs(s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t N = layer->input_blobs[0]->shape[0];
  const bool zip = layer->input_blobs[1]->format == CNN_FORMAT_NCHW_ZIP;
  const float* boxes = s->work;  // the sorted candidate boxes of the image
  float* rows = static_cast<float*>(out->host_data);
  int32_t total = 0;
  // The row count moves on only when an image is complete, so an error return midway leaves a
  // shape that covers just the finished images.
  out->shape[0] = 0;
  for (int32_t i = 0; i < N; ++i) {
    int32_t kept = 0;
    r = cnn_proposal_image(s, layer, i, &kept);
    if (r != CNN_STATUS_OK) return r;
    for (int32_t k = 0; k < kept; ++k)
      cnn_proposal_write_row(rows + (int64_t)(total + k) * 7, boxes + (int64_t)s->keep_index[k] * 4,
                             i);
    // With a zip input 1 each image contributes an even number of rows: 3 survivors count as 2 and
    // the next image starts on the third row, while a lone survivor counts as 0.
    if (zip && (kept & 1)) --kept;  // the next image overwrites the odd row
    total += kept;
    out->shape[0] = total;
  }
  return CNN_DET_PUBLISH(layer, out);
}

}  // extern "C"
