// Crop: a window of the first bottom shaped like the second (the reference)
// from dimension `axis` on: top[n][c][y][x] = first[n + o_n][c + o_c][y + o_h]
// [x + o_w], where o_d is the stored offset for d ≥ axis and 0 below it. A
// crop that would leave the first bottom is refused at reshape. The steps and
// offsets of a forward are the net's own (instance data; in the GPU build a
// device copy taken from the layer's chunk and refreshed at every forward).
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

// Turns an axis and four offsets into strides and start positions at reshape, then copies the
// window with them at forward. The shape rule is what fills the arrays and the recorded
// dimensions, so it has to run before a forward, which refuses blobs whose dimensions have changed
// since. The CPU build copies row by row between host buffers, while the GPU build uploads the
// arrays and leaves the copy to a kernel.
constexpr uint64_t kRecordBytes = 128;
constexpr uint64_t kDeviceArrayBytes = 256;

struct CropModel {
  int32_t axis;
  // Indexed by absolute dimension, not counted from the axis: with axis 2, offset[2] and offset[3]
  // apply and the first two are ignored.
  int32_t offset[4];  // n, c, h, w
};
static_assert(sizeof(CropModel) <= kRecordBytes, "the model record fits its 128 bytes");

// The three arrays the GPU kernel reads, in this order.
struct CropArrays {
  // The GPU forward uploads this struct whole and finds the arrays at int positions 0, 4 and 8, so
  // neither the order nor the length of the fields can change alone.
  int32_t in_steps[4];
  int32_t out_steps[4];
  int32_t offsets[4];
};

struct CropInstance {
  const CropModel* model;
  CropArrays arrays;
  // The dimensions the steps were derived from; the forward compares the live blobs with them.
  int32_t in_dims[4];
  int32_t out_dims[4];
  void* device_arrays;  // GPU build
};
static_assert(sizeof(CropInstance) <= kRecordBytes, "the instance record fits its 128 bytes");
static_assert(sizeof(CropArrays) <= kDeviceArrayBytes, "the arrays fit their device block");

// "key:" followed directly by the value: these keys carry their colon.
int32_t read_colon_key(const char* hyper, const char* key_with_colon, int32_t* value) {
  const int32_t s = zrkcnn_hyper_int(hyper, key_with_colon, value);
  // Status 1 counts as success. The record is cleared before the keys are read, so a value that
  // was not written stays 0.
  return s == 1 ? 0 : s;
}

int32_t parse(const char* hyper, CropModel* m) {
  *m = CropModel{};
  // The first failing key ends the chain and its status is returned. Keys offset1 to offset4 fill
  // indices 0 to 3.
  int32_t s = read_colon_key(hyper, "axis:", &m->axis);
  if (s == 0) s = read_colon_key(hyper, "offset1:", &m->offset[0]);
  if (s == 0) s = read_colon_key(hyper, "offset2:", &m->offset[1]);
  if (s == 0) s = read_colon_key(hyper, "offset3:", &m->offset[2]);
  if (s == 0) s = read_colon_key(hyper, "offset4:", &m->offset[3]);
  return s;
}

