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

CNN_YLOUT_QUAD_SLOTS(YLOUT_POLY, unit)

int32_t CNN_YLOUT_POLY_forward(void* priv, cnn_layer* layer) {
  return unit::forward(priv, layer, ylout_poly_pos_cuda_launch, "ylout_poly_pos_cuda_launch");
}
