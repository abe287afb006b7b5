// ArgMax: for every group of values along one axis (or each whole image),
// the positions and/or values of the top_k largest.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/argmax_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Reads three settings, checks them against the input shape and runs one of two device paths: a
// direct search for top_k 1, a sort for larger values. CNN_ARGMAX_compute_in_out_shape holds the
// checks and serves the memory query, creation and reshape alike. work_sizes then gives the query
// and creation the same buffer sizes, and creation leaves the pointers in the instance for the
// forward. Axis 4 means each whole image, not a fifth dimension.
struct argmax_model {
  int32_t out_max_val;
  int32_t top_k;
  int32_t axis;
};

// The buffer pointers are assigned at creation and only when top_k is above 1; the top-1 path does
// not pass them on.
struct argmax_instance {
  argmax_model* model;
  void* keys;
  void* group_keys;
  void* records;
  void* pairs;
  void* storage;
  uint64_t storage_bytes;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(argmax_instance) <= kRecordBytes, "argmax_instance");

bool sorts(const argmax_model* m) { return m->top_k > 1; }

// The top-k path's buffers in carving order: keys, group keys, records,
// pairs, sort storage.
void work_sizes(const argmax_model* m, const cnn_layer* layer, uint64_t* s) {
  // E counts the input's values. For 1000 of them each key buffer takes 4000 bytes rounded to
  // 4096, and the records and the pairs 8000 bytes rounded to 8064 each.
  const uint64_t E = (uint64_t)cnn_blob_count(layer->input_blobs[0]);
  s[0] = s[1] = s[2] = s[3] = s[4] = 0;
  // All sizes stay 0 for top_k 1, which makes creation skip the five buffers.
  if (!sorts(m)) return;
  s[0] = s[1] = cnn_layer_round128(4 * E);
  s[2] = s[3] = cnn_layer_round128(8 * E);
  s[4] = cnn_layer_round128(cnn_argmax_sort_storage_bytes((int64_t)E));
}

}  // namespace

