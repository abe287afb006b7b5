// YOLO proposal boxes: one launch over the batch, the work rows back to the
// host, thresholded records written there and copied to the device.
#include "libcnn/layers_cuda/ylproposal_layer_cuda.h"

#include <cmath>

#include "libcnn/layers_cuda/cnn_geometry_kernel.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/layers_cuda/ylproposal_kernel.h"

namespace {

bool same_grid(const cnn_blob* a, const cnn_blob* b) {
  return a->shape[0] == b->shape[0] && a->shape[2] == b->shape[2] && a->shape[3] == b->shape[3];
}

ylp_map map_of(const cnn_blob* b, int32_t vec) {
  const bool q = b->type == CNN_DT_INT8;
  return ylp_map{b->gpu_data, b->shape[1], q ? vec : 0, q ? std::pow(2.0f, (float)-b->fl[0]) : 1.0f};
}

template <bool Split, bool Sigmoid>
void launch(const ylp_map* maps, const ylp_work& w, const cnn_ylproposal_state& st, int32_t N,
            int32_t H, int32_t W, int32_t k, qdev::cudaStream_t stream) {
  const qdev::dim3 grid(cnn_blocks((int64_t)H * W, 128), (uint32_t)(st.num_anchors * N));
  qdev::launch(grid, qdev::dim3(128), stream,
               ylproposal_region_kernel<Split, Sigmoid>{maps[0], maps[Split ? 1 : 0], maps[Split ? 2 : 0], w,
                                                        st.anchors, st.num_anchors, H, W,
                                                        st.num_classes, st.classfix, k,
                                                        st.conf_thresh});
}

}  // namespace

extern "C" int32_t ylproposal_get_region_boxes_launch(cnn_layer* layer, void* state) {
  if (layer == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_ylproposal_state& st = *static_cast<const cnn_ylproposal_state*>(state);
  const int32_t nin = layer->input_blobs_num;
  if (nin < 2 || layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr ||
      layer->output_blobs_num < 1)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* in1 = layer->input_blobs[1];
  if (in1->type != CNN_DT_INT8 && in1->type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (nin != 2 && nin != 4) {
    CNN_LOG_STEP("only support bottom num 2 or 4", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (st.cls_acti_type != CNN_YLP_SOFTMAX && st.cls_acti_type != CNN_YLP_SIGMOID) {
    CNN_LOG_STEP("only support active sigmoid or softmax", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const cnn_blob* im_info = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t A = st.num_anchors, d = st.num_classes;
  const int32_t N = in1->shape[0], H = in1->shape[2], W = in1->shape[3];
  if (!cnn_dims_ok(N, in1->shape[1], H, W) || A < 1 || d < 1 || st.work == nullptr ||
      st.anchors == nullptr || im_info->host_data == nullptr || cnn_blob_count(im_info) < 3)
    return CNN_STATUS_MODEL_ERR;
  // Every map of the same type and grid, with the channels its anchors read.
  const int64_t need[4] = {0, nin == 2 ? (int64_t)A * (d + 5) : 4LL * A, A, (int64_t)A * d};
  for (int32_t m = 1; m < nin; ++m) {
    const cnn_blob* b = layer->input_blobs[m];
    if (b == nullptr || b->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
    if (b->type != in1->type || !same_grid(b, in1) || b->shape[1] < need[m])
      return CNN_STATUS_MODEL_ERR;
  }
  const int64_t f = (int64_t)N * A * H * W;
  const bool sigmoid = st.cls_acti_type == CNN_YLP_SIGMOID;
  if (st.work_capacity < f * (d + 6) || st.out_capacity < (sigmoid ? f * d : f) ||
      st.out_capacity < 1)
    return CNN_STATUS_MODEL_ERR;
  float* dev = static_cast<float*>(st.work->gpu_data);
  float* host = static_cast<float*>(st.work->host_data);
  float* rec = static_cast<float*>(out->host_data);
  if (dev == nullptr || host == nullptr || rec == nullptr || out->gpu_data == nullptr)
    return CNN_STATUS_NULL_PTR;
  const float* info = static_cast<const float*>(im_info->host_data);
  const float img_h = info[0], img_w = info[1];
  const double kd = std::trunc((double)st.dw / (double)info[2]);
  if (!(kd >= -2147483648.0 && kd <= 2147483647.0)) return CNN_STATUS_BAD_ARG;
  const int32_t k = (int32_t)kd;

  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const int32_t vec = st.vec_align == 2 ? 32 : 4;
  ylp_map maps[3];
  for (int32_t m = 1; m < nin; ++m) maps[m - 1] = map_of(layer->input_blobs[m], vec);
  const ylp_work wd = ylp_work_at(dev, f, d);
  if (nin == 2)
    sigmoid ? launch<false, true>(maps, wd, st, N, H, W, k, stream)
            : launch<false, false>(maps, wd, st, N, H, W, k, stream);
  else
    sigmoid ? launch<true, true>(maps, wd, st, N, H, W, k, stream)
            : launch<true, false>(maps, wd, st, N, H, W, k, stream);
  int32_t r = CNN_LAUNCH_RESULT("get_region_boxes failed");
  if (r != CNN_STATUS_OK) return r;
  r = CNN_PP_COPY(ctx, host, dev, (size_t)(f * (d + 6)) * sizeof(float), qdev::cudaMemcpyDeviceToHost);
  if (r != CNN_STATUS_OK) return r;

  const ylp_work w = ylp_work_at(host, f, d);
  const int64_t per_image = (int64_t)A * H * W;
  int64_t count = 0;
  auto emit = [&](float cls, float score, int64_t i, int32_t b) {
    const float* bx = w.boxes + 4 * i;
    // A box that is not finite gives no row (the clamps would hide a NaN).
    if (!std::isfinite(bx[0]) || !std::isfinite(bx[1]) || !std::isfinite(bx[2]) ||
        !std::isfinite(bx[3]) || !std::isfinite(score))
      return;
    float* o = rec + 7 * count++;
    o[0] = cls;
    o[1] = score;
    o[2] = cnn_geo_max(bx[0] - bx[2] / 2, 0.0f);
    o[3] = cnn_geo_max(bx[1] - bx[3] / 2, 0.0f);
    o[4] = cnn_geo_min(bx[0] + bx[2] / 2, img_w);
    o[5] = cnn_geo_min(bx[1] + bx[3] / 2, img_h);
    o[6] = (float)b;
  };
  for (int32_t b = 0; b < N; ++b) {
    const int64_t first = b * per_image, last = first + per_image;
    if (sigmoid) {
      for (int32_t j = 0; j < d; ++j)
        for (int64_t i = first; i < last; ++i) {
          const float score = st.output_mod == 1 ? w.cls[i * d + j] : w.obj[i];
          if (score > st.conf_thresh) emit((float)j, score, i, b);
        }
    } else {
      for (int64_t i = first; i < last; ++i) {
        const float score = st.output_mod == 1 ? w.cls[i * d] : w.obj[i];
        if (score > st.conf_thresh) emit((float)(int32_t)w.cls_index[i], score, i, b);
      }
    }
  }
  if (count == 0) {
    const float none[7] = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 7; ++j) rec[j] = none[j];
    count = 1;
  }
  r = CNN_PP_COPY(ctx, out->gpu_data, rec, (size_t)count * 7 * sizeof(float),
                  qdev::cudaMemcpyHostToDevice);
  if (r != CNN_STATUS_OK) return r;
  out->shape[0] = (int32_t)count;
  out->shape[1] = 7;
  return CNN_STATUS_OK;
}
