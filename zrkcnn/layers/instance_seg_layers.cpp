// The two layers around the mask branch of instance-segmentation nets.
//
// InstanceSegGenerateRois turns up to 128 detection rows (image, class, score,
// centre x, centre y, width, height as fractions of the image, ...) into ROI
// rows (image, x1, y1, x2, y2) clipped to [0, 1], (class, score) pairs and, in
// mode 1, the attention vector of the cell that produced each detection. Rows
// with a negative image index are skipped, the next row taking their place.
//
// InstanceSegOutput copies the masks to its first top and writes one record
// (centre x, centre y, width, height, image, class, score) per ROI into its
// second top. Its inputs must agree: as many ROIs as masks, pairs for every
// ROI and square masks, else the reshape refuses them.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/instance_seg_layers.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

// Each of the two layers has a shape rule that validates the bottoms, a checks function that
// compares the shape with what creation allocated, and a forward that runs those checks before it
// touches data. Sizing and creation use the same shape rule, which keeps sizes and allocations in
// step. The ROI forward is one template for both builds, given small functions that choose the
// storage and do the copying. The output layer has a single host loop; its GPU forward first
// brings the bottoms to host memory and then calls that loop.
constexpr uint64_t kRecordBytes = 128;
// Limits the rows read, not the rows kept: of 200 detections, rows 128 to 199 are ignored even
// when earlier ones are skipped.
constexpr int32_t kMaxRows = 128;

// Non-negative dimensions with a count that fits the engine's i32 counts.
bool count_checked(const ZRKCNN_BLOB* b, uint64_t* out) {
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return false;
  // Each product is tested for 64-bit overflow before the final i32 comparison, and on failure
  // *out keeps its old value. 128 masks of 1 x 28 x 28 count 100352.
  uint64_t v = (uint64_t)b->n;
  if (!zrk_mul_u64(v, (uint64_t)b->c, &v) || !zrk_mul_u64(v, (uint64_t)b->h, &v) ||
      !zrk_mul_u64(v, (uint64_t)b->w, &v) || v > (uint64_t)INT32_MAX)
    return false;
  *out = v;
  return true;
}

// Leaves the storage pointers alone, so a new shape within capacity keeps using the same memory.
void set_shape(ZRKCNN_BLOB* b, int32_t n, int32_t c, int32_t h, int32_t w) {
  b->ndim = 4;
  b->n = n;
  b->c = c;
  b->h = h;
  b->w = w;
  b->data_type = ZRKCNN_DT_F32;
}

// ---- InstanceSegGenerateRois ---------------------------------------------------------

using RoisModel = ZRKCNN_INSTANCE_ROIS_PARAM;
static_assert(sizeof(RoisModel) <= kRecordBytes, "the model record fits its 128 bytes");

struct RoisState {
  // Points at the record held by the layer's descriptor, which therefore has to outlive the
  // instance.
  const RoisModel* model;
  int32_t cap_rows;  // K the tops were built for
};
static_assert(sizeof(RoisState) <= kRecordBytes, "the instance record fits its 128 bytes");

// Missing keys give 0x10000019 here, unreadable values 0x10000000.
int32_t read_key(const char* hyper, const char* key, int32_t* value) {
  return zrkdet::read_int(hyper, key, value, ZRKCNN_ERR_VALUE);
}

// Floats in one attention vector: 4 base channels and size 5 give 4 * 5 * 5 = 100. Meaningful in
// mode 1 only, since mode 0 does not read the two factors.
int32_t attention_width(const RoisModel& m) {
  return m.base_channel * m.attention_size * m.attention_size;  // bounded by rois_parse
}

