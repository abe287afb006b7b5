// Rotated-box proposals on the device: activation in place, one decoding
// pass appending through a counter, then the count back to the host.
#include "libcnn/layers_cuda/rbox_proposal_layer_cuda.h"

#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/rbox_proposal_kernel.h"
#include "libcnn/layers_cuda/yolo_input.h"

extern "C" int32_t activate_fmaps_launch(void* record, cnn_layer* layer) {
  if (record == nullptr || layer == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_rbox_proposal_record& st = *static_cast<cnn_rbox_proposal_record*>(record);
  if (layer->input_blobs_num < 2 || layer->input_blobs[1] == nullptr || layer->output_blobs_num < 1)
    return CNN_STATUS_MODEL_ERR;
  if (st.anchors == nullptr || st.counter == nullptr || st.empty_record == nullptr)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t N = in->shape[0], C = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int32_t S = st.num_sizes, O = st.num_ories, d = st.num_classes, E = st.channels;
  if (!cnn_dims_ok(N, C, H, W) || S < 1 || O < 1 || d < 1 || E != d + 6 || H != st.H ||
      W != st.W || st.HW != H * W || st.boxes_per_image != S * O * H * W ||
      (int64_t)C != (int64_t)S * O * E || st.out_capacity < 1)
    return CNN_STATUS_MODEL_ERR;
  if (in->type == CNN_DT_FLT16) return CNN_STATUS_NOT_SUPPORT;
  if (out->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const float* view = nullptr;
  int32_t r = cnn_yolo_float_input(in, st.unzip_buffer, st.vec_align, stream, &view);
  if (r != CNN_STATUS_OK) return r;
  // The activation rewrites the head it reads: the blob's own data or the copy.
  float* data = const_cast<float*>(view);
  const int64_t count = (int64_t)N * C * H * W;
  r = CNN_PP_CLEAR(ctx, st.counter, sizeof(int32_t));
  if (r != CNN_STATUS_OK) return r;
  if (count > 0) {
    qdev::launch(qdev::dim3(cnn_blocks(count, 256)), qdev::dim3(256), stream,
                 activate_fmaps_kernel{data, count, H * W, E});
    const int32_t n = st.boxes_per_image;
    qdev::launch(qdev::dim3(cnn_blocks((int64_t)N * n, 256)), qdev::dim3(256), stream,
                 get_yolo_rboxes_kernel{data, st.anchors, st.silent, static_cast<float*>(out->gpu_data),
                                        st.counter, st.out_capacity, N, H, W, O, E, d,
                                        st.output_mod, n, st.conf_thresh, st.stride, st.orie_gap});
    r = CNN_LAUNCH_RESULT("get_yolo_rboxes_kernel");
    if (r != CNN_STATUS_OK) return r;
  }
  int32_t claimed = 0;
  r = CNN_PP_COPY(ctx, &claimed, st.counter, sizeof(int32_t), qdev::cudaMemcpyDeviceToHost);
  if (r != CNN_STATUS_OK) return r;
  int64_t records = claimed < 0 ? 0 : claimed;
  if (records > st.out_capacity) records = st.out_capacity;
  if (records == 0) {
    r = CNN_PP_COPY(ctx, out->gpu_data, st.empty_record, 8 * sizeof(float),
                    qdev::cudaMemcpyHostToDevice);
    if (r != CNN_STATUS_OK) return r;
    records = 1;
  }
  st.count = (int32_t)records;
  out->shape[0] = (int32_t)records;
  out->shape[1] = 8;
  out->shape[2] = 1;
  out->shape[3] = 1;
  return CNN_STATUS_OK;
}
