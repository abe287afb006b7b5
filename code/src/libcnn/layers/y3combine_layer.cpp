// YoloV3Combine: the detection rows of several scales, merged image by image
// and suppressed together; rows [class, score, x1, y1, x2, y2, image] in
// pixels. It runs even when a scale found nothing.
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_box_nms.h"
#include "libcnn/layers_cuda/ylout_region_kernel.h"

namespace {

constexpr uint64_t kParamBytes = 128;
constexpr uint64_t kStateBytes = 4864;

struct y3combine_param {
  int32_t num_classes;
  float nms_thresh;
  int32_t nms_mod;
};

struct input_slot {
  float* host;  // copy of a device table
  float* half;  // fp32 device data of an fp16 table
  int64_t floats;
};

struct y3combine_instance {
  y3combine_param* model;
  cnn_blob merge;  // 6T floats: boxes 4T, scores T, classes T
  int64_t merge_rows;
  int64_t top_rows;
  input_slot slot[CNN_MAX_INPUT_BLOBS];
};
static_assert(sizeof(y3combine_instance) <= kStateBytes, "y3combine state");

// Tables of detection rows, at least 7 wide. While sizing, a YoloV3Output top
// still has its create shape (n, h·w·A·7), so the capacity counts 7-float
// rows: every candidate any input can hold.
int32_t shape(const y3combine_param* m, cnn_layer* layer, cnn_blob* merge, int64_t* total) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t nin = layer->input_blobs_num;
  if (nin < 2 || nin > CNN_MAX_INPUT_BLOBS || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int64_t T = 0;
  for (int32_t i = 1; i < nin; ++i) {
    const cnn_blob* b = cnn_yolo_input4(layer, i);
    if (b == nullptr || b->shape[1] < 7 || (b->type != CNN_DT_FLT32 && b->type != CNN_DT_FLT16))
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    T += cnn_blob_count(b) / 7;
  }
  if (T * 7 > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)(T > 1 ? T : 1), 7);
  // Boxes 4T, scores T, classes T.
  cnn_det_set_rows(merge, (int32_t)(6 * T), 1);
  merge->ndims = 1;
  *total = T;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, y3combine_instance* inst, cnn_det_plan& plan) {
  int64_t T = 0;
  const int32_t r = shape(inst->model, layer, &inst->merge, &T);
  if (r != CNN_STATUS_OK) return r;
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, false);
  CNN_DET_BLOB(plan, &inst->merge, true, false);
  for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    input_slot& s = inst->slot[i];
    s.floats = cnn_blob_count(b);
    if (b->type == CNN_DT_FLT16) s.half = CNN_DET_ARRAY(float, plan, 2, s.floats);
    s.host = CNN_DET_ARRAY(float, plan, 1, s.floats);
  }
  inst->merge_rows = T;
  inst->top_rows = T > 1 ? T : 1;
  return plan.status();
}

// The host rows of each table: device tables copied into their slots.
int32_t stage(cnn_layer* layer, y3combine_instance* inst) {
  for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
    cnn_blob* b = layer->input_blobs[i];
    const input_slot& s = inst->slot[i];
    const int64_t count = cnn_blob_count(b);
    if (count > s.floats) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (count == 0) continue;
    int32_t r = CNN_DET_HALF_INPUT(layer, b, s.half);
    if (r != CNN_STATUS_OK) return r;
    if (b->gpu_data != nullptr) {
      r = CNN_DET_TO_HOST(layer, s.host, b->gpu_data, (size_t)count * sizeof(float));
      if (r != CNN_STATUS_OK) return r;
      b->host_data = s.host;
    }
    if (b->host_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  }
  return CNN_STATUS_OK;
}

// The image index of a row; values outside the int range belong to none.
int32_t image_of(float v) { return v > -1.0f && v < 2147483520.0f ? (int32_t)v : -1; }

