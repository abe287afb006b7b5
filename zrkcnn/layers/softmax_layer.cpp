// Softmax layer along one axis, into storage of its own. A negative axis
// counts from the bottom's last dimension; the normalised axis is kept per
// instance, so the shared model record is never written after creation.
#include <cmath>
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/own_top_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cudnn.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

// Model record, filled once by parse_axis. The axis stays as written in the text, possibly
// negative, because its meaning depends on the dimension count of the bottom, which can differ
// from reshape to reshape.
struct SoftmaxModel {
  int32_t axis;
};

// Per-layer state. Both capacities count elements, not bytes. They hold kUnset until lay has
// carved the storage, and from then on they limit what zrkcnn_softmax_reshape accepts.
struct SoftmaxInstance {
  const SoftmaxModel* model;
  ZRKCNN_BLOB scratch;  // the top's shape with dimension [axis] = 1
  int32_t axis;         // normalised at each reshape
  uint64_t capacity;
  uint64_t scratch_capacity;
};
static_assert(sizeof(SoftmaxInstance) <= kRecordBytes, "the instance record fits its 128 bytes");

// Values outside -4 ... 3 would put the unit dimension outside the four.
int32_t parse_axis(const char* hyper, int32_t* axis) {
  int32_t a = 1;
  // A status of 0 or 1 is accepted, anything else is a graph error; a stays 1 unless the call
  // writes it, so the default axis is the channel.
  const int32_t s = zrkcnn_hyper_int(hyper, "axis", &a);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  if (a < -4 || a > 3) return ZRKCNN_ERR_GRAPH;
  *axis = a;
  return 0;
}

// The four dimensions folded around the axis. A 2x3x4x5 bottom with axis 1 gives outer 2, dim 3,
// inner 20; with axis 3 it gives outer 24, dim 5, inner 1.
struct Split {
  int32_t axis;
  uint64_t outer, dim, inner;
};

// Shapes of the top and the scratch blob for the bottom; the tops and the
// instance are written only when everything fits.
int32_t shape_layer(const SoftmaxModel* m, ZRKCNN_LAYER* layer, ZRKCNN_BLOB* top,
                    ZRKCNN_BLOB* scratch, Split* split) {
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  int32_t a = m->axis;
  // With ndim 4, axis -1 becomes 3. With ndim 2, axis -3 becomes -1 and is refused below, which
  // parse_axis could not tell without the bottom.
  if (a < 0) a += b->ndim;
  if (a < 0 || a > 3) return ZRKCNN_ERR_GRAPH;
  uint64_t count = 0;
  if (!element_count(b, &count)) return ZRKCNN_ERR_VALUE;
  copy_shape(top, b, ZRKCNN_DT_F32);
  *scratch = ZRKCNN_BLOB{};
  int32_t d[4] = {b->n, b->c, b->h, b->w};
  split->axis = a;
  split->outer = 1;
  split->inner = 1;
  split->dim = (uint64_t)d[a];
  for (int32_t i = 0; i < a; ++i) split->outer *= (uint64_t)d[i];
  for (int32_t i = a + 1; i < 4; ++i) split->inner *= (uint64_t)d[i];
  // The scratch blob has one element per normalised line: 2x3x4x5 with axis 1 gives 2x1x4x5, 40
  // elements, which equals outer * inner as softmax_cpu needs.
  d[a] = 1;
  set_shape(scratch, b->ndim, d[0], d[1], d[2], d[3], ZRKCNN_DT_F32);
  return 0;
}

// Works on whole rows of inner elements, so each pass walks memory in order even when the axis is
// not the last one. Needs dim of at least 1, since the first slice seeds the maximum; forward
// returns before this for an empty bottom.
void softmax_cpu(const float* x, float* y, float* row, const Split& sp) {
  const uint64_t inner = sp.inner, dim = sp.dim;
  for (uint64_t o = 0; o < sp.outer; ++o) {
    const float* xo = x + o * dim * inner;
    float* yo = y + o * dim * inner;
    float* r = row + o * inner;
    for (uint64_t s = 0; s < inner; ++s) r[s] = xo[s];
    for (uint64_t k = 1; k < dim; ++k) {
      // fmax prefers a number over a NaN, but the NaN element still gives a NaN exponential below,
      // and its sum turns that whole line into NaN.
      for (uint64_t s = 0; s < inner; ++s) r[s] = std::fmax(r[s], xo[k * inner + s]);
    }
    for (uint64_t k = 0; k < dim; ++k) {
      // Subtracting the maximum keeps every exponent at or below 0 for finite input. Two inputs of
      // 1000 become exp(0) = 1 each and end as 0.5, where exp(1000) would overflow to infinity.
      for (uint64_t s = 0; s < inner; ++s) yo[k * inner + s] = std::exp(xo[k * inner + s] - r[s]);
    }
    // The row held the maxima up to here and now collects the sums, so the exponential pass has to
    // be finished for all k first.
    for (uint64_t s = 0; s < inner; ++s) r[s] = 0.0f;
    for (uint64_t k = 0; k < dim; ++k) {
      for (uint64_t s = 0; s < inner; ++s) r[s] += yo[k * inner + s];
    }
    for (uint64_t k = 0; k < dim; ++k) {
      for (uint64_t s = 0; s < inner; ++s) yo[k * inner + s] /= r[s];
    }
  }
}

struct SoftmaxShell : zrkcnn_shell::ModelTraits<SoftmaxModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, SoftmaxModel* m) {
    return parse_axis(a.hyper, &m->axis);
  }
};

