// Convolution layer, CPU build: a layer whose group equals its input and
// output channel count runs on the depthwise kernels, with the record those
// kernels read built from the layer's own parameters (one per net instance).
#include <cstdint>
#include <cstring>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/conv_layer.h"
#include "zrkcnn/layers/dwconv_layer.h"

#if !ZRK_WITH_CUDA

// Sizes, builds and runs a depthwise convolution from a layer's own parameters and its reshaped
// shape. A fit test decides whether the layer qualifies, a needs call reports the bytes of two
// memory blocks, a lay call carves the record and its buffers out of the two matching pools, and
// the forward runs on that record. Needs and lay repeat the same size computation, so both must
// get the same parameters, shape and thread count, or the carving no longer matches the bytes
// asked for.
struct ZRKCNN_CONV_DW {
  ZRKCNN_DWCONV_PARAM param;
  ZRKCNN_DWCONV_STATE state;
};

namespace {

const uint64_t kRecordBytes = zrk_round128_u(sizeof(ZRKCNN_CONV_DW));

// Succeeds only if the depthwise size rule yields the output height and width the layer already
// settled on, so a shape that the two round differently is refused.
int32_t sizes_of(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh, int32_t threads,
                 ZRKCNN_DW_SIZES* z) {
  const int32_t s = zrkcnn_dw_sizes(sh->batch, sh->in_c, sh->in_h, sh->in_w, p->kernel_h,
                                    p->kernel_w, p->stride_h, p->stride_w, sh->pad_top,
                                    sh->pad_left, p->dilation_h, p->dilation_w, threads, z);
  return s == ZRK_OK && z->out_h == sh->out_h && z->out_w == sh->out_w ? 0 : ZRKCNN_ERR_VALUE;
}

// Zero means the probed set takes no packed weights, and zrkcnn_conv_dw_lay then skips the copy.
uint64_t weight_bytes(const ZRKCNN_DW_SIZES& z, int32_t set) {
  return set == ZRKCNN_DW_SET_FMA ? z.fma_weight_bytes
         : set == ZRKCNN_DW_SET_SSE ? z.sse_weight_bytes
                                    : 0;
}

}  // namespace