// The smallest image index above `after` that some row carries, or -1.
int32_t next_image(const cnn_layer* layer, int32_t after) {
  int32_t best = -1;
  for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    const int32_t K = b->shape[1];
    const int64_t rows = cnn_blob_count(b) / K;
    const float* v = static_cast<const float*>(b->host_data);
    for (int64_t r = 0; r < rows; ++r) {
      const int32_t img = image_of(v[r * K + K - 1]);
      if (img > after && (best < 0 || img < best)) best = img;
    }
  }
  return best;
}

// Score and corners finite: a NaN would take part in the suppression.
bool finite_row(const float* row) {
  for (int k = 1; k < 6; ++k)
    if (!std::isfinite(row[k])) return false;
  return true;
}

}  // namespace

int32_t CNN_Y3COMBINE_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                 cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<y3combine_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_DET_INT_REQ(hyperparams, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(hyperparams, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(hyperparams, "nms_mod", &m->nms_mod);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  if (m->num_classes < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_Y3COMBINE_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                        mem_tab* tab) {
  return cnn_det_record_model_memsize(hyperparams, desc, tab, kParamBytes);
}

int32_t CNN_Y3COMBINE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<y3combine_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_Y3COMBINE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<y3combine_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_Y3COMBINE_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<y3combine_instance*>(priv);
  int64_t T = 0;
  return shape(inst->model, layer, &inst->merge, &T);
}

int32_t CNN_Y3COMBINE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<y3combine_instance*>(priv);
  const y3combine_param* m = inst->model;
  int64_t T = 0;
  int32_t r = shape(m, layer, &inst->merge, &T);
  if (r != CNN_STATUS_OK) return r;
  if (T > inst->merge_rows) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* info = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  if (info == nullptr || info->host_data == nullptr || cnn_blob_count(info) < 2 ||
      top->host_data == nullptr || (T > 0 && inst->merge.host_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  r = stage(layer, inst);
  if (r != CNN_STATUS_OK) return r;
  const float img_h = static_cast<const float*>(info->host_data)[0];
  const float img_w = static_cast<const float*>(info->host_data)[1];
  float* boxes = static_cast<float*>(inst->merge.host_data);
  float* scores = boxes + 4 * T;
  float* classes = scores + T;
  float* rows = static_cast<float*>(top->host_data);
  int64_t written = 0;
  for (int32_t b = next_image(layer, -1); b >= 0; b = next_image(layer, b)) {
    int32_t n = 0;
    for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
      const cnn_blob* in = layer->input_blobs[i];
      const int32_t K = in->shape[1];
      const int64_t count = cnn_blob_count(in) / K;
      const float* v = static_cast<const float*>(in->host_data);
      for (int64_t q = 0; q < count; ++q) {
        const float* row = v + q * K;
        if (image_of(row[K - 1]) != b || !finite_row(row)) continue;
        boxes[4 * n] = (row[2] + row[4]) / 2;
        boxes[4 * n + 1] = (row[3] + row[5]) / 2;
        boxes[4 * n + 2] = row[4] - row[2];
        boxes[4 * n + 3] = row[5] - row[3];
        scores[n] = row[1];
        classes[n] = row[0];
        ++n;
      }
    }
    const int32_t kept =
        cnn_nms_boxes(boxes, scores, classes, m->nms_thresh, n, m->num_classes, m->nms_mod);
    for (int32_t q = 0; q < kept; ++q) {
      const float* bx = boxes + 4 * q;
      float* o = rows + written * 7;
      o[0] = classes[q];
      o[1] = scores[q];
      ylout_clamp_corners(o + 2, bx[0] - bx[2] * 0.5f, bx[1] - bx[3] * 0.5f, bx[0] + bx[2] * 0.5f,
                          bx[1] + bx[3] * 0.5f, img_w, img_h);
      o[6] = (float)b;
      ++written;
    }
  }
  cnn_det_set_rows(top, (int32_t)written, 7);
  return CNN_STATUS_OK;
}
