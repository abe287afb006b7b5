// Attribute proposal forward: one decode launch for all images, a copy to
// the host, the in-order confidence filter, and the copy back.
#include <cmath>
#include <cstring>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/rpn_attribute_proposal_layer_cuda.h"
#include "libcnn/layers_cuda/rpn_detect_kernel.h"

namespace {

int64_t blob_count(const cnn_blob* b) {
  int64_t n = 1;
  for (int i = 0; i < b->ndims && i < 5; ++i) n *= b->shape[i];
  return b->ndims <= 0 ? 1 : n;
}

bool same_plane(const cnn_blob* a, const cnn_blob* b) {
  return a->shape[2] == b->shape[2] && a->shape[3] == b->shape[3] && b->shape[0] >= a->shape[0];
}

}  // namespace

extern "C" int32_t AnchorsToAttributeProposals_launch(cnn_layer* layer,
                                                      const cnn_rpn_attr_state* state) {
  if (layer == nullptr || state == nullptr || state->param == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_rpn_attr_params& p = *state->param;
  if (layer->input_blobs_num < 4 || layer->output_blobs_num < 1) return CNN_STATUS_MODEL_ERR;
  const cnn_blob* in[4];
  for (int i = 0; i < 4; ++i) {
    in[i] = layer->input_blobs[i];
    if (in[i] == nullptr) return CNN_STATUS_NULL_PTR;
  }
  for (int i = 0; i < 4; ++i)
    if (in[i]->type != CNN_DT_FLT32) {
      CNN_LOG_STEP("CNN_RPN_ATTR_PROPOSAL only support float data", CNN_STATUS_NULL_PTR);
      return CNN_STATUS_NULL_PTR;
    }
  const int32_t N = in[0]->shape[0], C0 = in[0]->shape[1], H = in[0]->shape[2], W = in[0]->shape[3],
                A = p.anchor_count;
  if (A <= 0 || N < 0 || H <= 0 || W <= 0 || p.anchors == nullptr) return CNN_STATUS_BAD_ARG;
  const int32_t k = C0 / A;
  if (k > 32) {
    CNN_LOG_STEP("Attribute infos channel dismatch", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // Scores past the skipped channels must stay inside each image, and the
  // deltas and attributes must have the planes the decode walks.
  if (k < 1 || (C0 != A && C0 < 2 * A)) return CNN_STATUS_MODEL_ERR;
  if (in[1]->shape[1] != 4 * A || !same_plane(in[0], in[1])) return CNN_STATUS_MODEL_ERR;
  const bool attrs = in[3]->gpu_data != nullptr;
  if (attrs && (in[3]->shape[1] != A * k || !same_plane(in[0], in[3]))) return CNN_STATUS_MODEL_ERR;
  if (in[2]->host_data == nullptr) return CNN_STATUS_NULL_PTR;
  if (blob_count(in[2]) < 3) return CNN_STATUS_MODEL_ERR;
  if (in[0]->gpu_data == nullptr || in[1]->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_blob* out = &layer->output_blobs[0];
  if (out->host_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
  const int64_t n = (int64_t)A * H * W, width = k + 7, records = (int64_t)N * n;
  if (blob_count(out) < records * width || blob_count(out) < width) return CNN_STATUS_MODEL_ERR;

  const float* info = static_cast<const float*>(in[2]->host_data);
  const float scale = info[2];
  rpn_decode_geometry g{
      n,
      W,
      H,
      (float)p.stride_w,
      (float)p.stride_h,
      (int32_t)roundf(scale * info[1]),
      (int32_t)roundf(scale * info[0]),
      (int32_t)roundf((float)p.min_width * scale),
      (int32_t)roundf((float)p.min_height * scale),
      {p.target_means[0], p.target_means[1], p.target_means[2], p.target_means[3]},
      {p.target_stds[0], p.target_stds[1], p.target_stds[2], p.target_stds[3]}};
  const float* scores = static_cast<const float*>(in[0]->gpu_data) + (C0 != A ? n : 0);
  float* dev = static_cast<float*>(out->gpu_data);
  float* host = static_cast<float*>(out->host_data);
  const cuda_handle* ctx = layer->cuda_handle;
  int64_t kept = 0;
  if (records > 0) {
    qdev::launch(
        qdev::dim3(cnn_blocks(n, 128), (uint32_t)N), qdev::dim3(128), cnn_pp::stream_of(ctx),
        AnchorsToAttributeProposals{g, static_cast<const float*>(in[1]->gpu_data), scores,
                                    attrs ? static_cast<const float*>(in[3]->gpu_data) : nullptr,
                                    p.anchors, dev, (int64_t)C0 * H * W, k});
    int32_t r = CNN_LAUNCH_RESULT("get_region_boxes failed");
    if (r != CNN_STATUS_OK) return r;
    r = CNN_PP_COPY(ctx, host, dev, (size_t)(records * width) * 4, qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    for (int64_t i = 0; i < records; ++i) {
      const float* rec = host + i * width;
      if (!(rec[5] > p.conf_thresh)) continue;
      if (kept != i) std::memmove(host + kept * width, rec, (size_t)width * 4);
      ++kept;
    }
  }
  if (kept == 0) {
    std::memset(host, 0, (size_t)width * 4);
    host[6] = -1.0f;
    kept = 1;
  }
  out->shape[0] = (int32_t)kept;
  out->shape[1] = (int32_t)width;
  return CNN_PP_COPY(ctx, dev, host, (size_t)blob_count(out) * 4, qdev::cudaMemcpyHostToDevice);
}
