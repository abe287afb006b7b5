// ROIPooling / ROIPoolingQuantize: per roi a pooled_h x pooled_w grid of
// channel maxima cut from the roi's image, through the max-pooling
// launchers, one run of rows of one image per call.
#include "libcnn/layers/roi_pooling_layer.h"

#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/roi_pooling_layer_cuda.h"

namespace {

constexpr uint64_t kModelBytes = 128;

int32_t read_dim(const char* text, const char* key, int32_t* v) {
  const int32_t r = CNN_DET_INT_REQ(text, key, v);
  if (r != CNN_STATUS_OK) return r;
  return *v < 0 ? CNN_STATUS_MODEL_ERR : CNN_STATUS_OK;
}

int32_t read_scale(const char* text, const char* key, float* v, bool required) {
  const int32_t r = required ? CNN_DET_FLOAT_REQ(text, key, v) : CNN_DET_FLOAT(text, key, v);
  if (r != CNN_STATUS_OK) return r;
  return *v < 0.0f || *v > 1.0f ? CNN_STATUS_MODEL_ERR : CNN_STATUS_OK;
}

int32_t pack_channels(int32_t C, int32_t hw_type) {
  const int32_t step = CNN_BASE_is_half(hw_type) == CNN_VEC_ALIGN_32 ? 32 : 4;
  return (C + step - 1) / step * step;
}

// Bottoms, top and internal shapes; `seven_only` takes 7-column lists only.
// Nothing is logged for a bad roi list shape.
int32_t shape_layer(cnn_roi_pool_state* st, cnn_layer* layer, bool seven_only) {
  const auto* k = static_cast<const cnn_roi_pool_keys*>(st->param);
  if (k == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* feat = layer->input_blobs[0];
  const cnn_blob* rois = layer->input_blobs[1];
  const int32_t cols = rois->shape[1];
  if (rois->shape[2] != 1 || rois->shape[3] != 1 ||
      (seven_only ? cols != 7 : (cols != 5 && cols != 7)))
    return CNN_STATUS_MODEL_ERR;
  if (feat->ndims != 4 || rois->ndims != 4 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Roi rows are read as fp32 on the host and by the launchers.
  if (rois->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const int32_t R = rois->shape[0], C = feat->shape[1];
  if (R < 0 || C < 0 || feat->shape[2] < 0 || feat->shape[3] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t hw_type = layer->desc != nullptr ? layer->desc->hw_type : 0;
  // The launchers' own limits, known from the features alone: a zipped pair
  // has no pooling stage, the unpacked roads read fp32 or int8, and int8 has
  // only the road for a grid smaller than the image.
  if (feat->format == CNN_FORMAT_NCHW_ZIP)
    return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  if (feat->type != CNN_DT_FLT32 && feat->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if (feat->type == CNN_DT_INT8 && !(feat->shape[2] > k->pooled_h && feat->shape[3] > k->pooled_w))
    return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_BAD_ARG);

  cnn_blob* top = &layer->output_blobs[0];
  cnn_blob_set_dense_nchw(top, R, C, k->pooled_h, k->pooled_w);
  top->type = feat->type;
  top->vec_align = CNN_BASE_is_half(hw_type);
  if (feat->type == CNN_DT_INT8) top->format = CNN_FORMAT_NCHW_VEC;

  const int32_t Cs = cnn_roi_scratch_channels(C, feat->type, hw_type);
  const int32_t M = k->pooled_h > k->pooled_w ? k->pooled_h : k->pooled_w;
  cnn_blob_set_dense_nchw(&st->bin_table, R, 2, M, 1);
  cnn_blob_set_dense_nchw(&st->pooled, R, Cs, k->pooled_h, k->pooled_w);
  cnn_blob_set_dense_nchw(&st->features_t, feat->shape[0], Cs, feat->shape[2],
                          feat->shape[3]);
  cnn_blob* copy = &st->roi_copy;
  copy->ndims = rois->ndims;
  std::memcpy(copy->shape, rois->shape, sizeof(copy->shape));
  copy->type = CNN_DT_FLT32;
  copy->format = rois->format;
  copy->pad = rois->pad;
  if (seven_only) copy->shape[1] = 5;
  return CNN_STATUS_OK;
}

void plan_blocks(cnn_det_plan& plan, cnn_roi_pool_state* st, cnn_layer* layer, bool copy_device) {
  CNN_DET_BLOB(plan, &layer->output_blobs[0], false, true);
  CNN_DET_BLOB(plan, &st->roi_copy, true, copy_device);
  CNN_DET_BLOB(plan, &st->bin_table, false, true);
  CNN_DET_BLOB(plan, &st->pooled, false, true);
  CNN_DET_BLOB(plan, &st->features_t, false, true);
}

int64_t elements(const cnn_blob& b) {
  int64_t n = 1;
  for (int i = 0; i < b.ndims; ++i) n *= b.shape[i];
  return n;
}

// The buffers of create hold the current shapes.
int32_t within_caps(const cnn_roi_pool_state* st) {
  if (st->roi_copy.shape[0] > st->cap_rois || st->roi_copy.shape[1] > st->cap_cols ||
      st->pooled.shape[1] > st->cap_channels ||
      elements(st->features_t) > st->cap_features)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  return CNN_STATUS_OK;
}

}  // namespace

// ---------------------------------------------------------------- shared

int32_t cnn_roi_read_pool_keys(const char* text, cnn_roi_pool_keys* keys) {
  int32_t r = read_dim(text, "pooled_w", &keys->pooled_w);
  if (r == CNN_STATUS_OK) r = read_dim(text, "pooled_h", &keys->pooled_h);
  if (r != CNN_STATUS_OK) return r;
  const bool has_w = CNN_BASE_find_param(text, "spatial_scale_w") != nullptr;
  const bool has_h = CNN_BASE_find_param(text, "spatial_scale_h") != nullptr;
  if (has_w || has_h) {
    if (has_w) r = read_scale(text, "spatial_scale_w", &keys->spatial_scale_w, false);
    if (r == CNN_STATUS_OK && has_h)
      r = read_scale(text, "spatial_scale_h", &keys->spatial_scale_h, false);
    return r;
  }
  r = read_scale(text, "spatial_scale", &keys->spatial_scale_w, true);
  keys->spatial_scale_h = keys->spatial_scale_w;
  return r;
}

int32_t cnn_roi_run(const float* rows, int32_t count, int32_t cols, int32_t image_col,
                    int32_t from, int32_t images, int32_t* image) {
  auto image_of = [&](int32_t r) {
    const float v = rows[(int64_t)r * cols + image_col];
    return v >= 0.0f && v < (float)images && v == std::floor(v) ? (int32_t)v : -1;
  };
  *image = from < count ? image_of(from) : -1;
  int32_t k = from < count ? 1 : 0;
  while (from + k < count && image_of(from + k) == *image) ++k;
  return k;
}

int32_t cnn_roi_scratch_channels(int32_t C, int32_t type, int32_t hw_type) {
  return type == CNN_DT_INT8 ? pack_channels(C, hw_type) : C;
}

int32_t cnn_roi_pool_images(cnn_layer* layer, cnn_roi_pool_state* st, const cnn_roi_pool_keys* k,
                            const float* host_rows, const float* dev_rows, int32_t rows,
                            int32_t cols) {
  cnn_blob* feat = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t N = feat->shape[0], C = feat->shape[1], H = feat->shape[2], W = feat->shape[3];
  const int32_t hw_type = layer->desc->hw_type;
  const int32_t image_col = cnn_roi_image_col(cols);
  const int64_t P = (int64_t)k->pooled_h * k->pooled_w;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  auto* loc = static_cast<uint32_t*>(st->bin_table.gpu_data);
  const bool faster = H > k->pooled_h && W > k->pooled_w;
  int32_t p = 0;

  auto run_at = [&](int32_t from, int32_t* image) {
    return cnn_roi_run(host_rows, rows, cols, image_col, from, N, image);
  };

  if (feat->type == CNN_DT_INT8) {
    const int32_t Cp = pack_channels(C, hw_type);
    const int64_t image_bytes = (int64_t)Cp * H * W, roi_bytes = (int64_t)Cp * P;
    const auto* in = static_cast<const int8_t*>(feat->gpu_data);
    auto* out = static_cast<int8_t*>(top->gpu_data);
    while (p < rows) {
      int32_t i;
      const int32_t n = run_at(p, &i);
      if (i < 0) {
        const int32_t r = cnn_layer_clear(layer, out + p * roi_bytes, (size_t)(n * roi_bytes),
                                          "cudaMemsetAsync failed");
        if (r != CNN_STATUS_OK) return r;
        p += n;
        continue;
      }
      if (!faster) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_BAD_ARG);
      const int32_t r = cnn_roi_max_pooling_forward_cuda_faster(
          out + p * roi_bytes, st->pooled.gpu_data, in + i * image_bytes, st->features_t.gpu_data,
          H, W, C, k->spatial_scale_w, k->spatial_scale_h, dev_rows + (int64_t)p * cols, loc, n,
          cols, k->pooled_h, k->pooled_w, CNN_DT_INT8, stream, hw_type);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_roi_max_pooling_forward_cuda_faster", r);
      p += n;
    }
    top->type = CNN_DT_INT8;
    top->format = CNN_FORMAT_NCHW_VEC;
    top->fl_num = feat->fl_num;
    std::memcpy(top->fl, feat->fl, sizeof(top->fl));
    std::memcpy(top->fl_end, feat->fl_end, sizeof(top->fl_end));
    top->real_channels = feat->real_channels;
    top->vec_align = CNN_BASE_is_half(hw_type);
    return CNN_STATUS_OK;
  }

  const bool half = feat->type == CNN_DT_FLT16;
  const int64_t elem = half ? 2 : 4;
  if (feat->format == CNN_FORMAT_NCHW_ZIP) {
    const int32_t pad_in = feat->pad.pad_w, pad_out = top->pad.pad_w;
    auto* in = static_cast<const char*>(half ? feat->gpu_half_data : feat->gpu_data);
    auto* out = static_cast<char*>(half ? top->gpu_half_data : top->gpu_data);
    const int64_t roi_bytes =
        (int64_t)(k->pooled_h + 2 * pad_out) * (k->pooled_w + 2 * pad_out) * C * 2;
    const int64_t pair_bytes = 2 * (int64_t)(H + 2 * pad_in) * (W + 2 * pad_in) * C * 2;
    return cnn_roi_zip_pairs(
        rows, N, run_at,
        [&](int32_t from, int32_t J) {
          return cnn_layer_clear(layer, out + from * roi_bytes, (size_t)(J * roi_bytes),
                                 "cudaMemsetAsync failed");
        },
        [&](int32_t from, int32_t q, int32_t J, int32_t K) {
          const int32_t r = cnn_roi_max_pooling_forward_cuda_zip(
              out + from * roi_bytes, st->pooled.gpu_data, in + q * pair_bytes,
              st->features_t.gpu_data, H, W, C, k->spatial_scale_w, k->spatial_scale_h,
              dev_rows + (int64_t)from * cols, loc, J, K, cols, k->pooled_h, k->pooled_w,
              CNN_FORMAT_NCHW_ZIP, pad_in, pad_out, stream);
          return r == CNN_STATUS_OK
                     ? r
                     : CNN_LAYER_STEP_FAIL("cnn_roi_max_pooling_forward_cuda_zip", r);
        });
  }

  auto* in = static_cast<const char*>(half ? feat->gpu_half_data : feat->gpu_data);
  auto* out = static_cast<char*>(half ? top->gpu_half_data : top->gpu_data);
  const int64_t image_bytes = (int64_t)C * H * W * elem, roi_bytes = (int64_t)C * P * elem;
  while (p < rows) {
    int32_t i;
    const int32_t n = run_at(p, &i);
    char* dst = out + p * roi_bytes;
    int32_t r;
    if (i < 0) {
      r = cnn_layer_clear(layer, dst, (size_t)(n * roi_bytes), "cudaMemsetAsync failed");
      if (r != CNN_STATUS_OK) return r;
      p += n;
      continue;
    }
    const char* src = in + i * image_bytes;
    const float* roi = dev_rows + (int64_t)p * cols;
    if (faster) {
      r = cnn_roi_max_pooling_forward_cuda_faster(
          dst, st->pooled.gpu_data, src, st->features_t.gpu_data, H, W, C, k->spatial_scale_w,
          k->spatial_scale_h, roi, loc, n, cols, k->pooled_h, k->pooled_w, feat->type, stream,
          hw_type);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_roi_max_pooling_forward_cuda_faster", r);
    } else {
      r = cnn_roi_max_pooling_forward_cuda(reinterpret_cast<float*>(dst),
                                           reinterpret_cast<const float*>(src), H, W, C,
                                           k->spatial_scale_w, k->spatial_scale_h, roi, n, cols,
                                           k->pooled_h, k->pooled_w, feat->type, stream);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_roi_max_pooling_forward_cuda", r);
    }
    p += n;
  }
  return CNN_STATUS_OK;
}

// ---------------------------------------------------------------- slots of both units

namespace cnn_roi_pool_slots {

int32_t init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (desc == nullptr || model == nullptr || alloc == nullptr || text == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* k = cnn_layer_carve_record<cnn_roi_pool_keys>(alloc, kModelBytes);
  if (k == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = cnn_roi_read_pool_keys(text, k);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = k;
  return CNN_STATUS_OK;
}

int32_t model_memsize(mem_tab* tab) {
  if (tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, kModelBytes);
  return CNN_STATUS_OK;
}

int32_t memsize(cnn_layer* layer, mem_tab* tab, bool seven) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_roi_pool_state st{};
  st.param = cnn_det_model<cnn_roi_pool_keys>(layer);
  const int32_t r = shape_layer(&st, layer, seven);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &st, layer, seven);
  plan.to_tabs(tab, CNN_ROI_POOL_STATE_BYTES);
  return CNN_STATUS_OK;
}

int32_t create(cnn_layer* layer, cnn_allocator* alloc, void** priv, bool seven) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = cnn_layer_carve_record<cnn_roi_pool_state>(alloc, CNN_ROI_POOL_STATE_BYTES);
  if (st == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  st->param = cnn_det_model<cnn_roi_pool_keys>(layer);
  int32_t r = shape_layer(st, layer, seven);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, st, layer, seven);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  cnn_blob* top = &layer->output_blobs[0];
  // The fp16 top is the same block (its launchers refuse it before writing).
  if (top->type == CNN_DT_FLT16) top->gpu_half_data = top->gpu_data;
  st->cap_rois = st->roi_copy.shape[0];
  st->cap_cols = st->roi_copy.shape[1];
  st->cap_channels = st->pooled.shape[1];
  st->cap_features = elements(st->features_t);
  *priv = st;
  return CNN_STATUS_OK;
}

int32_t reshape(void* priv, cnn_layer* layer, bool seven) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return shape_layer(static_cast<cnn_roi_pool_state*>(priv), layer, seven);
}

// Checks of a forward: the shapes again (reshape's result is not looked at)
// and the capacities of create.
int32_t forward_checks(void* priv, cnn_layer* layer, bool seven) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = static_cast<cnn_roi_pool_state*>(priv);
  const int32_t r = shape_layer(st, layer, seven);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return within_caps(st);
}

}  // namespace cnn_roi_pool_slots

