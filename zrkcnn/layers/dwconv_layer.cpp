// ConvolutionDepthwise layer: hyper-parameters, parameter blobs and shapes
// (both builds), the model slots, and the GPU build's instance slots (own
// CUDA kernels). The CPU build's instance slots are in dwconv_layer_cpu.cpp.
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/dwconv_layer.h"

#include <cstdint>
#include <cstring>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/dwconv_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = 1;

uint64_t count_of(const ZRKCNN_BLOB& b) {
  if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

// An optional 0/1 switch: unreadable gives 0x10000000, other values 0x10000019.
int32_t read_switch(const char* hyper, const char* key, int32_t* value) {
  const int32_t s = zrkcnn_hyper_int(hyper, key, value);
  if (s != kPresent && s != kAbsent) return s;
  return (*value == 0 || *value == 1) ? 0 : ZRKCNN_ERR_VALUE;
}

// The weights, and the bias when the layer has one.
struct DwconvShell : zrkcnn_shell::ModelTraits<ZRKCNN_DWCONV_MODEL> {
  static constexpr uint64_t kBytes = ZRKCNN_DWCONV_MODEL_BYTES;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedBlobs;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ZRKCNN_DWCONV_MODEL* m) {
    return zrkcnn_dwconv_parse_param(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const ZRKCNN_DWCONV_MODEL& m, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB* const list[2] = {&m.weight, &m.bias};
    zrkcnn_shell::model_blobs_need(list, m.param.bias_term ? 2 : 1, needs);
    return 0;
  }
  static int32_t finish(ZRKCNN_DWCONV_MODEL* m, const zrkcnn_shell::ModelArgs& a,
                        ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* const list[2] = {&m->weight, &m->bias};
    const int32_t s = zrkcnn_shell::load_model_blobs(pools, a, list, m->param.bias_term ? 2 : 1);
    m->param.weight = zrkcnn_dw_view(&m->weight);
    if (m->param.bias_term) m->param.bias = zrkcnn_dw_view(&m->bias);
    return s;
  }
};

}  // namespace

extern "C" {

int32_t zrkcnn_dwconv_parse_param(const char* hyper, const void* blobs,
                                  const ZRKCNN_LAYER_DESC* desc, ZRKCNN_DWCONV_MODEL* m) {
  if (!hyper || !blobs || !desc || !m) return ZRKCNN_ERR_NULL;
  std::memset(m, 0, sizeof(*m));
  ZRKCNN_DWCONV_PARAM* p = &m->param;
  int32_t s = zrkcnn_parse_kernel_params(hyper, &p->kernel_w, &p->kernel_h, &p->pad_w, &p->pad_h,
                                         &p->stride_w, &p->stride_h, &p->dilation_w,
                                         &p->dilation_h);
  if (s != 0) return s;
  if (p->kernel_h < 1 || p->kernel_w < 1 || p->pad_h < 0 || p->pad_w < 0 || p->stride_h < 1 ||
      p->stride_w < 1 || p->dilation_h < 1 || p->dilation_w < 1) {
    return ZRKCNN_ERR_VALUE;
  }
  s = zrkcnn_hyper_int(hyper, "num_output", &p->num_output);
  if (s == kAbsent) return ZRKCNN_ERR_VALUE;
  if (s != kPresent) return s;
  if (p->num_output < 1) return ZRKCNN_ERR_VALUE;
  p->bias_term = 1;
  if ((s = read_switch(hyper, "bias_term", &p->bias_term)) != 0) return s;
  p->relu_term = 0;
  if ((s = read_switch(hyper, "relu_term", &p->relu_term)) != 0) return s;
  p->relu_term_negative_slope = 0.0f;
  s = zrkcnn_hyper_float(hyper, "relu_term_negative_slope", &p->relu_term_negative_slope);
  if (s != kPresent && s != kAbsent) return s;

  ZRKCNN_BLOB read[2] = {};
  const int32_t expected = p->bias_term ? 2 : 1;
  s = zrkcnn_read_param_blobs(blobs, desc->blobs_size, read, expected, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  // One kernel_h x kernel_w filter per channel: the kernels take the window
  // from the weights, the shapes from the text, so the two must agree.
  const ZRKCNN_BLOB& w = read[0];
  const uint64_t channels = (uint64_t)(w.n < 0 ? 0 : w.n) * (uint64_t)(w.c < 0 ? 0 : w.c);
  if (w.h != p->kernel_h || w.w != p->kernel_w || channels < 1 || channels > INT32_MAX) {
    return ZRKCNN_ERR_VALUE;
  }
  if (p->bias_term && count_of(read[1]) != channels) return ZRKCNN_ERR_VALUE;
  m->weight = read[0];
  p->weight = zrkcnn_dw_view(&m->weight);
  if (p->bias_term) {
    m->bias = read[1];
    p->bias = zrkcnn_dw_view(&m->bias);
  }
  p->kernel_area = p->kernel_h * p->kernel_w;  // fits: the weights' count is an i32
  return 0;
}

int32_t zrkcnn_dwconv_compute_shape(const ZRKCNN_DWCONV_PARAM* p, ZRKCNN_LAYER* layer,
                                    uint64_t top_capacity, ZRKCNN_DWCONV_SHAPE* out) {
  if (!layer || !out) return ZRKCNN_ERR_NULL;
  if (!p) return ZRKCNN_ERR_VALUE;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim != 4 || b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  // The weights hold one filter per channel; another channel count would
  // read filters that are not there (or leave channels without one).
  if ((uint64_t)b->c != (uint64_t)p->weight.n * (uint64_t)p->weight.c ||
      p->weight.h != p->kernel_h || p->weight.w != p->kernel_w) {
    return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_DW_SIZES sz;
  if (zrkcnn_dw_sizes(b->n, b->c, b->h, b->w, p->kernel_h, p->kernel_w, p->stride_h, p->stride_w,
                      p->pad_h, p->pad_w, p->dilation_h, p->dilation_w, 1, &sz) != ZRK_OK) {
    return ZRKCNN_ERR_VALUE;
  }
  // Every blob's element count is an i32 in the engine.
  if (sz.output_floats > (uint64_t)INT32_MAX || sz.output_floats > top_capacity) {
    return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_DWCONV_SHAPE s = {};
  s.batch = b->n;
  s.in_c = b->c;
  s.in_h = b->h;
  s.in_w = b->w;
  s.out_c = b->c;  // not num_output
  s.out_h = sz.out_h;
  s.out_w = sz.out_w;
  s.kernel_area = p->kernel_h * p->kernel_w;
  s.top_count = sz.output_floats;

  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = 4;
  top->n = s.batch;
  top->c = s.out_c;
  top->h = s.out_h;
  top->w = s.out_w;
  top->data_type = ZRKCNN_DT_F32;
  *out = s;
  return 0;
}

ZRKCNN_MODEL_SLOTS(dwconv, DwconvShell)

int32_t zrkcnn_dwconv_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return zrkcnn_dwconv_forward_gpu(instance_data, layer);
#else
  return zrkcnn_dwconv_forward_cpu(instance_data, layer);
#endif
}

}  // extern "C"

// ---- GPU build: instance slots ---------------------------------------------------
#if ZRK_WITH_CUDA

namespace {

constexpr uint64_t kInstanceBytes = 128;

struct DwGpu {
  const ZRKCNN_DWCONV_PARAM* param;
  ZRKCNN_DWCONV_SHAPE shape;
  uint64_t top_capacity;  // elements laid for the top at creation
};
static_assert(sizeof(DwGpu) <= kInstanceBytes, "the instance record fits its 128 bytes");

}  // namespace

extern "C" {

int32_t zrkcnn_dwconv_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  DwGpu* in = static_cast<DwGpu*>(instance_data);
  return zrkcnn_dwconv_compute_shape(in->param, layer, in->top_capacity, &in->shape);
}

int32_t zrkcnn_dwconv_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc) return ZRKCNN_ERR_NULL;
  DwGpu local = {};
  local.param = static_cast<const ZRKCNN_DWCONV_PARAM*>(layer->desc->model_data);
  local.top_capacity = UINT64_MAX;
  const int32_t s = zrkcnn_dwconv_reshape(&local, layer);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], kInstanceBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[2], zrk_round128_u(local.shape.top_count * 4), 128, 0,
                      ZRK_MEM_DEVICE);
  return 0;
}

