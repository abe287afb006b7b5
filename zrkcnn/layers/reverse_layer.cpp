// Reverse layer: the images of a batch in reverse order (axis 0 only), into
// storage of its own.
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

// Copies a batch image by image so that the first input image becomes the last output image.
// Parsing accepts axis 0 alone, and reshape gives the top the bottom's shape after checking it
// against the instance's capacity. Forward repeats that reshape before copying, with cudaMemcpy in
// the GPU build and memcpy in the CPU build.
struct ReverseModel {
  int32_t axis;
};

struct ReverseInstance {
  const ReverseModel* model;
  // Largest number of elements, not bytes, that reshape accepts; kUnset switches the limit off.
  uint64_t capacity;
};

int32_t parse_axis(const char* hyper, int32_t* axis) {
  int32_t a = 0;
  const int32_t s = zrkcnn_hyper_int(hyper, "axis", &a);
  // A missing key (status 1) leaves the axis at 0.
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  if (a != 0) return ZRKCNN_ERR_VALUE;
  *axis = a;
  return 0;
}

struct ReverseShell : zrkcnn_shell::ModelTraits<ReverseModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ReverseModel* m) {
    return parse_axis(a.hyper, &m->axis);
  }
};

struct ReverseInstanceShell : OwnTopTraits<ReverseInstance, zrkcnn_reverse_reshape> {
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedModelData | zrkcnn_shell::kNeedPoolCursor;
};

}  // namespace

extern "C" {

int32_t zrkcnn_reverse_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->n <= 0 || b->c <= 0 || b->h <= 0 || b->w <= 0) return ZRKCNN_ERR_VALUE;
  uint64_t count = 0;
  if (!element_count(b, &count)) return ZRKCNN_ERR_VALUE;
  const auto* inst = static_cast<const ReverseInstance*>(instance_data);
  // Without an instance record only the shape is checked, since there is no capacity to compare
  // with.
  if (inst && inst->capacity != kUnset && count > inst->capacity) return ZRKCNN_ERR_VALUE;
  copy_shape(&layer->tops[0], b, b->data_type);
  return 0;
}

ZRKCNN_SHELL_SLOTS(reverse, ReverseShell, ReverseInstanceShell)

int32_t zrkcnn_reverse_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const int32_t s = zrkcnn_reverse_reshape(instance_data, layer);
  if (s != 0) return s;
  ZRKCNN_BLOB* top = &layer->tops[0];
  const ZRKCNN_BLOB* bottom = layer->bottoms[0];
  if (bottom->data_type != ZRKCNN_DT_F32) return 0;
  // Bytes in one image, at 4 per float; the casts make the product 64-bit.
  const uint64_t image = (uint64_t)top->c * (uint64_t)top->h * (uint64_t)top->w * 4;
  const int32_t n = top->n;
#if ZRK_WITH_CUDA
  if (!layer->ctx || !top->device || !bottom->device) return ZRKCNN_ERR_NULL;
#endif
  uint8_t* dst = static_cast<uint8_t*>(data_of(top));
  const uint8_t* src = static_cast<const uint8_t*>(data_of(bottom));
  if (!dst || !src) return ZRKCNN_ERR_NULL;
  for (int32_t i = 0; i < n; ++i) {
    // With n = 3 and 2×2×2 images, an image is 32 bytes: image 0 goes to offset 64, image 1 to 32
    // and image 2 to 0. This needs separate storage for top and bottom: in place, the first copy
    // would overwrite the last image before it was read.
    uint8_t* to = dst + (uint64_t)(n - 1 - i) * image;
    const uint8_t* from = src + (uint64_t)i * image;
#if ZRK_WITH_CUDA
    const cudaError_t err = cudaMemcpy(to, from, (size_t)image, cudaMemcpyDeviceToDevice);
    if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
#else
    std::memcpy(to, from, (size_t)image);
#endif
  }
  return 0;
}

}  // extern "C"
