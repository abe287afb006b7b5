// Eltwise layer: element-wise product or weighted sum of 2 to 8 bottoms of
// one shape, into storage of its own.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/own_top_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/eltwise_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

// Multiplies equally shaped blobs element by element, or adds them with one weight per input. The
// hyper text is parsed into a model record; an instance refers to that record and remembers how
// many elements its output storage holds. Forward repeats the reshape checks before it touches
// data, then hands over to the GPU kernels or the CPU map runner, depending on the build.
constexpr int32_t kProduct = 0;
constexpr int32_t kSum = 1;

struct EltwiseModel {
  int32_t operation;
  float coeff[8];
  void* device_coeff;   // GPU build: the eight coefficients
  void* device_spare;   // GPU build: second block (not used by the float path)
};
static_assert(sizeof(EltwiseModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct EltwiseInstance {
  const EltwiseModel* model;
  // While this equals kUnset, reshape accepts a count of any size.
  uint64_t capacity;  // elements of the top's storage
};

// The operation is required: a layer that names none would compute nothing.
int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, int32_t* operation,
              float coeff[8]) {
  if (desc->bottom_count < 2 || desc->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER ||
      desc->top_count != 1) {
    return ZRKCNN_ERR_GRAPH;
  }
  int32_t op = -1;
  // Any nonzero status fails here, so an absent key is an error, unlike "coeff" below.
  if (zrkcnn_hyper_int(hyper, "operation", &op) != 0) return ZRKCNN_ERR_GRAPH;
  if (op != kProduct && op != kSum) return ZRKCNN_ERR_GRAPH;
  // Defaults for an absent "coeff": the sum is then unweighted. Slots past the bottom count keep 1
  // in either case.
  for (int32_t k = 0; k < 8; ++k) coeff[k] = 1.0f;
  float read[8] = {};
  int32_t count = 0;
  const int32_t s = zrkcnn_hyper_floats(hyper, "coeff", read, desc->bottom_count, &count);
  if (s == 0) {
    // A short list is refused rather than padded: three bottoms with two coefficients fail.
    if (count < desc->bottom_count) return ZRKCNN_ERR_GRAPH;
    for (int32_t k = 0; k < count; ++k) coeff[k] = read[k];
  } else if (s != 1) {
    return ZRKCNN_ERR_GRAPH;
  }
  *operation = op;
  return 0;
}

void forward_cpu(const EltwiseModel* m, ZRKCNN_LAYER* layer, uint64_t count) {
  const int32_t nb = layer->bottom_count;
  for (int32_t k = 0; k < nb; ++k) {
    if (layer->bottoms[k]->data_type != ZRKCNN_DT_F32) return;
  }
  if (count > INT64_MAX) return;
  ZRKCNN_ELTWISE_MAP map = {};
  map.inputs = nb;
  for (int32_t k = 0; k < nb; ++k) {
    map.in[k] = static_cast<const float*>(layer->bottoms[k]->host);
    map.coeff[k] = m->coeff[k];
  }
  map.out = static_cast<float*>(layer->tops[0].host);
  map.count = (int64_t)count;
  // Two inputs with avx == 1 take SUM2 for coefficients 1 and 1, and SUM2_COEFF for 0.5 and 1;
  // three inputs take the general SUM.
  if (m->operation == kProduct) {
    map.op = ZRKCNN_ELT_PRODUCT;
  } else if (layer->cpu && layer->cpu->avx == 1 && nb == 2) {
    // The two-term form; IEEE addition commutes, so it matches the general sum.
    map.op = m->coeff[0] == 1.0f && m->coeff[1] == 1.0f ? ZRKCNN_ELT_SUM2 : ZRKCNN_ELT_SUM2_COEFF;
  } else {
    map.op = ZRKCNN_ELT_SUM;
  }
  zrkcnn_eltwise_map_run(&map, layer);
}

struct EltwiseShell : zrkcnn_shell::ModelTraits<EltwiseModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, EltwiseModel* m) {
    // The qualifier is needed: inside this struct the plain name finds the two-argument member,
    // which hides the function above.
    return ::parse(a.hyper, a.desc, &m->operation, m->coeff);
  }