int32_t zrkcnn_dwconv_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc) return ZRKCNN_ERR_NULL;
  DwGpu* in = static_cast<DwGpu*>(zrkcnn_pool_alloc(&pools[0], kInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  in->param = static_cast<const ZRKCNN_DWCONV_PARAM*>(layer->desc->model_data);
  in->top_capacity = UINT64_MAX;
  int32_t s = zrkcnn_dwconv_reshape(in, layer);
  if (s != 0) return s;
  s = zrkcnn_blob_alloc(&layer->tops[0], nullptr, &pools[2], 128, 128);
  if (s != 0) return s;
  in->top_capacity = in->shape.top_count;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_dwconv_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const DwGpu* in = static_cast<const DwGpu*>(instance_data);
  const ZRKCNN_DWCONV_PARAM* p = in->param;
  if (!p) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  if (!b) return ZRKCNN_ERR_NULL;
  const ZRKCNN_DWCONV_SHAPE& g = in->shape;
  // The forward trusts the latest reshape only.
  if (b->n != g.batch || b->c != g.in_c || b->h != g.in_h || b->w != g.in_w || t->n != g.batch ||
      t->c != g.out_c || t->h != g.out_h || t->w != g.out_w) {
    return ZRKCNN_ERR_VALUE;
  }
  const bool half = b->data_type == ZRKCNN_DT_F16;
  ZRKCNN_DWCONV_GPU_ARGS a = {};
  a.input = static_cast<const float*>(half ? b->half : b->device);
  // The param is the model record's first member.
  const ZRKCNN_DWCONV_MODEL* m = reinterpret_cast<const ZRKCNN_DWCONV_MODEL*>(p);
  a.weights = static_cast<const float*>(half ? m->weight.half : m->weight.device);
  a.bias = static_cast<const float*>(half ? m->bias.half : m->bias.device);
  a.output = static_cast<float*>(half ? t->half : t->device);
  if (!a.input || !a.weights) return ZRKCNN_ERR_NULL;
  a.count = g.top_count;
  a.in_c = g.in_c;
  a.in_h = g.in_h;
  a.in_w = g.in_w;
  a.kernel_h = p->weight.h;
  a.kernel_w = p->weight.w;
  a.pad_h = p->pad_h;
  a.pad_w = p->pad_w;
  a.stride_h = p->stride_h;
  a.stride_w = p->stride_w;
  a.dilation_h = p->dilation_h;
  a.dilation_w = p->dilation_w;
  a.out_h = g.out_h;
  a.out_w = g.out_w;
  a.negative_slope = p->relu_term_negative_slope;
  a.bias_term = p->bias_term;
  a.relu_term = p->relu_term;
  a.data_type = b->data_type;
  return zrkcnn_gpu_dwconv(&a);
}

}  // extern "C"

#endif  // ZRK_WITH_CUDA
