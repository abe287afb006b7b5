// YOLO region output: per image one fill, three kernels and one copy back,
// then compaction, box suppression and records on the host.
#include "libcnn/layers_cuda/ylout_layer_cuda.h"

#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/ylout_region_kernel.h"
#include "libcnn/layers_cuda/yolo_input.h"
#include "libcnn/net/cnn_base.h"

int32_t ylout_prepare(const cnn_ylout_state& st, cnn_layer* layer, int64_t floats_per_box,
                      bool full_head, ylout_job* job) {
  if (layer->input_blobs_num < 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr || layer->output_blobs_num < 1)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* info = layer->input_blobs[0];
  const cnn_blob* in = layer->input_blobs[1];
  const int32_t N = in->shape[0], C = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int32_t A = st.num_anchors, d = st.num_classes;
  if (!cnn_dims_ok(N, C, H, W) || A < 1 || d < 1 || st.work == nullptr || st.anchors == nullptr ||
      info->host_data == nullptr || cnn_blob_count(info) < 2)
    return CNN_STATUS_MODEL_ERR;
  const int64_t e = (int64_t)A * H * W;
  if ((full_head && (int64_t)C < (int64_t)A * (d + 5)) || st.work_capacity < e * floats_per_box ||
      st.out_capacity < (int64_t)N * e)
    return CNN_STATUS_MODEL_ERR;
  if (st.dw != -1 && st.dw <= 0) return CNN_STATUS_BAD_ARG;
  if (in->type == CNN_DT_FLT16) return CNN_STATUS_NOT_SUPPORT;
  job->dev = static_cast<float*>(st.work->gpu_data);
  job->host = static_cast<float*>(st.work->host_data);
  job->rec = static_cast<float*>(layer->output_blobs[0].host_data);
  if (job->dev == nullptr || job->host == nullptr || job->rec == nullptr) return CNN_STATUS_NULL_PTR;
  job->ctx = layer->cuda_handle;
  job->stream = cnn_pp::stream_of(job->ctx);
  const float* data = nullptr;
  const int32_t r = cnn_yolo_float_input(in, st.unzip_buffer, st.vec_align, job->stream, &data);
  if (r != CNN_STATUS_OK) return r;
  const float* im = static_cast<const float*>(info->host_data);
  job->img_h = im[0];
  job->img_w = im[1];
  job->N = N;
  job->e = e;
  job->head = ylout_head{data, C, H, W, A, d};
  job->grid = ylout_grid{st.anchors, st.dw == -1 ? (float)W : job->img_w / (float)st.dw,
                         st.dw == -1 ? (float)H : job->img_h / (float)st.dw, st.absolute};
  return CNN_STATUS_OK;
}

extern "C" int32_t YLoutSaveAnchorCuda_launch(cnn_layer* layer, void* state) {
  if (layer == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_ylout_state& st = *static_cast<const cnn_ylout_state*>(state);
  ylout_job job;
  int32_t r = ylout_prepare(st, layer, st.num_classes + 7, false, &job);
  if (r != CNN_STATUS_OK) return r;
  const int32_t d = st.num_classes, H = job.head.H, W = job.head.W, A = job.head.A;
  const int64_t e = job.e;
  const size_t bytes = (size_t)(e * (d + 7)) * sizeof(float);
  const ylout_region_work wd = ylout_region_work_at(job.dev, e, d);
  const ylout_region_work w = ylout_region_work_at(job.host, e, d);
  int64_t written = 0;
  for (int32_t b = 0; b < job.N && e > 0; ++b) {
    r = CNN_PP_CLEAR(job.ctx, job.dev, bytes);
    if (r != CNN_STATUS_OK) return r;
    ylout_head h = job.head;
    h.in += (int64_t)b * h.C * H * W;
    const qdev::dim3 blocks((uint32_t)((e - 1) / 128 + 1));
    qdev::launch(blocks, qdev::dim3(128), job.stream, YLoutSaveAnchorCuda{h, wd});
    qdev::launch(qdev::dim3(cnn_blocks(W, 32), cnn_blocks(H, 4), (uint32_t)A), qdev::dim3(32, 4),
                 job.stream, YLoutPosCuda{wd, job.grid, H, W});
    qdev::launch(blocks, qdev::dim3(128), job.stream, YLoutSoftMax{wd, e, d, st.output_mod});
    r = CNN_PP_COPY(job.ctx, job.host, job.dev, bytes, qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    // The host back end reports a failed launch only through the error state.
    r = CNN_PP_LAST_ERROR("YLoutSaveAnchorCuda");
    if (r != CNN_STATUS_OK) return r;
    int32_t kept = 0;
    for (int64_t i = 0; i < e; ++i) {
      const float* bi = w.boxes + 4 * i;
      if (!(w.score[i] > st.conf_thresh) || !ylout_box_finite(bi[0], bi[1], bi[2], bi[3])) continue;
      w.score[kept] = w.score[i];
      w.cls_index[kept] = w.cls_index[i];
      w.cls_prob[kept] = w.cls_prob[i];
      for (int k = 0; k < 4; ++k) w.boxes[4 * kept + k] = w.boxes[4 * i + k];
      ++kept;
    }
    const int32_t m = cnn_nms_boxes(w.boxes, w.score, w.cls_index, st.nms_thresh, kept, d, st.nms_mod);
    for (int32_t i = 0; i < m; ++i) {
      float* o = job.rec + (written + i) * 7;
      o[0] = w.cls_index[i];
      o[1] = w.score[i];
      const float* bx = w.boxes + 4 * i;
      ylout_write_corners(o + 2, bx[0], bx[1], bx[2], bx[3], job.img_w, job.img_h);
      o[6] = (float)b;
    }
    written += m;
  }
  cnn_blob* out = &layer->output_blobs[0];
  out->shape[0] = (int32_t)written;
  out->shape[1] = 7;
  return CNN_STATUS_OK;
}
