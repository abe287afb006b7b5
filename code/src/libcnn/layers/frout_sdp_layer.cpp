// FrcnOutputSdp: FrcnOutput for a roi list in any image order. The rows of
// the roi list, scores and deltas are first regrouped so that each image's
// rows stand together in ascending image order; the result stays on the host.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/frout_layer.h"

namespace {

// Images up to the last row's.
float regroup(frout_state* s, cnn_layer* layer) { return cnn_frout_regroup(s, layer, true); }

}  // namespace

extern "C" {

int32_t CNN_FROUT_SDP_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                 cnn_allocator* alloc, void** model) {
  return cnn_frout_slot_init_model(text, desc, alloc, model, CNN_FROUT_SDP);
}
int32_t CNN_FROUT_SDP_get_model_memsize(const char*, const void*, cnn_layer_desc*, mem_tab* tab) {
  return cnn_frout_slot_model_memsize(tab);
}
int32_t CNN_FROUT_SDP_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_frout_slot_memsize(layer, tab, CNN_FROUT_SDP);
}
int32_t CNN_FROUT_SDP_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_frout_slot_create(layer, alloc, priv, CNN_FROUT_SDP);
}
int32_t CNN_FROUT_SDP_reshape(void* priv, cnn_layer* layer) {
  return cnn_frout_slot_reshape(priv, layer, CNN_FROUT_SDP);
}
int32_t CNN_FROUT_SDP_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<frout_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_frout_emit7 emit(static_cast<float*>(layer->output_blobs[0].host_data));
  return cnn_frout_slot_forward(s, layer, CNN_FROUT_SDP, regroup, emit);
}

}  // extern "C"
