#pragma once
// What the detection-output layers share: 64-bit size arithmetic, bottom
// checks, hyper-parameter reading with the layers' status convention, and the
// host copies of the bottoms that the GPU build reads from (every one of these
// layers decodes on the host, in both builds).
#include <math.h>
#include <stdint.h>

#include "support/geometry/zrk_geometry.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/util/det_geometry.h"

namespace zrkdet {

constexpr uint64_t kRecordBytes = 128;
constexpr float kEps = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;

// Model shell of the detection outputs: a 128-byte record of settings read
// from the hyper-parameters, nothing in the other pools.
template <typename P>
struct DetModelTraits : zrkcnn_shell::ModelTraits<P> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t needs(const P& /*p*/, const zrkcnn_shell::ModelArgs& /*a*/, ZRK_MEM_TAB* needs) {
    zrkcnn_set_mem_need(&needs[1], 0, 128, 1, ZRK_MEM_HOST);
    zrkcnn_set_mem_need(&needs[2], 0, 128, 1, ZRK_MEM_DEVICE);
    return 0;
  }
};

// Base of the outputs' instance traits: a record in a block of Bytes whose
// shape rule is Reshape; the model record is not checked before it, and the
// derived needs hook writes every need (need 0 included).
template <typename I, uint64_t Bytes, int32_t (*Reshape)(I*, ZRKCNN_LAYER*)>
struct DetInstanceTraits : zrkcnn_shell::InstanceTraits<I> {
  static constexpr uint64_t kBytes = Bytes;
  static constexpr uint32_t kChecks = 0;
  static constexpr bool kWritesEveryNeed = true;
  static int32_t shape(I* inst, ZRKCNN_LAYER* layer) { return Reshape(inst, layer); }
};

// *total += round128(bytes); false (total then unspecified) on an overflow.
bool add_rounded(uint64_t* total, uint64_t bytes);

// round128(bytes) from the pool, not zeroed; NULL when the pool is exhausted
// or the size overflows.
void* carve(ZRKCNN_POOL* pool, uint64_t bytes);

// Running sum of sizes rounded up to 128; once a step overflows, ok stays false.
struct Size64 {
  uint64_t value = 0;
  bool ok = true;
  Size64& add(uint64_t bytes);                  // + round128(bytes)
  Size64& add_product(uint64_t a, uint64_t b);  // + round128(a·b)
};

// n·c·h·w in 64 bits; false for a negative dimension or an overflow.
bool blob_elements(const ZRKCNN_BLOB* b, uint64_t* count);
// Byte size of the blob's elements; false as above or for an unknown type.
bool blob_bytes(const ZRKCNN_BLOB* b, uint64_t* bytes);

// The layer's bottoms: count within lo..hi, each present with every
// dimension at least 1 and a float or half element type, and each with at
// least as many images as bottom 0 (every image of bottom 0 is read from all
// of them). 0x10000014 for a missing record, else 0x10000019.
int32_t check_bottoms(const ZRKCNN_LAYER* layer, int32_t lo, int32_t hi);

// Hyper-parameters, read locale-independently by key. Results: 0 with the
// value, or the layer status: missing → `missing` (0 keeps the default),
// unreadable → 0x10000000.
// A reader's status with its "missing" (1) given as `missing`.
inline int32_t key_status(int32_t status, int32_t missing) {
  return status == 1 ? missing : status;
}
int32_t read_int(const char* hyper, const char* key, int32_t* value, int32_t missing);
int32_t read_float(const char* hyper, const char* key, float* value, int32_t missing);
// Range checks on a value just read (0x10000019 outside).
inline int32_t in_range(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi ? 0 : ZRKCNN_ERR_VALUE;
}
inline int32_t in_range(float v, float lo, float hi) {
  return v >= lo && v <= hi ? 0 : ZRKCNN_ERR_VALUE;  // NaN is out of every range
}

#if ZRK_WITH_CUDA
// cudaMemcpy of `bytes` in direction `kind` (a cudaMemcpyKind) with the
// engine's status: 0 for nothing to copy, 0x10000014 for a missing side.
int32_t cuda_copy(void* dst, const void* src, uint64_t bytes, int32_t kind);
#endif

// Host copies of bottoms first .. last (inclusive) in the GPU build; nothing
// in the CPU build, whose bottoms are host memory already.
struct HostCopies {
  void* data[ZRKCNN_MAX_BLOBS_PER_LAYER];
};

