// Reorg: space to depth (reverse 0) or depth to space (reverse 1) with stride
// s. With S the spatial tensor and D the deep one,
//   D[n][(c·s + dy)·s + dx][y][x] = S[n][c][y·s + dy][x·s + dx];
// reverse 0 reads S from the bottom, reverse 1 reads D from it.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include "zrkcnn/cuda/spatial_gpu.h"
#endif

namespace {

// Rearranges samples between a spatial tensor and a deep one without changing a value. Parsing
// fills a model record with direction and stride, and an instance finds that model through the
// pointer at the start of its own record. Reshape and forward both go through shape_rule, so the
// top's dimensions are derived again at each forward before data moves. The GPU build then hands
// the copy to a kernel, while the CPU build runs one loop nest for both directions.
constexpr uint64_t kRecordBytes = 128;

struct ReorgModel {
  int32_t reverse;
  int32_t stride;
};
static_assert(sizeof(ReorgModel) <= kRecordBytes, "the model record fits its 128 bytes");

int32_t parse(const char* hyper, ReorgModel* m) {
  m->reverse = 0;
  int32_t s = zrkcnn_hyper_int(hyper, "reverse", &m->reverse);
  // Status 1 means the key is missing: reverse then stays 0, whereas a missing stride is an error
  // because it has no default.
  if (s != 0 && s != 1) return s;
  if (m->reverse != 0 && m->reverse != 1) return ZRKCNN_ERR_VALUE;
  s = zrkcnn_hyper_int(hyper, "stride", &m->stride);
  if (s == 1) return ZRKCNN_ERR_VALUE;
  if (s != 0) return s;
  return m->stride >= 1 ? 0 : ZRKCNN_ERR_VALUE;
}

// Reads the model pointer from the first bytes of the instance record, so that pointer must stay
// its first member. A null record gives a null model, which the callers turn into an error.
const ReorgModel* model_of(void* instance_data) {
  return instance_data ? *static_cast<const ReorgModel* const*>(instance_data) : nullptr;
}

int32_t shape_rule(const ReorgModel* m, ZRKCNN_LAYER* layer) {
  if (!m || !layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  const int64_t s = m->stride, s2 = s * s;
  int64_t c, h, w;
  if (m->reverse == 0) {
    // Both sides must divide evenly, or edge pixels would have no place in the deep tensor. With
    // stride 2, a 3×4×6 bottom (c×h×w) gives a 12×2×3 top, and reverse 1 turns that back into
    // 3×4×6.
    if (b->h % s != 0 || b->w % s != 0) return ZRKCNN_ERR_VALUE;
    c = b->c * s2;
    h = b->h / s;
    w = b->w / s;
  } else {
    if (b->c % s2 != 0) return ZRKCNN_ERR_VALUE;
    c = b->c / s2;
    h = b->h * s;
    w = b->w * s;
  }
  // The sizes are held in 64 bits so that this limit is tested before they are narrowed to the
  // blob's 32-bit fields.
  if (c > INT32_MAX || h > INT32_MAX || w > INT32_MAX) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = b->ndim;
  t->n = b->n;
  t->c = (int32_t)c;
  t->h = (int32_t)h;
  t->w = (int32_t)w;
  t->data_type = b->data_type;
  uint64_t bytes = 0;
  return zrkcnn_top_bytes_rounded(t, &bytes) ? 0 : ZRKCNN_ERR_VALUE;
}

#if !ZRK_WITH_CUDA
// Walks the deep tensor in order; `to_deep` copies S into D, else D into S.
void reorg(uint32_t* spatial, uint32_t* deep, int64_t N, int64_t C, int64_t H, int64_t W,
           int64_t s, bool to_deep) {
  // H and W are always the spatial tensor's sides, whichever way the copy runs; h and w are the
  // deep tensor's.
  const int64_t h = H / s, w = W / s;
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      uint32_t* plane = spatial + (n * C + c) * H * W;
      // One pass over y and x fills one deep plane, so dy and dx must stay outside them, dx
      // innermost of the two, for the running deep pointer to meet channels in order.
      for (int64_t dy = 0; dy < s; ++dy) {
        for (int64_t dx = 0; dx < s; ++dx) {
          for (int64_t y = 0; y < h; ++y) {
            // With s = 2, W = 6 and dy = dx = y = 1, the row starts at word 19 and x picks 19, 21
            // and 23.
            uint32_t* row = plane + (y * s + dy) * W + dx;
            if (to_deep) {
              for (int64_t x = 0; x < w; ++x) *deep++ = row[x * s];
            } else {
              for (int64_t x = 0; x < w; ++x) row[x * s] = *deep++;
            }
          }
        }
      }
    }
  }
}
#endif

struct ReorgShell : zrkcnn_shell::ModelTraits<ReorgModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ReorgModel* m) {
    return ::parse(a.hyper, m);
  }
};

struct ReorgInstanceShell : zrkcnn_shell::ChunkTopTraits<zrkcnn_shell::ModelRef, 0> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedPoolCursor | zrkcnn_shell::kNeedDeviceCursor;
  static int32_t shape(zrkcnn_shell::ModelRef* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_reorg_reshape(inst, layer);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(reorg, ReorgShell)

int32_t zrkcnn_reorg_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  return shape_rule(model_of(instance_data), layer);
}

ZRKCNN_INSTANCE_SLOTS(reorg, ReorgInstanceShell)

int32_t zrkcnn_reorg_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  const ReorgModel* m = model_of(instance_data);
  if (!m || layer->bottom_count != 1 || layer->top_count != 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  // Rewrites the top's shape from the bottom and moves 32-bit words.
  const int32_t s = shape_rule(m, layer);
  if (s != 0) return s;
  if (b->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  if (!b->device || !t->device) return ZRKCNN_ERR_NULL;
  return zrkcnn_gpu_reorg(static_cast<const float*>(b->device), b->n, b->c, b->h, b->w,
                          m->reverse, m->stride, static_cast<float*>(t->device));
#else
  if (!b->host || !t->host) return ZRKCNN_ERR_NULL;
  uint32_t* in = static_cast<uint32_t*>(b->host);
  uint32_t* out = static_cast<uint32_t*>(t->host);
  if (m->reverse == 0) {
    reorg(in, out, b->n, b->c, b->h, b->w, m->stride, true);
  } else {
    // Here the top is the spatial side, so its dimensions are passed and the bottom is only read.
    reorg(out, in, t->n, t->c, t->h, t->w, m->stride, false);
  }
  return 0;
#endif
}

}  // extern "C"
