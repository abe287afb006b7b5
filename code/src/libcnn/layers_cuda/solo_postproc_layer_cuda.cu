// SOLO post-processing: score filter, mask sums and masks on the device;
// candidate lists, sorting and the matrix decay on the host.
#include "libcnn/layers_cuda/solo_postproc_layer_cuda.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/layers_cuda/solo_postproc_kernel.h"
#include "libcnn/net/cnn_log.h"

namespace {

int64_t blob_count(const cnn_blob* b) {
  if (b->ndims <= 0) return 1;
  int64_t n = 1;
  for (int i = 0; i < b->ndims && i < 5; ++i) n *= b->shape[i];
  return n;
}

int32_t refuse(const char* file, int line, const char* what) {
  cnn_log_detail::step_line(file, line, what, CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_MODEL_ERR;
}
#define SOLO_REFUSE(what) refuse(__FILE__, __LINE__, (what))

// Everything the checks establish.
struct shapes {
  int32_t L, n, C, h, w;
  int64_t N, hw;
  int32_t grid[CNN_SOLO_MAX_LEVELS];
  int32_t ori_h, ori_w, pad_h, pad_w, img_h, img_w;
  cnn_solo::level_ptrs cate, filtered, x, y;
};

int32_t check(const cnn_layer* layer, const cnn_solo_work* work, shapes* s) {
  const cnn_solo_params& p = work->params;
  s->L = p.stage;
  if (s->L < 1 || s->L > CNN_SOLO_MAX_LEVELS || layer->input_blobs_num != 4 * s->L + 1 ||
      layer->output_blobs_num < 2)
    return SOLO_REFUSE("solo_postproc input number dismatch");
  for (int32_t i = 0; i <= 4 * s->L; ++i)
    if (layer->input_blobs[i] == nullptr) return SOLO_REFUSE("solo_postproc input number dismatch");
  for (int32_t i = 1; i <= 4 * s->L; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    if (b->gpu_data == nullptr) return SOLO_REFUSE("solo_postproc only support gpu data");
    if (b->type != CNN_DT_FLT32) return SOLO_REFUSE("solo_postproc only support float");
  }
  const cnn_blob* info = layer->input_blobs[0];
  if (info->host_data == nullptr || blob_count(info) != 6)
    return SOLO_REFUSE("solo_postproc need input imageinfo ori/pad/img shape");
  const float* v = static_cast<const float*>(info->host_data);
  int32_t dims[6];
  for (int i = 0; i < 6; ++i) dims[i] = v[i] >= 0.0f && v[i] < 1073741824.0f ? (int32_t)v[i] : -1;
  s->ori_h = dims[0], s->ori_w = dims[1], s->pad_h = dims[2], s->pad_w = dims[3];
  s->img_h = dims[4], s->img_w = dims[5];
  if ((int64_t)p.max_height * p.max_width < (int64_t)s->ori_h * s->ori_w)
    return SOLO_REFUSE("solo_postproc too large ori image shape");
  const cnn_blob* cate0 = layer->input_blobs[1];
  const cnn_blob* x0 = layer->input_blobs[3];
  s->n = cate0->shape[0];
  s->C = cate0->shape[1];
  s->h = x0->shape[2];
  s->w = x0->shape[3];
  s->hw = (int64_t)s->h * s->w;
  s->N = 0;
  for (int32_t l = 0; l < CNN_SOLO_MAX_LEVELS; ++l) {
    s->grid[l] = 0;
    s->cate.p[l] = s->filtered.p[l] = s->x.p[l] = s->y.p[l] = nullptr;
  }
  for (int32_t l = 0; l < s->L; ++l) {
    const cnn_blob* c = layer->input_blobs[1 + 4 * l];
    const cnn_blob* f = layer->input_blobs[2 + 4 * l];
    const cnn_blob* xb = layer->input_blobs[3 + 4 * l];
    const cnn_blob* yb = layer->input_blobs[4 + 4 * l];
    if (c->shape[2] != c->shape[3] || f->shape[2] != f->shape[3])
      return SOLO_REFUSE("solo_postproc only support squared");
    if (f->shape[2] != c->shape[2] + 1)
      return SOLO_REFUSE("solo_postproc res_dsolo_cate_point_nms\\res_dsolo_cate not match");
    const int32_t S = c->shape[2];
    // Every plane the kernels read must be there.
    bool ok = S > 0 && c->ndims >= 4 && f->ndims >= 4 && xb->ndims >= 4 && yb->ndims >= 4;
    for (const cnn_blob* b : {c, f})
      ok = ok && b->shape[0] >= s->n && b->shape[1] == s->C;
    for (const cnn_blob* b : {xb, yb})
      ok = ok && b->shape[0] >= s->n && b->shape[1] >= S && b->shape[2] == s->h &&
           b->shape[3] == s->w;
    if (!ok) {
      CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    s->grid[l] = S;
    s->N += (int64_t)S * S;
    s->cate.p[l] = static_cast<const float*>(c->gpu_data);
    s->filtered.p[l] = static_cast<const float*>(f->gpu_data);
    s->x.p[l] = static_cast<const float*>(xb->gpu_data);
    s->y.p[l] = static_cast<const float*>(yb->gpu_data);
  }
  const cnn_blob* recs = &layer->output_blobs[0];
  const cnn_blob* masks = &layer->output_blobs[1];
  const bool room = s->n >= 1 && s->C >= 1 && s->hw >= 1 && s->img_h >= 1 && s->img_w >= 1 &&
                    s->pad_h >= 1 && s->pad_w >= 1 && s->ori_h >= 1 && s->ori_w >= 1 &&
                    (int64_t)s->C * s->N * s->n <= work->candidate_capacity &&
                    (int64_t)s->C * s->N * s->n <= INT32_MAX && s->hw <= work->plane_pixels &&
                    s->n <= work->image_capacity && work->record_capacity >= 1 &&
                    recs->host_data != nullptr && masks->gpu_data != nullptr;
  const bool buffers = work->flags && work->scores && work->host_flags && work->candidates &&
                       work->seg && work->seg_host && work->soft && work->binary &&
                       work->index_host && work->index_dev && work->matrix_dev &&
                       work->matrix_host && work->per_image && work->grid_dev;
  if (!room || !buffers) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

// The single placeholder record of an empty result, on the device as well
// as the rows of a result are, and a mask of zeros: nothing of an earlier
// forward stays behind.
int32_t empty_result(cnn_layer* layer) {
  cnn_blob* recs = &layer->output_blobs[0];
  cnn_blob* masks = &layer->output_blobs[1];
  float* r = static_cast<float*>(recs->host_data);
  r[0] = 0.0f, r[1] = -1.0f, r[2] = 0.0f;
  recs->shape[0] = 1;
  masks->shape[0] = 1;
  masks->shape[2] = 1;
  cuda_handle* ctx = layer->cuda_handle;
  if (recs->gpu_data != nullptr) {
    const int32_t st =
        CNN_PP_COPY(ctx, recs->gpu_data, r, sizeof(float) * 3, qdev::cudaMemcpyHostToDevice);
    if (st != CNN_STATUS_OK) return st;
  }
  if (masks->gpu_data != nullptr) {
    const int64_t bytes = blob_count(masks);  // one byte a mask pixel
    if (bytes > 0) return CNN_PP_CLEAR(ctx, masks->gpu_data, (size_t)bytes);
  }
  return CNN_STATUS_OK;
}

// Keeps the records with an index, ordered by image, then descending score
// (index on ties), each image cut to `keep`; returns the count and fills
// per_image.
int32_t sort_and_cut(cnn_solo_seg_info* list, int32_t count, int64_t per_image_cells,
                     int32_t keep, int32_t* per_image, int32_t images) {
  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i)
    if (list[i].index >= 0) list[m++] = list[i];
  std::sort(list, list + m, [per_image_cells](const cnn_solo_seg_info& a, const cnn_solo_seg_info& b) {
    const int64_t ia = a.index / per_image_cells, ib = b.index / per_image_cells;
    if (ia != ib) return ia < ib;
    if (a.sum != b.sum) return a.sum > b.sum;
    return a.index < b.index;
  });
  for (int32_t z = 0; z < images; ++z) per_image[z] = 0;
  int32_t out = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t z = (int32_t)(list[i].index / per_image_cells);
    if (per_image[z] >= keep) continue;
    ++per_image[z];
    list[out++] = list[i];
  }
  return out;
}

// Matrix decay of one image's records (sorted, m > 1) from the m x m
// intersections M. The diagonal of M (the areas, also in the records) holds
// each record's running decay, so the walk stays quadratic.
void matrix_decay(cnn_solo_seg_info* recs, int32_t m, float* M, const cnn_solo_params& p) {
  auto iou = [&](int32_t i, int32_t j) {
    const float inter = M[(int64_t)j * m + i];  // i < j
    return inter / ((float)(recs[i].area + recs[j].area) - inter);
  };
  auto decay = [&](float o, float comp) {
    return p.nms_type == CNN_SOLO_NMS_LINEAR
               ? (1.0f - o) / (1.0f - comp)
               : std::exp(-p.sigma * o * o) / std::exp(-p.sigma * comp * comp);
  };
  float* d = M;  // d[j * (m + 1)]
  const int64_t diag = (int64_t)m + 1;
  d[0] = 1.0f;
  for (int32_t j = 1; j < m; ++j) d[j * diag] = decay(iou(0, j), 0.0f);
  for (int32_t i = 1; i < m; ++i) {
    float comp = 0.0f;
    for (int32_t t = 0; t < i; ++t) comp = std::max(comp, iou(t, i));
    for (int32_t j = i + 1; j < m; ++j) {
      const float v = decay(iou(i, j), comp);
      if (v < d[j * diag]) d[j * diag] = v;
    }
  }
  for (int32_t j = 0; j < m; ++j) {
    recs[j].sum *= d[j * diag];
    if (recs[j].sum < p.update_thr) recs[j].index = -1;
  }
}

}  // namespace

extern "C" int32_t solo_postproc_mask_gemm(cuda_handle* handle, const int8_t* masks, float* result,
                                           int32_t m, int32_t k) {
  if (handle == nullptr || masks == nullptr || result == nullptr) return CNN_STATUS_NULL_PTR;
  const float one = 1.0f, zero = 0.0f;
  const qdev::cublasStatus_t s = qdev::cublasGemmEx(
      handle->cublas_handle.cublas_handle, qdev::CUBLAS_OP_T, qdev::CUBLAS_OP_N, m, m, k, &one,
      masks, qdev::CUDA_R_8I, k, masks, qdev::CUDA_R_8I, k, &zero, result, qdev::CUDA_R_32F, m,
      qdev::CUBLAS_COMPUTE_32F, qdev::CUBLAS_GEMM_DEFAULT);
  if (s == qdev::CUBLAS_STATUS_SUCCESS) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cublas(s);
  CNN_LOG_STEP("gemm_func failed", r);
  return r;
}

extern "C" int32_t solo_postproc_score_filter_launch(cnn_layer* layer, cnn_solo_work* work) {
  if (layer == nullptr || work == nullptr) return CNN_STATUS_NULL_PTR;
  shapes s;
  int32_t st = check(layer, work, &s);
  if (st != CNN_STATUS_OK) return st;
  const cnn_solo_params& p = work->params;
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(ctx);
  const int64_t cells = (int64_t)s.C * s.N * s.n, per_image_cells = (int64_t)s.C * s.N;

  st = CNN_PP_COPY(ctx, work->grid_dev, s.grid, sizeof(s.grid), qdev::cudaMemcpyHostToDevice);
  if (st != CNN_STATUS_OK) return st;
  const cnn_solo::solo_postproc_score_filter filter{s.cate,       s.filtered,  work->grid_dev,
                                                    work->flags,  work->scores, s.N,
                                                    s.C,          p.score_thr};
  qdev::launch(qdev::dim3(cnn_blocks(s.N, 128), (unsigned)s.C, (unsigned)s.n), qdev::dim3(128),
               stream, filter);
  st = CNN_PP_LAST_ERROR("solo_postproc_score_filter failed");
  if (st != CNN_STATUS_OK) return st;
  st = CNN_PP_COPY(ctx, work->host_flags, work->flags, sizeof(int32_t) * (size_t)cells,
                   qdev::cudaMemcpyDeviceToHost);
  if (st != CNN_STATUS_OK) return st;
  int32_t R = 0;
  for (int64_t q = 0; q < cells; ++q)
    if (work->host_flags[q] == 1) work->host_flags[R++] = (int32_t)q;
  if (R == 0) return empty_result(layer);

  st = CNN_PP_COPY(ctx, work->candidates, work->host_flags, sizeof(int32_t) * (size_t)R,
                   qdev::cudaMemcpyHostToDevice);
  if (st != CNN_STATUS_OK) return st;
  qdev::launch(qdev::dim3(cnn_blocks(R, 128)), qdev::dim3(128), stream,
               cnn_solo::solo_postproc_init_seg_sum{work->seg, R});
  st = CNN_PP_LAST_ERROR("solo_postproc_init_seg_sum failed");
  if (st != CNN_STATUS_OK) return st;
  const cnn_solo::mask_source src{s.x, s.y, work->grid_dev, s.hw, s.C, s.N};
  qdev::launch(qdev::dim3(cnn_blocks(R, 128)), qdev::dim3(128), stream,
               cnn_solo::solo_postproc_cal_seg_sum{src, work->candidates, work->seg, R, p.mask_thr});
  st = CNN_PP_LAST_ERROR("solo_postproc_cal_seg_sum failed");
  if (st != CNN_STATUS_OK) return st;
  cnn_solo::solo_postproc_seg_mask_filter mask_filter{work->candidates, work->scores,
                                                      work->grid_dev,   work->seg,
                                                      {},               s.N,
                                                      R};
  for (int32_t l = 0; l < CNN_SOLO_MAX_LEVELS; ++l) mask_filter.strides[l] = p.strides[l];
  qdev::launch(qdev::dim3(cnn_blocks(R, 128)), qdev::dim3(128), stream, mask_filter);
  st = CNN_PP_LAST_ERROR("solo_postproc_cal_seg_mask failed");
  if (st != CNN_STATUS_OK) return st;
  st = CNN_PP_COPY(ctx, work->seg_host, work->seg, sizeof(cnn_solo_seg_info) * (size_t)R,
                   qdev::cudaMemcpyDeviceToHost);
  if (st != CNN_STATUS_OK) return st;

  // The nms_pre best of each image reach the suppression.
  cnn_solo_seg_info* list = work->seg_host;
  const int32_t P = sort_and_cut(list, R, per_image_cells, std::max(p.nms_pre, 0), work->per_image, s.n);
  if (P == 0) return empty_result(layer);
  if (P > work->mask_capacity) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  for (int32_t k = 0; k < P; ++k) work->index_host[k] = list[k].index;
  st = CNN_PP_COPY(ctx, work->index_dev, work->index_host, sizeof(int32_t) * (size_t)P,
                   qdev::cudaMemcpyHostToDevice);
  if (st != CNN_STATUS_OK) return st;
  qdev::launch(qdev::dim3(cnn_blocks(s.hw, 128), (unsigned)P), qdev::dim3(128), stream,
               cnn_solo::solo_postproc_cal_seg_soft{src, work->index_dev, work->soft, work->binary,
                                                    p.mask_thr});

  // Matrix decay over all classes of one image together.
  int32_t first = 0;
  for (int32_t z = 0; z < s.n; ++z) {
    const int32_t m = work->per_image[z];
    if (m > 1) {
      if ((int64_t)m * m > work->matrix_capacity) {
        CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
        return CNN_STATUS_MODEL_ERR;
      }
      st = solo_postproc_mask_gemm(ctx, work->binary + (int64_t)first * s.hw, work->matrix_dev, m,
                                   (int32_t)s.hw);
      if (st != CNN_STATUS_OK) return st;
      st = CNN_PP_COPY(ctx, work->matrix_host, work->matrix_dev, sizeof(float) * (size_t)m * m,
                       qdev::cudaMemcpyDeviceToHost);
      if (st != CNN_STATUS_OK) return st;
      matrix_decay(list + first, m, work->matrix_host, p);
    }
    first += m;
  }

  const int32_t A = sort_and_cut(list, P, per_image_cells, std::max(p.max_per_img, 0), work->per_image, s.n);
  if (A == 0) return empty_result(layer);
  if (A > work->record_capacity) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Soft mask plane of each kept record: its place in the list the masks
  // were made from.
  int32_t* positions = work->host_flags;
  for (int32_t a = 0; a < A; ++a) {
    positions[a] = 0;
    for (int32_t k = 0; k < P; ++k)
      if (work->index_host[k] == list[a].index) {
        positions[a] = k;
        break;
      }
  }
  st = CNN_PP_COPY(ctx, work->index_dev, positions, sizeof(int32_t) * (size_t)A,
                   qdev::cudaMemcpyHostToDevice);
  if (st != CNN_STATUS_OK) return st;
  cnn_blob* recs = &layer->output_blobs[0];
  cnn_blob* masks = &layer->output_blobs[1];
  const cnn_solo::solo_postproc_upsample up{work->soft, work->index_dev, static_cast<uint8_t*>(masks->gpu_data),
                                            s.h, s.w, s.pad_h, s.pad_w, s.img_h, s.img_w, s.ori_h,
                                            s.ori_w, p.mask_thr};
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)s.ori_h * s.ori_w, 128), (unsigned)A), qdev::dim3(128),
               stream, up);
  st = CNN_PP_LAST_ERROR("solo_postproc_upsample failed");
  if (st != CNN_STATUS_OK) return st;
  float* r = static_cast<float*>(recs->host_data);
  for (int32_t a = 0; a < A; ++a) {
    const int32_t q = list[a].index;
    r[3 * a] = (float)(q / per_image_cells);
    r[3 * a + 1] = (float)((q / s.N) % s.C);
    r[3 * a + 2] = list[a].sum;
  }
  if (recs->gpu_data != nullptr) {
    st = CNN_PP_COPY(ctx, recs->gpu_data, r, sizeof(float) * 3 * (size_t)A,
                     qdev::cudaMemcpyHostToDevice);
    if (st != CNN_STATUS_OK) return st;
  }
  recs->shape[0] = A;
  masks->shape[0] = A;
  masks->shape[1] = 1;
  masks->shape[2] = s.ori_h;
  masks->shape[3] = s.ori_w;
  return CNN_STATUS_OK;
}
