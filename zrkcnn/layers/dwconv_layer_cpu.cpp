// ConvolutionDepthwise layer, CPU build: instance slots on the depthwise
// kernels. The create lays what the kernels read: the weight copy of the set
// the processor probes choose (FMA: 8 lanes per weight, SSE: 4, none for the
// generic kernel), the zero bias or the ones vector, the tap table, one
// padded plane per worker and the top.
#include <cstdint>
#include <cstring>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/dwconv_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if !ZRK_WITH_CUDA

namespace {

// The kernels' 128-byte state, then what the layer keeps per instance.
constexpr uint64_t kInstanceBytes = 256;

struct DwCpu {
  ZRKCNN_DWCONV_STATE state;  // first: the kernels' record
  ZRKCNN_DWCONV_SHAPE shape;
  uint64_t top_capacity;  // elements laid for the top at creation
  int32_t set;            // weight copy laid: ZRKCNN_DW_SET_*
};
static_assert(sizeof(ZRKCNN_DWCONV_STATE) <= ZRKCNN_DW_STATE_BYTES, "the state is 128 bytes");
static_assert(sizeof(DwCpu) <= kInstanceBytes, "the instance record fits its 256 bytes");

int32_t threads_of(const ZRKCNN_LAYER* layer) { return layer->threads > 1 ? layer->threads : 1; }

const ZRKCNN_DWCONV_PARAM* param_of(const ZRKCNN_LAYER* layer) {
  return static_cast<const ZRKCNN_DWCONV_PARAM*>(layer->desc->model_data);
}

// What the create lays for the current shape, block by block (bytes, each
// block rounded up to 128).
struct Plan {
  ZRKCNN_DW_SIZES sizes;
  int32_t set;
  uint64_t bias_bytes;    // ones vector (bias_term 1) or zero bias
  uint64_t weight_bytes;  // the set's weight copy, 0 for the generic kernel
  uint64_t block0, block1;
};

int32_t make_plan(const ZRKCNN_DWCONV_PARAM* p, const ZRKCNN_DWCONV_SHAPE& sh, int32_t threads,
                  Plan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  if (zrkcnn_dw_sizes(sh.batch, sh.in_c, sh.in_h, sh.in_w, p->kernel_h, p->kernel_w, p->stride_h,
                      p->stride_w, p->pad_h, p->pad_w, p->dilation_h, p->dilation_w, threads,
                      &plan->sizes) != ZRK_OK) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_DW_SIZES& z = plan->sizes;
  plan->set = zrkcnn_dw_probe_set();
  plan->bias_bytes = p->bias_term ? z.ones_bytes : z.zero_bias_bytes;
  plan->weight_bytes = plan->set == ZRKCNN_DW_SET_FMA   ? z.fma_weight_bytes
                       : plan->set == ZRKCNN_DW_SET_SSE ? z.sse_weight_bytes
                                                        : 0;
  const bool ok = zrk_add_u64(kInstanceBytes, plan->bias_bytes, &plan->block0) &&
                  zrk_add_u64(plan->block0, plan->weight_bytes, &plan->block0) &&
                  zrk_add_u64(z.tap_bytes, z.work_bytes, &plan->block1) &&
                  zrk_add_u64(plan->block1, z.output_bytes, &plan->block1);
  return ok ? 0 : ZRKCNN_ERR_VALUE;
}

int32_t lay(DwCpu* in, const Plan& plan, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
  const ZRKCNN_DWCONV_PARAM* p = in->state.param;
  const ZRKCNN_DW_SIZES& z = plan.sizes;
  ZRKCNN_DWCONV_STATE& st = in->state;
  if (p->bias_term) {
    ZRKCNN_BLOB ones = {};
    ones.ndim = 4;
    ones.n = ones.c = ones.h = 1;
    ones.w = (int32_t)z.ones_floats;  // OH·OW, within the i32 top count
    ones.data_type = ZRKCNN_DT_F32;
    const int32_t s = zrkcnn_blob_alloc(&ones, &pools[0], nullptr, 128, 128);
    if (s != 0) return s;
    float* v = static_cast<float*>(ones.host);
    for (uint64_t i = 0; i < z.ones_floats; ++i) v[i] = 1.0f;
    st.ones = zrkcnn_dw_view(&ones);
  } else {
    st.zero_bias = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], z.zero_bias_bytes, 128, 1));
    if (!st.zero_bias) return ZRKCNN_ERR_POOL;
  }
  if (plan.weight_bytes) {
    float* copy = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], plan.weight_bytes, 128, 0));
    if (!copy) return ZRKCNN_ERR_POOL;
    const int32_t lanes = plan.set == ZRKCNN_DW_SET_FMA ? ZRKCNN_DW_FMA_LANES : ZRKCNN_DW_SSE_LANES;
    const uint64_t count = (uint64_t)in->shape.in_c * (uint64_t)in->shape.kernel_area;
    zrkcnn_dw_broadcast_weights(p->weight.data, count, lanes, copy);
    if (plan.set == ZRKCNN_DW_SET_FMA) {
      st.fma_weights = copy;
    } else {
      st.sse_weights = copy;
    }
  }
  st.taps = static_cast<int32_t*>(zrkcnn_pool_alloc(&pools[1], z.tap_bytes, 128, 1));
  if (!st.taps) return ZRKCNN_ERR_POOL;
  st.work = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], z.work_bytes, 128, 1));
  if (!st.work) return ZRKCNN_ERR_POOL;
  st.work_floats = z.work_floats;
  return zrkcnn_blob_alloc(&layer->tops[0], &pools[1], nullptr, 128, 128);
}

}  // namespace

