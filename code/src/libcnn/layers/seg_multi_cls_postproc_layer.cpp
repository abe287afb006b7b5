// SegMultiClsPost: the SegPost work once per foreground class of a
// class-score map, each class's rows and instance map in its own region of
// the tops.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/seg_postproc_layer.h"

extern "C" {

int32_t CNN_SEG_MULTI_CLS_POST_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                          cnn_allocator* alloc, void** model) {
  return cnn_seg_post_init_model(text, desc, alloc, model);
}
int32_t CNN_SEG_MULTI_CLS_POST_get_model_memsize(const char* text, const void*,
                                                 cnn_layer_desc* desc, mem_tab* tab) {
  return cnn_seg_post_model_memsize(text, desc, tab);
}
int32_t CNN_SEG_MULTI_CLS_POST_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_seg_post_create(layer, alloc, priv, seg_variant::multi);
}
int32_t CNN_SEG_MULTI_CLS_POST_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_seg_post_memsize(layer, tab, seg_variant::multi);
}
int32_t CNN_SEG_MULTI_CLS_POST_reshape(void* priv, cnn_layer* layer) {
  return cnn_seg_post_reshape(priv, layer, seg_variant::multi);
}

int32_t CNN_SEG_MULTI_CLS_POST_forward(void* priv, cnn_layer* layer) {
  seg_post_state* s = static_cast<seg_post_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_seg_postproc_work work{};
  int32_t r = CNN_STATUS_OK;
  if (cnn_seg_post_work(s, layer, seg_variant::multi, &work, &r) == nullptr) return r;
  const seg_post_param* p = s->param;
  cnn_blob* const* in = layer->input_blobs;
  r = peakSegPred_launch(
      static_cast<const float*>(in[2]->gpu_data), static_cast<const float*>(in[1]->gpu_data),
      static_cast<const float*>(in[0]->gpu_data), s->peaks.shape[0], in[2]->shape[1],
      p->img_width, p->img_height, p->max_width, p->max_height, p->min_distance, p->threshold,
      p->nms_th, static_cast<float*>(layer->output_blobs[1].host_data),
      static_cast<int32_t*>(layer->output_blobs[0].host_data), &work, layer->cuda_handle);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_seg_nluti_cls_postproc_forward_cuda", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
