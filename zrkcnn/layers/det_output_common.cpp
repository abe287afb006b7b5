// Shared parts of the detection-output layers (see det_output_common.h).
#include "zrkcnn/layers/det_output_common.h"

#include <string.h>

#include "zrkcnn/util/det_geometry.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace zrkdet {

// Gives the detection-output layers their overflow-checked size sums, bottom checks, host views of
// the heads, and the settings, box decoding and memory handling of the anchor-free head. Sizes are
// rounded to 128 bytes per piece, so a sum such as 100 and 200 bytes counts 128 + 256. For the
// anchor-free types af_reshape comes first and sets the top shape and candidate count, af_needs
// turns them into pool needs, and af_carve takes the buffers and fixes the capacities that later
// reshapes must respect. Bottoms are read through views, so the producers' blobs stay unchanged.
bool add_rounded(uint64_t* total, uint64_t bytes) {
  uint64_t r = 0;
  return zrk_round128(bytes, &r) && zrk_add_u64(*total, r, total);
}

// Rounds as add_rounded does, so a need summed there covers the same pieces carved here.
void* carve(ZRKCNN_POOL* pool, uint64_t bytes) {
  uint64_t rounded = 0;
  if (!zrk_round128(bytes, &rounded)) return nullptr;
  return zrkcnn_pool_alloc(pool, rounded, 128, 0);
}

#if ZRK_WITH_CUDA
int32_t cuda_copy(void* dst, const void* src, uint64_t bytes, int32_t kind) {
  // Tested before the pointers, so an empty copy succeeds even when a side is null.
  if (bytes == 0) return 0;
  if (!dst || !src) return ZRKCNN_ERR_NULL;
  return zrkcnn_cuda_status_to_code(
      (int32_t)cudaMemcpy(dst, src, (size_t)bytes, static_cast<cudaMemcpyKind>(kind)));
}
#endif

// The short circuit makes a failure permanent: once ok is false nothing more is added, and a chain
// of calls needs only one test at its end.
Size64& Size64::add(uint64_t bytes) {
  ok = ok && add_rounded(&value, bytes);
  return *this;
}

// The product is rounded once as a whole: 3 records of 100 bytes add 384, not 3 * 128. An
// overflowing product clears ok and adds nothing.
Size64& Size64::add_product(uint64_t a, uint64_t b) {
  uint64_t p = 0;
  if (!zrk_mul_u64(a, b, &p)) {
    ok = false;
    return *this;
  }
  return add(p);
}

// A dimension of 0 is valid and gives a count of 0. The count is written only by the last
// multiplication, so callers must look at the result first.
bool blob_elements(const ZRKCNN_BLOB* b, uint64_t* count) {
  if (!b || b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return false;
  uint64_t v = (uint64_t)b->n;
  return zrk_mul_u64(v, (uint64_t)b->c, &v) && zrk_mul_u64(v, (uint64_t)b->h, &v) &&
         zrk_mul_u64(v, (uint64_t)b->w, count);
}

bool blob_bytes(const ZRKCNN_BLOB* b, uint64_t* bytes) {
  uint64_t count = 0;
  // A null blob gets size 0 here and fails the test below before its dimensions are read.
  const int32_t size = b ? zrkcnn_element_size(b->data_type) : 0;
  return size > 0 && blob_elements(b, &count) && zrk_mul_u64(count, (uint64_t)size, bytes);
}

int32_t check_bottoms(const ZRKCNN_LAYER* layer, int32_t lo, int32_t hi) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < lo || layer->bottom_count > hi || layer->top_count != 1) {
    return ZRKCNN_ERR_VALUE;
  }
  // A separate pass, because the image count of bottom 0 is read before the main loop starts.
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    if (!layer->bottoms[b]) return ZRKCNN_ERR_NULL;
  }
  const int32_t images = layer->bottoms[0]->n;
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    const ZRKCNN_BLOB* x = layer->bottoms[b];
    if (x->n < 1 || x->c < 1 || x->h < 1 || x->w < 1) return ZRKCNN_ERR_VALUE;
    if (x->data_type != ZRKCNN_DT_F32 && x->data_type != ZRKCNN_DT_F16) return ZRKCNN_ERR_VALUE;
    // More images than bottom 0 are accepted; the surplus is not read by loops that run over
    // bottom 0's images.
    if (x->n < images) return ZRKCNN_ERR_VALUE;
    uint64_t bytes = 0;
    if (!blob_bytes(x, &bytes)) return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