// Σ round128(bottom bytes) over first .. last (the GPU build's copies).
bool host_copies_size(const ZRKCNN_LAYER* layer, int32_t first, int32_t last, uint64_t* bytes);
// need[2] of a GPU build with half bottoms: the running sum of the rounded
// bottom sizes up to the last half bottom (0 when there is none).
bool half_device_need(const ZRKCNN_LAYER* layer, uint64_t* bytes);
// Carves one copy per bottom (not zeroed) from the pool: 0x10000004 when it
// is exhausted. CPU build: nothing is carved.
int32_t alloc_host_copies(const ZRKCNN_LAYER* layer, ZRKCNN_POOL* pool, int32_t first, int32_t last,
                          HostCopies* copies);
// Host views of bottoms first .. last into views[first .. last]: the bottoms
// themselves in the CPU build; in the GPU build each bottom's device data
// copied into its host copy (the producer's blob is left as it is). A half
// bottom fails with 0x10000000 (there is no conversion), a missing copy or
// data with 0x10000014, a CUDA failure with its mapped code.
int32_t bottom_views(const ZRKCNN_LAYER* layer, const HostCopies* copies, int32_t first,
                     int32_t last, ZRKCNN_BLOB* views);

// The top shape of the detection outputs into *shape (the top's storage
// kept): bottom 0's dimension count and images, one plane of `rows` rows of
// `row_floats` floats. False when its byte size overflows.
bool detection_top_shape(const ZRKCNN_LAYER* layer, int32_t rows, int32_t row_floats,
                         ZRKCNN_BLOB* shape);

// Host views of every bottom (the heads) as bottom_views gives them;
// 0x10000019 for a head count outside 1 .. ZRKCNN_MAX_BLOBS_PER_LAYER.
int32_t head_views(const ZRKCNN_LAYER* layer, const HostCopies* copies, ZRKCNN_BLOB* views);

// The per-image loop of the head-decoding outputs, over an instance record I
// with the fields of AfInstance (its candidate table typed as the type
// likes). For each image of bottom 0: decode(view, head, image, capacity,
// &count) appends one head's candidates (capacity: this net's per-image
// count, never above the table), the suppression of `nms` runs over them,
// and emit(image, k, row) fills candidate k's row of `row_floats` floats and
// says whether it was written. Rows stop at the top's storage; the top's h
// counts the rows of the images done.
template <typename I, typename Decode, typename Emit>
int32_t decode_suppress_emit(I* inst, ZRKCNN_LAYER* layer, const ZRKCNN_BLOB* views,
                             const ZRKCNN_NMS_DESC& nms, int32_t row_floats, Decode decode,
                             Emit emit) {
  ZRKCNN_BLOB* top = &layer->tops[0];
  float* rows = static_cast<float*>(top->host);
  const int32_t capacity = inst->max_candidates < inst->candidate_capacity
                               ? inst->max_candidates
                               : inst->candidate_capacity;
  const uint64_t row_room = inst->top_capacity / (uint64_t)row_floats;
  uint64_t written = 0;
  for (int32_t i = 0; i < views[0].n; ++i) {
    int32_t count = 0;
    for (int32_t b = 0; b < layer->bottom_count; ++b) decode(views[b], b, i, capacity, &count);
    const int32_t s = zrkcnn_nms_records(inst->candidates, count, &nms, inst->sort_scratch,
                                         inst->sort_scratch_size);
    if (s != 0) return s;
    for (int32_t k = 0; k < count && written < row_room; ++k) {
      if (emit(i, k, rows + written * (uint64_t)row_floats)) ++written;
    }
    top->h = (int32_t)written;
  }
  return 0;
}

// The top as a host-only float blob carved from the pool (0x10000004).
int32_t alloc_host_top(ZRKCNN_BLOB* top, ZRKCNN_POOL* pool);

inline float sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }

// ---- the anchor-free head (AnchorFreeDetectionOutput and its character
// variant share its layout and decoding) --------------------------------------

// Channels per pixel: group A (0-4), group B (5-9), the classes, objectness,
// selector A, selector B.
constexpr int32_t kAfCoords = 10;

struct AfSettings {
  float confidence_threshold;
  float nms_threshold;
  int32_t mode;  // 0: side distances, 1 and 2: centre offsets and size (2: no objectness)
  int32_t num_class;
  int32_t coords;
  int32_t ignore_angle;
  int32_t is_soft_nms;
  int32_t extern_sigmoid;
  int32_t text_mode;  // 0 every box, 1 all but class 0, 2 none get w and h exchanged
  int32_t use_exp;
};

// The hyper-parameters both types read, in their order; a missing text is
// 0x10000014.
int32_t parse_anchor_free(const char* hyper, AfSettings* s);

