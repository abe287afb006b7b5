// RpnProposalSdp: RpnProposal whose survivors are split by box size into a
// roi list of small boxes (output 0) and one of large boxes (output 1).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/proposal_base_layer.h"


namespace {

// Runs the shared proposal core with two outputs and sorts the survivors of each image into them
// by box size. The state and the model record both start with their plain proposal counterparts,
// so the core works on the base part while the split limit and the two index lists sit behind it.
// Per image, forward gets survivor indices from the core, splits them, and appends rows to each
// output at its own running total. The shape step reserves more rows than the core does, which the
// padding in forward relies on.
constexpr uint64_t kModelBytes = sizeof(rpn_proposal_sdp_param);
constexpr uint64_t kStateBytes = sizeof(rpn_proposal_sdp_state);

int32_t reshape_checked(rpn_proposal_sdp_state* s, cnn_layer* layer) {
  const int32_t r = CNN_PROPOSAL_SDP_compute_in_out_shape(s, layer);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("CNN_PROPOSAL_SDP_compute_in_out_shape error", r);
  return r;
}

// The cast holds because base is the first member of rpn_proposal_sdp_param and the model record
// of this layer is carved as that larger type. A state whose param points at a plain
// rpn_proposal_param must not come here.
const rpn_proposal_sdp_param* sdp_param(const rpn_proposal_sdp_state* s) {
  return reinterpret_cast<const rpn_proposal_sdp_param*>(s->base.param);
}

int32_t plan(cnn_det_plan& p, rpn_proposal_sdp_state* s, cnn_layer* layer) {
  // Two outputs, and two host lists besides keep_index; at post_nms_top_n entries each, either one
  // can take all survivors of an image. Sizing and carving both go through here, which keeps their
  // blocks the same.
  cnn_proposal_plan_blocks(p, &s->base, layer, 2, 2);
  return p.status();
}

}  // namespace

