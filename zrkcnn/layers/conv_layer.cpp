// Convolution layer: hyper-parameters, parameter blobs and shapes (both
// builds), model slots, and the GPU build's instance slots (cuDNN or im2col
// and cuBLAS). The CPU build's instance slots are in conv_layer_cpu.cpp.
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/conv_layer.h"

#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cublas_v2.h>
#include <cudnn.h>

#include "zrkcnn/cuda/conv_gpu.h"
#include "zrkcnn/cuda/gpu_vector.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = 1;

// Reads an optional integer; an unreadable value gives ZRKCNN_ERR_GRAPH.
int32_t opt_int(const char* hyper, const char* key, int32_t* value) {
  // An absent key is no error and leaves the default in place, so the caller has to store that
  // default before the call.
  const int32_t s = zrkcnn_hyper_int(hyper, key, value);
  return s == kPresent || s == kAbsent ? 0 : s;
}

// A negative size gives 0 rather than a huge product after the unsigned casts, so such a blob
// cannot match a num_output of at least 1.
uint64_t count_of(const ZRKCNN_BLOB& b) {
  if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The weights, and the bias when the layer has one.
struct ConvShell : zrkcnn_shell::ModelTraits<ZRKCNN_CONV_PARAM> {
  static constexpr uint64_t kBytes = ZRKCNN_CONV_PARAM_BYTES;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedDesc;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ZRKCNN_CONV_PARAM* p) {
    return zrkcnn_conv_parse_param(a.hyper, a.blobs, a.desc->blobs_size, p);
  }
  static int32_t needs(const ZRKCNN_CONV_PARAM& p, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB* const list[2] = {&p.weights, &p.bias};
    zrkcnn_shell::model_blobs_need(list, p.bias_term ? 2 : 1, needs);
    return 0;
  }
  static int32_t finish(ZRKCNN_CONV_PARAM* p, const zrkcnn_shell::ModelArgs& a,
                        ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* const list[2] = {&p->weights, &p->bias};
    return zrkcnn_shell::load_model_blobs(pools, a, list, p->bias_term ? 2 : 1);
  }
};

}  // namespace