// The settings to and from a type's model record, which keeps them under the
// same names.
template <typename P>
AfSettings af_settings_of(const P& p) {
  AfSettings s;
  s.confidence_threshold = p.confidence_threshold;
  s.nms_threshold = p.nms_threshold;
  s.mode = p.mode;
  s.num_class = p.num_class;
  s.coords = p.coords;
  s.ignore_angle = p.ignore_angle;
  s.is_soft_nms = p.is_soft_nms;
  s.extern_sigmoid = p.extern_sigmoid;
  s.text_mode = p.text_mode;
  s.use_exp = p.use_exp;
  return s;
}
template <typename P>
void af_keep_settings(const AfSettings& s, P* p) {
  p->confidence_threshold = s.confidence_threshold;
  p->nms_threshold = s.nms_threshold;
  p->mode = s.mode;
  p->num_class = s.num_class;
  p->coords = s.coords;
  p->ignore_angle = s.ignore_angle;
  p->is_soft_nms = s.is_soft_nms;
  p->extern_sigmoid = s.extern_sigmoid;
  p->text_mode = s.text_mode;
  p->use_exp = s.use_exp;
}

// Whether the angle normalisation may exchange a box's width and height.
inline bool af_normalised(int32_t text_mode, int32_t cls) {
  return text_mode == 0 || (text_mode == 1 && cls != 0);
}

// One pixel of one image of a head: the channel planes start at base.
struct AfPixel {
  const float* base;
  int64_t plane;
  int64_t at;
  float value(int32_t channel) const { return base[channel * plane + at]; }
};

inline float af_prob(const AfSettings& s, float v) {
  return s.extern_sigmoid == 1 ? v : sigmoid(v);
}

// The box of a pixel whose class passed: group choice, angle, the mode's
// decoding, clipping or angle normalisation (for class cls); angle in
// radians (E · −π).
struct AfBox {
  float cx, cy, w, h, angle;
};
AfBox af_decode_box(const AfSettings& s, const AfPixel& px, int32_t x, int32_t y, int32_t W,
                    int32_t H, int32_t cls);

// The box into a candidate record C (fields cx, cy, w, h, angle, corners[8],
// area); with `corners`, also its rotated corners and its area.
template <typename C>
void af_store_box(const AfBox& b, bool corners, C* c) {
  c->cx = b.cx;
  c->cy = b.cy;
  c->w = b.w;
  c->h = b.h;
  c->angle = b.angle;
  if (!corners) return;
  ZRK_POINT_F q[4];
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{b.cx, b.cy, b.w, b.h, b.angle}, q);
  for (int32_t k = 0; k < 4; ++k) {
    c->corners[2 * k] = q[k].x;
    c->corners[2 * k + 1] = q[k].y;
  }
  c->area = b.w * b.h;
}

// Row angle in degrees and sides, with the exchange of a box taller than
// wide; false when a side is below 1e-5 (the row is not written).
bool af_row_geometry(const AfSettings& s, const AfBox& b, int32_t cls, float* w, float* h,
                     float* degrees);

// Instance record of both types.
struct AfInstance {
  HostCopies copies;
  float* class_scratch;
  void* model;
  void* candidates;
  void* sort_scratch;
  uint64_t sort_scratch_size;
  int32_t max_candidates;      // this net's per-image capacity after the last reshape
  int32_t candidate_capacity;  // 0 before create
  uint64_t top_capacity;       // floats
  int32_t top_k;               // character variant: alternatives per row after the last reshape
  int32_t top_k_capacity;      // character variant: alternatives the top was sized for
};
static_assert(sizeof(AfInstance) <= kRecordBytes, "instance record fits 128 bytes");

// Reshape of both types: bottoms, channels (num_class + 13), capacity
// Σ h·w into inst, top {ndim, n, 1, capacity, row_floats}; refused when a
// created instance would outgrow its storage.
int32_t af_reshape(AfInstance* inst, ZRKCNN_LAYER* layer, const AfSettings& s, int32_t row_floats);

// need 0 (the instance record), need 1 (host, lifetime 0: class scratch, top,
// candidate table, suppression scratch, `extra` bytes, and the host copies in
// the GPU build) and, in the GPU build with half bottoms, need 2 — after a
// reshape into inst.
int32_t af_needs(const AfInstance& inst, const ZRKCNN_LAYER* layer, int32_t num_class,
                 uint64_t candidate_bytes, uint64_t extra, ZRK_MEM_TAB* needs);
// Carves what af_needs counted in need 1 (the top host-only, the scratch and
// table zeroed) and records the capacities.
int32_t af_carve(AfInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, int32_t num_class,
                 uint64_t candidate_bytes);

}  // namespace zrkdet
