// Pooling and FloorPooling: maximum or average over sliding windows of each
// plane. Pooling rounds the output size up and has a global option;
// FloorPooling rounds towards zero and reports its errors as 0x10000000.
// GPU build: one cuDNN pooling call, then the windows that reach into or past
// the padding are recomputed by our own kernel, so both builds give the CPU
// forward's values there (cuDNN counts an average window's overhang past the
// bottom padding and may fill all-padding windows differently).
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cudnn.h>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

// pooling_layer_avx.cpp: largest of m and row[0..count), eight at a time.
extern "C" float zrkcnn_pool_row_max_avx(const float* row, int64_t count, float m);

namespace {

constexpr uint64_t kRecordBytes = 128;
constexpr int32_t kMax = 0;
constexpr int32_t kAverage = 1;

struct PoolModel {
  int32_t method;
  int32_t global;
  int32_t pad_h, pad_w;
  int32_t stride_h, stride_w;
  int32_t kernel_h, kernel_w;
};
static_assert(sizeof(PoolModel) <= kRecordBytes, "the model record fits its 128 bytes");

// What the latest reshape derived; the kernel of a global layer is the plane
// size, kept here rather than in the model record that nets share.
struct PoolInstance {
  const PoolModel* model;
  int32_t H, W, OH, OW;
  int32_t kernel_h, kernel_w;
};
static_assert(sizeof(PoolInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

// The two types differ only in rounding, the global key and their codes.
struct Flavour {
  bool floor;
  int32_t param_status;  // bad hyper-parameter value
  int32_t shape_status;  // not one 4-D bottom and one top
};
constexpr Flavour kCeil = {false, ZRKCNN_ERR_VALUE, ZRKCNN_ERR_VALUE};
constexpr Flavour kFloor = {true, ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH};

char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch; }

bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text == '\0' || lower(*text) != *prefix) return false;
  }
  return true;
}

int32_t parse(const char* hyper, const Flavour& f, PoolModel* m) {
  int32_t dil_w = 1, dil_h = 1;
  int32_t s = zrkcnn_parse_kernel_params(hyper, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                         &m->stride_w, &m->stride_h, &dil_w, &dil_h);
  if (s != 0) return s;

  m->method = kMax;
  char token[256];
  s = zrkcnn_hyper_text(hyper, "pool", token, (int32_t)sizeof token);
  if (s == 0) {
    if (starts_with_nocase(token, "max")) {
      m->method = kMax;
    } else if (starts_with_nocase(token, "ave")) {
      m->method = kAverage;
    } else {
      return f.param_status;
    }
  } else if (s != 1) {
    return s;
  }

  m->global = 0;
  if (!f.floor) {
    int32_t global = 0;
    s = zrkcnn_hyper_int(hyper, "global_pooling", &global);
    if (s == 0) {
      if (global != 0 && global != 1) return ZRKCNN_ERR_VALUE;
      m->global = global;
    } else if (s != 1) {
      return s;
    }
  }

  // Sizes the forward cannot step or divide by. A global layer replaces its
  // kernel by the plane size, so only its stride and padding matter.
  if (m->stride_h < 1 || m->stride_w < 1 || m->pad_h < 0 || m->pad_w < 0) return f.param_status;
  if (!m->global && (m->kernel_h < 1 || m->kernel_w < 1)) return f.param_status;
  return 0;
}

// Output length of one direction, or -1 when it does not fit an i32.
int64_t out_length(int32_t in, int32_t kernel, int32_t pad, int32_t stride, bool any_pad,
                   bool floor_mode) {
  const int64_t num = 2 * (int64_t)pad + (int64_t)in - (int64_t)kernel;
  const float q = (float)num / (float)stride;
  const float r = floor_mode ? std::trunc(q) : std::ceil(q);
  if (!(std::fabs(r) < 4.0e9f)) return -1;
  const int64_t rounded = (int64_t)r;
  int64_t out = rounded + 1;
  if (any_pad && !(rounded * (int64_t)stride < (int64_t)in + pad)) out = rounded;
  return out <= INT32_MAX ? out : -1;
}