// ---------------------------------------------------------------- ROIPooling

int32_t CNN_ROI_POOLING_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                   cnn_allocator* alloc, void** model) {
  return cnn_roi_pool_slots::init_model(hyperparams, desc, alloc, model);
}

int32_t CNN_ROI_POOLING_get_model_memsize(const char*, const void*, cnn_layer_desc*,
                                          mem_tab* tab) {
  return cnn_roi_pool_slots::model_memsize(tab);
}

int32_t CNN_ROI_POOLING_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_roi_pool_slots::memsize(layer, tab, false);
}

int32_t CNN_ROI_POOLING_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_roi_pool_slots::create(layer, alloc, priv, false);
}

int32_t CNN_ROI_POOLING_reshape(void* priv, cnn_layer* layer) {
  return cnn_roi_pool_slots::reshape(priv, layer, false);
}

int32_t CNN_ROI_POOLING_forward(void* priv, cnn_layer* layer) {
  int32_t r = cnn_roi_pool_slots::forward_checks(priv, layer, false);
  if (r != CNN_STATUS_OK) return r;
  auto* st = static_cast<cnn_roi_pool_state*>(priv);
  cnn_blob* rois = layer->input_blobs[1];
  const int32_t R = rois->shape[0], cols = rois->shape[1];
  if (rois->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const size_t bytes = (size_t)R * cols * sizeof(float);
  const float* host_rows = static_cast<const float*>(rois->host_data);
  // The launchers read the device rows, the groups come from host rows.
  if (host_rows != nullptr) {
    r = CNN_DET_TO_DEVICE(layer, rois->gpu_data, host_rows, bytes);
  } else {
    r = CNN_DET_TO_HOST(layer, st->roi_copy.host_data, rois->gpu_data, bytes);
    host_rows = static_cast<const float*>(st->roi_copy.host_data);
  }
  if (r != CNN_STATUS_OK) return r;
  return cnn_roi_pool_images(layer, st, static_cast<const cnn_roi_pool_keys*>(st->param),
                             host_rows, static_cast<const float*>(rois->gpu_data), R, cols);
}