extern "C" {

// Each output holds N x (post_nms_top_n + 1) rows: an image may add one
// repeated row to an odd group.
int32_t CNN_PROPOSAL_SDP_compute_in_out_shape(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_proposal_sdp_state*>(priv);
  if (s == nullptr || layer == nullptr || s->base.param == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = cnn_proposal_check_shapes(s->base.param, layer, 2);
  if (r != CNN_STATUS_OK) return r;
  // Replaces the smaller row count set by the check above. With 2 images and post_nms_top_n 300
  // this gives 602 rows. The product is formed in 64 bits so that the next test sees its true
  // value.
  const int64_t rows = (int64_t)layer->input_blobs[0]->shape[0] * (s->base.param->post_nms_top_n + 1);
  // Keeps the float count, rows times 7, within int32_t.
  if (rows > INT32_MAX / 7) return CNN_STATUS_MODEL_ERR;
  for (int o = 0; o < 2; ++o) cnn_det_set_rows(&layer->output_blobs[o], (int32_t)rows, 7);
  return CNN_STATUS_OK;
}

// Splits the survivors by index, keeping their best-first order in both lists. Each list needs
// room for count entries, as all boxes may fall on one side before the lists are balanced. With no
// survivors both counts are 0.
int32_t CNN_PROPOSAL_SDP_SplitProposals(int32_t count, const float* boxes, const int32_t* index,
                                        int32_t limit, int32_t* small_list, int32_t* large_list,
                                        int32_t* small_count, int32_t* large_count) {
  int32_t ns = 0, nl = 0;
  const float L = (float)limit;
  for (int32_t k = 0; k < count; ++k) {
    const float* b = boxes + (int64_t)index[k] * 4;
    // One short side is enough to be small: at limit 36 a 30 x 200 box is small and a 37 x 37 box
    // is large. A side equal to the limit counts as small.
    if (L >= std::fabs(b[2] - b[0]) || L >= std::fabs(b[3] - b[1]))
      small_list[ns++] = index[k];
    else
      large_list[nl++] = index[k];
  }
  // Each branch gets at least the best survivor; the other list gives up
  // its last entry so the pair never exceeds the survivor count.
  if (count > 0 && ns == 0) {
    // Three large boxes a, b, c give small {a} and large {a, b}: the best one appears twice and
    // the weakest is dropped.
    small_list[ns++] = index[0];
    --nl;
  }
  // Tested after the step above, so a single survivor ends in the large list alone whatever its
  // size: if large, it is first moved to small with nl at 0, then taken back here.
  if (count > 0 && nl == 0) {
    large_list[nl++] = index[0];
    --ns;
  }
  *small_count = ns < 0 ? 0 : ns;
  *large_count = nl < 0 ? 0 : nl;
  return CNN_STATUS_OK;
}

namespace {
struct proposal_sdp_record
    : cnn_defaults::Record<rpn_proposal_sdp_param, cnn_layer_round128(kModelBytes),
                           cnn_defaults::kNeedHyper, 0> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, rpn_proposal_sdp_param* m) {
    // true: unlike the plain proposal layer, a bad anchor_ratios list fails the model.
    int32_t r = cnn_proposal_read_params(a.hyper, &m->base, true);
    if (r != CNN_STATUS_OK) return r;
    m->split_values[0] = 36.0f;
    m->split_count = 1;
    // The list reader reports an absent key as an error, so the key is looked up first and the
    // default of 36 stays when it is missing. A list that is present but bad fails the model.
    if (CNN_BASE_find_param(a.hyper, "roi_split_param") != nullptr) {
      r = cnn_proposal_parse_float_list(a.hyper, "roi_split_param", m->split_values,
                                        &m->split_count, 0.0f, FLT_MAX, CNN_ANCHOR_LIST_CAP);
      if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    }
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(PROPOSAL_SDP, proposal_sdp_record)

int32_t CNN_PROPOSAL_SDP_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  rpn_proposal_sdp_state s;
  std::memset(&s, 0, sizeof(s));
  s.base.param = cnn_det_model<rpn_proposal_param>(layer);
  const int32_t r = reshape_checked(&s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan p = cnn_det_plan::sizing();
  plan(p, &s, layer);
  p.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_PROPOSAL_SDP_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_record<rpn_proposal_sdp_state>(alloc, cnn_layer_round128(kStateBytes));
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->base.param = cnn_det_model<rpn_proposal_param>(layer);
  int32_t r = reshape_checked(s, layer);
  if (r != CNN_STATUS_OK) return r;
  s->base.min_width_copy = s->base.param->min_width;
  s->base.min_height_copy = s->base.param->min_height;
  cnn_det_plan p = cnn_det_plan::carving(alloc);
  r = plan(p, s, layer);
  if (r != CNN_STATUS_OK) return r;
  s->base.anchor_h = layer->input_blobs[1]->shape[2];
  s->base.anchor_w = layer->input_blobs[1]->shape[3];
  cnn_proposal_shift_anchors(&s->base, layer);
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_PROPOSAL_SDP_reshape(void* priv, cnn_layer* layer) {
  return reshape_checked(static_cast<rpn_proposal_sdp_state*>(priv), layer);
}

int32_t CNN_PROPOSAL_SDP_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_proposal_sdp_state*>(priv);
  if (s == nullptr || layer == nullptr || s->base.param == nullptr || layer->output_blobs_num < 2)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = cnn_proposal_stage_inputs(&s->base, layer);
  if (r != CNN_STATUS_OK) return r;
  // Only the first split value is used, cut to a whole number: 36.9 splits at 36.
  const int32_t limit = (int32_t)sdp_param(s)->split_values[0];
  const int32_t N = layer->input_blobs[0]->shape[0];
  const bool zip = layer->input_blobs[1]->format == CNN_FORMAT_NCHW_ZIP;
  const float* boxes = s->base.work;
  cnn_blob* out[2] = {&layer->output_blobs[0], &layer->output_blobs[1]};
  int32_t total[2] = {0, 0};
  out[0]->shape[0] = out[1]->shape[0] = 0;
  for (int32_t i = 0; i < N; ++i) {
    int32_t kept = 0;
    r = cnn_proposal_image(&s->base, layer, i, &kept);
    if (r != CNN_STATUS_OK) return r;
    int32_t n[2] = {0, 0};
    CNN_PROPOSAL_SDP_SplitProposals(kept, boxes, s->base.keep_index, limit, s->small_index,
                                    s->large_index, &n[0], &n[1]);
    const int32_t* lists[2] = {s->small_index, s->large_index};
    for (int o = 0; o < 2; ++o) {
      float* rows = static_cast<float*>(out[o]->host_data) + (int64_t)total[o] * 7;
      for (int32_t k = 0; k < n[o]; ++k)
        cnn_proposal_write_row(rows + (int64_t)k * 7, boxes + (int64_t)lists[o][k] * 4, i);
      // Pads an odd group by repeating its last row, so 3 rows become 4 and no survivor is lost.
      // This is the extra row per image that the shape step reserves. An empty group is even and
      // stays empty.
      if (zip && (n[o] & 1)) {
        std::memcpy(rows + (int64_t)n[o] * 7, rows + (int64_t)(n[o] - 1) * 7, 7 * sizeof(float));
        ++n[o];
      }
      total[o] += n[o];
      out[o]->shape[0] = total[o];
    }
  }
  // The second list is published only if the first one went through.
  r = CNN_DET_PUBLISH(layer, out[0]);
  if (r == CNN_STATUS_OK) r = CNN_DET_PUBLISH(layer, out[1]);
  return r;
}

}  // extern "C"
