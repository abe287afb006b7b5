// Concat layer: joins its bottoms along one axis (0 = n ... 3 = w) into
// storage of its own, one block of rows per bottom.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/own_top_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

using namespace zrkcnn_eltnorm;

struct ConcatModel {
  int32_t axis;
};

// capacity counts top elements, not bytes; reshape refuses a shape above it unless it holds
// kUnset.
struct ConcatInstance {
  const ConcatModel* model;
  uint64_t capacity;
};

// A status of 1 means the key is absent, and the initial value 1 then stands, so the default join
// is along c. The result is stored only once its range is checked.
int32_t parse_axis(const char* hyper, int32_t* axis) {
  int32_t a = 1;
  const int32_t s = zrkcnn_hyper_int(hyper, "axis", &a);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  if (a < 0 || a > 3) return ZRKCNN_ERR_GRAPH;
  *axis = a;
  return 0;
}

void dims_of(const ZRKCNN_BLOB* b, int64_t d[4]) {
  d[0] = b->n;
  d[1] = b->c;
  d[2] = b->h;
  d[3] = b->w;
}

struct ConcatShell : zrkcnn_shell::ModelTraits<ConcatModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ConcatModel* m) {
    return parse_axis(a.hyper, &m->axis);
  }
};

using ConcatInstanceShell = OwnTopTraits<ConcatInstance, zrkcnn_concat_reshape>;

}  // namespace

extern "C" {

// With an instance, the model comes from there and the capacity is enforced; with a null instance,
// the model data in the layer's desc is used and only the shapes are checked. The top is written
// last, so a refused call leaves its shape as it was.
int32_t zrkcnn_concat_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  const auto* inst = static_cast<const ConcatInstance*>(instance_data);
  const ConcatModel* m =
      inst ? inst->model : static_cast<const ConcatModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 1 || layer->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER ||
      layer->top_count != 1) {
    return ZRKCNN_ERR_GRAPH;
  }
  const int32_t axis = m->axis;
  const ZRKCNN_BLOB* b0 = layer->bottoms[0];
  if (!b0) return ZRKCNN_ERR_NULL;
  if (b0->ndim != 4 || axis < 0 || axis > 3) return ZRKCNN_ERR_GRAPH;
  int64_t d0[4];
  dims_of(b0, d0);
  int64_t sum = 0;
  // The first bottom goes through the loop too, so its axis size is checked and added like the
  // rest. Along axis 1, bottoms of 2x3x4x5 and 2x6x4x5 give a top of 2x9x4x5.
  for (int32_t k = 0; k < layer->bottom_count; ++k) {
    const ZRKCNN_BLOB* b = layer->bottoms[k];
    if (!b) return ZRKCNN_ERR_NULL;
    if (b->data_type != b0->data_type || b->ndim != 4) return ZRKCNN_ERR_GRAPH;
    int64_t d[4];
    dims_of(b, d);
    for (int32_t i = 0; i < 4; ++i) {
      if (i != axis && d[i] != d0[i]) return ZRKCNN_ERR_GRAPH;
    }
    if (d[axis] < 0) return ZRKCNN_ERR_VALUE;
    sum += d[axis];
  }
  if (sum > INT32_MAX) return ZRKCNN_ERR_VALUE;
  int32_t t[4] = {b0->n, b0->c, b0->h, b0->w};
  t[axis] = (int32_t)sum;
  ZRKCNN_BLOB shape = {};
  set_shape(&shape, 4, t[0], t[1], t[2], t[3], b0->data_type);
  uint64_t count = 0;
  if (!element_count(&shape, &count)) return ZRKCNN_ERR_VALUE;
  if (inst && inst->capacity != kUnset && count > inst->capacity) return ZRKCNN_ERR_VALUE;
  set_shape(&layer->tops[0], 4, t[0], t[1], t[2], t[3], b0->data_type);
  return 0;
}

ZRKCNN_SHELL_SLOTS(concat, ConcatShell, ConcatInstanceShell)

int32_t zrkcnn_concat_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  // Deriving the shapes again also rejects null or mismatched bottoms before the copy loop reads
  // them.
  const int32_t s = zrkcnn_concat_reshape(instance_data, layer);
  if (s != 0) return s;
  const int32_t axis = static_cast<const ConcatInstance*>(instance_data)->model->axis;
  ZRKCNN_BLOB* top = &layer->tops[0];
  if (count_or_zero(top) == 0) return 0;
  if (top->data_type != ZRKCNN_DT_F32) return 0;  // rows are measured in floats
  uint8_t* dst = static_cast<uint8_t*>(data_of(top));
  if (!dst) return ZRKCNN_ERR_NULL;
  int64_t td[4];
  dims_of(top, td);
  // A row is everything from the axis inwards. For a 2x9x4x5 top joined along axis 1 it is 4 * 9 *
  // 4 * 5 = 720 bytes: 240 from a 3-channel bottom, then 480 from a 6-channel one. There are two
  // such rows.
  uint64_t row = 4;  // P: bytes of one top row
  for (int32_t i = axis; i < 4; ++i) row *= (uint64_t)td[i];
  for (int32_t k = 0; k < layer->bottom_count; ++k) {
    const ZRKCNN_BLOB* b = layer->bottoms[k];
    int64_t d[4];
    dims_of(b, d);
    uint64_t rows = 1, len = 4;
    for (int32_t i = 0; i < axis; ++i) rows *= (uint64_t)d[i];
    for (int32_t i = axis; i < 4; ++i) len *= (uint64_t)d[i];
    // Tested before the data pointer, so a bottom of size 0 along the axis may have no storage; it
    // adds no bytes, so dst stays put.
    if (rows == 0 || len == 0) continue;
    const uint8_t* src = static_cast<const uint8_t*>(data_of(b));
    if (!src) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
    const cudaError_t err = cudaMemcpy2D(dst, (size_t)row, src, (size_t)len, (size_t)len,
                                         (size_t)rows, cudaMemcpyDeviceToDevice);
    if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
#else
    for (uint64_t r = 0; r < rows; ++r) std::memcpy(dst + r * row, src + r * len, (size_t)len);
#endif
    // Moves on within the first row only; the row pitch carries the same offset into the later
    // rows.
    dst += len;
  }
  return 0;
}

}  // extern "C"