// Validates the bottoms and then writes the tops' shapes, so it is a setter as well as a test.
// Refusals come before the first write, and callers rely on tops[0].h holding K afterwards.
int32_t rois_shape_rule(const RoisModel* m, ZRKCNN_LAYER* layer) {
  if (!m || !layer) return ZRKCNN_ERR_NULL;
  // Mode 0 has one bottom and two tops; mode 1 adds the attention map and a top for its vectors,
  // making two and three.
  const int32_t bottoms = m->mode == 1 ? 2 : 1;
  if (layer->bottom_count != bottoms || layer->top_count != bottoms + 1) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < bottoms; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
  }
  const ZRKCNN_BLOB* det = layer->bottoms[0];
  uint64_t count = 0;
  // Mode 1 rows are wider because attention_offset reads the cell from columns 8 and 9.
  if (det->n != 1 || det->c != 1 || det->h <= 0 || det->w != (m->mode == 1 ? 10 : 8) ||
      !count_checked(det, &count) || det->data_type != ZRKCNN_DT_F32)
    return ZRKCNN_ERR_VALUE;
  if (m->mode == 1) {
    const ZRKCNN_BLOB* att = layer->bottoms[1];
    // The last dimension holds a cell's whole vector, so the forward can move it with one
    // contiguous copy.
    if (att->n < 1 || att->c < 1 || att->h < 1 || att->w != attention_width(*m) ||
        !count_checked(att, &count) || att->data_type != ZRKCNN_DT_F32)
      return ZRKCNN_ERR_VALUE;
  }
  // The tops are sized by the rows read; places left over by skipped rows are zeroed in the
  // forward.
  const int32_t K = det->h < kMaxRows ? det->h : kMaxRows;
  set_shape(&layer->tops[0], 1, 1, K, 5);
  set_shape(&layer->tops[1], 1, 1, K, 2);
  if (m->mode == 1)
    set_shape(&layer->tops[2], K, m->base_channel, m->attention_size, m->attention_size);
  return 0;
}

// One add per top, matching the separate allocations in create.
uint64_t rois_top_bytes(const RoisModel& m, int32_t K) {
  zrkdet::Size64 total;
  total.add((uint64_t)K * 5 * 4).add((uint64_t)K * 2 * 4);
  if (m.mode == 1) total.add((uint64_t)K * (uint64_t)attention_width(m) * 4);
  return total.value;  // K <= 128 and the width bounded: no overflow
}

// Null when the layer has no descriptor; rois_shape_rule turns that into an error before the model
// is read.
const RoisModel* rois_model_of(const ZRKCNN_LAYER* layer) {
  return layer && layer->desc ? static_cast<const RoisModel*>(layer->desc->model_data) : nullptr;
}

int32_t rois_checks(RoisState* st, ZRKCNN_LAYER* layer) {
  if (!st || !layer || !st->model) return ZRKCNN_ERR_NULL;
  const int32_t s = rois_shape_rule(st->model, layer);
  if (s != 0) return s;
  // The shape rule has just set h to the new K: tops built for 50 rows accept 30 and refuse 80.
  // Rows are all there is to compare, because the model fixes the floats per row of each top.
  return layer->tops[0].h > st->cap_rows ? ZRKCNN_ERR_VALUE : 0;
}

// The attention cell of a detection row, checked against the map.
int32_t attention_offset(const ZRKCNN_BLOB* att, const float* row, int64_t* offset) {
  const double img = row[0], r = row[9], col = row[8];
  // The conditions are negated so that a NaN is refused too. The image index gets no lower bound
  // here because rois_rows drops negative ones first.
  if (!(img < (double)att->n) || !(r > -1.0 && r < (double)att->c) ||
      !(col > -1.0 && col < (double)att->h))
    return ZRKCNN_ERR_VALUE;
  // The casts truncate toward zero, so a value just above -1, such as -0.4, lands in cell 0. In a
  // 2 x 20 x 20 x 100 map, image 1 with r = 3 and col = 5 gives ((1 * 20 + 3) * 20 + 5) * 100 =
  // 46500, an offset in floats.
  const int64_t i = (int64_t)img, ci = (int64_t)r, hi = (int64_t)col;
  *offset = ((i * att->c + ci) * att->h + hi) * (int64_t)att->w;
  return 0;
}

