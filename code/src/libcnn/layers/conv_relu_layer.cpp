// ConvReLU: a 2-D float convolution whose forward applies a ReLU with a
// negative slope, built from a convolution and a ReLU side by side.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(cnn_convrelu_instance) <= kRecordBytes, "ConvReLU record");

int32_t fail(int32_t code, const char* step = nullptr) {
  if (step != nullptr) {
    CNN_LOG_STEP(step, code);
  } else {
    CNN_LOG_CODE(code);
  }
  return code;
}

// Adds b's requests to a's, entry by entry.
void add_tabs(mem_tab* a, const mem_tab* b) {
  for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
    const uint32_t align = a[e].alignment > b[e].alignment ? a[e].alignment : b[e].alignment;
    CNN_BASE_set_mem_tab(&a[e], a[e].size + b[e].size, (int32_t)(align ? align : CNN_ALIGN), 1,
                         e == 2 ? CNN_MEM_LOC_DEVICE : CNN_MEM_LOC_HOST);
  }
}

// Runs op with the layer's description showing one of the two models; the
// model's description comes back on every exit.
template <typename Op>
int32_t with_model(cnn_layer* layer, void* model, Op op) {
  cnn_layer_desc* own = layer->desc;
  cnn_layer_desc copy;
  std::memcpy(&copy, own, sizeof(copy));
  copy.model_priv = model;
  layer->desc = &copy;
  const int32_t r = op();
  layer->desc = own;
  return r;
}

cnn_convrelu_instance* instance_of(void* priv) { return static_cast<cnn_convrelu_instance*>(priv); }

}  // namespace

cnn_conv_model* cnn_conv_model_of(const cnn_layer_desc* desc) {
  if (desc == nullptr || desc->model_priv == nullptr) return nullptr;
  if (std::strcmp(desc->type, "ConvReLU") == 0)
    return static_cast<cnn_convrelu_model*>(desc->model_priv)->conv;
  return static_cast<cnn_conv_model*>(desc->model_priv);
}

cnn_conv_instance* cnn_conv_instance_of(const cnn_layer* layer) {
  if (layer == nullptr || layer->desc == nullptr || layer->priv == nullptr) return nullptr;
  if (std::strcmp(layer->desc->type, "ConvReLU") == 0) return instance_of(layer->priv)->conv;
  return static_cast<cnn_conv_instance*>(layer->priv);
}

extern "C" {

int32_t CNN_CONVRELU_init_model(const char* hyperparams, const void* paramblobs,
                                cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr) return fail(CNN_STATUS_NULL_PTR);
  auto* rec = cnn_layer_carve_record<cnn_convrelu_model>(alloc, kRecordBytes);
  if (rec == nullptr) return fail(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_RELU_init_model(hyperparams, paramblobs, desc, alloc, &rec->relu);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_RELU_init_model");
  void* conv = nullptr;
  r = CNN_CONV_init_model(hyperparams, paramblobs, desc, alloc, &conv);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_init_model");
  rec->conv = static_cast<cnn_conv_model*>(conv);
  *model = rec;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVRELU_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                       cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return fail(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  mem_tab part[CNN_MEM_TAB_NUM];
  cnn_layer_clear_tabs(part);
  int32_t r = CNN_RELU_get_model_memsize(hyperparams, paramblobs, desc, part);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_RELU_get_model_memsize");
  add_tabs(tab, part);
  cnn_layer_clear_tabs(part);
  r = CNN_CONV_get_model_memsize(hyperparams, paramblobs, desc, part);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_get_model_memsize");
  add_tabs(tab, part);
  tab[0].size += kRecordBytes;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVRELU_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr ||
      layer->desc->model_priv == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  auto* rec = cnn_layer_carve_instance<cnn_convrelu_instance>(alloc, kRecordBytes, layer);
  if (rec == nullptr) return fail(CNN_STATUS_MEM_FAIL);
  int32_t r = with_model(layer, rec->model->relu,
                         [&] { return CNN_RELU_create(layer, alloc, &rec->relu); });
  if (r != CNN_STATUS_OK) return fail(r, "CNN_RELU_create");
  void* conv = nullptr;
  r = with_model(layer, rec->model->conv, [&] { return CNN_CONV_create(layer, alloc, &conv); });
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_create");
  rec->conv = static_cast<cnn_conv_instance*>(conv);
  rec->conv->fused_relu = 1;
  *priv = rec;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVRELU_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr ||
      layer->desc->model_priv == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  const auto* m = static_cast<const cnn_convrelu_model*>(layer->desc->model_priv);
  mem_tab part[CNN_MEM_TAB_NUM];
  cnn_layer_clear_tabs(part);
  int32_t r = with_model(layer, m->relu, [&] { return CNN_RELU_get_memsize(layer, part); });
  if (r != CNN_STATUS_OK) return fail(r, "CNN_RELU_get_memsize");
  add_tabs(tab, part);
  cnn_layer_clear_tabs(part);
  r = with_model(layer, m->conv, [&] { return CNN_CONV_get_memsize(layer, part); });
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_get_memsize");
  add_tabs(tab, part);
  tab[0].size += kRecordBytes;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVRELU_forward(void* priv, cnn_layer* layer) {
  cnn_convrelu_instance* rec = instance_of(priv);
  if (rec == nullptr || rec->conv == nullptr || rec->model == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  rec->conv->relu_slope = static_cast<const cnn_relu_model*>(rec->model->relu)->negative_slope;
  return CNN_CONV_forward(rec->conv, layer);
}

int32_t CNN_CONVRELU_reshape(void* priv, cnn_layer* layer) {
  cnn_convrelu_instance* rec = instance_of(priv);
  if (rec == nullptr) return fail(CNN_STATUS_NULL_PTR);
  return CNN_CONV_reshape(rec->conv, layer);
}

int32_t CNN_CONVRELU_set_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  cnn_convrelu_instance* rec = instance_of(priv);
  if (data == nullptr || layer == nullptr || rec == nullptr) return fail(CNN_STATUS_NULL_PTR);
  return CNN_CONV_set_config(rec->conv, layer, code, data);
}

int32_t CNN_CONVRELU_get_config(void* priv, cnn_layer* layer, int32_t code, void* out) {
  cnn_convrelu_instance* rec = instance_of(priv);
  if (out == nullptr || layer == nullptr || rec == nullptr) return fail(CNN_STATUS_NULL_PTR);
  if (code != 1) return CNN_STATUS_OK;
  const int32_t r = CNN_CONV_get_config(rec->conv, layer, 1, out);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_predict_cudnnOptimalAlgo failed");
  return CNN_STATUS_OK;
}

}  // extern "C"