// The CPU build keeps a scratch row beside the top: the top's element count
// with the axis taken out.
struct SoftmaxInstanceShell : OwnTopTraits<SoftmaxInstance, zrkcnn_softmax_reshape> {
  // Reads the shapes of the top and the scratch blob, so a reshape must have set them before.
  static int32_t needs(const SoftmaxInstance& inst, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    if (!blob_f32_bytes(&layer->tops[0], &bytes)) return ZRKCNN_ERR_VALUE;
#if !ZRK_WITH_CUDA
    if (!add_blob_bytes(&bytes, &inst.scratch)) return ZRKCNN_ERR_VALUE;
#else
    (void)inst;
#endif
    set_own_need(needs, bytes);
    return 0;
  }
  static int32_t lay(SoftmaxInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    int32_t s = alloc_own(&layer->tops[0], pools);
    if (s != 0) return s;
#if !ZRK_WITH_CUDA
    s = zrkcnn_blob_alloc(&inst->scratch, &pools[1], nullptr, 128, 128);
    if (s != 0) return s;
#endif
    // Taken after the carving succeeded. These counts are the limits for every later reshape.
    inst->capacity = count_or_zero(&layer->tops[0]);
    inst->scratch_capacity = count_or_zero(&inst->scratch);
    return 0;
  }
};

}  // namespace

extern "C" {

// Without an instance the model comes from the layer description, so the top can be shaped before
// an instance record exists. New shapes are built in locals, and a refused reshape leaves layer
// and instance as they were.
int32_t zrkcnn_softmax_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<SoftmaxInstance*>(instance_data);
  const SoftmaxModel* m =
      inst ? inst->model : static_cast<const SoftmaxModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB top = layer->tops[0], scratch = {};
  Split sp = {};
  const int32_t s = shape_layer(m, layer, &top, &scratch, &sp);
  if (s != 0) return s;
  if (inst) {
    // Both counts need checking. Storage for 1x3x4x4 with axis 1 holds 48 and 16 elements; 1x1x6x8
    // also has 48 in the top but needs 48 in the scratch row, so it is refused.
    if (inst->capacity != kUnset &&
        (count_or_zero(&top) > inst->capacity ||
         count_or_zero(&scratch) > inst->scratch_capacity)) {
      return ZRKCNN_ERR_VALUE;
    }
    inst->axis = sp.axis;
    // The fresh scratch blob carries a shape only; the host pointer from lay has to be saved
    // across the assignment.
    void* host = inst->scratch.host;
    inst->scratch = scratch;
    inst->scratch.host = host;
  }
  layer->tops[0] = top;
  return 0;
}

ZRKCNN_SHELL_SLOTS(softmax, SoftmaxShell, SoftmaxInstanceShell)

int32_t zrkcnn_softmax_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<SoftmaxInstance*>(instance_data);
  // Reshaping here picks up a bottom whose shape changed since the last run and applies the
  // capacity limits before any data is written.
  int32_t s = zrkcnn_softmax_reshape(inst, layer);
  if (s != 0) return s;
  ZRKCNN_BLOB top = {}, scratch = {};
  Split sp = {};
  // Reshape does not hand out its Split, so the same computation is repeated for the loop bounds.
  s = shape_layer(inst->model, layer, &top, &scratch, &sp);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  // Another data type or an empty bottom counts as success, and the top's data stays untouched.
  if (b->data_type != ZRKCNN_DT_F32 || count_or_zero(b) == 0) return 0;
  if (!data_of(b) || !data_of(&layer->tops[0])) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  // The axis is honoured as on the CPU: outer x dim x inner in channel mode.
  const ZRKCNN_LAYER_CTX* ctx = layer->ctx;
  if (!ctx || !ctx->cudnn || !ctx->tensor_desc[0] || !ctx->tensor_desc[1]) return ZRKCNN_ERR_NULL;
  // cuDNN takes its dimensions as int, so larger products are refused before the casts below.
  if (sp.outer > INT32_MAX || sp.dim > INT32_MAX || sp.inner > INT32_MAX) return ZRKCNN_ERR_VALUE;
  auto x_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[0]);
  auto y_desc = static_cast<cudnnTensorDescriptor_t>(ctx->tensor_desc[1]);
  // Channel mode normalises over the second dimension, so dim goes there and inner takes the
  // height with a width of 1.
  cudnnStatus_t st = cudnnSetTensor4dDescriptor(x_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT,
                                                (int)sp.outer, (int)sp.dim, (int)sp.inner, 1);
  if (st == CUDNN_STATUS_SUCCESS) {
    st = cudnnSetTensor4dDescriptor(y_desc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, (int)sp.outer,
                                    (int)sp.dim, (int)sp.inner, 1);
  }
  if (st == CUDNN_STATUS_SUCCESS) {
    // Scale 1 for the result and 0 for the old output: the top is overwritten, not blended.
    const float one = 1.0f, zero = 0.0f;
    st = cudnnSoftmaxForward(static_cast<cudnnHandle_t>(ctx->cudnn), CUDNN_SOFTMAX_ACCURATE,
                             CUDNN_SOFTMAX_MODE_CHANNEL, &one, x_desc, b->device, &zero, y_desc,
                             layer->tops[0].device);
  }
  return zrkcnn_cudnn_status_to_code((int32_t)st);
#else
  if (!inst->scratch.host) return ZRKCNN_ERR_NULL;
  softmax_cpu(static_cast<const float*>(b->host), static_cast<float*>(layer->tops[0].host),
              static_cast<float*>(inst->scratch.host), sp);
  return 0;
#endif
}

}  // extern "C"