extern "C" {

int32_t zrkcnn_conv_dw_fits(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh) {
  if (!p || !sh || p->group < 2 || p->is_tf) return 0;
  if (sh->in_c != p->group || sh->out_c != p->group || sh->in_c_per_group != 1) return 0;
  // The depthwise record holds one pad per axis, taken from the top and the left, so pads of 1
  // above and 2 below cannot be expressed.
  if (sh->pad_top != sh->pad_bottom || sh->pad_left != sh->pad_right) return 0;
  ZRKCNN_DW_SIZES z;
  // One thread is enough here: the byte sizes are dropped and just the verdict is kept.
  return sizes_of(p, sh, 1, &z) == 0 ? 1 : 0;
}

int32_t zrkcnn_conv_dw_needs(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh,
                             int32_t threads, uint64_t* block0, uint64_t* block1) {
  ZRKCNN_DW_SIZES z;
  if (sizes_of(p, sh, threads, &z) != 0) return ZRKCNN_ERR_VALUE;
  // The zero bias is counted under the same condition that guards its allocation in
  // zrkcnn_conv_dw_lay; change both together.
  const uint64_t bias = p->bias_term ? 0 : z.zero_bias_bytes;
  *block0 = kRecordBytes + bias + weight_bytes(z, zrkcnn_dw_probe_set());
  *block1 = z.tap_bytes + z.work_bytes;
  return 0;
}

int32_t zrkcnn_conv_dw_lay(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh,
                           int32_t threads, ZRKCNN_POOL* pools, ZRKCNN_CONV_DW** out) {
  ZRKCNN_DW_SIZES z;
  if (sizes_of(p, sh, threads, &z) != 0) return ZRKCNN_ERR_VALUE;
  // The weights must be in host memory by now, since the packed copy below is filled from them
  // during this call.
  if (!p->weights.host || (p->bias_term && !p->bias.host)) return ZRKCNN_ERR_NULL;
  auto* d = static_cast<ZRKCNN_CONV_DW*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!d) return ZRKCNN_ERR_POOL;
  ZRKCNN_DWCONV_PARAM& q = d->param;
  q.weight = zrkcnn_dw_view(&p->weights);  // C x 1 x kh x kw: the depthwise layout
  q.bias = zrkcnn_dw_view(&p->bias);
  q.bias_term = p->bias_term;
  q.relu_term = p->relu_term;
  q.relu_term_negative_slope = p->relu_term_negative_slope;
  q.num_output = p->num_output;
  q.pad_h = sh->pad_top;
  q.pad_w = sh->pad_left;
  q.kernel_h = p->kernel_h;
  q.kernel_w = p->kernel_w;
  q.stride_h = p->stride_h;
  q.stride_w = p->stride_w;
  q.dilation_h = p->dilation_h;
  q.dilation_w = p->dilation_w;
  q.in_h = sh->in_h;
  q.in_w = sh->in_w;
  q.in_c = sh->in_c;
  q.out_h = sh->out_h;
  q.out_w = sh->out_w;
  q.out_c = sh->out_c;
  q.kernel_area = p->kernel_h * p->kernel_w;
  ZRKCNN_DWCONV_STATE& st = d->state;
  // The state points into its own record, so a byte copy of the record would still refer to the
  // first one's parameters.
  st.param = &d->param;
  if (!p->bias_term) {
    st.zero_bias = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], z.zero_bias_bytes, 128, 1));
    if (!st.zero_bias) return ZRKCNN_ERR_POOL;
  }
  // This has to give the same set as the probe in zrkcnn_conv_dw_needs, because the packed bytes
  // were counted for that set.
  const int32_t set = zrkcnn_dw_probe_set();
  const uint64_t wb = weight_bytes(z, set);
  if (wb) {
    float* copy = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], wb, 128, 0));
    if (!copy) return ZRKCNN_ERR_POOL;
    // A nonzero size leaves two possible sets, so anything that is not FMA is SSE here.
    const int32_t lanes = set == ZRKCNN_DW_SET_FMA ? ZRKCNN_DW_FMA_LANES : ZRKCNN_DW_SSE_LANES;
    zrkcnn_dw_broadcast_weights(static_cast<const float*>(p->weights.host),
                                (uint64_t)sh->in_c * (uint64_t)q.kernel_area, lanes, copy);
    if (set == ZRKCNN_DW_SET_FMA) {
      st.fma_weights = copy;
    } else {
      st.sse_weights = copy;
    }
  }
  // Taps and work come from the second pool, whose need was their sum; everything before came from
  // the first.
  st.taps = static_cast<int32_t*>(zrkcnn_pool_alloc(&pools[1], z.tap_bytes, 128, 1));
  st.work = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], z.work_bytes, 128, 1));
  if (!st.taps || !st.work) return ZRKCNN_ERR_POOL;
  st.work_floats = z.work_floats;
  *out = d;
  return 0;
}

int32_t zrkcnn_conv_dw_forward(ZRKCNN_CONV_DW* d, const ZRKCNN_BLOB* input,
                               const ZRKCNN_BLOB* output, ZRKTHREAD_HANDLE pool,
                               const ZRKCNN_OUTPUT_HOOK* hook) {
  if (!d) return ZRKCNN_ERR_NULL;
  if (!input || !output) return ZRKCNN_ERR_NULL;
  const ZRKCNN_DW_TENSOR x = zrkcnn_dw_view(input), y = zrkcnn_dw_view(output);
  // The hook is lent for this one call and cleared afterwards, so the record keeps no pointer to
  // it. As it sits in the shared state, two forwards on one record must not overlap.
  d->state.hook = hook;
  const ZRKCNN_DW_KERNEL ran = zrkcnn_dw_forward(&d->state, &x, &y, pool);
  d->state.hook = nullptr;
  // The kernel count, one past the real kernels, stands for "none ran" and becomes an error.
  return ran == ZRKCNN_DW_KERNEL_COUNT ? ZRKCNN_ERR_NULL : 0;
}

}  // extern "C"

#endif  // !ZRK_WITH_CUDA
