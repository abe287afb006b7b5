// LRN layer: local response normalisation across channels,
//   top[c] = bottom[c] * (1 + alpha / n * sum of bottom[j]^2, |j - c| <= (n - 1) / 2)^-beta,
// into storage of its own.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/own_top_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cudnn.h>

#include "zrkcnn/cuda/lrn_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

// Reads the layer's text into a small model record, then scales each value by a power of the
// squared sum over its neighbouring channels. parse refuses unusable settings, zrkcnn_lrn_reshape
// gives the top the bottom's shape and checks it against the instance's capacity, and
// zrkcnn_lrn_forward repeats that reshape before it computes anything. The work then goes to
// lrn_gpu in a CUDA build, otherwise to lrn_image once per image. Bottom and top must not overlap,
// because lrn_image uses the top as scratch while it still reads the bottom.
constexpr int32_t kAcrossChannels = 0;
constexpr int32_t kTokenBytes = 256;  // a region token holds at most 255 characters

struct LrnModel {
  int32_t region;
  int32_t local_size;
  double alpha;
  double beta;
};
static_assert(sizeof(LrnModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct LrnInstance {
  const LrnModel* model;
  // Counted in elements, not bytes; the value kUnset switches off the size check in
  // zrkcnn_lrn_reshape.
  uint64_t capacity;
};

// Folds ASCII letters only, so the result does not depend on the locale, and a NUL never equals a
// letter.
bool ieq(char a, char b) {
  if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
  if (b >= 'a' && b <= 'z') b = (char)(b - 'a' + 'A');
  return a == b;
}

// Each optional setting gets its default before the read; status 0 and 1 are both accepted, and
// any other status refuses the layer.
int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, LrnModel* m) {
  if (desc->bottom_count != 1 || desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
  m->region = kAcrossChannels;
  // One byte more than a token may hold tells a longer token from a full one.
  char token[kTokenBytes + 1] = {};
  int32_t s = zrkcnn_hyper_text(hyper, "norm_region", token, kTokenBytes + 1);
  if (s == 0) {
    if (std::strlen(token) > (size_t)kTokenBytes - 1) return ZRKCNN_ERR_GRAPH;
    static const char kAcross[] = "ACROSS_CHANNELS";
    // sizeof counts the closing NUL, hence the - 1: 15 characters are compared.
    for (size_t i = 0; i < sizeof kAcross - 1; ++i) {
      if (!ieq(token[i], kAcross[i])) return ZRKCNN_ERR_GRAPH;  // also stops at the NUL
    }
  } else if (s != 1) {
    return ZRKCNN_ERR_GRAPH;
  }
  m->local_size = 5;
  s = zrkcnn_hyper_int(hyper, "local_size", &m->local_size);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  // An odd window reaches equally far to both sides: 5 gives (5 - 1) / 2 = 2 channels each way. An
  // even 4 would give 1 each way, so three channels would be summed while alpha is divided by
  // four.
  if (m->local_size <= 0 || m->local_size % 2 == 0) return ZRKCNN_ERR_GRAPH;
  m->alpha = 1.0;
  s = hyper_double(hyper, "alpha", &m->alpha);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  m->beta = 0.75;
  s = hyper_double(hyper, "beta", &m->beta);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  return 0;
}

// One image of C planes of `plane` floats. The running sum of squares lives
// in the top's last plane, each element read before it is overwritten.
void lrn_image(const float* x, float* y, int32_t channels, uint64_t plane, int32_t size,
               float scale, float neg_beta) {
  const int32_t d = (size - 1) / 2;
  // Only the last pass, c = channels - 1, writes results into this plane, so the sum survives all
  // earlier passes without extra memory. Needs channels >= 1, which the forward ensures by
  // returning early on an empty bottom.
  float* sum = y + (uint64_t)(channels - 1) * plane;
  for (uint64_t s = 0; s < plane; ++s) sum[s] = 0.0f;
  // Loads planes 0 to d - 1; plane d enters in the first pass below. The cap stops a window wider
  // than the image from reading past the last channel.
  const int32_t first = channels < d ? channels : d;
  for (int32_t j = 0; j < first; ++j) {
    const float* xj = x + (uint64_t)j * plane;
    for (uint64_t s = 0; s < plane; ++s) sum[s] += xj[s] * xj[s];
  }
  for (int32_t c = 0; c < channels; ++c) {
    // With 4 channels and size 3, d is 1: the sum starts as plane 0, c = 0 adds plane 1, c = 1
    // adds plane 2, c = 2 adds plane 3 and drops plane 0, and c = 3 only drops plane 1.
    if (c + d < channels) {
      const float* xa = x + (uint64_t)(c + d) * plane;
      for (uint64_t s = 0; s < plane; ++s) sum[s] += xa[s] * xa[s];
    }
    if (c - d - 1 >= 0) {
      const float* xr = x + (uint64_t)(c - d - 1) * plane;
      for (uint64_t s = 0; s < plane; ++s) sum[s] -= xr[s] * xr[s];
    }
    const float* xc = x + (uint64_t)c * plane;
    float* yc = y + (uint64_t)c * plane;
    for (uint64_t s = 0; s < plane; ++s) {
      const float acc = sum[s];
      // With alpha 1, size 5 and five channels of value 1 in the window, scale is 0.2, the base is
      // 1 + 0.2 * 5 = 2, and beta 0.75 gives a factor of about 0.595. Near the first and last
      // channel fewer planes are summed, but scale stays the same.
      yc[s] = xc[s] * std::pow(1.0f + scale * acc, neg_beta);
    }
  }
}

#if ZRK_WITH_CUDA
// cuDNN where its limits allow the parameters (window 1 to 16, beta from
// 0.01), else the engine's kernel: both builds accept every odd window.
int32_t lrn_gpu(const ZRKCNN_LAYER_CTX* ctx, const ZRKCNN_BLOB* b, ZRKCNN_BLOB* top,
                const LrnModel* m) {
  const float* x = static_cast<const float*>(b->device);
  float* y = static_cast<float*>(top->device);
  if (m->local_size < CUDNN_LRN_MIN_N || m->local_size > CUDNN_LRN_MAX_N ||
      m->beta < CUDNN_LRN_MIN_BETA) {
    // The kernel takes alpha already divided by the window and beta already negated, as lrn_image
    // does, whereas cuDNN below gets both as the model holds them. This path needs nothing from
    // ctx, so ctx is checked only after it.
    return zrkcnn_gpu_lrn_across(x, y, b->n, b->c, b->h, b->w, m->local_size,
                                 (float)m->alpha / (float)m->local_size, (float)-m->beta);
  }
  if (!ctx || !ctx->cudnn || !ctx->lrn_desc || !ctx->tensor_desc[0] || !ctx->tensor_desc[1]) {
    return ZRKCNN_ERR_NULL;
  }
  auto handle = static_cast<cudnnHandle_t>(ctx->cudnn);
  auto lrn = static_cast<cudnnLRNDescriptor_t>(ctx->lrn_desc);
  auto x_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
  auto y_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
  // The descriptors belong to the context, so their contents are set again on every call; 1.0 is
  // the constant term of the base.
  cudnnStatus_t st = cudnnSetLRNDescriptor(lrn, (unsigned)m->local_size, m->alpha, m->beta, 1.0);
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetTensor4dDescriptor(x_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, b->n, b->c,
                                    b->h, b->w);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetTensor4dDescriptor(y_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, top->n, top->c,
                                    top->h, top->w);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    // A result factor of one and a top factor of zero make cuDNN overwrite the top instead of
    // blending with its old values.
    const float one = 1.0f, zero = 0.0f;
    st = cudnnLRNCrossChannelForward(handle, lrn, CUDNN_LRN_CROSS_CHANNEL_DIM1, &one, x_desc, x,
                                     &zero, y_desc, y);
  }
  return zrkcnn_cudnn_status_to_code((int32_t)st);
}
#endif

struct LrnShell : zrkcnn_shell::ModelTraits<LrnModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, LrnModel* m) {
    // The :: is needed: a plain parse would find this member and hide the file's function.
    return ::parse(a.hyper, a.desc, m);
  }
};

