// YoloPolyOutput: the park output's quadrilateral decode with its offsets
// mode (raw offsets and objectness scores, rows without the image column)
// and the suppression of quads that hold the centre of a better one.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_quad_common.h"
#include "libcnn/layers_cuda/ylout_poly_layer_cuda.h"

namespace {

constexpr int32_t kMaxAnchors = 50;
using poly_param = cnn_ylout_quad_param<kMaxAnchors>;

int32_t parse(const char* t, poly_param* m) {
  int32_t r = cnn_ylout_quad_parse_head(t, m);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "poly_predict_mode", &m->poly_predict_mode);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "nms_mid_filter", &m->nms_mid_filter);
  if (r == CNN_STATUS_OK && m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 3 * m->num_anchors, CNN_STATUS_MODEL_ERR);
  return r;
}

using unit = cnn_ylout_quad_unit<kMaxAnchors, 640, 4864, parse>;

}  // namespace

int32_t CNN_YLOUT_POLY_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  return unit::init_model(hyperparams, desc, alloc, model);
}

int32_t CNN_YLOUT_POLY_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                         mem_tab* tab) {
  return unit::model_memsize(hyperparams, desc, tab);
}

int32_t CNN_YLOUT_POLY_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return unit::create(layer, alloc, priv);
}

int32_t CNN_YLOUT_POLY_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return unit::memsize(layer, tab);
}

int32_t CNN_YLOUT_POLY_reshape(void* priv, cnn_layer* layer) {
  return unit::reshape(priv, layer);
}

int32_t CNN_YLOUT_POLY_forward(void* priv, cnn_layer* layer) {
  return unit::forward(priv, layer, ylout_poly_pos_cuda_launch, "ylout_poly_pos_cuda_launch");
}