int32_t read_int(const char* hyper, const char* key, int32_t* value, int32_t missing) {
  return key_status(zrkcnn_hyper_int(hyper, key, value), missing);
}

int32_t read_float(const char* hyper, const char* key, float* value, int32_t missing) {
  return key_status(zrkcnn_hyper_float(hyper, key, value), missing);
}

// The sum is stored even when it overflowed, so it counts only when the result is true.
bool host_copies_size(const ZRKCNN_LAYER* layer, int32_t first, int32_t last, uint64_t* bytes) {
  Size64 sum;
  for (int32_t b = first; b <= last; ++b) {
    uint64_t n = 0;
    if (!blob_bytes(layer->bottoms[b], &n)) return false;
    sum.add(n);
  }
  *bytes = sum.value;
  return sum.ok;
}

bool half_device_need(const ZRKCNN_LAYER* layer, uint64_t* bytes) {
  Size64 sum;
  *bytes = 0;
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    uint64_t n = 0;
    if (!blob_bytes(layer->bottoms[b], &n)) return false;
    sum.add(n);
    // Keeps the running sum at the last half bottom. Rounded sizes of 128 (float), 256 (half) and
    // 512 (float) give 384: the float before the half one is included, the one after it is not.
    if (layer->bottoms[b]->data_type == ZRKCNN_DT_F16) *bytes = sum.value;
  }
  return sum.ok;
}

int32_t alloc_host_copies(const ZRKCNN_LAYER* layer, ZRKCNN_POOL* pool, int32_t first, int32_t last,
                          HostCopies* copies) {
  // Entries outside first .. last stay null, and the GPU build's bottom_views refuses a null copy.
  memset(copies, 0, sizeof(*copies));
#if ZRK_WITH_CUDA
  for (int32_t b = first; b <= last; ++b) {
    uint64_t bytes = 0, rounded = 0;
    if (!blob_bytes(layer->bottoms[b], &bytes) || !zrk_round128(bytes, &rounded)) {
      return ZRKCNN_ERR_VALUE;
    }
    copies->data[b] = zrkcnn_pool_alloc(pool, rounded, 128, 0);
    if (!copies->data[b]) return ZRKCNN_ERR_POOL;
  }
#else
  (void)layer;
  (void)pool;
  (void)first;
  (void)last;
#endif
  return 0;
}

int32_t bottom_views(const ZRKCNN_LAYER* layer, const HostCopies* copies, int32_t first,
                     int32_t last, ZRKCNN_BLOB* views) {
  for (int32_t b = first; b <= last; ++b) {
    const ZRKCNN_BLOB* src = layer->bottoms[b];
    if (!src) return ZRKCNN_ERR_NULL;
    // A copy of the record, so pointing its host field at the copied data below does not alter the
    // producer's blob.
    views[b] = *src;
    // No half-precision conversion exists in this system.
    if (src->data_type == ZRKCNN_DT_F16) return ZRKCNN_ERR_GRAPH;
#if ZRK_WITH_CUDA
    if (!copies || !copies->data[b] || !src->device) return ZRKCNN_ERR_NULL;
    const int32_t s =
        cuda_copy(copies->data[b], src->device, zrkcnn_blob_bytes(src), cudaMemcpyDeviceToHost);
    if (s != 0) return s;
    views[b].host = copies->data[b];
#else
    (void)copies;
    if (!src->host) return ZRKCNN_ERR_NULL;
#endif
  }
  return 0;
}