// Shape rule; `inst` may be a scratch record.
int32_t shape_rule(PoolInstance* inst, ZRKCNN_LAYER* layer, const Flavour& f) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return f.shape_status;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->ndim != 4 || b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return f.shape_status;
  const PoolModel* m = inst->model;
  const int32_t kh = m->global ? b->h : m->kernel_h;
  const int32_t kw = m->global ? b->w : m->kernel_w;
  const bool any_pad = m->pad_h > 0 || m->pad_w > 0;
  const int64_t oh = out_length(b->h, kh, m->pad_h, m->stride_h, any_pad, f.floor);
  const int64_t ow = out_length(b->w, kw, m->pad_w, m->stride_w, any_pad, f.floor);
  // A kernel larger than the padded plane can leave no window at all.
  if (oh < 1 || ow < 1) return f.param_status;

  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = 4;
  t->n = b->n;
  t->c = b->c;
  t->h = (int32_t)oh;
  t->w = (int32_t)ow;
  t->data_type = ZRKCNN_DT_F32;
  uint64_t bytes = 0;
  if (!zrkcnn_top_bytes_rounded(t, &bytes)) return f.param_status;
  inst->H = b->h;
  inst->W = b->w;
  inst->OH = (int32_t)oh;
  inst->OW = (int32_t)ow;
  inst->kernel_h = kh;
  inst->kernel_w = kw;
  return 0;
}

template <bool Floor>
struct PoolShell : zrkcnn_shell::ModelTraits<PoolModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, PoolModel* m) {
    return ::parse(a.hyper, Floor ? kFloor : kCeil, m);
  }
};

template <bool Floor>
struct PoolInstanceShell : zrkcnn_shell::ChunkTopTraits<PoolInstance, 1> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t shape(PoolInstance* inst, ZRKCNN_LAYER* layer) {
    return shape_rule(inst, layer, Floor ? kFloor : kCeil);
  }
};

#if !ZRK_WITH_CUDA
struct Window {
  int64_t h0, h1, w0, w1;  // clipped to the plane
  int64_t divisor;         // average: clipped to the padded plane only
};

Window window_at(const PoolInstance& g, const PoolModel& m, int32_t oy, int32_t ox) {
  const int64_t hs = (int64_t)oy * m.stride_h - m.pad_h;
  const int64_t ws = (int64_t)ox * m.stride_w - m.pad_w;
  int64_t he = hs + g.kernel_h, we = ws + g.kernel_w;
  Window win;
  if (m.method == kAverage) {
    he = he < (int64_t)g.H + m.pad_h ? he : (int64_t)g.H + m.pad_h;
    we = we < (int64_t)g.W + m.pad_w ? we : (int64_t)g.W + m.pad_w;
  }
  win.divisor = (he - hs) * (we - ws);
  win.h0 = hs > 0 ? hs : 0;
  win.w0 = ws > 0 ? ws : 0;
  win.h1 = he < g.H ? he : g.H;
  win.w1 = we < g.W ? we : g.W;
  return win;
}

void pool_plane(const PoolInstance& g, const PoolModel& m, const float* in, float* out,
                bool avx) {
  for (int32_t oy = 0; oy < g.OH; ++oy) {
    for (int32_t ox = 0; ox < g.OW; ++ox) {
      const Window win = window_at(g, m, oy, ox);
      float v;
      if (win.h1 <= win.h0 || win.w1 <= win.w0) {
        // No input pixel: wholly in the padding, or past the plane when the
        // rounded-up size adds a window that a stride longer than the kernel
        // places beyond it.
        v = 0.0f;
      } else if (m.method == kMax) {
        v = -FLT_MAX;
        for (int64_t y = win.h0; y < win.h1; ++y) {
          const float* row = in + y * g.W;
          if (avx) {
            v = zrkcnn_pool_row_max_avx(row + win.w0, win.w1 - win.w0, v);
          } else {
            for (int64_t x = win.w0; x < win.w1; ++x) {
              if (row[x] > v) v = row[x];
            }
          }
        }
      } else {
        float sum = 0.0f;
        for (int64_t y = win.h0; y < win.h1; ++y) {
          const float* row = in + y * g.W;
          for (int64_t x = win.w0; x < win.w1; ++x) sum += row[x];
        }
        v = sum / (float)win.divisor;
      }
      out[(int64_t)oy * g.OW + ox] = v;
    }
  }
}
#endif

