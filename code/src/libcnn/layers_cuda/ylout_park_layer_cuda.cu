// Park and polygon outputs: per image one fill, the scatter and the fused
// decode on the device, then compaction, quad suppression and records on
// the host copy.
#include "libcnn/layers_cuda/ylout_park_layer_cuda.h"

#include <cstring>

#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/yolo_input.h"
#include "libcnn/layers_cuda/ylout_quad_kernel.h"
#include "libcnn/layers_cuda/ylout_quad_nms.h"

namespace {

// Not greater than 0 (or NaN) gives 0, not less than 1 gives 1.
float unit_clamp(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

}  // namespace

int32_t ylout_quad_output_run(void* state, cnn_layer* layer, bool polygon) {
  if (state == nullptr || layer == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_ylout_quad_state& st = *static_cast<const cnn_ylout_quad_state*>(state);
  if (layer->input_blobs_num < 2 || layer->input_blobs[1] == nullptr || layer->output_blobs_num < 1)
    return CNN_STATUS_MODEL_ERR;
  if (st.work == nullptr || st.anchors == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t width = polygon && st.poly_predict_mode != 0 ? 10 : 11;
  const int32_t N = in->shape[0], C = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int32_t A = st.num_anchors, d = st.num_classes;
  if (!cnn_dims_ok(N, C, H, W) || A < 1 || d < 1) return CNN_STATUS_MODEL_ERR;
  const int64_t E = (int64_t)d + 9, m = (int64_t)A * H * W;
  // Every box of every image may survive.
  if ((int64_t)C < A * E || st.work_capacity < m * (d + 11) || st.out_capacity < (int64_t)N * m)
    return CNN_STATUS_MODEL_ERR;
  if (in->type == CNN_DT_FLT16) return CNN_STATUS_NOT_SUPPORT;
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const float* data = nullptr;
  const int32_t r = cnn_yolo_float_input(in, st.unzip_buffer, st.vec_align, stream, &data);
  if (r != CNN_STATUS_OK) return r;
  if (N < 1 || m == 0) {
    out->shape[0] = 0;
    out->shape[1] = width;
    return CNN_STATUS_OK;
  }
  float* dev = static_cast<float*>(st.work->gpu_data);
  float* host = static_cast<float*>(st.work->host_data);
  float* rec = static_cast<float*>(out->host_data);
  if (dev == nullptr || host == nullptr || rec == nullptr) return CNN_STATUS_NULL_PTR;
  const size_t bytes = (size_t)(m * (d + 11)) * sizeof(float);
  const ylout_quad_work wd = ylout_quad_work_at(dev, m, d);
  const ylout_quad_work wh = ylout_quad_work_at(host, m, d);
  const int32_t scaled = polygon && st.poly_predict_mode != 0 ? 0 : 1;
  int64_t written = 0;
  for (int32_t n = 0; n < N; ++n) {
    int32_t s = CNN_PP_CLEAR(ctx, dev, bytes);
    if (s != CNN_STATUS_OK) return s;
    const float* img = data + (int64_t)n * C * H * W;
    qdev::launch(qdev::dim3(cnn_blocks(m * E, 128)), qdev::dim3(128), stream,
                 ylout_quad_scatter_kernel{img, wd, A, (int32_t)E, H, W, d});
    s = CNN_LAUNCH_RESULT(polygon ? "ylout_poly_pos_cuda" : "ylout_park_pos_cuda");
    if (s != CNN_STATUS_OK) return s;
    qdev::launch(qdev::dim3(cnn_blocks(m, 128)), qdev::dim3(128), stream,
                 ylout_pos_softmax_fusion{wd, st.anchors, A, H, W, d, scaled});
    s = CNN_LAUNCH_RESULT("ylout_pos_softmax_fusion");
    if (s != CNN_STATUS_OK) return s;
    s = CNN_PP_COPY(ctx, host, dev, bytes, qdev::cudaMemcpyDeviceToHost);
    if (s != CNN_STATUS_OK) return s;
    int32_t kept = 0;
    for (int64_t b = 0; b < m; ++b) {
      if (!(wh.score[b] > st.conf_thresh)) continue;
      if (kept != b) {
        std::memmove(wh.corners + 8 * kept, wh.corners + 8 * b, 8 * sizeof(float));
        wh.score[kept] = wh.score[b];
        wh.cls_index[kept] = wh.cls_index[b];
        wh.cls_prob[kept] = wh.cls_prob[b];
      }
      ++kept;
    }
    kept = polygon ? cnn_nms_polys(wh.corners, wh.score, wh.cls_index, st.nms_thresh, kept, d,
                                   st.nms_mid_filter)
                   : cnn_nms_quads(wh.corners, wh.score, wh.cls_index, st.nms_thresh, kept);
    for (int32_t k = 0; k < kept; ++k) {
      float* o = rec + (written + k) * width;
      for (int j = 0; j < 8; ++j) o[j] = unit_clamp(wh.corners[8 * k + j]);
      o[8] = wh.score[k];
      o[9] = wh.cls_index[k];
      if (width == 11) o[10] = (float)n;
    }
    written += kept;
  }
  out->shape[0] = (int32_t)written;
  out->shape[1] = width;
  return CNN_STATUS_OK;
}

extern "C" int32_t ylout_park_pos_cuda_launch(void* state, cnn_layer* layer) {
  return ylout_quad_output_run(state, layer, false);
}