int32_t head_views(const ZRKCNN_LAYER* layer, const HostCopies* copies, ZRKCNN_BLOB* views) {
  const int32_t heads = layer->bottom_count;
  // Keeps the bottom index within the fixed arrays of HostCopies.
  if (heads < 1 || heads > ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_VALUE;
  return bottom_views(layer, copies, 0, heads - 1, views);
}

bool detection_top_shape(const ZRKCNN_LAYER* layer, int32_t rows, int32_t row_floats,
                         ZRKCNN_BLOB* shape) {
  const ZRKCNN_BLOB* b0 = layer->bottoms[0];
  *shape = layer->tops[0];
  shape->ndim = b0->ndim;
  shape->n = b0->n;
  shape->c = 1;
  shape->h = rows;
  shape->w = row_floats;
  shape->data_type = ZRKCNN_DT_F32;
  uint64_t bytes = 0;
  // The size itself is dropped; the call only proves that later byte computations on this shape
  // cannot overflow.
  return blob_bytes(shape, &bytes);
}

int32_t alloc_host_top(ZRKCNN_BLOB* top, ZRKCNN_POOL* pool) {
  const int32_t s = zrkcnn_blob_alloc(top, pool, nullptr, 128, 128);
  // Marks the top as host-only whether or not the allocation succeeded.
  top->device = nullptr;
  return s;
}

int32_t parse_anchor_free(const char* hyper, AfSettings* p) {
  memset(p, 0, sizeof(*p));
  if (!hyper) return ZRKCNN_ERR_NULL;
  int32_t s = read_int(hyper, "num_class", &p->num_class, ZRKCNN_ERR_VALUE);
  if (s == 0 && p->num_class < 1) s = ZRKCNN_ERR_VALUE;
  if (s != 0) return s;
  // Preset so that an absent key passes the test below; the only accepted value is the layout's 10
  // channels.
  p->coords = kAfCoords;
  if ((s = read_int(hyper, "coords", &p->coords, 0)) != 0) return s;
  if (p->coords != kAfCoords) return ZRKCNN_ERR_VALUE;
  struct Flag {
    const char* key;
    int32_t* value;
    int32_t hi;
  };
  // The third field is the highest value allowed, with 0 as the lowest. Absent keys keep the 0
  // from the memset. The order decides which bad key is reported.
  const Flag flags[] = {{"mode", &p->mode, 2},
                        {"ignore_angle", &p->ignore_angle, 1},
                        {"is_soft_nms", &p->is_soft_nms, 1},
                        {"extern_sigmoid", &p->extern_sigmoid, 1},
                        {"text_mode", &p->text_mode, 2},
                        {"use_exp", &p->use_exp, 1}};
  for (const Flag& f : flags) {
    if ((s = read_int(hyper, f.key, f.value, 0)) != 0) return s;
    if ((s = in_range(*f.value, 0, f.hi)) != 0) return s;
  }
  // Both thresholds are required; absent ones are value errors, unlike the flags above.
  s = read_float(hyper, "confidence_threshold", &p->confidence_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = in_range(p->confidence_threshold, 0.0f, 1.0f);
  if (s != 0) return s;
  s = read_float(hyper, "nms_threshold", &p->nms_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = in_range(p->nms_threshold, 0.0f, 1.0f);
  return s;
}

AfBox af_decode_box(const AfSettings& s, const AfPixel& px, int32_t x, int32_t y, int32_t W,
                    int32_t H, int32_t cls) {
  const int32_t nc = s.num_class;
  // The selectors sit behind ten box channels, the classes and objectness: with one class they are
  // channels 12 and 13. Group B starts at channel 5 and wins only when strictly greater, so a tie
  // takes group A.
  const int32_t g = af_prob(s, px.value(12 + nc)) > af_prob(s, px.value(11 + nc)) ? 5 : 0;
  const float g0 = px.value(g), g1 = px.value(g + 1), g2 = px.value(g + 2), g3 = px.value(g + 3),
              g4 = px.value(g + 4);
  // In units of half a turn: a raw 9 gives 0.5, which is 90 degrees. It stays 0 when angles are
  // ignored.
  float e = s.ignore_angle == 0 ? g0 / 18.0f : 0.0f;
  const float fw = (float)W, fh = (float)H;
  AfBox b;
  if (s.mode == 0) {
    // Every quantity over the map width, the vertical ones too.
    b.w = (g1 + g3) / fw;
    b.h = (g2 + g4) / fw;
    // Distance from the pixel to the box centre along the box's own axes. With sides 2 and 6 on a
    // map 80 wide, b.w is 0.1 and dx is 0.05 - 0.025 = 0.025.
    const float dx = b.w / 2.0f - g1 / fw, dy = b.h / 2.0f - g2 / fw;
    const float ce = cosf(e), se = sinf(e);
    b.cx = ((float)x + 0.5f) / fw + dx * ce + dy * se;
    b.cy = ((float)y + 0.5f) / fw - dx * se + dy * ce;
  } else {
    b.cx = ((float)x + g1 + 0.5f) / fw;
    b.cy = ((float)y + g2 + 0.5f) / fh;
    // The floor keeps a zero or negative prediction from producing a side without extent.
    b.w = fmaxf(g3 / fw, kEps);
    b.h = fmaxf(g4 / fh, kEps);
  }
  // Clips the edges and not the centre, then rebuilds both: cx 0.95 with w 0.2 spans 0.85 to 1.05,
  // is cut at 1, and becomes cx 0.925 with w 0.15.
  if (s.ignore_angle == 1) {
    auto clip = [](float v) { return v <= 0.0f ? 0.0f : v >= 1.0f ? 1.0f : v; };
    const float x0 = clip(b.cx - b.w / 2.0f), x1 = clip(b.cx + b.w / 2.0f);
    const float y0 = clip(b.cy - b.h / 2.0f), y1 = clip(b.cy + b.h / 2.0f);
    b.cx = (x0 + x1) / 2.0f;
    b.cy = (y0 + y1) / 2.0f;
    b.w = x1 - x0;
    b.h = y1 - y0;
  } else if ((e > 0.25f || e < -0.25f) && af_normalised(s.text_mode, cls)) {
    // Beyond 45 degrees the same rectangle is described with its sides exchanged and the angle
    // moved by 90 degrees. An e of 0.4 with sides 0.1 x 0.3 becomes -0.1 with 0.3 x 0.1.
    const float t = b.w;
    b.w = b.h;
    b.h = t;
    e += e > 0.25f ? -0.5f : 0.5f;
  }
  b.angle = e * -kPi;
  return b;
}

bool af_row_geometry(const AfSettings& s, const AfBox& b, int32_t cls, float* w, float* h,
                     float* degrees) {
  *w = b.w;
  *h = b.h;
  *degrees = b.angle * -57.29578f;
  // Turns the box so that its longer side is the width, moving the angle across zero: 30 degrees
  // becomes -60, and 0 becomes 90.
  if (b.h > b.w && s.ignore_angle == 0 && af_normalised(s.text_mode, cls)) {
    *w = b.h;
    *h = b.w;
    *degrees += *degrees > 0.0f ? -90.0f : 90.0f;
  }
  return (double)*w >= 1e-5 && (double)*h >= 1e-5;
}

int32_t af_reshape(AfInstance* inst, ZRKCNN_LAYER* layer, const AfSettings& s, int32_t row_floats) {
  int32_t st = check_bottoms(layer, 1, ZRKCNN_MAX_BLOBS_PER_LAYER);
  if (st != 0) return st;
  int64_t candidates = 0;
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    const ZRKCNN_BLOB* x = layer->bottoms[b];
    // The 3 are objectness and the two group selectors that af_decode_box reads.
    if (x->c != (int64_t)s.num_class + s.coords + 3) return ZRKCNN_ERR_VALUE;
    // One candidate per pixel of every head: maps of 80 x 80, 40 x 40 and 20 x 20 give 8400.
    // Testing inside the loop stops the sum before it can grow past 64 bits.
    candidates += (int64_t)x->h * x->w;
    if (candidates > INT32_MAX) return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB shape;
  if (!detection_top_shape(layer, (int32_t)candidates, row_floats, &shape)) return ZRKCNN_ERR_VALUE;
  const uint64_t floats = (uint64_t)shape.n * (uint64_t)shape.h * (uint64_t)row_floats;
  // The capacity is 0 until af_carve has run, so the first reshape is free and later ones must fit
  // the storage. The top and the count change only after this test.
  if (inst->candidate_capacity > 0 &&
      (candidates > inst->candidate_capacity || floats > inst->top_capacity)) {
    return ZRKCNN_ERR_VALUE;
  }
  layer->tops[0] = shape;
  inst->max_candidates = (int32_t)candidates;
  return 0;
}

int32_t af_needs(const AfInstance& inst, const ZRKCNN_LAYER* layer, int32_t num_class,
                 uint64_t candidate_bytes, uint64_t extra, ZRK_MEM_TAB* needs) {
  Size64 sum;
  uint64_t top = 0, sort = 0;
  if (!blob_bytes(&layer->tops[0], &top) ||
      zrkcnn_score_sort_mem_size(inst.max_candidates, &sort) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  // One term per piece, in step with af_carve. The extra bytes are not carved there; they remain
  // for the calling type.
  sum.add_product((uint64_t)num_class, 4)
      .add(top)
      .add_product((uint64_t)inst.max_candidates, candidate_bytes)
      .add(sort)
      .add(extra);
  uint64_t device = 0;
#if ZRK_WITH_CUDA
  uint64_t copies = 0;
  if (!host_copies_size(layer, 0, layer->bottom_count - 1, &copies) ||
      !half_device_need(layer, &device)) {
    return ZRKCNN_ERR_VALUE;
  }
  // Already a sum of rounded sizes, so rounding it again adds nothing.
  sum.add(copies);
#endif
  if (!sum.ok) return ZRKCNN_ERR_VALUE;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], sum.value, 128, 0, ZRK_MEM_HOST);
  // Need 2 is left untouched when no bottom is half precision.
  if (device) zrkcnn_set_mem_need(&needs[2], device, 128, 0, ZRK_MEM_DEVICE);
  return 0;
}

// Expects af_reshape to have set the top's shape and max_candidates, because every size here
// derives from them.
int32_t af_carve(AfInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, int32_t num_class,
                 uint64_t candidate_bytes) {
  ZRKCNN_BLOB* top = &layer->tops[0];
  int32_t s = alloc_host_top(top, &pools[1]);
  if (s != 0) return s;
  uint64_t table = 0;
  if (!zrk_mul_u64((uint64_t)inst->max_candidates, candidate_bytes, &table) ||
      !zrk_round128(table, &table) ||
      zrkcnn_score_sort_mem_size(inst->max_candidates, &inst->sort_scratch_size) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  // Class scratch and candidate table start zeroed; the sort scratch does not.
  inst->class_scratch = static_cast<float*>(
      zrkcnn_pool_alloc(&pools[1], zrk_round128_u((uint64_t)num_class * 4), 128, 1));
  inst->candidates = zrkcnn_pool_alloc(&pools[1], table, 128, 1);
  inst->sort_scratch = zrkcnn_pool_alloc(&pools[1], inst->sort_scratch_size, 128, 0);
  if (!inst->class_scratch || !inst->candidates || !inst->sort_scratch) return ZRKCNN_ERR_POOL;
  s = alloc_host_copies(layer, &pools[1], 0, layer->bottom_count - 1, &inst->copies);
  if (s != 0) return s;
  // Set only after every allocation succeeded. From here on af_reshape enforces the limits.
  inst->candidate_capacity = inst->max_candidates;
  inst->top_capacity = (uint64_t)top->n * (uint64_t)top->h * (uint64_t)top->w;
  return 0;
}

}  // namespace zrkdet