int32_t shape_rule(CropInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  const CropModel& m = *inst->model;
  if (m.axis < 0 || m.axis > 3) return ZRKCNN_ERR_VALUE;
  if (layer->bottom_count != 2 || layer->top_count != 1 || !layer->bottoms[0] ||
      !layer->bottoms[1]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* a = layer->bottoms[0];
  const ZRKCNN_BLOB* ref = layer->bottoms[1];
  const int32_t in[4] = {a->n, a->c, a->h, a->w};
  const int32_t reference[4] = {ref->n, ref->c, ref->h, ref->w};
  int32_t out[4], offsets[4];
  for (int32_t d = 0; d < 4; ++d) {
    // Zero is accepted and leads to an empty top, which the forward returns from early.
    if (in[d] < 0 || reference[d] < 0) return ZRKCNN_ERR_VALUE;
    // With axis 2, an input of 1x3x100x200, a reference of 1x8x50x60 and offsets 10 and 20, the
    // top is 1x3x50x60: the reference's 8 channels do not matter below the axis. An offset of 51
    // in height would fail, as 51 + 50 exceeds 100. The sum is taken in 64 bits so that a huge
    // offset cannot wrap past the test.
    out[d] = d >= m.axis ? reference[d] : in[d];
    offsets[d] = d >= m.axis ? m.offset[d] : 0;
    if (offsets[d] < 0 || (int64_t)offsets[d] + out[d] > in[d]) return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = a->ndim;
  t->n = out[0];
  t->c = out[1];
  t->h = out[2];
  t->w = out[3];
  t->data_type = ZRKCNN_DT_F32;
  uint64_t bytes = 0;
  if (!zrkcnn_top_bytes_rounded(t, &bytes)) return ZRKCNN_ERR_VALUE;
  int64_t in_step = 1, out_step = 1;
  // Steps grow from the innermost dimension outwards: an input of 1x3x100x200 gives 60000, 20000,
  // 200, 1.
  for (int32_t d = 3; d >= 0; --d) {
    // Tested before the narrowing below. It also keeps the product in range, since two factors of
    // at most INT32_MAX fit 64 bits. The full element count left after the last turn is stored
    // nowhere and needs no test.
    if (in_step > INT32_MAX) return ZRKCNN_ERR_VALUE;
    inst->arrays.in_steps[d] = (int32_t)in_step;
    inst->arrays.out_steps[d] = (int32_t)out_step;  // below the top's count, checked above
    inst->arrays.offsets[d] = offsets[d];
    inst->in_dims[d] = in[d];
    inst->out_dims[d] = out[d];
    in_step *= in[d];
    out_step *= out[d];
  }
  return 0;
}

struct CropShell : zrkcnn_shell::ModelTraits<CropModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, CropModel* m) {
    // A wrong number of blobs is refused when the model is made, with a graph error; the shape
    // rule tests the live layer again.
    if (a.desc->bottom_count != 2 || a.desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
    return ::parse(a.hyper, m);
  }
};

// GPU build: the kernel's arrays in a device block after the top.
struct CropInstanceShell : zrkcnn_shell::InstanceTraits<CropInstance> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t shape(CropInstance* inst, ZRKCNN_LAYER* layer) { return shape_rule(inst, layer); }
  static int32_t needs(const CropInstance& /*inst*/, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    if (!zrkcnn_top_bytes_rounded(&layer->tops[0], &bytes)) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
    // The arrays share the top's device chunk, so their bytes are added to the top's; lay takes
    // the two one after the other.
    if (!zrk_add_u64(bytes, kDeviceArrayBytes, &bytes)) return ZRKCNN_ERR_VALUE;
    zrkcnn_set_mem_need(&needs[2], bytes, 128, 1, ZRK_MEM_DEVICE);
#else
    zrkcnn_set_mem_need(&needs[1], bytes, 128, 1, ZRK_MEM_HOST);
#endif
    return 0;
  }
  static int32_t lay(CropInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    const int32_t s = zrkcnn_alloc_layer_top(pools, &layer->tops[0]);
    if (s != 0) return s;
#if ZRK_WITH_CUDA
    inst->device_arrays = zrkcnn_pool_alloc(&pools[2], kDeviceArrayBytes, 128, 0);
    if (!inst->device_arrays) return ZRKCNN_ERR_POOL;
#else
    (void)inst;
#endif
    return 0;
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(crop, CropShell)

int32_t zrkcnn_crop_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  return shape_rule(static_cast<CropInstance*>(instance_data), layer);
}

ZRKCNN_INSTANCE_SLOTS(crop, CropInstanceShell)

int32_t zrkcnn_crop_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const CropInstance& g = *static_cast<const CropInstance*>(instance_data);
  if (layer->bottom_count != 2 || !layer->bottoms[0]) return ZRKCNN_ERR_NULL;
  const ZRKCNN_BLOB* a = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  const int32_t in[4] = {a->n, a->c, a->h, a->w};
  const int32_t out[4] = {t->n, t->c, t->h, t->w};
  // The steps are valid for the dimensions seen at the last reshape, so a blob resized since then
  // would be read at wrong positions.
  for (int32_t d = 0; d < 4; ++d) {
    if (in[d] != g.in_dims[d] || out[d] != g.out_dims[d]) return ZRKCNN_ERR_VALUE;
  }
  // A top of another type is left untouched and reported as success, whereas a float top with a
  // bottom of another type is an error.
  if (t->data_type != ZRKCNN_DT_F32) return 0;
  if (a->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  // The first factor is widened, which makes the whole product 64-bit. An empty window returns
  // before the data pointers are tested, so they may be null then.
  const uint64_t count = (uint64_t)out[0] * out[1] * out[2] * out[3];
  if (count == 0) return 0;
#if ZRK_WITH_CUDA
  if (!a->device || !t->device || !g.device_arrays) return ZRKCNN_ERR_NULL;
  const cudaError_t err =
      cudaMemcpy(g.device_arrays, &g.arrays, sizeof g.arrays, cudaMemcpyHostToDevice);
  if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  // The pointer counts in ints, so +4 and +8 land on the output steps and the offsets.
  const int32_t* dev = static_cast<const int32_t*>(g.device_arrays);
  return zrkcnn_gpu_crop(count, 4, dev, dev + 4, dev + 8, static_cast<const float*>(a->device),
                         static_cast<float*>(t->device));
#else
  if (!a->host || !t->host) return ZRKCNN_ERR_NULL;
  const float* src = static_cast<const float*>(a->host);
  float* dst = static_cast<float*>(t->host);
  const CropArrays& s = g.arrays;
  for (int64_t n = 0; n < out[0]; ++n) {
    for (int64_t c = 0; c < out[1]; ++c) {
      for (int64_t y = 0; y < out[2]; ++y) {
        // Index of the row's first element. In an input of 1x3x100x200 with offsets 0, 0, 10, 20,
        // output row c = 1, y = 5 starts at 1 * 20000 + 15 * 200 + 20 = 23020. The innermost step
        // is 1, so the rest of the row follows contiguously.
        const int64_t from = (n + s.offsets[0]) * s.in_steps[0] +
                             (c + s.offsets[1]) * s.in_steps[1] +
                             (y + s.offsets[2]) * s.in_steps[2] + s.offsets[3];
        zrkcnn_vec_copy(out[3], src + from, dst);
        // The top is filled densely in order, which is why the output steps are not needed here.
        dst += out[3];
      }
    }
  }
  return 0;
#endif
}

}  // extern "C"
