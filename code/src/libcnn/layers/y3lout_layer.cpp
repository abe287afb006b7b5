// YoloV3Output: one scale of a multi-scale YOLO head, decoded on the host
// with the anchors its mask picks from the shared list; every box over the
// threshold becomes a detection row, in box order, without suppression
// (the combine layer suppresses over all scales).
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_region_kernel.h"

namespace {

constexpr uint64_t kParamBytes = 512;
constexpr uint64_t kStateBytes = 4864;
constexpr int32_t kMax = 20;  // list and mask entries

struct y3lout_param {
  float conf_thresh;
  int32_t output_mod;
  int32_t dw;
  int32_t anchor_dw;
  int32_t num_classes;
  int32_t num_mask;
  int32_t num_anchors;
  int32_t absolute;
  float anchors[2 * kMax];
  int32_t mask[kMax];
  float scaled[2 * kMax];  // anchors[mask[i]] x anchor_dw / dw
};
static_assert(sizeof(y3lout_param) <= kParamBytes, "y3lout param");

struct y3lout_instance {
  y3lout_param* model;
  float* host_map;
  int64_t host_map_floats;
  float* half_buffer;
  cnn_blob work;
  int64_t work_floats;
  int64_t top_floats;
};
static_assert(sizeof(y3lout_instance) <= kStateBytes, "y3lout state");

int32_t parse(const char* t, y3lout_param* m) {
  m->output_mod = 1;
  m->dw = 32;
  m->anchor_dw = 32;
  int32_t r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "output_mod", &m->output_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "dw", &m->dw);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "anchor_dw", &m->anchor_dw);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_anchors", &m->num_anchors);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_mask", &m->num_mask);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "absolute", &m->absolute);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_anchors > kMax || m->num_anchors < 0 || m->num_mask > kMax || m->num_mask < 0 ||
      m->num_classes < 1 || m->dw == 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 2 * m->num_anchors, CNN_STATUS_NULL_PTR);
  if (r == CNN_STATUS_OK && m->num_mask > 0)
    r = CNN_YOLO_INTS(t, "mask", m->mask, m->num_mask, CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < m->num_mask; ++i) {
    const int32_t k = m->mask[i];
    if (k < 0 || k >= m->num_anchors) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    m->scaled[2 * i] = (float)m->anchor_dw * m->anchors[2 * k] / (float)m->dw;
    m->scaled[2 * i + 1] = (float)m->anchor_dw * m->anchors[2 * k + 1] / (float)m->dw;
  }
  return CNN_STATUS_OK;
}

// int8 heads are not decoded here: the host copy is read as floats.
int32_t shape(const y3lout_param* m, cnn_layer* layer, cnn_blob* work) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (in == nullptr || layer->output_blobs_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const int64_t A = m->num_mask, C = m->num_classes, n = in->shape[0];
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  if (A < 1 || in->shape[1] < A * (C + 5) || hw * A * 7 > INT32_MAX || A * (C + 7) * hw > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)n, (int32_t)(hw * A * 7));
  cnn_det_set_rows(work, (int32_t)(A * (C + 7) * hw), 1);
  work->ndims = 1;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, y3lout_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[1];
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, false);
  CNN_DET_BLOB(plan, &inst->work, true, false);
  const int64_t count = cnn_blob_count(in);
  inst->host_map = CNN_DET_ARRAY(float, plan, 1, count);
  if (in->type == CNN_DT_FLT16) inst->half_buffer = CNN_DET_ARRAY(float, plan, 2, count);
  inst->host_map_floats = count;
  inst->work_floats = cnn_blob_count(&inst->work);
  inst->top_floats = cnn_blob_count(&layer->output_blobs[0]);
  return plan.status();
}

