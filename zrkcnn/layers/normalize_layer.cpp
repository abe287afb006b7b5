// Normalize layer: L2 normalisation of each image (across_spatial 1) or of
// each position over the channels, then a learned scale (one shared value or
// one per channel), into storage of its own.
#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"
#include "zrkcnn/layers/eltnorm_shared.h"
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

// Divides a bottom by its L2 norms and multiplies the result by stored scales, using work blobs
// that live in the instance. The model record keeps the settings and the scale values; the
// instance keeps the norms, a scratch image and two vectors of ones. Creation depends on order:
// init marks the storage as not yet given, shape sets the blob shapes, needs adds up their bytes,
// and lay allocates them and records the shape they were made for. From then on
// zrkcnn_normalize_reshape, which each forward runs first, refuses a bottom that outgrows any of
// these blobs.
constexpr uint64_t kInstanceBytes = 256;

struct NormalizeModel {
  ZRKCNN_BLOB scale;
  // Added to the sum of squares before the root, so a positive value keeps the norm of all-zero
  // input above zero.
  float eps;
  // Compared with 1 wherever it is used, so any other value selects the norm per position;
  // channel_shared is tested the same way.
  int32_t across_spatial;
  int32_t channel_shared;
};
static_assert(sizeof(NormalizeModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct NormalizeInstance {
  const NormalizeModel* model;
  ZRKCNN_BLOB norm;           // N x 1 x 1 x 1 (across_spatial) or N x 1 x H x W
  // Scratch for one image, reused for every image. The CPU path fills it in turn with the squares,
  // the repeated norms and the repeated scales; the GPU path keeps only the squares here.
  ZRKCNN_BLOB buffer;         // 1 x C x H x W
  ZRKCNN_BLOB channel_ones;   // 1 x C x 1 x 1
  // Read by the CPU path alone, to spread the channel scales over the positions.
  ZRKCNN_BLOB spatial_ones;   // 1 x 1 x H x W
  int32_t made[4];            // N, C, H, W the storage was given for; made[0] < 0 before
};
static_assert(sizeof(NormalizeInstance) <= kInstanceBytes, "the instance record fits 256 bytes");

// Extra bottoms are accepted, but only the first is used by this layer. The scale has no storage
// yet, so this read passes 0 as its last argument; finish repeats it with 1 once the memory
// exists.
int32_t parse(const char* hyper, const void* blobs, const ZRKCNN_LAYER_DESC* desc,
              NormalizeModel* m, uint64_t* scale_bytes) {
  if (desc->bottom_count < 1 || desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
  m->across_spatial = 0;
  m->channel_shared = 0;
  m->eps = 0.0f;
  int32_t s = zrkcnn_hyper_int(hyper, "across_spatial", &m->across_spatial);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  s = zrkcnn_hyper_int(hyper, "channel_shared", &m->channel_shared);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  s = zrkcnn_hyper_float(hyper, "eps", &m->eps);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  s = zrkcnn_read_param_blobs(blobs, desc->blobs_size, &m->scale, 1, ZRKCNN_DT_F32, 0);
  if (s != 0) return ZRKCNN_ERR_VALUE;
  return blob_f32_bytes(&m->scale, scale_bytes) ? 0 : ZRKCNN_ERR_VALUE;
}

struct Dims {
  int32_t n, c, h, w;
};

// For N, C, H, W = 2, 3, 4, 5 the norm holds 2 values in across_spatial mode and 2 * 20 = 40
// otherwise, the buffer 60, and the ones 3 and 20.
void work_shapes(const NormalizeModel* m, const Dims& d, NormalizeInstance* inst) {
  if (m->across_spatial == 1) {
    set_shape(&inst->norm, 4, d.n, 1, 1, 1, ZRKCNN_DT_F32);
  } else {
    set_shape(&inst->norm, 4, d.n, 1, d.h, d.w, ZRKCNN_DT_F32);
  }
  set_shape(&inst->buffer, 4, 1, d.c, d.h, d.w, ZRKCNN_DT_F32);
  set_shape(&inst->channel_ones, 4, 1, d.c, 1, 1, ZRKCNN_DT_F32);
  set_shape(&inst->spatial_ones, 4, 1, 1, d.h, d.w, ZRKCNN_DT_F32);
}

// Shape checks shared by reshape and sizing; the scale must cover the
// channels it is applied to.
int32_t check_layer(const NormalizeModel* m, const ZRKCNN_LAYER* layer, Dims* d) {
  if (layer->bottom_count < 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  uint64_t count = 0;
  // The forwards compute their offsets and lengths from int32_t products such as d.n * spatial, so
  // the whole count has to fit an int32_t.
  if (!element_count(b, &count) || count > INT32_MAX) return ZRKCNN_ERR_VALUE;
  const uint64_t scales = count_or_zero(&m->scale);
  // A shared scale needs one value, otherwise one per channel; surplus values are accepted and not
  // used.
  if (scales < 1 || (m->channel_shared != 1 && scales < (uint64_t)b->c)) return ZRKCNN_ERR_VALUE;
  *d = Dims{b->n, b->c, b->h, b->w};
  return 0;
}

// Element counts of the top and the four work blobs for a shape.
void counts_of(const NormalizeModel* m, const Dims& d, int64_t out[5]) {
  // Widened before multiplying, so the products here are 64-bit.
  const int64_t spatial = (int64_t)d.h * d.w;
  out[0] = (int64_t)d.n * d.c * spatial;
  out[1] = m->across_spatial == 1 ? d.n : d.n * spatial;
  out[2] = d.c * spatial;
  out[3] = d.c;
  out[4] = spatial;
}

// A later shape must fit the storage given for the shape at creation.
bool fits(const NormalizeModel* m, const Dims& d, const int32_t made[4]) {
  int64_t now[5], was[5];
  counts_of(m, d, now);
  counts_of(m, Dims{made[0], made[1], made[2], made[3]}, was);
  for (int i = 0; i < 5; ++i) {
    if (now[i] > was[i]) return false;
  }
  return true;
}

#if !ZRK_WITH_CUDA
void forward_cpu(const NormalizeModel* m, NormalizeInstance* inst, const float* x_all,
                 float* y_all, const Dims& d) {
  const int32_t spatial = d.h * d.w;
  const int32_t dim = d.c * spatial;
  float* buffer = static_cast<float*>(inst->buffer.host);
  float* norm = static_cast<float*>(inst->norm.host);
  float* ch_ones = static_cast<float*>(inst->channel_ones.host);
  float* sp_ones = static_cast<float*>(inst->spatial_ones.host);
  const float* scale = static_cast<const float*>(m->scale.host);
  zrkcnn_vec_set(d.c, 1.0f, ch_ones);
  zrkcnn_vec_set(spatial, 1.0f, sp_ones);
  // The matrix-vector product below adds to what norm already holds, so eps has to be in place
  // first, and afresh on each forward.
  if (m->across_spatial != 1) zrkcnn_vec_set(d.n * spatial, m->eps, norm);
  for (int32_t i = 0; i < d.n; ++i) {
    const float* x = x_all + (uint64_t)i * dim;
    float* y = y_all + (uint64_t)i * dim;
    zrkcnn_vec_sqr(dim, x, buffer);
    if (m->across_spatial == 1) {
      // The squares are not negative, so their absolute sum is their plain sum. For an image (3,
      // 4) and eps 0 this is the root of 25, and the output before scaling is (0.6, 0.8).
      norm[i] = std::sqrt(m->eps + cblas_sasum(dim, buffer, 1));
      zrkcnn_vec_copy(dim, x, y);
      zrkcnn_vec_scale(dim, 1.0f / norm[i], y);
    } else {
      float* ni = norm + (uint64_t)i * spatial;
      // buffer is a C x HW matrix; its transpose times a vector of C ones adds the squares over
      // the channels at each position. The second 1.0f keeps the eps already in ni.
      cblas_sgemv(CblasRowMajor, CblasTrans, d.c, spatial, 1.0f, buffer, spatial, ch_ones, 1,
                  1.0f, ni, 1);
      zrkcnn_vec_sqrt(spatial, ni, ni);
      // A column of C ones times the row of norms repeats that row for every channel, giving a
      // divisor for each element of x. The squares are overwritten, so this must follow the sum.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, d.c, spatial, 1, 1.0f, ch_ones, 1,
                  ni, spatial, 0.0f, buffer, spatial);
      zrkcnn_vec_div_eps(dim, x, buffer, y);
    }
    if (m->channel_shared == 1) {
      zrkcnn_vec_scale(dim, scale[0], y);
    } else {
      // The same product with the scales as the column fills row c of buffer with scale[c]; the
      // norms it held were used up by the division.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, d.c, spatial, 1, 1.0f, scale, 1,
                  sp_ones, spatial, 0.0f, buffer, spatial);
      zrkcnn_vec_mul(dim, y, buffer, y);
    }
  }
}
#else
int32_t forward_gpu(const NormalizeModel* m, NormalizeInstance* inst, void* cublas,
                    const float* x_all, float* y_all, const Dims& d) {
  const int32_t spatial = d.h * d.w;
  const int32_t dim = d.c * spatial;
  float* buffer = static_cast<float*>(inst->buffer.device);
  float* norm = static_cast<float*>(inst->norm.device);
  float* norm_host = static_cast<float*>(inst->norm.host);
  float* ch_ones = static_cast<float*>(inst->channel_ones.device);
  const float* scale = static_cast<const float*>(m->scale.device);
  const float* scale_host = static_cast<const float*>(m->scale.host);
  // Both copies of norm and scale are required whatever the mode, although each mode reads only
  // some of them.
  if (!buffer || !norm || !norm_host || !ch_ones || !scale || !scale_host) return ZRKCNN_ERR_NULL;
  if (m->across_spatial != 1) zrkcnn_gpu_set(d.n * spatial, m->eps, norm);
  for (int32_t i = 0; i < d.n; ++i) {
    const float* x = x_all + (uint64_t)i * dim;
    float* y = y_all + (uint64_t)i * dim;
    zrkcnn_gpu_sqr(dim, x, buffer);
    if (m->across_spatial == 1) {
      float sum = 0.0f;
      if (zrkcnn_gpu_asum(dim, buffer, &sum, cublas) != 0) return ZRKCNN_ERR_GRAPH;
      // The sum comes back to the host, so the root is taken here and the norm is kept in the host
      // copy only; the device norm is not written in this mode.
      norm_host[i] = std::sqrt(m->eps + sum);
      if (zrkcnn_gpu_scale_copy(dim, 1.0f / norm_host[i], x, y, cublas) != 0) {
        return ZRKCNN_ERR_GRAPH;
      }
    } else {
      float* ni = norm + (uint64_t)i * spatial;
      zrkcnn_gpu_set(d.c, 1.0f, ch_ones);
      if (zrkcnn_gpu_gemv(ZRKCNN_GPU_TRANS, d.c, spatial, 1.0f, buffer, ch_ones, 1.0f, ni,
                          cublas) != 0) {
        return ZRKCNN_ERR_GRAPH;
      }
      zrkcnn_gpu_sqrt(spatial, ni, ni);
      // Divides by the row of norms directly, so unlike the CPU path it needs no repeated copy in
      // buffer.
      zrkcnn_gpu_mat_div_vec(dim, x, ni, d.c, spatial, ZRKCNN_DT_F32, y);
    }
    if (m->channel_shared == 1) {
      // The shared factor is passed by value, which is why the model keeps its scales on the host
      // as well.
      zrkcnn_gpu_scale(dim, scale_host[0], y);
    } else {
      zrkcnn_gpu_mat_mul_vec(dim, y, scale, d.c, spatial, ZRKCNN_DT_F32, y);
    }
  }
  // The set, square, root and scale calls above have no result tested here; an error they leave in
  // the CUDA runtime is picked up by this query.
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
#endif

struct NormalizeShell : zrkcnn_shell::ModelTraits<NormalizeModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, NormalizeModel* m) {
    uint64_t bytes = 0;
    // The byte count is dropped because needs derives it again from the stored shape; parse uses
    // it only to refuse a shape whose size cannot be computed.
    return ::parse(a.hyper, a.blobs, a.desc, m, &bytes);
  }
  // Host values in both builds (the shared scale is read on the host).
  static int32_t needs(const NormalizeModel& m, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    if (!blob_f32_bytes(&m.scale, &bytes)) return ZRKCNN_ERR_VALUE;
    zrkcnn_work::set_host_device_need(needs, bytes, 1);
    return 0;
  }
  static int32_t finish(NormalizeModel* m, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    // The storage must exist before the read below, which fills it with the values.
    int32_t s = zrkcnn_work::alloc_host_device(&m->scale, pools);
    if (s != 0) return s;
    s = zrkcnn_read_param_blobs(a.blobs, a.desc->blobs_size, &m->scale, 1, ZRKCNN_DT_F32, 1);
    if (s != 0) return s;
#if ZRK_WITH_CUDA
    // The loader filled the device copy; the host copy comes from the same
    // values, right after the blob count and the four dimensions.
    const uint64_t values = count_or_zero(&m->scale) * 4;
    // The offset 20 is five 4-byte integers: the blob count and the four dimensions.
    if (values) std::memcpy(m->scale.host, static_cast<const uint8_t*>(a.blobs) + 20, values);
#endif
    return 0;
  }
};

// The work blobs and the top follow the bottom's shape; later shapes must fit
// the one they were given for.
struct NormalizeInstanceShell : zrkcnn_shell::InstanceTraits<NormalizeInstance> {
  static constexpr uint64_t kBytes = kInstanceBytes;
  static void init(NormalizeInstance* inst, ZRKCNN_LAYER* layer) {
    inst->model = static_cast<const NormalizeModel*>(layer->desc->model_data);
    // A negative N means no storage has been given, so the first reshape skips the fit check; it
    // must be set before shape runs.
    inst->made[0] = -1;
  }
  static int32_t shape(NormalizeInstance* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_normalize_reshape(inst, layer);
  }
  // Reads the shapes that the shape step stored in the instance and the top, so it must run after
  // it. The five blobs added here must be the same five that lay allocates, or the pool would not
  // match the request.
  static int32_t needs(const NormalizeInstance& inst, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    if (!add_blob_bytes(&bytes, &layer->tops[0]) || !add_blob_bytes(&bytes, &inst.norm) ||
        !add_blob_bytes(&bytes, &inst.buffer) || !add_blob_bytes(&bytes, &inst.channel_ones) ||
        !add_blob_bytes(&bytes, &inst.spatial_ones)) {
      return ZRKCNN_ERR_VALUE;
    }
    zrkcnn_work::set_host_device_need(needs, bytes, 0);
    return 0;
  }
  static int32_t lay(NormalizeInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* blobs[5] = {&inst->norm, &inst->buffer, &inst->channel_ones,
                             &inst->spatial_ones, &layer->tops[0]};
    for (ZRKCNN_BLOB* b : blobs) {
      const int32_t s = zrkcnn_work::alloc_host_device(b, pools);
      if (s != 0) return s;
    }
    const ZRKCNN_BLOB* b = layer->bottoms[0];
    // Recorded only after all five allocations succeed; from here on the fit check is active.
    zrkcnn_work::record_made(inst->made, b);
    return 0;
  }
};

}  // namespace