extern "C" {

// Fills the record in stages: defaults, hyper-parameters, range checks, then blob shapes. On an
// error the record may be partly filled, so it is usable only after a return of 0.
int32_t zrkcnn_conv_parse_param(const char* hyper, const void* blobs, uint64_t blobs_size,
                                ZRKCNN_CONV_PARAM* p) {
  if (!p) return ZRKCNN_ERR_NULL;
  std::memset(p, 0, sizeof(*p));
  int32_t s =
      zrkcnn_parse_kernel_params(hyper, &p->kernel_w, &p->kernel_h, &p->pad_w, &p->pad_h,
                                 &p->stride_w, &p->stride_h, &p->dilation_w, &p->dilation_h);
  if (s != 0) return s;
  p->is_tf = 0;
  p->bias_term = 1;
  p->relu_term = 0;
  p->relu_term_negative_slope = 0.0f;
  p->group = 1;
  if ((s = opt_int(hyper, "is_tf", &p->is_tf)) != 0) return s;
  s = zrkcnn_hyper_int(hyper, "num_output", &p->num_output);
  if (s == kAbsent) return ZRKCNN_ERR_GRAPH;
  if (s != kPresent) return s;
  if ((s = opt_int(hyper, "bias_term", &p->bias_term)) != 0) return s;
  if ((s = opt_int(hyper, "relu_term", &p->relu_term)) != 0) return s;
  s = zrkcnn_hyper_float(hyper, "relu_term_negative_slope", &p->relu_term_negative_slope);
  if (s != kPresent && s != kAbsent) return s;
  if ((s = opt_int(hyper, "group", &p->group)) != 0) return s;

  // The unsigned casts let one comparison reject both ends: a flag of -1 turns into 4294967295,
  // which is above 1.
  if ((uint32_t)p->is_tf > 1 || (uint32_t)p->bias_term > 1 || (uint32_t)p->relu_term > 1 ||
      p->num_output < 1 || p->group < 1 || p->kernel_h < 1 || p->kernel_w < 1 || p->pad_h < 0 ||
      p->pad_w < 0 || p->stride_h < 1 || p->stride_w < 1 || p->dilation_h < 1 ||
      p->dilation_w < 1) {
    return ZRKCNN_ERR_VALUE;
  }
  // Each group must own whole output channels, or some channels of the top
  // would never be written.
  if (p->num_output % p->group != 0) return ZRKCNN_ERR_VALUE;
  // With is_tf the explicit pads are dropped; zrkcnn_conv_compute_shape derives them from the
  // input size instead.
  if (p->is_tf) p->pad_h = p->pad_w = 0;

  ZRKCNN_BLOB read[2] = {};
  const int32_t expected = p->bias_term ? 2 : 1;
  s = zrkcnn_read_param_blobs(blobs, blobs_size, read, expected, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  const ZRKCNN_BLOB& w = read[0];
  // w.c counts the input channels of one group, so only its lower bound can be tested before the
  // input is known. With 64 outputs, group 2 and a 3x3 kernel, weights of 64x16x3x3 pass here and
  // later demand an input of 32 channels.
  if (w.n != p->num_output || w.c < 1 || w.h != p->kernel_h || w.w != p->kernel_w) {
    return ZRKCNN_ERR_VALUE;
  }
  if (p->bias_term && count_of(read[1]) != (uint64_t)p->num_output) return ZRKCNN_ERR_VALUE;
  p->weights = read[0];
  if (p->bias_term) p->bias = read[1];
  return 0;
}

// Tells whether an image can serve as its own column matrix, since im2col would only copy it.
// Dilation is not tested because a single tap has no spacing. With is_tf the pads are known only
// from a shape, so a null shape answers 0.
int32_t zrkcnn_conv_is_pointwise(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* shape) {
  if (!p) return 0;
  if (p->kernel_h != 1 || p->kernel_w != 1 || p->stride_h != 1 || p->stride_w != 1) return 0;
  if (p->is_tf) {
    if (!shape) return 0;
    return shape->pad_top == 0 && shape->pad_bottom == 0 && shape->pad_left == 0 &&
           shape->pad_right == 0;
  }
  return p->pad_h == 0 && p->pad_w == 0;
}

uint64_t zrkcnn_conv_top_count(const ZRKCNN_CONV_SHAPE* s) {
  if (!s) return 0;
  return (uint64_t)s->batch * (uint64_t)s->out_c * (uint64_t)s->out_h * (uint64_t)s->out_w;
}

// There is no batch factor, as one matrix is refilled for each image in turn.
uint64_t zrkcnn_conv_col_count(const ZRKCNN_CONV_SHAPE* s) {
  if (!s) return 0;
  return (uint64_t)s->group * (uint64_t)s->col_rows * (uint64_t)s->out_h * (uint64_t)s->out_w;
}

// Derives the sizes for the present input without allocating anything. The top and the output
// record are written after the last check, so a failed call changes neither; the top's storage
// pointers are left as they are.
int32_t zrkcnn_conv_compute_shape(const ZRKCNN_CONV_PARAM* p, ZRKCNN_LAYER* layer,
                                  ZRKCNN_CONV_SHAPE* out) {
  if (!p || !layer || !out) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_GRAPH;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->ndim != 4 || b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_GRAPH;

  ZRKCNN_CONV_SHAPE s = {};
  s.batch = b->n;
  s.in_c = b->c;
  s.in_h = b->h;
  s.in_w = b->w;
  // The weights were stored for in_c / group channels per group.
  if ((int64_t)p->weights.c * p->group != s.in_c) return ZRKCNN_ERR_VALUE;

  int64_t pt = p->pad_h, pb = p->pad_h, pl = p->pad_w, pr = p->pad_w;
  if (p->is_tf) {
    // With dilation 1 this total makes the output in_h / stride_h, rounded down. Stride 1, input 7
    // and kernel 4 give 1 * 6 + 4 - 7 = 3, split into 1 above and 2 below. The total can be
    // negative: stride 2, input 8 and kernel 1 give 2 * 3 + 1 - 8 = -1, split into 0 and -1.
    const int64_t total_h =
        (int64_t)p->stride_h * (s.in_h / p->stride_h - 1) + p->kernel_h - s.in_h;
    const int64_t total_w =
        (int64_t)p->stride_w * (s.in_w / p->stride_w - 1) + p->kernel_w - s.in_w;
    pt = total_h / 2;
    pb = total_h - pt;
    pl = total_w / 2;
    pr = total_w - pl;
    if (!fits_i32(pt) || !fits_i32(pb) || !fits_i32(pl) || !fits_i32(pr)) return ZRKCNN_ERR_VALUE;
  }
  // The span is the reach of the dilated kernel: kernel 3 with dilation 2 covers 2 * 2 + 1 = 5
  // rows. Input 32 with pads of 2 then gives (32 + 4 - 5) / 1 + 1 = 32 rows at stride 1.
  const int64_t span_h = (int64_t)p->dilation_h * (p->kernel_h - 1) + 1;
  const int64_t span_w = (int64_t)p->dilation_w * (p->kernel_w - 1) + 1;
  const int64_t out_h = (s.in_h + pt + pb - span_h) / p->stride_h + 1;
  const int64_t out_w = (s.in_w + pl + pr - span_w) / p->stride_w + 1;
  if (out_h < 1 || out_w < 1 || out_h > INT32_MAX || out_w > INT32_MAX) return ZRKCNN_ERR_VALUE;
  s.out_c = p->num_output;
  s.out_h = (int32_t)out_h;
  s.out_w = (int32_t)out_w;
  s.group = p->group;
  // Both divisions are exact: the channel check above covers in_c, and the parser refuses a
  // num_output that group does not divide.
  s.in_c_per_group = s.in_c / p->group;
  s.out_c_per_group = p->num_output / p->group;
  const int64_t col_rows = (int64_t)s.in_c_per_group * p->kernel_h * p->kernel_w;
  if (col_rows > INT32_MAX) return ZRKCNN_ERR_VALUE;
  s.col_rows = (int32_t)col_rows;
  s.pad_top = (int32_t)pt;
  s.pad_bottom = (int32_t)pb;
  s.pad_left = (int32_t)pl;
  s.pad_right = (int32_t)pr;
  // Has to follow the pad fields, because with is_tf the test reads them from s.
  s.pointwise = zrkcnn_conv_is_pointwise(p, &s);
  // Every blob's element count is an i32 in the engine and in the kernels.
  if (zrkcnn_conv_top_count(&s) > (uint64_t)INT32_MAX ||
      zrkcnn_conv_col_count(&s) > (uint64_t)INT32_MAX) {
    return ZRKCNN_ERR_VALUE;
  }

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

ZRKCNN_MODEL_SLOTS(conv, ConvShell)

}  // extern "C"

#if ZRK_WITH_CUDA

namespace {

constexpr uint64_t kGpuInstanceBytes = 256;

// The record itself lies in host memory, and the model it points to is only read here. shape
// follows the latest input, whereas the two capacities keep the counts of the creation shape.
struct ConvGpu {
  const ZRKCNN_CONV_PARAM* model;
  ZRKCNN_BLOB col;  // device; not laid for pointwise layers
  int32_t is_tf;
  ZRKCNN_CONV_SHAPE shape;
  uint64_t top_cap, col_cap;  // floats
};
static_assert(sizeof(ConvGpu) <= kGpuInstanceBytes, "the instance record fits its 256 bytes");

// A record whose model is null counts as no instance: reshape then works from the layer's model
// data, and forward refuses to run.
ConvGpu* gpu_instance(void* data) {
  auto* in = static_cast<ConvGpu*>(data);
  return in && in->model ? in : nullptr;
}

// Refits the instance to the current input without new memory. Created for a 4x64x8x8 top, which
// is 16384 floats, it takes 2x64x8x8 but refuses 5x64x8x8. in->shape is replaced only once the
// counts fit.
int32_t gpu_reshape(ConvGpu* in, ZRKCNN_LAYER* layer) {
  ZRKCNN_CONV_SHAPE sh;
  const int32_t s = zrkcnn_conv_compute_shape(in->model, layer, &sh);
  if (s != 0) return s;
  if (zrkcnn_conv_top_count(&sh) > in->top_cap) return ZRKCNN_ERR_VALUE;
  if (!sh.pointwise && zrkcnn_conv_col_count(&sh) > in->col_cap) return ZRKCNN_ERR_VALUE;
  in->shape = sh;
  in->col.h = sh.col_rows * sh.group;
  in->col.w = sh.out_h * sh.out_w;
  return 0;
}

int32_t cudnn_code(cudnnStatus_t st) { return zrkcnn_cudnn_status_to_code((int32_t)st); }

// An algorithm whose workspace fits the net's workspace: the library's
// ranking first, then implicit GEMM (which needs none).
int32_t pick_algorithm(ZRKCNN_LAYER_CTX* ctx, cudnnTensorDescriptor_t x, cudnnFilterDescriptor_t f,
                       cudnnConvolutionDescriptor_t conv, cudnnTensorDescriptor_t y,
                       cudnnConvolutionFwdAlgo_t* algo, size_t* bytes) {
  cudnnHandle_t h = static_cast<cudnnHandle_t>(ctx->cudnn);
  cudnnConvolutionFwdAlgoPerf_t perf[CUDNN_CONVOLUTION_FWD_ALGO_COUNT];
  int returned = 0;
  cudnnStatus_t st = cudnnGetConvolutionForwardAlgorithm_v7(
      h, x, f, conv, y, CUDNN_CONVOLUTION_FWD_ALGO_COUNT, &returned, perf);
  if (st == CUDNN_STATUS_SUCCESS) {
    for (int i = 0; i < returned; ++i) {
      // The list is ranked by speed, so the first valid entry within the workspace is the fastest
      // that fits. With 8 MB of workspace, a leader asking for 20 MB is passed over for a second
      // entry asking for 5 MB.
      if (perf[i].status == CUDNN_STATUS_SUCCESS && perf[i].memory <= ctx->workspace_size) {
        *algo = perf[i].algo;
        *bytes = perf[i].memory;
        return 0;
      }
    }
  }
  *algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM;
  st = cudnnGetConvolutionForwardWorkspaceSize(h, x, f, conv, y, *algo, bytes);
  if (st != CUDNN_STATUS_SUCCESS) return cudnn_code(st);
  return *bytes <= ctx->workspace_size ? 0 : ZRKCNN_ERR_POOL;
}

// Convolves the whole batch at once and fuses the bias and any ReLU into that call when the layer
// has a bias; without one, the ReLU is a second pass in place on y. The descriptors are borrowed
// from the layer's context and set again before use, so nothing depends on what they held before.
int32_t forward_cudnn(ConvGpu* in, ZRKCNN_LAYER* layer, const float* x, const float* w,
                      const float* b, float* y) {
  const ZRKCNN_CONV_PARAM* p = in->model;
  const ZRKCNN_CONV_SHAPE& sh = in->shape;
  ZRKCNN_LAYER_CTX* ctx = layer->ctx;
  if (!ctx || !ctx->cudnn) return ZRKCNN_ERR_NULL;
  cudnnHandle_t h = static_cast<cudnnHandle_t>(ctx->cudnn);
  auto x_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
  auto y_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
  auto b_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[2]);
  auto z_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[3]);
  auto f_desc = static_cast<cudnnFilterDescriptor_t>(ctx->filter_desc);
  auto c_desc = static_cast<cudnnConvolutionDescriptor_t>(ctx->conv_desc);
  auto a_desc = static_cast<cudnnActivationDescriptor_t>(ctx->act_desc);
  const cudnnDataType_t dt =
      layer->bottoms[0]->data_type == ZRKCNN_DT_F32 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  cudnnStatus_t st = cudnnSetTensor4dDescriptor(x_desc, CUDNN_TENSOR_NCHW, dt, sh.batch, sh.in_c,
                                                sh.in_h, sh.in_w);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetTensor4dDescriptor(y_desc, CUDNN_TENSOR_NCHW, dt, sh.batch, p->num_output,
                                    sh.out_h, sh.out_w);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetFilter4dDescriptor(f_desc, dt, CUDNN_TENSOR_NCHW, p->num_output,
                                    sh.in_c / p->group, p->kernel_h, p->kernel_w);
  // The library takes one pad per axis for both sides, which is why layers with is_tf, whose two
  // sides can differ, are sent to forward_columns instead.
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetConvolution2dDescriptor(c_desc, p->pad_h, p->pad_w, p->stride_h, p->stride_w,
                                         p->dilation_h, p->dilation_w, CUDNN_CROSS_CORRELATION, dt);
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionGroupCount(c_desc, p->group);
  if (st != CUDNN_STATUS_SUCCESS) return cudnn_code(st);

  const float one = 1.0f, zero = 0.0f;
  cudnnConvolutionFwdAlgo_t algo;
  size_t bytes = 0;
  int32_t s;
  if (!p->bias_term) {
    s = pick_algorithm(ctx, x_desc, f_desc, c_desc, y_desc, &algo, &bytes);
    if (s != 0) return s;
    st = cudnnConvolutionForward(h, &one, x_desc, x, f_desc, w, c_desc, algo, ctx->workspace, bytes,
                                 &zero, y_desc, y);
    if (st == CUDNN_STATUS_SUCCESS && p->relu_term) {
      st = cudnnSetActivationDescriptor(a_desc, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0);
      if (st == CUDNN_STATUS_SUCCESS)
        st = cudnnActivationForward(h, a_desc, &one, y_desc, y, &zero, y_desc, y);
    }
    return cudnn_code(st);
  }
  // A shape of 1 x num_output x 1 x 1 gives each output channel one bias value, spread over its
  // whole plane.
  st = cudnnSetTensor4dDescriptor(b_desc, CUDNN_TENSOR_NCHW, dt, 1, p->num_output, 1, 1);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetTensor4dDescriptor(z_desc, CUDNN_TENSOR_NCHW, dt, sh.batch, p->num_output,
                                    sh.out_h, sh.out_w);
  if (st == CUDNN_STATUS_SUCCESS) {
    st = p->relu_term ? cudnnSetActivationDescriptor(a_desc, CUDNN_ACTIVATION_RELU,
                                                     CUDNN_NOT_PROPAGATE_NAN, 0.0)
                      : cudnnSetActivationDescriptor(a_desc, CUDNN_ACTIVATION_IDENTITY,
                                                     CUDNN_NOT_PROPAGATE_NAN, 0.0);
  }
  if (st != CUDNN_STATUS_SUCCESS) return cudnn_code(st);
  if (p->relu_term) {
    s = pick_algorithm(ctx, x_desc, f_desc, c_desc, y_desc, &algo, &bytes);
    if (s != 0) return s;
  } else {
    // The fused identity finish runs only on precomputed implicit GEMM.
    algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
    st = cudnnGetConvolutionForwardWorkspaceSize(h, x_desc, f_desc, c_desc, y_desc, algo, &bytes);
    if (st != CUDNN_STATUS_SUCCESS) return cudnn_code(st);
    // Unlike pick_algorithm there is no second choice here, so a workspace too small for this
    // algorithm ends the call.
    if (bytes > ctx->workspace_size) return ZRKCNN_ERR_POOL;
  }
  // The scale of the extra operand z is 0, so passing y for it adds nothing to the result and
  // takes no second buffer.
  st = cudnnConvolutionBiasActivationForward(h, &one, x_desc, x, f_desc, w, c_desc, algo,
                                             ctx->workspace, bytes, &zero, z_desc, y, b_desc, b,
                                             a_desc, y_desc, y);
  return cudnn_code(st);
}

// Works image by image: im2col spreads the image into a matrix with one column per output
// position, and one product per group writes that group's output channels. Bias and then ReLU run
// once over the whole batch.
int32_t forward_columns(ConvGpu* in, ZRKCNN_LAYER* layer, const float* x, const float* w,
                        const float* b, float* y) {
  const ZRKCNN_CONV_PARAM* p = in->model;
  const ZRKCNN_CONV_SHAPE& sh = in->shape;
  if (!layer->ctx || !layer->ctx->cublas) return ZRKCNN_ERR_NULL;
  float* col = static_cast<float*>(in->col.device);
  if (!sh.pointwise && !col) return ZRKCNN_ERR_NULL;
  const int32_t dt = layer->bottoms[0]->data_type;
  // Each product is M x K weights times K x N columns. With 32 inputs, 64 outputs, group 2, a 3x3
  // kernel and an 8x8 output, M is 32, K is 16 * 9 = 144 and N is 64.
  const int32_t M = sh.out_c_per_group, N = sh.out_h * sh.out_w, K = sh.col_rows;
  const int64_t in_image = (int64_t)sh.in_c * sh.in_h * sh.in_w;
  const int64_t out_image = (int64_t)sh.out_c * N;
  int32_t s = 0;
  for (int32_t n = 0; n < sh.batch; ++n) {
    const float* image = x + n * in_image;
    const float* B = image;
    if (!sh.pointwise) {
      s = p->is_tf ? zrkcnn_tf_im2col_gpu(image, dt, sh.in_c, sh.in_h, sh.in_w, p->kernel_h,
                                          p->kernel_w, sh.pad_top, sh.pad_bottom, sh.pad_left,
                                          sh.pad_right, p->stride_h, p->stride_w, p->dilation_h,
                                          p->dilation_w, sh.out_h, sh.out_w, col)
                   : zrkcnn_im2col_gpu(image, dt, sh.in_c, sh.in_h, sh.in_w, p->kernel_h,
                                       p->kernel_w, p->pad_h, p->pad_w, p->stride_h, p->stride_w,
                                       p->dilation_h, p->dilation_w, sh.out_h, sh.out_w, col);
      if (s != 0) return s;
      B = col;
    }
    for (int32_t g = 0; g < p->group; ++g) {
      // Groups lie one after another in all three operands. In the example above, group 1 starts
      // 32 * 144 = 4608 floats into the weights, 144 * 64 = 9216 into the columns and 32 * 64 =
      // 2048 into the image's output.
      s = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, M, N, K, 1.0f,
                          w + (int64_t)g * M * K, B + (int64_t)g * K * N, 0.0f,
                          y + n * out_image + (int64_t)g * M * N, layer->ctx->cublas);
      if (s != 0) return s;
    }
  }
  if (p->bias_term) {
    s = zrkcnn_gpu_conv_addbias(y, b, dt, N, sh.out_c, sh.batch);
    if (s != 0) return s;
  }
  if (p->relu_term) {
    s = zrkcnn_gpu_relu_leaky(y, y, dt, zrkcnn_conv_top_count(&sh), p->relu_term_negative_slope);
  }
  return s;
}

}  // namespace

