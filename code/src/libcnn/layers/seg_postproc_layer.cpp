// SegPost: score peaks of a foreground map decoded into boxes, suppressed,
// and every foreground pixel labelled with the kept box that best overlaps
// the box it predicts. The whole forward is one launcher call; this unit
// holds the keys, records, buffers and shapes of both segmentation types.
#include "libcnn/layers/seg_postproc_layer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 512;
static_assert(sizeof(seg_post_state) <= kStateBytes, "seg_post_state fits its record");

int32_t read_key(const char* text, const char* key, const char* missing_name, bool is_float,
                 void* field) {
  const int32_t r = is_float ? CNN_BASE_read_float(text, key, static_cast<float*>(field))
                             : CNN_BASE_read_int(text, key, static_cast<int32_t*>(field));
  if (r == 1) return CNN_STATUS_OK;
  if (r == 0) {
    CNN_LOG_MSG(("CNN hyperparameter " + std::string(missing_name) + " is NULL").c_str());
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  }
  CNN_LOG_MSG(("CNN can't get  " + std::string(key)).c_str());
  return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
}

int32_t parse(const char* text, seg_post_param* p) {
  *p = seg_post_param{};
  int32_t r = read_key(text, "min_distance", "min_distance", false, &p->min_distance);
  if (r == CNN_STATUS_OK) r = read_key(text, "threshold", "thresh_hold", true, &p->threshold);
  if (r == CNN_STATUS_OK) r = read_key(text, "nms_th", "nms_th", true, &p->nms_th);
  if (r == CNN_STATUS_OK) r = read_key(text, "max_width", "max_width", false, &p->max_width);
  if (r == CNN_STATUS_OK) r = read_key(text, "max_height", "max_height", false, &p->max_height);
  if (r == CNN_STATUS_OK) r = read_key(text, "img_width", "img_width", false, &p->img_width);
  if (r == CNN_STATUS_OK) r = read_key(text, "img_height", "img_height", false, &p->img_height);
  if (r != CNN_STATUS_OK) return r;
  // The working grid must hold the image.
  if (p->img_width < 1 || p->img_height < 1 || p->img_width > p->max_width ||
      p->img_height > p->max_height ||
      (int64_t)p->max_width * p->max_height * 6 * (int64_t)sizeof(float) > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

void set_shape(cnn_blob* b, int32_t n, int32_t c, int32_t h, int32_t w, int32_t type) {
  b->ndims = 4;
  b->shape[0] = n;
  b->shape[1] = c;
  b->shape[2] = h;
  b->shape[3] = w;
  b->shape[4] = 1;
  b->type = type;
  b->format = CNN_FORMAT_NCHW;
}

// C (row width) and K (class planes) of the current bottoms, checked.
int32_t dims(const seg_post_state* s, const cnn_layer* layer, seg_variant v, int32_t* C,
             int32_t* K) {
  const seg_post_param* p = s->param;
  if (layer->input_blobs_num != 3 || layer->output_blobs_num != 2)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* const* in = layer->input_blobs;
  const bool single = v == seg_variant::single;
  *C = (single ? in[2] : in[1])->shape[1] + 1;
  *K = single ? 1 : in[2]->shape[1];
  // Four box values and a score per row; the rotated form adds an angle.
  if (*C < 5 || *C > (single ? 6 : 5) || *K < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Every bottom holds its planes of the image (item 0 is read).
  const int64_t hw = (int64_t)p->img_width * p->img_height;
  const int64_t planes[3] = {single ? 2 : 1, single ? 1 : *C - 1, single ? *C - 1 : *K};
  for (int i = 0; i < 3; ++i)
    if (in[i]->type != CNN_DT_FLT32 || cnn_blob_count(in[i]) < planes[i] * hw)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t shape(seg_post_state* s, cnn_layer* layer, seg_variant v) {
  if (s == nullptr || s->param == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t C = 0, K = 0;
  const int32_t r = dims(s, layer, v, &C, &K);
  if (r != CNN_STATUS_OK) return r;
  const seg_post_param* p = s->param;
  const int32_t MW = p->max_width, MH = p->max_height;
  cnn_blob* top = layer->output_blobs;
  if (v == seg_variant::single) {
    set_shape(&top[0], MW, MH, 1, 1, CNN_DT_INT8);
    set_shape(&top[1], C, MW, MH, 1, CNN_DT_FLT32);
    set_shape(&s->flag_map, C, MW, MH, 1, CNN_DT_INT8);
  } else {
    set_shape(&top[0], std::max(K - 1, 0), MW * MH, 1, 1, CNN_DT_INT8);
    set_shape(&top[1], C * std::max(K - 1, 0), MW, MH, 1, CNN_DT_FLT32);
    set_shape(&s->flag_map, 1, MW, MH, 1, CNN_DT_INT8);
    set_shape(&s->class_mask, 1, MW, MH, 1, CNN_DT_INT8);
  }
  set_shape(&s->peaks, C, MW, MH, 1, CNN_DT_FLT32);
  return CNN_STATUS_OK;
}

// Four bytes per element whatever the type code: the int maps hold int32.
uint64_t words(const cnn_blob* b) { return (uint64_t)std::max(cnn_blob_count(b), 0) * 4; }

void plan_blocks(seg_post_state* s, cnn_layer* layer, seg_variant v, cnn_det_plan& plan) {
  cnn_blob* top = layer->output_blobs;
  for (int t = 0; t < 2; ++t) {
    top[t].host_data = CNN_DET_BLOCK(plan, 1, words(&top[t]));
    top[t].gpu_data = nullptr;
    top[t].gpu_half_data = nullptr;
  }
  s->flag_map.host_data = CNN_DET_BLOCK(plan, 1, words(&s->flag_map));
  s->flag_map.gpu_data = CNN_DET_BLOCK(plan, 2, words(&s->flag_map));
  if (v == seg_variant::multi) s->class_mask.gpu_data = CNN_DET_BLOCK(plan, 2, words(&s->class_mask));
  s->peaks.host_data = CNN_DET_BLOCK(plan, 1, words(&s->peaks));
  s->peaks.gpu_data = CNN_DET_BLOCK(plan, 2, words(&s->peaks));
  s->coord_cap = s->peaks.shape[0];
  s->class_cap = v == seg_variant::multi ? top[0].shape[0] + 1 : 1;
}

}  // namespace

int32_t cnn_seg_post_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                                void** model) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  seg_post_param* p = cnn_layer_carve_record<seg_post_param>(alloc, kModelBytes);
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(text, p);
  if (r != CNN_STATUS_OK) return r;
  *model = p;
  return CNN_STATUS_OK;
}

int32_t cnn_seg_post_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  seg_post_param p{};
  const int32_t r = parse(text, &p);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kModelBytes);
  return CNN_STATUS_OK;
}

