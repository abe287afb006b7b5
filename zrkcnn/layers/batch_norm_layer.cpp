// BatchNorm layer with stored statistics, in place:
//   y = (x - f * mean[c]) / (sqrt(f * variance[c] + eps) + 1e-10),
// f = 1 / factor, or 0 for a factor within FLT_EPSILON of zero (both builds).

#include <cmath>
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/inplace_map.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/work_storage.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/gpu_vector.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

// Normalises each channel in place with stored mean, variance and scale factor. The model shell
// reads and loads the three blobs; the instance shell shapes the work blobs, allocates them and
// records the shape they were made for, which bounds later reshapes. The CPU build turns the
// statistics into subtract and divide tables at creation, and its forward only maps over them. The
// CUDA build instead derives the terms from the model's device blobs in each forward and expands
// them to full size with matrix products. Both forwards repeat the reshape first, so a shape that
// outgrew the storage is refused before data is touched.
constexpr uint64_t kModelBytes = 256;
constexpr uint64_t kInstanceBytes = 384;
constexpr float kZeroFactor = 1.1920929e-7f;

struct BatchNormModel {
  ZRKCNN_BLOB mean;
  ZRKCNN_BLOB variance;
  // Only the first value is used, as the common divisor of mean and variance.
  ZRKCNN_BLOB factor;
  float eps;
};
static_assert(sizeof(BatchNormModel) <= kModelBytes, "the model record fits its 256 bytes");

// Indexes of the work blobs. The GPU forward uses them all; the CPU map reads only the tables.
enum { kBatchOnes, kSpatialOnes, kPerImage, kTemp, kMeanWork, kVarWork, kWorkCount };

struct BatchNormInstance {
  const BatchNormModel* model;
  ZRKCNN_BLOB work[kWorkCount];
  int32_t made[4];  // N, C, H, W the storage was given for; made[0] < 0 before
  // CPU build: sub[c] then div[c] for made[1] channels, built at creation in
  // net pool 0 (pool 1 may be shared between handles, so nothing kept there
  // survives a forward).
  float* tables;
};
static_assert(sizeof(BatchNormInstance) <= kInstanceBytes, "the instance record fits 384 bytes");

