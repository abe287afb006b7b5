// InnerProduct layer: the bottom flattened from `axis` on into M rows of K
// features, times the num_output x K weights, plus an optional bias.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cublas_v2.h>

#include "zrkcnn/cuda/conv_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#else
#include "cpukernels/gemm/zrk_gemm.h"
#include "zrkcnn/cpu/zrkcnn_blas.h"
#include "zrkcnn/cpu/zrkcnn_gemv.h"
#include "zrkcnn/layers/conv_layer.h"
#endif

namespace {

// Reads the layer's settings and weight blobs into a model record, sizes the top from the bottom's
// shape, and multiplies bottom and weights with cuBLAS or the CPU kernels. compute_shape is the
// one place where M, K and the top's dimensions are derived; sizing, creation, reshape and the
// forward go through it. Creation records how many floats it allocated, and reshape_instance,
// which the forward runs first, refuses a batch beyond that. The sizing and create slots must
// agree on the bytes taken from each pool, so a change to one needs the same change in the other.
constexpr uint64_t kParamBytes = 128;
constexpr uint64_t kInstanceBytes = 128;
// What zrkcnn_hyper_int returns, as parse_param reads it; a value other than these two is passed
// back as an error code.
constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = 1;

struct IpParam {
  int32_t bias_term;  // any non-zero value: a bias blob follows
  int32_t num_output;
  int32_t axis;  // as given; a negative value counts from the bottom's ndim
  // Row-major, one row of K floats per output.
  ZRKCNN_BLOB weights;
  // num_output floats; stays zeroed when bias_term is 0, because parse_param clears the record
  // first.
  ZRKCNN_BLOB bias;
};
static_assert(sizeof(IpParam) <= kParamBytes, "the parameter record fits its 128 bytes");

struct IpShape {
  int32_t axis;  // 0 .. ndim - 1
  int32_t M, K;
};

struct IpInstance {
  const IpParam* model;
  ZRKCNN_BLOB ones;  // 1 x 1 x M x 1, bias_term only
  IpShape shape;
  // Set at creation; a later shape may use less but not more.
  uint64_t top_cap, ones_cap;  // floats
  // Batches above 1 on the packed multiply (decided at creation): the bottom
  // packed as its A (M x K floats at most top_cap / num_output rows) and the
  // product's workspace; both null where the layer runs on OpenBLAS.
  float* packed_x;
  uint8_t* workspace;
  uint64_t workspace_bytes;
};
// The pool hands out kInstanceBytes, not sizeof, so an added field still has to fit in them.
static_assert(sizeof(IpInstance) <= kInstanceBytes, "the instance record fits its 128 bytes");

// A negative dimension gives 0, which then fails the comparison with an expected count above 0.
uint64_t count_of(const ZRKCNN_BLOB& b) {
  if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

// num_output is required, while bias_term and axis default to 1. The size of the weights cannot be
// checked here, because K depends on the bottom; compute_shape does that.
int32_t parse_param(const char* hyper, const void* blobs, uint64_t blobs_size, IpParam* p) {
  std::memset(p, 0, sizeof(*p));
  if (!hyper) return ZRKCNN_ERR_NULL;
  int32_t s = zrkcnn_hyper_int(hyper, "num_output", &p->num_output);
  if (s == kAbsent) return ZRKCNN_ERR_NULL;
  if (s != kPresent) return s;
  // The default goes in before the lookup, because an absent key is accepted and nothing sets the
  // value afterwards.
  p->bias_term = 1;
  s = zrkcnn_hyper_int(hyper, "bias_term", &p->bias_term);
  if (s != kPresent && s != kAbsent) return s;
  p->axis = 1;
  s = zrkcnn_hyper_int(hyper, "axis", &p->axis);
  if (s != kPresent && s != kAbsent) return s;
  // A product with no output feature, or a negative count, has no shape.
  if (p->num_output < 1) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB read[2] = {};
  const int32_t expected = p->bias_term ? 2 : 1;
  s = zrkcnn_read_param_blobs(blobs, blobs_size, read, expected, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  // The forward adds bias element o to output o of each row, so a count other than num_output is
  // refused.
  if (p->bias_term && count_of(read[1]) != (uint64_t)p->num_output) return ZRKCNN_ERR_VALUE;
  p->weights = read[0];
  if (p->bias_term) p->bias = read[1];
  return 0;
}

// Slot 6: M, K and the top's shape.
int32_t compute_shape(const IpParam* p, ZRKCNN_LAYER* layer, IpShape* out) {
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim < 2) return ZRKCNN_ERR_GRAPH;
  const int32_t ndim = b->ndim < 4 ? b->ndim : 4;
  int32_t axis = p->axis;
  // With ndim 4, axis -1 becomes 3 and only w is flattened into K.
  if (axis < 0) axis += b->ndim;
  // The flattened part must start at a dimension the blob has.
  if (axis < 0 || axis >= ndim) return ZRKCNN_ERR_VALUE;
  const int32_t dims[4] = {b->n, b->c, b->h, b->w};
  // Dimensions before the axis multiply into M, the rest into K: a 2 x 3 x 4 x 5 bottom gives M =
  // 2 and K = 60 with axis 1, or M = 6 and K = 20 with axis 2.
  uint64_t M = 1, K = 1;
  for (int32_t i = 0; i < ndim; ++i) {
    if (dims[i] < 0) return ZRKCNN_ERR_VALUE;
    if (i < axis)
      M *= (uint64_t)dims[i];
    else
      K *= (uint64_t)dims[i];
    // Testing after each factor keeps the 64-bit products from wrapping, since both operands are
    // then below 2^31.
    if (M > (uint64_t)INT32_MAX || K > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  }
  // This ties K to the weights, so a later bottom may change M but not K.
  if (count_of(p->weights) != (uint64_t)p->num_output * K) return ZRKCNN_ERR_VALUE;
  if (M * (uint64_t)p->num_output > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  // Nothing is written to the top or to out before this point, so a refused shape leaves both as
  // they were.
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = axis + 1;
  top->data_type = ZRKCNN_DT_F32;
  int32_t* tdims[4] = {&top->n, &top->c, &top->h, &top->w};
  // For a 2 x 3 x 4 x 5 bottom, axis 1 and 10 outputs, the top becomes 2 x 10 x 1 x 1 with ndim 2.
  for (int32_t i = 0; i < 4; ++i) *tdims[i] = i < axis ? dims[i] : (i == axis ? p->num_output : 1);
  out->axis = axis;
  out->M = (int32_t)M;
  out->K = (int32_t)K;
  return 0;
}

const IpParam* model_of(const ZRKCNN_LAYER* layer) {
  return layer && layer->desc ? static_cast<const IpParam*>(layer->desc->model_data) : nullptr;
}

// A record without a model counts as no instance: the forward refuses it and reshape falls back to
// the layer's own model.
IpInstance* instance_of(void* data) {
  auto* in = static_cast<IpInstance*>(data);
  return in && in->model ? in : nullptr;
}

// Bytes of the packed bottom and of the product's workspace when a batch of
// sh.M rows runs on the packed multiply; both 0 when it does not.
void packed_needs(const IpParam* p, const IpShape& sh, ZRKCNN_LAYER* layer, uint64_t* x_bytes,
                  uint64_t* ws_bytes) {
  *x_bytes = *ws_bytes = 0;
#if !ZRK_WITH_CUDA
  // A single row takes the gemv pass in the forward and needs no packed buffer.
  if (sh.M < 2 || !zrkcnn_cpu_packed_path(layer)) return;
  *x_bytes = zrk_round128_u((uint64_t)sh.M * (uint64_t)sh.K * 4);
  // The workspace is sized from the outputs, K and the thread count, not from M, so smaller
  // batches can reuse it.
  int64_t total = 0;
  zrkcnn_gemm_workspace_size(p->num_output, sh.K, layer->threads > 1 ? layer->threads : 1, &total,
                             nullptr);
  *ws_bytes = (uint64_t)total;
#else
  (void)p;
  (void)sh;
  (void)layer;
#endif
}

// Runs in each forward as well as on reshape, so a bottom whose shape changed in between is still
// checked. in->shape changes only after both capacity tests pass.
int32_t reshape_instance(IpInstance* in, ZRKCNN_LAYER* layer) {
  IpShape sh;
  const int32_t s = compute_shape(in->model, layer, &sh);
  if (s != 0) return s;
  // Created for M = 8 and 10 outputs, the cap is 80 floats: 4 rows need 40 and pass, 9 rows need
  // 90 and are refused. As the weights fix K, this bound also keeps the rows within packed_x.
  if ((uint64_t)sh.M * (uint64_t)in->model->num_output > in->top_cap) return ZRKCNN_ERR_VALUE;
  if (in->model->bias_term && (uint64_t)sh.M > in->ones_cap) return ZRKCNN_ERR_VALUE;
  in->shape = sh;
  in->ones.h = sh.M;
  return 0;
}

// The weights, and the bias when the layer has one.
struct IpShell : zrkcnn_shell::ModelTraits<IpParam> {
  static constexpr uint64_t kBytes = kParamBytes;
  // parse reads a.desc directly, so the descriptor has to be there before it runs.
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedDesc;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, IpParam* p) {
    return parse_param(a.hyper, a.blobs, a.desc->blobs_size, p);
  }
  static int32_t needs(const IpParam& p, const zrkcnn_shell::ModelArgs& /*a*/, ZRK_MEM_TAB* needs) {
    // The bias comes last so that a count of 1 leaves it out; finish must use the same order and
    // count.
    const ZRKCNN_BLOB* const list[2] = {&p.weights, &p.bias};
    zrkcnn_shell::model_blobs_need(list, p.bias_term ? 2 : 1, needs);
    return 0;
  }
  static int32_t finish(IpParam* p, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* const list[2] = {&p->weights, &p->bias};
    return zrkcnn_shell::load_model_blobs(pools, a, list, p->bias_term ? 2 : 1);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(ip, IpShell)

int32_t zrkcnn_ip_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  IpInstance* in = instance_of(instance_data);
  if (in) return reshape_instance(in, layer);
  const IpParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  // Without an instance there is no capacity to compare with, so this only validates the shape and
  // sets the top's.
  IpShape sh;
  return compute_shape(p, layer, &sh);
}

int32_t zrkcnn_ip_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  const IpParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  IpShape sh;
  const int32_t s = compute_shape(p, layer, &sh);
  if (s != 0) return s;
  const uint64_t ones = p->bias_term ? zrk_round128_u((uint64_t)sh.M * 4) : 0;
  const uint64_t top = zrk_round128_u((uint64_t)sh.M * (uint64_t)p->num_output * 4);
  // One block for the instance record and the ones after it, in the order create takes them.
  zrkcnn_set_mem_need(&needs[0], kInstanceBytes + ones, 128, 1, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], top, 128, 1, ZRK_MEM_DEVICE);
#else
  uint64_t x_bytes = 0, ws_bytes = 0;
  packed_needs(p, sh, layer, &x_bytes, &ws_bytes);
  // The top, the packed bottom and the workspace share one pool; the first two sizes are rounded
  // so that what follows starts on a 128-byte boundary.
  zrkcnn_set_mem_need(&needs[1], top + x_bytes + ws_bytes, 128, 1, ZRK_MEM_HOST);
#endif
  return 0;
}

// The caller receives the record only at the very end; a failure before that leaves *instance_data
// untouched.
int32_t zrkcnn_ip_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !pools || !instance_data) return ZRKCNN_ERR_NULL;
  const IpParam* p = model_of(layer);
  if (!p) return ZRKCNN_ERR_NULL;
  auto* in = static_cast<IpInstance*>(zrkcnn_pool_alloc(&pools[0], kInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  IpShape sh;
  int32_t s = compute_shape(p, layer, &sh);
  if (s != 0) return s;
  in->model = p;
  // The top keeps the shape slot 6 gave it; its storage is counted in 4-D.
  ZRKCNN_BLOB* top = &layer->tops[0];
#if ZRK_WITH_CUDA
  s = zrkcnn_blob_alloc(top, nullptr, &pools[2], 128, 128);
#else
  s = zrkcnn_blob_alloc(top, &pools[1], nullptr, 128, 128);
#endif
  if (s != 0) return s;
  in->top_cap = (uint64_t)sh.M * (uint64_t)p->num_output;
  if (p->bias_term) {
    in->ones.ndim = 4;
    in->ones.n = in->ones.c = in->ones.w = 1;
    in->ones.h = sh.M;
    in->ones.data_type = ZRKCNN_DT_F32;
    s = zrkcnn_blob_alloc(&in->ones, &pools[0], nullptr, 128, 128);
    if (s != 0) return s;
    float* ones = static_cast<float*>(in->ones.host);
    for (int32_t i = 0; i < sh.M; ++i) ones[i] = 1.0f;
    in->ones_cap = (uint64_t)sh.M;
  }
#if !ZRK_WITH_CUDA
  uint64_t x_bytes = 0, ws_bytes = 0;
  packed_needs(p, sh, layer, &x_bytes, &ws_bytes);
  // When this is skipped packed_x is not written at all, so the forward's test of it relies on the
  // record starting out zeroed.
  if (x_bytes) {
    in->packed_x = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], x_bytes, 128, 0));
    in->workspace = static_cast<uint8_t*>(zrkcnn_pool_alloc(&pools[1], ws_bytes, 128, 0));
    if (!in->packed_x || !in->workspace) return ZRKCNN_ERR_POOL;
    in->workspace_bytes = ws_bytes;
  }
