// FrcnOutputSdp: FrcnOutput for a roi list in any image order. The rows of
// the roi list, scores and deltas are first regrouped so that each image's
// rows stand together in ascending image order; the result stays on the host.
#include <cmath>
#include <utility>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/frout_layer.h"

namespace {

bool whole(float v) { return std::isfinite(v) && v == std::floor(v); }

// Moves the later rows of each image up to the first row that belongs to
// another one; each image keeps its rows' relative order. Images are taken
// in ascending order among the indexes that occur, up to the last row's.
float regroup(frout_state* s, cnn_layer* layer) {
  cnn_blob* const* in = layer->input_blobs;
  const int32_t R = in[0]->shape[0], cols = in[0]->shape[1];
  const int32_t ic = cnn_roi_image_col(cols);
  if (R <= 0 || ic < 0) return NAN;
  const int32_t sc = in[1]->shape[1], dc = in[2]->shape[1];
  auto image = [&](int32_t r) { return s->rois[(int64_t)r * cols + ic]; };
  auto swap_rows = [&](int32_t a, int32_t b) {
    std::swap_ranges(s->rois + (int64_t)a * cols, s->rois + (int64_t)(a + 1) * cols,
                     s->rois + (int64_t)b * cols);
    std::swap_ranges(s->scores + (int64_t)a * sc, s->scores + (int64_t)(a + 1) * sc,
                     s->scores + (int64_t)b * sc);
    std::swap_ranges(s->deltas + (int64_t)a * dc, s->deltas + (int64_t)(a + 1) * dc,
                     s->deltas + (int64_t)b * dc);
  };
  const float last = std::trunc(image(R - 1));
  int32_t pos = 0;
  float after = -1.0f;
  for (;;) {
    bool found = false;
    float v = 0.0f;
    for (int32_t r = pos; r < R; ++r) {
      const float x = image(r);
      if (whole(x) && x > after && x <= last && (!found || x < v)) {
        v = x;
        found = true;
      }
    }
    if (!found) break;
    after = v;
    while (image(pos) == v && pos < R - 1) ++pos;
    if (image(pos) == v) continue;  // the last row: nothing after it to gather
    for (int32_t j = pos + 1; j < R; ++j)
      if (image(j) == v) swap_rows(j, pos++);
  }
  return last;
}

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