int32_t parse(const char* hyper, const void* blobs, const ZRKCNN_LAYER_DESC* desc,
              BatchNormModel* m, uint64_t* storage) {
  if (desc->bottom_count < 1 || desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
  // Set before the read so that eps has a defined value when the hyper text does not supply one.
  m->eps = 0.0f;
  const int32_t s = zrkcnn_hyper_float(hyper, "eps", &m->eps);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  ZRKCNN_BLOB read[3] = {};
  if (zrkcnn_read_param_blobs(blobs, desc->blobs_size, read, 3, ZRKCNN_DT_F32, 0) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  // The order in the parameter data is fixed: mean, variance, factor. The shell's needs and finish
  // steps list them in the same order.
  m->mean = read[0];
  m->variance = read[1];
  m->factor = read[2];
  *storage = 0;
  for (const ZRKCNN_BLOB& b : read) {
    // The running total doubles as a size check: a blob whose bytes cannot be added fails the
    // parse.
    if (!add_blob_bytes(storage, &b)) return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

// A 2x3x4x5 bottom gives 2 batch ones, 20 spatial ones, 6 per-image values and 120 temporaries.
// The ones vectors are the factors that spread per-channel values over images and pixels.
void work_shapes(int32_t n, int32_t c, int32_t h, int32_t w, ZRKCNN_BLOB work[kWorkCount]) {
  set_shape(&work[kBatchOnes], 4, n, 1, 1, 1, ZRKCNN_DT_F32);
  set_shape(&work[kSpatialOnes], 4, 1, 1, h, w, ZRKCNN_DT_F32);
  set_shape(&work[kPerImage], 4, n, c, 1, 1, ZRKCNN_DT_F32);
  set_shape(&work[kTemp], 4, n, c, h, w, ZRKCNN_DT_F32);
  set_shape(&work[kMeanWork], 4, 1, c, 1, 1, ZRKCNN_DT_F32);
  set_shape(&work[kVarWork], 4, n, c, h, w, ZRKCNN_DT_F32);
}

// The statistics must cover the bottom's channels.
int32_t check_layer(const BatchNormModel* m, const ZRKCNN_LAYER* layer) {
  if (layer->bottom_count < 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  uint64_t count = 0;
  // The 32-bit limit also keeps the GPU forward's int32_t products of the dimensions from
  // overflowing.
  if (!element_count(b, &count) || count > INT32_MAX) return ZRKCNN_ERR_VALUE;
  const uint64_t c = b->c < 0 ? 0 : (uint64_t)b->c;
  // Statistics for more channels than the bottom has are accepted, and the first ones are used.
  if (count_or_zero(&m->mean) < c || count_or_zero(&m->variance) < c ||
      count_or_zero(&m->factor) < 1) {
    return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

// Compares element counts, not dimensions: storage made for 4x3x8x8 also takes 4x3x4x16. Since one
// work blob holds just the channels, the channel count can never exceed the created one, which
// keeps the tables long enough.
bool fits(const ZRKCNN_LAYER* layer, const int32_t made[4]) {
  ZRKCNN_BLOB now[kWorkCount] = {}, was[kWorkCount] = {};
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  work_shapes(b->n, b->c, b->h, b->w, now);
  work_shapes(made[0], made[1], made[2], made[3], was);
  for (int i = 0; i < kWorkCount; ++i) {
    if (count_or_zero(&now[i]) > count_or_zero(&was[i])) return false;
  }
  return true;
}

// A factor of 1000 gives 0.001. A factor near zero gives 0, so mean and variance drop out and the
// divisor depends on eps alone.
float inverse_factor(float s) { return std::fabs(s) < kZeroFactor ? 0.0f : 1.0f / s; }

#if !ZRK_WITH_CUDA
// The per-channel terms rounded as the two-step form rounds them:
// sub = f * mean, div = sqrt(f * var + eps) + 1e-10; sub at tables, div at
// tables + c.
void build_tables(const BatchNormModel* m, int32_t c, float* tables) {
  float* sub = tables;
  float* div = tables + c;
  const float f = inverse_factor(static_cast<const float*>(m->factor.host)[0]);
  const float* mean = static_cast<const float*>(m->mean.host);
  const float* variance = static_cast<const float*>(m->variance.host);
  for (int32_t k = 0; k < c; ++k) {
    sub[k] = f * mean[k];
    const float v = f * variance[k] + m->eps;
    // The small term keeps the divisor above zero when variance and eps are both 0. With factor
    // 1000, mean 500, variance 4000 and eps 0, sub is 0.5 and div about 2, so an input of 4.5
    // becomes about 2.
    div[k] = std::sqrt(v) + 1e-10f;
  }
}

// Two four-byte floats per channel, so 3 channels need 24 bytes before rounding. Both the memory
// request and the allocation use this, and they must agree.
uint64_t table_bytes(int32_t c) { return zrk_round128_u(2 * (uint64_t)(c > 0 ? c : 0) * 4); }

// y = (x - sub[c]) / div[c] over the tables built at creation: the map of
// the forward (1), none for an empty top (0), or a fault.
int32_t channel_map_of(void* instance_data, ZRKCNN_LAYER* layer, ZRKCNN_CHANNEL_MAP* map) {
  if (!instance_data || !layer || !map) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<BatchNormInstance*>(instance_data);
  const BatchNormModel* m = inst->model;
  if (!m) return ZRKCNN_ERR_NULL;
  // Run again here so that the top follows the current bottom and the channel count is checked
  // against the tables before they are used.
  const int32_t s = zrkcnn_batch_norm_reshape(inst, layer);
  if (s != 0) return s;
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (top->data_type != ZRKCNN_DT_F32 || count_or_zero(top) == 0) return 0;
  if (!top->host || !m->mean.host || !m->variance.host || !m->factor.host) return ZRKCNN_ERR_NULL;
  if (!inst->tables) return ZRKCNN_ERR_NULL;
  *map = ZRKCNN_CHANNEL_MAP{};
  map->op = ZRKCNN_MAP_SUB_DIV;
  map->channels = top->c;
  map->data = static_cast<float*>(top->host);
  map->a = inst->tables;
  // The divisors start after the created channel count, not the current one: tables made for 8
  // channels keep them at offset 8 even when the bottom now has 6.
  map->b = inst->tables + inst->made[1];
  map->plane = (int64_t)top->h * top->w;
  map->count = (int64_t)top->n * top->c * map->plane;
  return 1;
}
#else
// Subtracts, then divides, using products of a column and a row to repeat each channel's value.
// Steps run only while st is 0, so the first failing product or copy ends the work, possibly with
// x already changed.
int32_t forward_gpu(const BatchNormModel* m, BatchNormInstance* inst, void* cublas, float* x,
                    int32_t n, int32_t c, int32_t spatial) {
  auto dev = [inst](int i) { return static_cast<float*>(inst->work[i].device); };
  float* batch_ones = dev(kBatchOnes);
  float* spatial_ones = dev(kSpatialOnes);
  float* per_image = dev(kPerImage);
  float* temp = dev(kTemp);
  float* mean_work = dev(kMeanWork);
  float* var_work = dev(kVarWork);
  for (int i = 0; i < kWorkCount; ++i) {
    if (!dev(i)) return ZRKCNN_ERR_NULL;
  }
  const int32_t count = n * c * spatial;
  // Filled on each run for the current sizes, so no contents are expected to last between
  // forwards.
  zrkcnn_gpu_set(spatial, 1.0f, spatial_ones);
  zrkcnn_gpu_set(n, 1.0f, batch_ones);
  float s = 0.0f;
  // The factor is needed on the host, where its inverse is computed, so this copy must finish
  // before the scaling below.
  const cudaError_t err = cudaMemcpy(&s, m->factor.device, 4, cudaMemcpyDeviceToHost);
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  const float f = inverse_factor(s);
  // The statistics are copied before scaling, because the model's blobs must stay unscaled for the
  // next forward.
  int32_t st = zrkcnn_gpu_scale_copy(c, 1.0f, static_cast<const float*>(m->mean.device),
                                     mean_work, cublas);
  if (st == 0) zrkcnn_gpu_scale(c, f, mean_work);
  if (st == 0) {
    st = zrkcnn_gpu_scale_copy(c, 1.0f, static_cast<const float*>(m->variance.device), var_work,
                               cublas);
  }
  if (st == 0) zrkcnn_gpu_scale(c, f, var_work);
  if (st == 0) {
    // An n x 1 column of ones times the 1 x c means repeats the means for each image.
    st = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, n, c, 1, 1.0f, batch_ones,
                         mean_work, 0.0f, per_image, cublas);
  }
  if (st == 0) {
    // With factors -1 and 1 this adds the negated spread means to x itself, so the subtraction
    // needs no temporary.
    st = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, n * c, spatial, 1, -1.0f,
                         per_image, spatial_ones, 1.0f, x, cublas);
  }
  if (st == 0) {
    // eps joins after the scaling and before the root, so it is not multiplied by f.
    zrkcnn_gpu_add_bias(c, m->eps, var_work);
    zrkcnn_gpu_sqrt(c, var_work, var_work);
    // The spread means are already consumed by now, so the same buffer can take the spread
    // divisors.
    st = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, n, c, 1, 1.0f, batch_ones,
                         var_work, 0.0f, per_image, cublas);
  }
  if (st == 0) {
    st = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, n * c, spatial, 1, 1.0f,
                         per_image, spatial_ones, 0.0f, temp, cublas);
  }
  if (st != 0) return st;
  zrkcnn_gpu_div(count, x, temp, x);
  // Several helpers above are called without a status, so the pending CUDA error is collected
  // here.
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
#endif

struct BatchNormShell : zrkcnn_shell::ModelTraits<BatchNormModel> {
  static constexpr uint64_t kBytes = kModelBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, BatchNormModel* m) {
    uint64_t storage = 0;
    // The byte total is not needed here; the parse still fails when it cannot be formed.
    return ::parse(a.hyper, a.blobs, a.desc, m, &storage);
  }
  static int32_t needs(const BatchNormModel& m, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB list[3] = {m.mean, m.variance, m.factor};
    zrkcnn_model_blobs_need(list, 3, needs);
    return 0;
  }
  static int32_t finish(BatchNormModel* m, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB loaded[3] = {m->mean, m->variance, m->factor};
    const int32_t s = zrkcnn_load_model_blobs(pools, a.blobs, a.desc->blobs_size, loaded, 3);
    if (s != 0) return s;
    // The loaded blobs replace the parsed ones only after the whole load succeeded.
    m->mean = loaded[0];
    m->variance = loaded[1];
    m->factor = loaded[2];
    return 0;
  }
};

// The work blobs follow the bottom's shape; later shapes must fit the one
// they were given for.
struct BatchNormInstanceShell : zrkcnn_shell::InstanceTraits<BatchNormInstance> {
  static constexpr uint64_t kBytes = kInstanceBytes;
  static void init(BatchNormInstance* inst, ZRKCNN_LAYER* layer) {
    inst->model = static_cast<const BatchNormModel*>(layer->desc->model_data);
    // Marks that no storage exists yet, so the first reshape skips the fit test and may set any
    // valid shape.
    inst->made[0] = -1;
  }
  static int32_t shape(BatchNormInstance* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_batch_norm_reshape(inst, layer);
  }
  static int32_t needs(const BatchNormInstance& inst, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    // Sums the shapes the reshape wrote into the work blobs, so it must run after the shape step.
    for (const ZRKCNN_BLOB& w : inst.work) {
      if (!add_blob_bytes(&bytes, &w)) return ZRKCNN_ERR_VALUE;
    }
    zrkcnn_work::set_host_device_need(needs, bytes, 0);
#if !ZRK_WITH_CUDA
    // Replaces the first request with one that covers both the record and the tables, as lay takes
    // the tables from that same pool.
    zrkcnn_set_mem_need(&needs[0], kInstanceBytes + table_bytes(layer->bottoms[0]->c), 128, 1,
                        ZRK_MEM_HOST);
#else
    (void)layer;
#endif
    return 0;
  }
  static int32_t lay(BatchNormInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    for (ZRKCNN_BLOB& b : inst->work) {
      const int32_t s = zrkcnn_work::alloc_host_device(&b, pools);
      if (s != 0) return s;
    }
    const ZRKCNN_BLOB* b = layer->bottoms[0];
    // Recorded once the storage is there; from then on reshapes are held to this shape.
    zrkcnn_work::record_made(inst->made, b);
#if !ZRK_WITH_CUDA
    inst->tables = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], table_bytes(b->c), 128, 1));
    if (!inst->tables) return ZRKCNN_ERR_POOL;
    const BatchNormModel* m = inst->model;
    // Built once, so later changes to the statistics do not reach this instance. Without host data
    // the tables stay unfilled, and the map refuses to run on the same null pointers.
    if (m->mean.host && m->variance.host && m->factor.host) build_tables(m, b->c, inst->tables);
#endif
    return 0;
  }
};

