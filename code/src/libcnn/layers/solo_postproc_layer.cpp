// SoloPostproc: the output layer of a decoupled SOLO network. Category peaks
// become candidates whose masks are products of a column map and a row map;
// masks are scored, suppressed by a matrix decay per image and resized to the
// source image. The forward is one launcher call; this unit holds the keys,
// records, buffers and shapes.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/solo_postproc_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Validates the layer's settings and bottoms, then lays out every buffer the launcher works in.
// Parsing fills the parameter block, and the shape step checks the bottoms against it and derives
// the batch, category, grid and plane sizes. One planning routine turns those sizes into blocks;
// it runs once to add up memory and once to carve it, so both passes make the same requests. The
// forward only hands the resulting work record to the launcher, so creation must have succeeded
// first.
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 768;
// Twelve int32 strides of four bytes each.
constexpr uint64_t kStridesBytes = 48;

struct solo_postproc_param {
  cnn_solo_params p;
  int32_t* strides_dev;  // device copy of the twelve strides
};
static_assert(sizeof(solo_postproc_param) <= kModelBytes, "solo_postproc_param fits its record");

struct solo_postproc_state {
  solo_postproc_param* param;
  cnn_solo_work work;
};
static_assert(sizeof(solo_postproc_state) <= kStateBytes, "solo_postproc_state fits its record");