extern "C" {

int32_t zrkcnn_normalize_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<NormalizeInstance*>(instance_data);
  // Without an instance the model comes from the descriptor and only the top's shape is set.
  const NormalizeModel* m =
      inst ? inst->model : static_cast<const NormalizeModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  Dims d = {};
  const int32_t s = check_layer(m, layer, &d);
  if (s != 0) return s;
  if (inst) {
    // Tested before any shape is written, so a refused bottom leaves the work blobs and the top as
    // they were.
    if (inst->made[0] >= 0 && !fits(m, d, inst->made)) return ZRKCNN_ERR_VALUE;
    work_shapes(m, d, inst);
  }
  copy_shape(&layer->tops[0], layer->bottoms[0], layer->bottoms[0]->data_type);
  return 0;
}

ZRKCNN_SHELL_SLOTS(normalize, NormalizeShell, NormalizeInstanceShell)

int32_t zrkcnn_normalize_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!instance_data || !layer) return ZRKCNN_ERR_NULL;
  auto* inst = static_cast<NormalizeInstance*>(instance_data);
  const NormalizeModel* m = inst->model;
  if (!m) return ZRKCNN_ERR_NULL;
  // Brings the work blobs and the top in line with the current bottom before their storage is
  // used.
  const int32_t s = zrkcnn_normalize_reshape(inst, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  // Returns success without writing values when the bottom is not 32-bit float or has no elements.
  if (b->data_type != ZRKCNN_DT_F32 || count_or_zero(b) == 0) return 0;
  const Dims d{b->n, b->c, b->h, b->w};
#if ZRK_WITH_CUDA
  // Only the context, the bottom and the top are checked here; forward_gpu checks the work blobs
  // and the scale itself.
  if (!layer->ctx || !layer->ctx->cublas || !b->device || !layer->tops[0].device) {
    return ZRKCNN_ERR_NULL;
  }
  return forward_gpu(m, inst, layer->ctx->cublas, static_cast<const float*>(b->device),
                     static_cast<float*>(layer->tops[0].device), d);
#else
  if (!b->host || !layer->tops[0].host || !inst->buffer.host || !inst->norm.host ||
      !inst->channel_ones.host || !inst->spatial_ones.host || !m->scale.host) {
    return ZRKCNN_ERR_NULL;
  }
  forward_cpu(m, inst, static_cast<const float*>(b->host),
              static_cast<float*>(layer->tops[0].host), d);
  return 0;
#endif
}

}  // extern "C"