#if !ZRK_WITH_CUDA
using BatchNormLayerShell = zrkcnn_shell::WithChannelMap<BatchNormInstanceShell, channel_map_of>;
#else
using BatchNormLayerShell = BatchNormInstanceShell;
#endif

}  // namespace

extern "C" {

// Also works without an instance, taking the model from the layer's description; it then only
// checks the layer and shapes the top.
int32_t zrkcnn_batch_norm_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<BatchNormInstance*>(instance_data);
  const BatchNormModel* m =
      inst ? inst->model : static_cast<const BatchNormModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  const int32_t s = check_layer(m, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (inst) {
    // Tested before the work shapes are rewritten, so a refused shape leaves them as they were.
    if (inst->made[0] >= 0 && !fits(layer, inst->made)) return ZRKCNN_ERR_VALUE;
    work_shapes(b->n, b->c, b->h, b->w, inst->work);
  }
  // Copies the descriptor with its data pointers, which is what makes the layer work in place.
  layer->tops[0] = *b;
  return 0;
}

ZRKCNN_SHELL_SLOTS(batch_norm, BatchNormShell, BatchNormLayerShell)

int32_t zrkcnn_batch_norm_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  auto* inst = static_cast<BatchNormInstance*>(instance_data);
  const BatchNormModel* m = inst->model;
  if (!m) return ZRKCNN_ERR_NULL;
  const int32_t s = zrkcnn_batch_norm_reshape(inst, layer);
  if (s != 0) return s;
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (top->data_type != ZRKCNN_DT_F32 || count_or_zero(top) == 0) return 0;
  // Cannot overflow, since the reshape above limited the total element count to 32 bits and the
  // top is not empty.
  const int32_t spatial = top->h * top->w;
  if (!top->device || !layer->ctx || !layer->ctx->cublas || !m->factor.device) {
    return ZRKCNN_ERR_NULL;
  }
  return forward_gpu(m, inst, layer->ctx->cublas, static_cast<float*>(top->device), top->n,
                     top->c, spatial);
#else
  ZRKCNN_CHANNEL_MAP map = {};
  const int32_t s = channel_map_of(instance_data, layer, &map);
  // Only 1 means that a map was filled in; 0 is an empty or non-float top, which counts as
  // success.
  if (s == 1) zrkcnn_channel_map_run(&map, layer);
  return s < 0 ? s : 0;
#endif
}

}  // extern "C"
