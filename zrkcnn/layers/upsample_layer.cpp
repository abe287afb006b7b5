// Upsample: every pixel repeated as an s × s block,
// top[n][c][y][x] = bottom[n][c][y / s][x / s]. A layer without "scale" keeps
// the factor 0, so its top is empty and the layers after it are skipped.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/spatial_gpu.h"
#endif

// upsample_layer_avx2.cpp: one row widened by the factor.
extern "C" void zrkcnn_upsample_row_avx2(const float* in, int64_t width, int32_t factor,
                                         float* out);

namespace {

// Size of both the model record and the instance record; the assertion below keeps the model
// struct within it when fields are added.
constexpr uint64_t kRecordBytes = 128;
constexpr int32_t kMaxFactor = 256;

struct UpsampleModel {
  int32_t factor;
};
static_assert(sizeof(UpsampleModel) <= kRecordBytes, "the model record fits its 128 bytes");

// A return of 1 from the lookup means that the key is absent, which is accepted with factor 0;
// other nonzero results are passed on as errors. A written "scale: 0" is refused by the range
// check, so factor 0 stands only for a missing key.
int32_t parse(const char* hyper, UpsampleModel* m) {
  m->factor = 0;
  int32_t factor = 0;
  const int32_t s = zrkcnn_hyper_int(hyper, "scale", &factor);
  if (s == 1) return 0;
  if (s != 0) return s;
  if (factor < 1 || factor > kMaxFactor) return ZRKCNN_ERR_VALUE;
  m->factor = factor;
  return 0;
}

// The instance record begins with a pointer to the model, so the model must outlive its instances.
// Null comes back for a null instance.
const UpsampleModel* model_of(void* instance_data) {
  return instance_data ? *static_cast<const UpsampleModel* const*>(instance_data) : nullptr;
}

int32_t shape_rule(const UpsampleModel* m, ZRKCNN_LAYER* layer) {
  if (!m || !layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  // Widened to 64 bits before multiplying, as 256 times a large height does not fit in 32. Factor
  // 0 passes the limits and gives a 0 x 0 top.
  const int64_t h = (int64_t)b->h * m->factor, w = (int64_t)b->w * m->factor;
  if (h > INT32_MAX || w > INT32_MAX) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = b->ndim;
  t->n = b->n;
  t->c = b->c;
  t->h = (int32_t)h;
  t->w = (int32_t)w;
  t->data_type = b->data_type;
  uint64_t bytes = 0;
  // Only the success of the size calculation counts here; the byte count itself is dropped.
  return zrkcnn_top_bytes_rounded(t, &bytes) ? 0 : ZRKCNN_ERR_VALUE;
}

#if !ZRK_WITH_CUDA
void upsample_planes(const float* in, float* out, int64_t planes, int64_t H, int64_t W,
                     int32_t s, bool avx2) {
  const int64_t OW = W * s;
  for (int64_t p = 0; p < planes; ++p) {
    for (int64_t y = 0; y < H; ++y) {
      // With s = 2, H = 2 and W = 3, row 1 of plane 1 is read at 3 * 3 = 9 and written at 3 * 2 *
      // 6 = 36.
      const float* src = in + (p * H + y) * W;
      float* dst = out + (p * H + y) * s * OW;
      if (avx2) {
        zrkcnn_upsample_row_avx2(src, W, s, dst);
      } else {
        for (int64_t x = 0; x < OW; ++x) dst[x] = src[x / s];
      }
      // The widened row is built once and copied for the other s - 1 rows of the block; the copies
      // lie one output row apart and never overlap.
      for (int32_t k = 1; k < s; ++k) {
        std::memcpy(dst + k * OW, dst, (size_t)OW * sizeof(float));
      }
    }
  }
}
#endif

struct UpsampleShell : zrkcnn_shell::ModelTraits<UpsampleModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, UpsampleModel* m) {
    // The leading :: is needed, since a plain parse would find this member instead of the function
    // above.
    return ::parse(a.hyper, m);
  }
};

struct UpsampleInstanceShell : zrkcnn_shell::ChunkTopTraits<zrkcnn_shell::ModelRef, 1> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedModelData | zrkcnn_shell::kNeedPoolCursor;
  static int32_t shape(zrkcnn_shell::ModelRef* inst, ZRKCNN_LAYER* layer) {
    // Goes through the exported reshape, so building an instance and reshaping it later follow the
    // same shape rule.
    return zrkcnn_upsample_reshape(inst, layer);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(upsample, UpsampleShell)

int32_t zrkcnn_upsample_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  return shape_rule(model_of(instance_data), layer);
}

ZRKCNN_INSTANCE_SLOTS(upsample, UpsampleInstanceShell)

int32_t zrkcnn_upsample_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const UpsampleModel* m = model_of(instance_data);
  if (!m || layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  const int32_t s = m->factor;
  // The forward does not resize: the top must already have the shape that reshape gives for this
  // bottom, so a changed bottom needs a reshape first.
  if (t->n != b->n || t->c != b->c || (int64_t)t->h != (int64_t)b->h * s ||
      (int64_t)t->w != (int64_t)b->w * s || t->data_type != b->data_type) {
    return ZRKCNN_ERR_VALUE;
  }
  const uint64_t count = (uint64_t)zrkcnn_blob_count(t);
  // Stands before the storage checks, so the empty top of a layer without a factor succeeds even
  // when it has no memory.
  if (count == 0 || s < 1) return 0;
#if ZRK_WITH_CUDA
  if (!layer->ctx || !t->device || !b->device) return ZRKCNN_ERR_NULL;
  return zrkcnn_gpu_upscale(t, static_cast<const float*>(b->device),
                            static_cast<float*>(t->device), t->data_type, count, s);
#else
  if (t->data_type != ZRKCNN_DT_F32) return 0;
  if (!b->host || !t->host) return ZRKCNN_ERR_NULL;
  // The AVX2 row function may only run on a processor that has those instructions; without
  // processor levels on the layer the plain loop is used, with the same values as result.
  const bool avx2 = layer->cpu && layer->cpu->avx2 == 1;
  upsample_planes(static_cast<const float*>(b->host), static_cast<float*>(t->host),
                  (int64_t)b->n * b->c, b->h, b->w, s, avx2);
  return 0;
#endif
}

}  // extern "C"
