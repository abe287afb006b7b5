// YoloParkOutput: quadrilaterals decoded on the device from rotated anchors,
// suppressed by polygon overlap on the host; rows of eight corners in [0, 1]
// of the grid, score, class and image.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_quad_common.h"
#include "libcnn/layers_cuda/ylout_park_layer_cuda.h"

namespace {

constexpr int32_t kMaxAnchors = 128;
using park_param = cnn_ylout_quad_param<kMaxAnchors>;

int32_t parse(const char* t, park_param* m) {
  m->poly_predict_mode = 0;
  m->nms_mid_filter = 0;
  int32_t r = cnn_ylout_quad_parse_head(t, m);
  if (r == CNN_STATUS_OK && m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 3 * m->num_anchors, CNN_STATUS_NULL_PTR);
  return r;
}

using unit = cnn_ylout_quad_unit<kMaxAnchors, 1664, 4864, parse>;

}  // namespace

CNN_YLOUT_QUAD_SLOTS(YLOUT_PARK, unit)

int32_t CNN_YLOUT_PARK_forward(void* priv, cnn_layer* layer) {
  return unit::forward(priv, layer, ylout_park_pos_cuda_launch, "ylout_park_pos_cuda_launch");
}
