// Interp: every plane resampled bilinearly to a fixed height × width, with the
// corner pixels of input and output mapped onto each other. The same size is a
// plain copy.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/spatial_gpu.h"
#endif

namespace {

constexpr uint64_t kRecordBytes = 128;

struct InterpModel {
  int32_t out_w;
  int32_t out_h;
};
static_assert(sizeof(InterpModel) <= kRecordBytes, "the model record fits its 128 bytes");

// Required size of at least 1: missing or below 1 0x10000019, unreadable 0x10000000.
int32_t out_size(const char* hyper, const char* key, int32_t* value) {
  const int32_t s = zrkcnn_hyper_int(hyper, key, value);
  if (s == 1) return ZRKCNN_ERR_VALUE;
  if (s != 0) return s;
  return *value >= 1 ? 0 : ZRKCNN_ERR_VALUE;
}

int32_t parse(const char* hyper, InterpModel* m) {
  int32_t s = out_size(hyper, "width", &m->out_w);
  if (s == 0) s = out_size(hyper, "height", &m->out_h);
  return s;
}

const InterpModel* model_of(void* instance_data) {
  return instance_data ? *static_cast<const InterpModel* const*>(instance_data) : nullptr;
}

int32_t shape_rule(const InterpModel* m, ZRKCNN_LAYER* layer) {
  if (!m || !layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = 4;
  t->n = b->n;
  t->c = b->c;
  t->h = m->out_h;
  t->w = m->out_w;
  t->data_type = ZRKCNN_DT_F32;
  uint64_t bytes = 0;
  return zrkcnn_top_bytes_rounded(t, &bytes) ? 0 : ZRKCNN_ERR_VALUE;
}

#if !ZRK_WITH_CUDA
// Source row (or column) of output position i and its weight: align-corners
// mapping in single precision; the next sample is `step` away (0 at the edge).
struct Tap {
  int64_t at;
  int64_t step;
  float w1;
};

Tap tap(float ratio, int64_t i, int64_t in) {
  const float r = ratio * (float)i;
  int64_t at = (int64_t)r;
  if (at > in - 1) at = in - 1;  // a rounded-up ratio must not leave the plane
  Tap t;
  t.at = at;
  t.step = at < in - 1 ? 1 : 0;
  t.w1 = r - (float)at;
  return t;
}

void interp_planes(const float* in, float* out, int64_t planes, int64_t H, int64_t W, int64_t OH,
                   int64_t OW) {
  const float rh = OH > 1 ? (float)(H - 1) / (float)(OH - 1) : 0.0f;
  const float rw = OW > 1 ? (float)(W - 1) / (float)(OW - 1) : 0.0f;
  for (int64_t p = 0; p < planes; ++p) {
    const float* B = in + p * H * W;
    float* T = out + p * OH * OW;
    for (int64_t y2 = 0; y2 < OH; ++y2) {
      const Tap ty = tap(rh, y2, H);
      const float lh1 = ty.w1, lh0 = 1.0f - lh1;
      const float* r0 = B + ty.at * W;
      const float* r1 = r0 + ty.step * W;
      for (int64_t x2 = 0; x2 < OW; ++x2) {
        const Tap tx = tap(rw, x2, W);
        const float lw1 = tx.w1, lw0 = 1.0f - lw1;
        const int64_t a = tx.at, b = tx.at + tx.step;
        T[y2 * OW + x2] = lh0 * (lw0 * r0[a] + lw1 * r0[b]) + lh1 * (lw0 * r1[a] + lw1 * r1[b]);
      }
    }
  }
}
#endif

struct InterpShell : zrkcnn_shell::ModelTraits<InterpModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, InterpModel* m) {
    return ::parse(a.hyper, m);
  }
};

struct InterpInstanceShell : zrkcnn_shell::ChunkTopTraits<zrkcnn_shell::ModelRef, 0> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedModelData | zrkcnn_shell::kNeedPoolCursor |
                                      zrkcnn_shell::kNeedDeviceCursor;
  static int32_t shape(zrkcnn_shell::ModelRef* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_interp_reshape(inst, layer);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(interp, InterpShell)

int32_t zrkcnn_interp_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  return shape_rule(model_of(instance_data), layer);
}

ZRKCNN_INSTANCE_SLOTS(interp, InterpInstanceShell)

int32_t zrkcnn_interp_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const InterpModel* m = model_of(instance_data);
  if (!m || layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  if (t->n != b->n || t->c != b->c || t->h != m->out_h || t->w != m->out_w ||
      b->data_type != ZRKCNN_DT_F32 || t->data_type != ZRKCNN_DT_F32 || b->h < 1 || b->w < 1) {
    return ZRKCNN_ERR_VALUE;
  }
  const int64_t planes = (int64_t)b->n * b->c;
  if (planes == 0) return 0;
#if ZRK_WITH_CUDA
  if (!b->device || !t->device) return ZRKCNN_ERR_NULL;
  return zrkcnn_gpu_interp((int32_t)planes, static_cast<const float*>(b->device), 0, 0, b->h,
                           b->w, b->h, b->w, static_cast<float*>(t->device), t->h, t->w);
#else
  if (!b->host || !t->host) return ZRKCNN_ERR_NULL;
  const float* in = static_cast<const float*>(b->host);
  float* out = static_cast<float*>(t->host);
  if (b->h == t->h && b->w == t->w) {
    std::memcpy(out, in, (size_t)planes * (size_t)b->h * (size_t)b->w * sizeof(float));
    return 0;
  }
  interp_planes(in, out, planes, b->h, b->w, t->h, t->w);
  return 0;
#endif
}

}  // extern "C"
