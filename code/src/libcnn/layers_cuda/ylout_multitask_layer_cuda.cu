// Multitask YOLO output: the region decoding on sorted-box records, then
// each detection's attribute values copied from the device after its record.
#include "libcnn/layers_cuda/ylout_multitask_layer_cuda.h"

#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/ylout_region_kernel.h"
#include "libcnn/layers_cuda/yolo_input.h"

extern "C" int32_t ylout_multi_save_anchor_launch(void* state, cnn_layer* layer) {
  if (layer == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_ylout_state& st = *static_cast<const cnn_ylout_state*>(state);
  if (layer->input_blobs_num < 3 || layer->input_blobs[2] == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_blob* attr = layer->input_blobs[2];
  const cnn_blob* in = layer->input_blobs[1];
  if (in != nullptr && (attr->shape[0] != in->shape[0] || attr->shape[2] != in->shape[2] ||
                        attr->shape[3] != in->shape[3] || attr->shape[1] < 0))
    return CNN_STATUS_MODEL_ERR;
  if (attr->type == CNN_DT_FLT16) return CNN_STATUS_NOT_SUPPORT;
  ylout_job job;
  int32_t r = ylout_prepare(st, layer, st.num_classes + 9, true, &job);
  if (r != CNN_STATUS_OK) return r;
  const float* attrs = nullptr;
  r = cnn_yolo_float_input(attr, st.unzip_attr, st.vec_align, job.stream, &attrs);
  if (r != CNN_STATUS_OK) return r;
  const int32_t d = st.num_classes, H = job.head.H, W = job.head.W, A = job.head.A;
  const int64_t e = job.e, hw = (int64_t)H * W;
  const int32_t C2 = attr->shape[1], k = C2 / A, width = 7 + k;
  const size_t bytes = (size_t)(e * (d + 9)) * sizeof(float);
  const ylout_multi_work wd = ylout_multi_work_at(job.dev, e, d);
  const ylout_multi_work w = ylout_multi_work_at(job.host, e, d);
  int64_t written = 0;
  for (int32_t b = 0; b < job.N && e > 0; ++b) {
    r = CNN_PP_CLEAR(job.ctx, job.dev, bytes);
    if (r != CNN_STATUS_OK) return r;
    ylout_head h = job.head;
    h.in += (int64_t)b * h.C * hw;
    const qdev::dim3 blocks(cnn_blocks(e, 256));
    qdev::launch(blocks, qdev::dim3(256), job.stream, ylout_multi_save_anchor_kernel{h, wd});
    qdev::launch(qdev::dim3(cnn_blocks(W, 32), cnn_blocks(H, 4), (uint32_t)A), qdev::dim3(32, 4),
                 job.stream, ylout_multi_pos_kernel{wd, job.grid, H, W});
    qdev::launch(blocks, qdev::dim3(256), job.stream, ylout_multi_softmax_kernel{wd, e, d, st.output_mod});
    r = CNN_PP_COPY(job.ctx, job.host, job.dev, bytes, qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    r = CNN_PP_LAST_ERROR("ylout_multi_save_anchor_kernel");
    if (r != CNN_STATUS_OK) return r;
    int32_t kept = 0;
    for (int64_t i = 0; i < e; ++i)
      if (w.rec[i].score > st.conf_thresh &&
          ylout_box_finite(w.rec[i].cx, w.rec[i].cy, w.rec[i].w, w.rec[i].h))
        w.rec[kept++] = w.rec[i];
    const int32_t m = cnn_ylout_nms_boxes(w.rec, st.nms_thresh, kept, d, st.nms_mod);
    const float* img_attrs = attrs + (int64_t)b * C2 * hw;
    for (int32_t i = 0; i < m; ++i) {
      const _YLOUT_SORTED_BOX_& s = w.rec[i];
      float* o = job.rec + (written + i) * width;
      o[0] = s.cls;
      o[1] = s.score;
      ylout_write_corners(o + 2, s.cx, s.cy, s.w, s.h, job.img_w, job.img_h);
      o[6] = (float)b;
      // Box numbers are anchor-major; the attributes are cell-major.
      const int64_t X = s.index, a = X / hw, cell = X % hw;
      if (k > 0 && X >= 0 && X < e) {
        r = CNN_PP_COPY(job.ctx, o + 7, img_attrs + (cell * A + a) * k, (size_t)k * sizeof(float),
                        qdev::cudaMemcpyDeviceToHost);
        if (r != CNN_STATUS_OK) return r;
      }
    }
    written += m;
  }
  cnn_blob* out = &layer->output_blobs[0];
  out->shape[0] = (int32_t)written;
  out->shape[1] = width;
  return CNN_STATUS_OK;
}
