// ROIPoolingFroutCTM: ROIPooling for seven-column roi lists; the rows are
// rewritten as [image, x1, y1, x2, y2] on the host and staged to the device
// at every forward.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/roi_pooling_layer.h"

int32_t CNN_ROI_POOLING_FROUT_init_model(const char* hyperparams, const void*,
                                         cnn_layer_desc* desc, cnn_allocator* alloc,
                                         void** model) {
  return cnn_roi_pool_slots::init_model(hyperparams, desc, alloc, model);
}

int32_t CNN_ROI_POOLING_FROUT_get_model_memsize(const char*, const void*, cnn_layer_desc*,
                                                mem_tab* tab) {
  return cnn_roi_pool_slots::model_memsize(tab);
}

int32_t CNN_ROI_POOLING_FROUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_roi_pool_slots::memsize(layer, tab, true);
}

int32_t CNN_ROI_POOLING_FROUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_roi_pool_slots::create(layer, alloc, priv, true);
}

int32_t CNN_ROI_POOLING_FROUT_reshape(void* priv, cnn_layer* layer) {
  return cnn_roi_pool_slots::reshape(priv, layer, true);
}

int32_t CNN_ROI_POOLING_FROUT_forward(void* priv, cnn_layer* layer) {
  int32_t r = cnn_roi_pool_slots::forward_checks(priv, layer, true);
  if (r != CNN_STATUS_OK) return r;
  auto* st = static_cast<cnn_roi_pool_state*>(priv);
  const cnn_blob* rois = layer->input_blobs[1];
  const auto* src = static_cast<const float*>(rois->host_data);
  if (src == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t R = rois->shape[0];
  auto* dst = static_cast<float*>(st->roi_copy.host_data);
  for (int64_t i = 0; i < R; ++i) {
    const float* s = src + 7 * i;
    float* d = dst + 5 * i;
    d[0] = s[6];
    d[1] = s[2];
    d[2] = s[3];
    d[3] = s[4];
    d[4] = s[5];
  }
  r = CNN_DET_TO_DEVICE(layer, st->roi_copy.gpu_data, dst, (size_t)R * 5 * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  return cnn_roi_pool_images(layer, st, static_cast<const cnn_roi_pool_keys*>(st->param), dst,
                             static_cast<const float*>(st->roi_copy.gpu_data), R, 5);
}