// The rows of one forward: `data` picks a top's storage of the build,
// `source` the attention map's, `copy(to, from, bytes, from_host)` stores.
template <typename Data, typename Source, typename Copy>
int32_t rois_rows(RoisState* st, ZRKCNN_LAYER* layer, Data data, Source source, Copy copy) {
  // Also rewrites the tops' shapes, from which K is taken below.
  int32_t s = rois_checks(st, layer);
  if (s != 0) return s;
  const RoisModel& m = *st->model;
  const ZRKCNN_BLOB* det = layer->bottoms[0];
  const ZRKCNN_BLOB* att = m.mode == 1 ? layer->bottoms[1] : nullptr;
  const int32_t K = layer->tops[0].h;
  const int32_t width = det->w;
  // The detections are read from host memory in both builds; only the attention map follows the
  // build's own storage.
  const float* rows = static_cast<const float*>(det->host);
  if (!rows) return ZRKCNN_ERR_NULL;
  const uint64_t vec_bytes = m.mode == 1 ? 4 * (uint64_t)att->w : 0;
  float* roi_out = static_cast<float*>(data(layer->tops[0]));
  float* pair_out = static_cast<float*>(data(layer->tops[1]));
  float* att_out = m.mode == 1 ? static_cast<float*>(data(layer->tops[2])) : nullptr;
  const float* att_in = att ? static_cast<const float*>(source(att)) : nullptr;
  // In mode 0 both attention pointers are null on purpose, so they are tested in mode 1 only.
  if (!roi_out || !pair_out || (m.mode == 1 && (!att_out || !att_in))) return ZRKCNN_ERR_NULL;
  int32_t written = 0;
  for (int32_t i = 0; i < K; ++i) {
    const float* r = rows + (int64_t)width * i;
    // written does not advance here, so the kept rows close up: with image indices 0, -1, 2 the
    // third detection lands in place 1.
    if (r[0] < 0.0f) continue;
    int64_t att_at = 0;
    if (m.mode == 1) {
      // Resolved before anything of this row is stored, so a bad cell leaves no half-written row,
      // though the rows before it stay written.
      s = attention_offset(att, r, &att_at);
      if (s != 0) return s;
    }
    const float x = r[3], y = r[4], w = r[5], h = r[6];
    // For x = 0.9 and w = 0.4 the corners are x1 = 0.7 and x2 = 1.1, and x2 is then cut to 1.
    const float x1 = x - w * 0.5f, y1 = y - h * 0.5f, x2 = x + w * 0.5f, y2 = y + h * 0.5f;
    const float roi[5] = {r[0], x1 < 0.0f ? 0.0f : x1, y1 < 0.0f ? 0.0f : y1,
                          1.0f < x2 ? 1.0f : x2, 1.0f < y2 ? 1.0f : y2};
    const float pair[2] = {r[1], r[2]};
    // roi and pair are local arrays, hence host sources in the GPU build too; the attention vector
    // goes from map to top within the build's storage, which is why its flag is false.
    s = copy(roi_out + 5 * (int64_t)written, roi, sizeof roi, true);
    if (s == 0) s = copy(pair_out + 2 * (int64_t)written, pair, sizeof pair, true);
    if (s == 0 && m.mode == 1) {
      s = copy(att_out + (int64_t)att->w * written, att_in + att_at, vec_bytes, false);
    }
    if (s != 0) return s;
    ++written;
  }
  // The places of skipped rows are zeroed: nothing of an earlier run stays.
  static const float zero[64] = {};
  // With K = 5 and two rows skipped, written is 3 and places 3 and 4 are cleared.
  for (int32_t i = written; i < K && s == 0; ++i) {
    s = copy(roi_out + 5 * (int64_t)i, zero, 5 * sizeof(float), true);
    if (s == 0) s = copy(pair_out + 2 * (int64_t)i, zero, 2 * sizeof(float), true);
    // A vector can be longer than the zero block, so it is cleared in pieces: 100 floats take one
    // copy of 64 and one of 36.
    for (int32_t q = 0; s == 0 && m.mode == 1 && q < att->w; q += 64) {
      const int32_t n = att->w - q < 64 ? att->w - q : 64;
      s = copy(att_out + (int64_t)att->w * i + q, zero, (uint64_t)n * sizeof(float), true);
    }
  }
  if (s != 0) return s;
  if (m.mode == 1) layer->tops[2].n = K;
  return 0;
}

// ---- InstanceSegOutput ------------------------------------------------------------------

struct OutputState {
  // Tested for null only; this layer reads no settings from it.
  const void* model;
  float* copies[3];  // GPU build: host copies of the bottoms
  // Floats each copy can hold, set at creation and compared before the bottoms are copied.
  uint64_t cap_copy[3];
  uint64_t cap_masks;  // top 0 elements
  // Masks, and so records, that the second top was built for.
  int32_t cap_records;
};
static_assert(sizeof(OutputState) <= kRecordBytes, "the instance record fits its 128 bytes");