extern "C" {

// Usable before an instance exists: the model data alone then gives the top its shape, and sh is
// thrown away. With an instance the shape is kept and held to the capacities.
int32_t zrkcnn_conv_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  ConvGpu* in = gpu_instance(instance_data);
  if (in) return gpu_reshape(in, layer);
  if (!layer->desc || !layer->desc->model_data) return ZRKCNN_ERR_NULL;
  ZRKCNN_CONV_SHAPE sh;
  return zrkcnn_conv_compute_shape(static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data),
                                   layer, &sh);
}

// Mirrors what create takes: the record from pool 0, the top and the column matrix from pool 2.
// needs[1] is left alone, as create takes nothing from pool 1.
int32_t zrkcnn_conv_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc || !layer->desc->model_data) return ZRKCNN_ERR_NULL;
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data);
  ZRKCNN_CONV_SHAPE sh;
  const int32_t s = zrkcnn_conv_compute_shape(p, layer, &sh);
  if (s != 0) return s;
  // The device blocks are rounded separately because create lays each at 128-byte alignment. A top
  // of 250 floats takes 1000 bytes and counts as 1024.
  uint64_t bytes = zrk_round128_u(zrkcnn_conv_top_count(&sh) * 4);
  // Leaving the matrix out holds for later inputs too: with is_tf, a 1x1 kernel at stride 1 has a
  // total pad of (in - 1) + 1 - in = 0 for any input size, so a layer does not change between
  // pointwise and not.
  if (!sh.pointwise) bytes += zrk_round128_u(zrkcnn_conv_col_count(&sh) * 4);
  zrkcnn_set_mem_need(&needs[0], kGpuInstanceBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[2], bytes, 128, 1, ZRK_MEM_DEVICE);
  return 0;
}

