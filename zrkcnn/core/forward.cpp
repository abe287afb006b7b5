// One run of a net: input checks, normalisation (in the net's own copy of an
// input; the caller's input is never written), every layer's reshape and
// forward in file order, output record.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

uint64_t count_of(const ZRKCNN_BLOB* b) {
  if (b->n <= 0 || b->c <= 0 || b->h <= 0 || b->w <= 0) return 0;
  return (uint64_t)b->n * (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

// x := (x - m) · s over n floats, eight at a time, then one by one; the same
// operations in the same order as the scalar formula.
void sub_scale(float* x, uint64_t n, float m, float s) {
  const __m128 vm = _mm_set1_ps(m), vs = _mm_set1_ps(s);
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(x + i, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + i), vm), vs));
    _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + i + 4), vm), vs));
  }
  for (; i < n; ++i) x[i] = (x[i] - m) * s;
}

void sub_image_scale(float* x, const float* mean, uint64_t n, float s) {
  const __m128 vs = _mm_set1_ps(s);
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(x + i, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(mean + i)), vs));
    _mm_storeu_ps(x + i + 4,
                  _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + i + 4), _mm_loadu_ps(mean + i + 4)), vs));
  }
  for (; i < n; ++i) x[i] = (x[i] - mean[i]) * s;
}

void scale_only(float* x, uint64_t n, float s) {
  const __m128 vs = _mm_set1_ps(s);
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vs));
    _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_loadu_ps(x + i + 4), vs));
  }
  for (; i < n; ++i) x[i] = x[i] * s;
}

bool any_bottom_empty(const ZRKCNN_LAYER* l) {
  for (int32_t b = 0; b < l->bottom_count && b < ZRKCNN_MAX_BLOBS_PER_LAYER; ++b) {
    const ZRKCNN_BLOB* bottom = l->bottoms[b];
    if (!bottom || count_of(bottom) == 0) return true;
  }
  return false;
}

bool inside(const float* p, const ZRKCNN_CHANNEL_MAP& m) {
  return p && p >= m.data && p < m.data + m.count;
}

// Layer i (reshaped) and the in-place channel-map layers that follow it up
// to `last`, each fed by the one before and mapping the same blob, in one
// pass over the blob; when layer i is a product that can run maps on the
// pieces of its top as it writes them, the maps of the layers after it run
// there. Nothing else runs between consecutive layers, so no other layer can
// read the blob between the links, and a pass stopped at `last` maps only
// the links up to it. Answers the number of layers run (0: layer i runs on
// its own) or a negative status.
int32_t run_map_chain(ZRKCNN_NET* net, int32_t i, int32_t last) {
  ZRKCNN_LAYER* first = &net->layers[i];
  ZRKCNN_CHANNEL_MAP maps[ZRKCNN_MAP_CHAIN_MAX];
  int32_t n = 0;
  const float* data = static_cast<const float*>(first->tops[0].host);
  int64_t count = (int64_t)count_of(&first->tops[0]);
  if (first->channel_map) {
    int32_t s = first->channel_map(first->instance_data, first, &maps[0]);
    if (s != 1) return s < 0 ? s : 0;
    // Factors read from the blob itself would see the later links' results.
    if (inside(maps[0].a, maps[0]) || inside(maps[0].b, maps[0])) return 0;
    n = 1;
    data = maps[0].data;
    count = maps[0].count;
  } else if (!first->forward_mapped || first->top_count != 1 || !data || count == 0) {
    return 0;
  }
  for (int32_t j = i + 1; j <= last && n < ZRKCNN_MAP_CHAIN_MAX; ++j) {
    ZRKCNN_LAYER* l = &net->layers[j];
    if (!l->channel_map || l->top_count != 1 || l->bottom_count < 1 ||
        l->bottoms[0] != &net->layers[j - 1].tops[0] || any_bottom_empty(l)) {
      break;
    }
    // A link that fails here runs on its own after the chain, as before.
    if (!l->reshape || l->reshape(l->instance_data, l) != 0) break;
    ZRKCNN_CHANNEL_MAP& m = maps[n];
    if (l->channel_map(l->instance_data, l, &m) != 1) break;
    if (m.data != data || m.count != count || inside(m.a, m) || inside(m.b, m)) break;
    ++n;
  }
  if (first->channel_map) {
    if (n == 1) return 0;
    zrkcnn_channel_map_chain_run(maps, n, first);
    return n;
  }
  if (n == 0) return 0;
  const int32_t s = first->forward_mapped(first->instance_data, first, maps, n);
  if (s != 1) return s < 0 ? s : 0;
  return n + 1;
}

}  // namespace