int32_t cnn_seg_post_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, seg_variant v) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  seg_post_state* s = cnn_layer_carve_record<seg_post_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->param = cnn_det_model<seg_post_param>(layer);
  const int32_t r = shape(s, layer, v);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, layer, v, plan);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t cnn_seg_post_memsize(cnn_layer* layer, mem_tab* tab, seg_variant v) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  seg_post_state s{};
  s.param = cnn_det_model<seg_post_param>(layer);
  const int32_t r = shape(&s, layer, v);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, v, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t cnn_seg_post_reshape(void* priv, cnn_layer* layer, seg_variant v) {
  return shape(static_cast<seg_post_state*>(priv), layer, v);
}

cnn_seg_postproc_work* cnn_seg_post_work(seg_post_state* s, cnn_layer* layer, seg_variant v,
                                         cnn_seg_postproc_work* work, int32_t* st) {
  *st = shape(s, layer, v);
  if (*st != CNN_STATUS_OK) return nullptr;
  // The buffers hold the row width and classes of creation, no more.
  if (s->peaks.shape[0] > s->coord_cap ||
      (v == seg_variant::multi && layer->output_blobs[0].shape[0] + 1 > s->class_cap)) {
    *st = CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    return nullptr;
  }
  work->peaks = static_cast<float*>(s->peaks.gpu_data);
  work->candidates = static_cast<float*>(s->peaks.host_data);
  work->keep = static_cast<int32_t*>(s->flag_map.host_data);
  work->flag_map = static_cast<int32_t*>(s->flag_map.gpu_data);
  work->class_mask = static_cast<int32_t*>(s->class_mask.gpu_data);
  return work;
}

extern "C" {

int32_t CNN_SEG_POST_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                cnn_allocator* alloc, void** model) {
  return cnn_seg_post_init_model(text, desc, alloc, model);
}
int32_t CNN_SEG_POST_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                       mem_tab* tab) {
  return cnn_seg_post_model_memsize(text, desc, tab);
}
int32_t CNN_SEG_POST_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_seg_post_create(layer, alloc, priv, seg_variant::single);
}
int32_t CNN_SEG_POST_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_seg_post_memsize(layer, tab, seg_variant::single);
}
int32_t CNN_SEG_POST_reshape(void* priv, cnn_layer* layer) {
  return cnn_seg_post_reshape(priv, layer, seg_variant::single);
}

int32_t CNN_SEG_POST_forward(void* priv, cnn_layer* layer) {
  seg_post_state* s = static_cast<seg_post_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_seg_postproc_work work{};
  int32_t r = CNN_STATUS_OK;
  if (cnn_seg_post_work(s, layer, seg_variant::single, &work, &r) == nullptr) return r;
  const seg_post_param* p = s->param;
  cnn_blob* const* in = layer->input_blobs;
  r = peakLocalAndParse_launch(
      static_cast<const float*>(in[0]->gpu_data), static_cast<const float*>(in[2]->gpu_data),
      static_cast<const float*>(in[1]->gpu_data), s->peaks.shape[0], p->img_width, p->img_height,
      p->max_width, p->max_height, p->min_distance, p->threshold, p->nms_th,
      static_cast<float*>(layer->output_blobs[1].host_data),
      static_cast<int32_t*>(layer->output_blobs[0].host_data), &work, layer->cuda_handle);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_seg_postproc_forward_cuda_error", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