// The order matters: the shape of tops[0] is written before its storage is laid, and the model and
// capacities are set before gpu_reshape reads them. The caller's instance pointer is written only
// on full success.
int32_t zrkcnn_conv_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc || !layer->desc->model_data) {
    return ZRKCNN_ERR_NULL;
  }
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data);
  auto* in = static_cast<ConvGpu*>(zrkcnn_pool_alloc(&pools[0], kGpuInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  ZRKCNN_CONV_SHAPE sh;
  int32_t s = zrkcnn_conv_compute_shape(p, layer, &sh);
  if (s != 0) return s;
  in->model = p;
  in->is_tf = p->is_tf;
  s = zrkcnn_blob_alloc(&layer->tops[0], nullptr, &pools[2], 128, 128);
  if (s != 0) return s;
  in->top_cap = zrkcnn_conv_top_count(&sh);
  if (!sh.pointwise) {
    in->col.ndim = 4;
    in->col.n = in->col.c = 1;
    in->col.h = sh.col_rows * p->group;
    in->col.w = sh.out_h * sh.out_w;
    in->col.data_type = ZRKCNN_DT_F32;
    s = zrkcnn_blob_alloc(&in->col, nullptr, &pools[2], 128, 128);
    if (s != 0) return s;
    in->col_cap = zrkcnn_conv_col_count(&sh);
  }
  s = gpu_reshape(in, layer);
  if (s != 0) return s;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_conv_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  ConvGpu* in = gpu_instance(instance_data);
  if (!in) return ZRKCNN_ERR_NULL;
  // The bottom may change size between calls within the capacities. This call also checks that
  // there is exactly one bottom and that it is not null, which the lines below rely on.
  int32_t s = gpu_reshape(in, layer);
  if (s != 0) return s;
  const ZRKCNN_CONV_PARAM* p = in->model;
  const ZRKCNN_BLOB* bottom = layer->bottoms[0];
  // Half precision would take the half copies, which the engine never makes.
  const bool half = bottom->data_type == ZRKCNN_DT_F16;
  const float* x = static_cast<const float*>(half ? bottom->half : bottom->device);
  const float* w = static_cast<const float*>(half ? p->weights.half : p->weights.device);
  const float* b =
      p->bias_term ? static_cast<const float*>(half ? p->bias.half : p->bias.device) : nullptr;
  float* y = static_cast<float*>(half ? layer->tops[0].half : layer->tops[0].device);
  if (!x || !w || !y || (p->bias_term && !b)) return ZRKCNN_ERR_NULL;
  // cuDNN takes one pad per axis and its ReLU has no slope, so only layers without is_tf and with
  // a slope of 0 go there. The slope is tested even when relu_term is 0; such a layer then runs on
  // columns and skips the ReLU.
  if (!p->is_tf && p->relu_term_negative_slope == 0.0f) return forward_cudnn(in, layer, x, w, b, y);
  return forward_columns(in, layer, x, w, b, y);
}

}  // extern "C"

#endif  // ZRK_WITH_CUDA