#if ZRK_WITH_CUDA
  // The coefficients in a device block, and a spare block.
  static int32_t needs(const EltwiseModel& /*m*/, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    // 256 bytes cover the two 128-byte blocks that finish takes from the same pool; change both
    // together.
    zrkcnn_set_mem_need(&needs[2], 256, 128, 1, ZRK_MEM_DEVICE);
    return 0;
  }
  static int32_t finish(EltwiseModel* m, const zrkcnn_shell::ModelArgs& /*a*/,
                        ZRKCNN_POOL* pools) {
    m->device_coeff = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
    m->device_spare = zrkcnn_pool_alloc(&pools[2], 128, 128, 0);
    if (!m->device_coeff || !m->device_spare) return ZRKCNN_ERR_POOL;
    // coeff is an array member, so sizeof gives all 32 bytes, including the unused slots that hold
    // 1.
    const cudaError_t err =
        cudaMemcpy(m->device_coeff, m->coeff, sizeof m->coeff, cudaMemcpyHostToDevice);
    return err == cudaSuccess ? 0 : zrkcnn_cuda_status_to_code((int32_t)err);
  }
#endif
};

using EltwiseInstanceShell = OwnTopTraits<EltwiseInstance, zrkcnn_eltwise_reshape>;

}  // namespace

extern "C" {

// Also called by forward on each run. The top's shape is written only after every check has
// passed, so a refused call leaves it as it was. A null instance skips just the capacity check.
int32_t zrkcnn_eltwise_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 2 || layer->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER ||
      layer->top_count != 1) {
    return ZRKCNN_ERR_GRAPH;
  }
  const ZRKCNN_BLOB* b0 = layer->bottoms[0];
  if (!b0) return ZRKCNN_ERR_NULL;
  for (int32_t k = 1; k < layer->bottom_count; ++k) {
    const ZRKCNN_BLOB* b = layer->bottoms[k];
    if (!b) return ZRKCNN_ERR_NULL;
    // Shapes must match exactly, with no broadcasting: 2x3x4x4 with 2x3x1x1 is refused.
    if (b->data_type != b0->data_type || b->ndim != b0->ndim || b->n != b0->n || b->c != b0->c ||
        b->h != b0->h || b->w != b0->w) {
      return ZRKCNN_ERR_GRAPH;
    }
  }
  uint64_t count = 0;
  // The other bottoms equal b0 by now, so this one check covers negative or overflowing dimensions
  // for all of them.
  if (!element_count(b0, &count)) return ZRKCNN_ERR_VALUE;
  const auto* inst = static_cast<const EltwiseInstance*>(instance_data);
  // Shrinking is allowed: with a capacity of 1000 elements, 800 pass and 1200 fail.
  if (inst && inst->capacity != kUnset && count > inst->capacity) return ZRKCNN_ERR_VALUE;
  copy_shape(&layer->tops[0], b0, ZRKCNN_DT_F32);
  return 0;
}

ZRKCNN_SHELL_SLOTS(eltwise, EltwiseShell, EltwiseInstanceShell)

int32_t zrkcnn_eltwise_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const auto* inst = static_cast<const EltwiseInstance*>(instance_data);
  const EltwiseModel* m = inst->model;
  if (!m) return ZRKCNN_ERR_NULL;
  // Shapes may differ from the previous run; without this check count could exceed the top's
  // storage.
  const int32_t s = zrkcnn_eltwise_reshape(instance_data, layer);
  if (s != 0) return s;
  const uint64_t count = count_or_zero(&layer->tops[0]);
  // Comes before the pointer checks, so an empty blob without storage succeeds.
  if (count == 0) return 0;
  if (!data_of(&layer->tops[0])) return ZRKCNN_ERR_NULL;
  for (int32_t k = 0; k < layer->bottom_count; ++k) {
    if (!data_of(layer->bottoms[k])) return ZRKCNN_ERR_NULL;
  }
#if ZRK_WITH_CUDA
  // The kernels take a 32-bit count; 4294967296 would be cast to 0.
  if (count > UINT32_MAX) return ZRKCNN_ERR_VALUE;
  const float* bottoms[8] = {};
  for (int32_t k = 0; k < layer->bottom_count; ++k) {
    bottoms[k] = static_cast<const float*>(layer->bottoms[k]->device);
  }
  float* top = static_cast<float*>(layer->tops[0].device);
  if (m->operation == kSum) {
    return zrkcnn_gpu_eltwise_sum(bottoms, top, static_cast<const float*>(m->device_coeff),
                                  (uint32_t)count, layer->bottom_count, ZRKCNN_DT_F32);
  }
  if (m->operation == kProduct) {
    return zrkcnn_gpu_eltwise_prod(bottoms, top, (uint32_t)count, layer->bottom_count,
                                   ZRKCNN_DT_F32);
  }
  return ZRKCNN_ERR_GRAPH;
#else
  // forward_cpu treats whatever is not a product as a sum, so other values must stop here.
  if (m->operation != kSum && m->operation != kProduct) return ZRKCNN_ERR_GRAPH;
  forward_cpu(m, layer, count);
  return 0;
#endif
}

}  // extern "C"