extern "C" {

int32_t zrkcnn_dwconv_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  DwCpu* in = static_cast<DwCpu*>(instance_data);
  return zrkcnn_dwconv_compute_shape(in->state.param, layer, in->top_capacity, &in->shape);
}

int32_t zrkcnn_dwconv_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc) return ZRKCNN_ERR_NULL;
  DwCpu local = {};
  local.state.param = param_of(layer);
  local.top_capacity = UINT64_MAX;
  int32_t s = zrkcnn_dwconv_reshape(&local, layer);
  if (s != 0) return s;
  Plan plan;
  s = make_plan(local.state.param, local.shape, threads_of(layer), &plan);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], plan.block0, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], plan.block1, 128, 0, ZRK_MEM_HOST);
  return 0;
}

int32_t zrkcnn_dwconv_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc) return ZRKCNN_ERR_NULL;
  DwCpu* in = static_cast<DwCpu*>(zrkcnn_pool_alloc(&pools[0], kInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  in->state.param = param_of(layer);
  in->top_capacity = UINT64_MAX;
  int32_t s = zrkcnn_dwconv_reshape(in, layer);
  if (s != 0) return s;
  // One padded plane per thread the net was sized for, so the block carved
  // here is the block the size query measured; a pool with more workers than
  // planes makes the kernels run on the calling thread.
  Plan plan;
  s = make_plan(in->state.param, in->shape, threads_of(layer), &plan);
  if (s != 0) return s;
  in->set = plan.set;
  s = lay(in, plan, layer, pools);
  if (s != 0) return s;
  in->top_capacity = in->shape.top_count;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_dwconv_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  DwCpu* in = static_cast<DwCpu*>(instance_data);
  if (!in->state.param) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  if (!b) return ZRKCNN_ERR_NULL;
  const ZRKCNN_DWCONV_SHAPE& g = in->shape;
  // The kernels trust the latest reshape; anything else would be read or
  // written past the buffers they were laid for.
  if (b->n != g.batch || b->c != g.in_c || b->h != g.in_h || b->w != g.in_w || t->n != g.batch ||
      t->c != g.out_c || t->h != g.out_h || t->w != g.out_w) {
    return ZRKCNN_ERR_VALUE;
  }
  if (b->data_type != ZRKCNN_DT_F32 || t->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  if (!b->host || !t->host) return ZRKCNN_ERR_NULL;
  const ZRKCNN_DW_TENSOR x = zrkcnn_dw_view(b), y = zrkcnn_dw_view(t);
  const ZRKCNN_DW_KERNEL ran = zrkcnn_dw_forward(&in->state, &x, &y, layer->pool);
  return ran == ZRKCNN_DW_KERNEL_COUNT ? ZRKCNN_ERR_NULL : 0;
}

}  // extern "C"

#endif  // !ZRK_WITH_CUDA
