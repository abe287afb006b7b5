// Landmark YOLO output: one launch over the batch; candidates, a stable sort
// and greedy suppression per image on the host copy.
#include "libcnn/layers_cuda/ylout_land_layer_cuda.h"

#include <algorithm>
#include <cstring>

#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/yolo_input.h"
#include "libcnn/layers_cuda/ylout_land_kernel.h"
#include "libcnn/net/cnn_base.h"

namespace {

float unit_clamp_high(float v) {
  if (!(v > 0.0f)) return v != v ? 1.0f : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

bool overlaps_kept(const int32_t* keep, int32_t first, int32_t kept, const float* records,
                   int32_t stride, int32_t k, float thresh) {
  for (int32_t q = first; q < kept; ++q)
    if (cnn_land_iou(records + (int64_t)keep[q] * stride + 2, records + (int64_t)k * stride + 2) >
        thresh)
      return true;
  return false;
}

// Stable descending order of the candidates by score (float 6), applied to
// the records in place by following the permutation's cycles.
void sort_candidates(float* cand, int32_t n, int32_t stride, int32_t* order) {
  for (int32_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order, order + n, [&](int32_t a, int32_t b) {
    return cand[(int64_t)a * stride + 6] > cand[(int64_t)b * stride + 6];
  });
  float tmp[2 * kLandMaxPoints + 7];
  for (int32_t start = 0; start < n; ++start) {
    if (order[start] < 0 || order[start] == start) continue;
    std::memcpy(tmp, cand + (int64_t)start * stride, sizeof(float) * stride);
    int32_t dst = start;
    for (;;) {
      const int32_t src = order[dst];
      order[dst] = -1;
      if (src == start) {
        std::memcpy(cand + (int64_t)dst * stride, tmp, sizeof(float) * stride);
        break;
      }
      std::memcpy(cand + (int64_t)dst * stride, cand + (int64_t)src * stride, sizeof(float) * stride);
      dst = src;
    }
  }
}

}  // namespace

extern "C" {

float cnn_land_iou(const float* a, const float* b) {
  const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  const float inter = (iw > 0.0f ? iw : 0.0f) * (ih > 0.0f ? ih : 0.0f);
  return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter);
}

void cnn_land_nms(int32_t* keep, int32_t* kept, const float* records, int32_t count,
                  int32_t stride, float thresh) {
  const int32_t first = *kept;
  for (int32_t k = 0; k < count; ++k)
    if (!overlaps_kept(keep, first, *kept, records, stride, k, thresh)) keep[(*kept)++] = k;
}

void cnn_land_nms_by_class(int32_t* keep, int32_t* kept, const float* records, int32_t count,
                           int32_t stride, float thresh, int32_t cls) {
  const int32_t first = *kept;
  for (int32_t k = 0; k < count; ++k) {
    if (records[(int64_t)k * stride + 1] != (float)cls) continue;
    if (!overlaps_kept(keep, first, *kept, records, stride, k, thresh)) keep[(*kept)++] = k;
  }
}

int32_t get_region_boxes_launch(cnn_layer* layer, void* state) {
  if (layer == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_ylout_land_state& st = *static_cast<const cnn_ylout_land_state*>(state);
  const int32_t nin = layer->input_blobs_num;
  if (nin < 2 || layer->input_blobs[0] == nullptr || layer->output_blobs_num < 1)
    return CNN_STATUS_NULL_PTR;
  for (int32_t m = 1; m < nin && m < CNN_MAX_INPUT_BLOBS; ++m)
    if (layer->input_blobs[m] == nullptr || layer->input_blobs[m]->gpu_data == nullptr) {
      CNN_LOG_STEP("ylout_land only support gpu data", CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
  if (nin != 2 && nin != 5) {
    CNN_LOG_STEP("only support bottom num 2 and 5", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const cnn_blob* in1 = layer->input_blobs[1];
  if (in1->type != CNN_DT_FLT32 && in1->type != CNN_DT_INT8) return CNN_STATUS_BAD_ARG;
  const cnn_blob* im_info = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t A = st.num_anchors, d = st.num_classes, L = st.num_lands;
  const int32_t N = in1->shape[0], H = in1->shape[2], W = in1->shape[3];
  if (!cnn_dims_ok(N, in1->shape[1], H, W) || A < 1 || d < 1 || L < 0 || L > kLandMaxPoints ||
      st.work == nullptr || st.anchor_w == nullptr || st.anchor_h == nullptr ||
      (L > 0 && (st.land_x == nullptr || st.land_y == nullptr)) || im_info->host_data == nullptr ||
      cnn_blob_count(im_info) < 3)
    return CNN_STATUS_MODEL_ERR;
  if (st.refine == 0 && st.dw <= 0) return CNN_STATUS_BAD_ARG;
  // Channels per anchor of each map: the combined map, or box, objectness,
  // class and landmark maps.
  const int32_t per[5] = {0, nin == 2 ? d + 5 + 2 * L : 4, 1, d, 2 * L};
  for (int32_t m = 1; m < nin; ++m) {
    const cnn_blob* b = layer->input_blobs[m];
    if (b->type != in1->type || b->shape[0] != N || b->shape[2] != H || b->shape[3] != W ||
        (int64_t)b->shape[1] < (int64_t)A * per[m])
      return CNN_STATUS_MODEL_ERR;
  }
  const int64_t w_img = (int64_t)A * H * W, f = (int64_t)N * w_img;
  const int32_t width = 2 * L + 7;
  if (st.work_capacity < f * (2 * L + d + 6) || st.list_capacity < w_img ||
      st.out_capacity < f || st.candidates == nullptr || st.keep == nullptr)
    return CNN_STATUS_MODEL_ERR;
  float* dev = static_cast<float*>(st.work->gpu_data);
  float* host = static_cast<float*>(st.work->host_data);
  float* rec = static_cast<float*>(out->host_data);
  if (dev == nullptr || host == nullptr || rec == nullptr || out->gpu_data == nullptr)
    return CNN_STATUS_NULL_PTR;

  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const float* maps[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int32_t m = 1; m < nin; ++m) {
    const int32_t r = cnn_yolo_float_input(layer->input_blobs[m], st.unzip[m - 1], st.vec_align,
                                           stream, &maps[m]);
    if (r != CNN_STATUS_OK) return r;
  }
  const float* info = static_cast<const float*>(im_info->host_data);
  const float sx = st.refine != 0 ? (float)W : info[2] * info[1] / (float)st.dw;
  const float sy = st.refine != 0 ? (float)H : info[2] * info[0] / (float)st.dw;
  ylout_land_field fb, fo, fc, fl;
  if (nin == 2) {
    const int32_t C = in1->shape[1], E = per[1];
    fb = ylout_land_field{maps[1], C, 0, E};
    fo = ylout_land_field{maps[1], C, 4, E};
    fc = ylout_land_field{maps[1], C, 5, E};
    fl = ylout_land_field{maps[1], C, 5 + d, E};
  } else {
    fb = ylout_land_field{maps[1], layer->input_blobs[1]->shape[1], 0, 4};
    fo = ylout_land_field{maps[2], layer->input_blobs[2]->shape[1], 0, 1};
    fc = ylout_land_field{maps[3], layer->input_blobs[3]->shape[1], 0, d};
    fl = ylout_land_field{maps[4], layer->input_blobs[4]->shape[1], 0, 2 * L};
  }
  const qdev::dim3 grid(cnn_blocks((int64_t)H * W, 128), (uint32_t)((int64_t)N * A));
  qdev::launch(grid, qdev::dim3(128), stream,
               ylout_land_region_kernel{fb, fo, fc, fl, ylout_land_work_at(dev, f, d, L), st.anchor_w,
                                        st.anchor_h, st.land_x, st.land_y, A, H, W, d, L,
                                        st.classfix, st.conf_thresh, sx, sy});
  int32_t r = CNN_LAUNCH_RESULT("get_region_boxes failed");
  if (r != CNN_STATUS_OK) return r;
  r = CNN_PP_COPY(ctx, host, dev, (size_t)(f * (2 * L + d + 6)) * sizeof(float),
                  qdev::cudaMemcpyDeviceToHost);
  if (r != CNN_STATUS_OK) return r;

  const ylout_land_work w = ylout_land_work_at(host, f, d, L);
  int64_t records = 0;
  for (int32_t b = 0; b < N; ++b) {
    int32_t n = 0;
    for (int64_t i = b * w_img; i < (b + 1) * w_img; ++i) {
      const float score = st.output_mod == 1 ? w.cls[i * d] : w.obj[i];
      if (!(score > st.conf_thresh)) continue;
      const float* g = w.geo + i * (4 + 2 * (int64_t)L);
      float* c = st.candidates + (int64_t)n++ * width;
      c[0] = (float)b;
      c[1] = (float)(int32_t)w.cls_index[i];
      c[2] = (float)std::max((double)g[0] - (double)g[2] / 2, 0.0);
      c[3] = (float)std::max((double)g[1] - (double)g[3] / 2, 0.0);
      c[4] = (float)std::min((double)g[0] + (double)g[2] / 2, 1.0);
      c[5] = (float)std::min((double)g[1] + (double)g[3] / 2, 1.0);
      c[6] = score;
      for (int32_t j = 0; j < 2 * L; ++j) c[7 + j] = unit_clamp_high(g[4 + j]);
    }
    sort_candidates(st.candidates, n, width, st.keep);
    int32_t kept = 0;
    if (st.nms_mod == 2) {
      for (int32_t c = 0; c < d; ++c)
        cnn_land_nms_by_class(st.keep, &kept, st.candidates, n, width, st.nms_thresh, c);
    } else {
      cnn_land_nms(st.keep, &kept, st.candidates, n, width, st.nms_thresh);
    }
    if ((int64_t)kept > w_img * d) {
      CNN_LOG_STEP("num_out > num_boxes* model->m_class_num error", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    for (int32_t q = 0; q < kept; ++q)
      std::memcpy(rec + (records + q) * width, st.candidates + (int64_t)st.keep[q] * width,
                  sizeof(float) * width);
    records += kept;
  }
  out->shape[0] = (int32_t)records;
  out->shape[1] = width;
  out->shape[2] = 1;
  out->shape[3] = 1;
  r = CNN_PP_COPY(ctx, out->gpu_data, rec, (size_t)(records * width) * sizeof(float),
                  qdev::cudaMemcpyHostToDevice);
  if (r != CNN_STATUS_OK) return r;
  if (records == 0) out->shape[0] = out->shape[1] = 1;
  return CNN_STATUS_OK;
}

}  // extern "C"