// Unlike rois_shape_rule this only tests. Writing the shapes is left to output_set_tops, so a
// caller can refuse an input before the tops change.
int32_t output_shape_rule(ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 3 || layer->top_count != 2) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < 3; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
    if (layer->bottoms[i]->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* masks = layer->bottoms[0];
  const ZRKCNN_BLOB* rois = layer->bottoms[1];
  const ZRKCNN_BLOB* pairs = layer->bottoms[2];
  uint64_t count = 0;
  if (masks->n <= 0 || masks->c != 1 || masks->h <= 0 || masks->w <= 0 ||
      !count_checked(masks, &count))
    return ZRKCNN_ERR_VALUE;
  if (rois->n != 1 || rois->c != 1 || rois->h <= 0 || rois->w != 5) return ZRKCNN_ERR_VALUE;
  if (pairs->n != 1 || pairs->c != 1 || pairs->h <= 0 || pairs->w != 2) return ZRKCNN_ERR_VALUE;
  // One record and one square mask per ROI, and a pair for each.
  if (rois->h != masks->n || pairs->h < rois->h || masks->h != masks->w) return ZRKCNN_ERR_VALUE;
  // The second top holds seven floats per mask, and count_checked has covered the masks' own
  // elements only.
  if ((uint64_t)masks->n * 7 > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  return 0;
}

// Shapes only; the tops keep the storage they were given.
void output_set_tops(ZRKCNN_LAYER* layer) {
  const ZRKCNN_BLOB* masks = layer->bottoms[0];
  set_shape(&layer->tops[0], masks->n, masks->c, masks->h, masks->w);
  set_shape(&layer->tops[1], 1, 1, masks->n, 7);
}

// Shared by reshape and the forwards, which set the tops' shapes only after it passes.
int32_t output_checks(OutputState* st, ZRKCNN_LAYER* layer) {
  if (!st || !layer || !st->model) return ZRKCNN_ERR_NULL;
  int32_t s = output_shape_rule(layer);
  if (s != 0) return s;
  uint64_t masks = 0;
  // The result can be ignored because the shape rule has already counted the masks successfully.
  count_checked(layer->bottoms[0], &masks);
  // Both limits are needed, since more but smaller masks can fit the first top and overrun the
  // second. Built for 10 masks of 28 x 28 (7840 elements), 20 masks of 14 x 14 need only 3920
  // elements but twice the records.
  if (masks > st->cap_masks || layer->bottoms[0]->n > st->cap_records) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  // The bottoms go into host buffers of fixed size, and the pairs may have more rows than there
  // are ROIs, so each bottom is compared with its own buffer.
  for (int32_t i = 0; i < 3; ++i) {
    uint64_t n = 0;
    if (!count_checked(layer->bottoms[i], &n) || n > st->cap_copy[i]) return ZRKCNN_ERR_VALUE;
  }
#endif
  return 0;
}

struct RoisShell : zrkcnn_shell::ModelTraits<RoisModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  // No descriptor check is asked for, because the parse function tests hyper and desc for null
  // itself.
  static constexpr uint32_t kChecks = 0;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, RoisModel* m) {
    return zrkcnn_instance_rois_parse_param(a.hyper, a.desc, m);
  }
};

struct OutputShell : zrkcnn_shell::NoParamsTraits {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
};

}  // namespace

extern "C" {

// A key the mode uses has no default: its absence is an error.
int32_t zrkcnn_instance_rois_parse_param(const char* hyper, const ZRKCNN_LAYER_DESC* desc,
                                         ZRKCNN_INSTANCE_ROIS_PARAM* m) {
  if (!hyper || !desc || !m) return ZRKCNN_ERR_NULL;
  int32_t s = read_key(hyper, "mode", &m->mode);
  if (s != 0) return s;
  if (m->mode != 0 && m->mode != 1) return ZRKCNN_ERR_VALUE;
  // Mode 0 has no attention top, so the other two keys may be absent and their fields are left as
  // they were.
  if (m->mode == 0) return 0;
  s = read_key(hyper, "base_channel", &m->base_channel);
  if (s != 0) return s;
  if (m->base_channel < 1) return ZRKCNN_ERR_VALUE;
  s = read_key(hyper, "attention_size", &m->attention_size);
  if (s != 0) return s;
  if (m->attention_size <= 0) return ZRKCNN_ERR_VALUE;
  // One attention vector per ROI; its length is an i32 count of the tops.
  const uint64_t a = (uint64_t)m->attention_size;
  if ((uint64_t)m->base_channel * a * a * kMaxRows > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  return 0;
}

// ---- InstanceSegGenerateRois slots -------------------------------------------------------

ZRKCNN_MODEL_SLOTS(instance_rois, RoisShell)

int32_t zrkcnn_instance_rois_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  return rois_checks(static_cast<RoisState*>(instance_data), layer);
}

int32_t zrkcnn_instance_rois_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !layer->desc || !needs) return ZRKCNN_ERR_NULL;
  const RoisModel* m = rois_model_of(layer);
  // The rule refuses a null model, which is what allows *m to be read below, and it sets the
  // tops[0].h that the sizes are computed from.
  const int32_t s = rois_shape_rule(m, layer);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], rois_top_bytes(*m, layer->tops[0].h), 128, 1, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], rois_top_bytes(*m, layer->tops[0].h), 128, 1, ZRK_MEM_HOST);