// Logs the reason and always returns the model error, so a check can refuse in a single return
// statement.
int32_t refuse(const char* file, int line, const char* what) {
  cnn_log_detail::step_line(file, line, what, CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_MODEL_ERR;
}
// A macro so that __FILE__ and __LINE__ name the check that refused, not the helper.
#define SOLO_REFUSE(what) refuse(__FILE__, __LINE__, (what))

int32_t parse(const char* text, cnn_solo_params* p) {
  *p = cnn_solo_params{};
  const char* at = CNN_BASE_find_param(text, "nms_type");
  if (at != nullptr) {
    // Skips the key and the one separator character after it, leaving v at the value.
    const char* v = at + std::strlen("nms_type") + 1;
    // Only the first eight characters are compared, so a longer word starting with gaussian is
    // accepted too. When the key is absent, the value from the reset above stays.
    if (std::strncmp(v, "gaussian", 8) == 0)
      p->nms_type = CNN_SOLO_NMS_GAUSSIAN;
    else if (std::strncmp(v, "linear", 6) == 0)
      p->nms_type = CNN_SOLO_NMS_LINEAR;
    else
      return SOLO_REFUSE("not support nms_type");
  }
  const int32_t r = CNN_BASE_read_int(text, "stage", &p->stage);
  if (r == 0) return SOLO_REFUSE("splo postproc no stage info");
  // The stage count later indexes the bottoms and the strides array, so it must lie between 1 and
  // the array's capacity.
  if (r != 1 || p->stage < 1 || p->stage > CNN_SOLO_MAX_LEVELS)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (CNN_BASE_find_param(text, "strides") == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t got = cnn_read_int_list(text, "strides", p->strides, CNN_SOLO_MAX_LEVELS);
  if (got < 1) return SOLO_REFUSE("splo postproc get strides err");
  // Each level needs its own stride: a stage of 5 with four strides listed is refused.
  if (got != p->stage) return SOLO_REFUSE("splo postproc wrong stage vs strides_num");
  // Defaults go in before the optional keys are read, so that a key the text leaves out keeps its
  // value here.
  p->score_thr = 0.4f;
  p->mask_thr = 0.5f;
  p->nms_pre = 500;
  p->sigma = 2.0f;
  p->update_thr = 0.05f;
  p->max_per_img = 100;
  p->max_width = 2560;
  p->max_height = 1440;
  if (CNN_DET_FLOAT(text, "score_thr", &p->score_thr) != CNN_STATUS_OK ||
      CNN_DET_FLOAT(text, "mask_thr", &p->mask_thr) != CNN_STATUS_OK ||
      CNN_DET_INT(text, "nms_pre", &p->nms_pre) != CNN_STATUS_OK ||
      CNN_DET_FLOAT(text, "sigma", &p->sigma) != CNN_STATUS_OK ||
      CNN_DET_FLOAT(text, "update_thr", &p->update_thr) != CNN_STATUS_OK ||
      CNN_DET_INT(text, "max_per_img", &p->max_per_img) != CNN_STATUS_OK ||
      CNN_DET_INT(text, "max_width", &p->max_width) != CNN_STATUS_OK ||
      CNN_DET_INT(text, "max_height", &p->max_height) != CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  // Buffers are sized from these; negative counts would size nothing.
  if (p->nms_pre < 0 || p->max_per_img < 0 || p->max_width < 0 || p->max_height < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Batch size n, category count K, grid cells N summed over all levels, and pixels hw of one mask
// plane. They are 64-bit so that the products can be checked before being narrowed.
struct solo_dims {
  int64_t n, K, N, hw;
};

int32_t shape(solo_postproc_state* s, cnn_layer* layer, solo_dims* d) {
  if (s == nullptr || s->param == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_solo_params& p = s->param->p;
  // Bottom 0 is followed by four bottoms per level, so a stage of 3 needs 13 inputs.
  if (layer->input_blobs_num != 4 * p.stage + 1 || layer->output_blobs_num != 2)
    return SOLO_REFUSE("solo_postproc input number dismatch");
  for (int32_t i = 0; i <= 4 * p.stage; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Every bottom is read as fp32: half or int8 maps would be misread, and
  // past their blocks.
  for (int32_t i = 0; i <= 4 * p.stage; ++i)
    if (layer->input_blobs[i]->type != CNN_DT_FLT32)
      return SOLO_REFUSE("solo_postproc only support fp32 bottoms");
  int64_t N = 0;
  for (int32_t l = 0; l < p.stage; ++l) {
    // Within each group of four, the first bottom is the category map and the second its companion
    // point map: level 2 reads bottoms 9 and 10.
    const cnn_blob* c = layer->input_blobs[1 + 4 * l];
    const cnn_blob* f = layer->input_blobs[2 + 4 * l];
    if (c->ndims != 4 || f->ndims != 4 || c->shape[2] != c->shape[3] ||
        f->shape[2] != f->shape[3])
      return SOLO_REFUSE("solo_postproc only support squared");
    // The companion map has one more cell on each side than the category map, for example 41 x 41
    // beside 40 x 40.
    if (f->shape[2] != c->shape[2] + 1)
      return SOLO_REFUSE("solo_postproc res_dsolo_cate_point_nms\\res_dsolo_cate not match");
    // Levels with sides 40, 36 and 24 add 1600 + 1296 + 576 = 3472 cells.
    N += (int64_t)c->shape[2] * c->shape[2];
  }
  const cnn_blob* c0 = layer->input_blobs[1];
  const cnn_blob* x0 = layer->input_blobs[3];
  // A negative dimension counts as zero, so no size below can turn negative.
  d->n = std::max(c0->shape[0], 0);
  d->K = std::max(c0->shape[1], 0);
  d->N = N;
  // The plane size comes from the third bottom; if that is not four-dimensional, hw is 0 and the
  // mask planes take no space.
  d->hw = x0->ndims == 4 ? (int64_t)std::max(x0->shape[2], 0) * std::max(x0->shape[3], 0) : 0;
  const int64_t P = p.nms_pre;
  // These products end up in int32 shapes and capacities. For P * P, 46340 is the largest nms_pre
  // that fits, as 46341 squared exceeds INT32_MAX.
  if (d->n * d->K * d->N > INT32_MAX || d->n * P > INT32_MAX || P * P > INT32_MAX ||
      d->n * p.max_per_img > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Reserves one row of three values for every cell of every category and image, the most
  // candidates there can be; plan_blocks sizes the records to match.
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)(d->n * d->K * d->N), 3);
  cnn_blob* masks = &layer->output_blobs[1];
  masks->ndims = 4;
  // Every image gets max_per_img planes at the largest allowed size, whatever its real size is.
  masks->shape[0] = (int32_t)(p.max_per_img * d->n);
  masks->shape[1] = p.max_height;
  masks->shape[2] = p.max_width;
  masks->shape[3] = 1;
  masks->shape[4] = 1;
  masks->type = CNN_DT_INT8;
  masks->format = CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}

// The launcher's buffers and their capacities.
void plan_blocks(solo_postproc_state* s, cnn_layer* layer, const solo_dims& d,
                 cnn_det_plan& plan) {
  cnn_solo_work& w = s->work;
  // The launcher reads its settings from this copy, so the work record stands on its own.
  w.params = s->param->p;
  const int64_t cells = d.n * d.K * d.N, P = w.params.nms_pre;
  const int64_t planes = d.n * P;
  cnn_blob* recs = &layer->output_blobs[0];
  cnn_blob* masks = &layer->output_blobs[1];
  // Plan index 1 is host memory and index 2 is device memory.
  recs->host_data = CNN_DET_ARRAY(float, plan, 1, 3 * cells);
  recs->gpu_data = CNN_DET_ARRAY(float, plan, 2, 3 * cells);
  masks->host_data = nullptr;
  masks->gpu_half_data = nullptr;
  // The cast makes the whole product 64-bit. With the defaults one image takes 100 * 1440 * 2560 =
  // 368,640,000 bytes, so six images already pass INT32_MAX.
  masks->gpu_data = CNN_DET_BLOCK(plan, 2, (uint64_t)masks->shape[0] * masks->shape[1] *
                                              (uint64_t)masks->shape[2]);
  w.flags = CNN_DET_ARRAY(int32_t, plan, 2, cells);
  w.scores = CNN_DET_ARRAY(float, plan, 2, cells);
  w.host_flags = CNN_DET_ARRAY(int32_t, plan, 1, cells);
  w.candidates = CNN_DET_ARRAY(int32_t, plan, 2, cells);
  w.seg = CNN_DET_ARRAY(cnn_solo_seg_info, plan, 2, cells);
  w.seg_host = CNN_DET_ARRAY(cnn_solo_seg_info, plan, 1, cells);
  w.candidate_capacity = cells;
  // Soft and binary masks are kept for up to nms_pre candidates of every image, at network
  // resolution.
  w.soft = CNN_DET_ARRAY(float, plan, 2, planes * d.hw);
  w.binary = CNN_DET_ARRAY(int8_t, plan, 2, planes * d.hw);
  w.index_host = CNN_DET_ARRAY(int32_t, plan, 1, planes);
  w.index_dev = CNN_DET_ARRAY(int32_t, plan, 2, planes);
  w.mask_capacity = (int32_t)planes;
  w.plane_pixels = d.hw;
  // One P x P matrix serves the whole batch, so its size does not grow with n.
  w.matrix_dev = CNN_DET_ARRAY(float, plan, 2, P * P);
  w.matrix_host = CNN_DET_ARRAY(float, plan, 1, P * P);
  w.matrix_capacity = P * P;
  w.per_image = CNN_DET_ARRAY(int32_t, plan, 1, d.n);
  w.image_capacity = (int32_t)d.n;
  w.grid_dev = CNN_DET_ARRAY(int32_t, plan, 2, CNN_SOLO_MAX_LEVELS);
  // The number of kept records is bounded both by the cells that exist and by max_per_img for each
  // image.
  w.record_capacity = (int32_t)std::min<int64_t>(cells, w.params.max_per_img * d.n);
}

}  // namespace

extern "C" {

int32_t CNN_SOLO_POSTPROC_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                            mem_tab* tab) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_solo_params p{};
  // Parsed only to refuse bad text early; the record sizes do not depend on the values.
  const int32_t r = parse(text, &p);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kModelBytes);
  // The 48 bytes of strides, rounded up to 128.
  CNN_BASE_set_mem_tab(&tab[2], 128, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_SOLO_POSTPROC_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                     cnn_allocator* alloc, void** model) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  solo_postproc_param* m = cnn_layer_carve_record<solo_postproc_param>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(text, &m->p);
  if (r != CNN_STATUS_OK) return r;
  m->strides_dev = static_cast<int32_t*>(CNN_alloc_buffer(&alloc[2], kStridesBytes, CNN_ALIGN, 0));
  if (m->strides_dev == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  (void)qdev::cudaMemcpyAsync(m->strides_dev, m->p.strides, kStridesBytes,
                              qdev::cudaMemcpyHostToDevice, nullptr);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_SOLO_POSTPROC_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  solo_postproc_state s{};
  s.param = cnn_det_model<solo_postproc_param>(layer);
  solo_dims d{};
  const int32_t r = shape(&s, layer, &d);
  if (r != CNN_STATUS_OK) return r;
  // Sizing mode adds up the requests that plan_blocks makes, in the order in which creation later
  // carves them.
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, d, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_SOLO_POSTPROC_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  solo_postproc_state* s = cnn_layer_carve_record<solo_postproc_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->param = cnn_det_model<solo_postproc_param>(layer);
  solo_dims d{};
  const int32_t r = shape(s, layer, &d);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, layer, d, plan);
  // One check after the whole plan covers every carve, which is why plan_blocks tests no pointer
  // itself.
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_SOLO_POSTPROC_reshape(void* priv, cnn_layer* layer) {
  solo_dims d{};
  // Only shapes are renewed here; the buffers and capacities in the work record stay as creation
  // set them. Null arguments are caught inside shape.
  return shape(static_cast<solo_postproc_state*>(priv), layer, &d);
}

int32_t CNN_SOLO_POSTPROC_forward(void* priv, cnn_layer* layer) {
  solo_postproc_state* s = static_cast<solo_postproc_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The launcher measures the bottoms against the capacities of creation.
  return solo_postproc_score_filter_launch(layer, &s->work);
}

}  // extern "C"
