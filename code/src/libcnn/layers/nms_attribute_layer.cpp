// NmsAttribute: the suppression of Nms over rows that carry attribute values
// ([image, box, score, class, attributes]); survivors are copied whole.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/nms_layer.h"

extern "C" {

int32_t CNN_NMS_ATTR_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                cnn_allocator* alloc, void** model) {
  return cnn_nms_slot_init_model(text, desc, alloc, model);
}
int32_t CNN_NMS_ATTR_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                       mem_tab* tab) {
  return cnn_nms_slot_model_memsize(text, desc, tab);
}
int32_t CNN_NMS_ATTR_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_nms_slot_memsize(layer, tab, true);
}
int32_t CNN_NMS_ATTR_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_nms_slot_create(layer, alloc, priv, true);
}
int32_t CNN_NMS_ATTR_reshape(void* priv, cnn_layer* layer) {
  return cnn_nms_slot_reshape(priv, layer, true);
}
int32_t CNN_NMS_ATTR_forward(void* priv, cnn_layer* layer) {
  return cnn_nms_slot_forward(priv, layer, true);
}

}  // extern "C"