#endif
  // Has to follow the capacities set above, since with a cap of 0 it would refuse any batch that
  // has rows.
  s = reshape_instance(in, layer);
  if (s != 0) return s;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_ip_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  IpInstance* in = instance_of(instance_data);
  if (!in) return ZRKCNN_ERR_NULL;
  int32_t s = reshape_instance(in, layer);
  if (s != 0) return s;
  const IpParam* p = in->model;
  const int32_t M = in->shape.M, K = in->shape.K, O = p->num_output;
  const ZRKCNN_BLOB* bottom = layer->bottoms[0];
#if ZRK_WITH_CUDA
  if (bottom->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  const float* x = static_cast<const float*>(bottom->device);
  float* y = static_cast<float*>(layer->tops[0].device);
  const float* w = static_cast<const float*>(p->weights.device);
  const float* b = p->bias_term ? static_cast<const float*>(p->bias.device) : nullptr;
  if (!x || !y || !w || (p->bias_term && !b) || !layer->ctx || !layer->ctx->cublas) {
    return ZRKCNN_ERR_NULL;
  }
  const float one = 1.0f, zero = 0.0f;
  // cuBLAS is column-major. The row-major O x K weights therefore read as K x O and are
  // transposed, the bottom reads as K x M, and the O x M product lies in memory as M rows of O
  // floats.
  const cublasStatus_t st =
      cublasSgemm_v2(static_cast<cublasHandle_t>(layer->ctx->cublas), CUBLAS_OP_T, CUBLAS_OP_N, O,
                     M, K, &one, w, K, x, K, &zero, y, O);
  if (st != CUBLAS_STATUS_SUCCESS) return zrkcnn_cublas_status_to_code((int32_t)st);
  if (b) return zrkcnn_gpu_conv_addbias(y, b, ZRKCNN_DT_F32, 1, O, M);
  return 0;
#else
  if (bottom->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  const float* x = static_cast<const float*>(bottom->host);
  float* y = static_cast<float*>(layer->tops[0].host);
  const float* w = static_cast<const float*>(p->weights.host);
  const float* b = p->bias_term ? static_cast<const float*>(p->bias.host) : nullptr;
  if (!x || !y || !w || (p->bias_term && (!b || !in->ones.host))) return ZRKCNN_ERR_NULL;
  if (M == 1) {
    // One row: a pass over the weights, bias added in the same pass.
    const ZRKCNN_GEMV g = {w, x, b, y, O, K};
    zrkcnn_gemv_run(&g, layer);
    return 0;
  }
  // The choice was made at creation. A layer created for one row has no buffer here, and its cap
  // keeps later batches to one row as well.
  if (in->packed_x) {
    // The bottom rows as A, the output-major weights as a transposed B: the
    // outputs split in column chunks over the pool.
    zrkcnn_sgemm_pack_a(M, K, x, K, 0, in->packed_x);
    ZRKCNN_GEMM_TASK t = {};
    t.M = M;
    t.N = O;
    t.K = K;
    t.ldb = K;
    t.ldc = O;
    t.packed_a = in->packed_x;
    t.b = w;
    t.c = y;
    t.b_transposed = 1;
    s = zrkcnn_cpu_packed_product(layer, &t, 0, in->workspace, in->workspace_bytes);
    if (s != 0) return s;
  } else {
    // The bottom is used as it stands and the weights transposed, which gives the same row-major M
    // x O result as the packed path.
    zrkcnn_blas_sgemm(layer, 0, 1, M, O, K, x, K, w, K, y, O);
  }
  // Neither product above includes the bias, so it is added row by row here; the one-row path has
  // already returned.
  if (b) {
    for (int32_t i = 0; i < M; ++i) {
      float* row = y + (int64_t)i * O;
      for (int32_t o = 0; o < O; ++o) row[o] += b[o];
    }
  }
  return 0;
#endif
}

}  // extern "C"