#endif
  return 0;
}

int32_t zrkcnn_instance_rois_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                          void** instance_data) {
  if (!layer || !layer->desc || !pools || !instance_data) return ZRKCNN_ERR_NULL;
  const RoisModel* m = rois_model_of(layer);
  if (!m) return ZRKCNN_ERR_NULL;
  RoisState* st = static_cast<RoisState*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!st) return ZRKCNN_ERR_POOL;
  st->model = m;
  // Has to come before cap_rows and the allocations, which depend on the shapes it sets.
  int32_t s = rois_shape_rule(m, layer);
  if (s != 0) return s;
  st->cap_rows = layer->tops[0].h;
  for (int32_t i = 0; i < layer->top_count; ++i) {
#if ZRK_WITH_CUDA
    s = zrkcnn_blob_alloc(&layer->tops[i], nullptr, &pools[2], 128, 128);
#else
    s = zrkcnn_blob_alloc(&layer->tops[i], &pools[1], nullptr, 128, 128);
#endif
    if (s != 0) return s;
  }
  *instance_data = st;
  return 0;
}

#if ZRK_WITH_CUDA
// The tops live on the device, so ROI and pair rows go up in small host-to-device copies, while
// attention vectors move from device to device.
int32_t zrkcnn_instance_rois_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer) {
  RoisState* st = static_cast<RoisState*>(instance_data);
  return rois_rows(st, layer, [](const ZRKCNN_BLOB& top) { return top.device; },
                   [](const ZRKCNN_BLOB* att) { return att->device; },
                   [](float* to, const float* from, uint64_t bytes, bool on_host) {
                     return zrkdet::cuda_copy(
                         to, from, bytes,
                         on_host ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToDevice);
                   });
}
#else
// All storage is host memory here, so the flag saying where the source lies is ignored and the
// copy reports success.
int32_t zrkcnn_instance_rois_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer) {
  RoisState* st = static_cast<RoisState*>(instance_data);
  return rois_rows(st, layer, [](const ZRKCNN_BLOB& top) { return top.host; },
                   [](const ZRKCNN_BLOB* att) { return att->host; },
                   [](float* to, const float* from, uint64_t bytes, bool) {
                     std::memcpy(to, from, (size_t)bytes);
                     return 0;
                   });
}
#endif

int32_t zrkcnn_instance_rois_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return zrkcnn_instance_rois_forward_gpu(instance_data, layer);
#else
  return zrkcnn_instance_rois_forward_cpu(instance_data, layer);
#endif
}

// ---- InstanceSegOutput slots ------------------------------------------------------------

ZRKCNN_MODEL_SLOTS(instance_output, OutputShell)

int32_t zrkcnn_instance_output_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  OutputState* st = static_cast<OutputState*>(instance_data);
  // The tops change only after the checks pass, so a refused reshape leaves their earlier shapes
  // in place.
  const int32_t s = output_checks(st, layer);
  if (s != 0) return s;
  output_set_tops(layer);
  return 0;
}

// Both builds ask for host memory only, because the results are written there; the GPU build adds
// room for host copies of the three bottoms. The tops' shapes are not set here but in create.
int32_t zrkcnn_instance_output_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !layer->desc || !needs) return ZRKCNN_ERR_NULL;
  const int32_t s = output_shape_rule(layer);
  if (s != 0) return s;
  uint64_t masks = 0;
  count_checked(layer->bottoms[0], &masks);
  zrkdet::Size64 host;
  host.add(4 * masks).add(4 * 7 * (uint64_t)layer->bottoms[0]->n);
#if ZRK_WITH_CUDA
  for (int32_t i = 0; i < 3; ++i) {
    uint64_t n = 0;
    count_checked(layer->bottoms[i], &n);
    host.add(4 * n);
  }
#endif
  if (!host.ok) return ZRKCNN_ERR_VALUE;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], host.value, 128, 1, ZRK_MEM_HOST);
  return 0;
}