extern "C" {

// The defaults are stored first, and only CNN_STATUS_MODEL_ERR ends the parse, so a setting that
// the text does not give keeps its default.
int32_t CNN_ARGMAX_parse_params(const char* hyperparams, argmax_model* m) {
  m->out_max_val = 0;
  m->top_k = 1;
  m->axis = 4;
  if (CNN_BASE_read_int(hyperparams, "out_max_val", &m->out_max_val) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(hyperparams, "top_k", &m->top_k) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(hyperparams, "axis", &m->axis) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_ARGMAX_compute_in_out_shape(void* priv, cnn_layer* layer) {
  argmax_instance* inst = static_cast<argmax_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const argmax_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // The kernels read fp32 whatever the blob says.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // A group's length bounds top_k; the sort path has no form for axis 0 or
  // for more than four dimensions.
  if (m->axis < 0 || m->axis > 4 || (m->axis < 4 && m->axis >= in->ndims) || m->top_k < 1 ||
      in->ndims < 1 || in->ndims > 5)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // For an input of (2, 3, 4, 5), axis 4 gives groups of 60 values and axis 1 groups of 3, so a
  // top_k of 4 passes on axis 4 and is refused on axis 1.
  const int64_t group = m->axis == 4 ? cnn_blob_count_range(in, 1, in->ndims) : in->shape[m->axis];
  if (m->top_k > group || (m->top_k > 1 && (m->axis == 0 || in->ndims > 4)))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  // At least three dimensions, because the whole-image form puts top_k in shape[2].
  out->ndims = (int16_t)(in->ndims > 2 ? in->ndims : 3);
  if (m->axis == 4) {
    for (int i = 0; i < 5; ++i) out->shape[i] = 1;
    out->shape[0] = in->shape[0];
    // The second channel makes room for the values beside the positions: (2, 3, 4, 5) with top_k 5
    // and out_max_val 1 gives (2, 2, 5, 1).
    out->shape[1] = m->out_max_val != 0 ? 2 : 1;
    out->shape[2] = m->top_k;
  } else {
    std::memcpy(out->shape, in->shape, sizeof(out->shape));
    for (int i = in->ndims; i < 5; ++i) out->shape[i] = 1;
    // Only the searched axis shrinks: (2, 3, 4, 5) with axis 1 and top_k 2 gives (2, 2, 4, 5).
    // out_max_val does not change the shape here.
    out->shape[m->axis] = m->top_k;
  }
  // The input was checked to be fp32, so positions too leave this layer as floats.
  out->type = in->type;
  out->format = CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(ARGMAX, cnn_defaults::Parsed<argmax_model, kRecordBytes, CNN_ARGMAX_parse_params,
                                              cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc>)

int32_t CNN_ARGMAX_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  argmax_instance* inst = cnn_layer_carve_instance<argmax_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Must precede the allocations: it checks the settings and describes the output blob whose size
  // is taken below.
  int32_t r = CNN_ARGMAX_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t s[5];
  work_sizes(inst->model, layer, s);
  void** slot[5] = {&inst->keys, &inst->group_keys, &inst->records, &inst->pairs, &inst->storage};
  for (int i = 0; i < 5; ++i) {
    if (s[i] == 0) continue;
    *slot[i] = CNN_alloc_buffer(&alloc[2], s[i], CNN_ALIGN, 0);
    if (*slot[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  inst->storage_bytes = s[4];
  // A sort without storage cannot run, so a storage size of 0 on the top-k path is reported as not
  // supported.
  if (sorts(inst->model) && s[4] == 0) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  cnn_blob* out = &layer->output_blobs[0];
  out->gpu_half_data = nullptr;
  out->gpu_data =
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_size_by_type(out)), CNN_ALIGN, 0);
  if (out->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ARGMAX_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  argmax_instance inst{};
  inst.model = static_cast<argmax_model*>(layer->desc->model_priv);
  const int32_t r = CNN_ARGMAX_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_ARGMAX_compute_in_out_shape error", r);
    return r;
  }
  uint64_t s[5];
  work_sizes(inst.model, layer, s);
  // Has to cover the same buffers that creation takes from alloc[2], each rounded on its own as
  // there.
  const uint64_t dev = s[0] + s[1] + s[2] + s[3] + s[4] +
                       cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0]));
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ARGMAX_forward(void* priv, cnn_layer* layer) {
  argmax_instance* inst = static_cast<argmax_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const argmax_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const float* x = static_cast<const float*>(in->gpu_data);
  float* y = static_cast<float*>(out->gpu_data);
  int32_t r;
  if (m->top_k == 1) {
    int64_t dim, inner;
    if (m->axis == 4) {
      dim = cnn_blob_count_range(in, 1, in->ndims);
      inner = 1;
    } else {
      dim = in->shape[m->axis];
      inner = cnn_blob_count_range(in, m->axis + 1, in->ndims);
    }
    // dim is the group length, inner the distance between neighbours of a group, outputs the
    // number of groups. For (2, 3, 4, 5), axis 1 gives 3, 20 and 120 / 3 = 40; axis 4 gives 60, 1
    // and 2. The test keeps an empty group from dividing by zero.
    const int64_t outputs = dim == 0 ? 0 : cnn_blob_count(in) / dim;
    r = cnn_argmax_forward_top1_launch(x, y, m->axis, m->out_max_val, 1, dim, inner, outputs,
                                       cnn_layer_stream(layer));
  } else {
    // Axes past a blob's dimensions count as 1.
    int32_t s[4], o[4];
    // The sort takes exactly four dimensions, so an input of (2, 3, 4) goes in as 2, 3, 4, 1.
    for (int32_t k = 0; k < 4; ++k) {
      s[k] = k < in->ndims ? in->shape[k] : 1;
      o[k] = k < out->ndims ? out->shape[k] : 1;
    }
    r = reorder_for_sort_launch(x, y, s[0], s[1], s[2], s[3], o[0], o[1], o[2], o[3], m->axis,
                                m->out_max_val, m->top_k, inst->keys, inst->group_keys,
                                inst->records, inst->pairs, inst->storage,
                                (size_t)inst->storage_bytes, cnn_layer_stream(layer));
  }
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_argmax_forward failed", r);
    return r;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_ARGMAX_reshape(void* priv, cnn_layer* layer) {
  const int32_t r = CNN_ARGMAX_compute_in_out_shape(priv, layer);
  if (r != CNN_STATUS_OK) CNN_LOG_STEP("CNN_ARGMAX_compute_in_out_shape error", r);
  return r;
}

}  // extern "C"
