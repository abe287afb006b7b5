// Instance-mask post-processing: resize on the device, encoding, filtering
// and drawing on the host.
#include "libcnn/layers_cuda/cseg_postproc_layer_cuda.h"

#include <cstring>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/cseg_postproc_kernel.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr int32_t kCols = 7;

int64_t blob_count(const cnn_blob* b) {
  if (b->ndims <= 0) return 1;
  int64_t n = 1;
  for (int i = 0; i < b->ndims && i < 5; ++i) n *= b->shape[i];
  return n;
}

// Truncation of a scaled coordinate; NaN and huge values stay in range.
int32_t trunc_coord(float v) {
  if (!(v == v)) return 0;
  if (v > 1073741824.0f) return 1073741824;
  if (v < -1073741824.0f) return -1073741824;
  return (int32_t)v;
}

// A class usable as a mask plane selector; -1 and other negatives mark
// invalid records.
bool valid_class(float c) { return c >= 0.0f && c < 2147483648.0f; }

void set_count(cnn_blob* b, int32_t n) { b->shape[0] = n; }

}  // namespace

extern "C" int32_t mask_resize_launch(cnn_layer* layer, cnn_cseg_work* work) {
  if (layer == nullptr || work == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_cseg_params& p = work->params;
  if (layer->input_blobs_num < 3 || layer->output_blobs_num < 3 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr || layer->input_blobs[2] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* info_blob = layer->input_blobs[0];
  const cnn_blob* det_blob = layer->input_blobs[1];
  const cnn_blob* mask_blob = layer->input_blobs[2];
  cnn_blob* map_blob = &layer->output_blobs[0];
  cnn_blob* rle_blob = &layer->output_blobs[1];
  cnn_blob* rec_blob = &layer->output_blobs[2];
  if (info_blob->host_data == nullptr || det_blob->host_data == nullptr ||
      mask_blob->gpu_data == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  if (map_blob->host_data == nullptr || map_blob->gpu_data == nullptr ||
      rle_blob->host_data == nullptr || rec_blob->host_data == nullptr ||
      work->run_table == nullptr || work->areas == nullptr || work->order == nullptr ||
      work->taken == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const float* info = static_cast<const float*>(info_blob->host_data);
  if (blob_count(info_blob) < 2) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const int32_t H0 = trunc_coord(info[0]), W0 = trunc_coord(info[1]);
  if ((double)H0 * W0 > (double)p.img_max_h * p.img_max_w) {
    CNN_LOG_STEP("image size is too large", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const int32_t Cm = mask_blob->shape[1];
  if (Cm < 2) {
    CNN_LOG_STEP("mask channel not < 2", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const int32_t L = p.max_rle_length;
  const int32_t n = det_blob->shape[0];
  const int32_t mh = mask_blob->shape[2], mw = mask_blob->shape[3];
  const int32_t Ho = trunc_coord((float)H0 * p.sample_h), Wo = trunc_coord((float)W0 * p.sample_w);
  const int64_t pixels = (int64_t)Ho * Wo;
  // Shapes and room: nothing is written unless all of it fits.
  if (n < 0 || (n > 0 && blob_count(det_blob) / n < kCols) || mask_blob->ndims < 4 ||
      mask_blob->shape[0] < n || mh <= 0 || mw <= 0 || L < 2 || work->rle_stride < L + 4 ||
      n > work->detection_capacity || Ho < 0 || Wo < 0 || pixels > work->label_capacity ||
      work->record_capacity < 1) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const float* dets = static_cast<const float*>(det_blob->host_data);
  const int64_t det_stride = n > 0 ? blob_count(det_blob) / n : kCols;

  // Order: the best untaken valid detection each time; equal scores keep
  // their input order.
  std::memset(work->taken, 0, (size_t)n);
  int32_t K = 0;
  for (;;) {
    int32_t best = -1;
    for (int32_t i = 0; i < n; ++i) {
      const float* d = dets + i * det_stride;
      if (work->taken[i] || !valid_class(d[0])) continue;
      if (best < 0 || d[1] > dets[best * det_stride + 1]) best = i;
    }
    if (best < 0) break;
    work->taken[best] = 1;
    work->order[K++] = best;
  }
  if (K > work->record_capacity) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  if (Cm > 2)
    for (int32_t k = 0; k < K; ++k)
      if (dets[work->order[k] * det_stride] >= (float)Cm) {
        CNN_LOG_STEP("too targe mask cls", CNN_STATUS_MODEL_ERR);
        return CNN_STATUS_MODEL_ERR;
      }

  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  float* map = static_cast<float*>(map_blob->host_data);
  uint8_t* staged = static_cast<uint8_t*>(map_blob->host_data);
  uint8_t* resized = static_cast<uint8_t*>(map_blob->gpu_data);
  float* rles = static_cast<float*>(rle_blob->host_data);
  float* recs = static_cast<float*>(rec_blob->host_data);
  const int32_t E = work->rle_stride;
  const float* masks = static_cast<const float*>(mask_blob->gpu_data);
  for (int32_t k = 0; k < K; ++k) {
    const float* d = dets + work->order[k] * det_stride;
    float* rle = rles + (int64_t)k * E;
    const int32_t bx = trunc_coord(p.sample_w * d[2]), by = trunc_coord(p.sample_h * d[3]);
    const int32_t bw = trunc_coord(p.sample_w * d[4]) - bx, bh = trunc_coord(p.sample_h * d[5]) - by;
    const int64_t cx0 = bx > 0 ? bx : 0, cy0 = by > 0 ? by : 0;
    const int64_t cx1 = (int64_t)bx + bw < Wo ? (int64_t)bx + bw : Wo;
    const int64_t cy1 = (int64_t)by + bh < Ho ? (int64_t)by + bh : Ho;
    if (bw <= 0 || bh <= 0 || cx1 <= cx0 || cy1 <= cy0) {
      cseg_rle_empty(Wo, Ho, L, rle);
    } else {
      const int32_t cw = (int32_t)(cx1 - cx0), ch = (int32_t)(cy1 - cy0);
      const int32_t plane = Cm == 2 ? 1 : (int32_t)d[0];
      const cnn_cseg::mask_resize kernel{
          masks + ((int64_t)work->order[k] * Cm + plane) * mh * mw,
          resized,
          (float)mh / (float)bh,
          (float)mw / (float)bw,
          mh,
          mw,
          (int32_t)(cx0 - bx),
          (int32_t)(cy0 - by),
          cw,
          ch};
      qdev::launch(qdev::dim3(cnn_blocks(cw, 16), cnn_blocks(ch, 16)), qdev::dim3(16, 16), stream,
                   kernel);
      int32_t st = CNN_PP_LAST_ERROR("mask_resize failed");
      if (st != CNN_STATUS_OK) return st;
      st = CNN_PP_COPY(ctx, staged, resized, (size_t)cw * ch, qdev::cudaMemcpyDeviceToHost);
      if (st != CNN_STATUS_OK) return st;
      cseg_rle_encode(staged, (int32_t)cx0, (int32_t)cy0, cw, ch, Wo, Ho, L, rle);
    }
    std::memcpy(recs + (int64_t)k * kCols, d, sizeof(float) * kCols);
  }

  // Overlap filtering against every better instance still kept.
  if ((p.thre_a < 1.0f || p.thre_b < 1.0f) && K > 1) {
    for (int32_t j = 1; j < K; ++j) {
      float* dj = recs + (int64_t)j * kCols;
      const float* rj = rles + (int64_t)j * E;
      const float area_j = rj[L + 3];
      float covered = 0.0f;
      bool removed = false;
      for (int32_t i = 0; i < j && !removed; ++i) {
        const float* di = recs + (int64_t)i * kCols;
        if (di[0] == -1.0f) continue;
        const float* ri = rles + (int64_t)i * E;
        const float inter = (float)cseg_rle_box_intersection(di, dj, ri, rj, L);
        const float smaller = ri[L + 3] < area_j ? ri[L + 3] : area_j;
        if (p.thre_a < 1.0f && smaller > 0.0f && inter / smaller > p.thre_a) {
          removed = true;
        } else if (area_j > 0.0f) {
          covered += inter / area_j;
        }
      }
      if (!removed && p.thre_b < 1.0f && covered > p.thre_b) removed = true;
      if (removed) dj[0] = -1.0f;
    }
  }
  int32_t kept = 0;
  for (int32_t k = 0; k < K; ++k) {
    if (recs[(int64_t)k * kCols] == -1.0f) continue;
    if (kept != k) {
      std::memmove(recs + (int64_t)kept * kCols, recs + (int64_t)k * kCols, sizeof(float) * kCols);
      std::memmove(rles + (int64_t)kept * E, rles + (int64_t)k * E, sizeof(float) * (size_t)E);
    }
    ++kept;
  }

  // Worse instances first, so better ones end on top.
  std::memset(map, 0, sizeof(float) * (size_t)pixels);
  for (int32_t k = kept - 1; k >= 0; --k)
    cseg_rle_decode(rles + (int64_t)k * E, L, (float)(k + 1), map, pixels);
  if (p.keep_max_area != 0)
    for (int32_t k = 0; k < kept; ++k)
      cseg_rle_keep_largest(rles + (int64_t)k * E, L, work->run_table, work->areas,
                            (float)(k + 1), map, pixels);
  if (kept == 0) {
    const float empty[kCols] = {-1, 0, 0, 0, 0, 0, 0};
    std::memcpy(recs, empty, sizeof(empty));
    // The row of no instance: no runs, no size, no area.
    std::memset(rles, 0, sizeof(float) * (size_t)E);
    std::memset(map, 0, sizeof(float) * (size_t)pixels);
  }
  map_blob->ndims = 4;
  map_blob->shape[0] = 1;
  map_blob->shape[1] = 1;
  map_blob->shape[2] = Ho;
  map_blob->shape[3] = Wo;
  const int32_t st =
      CNN_PP_COPY(ctx, map_blob->gpu_data, map, sizeof(float) * (size_t)pixels, qdev::cudaMemcpyHostToDevice);
  if (st != CNN_STATUS_OK) return st;
  set_count(rle_blob, kept > 0 ? kept : 1);
  set_count(rec_blob, kept > 0 ? kept : 1);
  return CNN_STATUS_OK;
}