int32_t zrkcnn_instance_output_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                            void** instance_data) {
  if (!layer || !layer->desc || !pools || !instance_data) return ZRKCNN_ERR_NULL;
  OutputState* st = static_cast<OutputState*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!st) return ZRKCNN_ERR_POOL;
  st->model = layer->desc->model_data;
  if (!st->model) return ZRKCNN_ERR_NULL;
  int32_t s = output_shape_rule(layer);
  if (s != 0) return s;
  // The tops need their shapes before storage is allocated for them.
  output_set_tops(layer);
  // This count and the one below become the limits that output_checks enforces from then on.
  count_checked(layer->bottoms[0], &st->cap_masks);
  st->cap_records = layer->bottoms[0]->n;
  for (int32_t i = 0; i < 2; ++i) {
    s = zrkcnn_blob_alloc(&layer->tops[i], &pools[1], nullptr, 128, 128);
    if (s != 0) return s;
  }
#if ZRK_WITH_CUDA
  // Taken after the tops, from the same pool and in the same order as the sizes were added up.
  for (int32_t i = 0; i < 3; ++i) {
    count_checked(layer->bottoms[i], &st->cap_copy[i]);
    st->copies[i] = static_cast<float*>(zrkdet::carve(&pools[1], 4 * st->cap_copy[i]));
    if (!st->copies[i]) return ZRKCNN_ERR_POOL;
  }
#endif
  *instance_data = st;
  return 0;
}

// Also the second half of the GPU forward, so it works on host pointers alone.
int32_t zrkcnn_instance_output_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer) {
  OutputState* st = static_cast<OutputState*>(instance_data);
  const int32_t s = output_checks(st, layer);
  if (s != 0) return s;
  output_set_tops(layer);
  const float* masks = static_cast<const float*>(layer->bottoms[0]->host);
  const float* rois = static_cast<const float*>(layer->bottoms[1]->host);
  const float* pairs = static_cast<const float*>(layer->bottoms[2]->host);
  float* mask_out = static_cast<float*>(layer->tops[0].host);
  float* records = static_cast<float*>(layer->tops[1].host);
  if (!masks || !rois || !pairs || !mask_out || !records) return ZRKCNN_ERR_NULL;
  // The shape rule guarantees at least R pairs; surplus ones are not read.
  const int32_t R = layer->bottoms[1]->h;
  for (int32_t i = 0; i < R; ++i) {
    const float* r = rois + 5 * (int64_t)i;
    const float* p = pairs + 2 * (int64_t)i;
    float* out = records + 7 * (int64_t)i;
    // An ROI (0, 0.2, 0.1, 0.6, 0.5) with the pair (3, 0.9) becomes (0.4, 0.3, 0.4, 0.4, 0, 3,
    // 0.9). Centre and size are those of the ROI as given, so for a clipped ROI they describe the
    // clipped box and not the original detection.
    out[0] = (r[1] + r[3]) * 0.5f;
    out[1] = (r[2] + r[4]) * 0.5f;
    out[2] = r[3] - r[1];
    out[3] = r[4] - r[2];
    out[4] = r[0];
    out[5] = p[0];
    out[6] = p[1];
  }
  const int64_t side = layer->bottoms[0]->h;
  // R equals the number of masks, and they are square with one channel, so this is the whole first
  // bottom: 100 masks of side 28 are 78400 floats. side is 64-bit, which keeps the product out of
  // i32 arithmetic.
  std::memcpy(mask_out, masks, sizeof(float) * (size_t)(R * side * side));
  return 0;
}

#if ZRK_WITH_CUDA
int32_t zrkcnn_instance_output_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer) {
  OutputState* st = static_cast<OutputState*>(instance_data);
  // Has to pass before the copies, since it establishes that each bottom fits its host buffer.
  int32_t s = output_checks(st, layer);
  if (s != 0) return s;
  for (int32_t i = 0; i < 3; ++i) {
    ZRKCNN_BLOB* b = layer->bottoms[i];
    uint64_t n = 0;
    count_checked(b, &n);
    if (!st->copies[i]) return ZRKCNN_ERR_NULL;
    s = zrkdet::cuda_copy(st->copies[i], b->device, 4 * n, cudaMemcpyDeviceToHost);
    if (s != 0) return s;
    // The CPU forward reads the bottoms through their host pointers, so these are redirected to
    // the copies and still point there after the call returns.
    b->host = st->copies[i];
  }
  return zrkcnn_instance_output_forward_cpu(st, layer);
}
#endif

int32_t zrkcnn_instance_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return zrkcnn_instance_output_forward_gpu(instance_data, layer);
#else
  return zrkcnn_instance_output_forward_cpu(instance_data, layer);
#endif
}

}  // extern "C"