int32_t forward(void* instance_data, ZRKCNN_LAYER* layer, bool vector_max) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const PoolInstance& g = *static_cast<const PoolInstance*>(instance_data);
  if (!g.model || layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  const PoolModel& m = *g.model;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  // The forward trusts the latest reshape; anything else is refused.
  if (b->h != g.H || b->w != g.W || t->h != g.OH || t->w != g.OW || t->n != b->n ||
      t->c != b->c || b->data_type != ZRKCNN_DT_F32 || t->data_type != ZRKCNN_DT_F32) {
    return ZRKCNN_ERR_VALUE;
  }
  if (m.method != kMax && m.method != kAverage) return ZRKCNN_ERR_VALUE;
  const int64_t planes = (int64_t)b->n * b->c;
  if (planes == 0) return 0;
#if ZRK_WITH_CUDA
  (void)vector_max;
  if (!b->device || !t->device || !layer->ctx) return ZRKCNN_ERR_NULL;
  ZRKCNN_LAYER_CTX* ctx = layer->ctx;
  if (!ctx->cudnn || !ctx->tensor_desc[0] || !ctx->tensor_desc[1] || !ctx->pool_desc) {
    return ZRKCNN_ERR_NULL;
  }
  auto in_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
  auto out_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
  auto pool_desc = static_cast<cudnnPoolingDescriptor_t>(ctx->pool_desc);
  const cudnnPoolingMode_t mode =
      m.method == kMax ? CUDNN_POOLING_MAX : CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING;
  cudnnStatus_t st = cudnnSetTensor4dDescriptor(in_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT,
                                                b->n, b->c, b->h, b->w);
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetTensor4dDescriptor(out_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, b->n, t->c,
                                    t->h, t->w);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    const int window[2] = {g.kernel_h, g.kernel_w};
    const int padding[2] = {m.pad_h, m.pad_w};
    const int strides[2] = {m.stride_h, m.stride_w};
    st = cudnnSetPoolingNdDescriptor(pool_desc, mode, CUDNN_NOT_PROPAGATE_NAN, 2, window, padding,
                                     strides);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    const float alpha = 1.0f, beta = 0.0f;
    st = cudnnPoolingForward(static_cast<cudnnHandle_t>(ctx->cudnn), pool_desc, &alpha, in_desc,
                             b->device, &beta, out_desc, t->device);
  }
  if (st != CUDNN_STATUS_SUCCESS) return zrkcnn_cudnn_status_to_code((int32_t)st);
  ZRKCNN_POOL_GEOMETRY geo = {};
  geo.planes = planes;
  geo.H = g.H;
  geo.W = g.W;
  geo.OH = g.OH;
  geo.OW = g.OW;
  geo.kernel_h = g.kernel_h;
  geo.kernel_w = g.kernel_w;
  geo.stride_h = m.stride_h;
  geo.stride_w = m.stride_w;
  geo.pad_h = m.pad_h;
  geo.pad_w = m.pad_w;
  geo.method = m.method;
  return zrkcnn_gpu_pool_edges(static_cast<const float*>(b->device),
                               static_cast<float*>(t->device), &geo);
#else
  if (!b->host || !t->host) return ZRKCNN_ERR_NULL;
  const bool avx = vector_max && m.method == kMax && layer->cpu && layer->cpu->avx == 1;
  const float* in = static_cast<const float*>(b->host);
  float* out = static_cast<float*>(t->host);
  const int64_t in_plane = (int64_t)g.H * g.W;
  const int64_t out_plane = (int64_t)g.OH * g.OW;
  for (int64_t p = 0; p < planes; ++p) {
    pool_plane(g, m, in + p * in_plane, out + p * out_plane, avx);
  }
  return 0;
#endif
}

}  // namespace

extern "C" {

int32_t zrkcnn_pool_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  return shape_rule(static_cast<PoolInstance*>(instance_data), layer, kCeil);
}
int32_t zrkcnn_floor_pool_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  return shape_rule(static_cast<PoolInstance*>(instance_data), layer, kFloor);
}

ZRKCNN_MODEL_SLOTS(pool, PoolShell<false>)
ZRKCNN_MODEL_SLOTS(floor_pool, PoolShell<true>)

ZRKCNN_INSTANCE_SLOTS(pool, PoolInstanceShell<false>)
ZRKCNN_INSTANCE_SLOTS(floor_pool, PoolInstanceShell<true>)

// Only Pooling scans its maximum rows with vectors; the results are the same.
int32_t zrkcnn_pool_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  return forward(instance_data, layer, true);
}
int32_t zrkcnn_floor_pool_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  return forward(instance_data, layer, false);
}

}  // extern "C"
