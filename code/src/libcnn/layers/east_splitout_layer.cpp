// EastSplitout: the EastOutput decode run for every item of the batch, with
// every score plane after the first a class labelled from 0, suppression
// across classes always, and the horizontal rectification of the
// corner-vote path. The top holds the last item's boxes.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/east_out_layer.h"

extern "C" {

int32_t CNN_EAST_SPLITOUT_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                     cnn_allocator* alloc, void** model) {
  return cnn_east_init_model(text, desc, alloc, model);
}
int32_t CNN_EAST_SPLITOUT_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                            mem_tab* tab) {
  return cnn_east_model_memsize(text, desc, tab);
}
int32_t CNN_EAST_SPLITOUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_east_create(layer, alloc, priv, east_variant::splitout);
}
int32_t CNN_EAST_SPLITOUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_east_memsize(layer, tab, east_variant::splitout);
}
int32_t CNN_EAST_SPLITOUT_reshape(void* priv, cnn_layer* layer) {
  return cnn_east_reshape(priv, layer, east_variant::splitout);
}
int32_t CNN_EAST_SPLITOUT_forward(void* priv, cnn_layer* layer) {
  return cnn_east_forward(priv, layer, east_variant::splitout);
}

}  // extern "C"