using LrnInstanceShell = OwnTopTraits<LrnInstance, zrkcnn_lrn_reshape>;

}  // namespace

extern "C" {

int32_t zrkcnn_lrn_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim != 4) return ZRKCNN_ERR_GRAPH;
  uint64_t count = 0;
  if (!element_count(b, &count)) return ZRKCNN_ERR_VALUE;
  const auto* inst = static_cast<const LrnInstance*>(instance_data);
  // A null instance asks for the shape only, so no storage limit applies; a count equal to the
  // capacity still fits.
  if (inst && inst->capacity != kUnset && count > inst->capacity) return ZRKCNN_ERR_VALUE;
  copy_shape(&layer->tops[0], b, ZRKCNN_DT_F32);
  return 0;
}

ZRKCNN_SHELL_SLOTS(lrn, LrnShell, LrnInstanceShell)

int32_t zrkcnn_lrn_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const LrnModel* m = static_cast<const LrnInstance*>(instance_data)->model;
  if (!m) return ZRKCNN_ERR_NULL;
  // The bottom may have changed shape since the last run, so the capacity check must pass before
  // anything is written.
  const int32_t s = zrkcnn_lrn_reshape(instance_data, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (m->region != kAcrossChannels) return ZRKCNN_ERR_GRAPH;
  // A bottom of another data type, or one without elements, returns success with the top's shape
  // set and its values untouched.
  if (b->data_type != ZRKCNN_DT_F32 || count_or_zero(b) == 0) return 0;
  if (!data_of(b) || !data_of(top)) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  return lrn_gpu(layer->ctx, b, top, m);
#else
  const uint64_t plane = (uint64_t)b->h * (uint64_t)b->w;
  const uint64_t image = plane * (uint64_t)b->c;
  const float scale = (float)m->alpha / (float)m->local_size;
  const float neg_beta = (float)-m->beta;
  const float* x = static_cast<const float*>(b->host);
  float* y = static_cast<float*>(top->host);
  for (int32_t i = 0; i < b->n; ++i) {
    lrn_image(x + (uint64_t)i * image, y + (uint64_t)i * image, b->c, plane, m->local_size,
              scale, neg_beta);
  }
  return 0;
#endif
}

}  // extern "C"
