// FrcnOutputMultitask: FrcnOutput whose detection rows also carry, from each
// further per-roi output, the values of the roi that produced the detection.
// Only kept detections fetch their values; the result stays on the host.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/frout_layer.h"

namespace {

// Writes each kept detection as one row of the top's host data: seven fixed columns, then the
// values its roi holds in bottoms 4 and up. Forward builds an emit_extra over that host data and
// hands it to cnn_frout_slot_forward with no regroup step, and the shared post-processing calls
// row back for the detections it keeps. The other slots go straight to the shared functions with
// the multitask variant.
struct emit_extra : cnn_frout_emit {
  cnn_layer* layer;
  float* top;
  int32_t W;
  emit_extra(cnn_layer* l, float* t, int32_t w) : layer(l), top(t), W(w) {}
  int32_t row(int32_t at, int32_t cls, float score, const float* box, float image,
              int32_t roi_row) override {
    float* r = top + (int64_t)at * W;
    r[0] = (float)cls;
    r[1] = score;
    std::memcpy(r + 2, box, 4 * sizeof(float));
    r[6] = image;
    // Extra columns follow bottom order: with widths 2 and 3 they fill columns 7 to 8 and 9 to 11,
    // so W must be 12 and row 2 starts at float 24.
    int32_t col = 7;
    for (int32_t b = 4; b < layer->input_blobs_num; ++b) {
      const cnn_blob* e = layer->input_blobs[b];
      const int32_t c = e->shape[1];
      // A bottom of zero width adds no column, so it is passed over before its data pointer is
      // looked at.
      if (c == 0) continue;
      if (e->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
      const float* src = static_cast<const float*>(e->gpu_data) + (int64_t)roi_row * c;
      const int32_t st = CNN_DET_TO_HOST(layer, r + col, src, sizeof(float) * c);
      if (st != CNN_STATUS_OK) return st;
      col += c;
    }
    return CNN_STATUS_OK;
  }
};

}  // namespace

extern "C" {

int32_t CNN_FROUT_MULTITASK_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                       cnn_allocator* alloc, void** model) {
  return cnn_frout_slot_init_model(text, desc, alloc, model, CNN_FROUT_MULTITASK);
}
int32_t CNN_FROUT_MULTITASK_get_model_memsize(const char*, const void*, cnn_layer_desc*,
                                              mem_tab* tab) {
  return cnn_frout_slot_model_memsize(tab);
}
int32_t CNN_FROUT_MULTITASK_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_frout_slot_memsize(layer, tab, CNN_FROUT_MULTITASK);
}
int32_t CNN_FROUT_MULTITASK_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_frout_slot_create(layer, alloc, priv, CNN_FROUT_MULTITASK);
}
int32_t CNN_FROUT_MULTITASK_reshape(void* priv, cnn_layer* layer) {
  return cnn_frout_slot_reshape(priv, layer, CNN_FROUT_MULTITASK);
}
int32_t CNN_FROUT_MULTITASK_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<frout_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_blob* top = &layer->output_blobs[0];
  emit_extra emit(layer, static_cast<float*>(top->host_data), top->shape[1]);
  return cnn_frout_slot_forward(s, layer, CNN_FROUT_MULTITASK, nullptr, emit);
}

}  // extern "C"
