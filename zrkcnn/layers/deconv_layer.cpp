// Deconvolution layer (transposed convolution): per image and group the
// column matrix C_g = W_gᵀ X_g, then col2im adds the columns back into the
// output and the bias is added per channel. "is_tf" computes the full
// unpadded result and keeps its top-left deconv_output_size square.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/conv_layer.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cublas_v2.h>

#include "zrkcnn/cuda/conv_gpu.h"
#include "zrkcnn/cuda/gpu_vector.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#else
#include "cpukernels/gemm/zrk_gemm.h"
#include "zrkcnn/cpu/conv_im2col.h"
#include "zrkcnn/cpu/zrkcnn_blas.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"
#endif

namespace {

// Reads the hyper-parameters and weight blobs into a DeconvParam, derives every size from the
// bottom's shape, and runs the transposed convolution on the CPU or the GPU. The memory query and
// create both go through make_plan, so the bytes asked for and the buffers carved come from the
// same arithmetic. Create records capacities in floats; each forward recomputes the shape and
// refuses one that outgrows them. Per image the data goes from the bottom through the matrix
// product into col, then through col2im into the top, or into full when a crop follows. The
// weights must be loaded before create, because the packed CPU road copies them there.
constexpr uint64_t kParamBytes = 384;
constexpr uint64_t kInstanceBytes = 256;
constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = 1;

struct DeconvParam {
  ZRKCNN_BLOB weights;  // in_c x (num_output / group) x kernel_h x kernel_w
  ZRKCNN_BLOB bias;
  int32_t bias_term;
  int32_t num_output;
  int32_t group;
  int32_t pad_h, pad_w;
  int32_t kernel_h, kernel_w;
  int32_t stride_h, stride_w;
  int32_t dilation_h, dilation_w;
  int32_t is_tf;
  // Either 0 or 1. With 1 the parser zeroes both pads and requires deconv_output_size to be at
  // least 1; with 0 that size has no effect.
  int32_t deconv_output_size;
};
static_assert(sizeof(DeconvParam) <= kParamBytes, "the parameter record fits its 384 bytes");

// Shapes for the current input (instance data).
struct DeconvShape {
  int32_t batch, in_c, in_h, in_w;
  // Size of the uncropped result. It equals top_h x top_w unless is_tf is set.
  int32_t full_h, full_w;
  int32_t top_c, top_h, top_w;
  int32_t col_rows;      // (num_output / group) * kernel_h * kernel_w: M of the product
  int32_t in_per_group;  // in_c / group: K of the product
  int32_t in_hw;         // N of the product
  int32_t pointwise;
};

// Lives in a zeroed block of pool 0, so a pointer create has not set stays null and a capacity
// stays 0. The model pointer marks the record as usable, see instance_of.
struct DeconvInstance {
  const DeconvParam* model;
  DeconvShape shape;
  float* col;
  float* full;
  float* full_spare;
  // Fixed at create from the shape of that moment; later shapes may be smaller but not larger.
  uint64_t col_cap, full_cap, top_cap;  // floats
  float* packed;
  uint8_t* workspace;
  uint64_t workspace_bytes;
  // Set once every group's weights are packed; forward_cpu picks the product road by it.
  int32_t packed_laid;
  int32_t avx_add;  // the bias on the AVX road: the layer's record and this processor allow it
};
static_assert(sizeof(DeconvInstance) <= kInstanceBytes, "the instance record fits its 256 bytes");

// A negative dimension gives 0, which can never match the bias count because num_output is at
// least 1.
uint64_t count_of(const ZRKCNN_BLOB& b) {
  if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

// Fills the record from the text first and then checks the blobs against it. Optional keys get
// their default before the read, so an absent key keeps it, while an unreadable one ends the parse
// with the reader's status.
int32_t parse_param(const char* hyper, const void* blobs, uint64_t blobs_size, DeconvParam* p) {
  std::memset(p, 0, sizeof(*p));
  int32_t s =
      zrkcnn_parse_kernel_params(hyper, &p->kernel_w, &p->kernel_h, &p->pad_w, &p->pad_h,
                                 &p->stride_w, &p->stride_h, &p->dilation_w, &p->dilation_h);
  if (s != 0) return s;
  // Dilations of 0 or less would fold the window onto itself or backwards.
  if (p->kernel_w < 1 || p->kernel_h < 1 || p->pad_w < 0 || p->pad_h < 0 || p->stride_w < 1 ||
      p->stride_h < 1 || p->dilation_w < 1 || p->dilation_h < 1) {
    return ZRKCNN_ERR_VALUE;
  }
  s = zrkcnn_hyper_int(hyper, "num_output", &p->num_output);
  // No default exists for the channel count, so here a missing key is an error.
  if (s == kAbsent) return ZRKCNN_ERR_GRAPH;
  if (s != kPresent) return s;
  if (p->num_output < 1) return ZRKCNN_ERR_VALUE;
  p->bias_term = 1;
  s = zrkcnn_hyper_int(hyper, "bias_term", &p->bias_term);
  if (s != kPresent && s != kAbsent) return s;
  // The cast turns negatives into large numbers, so one comparison leaves only 0 and 1: -1 becomes
  // 4294967295 and is refused.
  if ((uint32_t)p->bias_term > 1) return ZRKCNN_ERR_VALUE;
  p->group = 1;
  s = zrkcnn_hyper_int(hyper, "group", &p->group);
  if (s != kPresent && s != kAbsent) return s;
  if (p->group < 1) return ZRKCNN_ERR_VALUE;
  s = zrkcnn_hyper_int(hyper, "is_tf", &p->is_tf);
  if (s != kPresent && s != kAbsent) return s;
  if ((uint32_t)p->is_tf > 1) return ZRKCNN_ERR_VALUE;
  // Must come before any size is computed: the crop works on the unpadded result.
  if (p->is_tf) p->pad_h = p->pad_w = 0;
  s = zrkcnn_hyper_int(hyper, "deconv_output_size", &p->deconv_output_size);
  if (s != kPresent && s != kAbsent) return s;
  if (p->is_tf && p->deconv_output_size < 1) return ZRKCNN_ERR_VALUE;
  // Each group must own whole output channels.
  if (p->num_output % p->group != 0) return ZRKCNN_ERR_VALUE;

  ZRKCNN_BLOB read[2] = {};
  // Without a bias term exactly one blob is expected, so bias stays zeroed in the record.
  const int32_t expected = p->bias_term ? 2 : 1;
  s = zrkcnn_read_param_blobs(blobs, blobs_size, read, expected, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  const ZRKCNN_BLOB& w = read[0];
  // Compared in 64 bits so the product cannot wrap. With num_output 64 and group 2 the weights
  // must have c = 32. The match with the input channels waits for compute_shape, where the bottom
  // is known.
  if (w.n < 1 || (int64_t)w.c * p->group != p->num_output || w.h != p->kernel_h ||
      w.w != p->kernel_w) {
    return ZRKCNN_ERR_VALUE;
  }
  if (p->bias_term && count_of(read[1]) != (uint64_t)p->num_output) return ZRKCNN_ERR_VALUE;
  p->weights = read[0];
  if (p->bias_term) p->bias = read[1];
  return 0;
}

// In this case col2im would only copy: each column holds one value per channel and lands on its
// own pixel. The product can then go straight into the output. Dilation is not tested because it
// is multiplied by kernel - 1, which is 0 here.
bool is_pointwise(const DeconvParam* p) {
  return p->kernel_h == 1 && p->kernel_w == 1 && p->stride_h == 1 && p->stride_w == 1 &&
         p->pad_h == 0 && p->pad_w == 0;
}

uint64_t full_count(const DeconvShape& s, const DeconvParam* p) {
  return (uint64_t)s.batch * (uint64_t)p->num_output * (uint64_t)s.full_h * (uint64_t)s.full_w;
}
uint64_t top_count(const DeconvShape& s) {
  return (uint64_t)s.batch * (uint64_t)s.top_c * (uint64_t)s.top_h * (uint64_t)s.top_w;
}
// Covers all groups of one image. The batch is left out because the forward pass reuses the buffer
// for each image.
uint64_t col_count(const DeconvShape& s, const DeconvParam* p) {
  return (uint64_t)s.col_rows * (uint64_t)p->group * (uint64_t)s.in_hw;
}

// Slot 6 arithmetic; writes the top's shape.
int32_t compute_shape(const DeconvParam* p, ZRKCNN_LAYER* layer, DeconvShape* out) {
  // Guards the remainder and the division by group further down.
  if (p->group < 1) return ZRKCNN_ERR_VALUE;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim != 4 || b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  DeconvShape s = {};
  s.batch = b->n;
  s.in_c = b->c;
  s.in_h = b->h;
  s.in_w = b->w;
  // The weights hold one row per input channel.
  if (p->weights.n != s.in_c || s.in_c % p->group != 0) return ZRKCNN_ERR_VALUE;
  // Inverse of the convolution size formula, in 64 bits. For in_h 4, stride 2, kernel 4, dilation
  // 1 and pad 1 it gives 3 * 2 + 3 * 1 - 2 + 1 = 8.
  const int64_t full_h = (int64_t)(s.in_h - 1) * p->stride_h +
                         (int64_t)(p->kernel_h - 1) * p->dilation_h - 2 * (int64_t)p->pad_h + 1;
  const int64_t full_w = (int64_t)(s.in_w - 1) * p->stride_w +
                         (int64_t)(p->kernel_w - 1) * p->dilation_w - 2 * (int64_t)p->pad_w + 1;
  // Large pads can eat the whole result: input 1, kernel 1 and pad 1 give -1.
  if (full_h < 1 || full_w < 1 || full_h > INT32_MAX || full_w > INT32_MAX) return ZRKCNN_ERR_VALUE;
  s.full_h = (int32_t)full_h;
  s.full_w = (int32_t)full_w;
  s.top_c = p->num_output;
  if (p->is_tf) {
    // The kept window must lie inside the full result.
    if (p->deconv_output_size > s.full_h || p->deconv_output_size > s.full_w) {
      return ZRKCNN_ERR_VALUE;
    }
    s.top_h = s.top_w = p->deconv_output_size;
  } else {
    s.top_h = s.full_h;
    s.top_w = s.full_w;
  }
  s.col_rows = (int32_t)((int64_t)p->weights.c * p->kernel_h * p->kernel_w);  // fits: a blob count
  s.in_per_group = s.in_c / p->group;
  const int64_t in_hw = (int64_t)s.in_h * s.in_w;
  if (in_hw > INT32_MAX) return ZRKCNN_ERR_VALUE;
  s.in_hw = (int32_t)in_hw;
  s.pointwise = is_pointwise(p) ? 1 : 0;
  // Refused before the top is touched, so a failure in this function leaves the layer's top as it
  // was.
  if (full_count(s, p) > (uint64_t)INT32_MAX || top_count(s) > (uint64_t)INT32_MAX ||
      col_count(s, p) > (uint64_t)INT32_MAX) {
    return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = 4;
  top->n = s.batch;
  top->c = s.top_c;
  top->h = s.top_h;
  top->w = s.top_w;
  top->data_type = ZRKCNN_DT_F32;
  *out = s;
  return 0;
}

// The result is also null while the descriptor has no model data, so callers test the pointer and
// not the layer.
const DeconvParam* model_of(const ZRKCNN_LAYER* layer) {
  return layer && layer->desc ? static_cast<const DeconvParam*>(layer->desc->model_data) : nullptr;
}

// Bytes of the instance's buffers in pool 1 (CPU) / 2 (GPU) and pool 0.
struct Plan {
  DeconvShape shape;
  uint64_t top_bytes, col_bytes, full_bytes, ws_bytes, packed_bytes;
  int32_t packed;
};

// Writes the top's dimensions as a side effect of compute_shape; create relies on that when it
// allocates the top right afterwards.
int32_t make_plan(const DeconvParam* p, ZRKCNN_LAYER* layer, Plan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  const int32_t s = compute_shape(p, layer, &plan->shape);
  if (s != 0) return s;
  const DeconvShape& sh = plan->shape;
  // Four bytes per float, rounded to the 128-byte alignment of the carves so that the sizes can
  // simply be summed: 100 floats are 400 bytes and count as 512.
  plan->top_bytes = zrk_round128_u(top_count(sh) * 4);
  // Stays 0 for a pointwise layer, and create then carves no column buffer.
  if (!sh.pointwise) plan->col_bytes = zrk_round128_u(col_count(sh, p) * 4);
  plan->full_bytes = zrk_round128_u(full_count(sh, p) * 4);
#if !ZRK_WITH_CUDA
  if (zrkcnn_cpu_packed_path(layer)) {
    plan->packed = 1;
    // Packing keeps the float count, so a group starts at the same offset in the packed copy as in
    // the weights.
    plan->packed_bytes = zrk_round128_u(count_of(p->weights) * 4);
    int64_t total = 0;
    // Thread counts below 1 are sized as one thread.
    zrkcnn_gemm_workspace_size(sh.in_hw, sh.in_per_group, layer->threads > 1 ? layer->threads : 1,
                               &total, nullptr);
    plan->ws_bytes = (uint64_t)total;
  }
#endif
  return 0;
}

// The new shape is stored only after it fits, so a refused one leaves in->shape unchanged. The
// pointwise flag depends on the parameters alone, so a layer created without col never comes to
// need it.
int32_t reshape_instance(DeconvInstance* in, ZRKCNN_LAYER* layer) {
  DeconvShape sh;
  const int32_t s = compute_shape(in->model, layer, &sh);
  if (s != 0) return s;
  if (top_count(sh) > in->top_cap || full_count(sh, in->model) > in->full_cap ||
      (!sh.pointwise && col_count(sh, in->model) > in->col_cap)) {
    return ZRKCNN_ERR_VALUE;
  }
  in->shape = sh;
  return 0;
}

// Create sets the model only after its plan succeeded; a null or unfinished record yields null.
DeconvInstance* instance_of(void* data) {
  auto* in = static_cast<DeconvInstance*>(data);
  return in && in->model ? in : nullptr;
}

float* carve(ZRKCNN_POOL* pool, uint64_t bytes) {
  return static_cast<float*>(zrkcnn_pool_alloc(pool, bytes, 128, 0));
}

#if !ZRK_WITH_CUDA
// Runs image by image: one product per group, col2im over all groups, then the bias. The is_tf
// crop follows in a second pass, since full holds the whole batch.
int32_t forward_cpu(DeconvInstance* in, ZRKCNN_LAYER* layer) {
  const DeconvParam* p = in->model;
  const DeconvShape& sh = in->shape;
  const float* input = static_cast<const float*>(layer->bottoms[0]->host);
  float* top = static_cast<float*>(layer->tops[0].host);
  const float* weights = static_cast<const float*>(p->weights.host);
  const float* bias = p->bias_term ? static_cast<const float*>(p->bias.host) : nullptr;
  if (!input || !top || !weights || (p->bias_term && !bias) || !in->full) return ZRKCNN_ERR_NULL;
  if (!sh.pointwise && !in->col) return ZRKCNN_ERR_NULL;
  if (layer->bottoms[0]->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  // Both roads were chosen at create from the layer's CPU record.
  const bool packed = in->packed_laid != 0;
  const bool avx_add = in->avx_add != 0;
  const int32_t M = sh.col_rows, N = sh.in_hw, K = sh.in_per_group;
  const int64_t full_plane = (int64_t)sh.full_h * sh.full_w;
  // Floats per output image. The full size serves both destinations, because without is_tf the top
  // has exactly that size.
  const int64_t d_image = (int64_t)p->num_output * full_plane;
  const int64_t in_image = (int64_t)sh.in_c * N;
  for (int32_t n = 0; n < sh.batch; ++n) {
    float* D = (p->is_tf ? in->full : top) + n * d_image;
    const float* X = input + n * in_image;
    for (int32_t g = 0; g < p->group; ++g) {
      // A group fills M * N floats. In the pointwise case M is num_output / group and N the pixel
      // count, so the block is exactly that group's output planes. Otherwise the groups lie one
      // after another in col, as col2im expects them.
      float* C = sh.pointwise ? D + (int64_t)g * M * N : in->col + (int64_t)g * M * N;
      // A group owns K input channels with M weights each. For in_c 8, group 2, 32 output channels
      // per group and a 4 x 4 kernel, K is 4 and M is 512, so group 1 starts at 2048.
      const int64_t w_off = (int64_t)g * M * K;
      if (packed) {
        ZRKCNN_GEMM_TASK t = {};
        t.M = M;
        t.N = N;
        t.K = K;
        t.ldb = t.ldc = N;
        t.packed_a = in->packed + w_off;
        t.b = X + (int64_t)g * K * N;
        t.c = C;
        const int32_t s =
            zrkcnn_cpu_packed_product(layer, &t, 0, in->workspace, in->workspace_bytes);
        if (s != 0) return s;
      } else {
        // The weights are stored as K rows of M, hence the leading dimension M for the transposed
        // operand, while X and C have rows of N.
        zrkcnn_blas_sgemm(layer, 1, 0, M, N, K, weights + w_off, M, X + (int64_t)g * K * N, N, C,
                          N);
      }
    }
    if (!sh.pointwise) {
      // Runs after the group loop because it reads the columns of all num_output channels at once.
      zrkcnn_col2im(in->col, p->num_output, sh.full_h, sh.full_w, p->kernel_h, p->kernel_w,
                    p->pad_h, p->pad_w, p->stride_h, p->stride_w, p->dilation_h, p->dilation_w,
                    sh.in_h, sh.in_w, D);
    }
    // Added after col2im has summed the overlapping windows; put into the columns, the bias would
    // count once for every window that covers a pixel.
    if (bias) {
      if (avx_add)
        zrkcnn_vec_add_channel_avx(D, bias, sh.full_h, sh.full_w, p->num_output);
      else
        zrkcnn_vec_add_channel(D, bias, sh.full_h, sh.full_w, p->num_output);
    }
  }
  // Keeps the top-left top_h x top_w part of each plane. The strides differ on the two sides:
  // d_image in full, the cropped image size in the top.
  if (p->is_tf) {
    for (int32_t n = 0; n < sh.batch; ++n) {
      zrkcnn_crop_planes(in->full + n * d_image, p->num_output, sh.full_h, sh.full_w,
                         top + (int64_t)n * p->num_output * sh.top_h * sh.top_w, sh.top_h,
                         sh.top_w);
    }
  }
  return 0;
}
#endif

#if ZRK_WITH_CUDA
// Same steps and offsets as forward_cpu on device memory, with every call's status checked so that
// the first failure ends the pass.
int32_t zrkcnn_deconv_forward_gpu_impl(DeconvInstance* in, ZRKCNN_LAYER* layer) {
  const DeconvParam* p = in->model;
  const DeconvShape& sh = in->shape;
  const ZRKCNN_BLOB* bottom = layer->bottoms[0];
  const bool half = bottom->data_type == ZRKCNN_DT_F16;
  const float* x = static_cast<const float*>(half ? bottom->half : bottom->device);
  const float* w = static_cast<const float*>(half ? p->weights.half : p->weights.device);
  const float* b =
      p->bias_term ? static_cast<const float*>(half ? p->bias.half : p->bias.device) : nullptr;
  float* top = static_cast<float*>(half ? layer->tops[0].half : layer->tops[0].device);
  if (!x || !w || !top || (p->bias_term && !b) || !in->full) return ZRKCNN_ERR_NULL;
  if (!sh.pointwise && !in->col) return ZRKCNN_ERR_NULL;
  // Each matrix product below needs the context's cuBLAS handle.
  if (!layer->ctx || !layer->ctx->cublas) return ZRKCNN_ERR_NULL;
  const int32_t dt = bottom->data_type;
  const int32_t M = sh.col_rows, N = sh.in_hw, K = sh.in_per_group;
  const int64_t full_plane = (int64_t)sh.full_h * sh.full_w;
  const int64_t d_image = (int64_t)p->num_output * full_plane;
  const int64_t in_image = (int64_t)sh.in_c * N;
  int32_t s = 0;
  for (int32_t n = 0; n < sh.batch; ++n) {
    float* D = (p->is_tf ? in->full : top) + n * d_image;
    const float* X = x + n * in_image;
    for (int32_t g = 0; g < p->group; ++g) {
      float* C = sh.pointwise ? D + (int64_t)g * M * N : in->col + (int64_t)g * M * N;
      // A beta of 0 makes the product overwrite C, so what the previous image left in the shared
      // column buffer does not matter.
      s = zrkcnn_gpu_gemm(ZRKCNN_GPU_TRANS, ZRKCNN_GPU_NO_TRANS, M, N, K, 1.0f,
                          w + (int64_t)g * M * K, X + (int64_t)g * K * N, 0.0f, C,
                          layer->ctx->cublas);
      if (s != 0) return s;
    }
    if (!sh.pointwise) {
      s = zrkcnn_col2im_gpu(in->col, dt, p->num_output, sh.full_h, sh.full_w, p->kernel_h,
                            p->kernel_w, p->pad_h, p->pad_w, p->stride_h, p->stride_w,
                            p->dilation_h, p->dilation_w, sh.in_h, sh.in_w, D);
      if (s != 0) return s;
    }
    // Null here means the layer has no bias term; a bias that should exist but has no data was
    // refused above.
    if (b) {
      s = zrkcnn_gpu_deconv_addbias(D, b, dt, (int32_t)full_plane, p->num_output);
      if (s != 0) return s;
    }
  }
  if (p->is_tf) {
    for (int32_t n = 0; n < sh.batch; ++n) {
      s = zrkcnn_crop_gpu(in->full + n * d_image,
                          top + (int64_t)n * p->num_output * sh.top_h * sh.top_w, p->num_output,
                          sh.full_h, sh.full_w, sh.top_h, sh.top_w);
      if (s != 0) return s;
    }
  }
  return 0;
}
#endif

// The weights, and the bias when the layer has one.
struct DeconvShell : zrkcnn_shell::ModelTraits<DeconvParam> {
  static constexpr uint64_t kBytes = kParamBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedDesc;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, DeconvParam* p) {
    return parse_param(a.hyper, a.blobs, a.desc->blobs_size, p);
  }
  // Counts the same blobs in the same order as finish loads them. Changing the list in one place
  // requires the same change in the other.
  static int32_t needs(const DeconvParam& p, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB* const list[2] = {&p.weights, &p.bias};
    zrkcnn_shell::model_blobs_need(list, p.bias_term ? 2 : 1, needs);
    return 0;
  }
  static int32_t finish(DeconvParam* p, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* const list[2] = {&p->weights, &p->bias};
    return zrkcnn_shell::load_model_blobs(pools, a, list, p->bias_term ? 2 : 1);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(deconv, DeconvShell)

int32_t zrkcnn_deconv_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  DeconvInstance* in = instance_of(instance_data);
  // With an instance the new shape must also fit its capacities. Without one only the shape is
  // computed and written to the top, which serves a call made before create.
  if (in) return reshape_instance(in, layer);
  const DeconvParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  DeconvShape sh;
  return compute_shape(p, layer, &sh);
}

// Needs a parsed model and a shaped bottom, since all sizes follow from the two.
int32_t zrkcnn_deconv_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  const DeconvParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  Plan plan;
  const int32_t s = make_plan(p, layer, &plan);
  if (s != 0) return s;
  // One term for each carve that create takes from this pool, with full counted twice for full and
  // full_spare. The workspace is the term not rounded in this code; create carves it last. A new
  // buffer in create needs its term here.
  const uint64_t scratch = plan.top_bytes + plan.col_bytes + 2 * plan.full_bytes + plan.ws_bytes;
  // The packed weights follow the instance record in pool 0. At 256 bytes the record ends on a
  // 128-byte boundary, so they start aligned without padding.
  zrkcnn_set_mem_need(&needs[0], kInstanceBytes + plan.packed_bytes, 128, 1, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], scratch, 128, 1, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], scratch, 128, 1, ZRK_MEM_HOST);
#endif
  return 0;
}

// Carves in the order top, col, full, full_spare, workspace. The caller's pointer is written only
// at the very end, so on failure it keeps its old value.
int32_t zrkcnn_deconv_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !instance_data || !pools) return ZRKCNN_ERR_NULL;
  const DeconvParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  auto* in = static_cast<DeconvInstance*>(zrkcnn_pool_alloc(&pools[0], kInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  Plan plan;
  int32_t s = make_plan(p, layer, &plan);
  if (s != 0) return s;
  in->model = p;
#if ZRK_WITH_CUDA
  ZRKCNN_POOL* scratch = &pools[2];
  s = zrkcnn_blob_alloc(&layer->tops[0], nullptr, scratch, 128, 128);
#else
  ZRKCNN_POOL* scratch = &pools[1];
  s = zrkcnn_blob_alloc(&layer->tops[0], scratch, nullptr, 128, 128);
#endif
  if (s != 0) return s;
  // Capacities count the floats of the shape and not the rounded bytes, so padding never passes as
  // usable room.
  in->top_cap = top_count(plan.shape);
  if (plan.col_bytes) {
    in->col = carve(scratch, plan.col_bytes);
    if (!in->col) return ZRKCNN_ERR_POOL;
    in->col_cap = col_count(plan.shape, p);
  }
  in->full = carve(scratch, plan.full_bytes);
  in->full_spare = carve(scratch, plan.full_bytes);
  if (!in->full || !in->full_spare) return ZRKCNN_ERR_POOL;
  in->full_cap = full_count(plan.shape, p);
#if !ZRK_WITH_CUDA
  // Both conditions must hold: the layer's record asks for AVX and the processor reports it.
  // Otherwise the plain channel add runs.
  in->avx_add = layer->cpu && layer->cpu->avx == 1 && zrkcnn_cpu_levels().avx >= 1 ? 1 : 0;
  if (plan.packed) {
    in->packed = carve(&pools[0], plan.packed_bytes);
    in->workspace = static_cast<uint8_t*>(zrkcnn_pool_alloc(scratch, plan.ws_bytes, 128, 0));
    if (!in->packed || !in->workspace) return ZRKCNN_ERR_POOL;
    in->workspace_bytes = plan.ws_bytes;
    // The packed copy is made once, here. Weights changed after create would not reach the packed
    // road.
    const float* w = static_cast<const float*>(p->weights.host);
    if (!w) return ZRKCNN_ERR_NULL;
    const int32_t M = plan.shape.col_rows, K = plan.shape.in_per_group;
    for (int32_t g = 0; g < p->group; ++g) {
      const int64_t off = (int64_t)g * M * K;
      // Each group is a matrix of its own and is packed separately, at the offset where
      // forward_cpu looks for it.
      zrkcnn_sgemm_pack_a(M, K, w + off, M, 1, in->packed + off);
    }
    in->packed_laid = 1;
  }
#endif
  // Stores the shape in the instance by the same path forward uses, after all capacities are set;
  // run earlier, the comparison with zero capacities would refuse it.
  s = reshape_instance(in, layer);
  if (s != 0) return s;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_deconv_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  DeconvInstance* in = instance_of(instance_data);
  if (!in) return ZRKCNN_ERR_NULL;
  // Picks up a bottom resized since create, and sets the top's shape before any data is written.
  const int32_t s = reshape_instance(in, layer);
  if (s != 0) return s;
#if ZRK_WITH_CUDA
  return zrkcnn_deconv_forward_gpu_impl(in, layer);
#else
  return forward_cpu(in, layer);
#endif
}

}  // extern "C"