extern "C" {

void zrkcnn_set_flush_denormals(void) {
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
}

int32_t zrkcnn_blob_scale(ZRKCNN_BLOB* blob, float scale) {
  if (!blob) return ZRKCNN_ERR_NULL;
  const uint64_t n = count_of(blob);
  if (n == 0) return 0;
  if (!blob->host) return ZRKCNN_ERR_NULL;
  scale_only(static_cast<float*>(blob->host), n, scale);
  return 0;
}

int32_t zrkcnn_blob_mean_scale(ZRKCNN_BLOB* blob, const ZRKCNN_BLOB* mean, int32_t mode,
                               float scale) {
  if (!blob || !mean) return ZRKCNN_ERR_NULL;
  if (mean->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  float* x = static_cast<float*>(blob->host);
  const float* m = static_cast<const float*>(mean->host);
  const uint64_t plane = (uint64_t)(blob->h > 0 ? blob->h : 0) * (uint64_t)(blob->w > 0 ? blob->w : 0);
  if (mode == ZRKCNN_MEAN_CHANNEL) {
    if ((int64_t)mean->h * mean->w != 1 || mean->c != blob->c) return ZRKCNN_ERR_VALUE;
    if (count_of(blob) == 0) return 0;
    if (!x || !m) return ZRKCNN_ERR_NULL;
    for (int32_t i = 0; i < blob->n; ++i) {
      for (int32_t k = 0; k < blob->c; ++k) {
        sub_scale(x + ((uint64_t)i * blob->c + k) * plane, plane, m[k], scale);
      }
    }
    return 0;
  }
  if (mode == ZRKCNN_MEAN_IMAGE) {
    if (mean->c != blob->c || mean->h != blob->h || mean->w != blob->w) return ZRKCNN_ERR_VALUE;
    if (count_of(blob) == 0) return 0;
    if (!x || !m) return ZRKCNN_ERR_NULL;
    const uint64_t image = (uint64_t)blob->c * plane;
    for (int32_t i = 0; i < blob->n; ++i) sub_image_scale(x + (uint64_t)i * image, m, image, scale);
    return 0;
  }
  return 0;
}

int32_t zrkcnn_net_forward_layers(ZRKCNN_NET* net, const ZRKCNN_PROC_IN* in) {
  if (!net || !in) return ZRKCNN_ERR_NULL;
  int32_t last = in->last_layer;
  if (last < 0) last += net->layer_count;
  if (last < 0 || last >= net->layer_count) return ZRKCNN_ERR_VALUE;

  // Every net input is bound (all were checked): a top left pointing at an
  // earlier call's buffer would be read after the caller freed it.
  ZRKCNN_LAYER* input = &net->layers[0];
  for (int32_t j = 0; j < net->input_count && j < input->top_count; ++j) {
    ZRKCNN_BLOB* t = &input->tops[j];
    const ZRKCNN_IO_BLOB& src = in->inputs[j];
    t->ndim = 4;
    t->n = src.n;
    t->c = src.c;
    t->h = src.h;
    t->w = src.w;
    t->data_type = ZRKCNN_DT_F32;
    t->host = net->input_copies[j] ? net->input_copies[j] : src.data;
  }

  for (int32_t i = 0; i <= last; ++i) {
    ZRKCNN_LAYER* l = &net->layers[i];
    if (any_bottom_empty(l)) {
      for (int32_t t = 0; t < l->top_count && t < ZRKCNN_MAX_BLOBS_PER_LAYER; ++t) {
        l->tops[t].n = l->tops[t].c = l->tops[t].h = l->tops[t].w = 0;
      }
      continue;
    }
    // A failed reshape leaves the tops' shapes undefined: running the layer on
    // them could address past their storage, so it stops the pass too.
    int32_t s = l->reshape ? l->reshape(l->instance_data, l) : ZRKCNN_ERR_NOT_SUPPORTED;
    if (s != 0) return s;
    if ((l->channel_map || l->forward_mapped) && i < last) {
      s = run_map_chain(net, i, last);
      if (s < 0) return s;
      if (s > 0) {
        i += s - 1;
        continue;
      }
    }
    s = l->forward ? l->forward(l->instance_data, l) : ZRKCNN_ERR_NOT_SUPPORTED;
    if (s != 0) return s;
  }
  return 0;
}

int32_t zrkcnn_net_process(ZRKCNN_NET* net, ZRKCNN_PROC_IN* in, ZRKCNN_PROC_OUT* out) {
  if (!net || !in || !out || !net->model) return ZRKCNN_ERR_NULL;
  out->count = 0;
  if (in->count < 0 || in->count > ZRKCNN_MAX_INPUTS || in->count > net->input_count) {
    return ZRKCNN_ERR_VALUE;
  }
  if (in->last_layer < -net->layer_count || in->last_layer >= net->layer_count) {
    return ZRKCNN_ERR_VALUE;
  }
  for (int32_t j = 0; j < net->input_count; ++j) {
    const ZRKCNN_IO_BLOB& b = in->inputs[j];
    const ZRKCNN_SHAPE4& max = net->inputs[j];
    if (b.n < 1 || b.c < 1 || b.h < 1 || b.w < 1 || b.n > max.n || b.c > max.c || b.h > max.h ||
        b.w > max.w) {
      return ZRKCNN_ERR_VALUE;
    }
    // Only 32-bit float inputs are defined; other data would be misread.
    if (b.data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
    if (!b.data) return ZRKCNN_ERR_NULL;
  }

  zrkcnn_set_flush_denormals();

  const int32_t mode = net->mean_mode;
  const float scale = net->scale;
  for (int32_t j = 0; j < net->input_count; ++j) {
    float* copy = net->input_copies[j];
    if (!copy) continue;  // neither normalised nor worked on in place
    ZRKCNN_BLOB blob{};
    blob.ndim = 4;
    blob.n = in->inputs[j].n;
    blob.c = in->inputs[j].c;
    blob.h = in->inputs[j].h;
    blob.w = in->inputs[j].w;
    blob.data_type = ZRKCNN_DT_F32;
    blob.host = copy;
    // Within the build shape, which the copy holds.
    memcpy(copy, in->inputs[j].data, zrkcnn_blob_bytes(&blob));
    int32_t s = 0;
    if (mode != ZRKCNN_MEAN_NONE) {
      s = zrkcnn_blob_mean_scale(&blob, &net->model->header.mean, mode, scale);
    } else if (std::fabs(scale - 1.0f) > ZRKCNN_SCALE_EPSILON) {
      s = zrkcnn_blob_scale(&blob, scale);
    }
    if (s != 0) return s;
  }

  int32_t s = zrkcnn_net_forward_layers(net, in);
  if (s != 0) return s;

  for (int32_t i = 0; i < net->output_count; ++i) {
    ZRKCNN_BLOB* top = zrkcnn_net_get_top(net, net->outputs[i].layer, net->outputs[i].top);
    if (!top) return ZRKCNN_ERR_GRAPH;
    ZRKCNN_IO_BLOB* o = &out->outputs[i];
    o->data = nullptr;
    if (top->host) {
      o->data = static_cast<float*>(top->host);
    } else if (top->device) {
#if ZRK_WITH_CUDA
      ZRKCNN_BLOB* buffer = &net->output_blobs[i];
      const uint64_t bytes = (uint64_t)zrkcnn_blob_count(buffer) * sizeof(float);
      s = zrkcnn_cuda_status_to_code(
          (int32_t)cudaMemcpy(buffer->host, top->device, (size_t)bytes, cudaMemcpyDeviceToHost));
      if (s != 0) return s;
      o->data = static_cast<float*>(buffer->host);
#endif
    }
    o->data_type = ZRKCNN_DT_F32;
    o->n = top->n;
    o->c = top->c;
    o->h = top->h;
    o->w = top->w;
    out->count = i + 1;
  }
  return 0;
}

}  // extern "C"