// The region decode and class confidence of one image into the scratch
// (boxes 4e, scores e, class values C e, class index e, best probability e).
void decode_image(const y3lout_param* m, const float* in, int32_t H, int32_t W, float gw, float gh,
                  const ylout_region_work& w) {
  const int64_t hw = (int64_t)H * W, C = m->num_classes, E = C + 5;
  for (int32_t a = 0; a < m->num_mask; ++a)
    for (int64_t p = 0; p < hw; ++p) {
      const int64_t k = a * hw + p, base = a * E * hw + p;
      const int64_t row = p / W, col = p % W;
      const float tx = in[base], ty = in[base + hw], tw = in[base + 2 * hw], th = in[base + 3 * hw];
      float* b = w.boxes + 4 * k;
      b[0] = (cnn_yolo_sigmoid_dr(tx) + (float)col) / gw;
      b[1] = (cnn_yolo_sigmoid_dr(ty) + (float)row) / gh;
      b[2] = (float)(std::exp((double)tw) * (double)m->scaled[2 * a]);
      b[3] = (float)(std::exp((double)th) * (double)m->scaled[2 * a + 1]);
      if (m->absolute != 0) {
        b[2] /= gw;
        b[3] /= gh;
      }
      w.score[k] = cnn_yolo_sigmoid_dr(in[base + 4 * hw]);
      float* cls = w.cls + k * C;
      for (int64_t i = 0; i < C; ++i) cls[i] = in[base + (5 + i) * hw];
      float p_best = 0.0f;
      w.cls_index[k] = (float)cnn_yolo_softmax(cls, (int32_t)C, true, &p_best);
      w.cls_prob[k] = p_best;
      if (m->output_mod == 1) w.score[k] *= p_best;
    }
}

}  // namespace

int32_t CNN_Y3LOUT_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                              cnn_allocator* alloc, void** model) {
  return cnn_det_parsed_model<y3lout_param, parse>(hyperparams, desc, alloc, model, kParamBytes);
}

int32_t CNN_Y3LOUT_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                     mem_tab* tab) {
  return cnn_det_record_model_memsize(hyperparams, desc, tab, kParamBytes);
}

int32_t CNN_Y3LOUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<y3lout_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_Y3LOUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<y3lout_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_Y3LOUT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<y3lout_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_Y3LOUT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<y3lout_instance*>(priv);
  const y3lout_param* m = inst->model;
  int32_t r = shape(m, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* info = layer->input_blobs[0];
  cnn_blob* in = layer->input_blobs[1];
  cnn_blob* top = &layer->output_blobs[0];
  const int64_t count = cnn_blob_count(in);
  // The buffers were sized for the shapes seen at create.
  if (count > inst->host_map_floats || cnn_blob_count(&inst->work) > inst->work_floats ||
      cnn_blob_count(top) > inst->top_floats)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (info == nullptr || info->host_data == nullptr || info->type != CNN_DT_FLT32 ||
      cnn_blob_count(info) < 2 || top->host_data == nullptr || inst->work.host_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  r = CNN_DET_HALF_INPUT(layer, in, inst->half_buffer);
  if (r != CNN_STATUS_OK) return r;
  r = CNN_DET_TO_HOST(layer, inst->host_map, in->gpu_data, (size_t)count * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  in->host_data = inst->host_map;
  const float img_h = static_cast<const float*>(info->host_data)[0];
  const float img_w = static_cast<const float*>(info->host_data)[1];
  const float gw = img_w / (float)m->dw, gh = img_h / (float)m->dw;
  const int32_t N = in->shape[0], Ch = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int64_t e = (int64_t)m->num_mask * H * W;
  float* work = static_cast<float*>(inst->work.host_data);
  const ylout_region_work w = ylout_region_work_at(work, e, m->num_classes);
  float* rows = static_cast<float*>(top->host_data);
  int64_t written = 0;
  for (int32_t j = 0; j < N; ++j) {
    std::memset(work, 0, (size_t)cnn_blob_count(&inst->work) * sizeof(float));
    decode_image(m, inst->host_map + (int64_t)j * Ch * H * W, H, W, gw, gh, w);
    for (int64_t k = 0; k < e; ++k) {
      const float* b = w.boxes + 4 * k;
      if (!(w.score[k] > m->conf_thresh) || !ylout_box_finite(b[0], b[1], b[2], b[3])) continue;
      float* o = rows + written * 7;
      o[0] = w.cls_index[k];
      o[1] = w.score[k];
      ylout_write_corners(o + 2, b[0], b[1], b[2], b[3], img_w, img_h);
      o[6] = (float)j;
      ++written;
    }
  }
  cnn_det_set_rows(top, (int32_t)written, 7);
  return CNN_STATUS_OK;
}
