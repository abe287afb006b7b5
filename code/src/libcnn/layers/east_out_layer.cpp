// EastOutput: text score and geometry maps to quadrilaterals. Every cell
// above the score threshold decodes into a quadrilateral (coordinates carried
// times 10000); each class's candidates are merged in scan order and
// suppressed, then the classes are suppressed together. Host work on copies
// of the two maps; the top is host memory only.
#include "libcnn/layers/east_out_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers_cuda/east_quad_merge.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Record sizes used by both the sizing and the creating calls. The assertion stops the build if
// the state outgrows its record.
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 512;
static_assert(sizeof(east_out_state) <= kStateBytes, "east_out_state fits its record");

// Floats per candidate cell in the regions: quad 8, score, class, origin 2.
constexpr int64_t kCandFloats = 12;
constexpr int64_t kRecordFloats = 12;

// Methods 2 and 3 read eight geometry planes of corner offsets; 0 and 1 read four distances and an
// angle. The parity picks the merge instead: 0 and 2 share one, 1 and 3 the other.
bool quad_geometry(int32_t method) { return method == 2 || method == 3; }
bool known_method(int32_t method) { return method >= 0 && method <= 3; }

// The chain stops at the first failing key, so its status is the one returned. Thresholds and
// stride are required, while nms_method keeps the struct's default when absent.
int32_t parse(const char* text, east_out_param* p) {
  *p = east_out_param{};
  int32_t r = CNN_DET_FLOAT_REQ(text, "nms_thre", &p->nms_thre);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(text, "score_thre", &p->score_thre);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(text, "stride", &p->stride);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "nms_method", &p->nms_method);
  return r;
}

// The score planes that are classes, and the label of plane s.
int32_t first_plane(int32_t S, east_variant v) { return v == east_variant::splitout || S > 1; }
// With three score planes both variants skip plane 0, but output labels planes 1 and 2 as 1 and 2,
// and splitout labels them 0 and 1. With one plane, output uses plane 0 as label 0 and splitout
// has no class plane at all.
int32_t label_of(int32_t s, east_variant v) { return v == east_variant::splitout ? s - 1 : s; }
// A row is eight coordinates and a score, plus a label unless the output variant has a single
// score plane.
int32_t record_width(int32_t S, east_variant v) {
  return v == east_variant::output && S < 2 ? 9 : 10;
}

struct east_dims {
  int32_t n, C, S, H, W;
  int64_t G, planes;  // cells per map; class planes
};

// Reads both inputs without checks, so shape() must have accepted the layer first. Cell counts are
// 64-bit so that later products can be tested against the int32 limit.
east_dims dims_of(const cnn_layer* layer, east_variant v) {
  const cnn_blob* g = layer->input_blobs[0];
  const cnn_blob* s = layer->input_blobs[1];
  east_dims d{g->shape[0], g->shape[1], s->shape[1], s->shape[2], s->shape[3], 0, 0};
  d.G = (int64_t)d.H * d.W;
  d.planes = std::max<int64_t>(d.S - first_plane(d.S, v), 0);
  return d;
}

// Worst case, with every cell of every class plane a candidate. Two class planes on a 4 x 4 grid
// need 2 x 16 x 12 + 16 x 12 = 576 floats. One plane's room is kept even when there is no class
// plane.
int64_t scratch_floats(const east_dims& d) {
  return std::max<int64_t>(d.planes, 1) * d.G * kCandFloats + d.G * kRecordFloats;
}

// Validates the maps, then describes the output and the host copies at their largest size. It
// allocates nothing, and create, memsize, reshape and forward all go through it, so the sizes they
// work with agree.
int32_t shape(east_out_state* s, cnn_layer* layer, east_variant v) {
  if (s == nullptr || s->param == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->output_blobs_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (layer->input_blobs_num != 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* geo = layer->input_blobs[0];
  const cnn_blob* score = layer->input_blobs[1];
  if (v == east_variant::output && geo->shape[0] != 1)
    return CNN_LAYER_STEP_FAIL("EAST_OUT not support multi batchsize", CNN_STATUS_MODEL_ERR);
  // Both maps are read as fp32 on one grid, the geometry with the planes
  // its kind decodes.
  const int32_t method = s->param->nms_method;
  // The decoder indexes geometry planes up to this number, so fewer planes would mean reads past
  // the map. An unknown method decodes nothing and needs none.
  const int32_t need = !known_method(method) ? 0 : quad_geometry(method) ? 8 : 5;
  if (geo->type != CNN_DT_FLT32 || score->type != CNN_DT_FLT32 || geo->ndims != 4 ||
      score->ndims != 4 || geo->shape[2] != score->shape[2] || geo->shape[3] != score->shape[3] ||
      geo->shape[0] < 0 || score->shape[0] != geo->shape[0] || geo->shape[1] < need ||
      score->shape[1] < 1 || geo->shape[2] < 0 || geo->shape[3] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const east_dims d = dims_of(layer, v);
  const int64_t c = d.planes * d.G * record_width(d.S, v);
  // Tested in 64 bits before the casts to int32 below, which could otherwise wrap to a small or
  // negative size.
  if (c > INT32_MAX || scratch_floats(d) > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  // This is a capacity, not a result: one item with one score plane on a 4 x 4 grid gets 16 x 9 =
  // 144 values. The real row count replaces it after decoding.
  cnn_det_set_rows(out, d.n, (int32_t)c);
  for (int i = 0; i < 2; ++i) {
    cnn_blob* b = &s->bottoms[i];
    // Only descriptive fields are copied. Copying the whole blob would replace the host buffers
    // carved at creation with the input's pointers each time forward reshapes.
    b->ndims = layer->input_blobs[i]->ndims;
    std::memcpy(b->shape, layer->input_blobs[i]->shape, sizeof(b->shape));
    b->type = layer->input_blobs[i]->type;
    b->format = CNN_FORMAT_NCHW;
  }
  s->scratch.ndims = 1;
  s->scratch.type = CNN_DT_FLT32;
  s->scratch.format = CNN_FORMAT_NCHW;
  s->scratch.shape[0] = (int32_t)scratch_floats(d);
  return CNN_STATUS_OK;
}

// Run once to size and once to carve, so a block added here reaches both. Everything is host
// memory.
void plan_blocks(east_out_state* s, cnn_layer* layer, cnn_det_plan& plan) {
  cnn_blob* out = &layer->output_blobs[0];
  CNN_DET_BLOB(plan, out, true, false);
  for (int i = 0; i < 2; ++i) CNN_DET_BLOB(plan, &s->bottoms[i], true, false);
  CNN_DET_BLOB(plan, &s->scratch, true, false);
  // The element counts at creation become the limits that forward compares later inputs with.
  for (int i = 0; i < 2; ++i) s->bottom_cap[i] = std::max(cnn_blob_count(&s->bottoms[i]), 0);
  s->scratch_cap = s->scratch.shape[0];
  s->top_cap = std::max(cnn_blob_count(out), 0);
}

// Candidates of plane s of item b, stored from slot `at`; their count.
int32_t decode(const east_out_param* p, const east_dims& d, const float* geo, const float* score,
               int32_t s, float label, float* quads, float* scores, float* labels,
               float* origins) {
  const float* sp = score + ((int64_t)s) * d.G;
  const bool quad = quad_geometry(p->nms_method);
  int32_t k = 0;
  for (int32_t y = 0; y < d.H; ++y) {
    for (int32_t x = 0; x < d.W; ++x) {
      const int64_t cell = (int64_t)y * d.W + x;
      // Written as a negated comparison so that a NaN score is skipped too.
      if (!(sp[cell] > p->score_thre)) continue;
      // Multiplied in 64 bits, because a large column times the stride could overflow an int32.
      const int64_t ix = (int64_t)x * p->stride, iy = (int64_t)y * p->stride;
      const float px = (float)ix, py = (float)iy;
      float q[8];
      if (quad) {
        // Planes 2c and 2c + 1 hold the x and y offsets of corner c from the cell's origin.
        for (int c = 0; c < 4; ++c) {
          q[2 * c] = px + geo[(2 * c) * d.G + cell];
          q[2 * c + 1] = py + geo[(2 * c + 1) * d.G + cell];
        }
      } else {
        // Four distances from the origin to the box sides, then the rotation. At angle 0, origin
        // (100, 40) with t 5, r 10, b 6 and l 8 gives the corners (92, 35), (110, 35), (110, 46)
        // and (92, 46).
        const double t = geo[cell], r = geo[d.G + cell], b = geo[2 * d.G + cell];
        const double l = geo[3 * d.G + cell], a = geo[4 * d.G + cell];
        const double sa = std::sin(a), ca = std::cos(a);
        q[0] = (float)(px - t * sa - l * ca);
        q[1] = (float)(py - t * ca + l * sa);
        q[2] = (float)(px - t * sa + r * ca);
        q[3] = (float)(py - t * ca - r * sa);
        q[4] = (float)(px + b * sa + r * ca);
        q[5] = (float)(py + b * ca - r * sa);
        q[6] = (float)(px + b * sa - l * ca);
        q[7] = (float)(py + b * ca + l * sa);
      }
      // A non-finite geometry cell makes no quadrilateral.
      bool finite = std::isfinite(sp[cell]);
      // The scaled value is tested, not the raw one, so a coordinate that overflows only when
      // multiplied by 10000 is dropped as well.
      for (int c = 0; c < 8; ++c) finite = finite && std::isfinite(q[c] * 10000.0f);
      if (!finite) continue;
      for (int c = 0; c < 8; ++c) quads[8 * k + c] = q[c] * 10000.0f;
      scores[k] = sp[cell];
      labels[k] = label;
      // Origins carry the same scale as the corners: column 3 at stride 4 is 12, stored as 120000.
      origins[2 * k] = (float)(ix * 10000);
      origins[2 * k + 1] = (float)(iy * 10000);
      // The slot advances only for accepted cells, so the candidates stay packed in scan order.
      ++k;
    }
  }
  return k;
}

// Boxes of item b written to the top's host data; their count.
int32_t boxes_of_item(east_out_state* st, cnn_layer* layer, east_variant v, int32_t b) {
  const east_out_param* p = st->param;
  const east_dims d = dims_of(layer, v);
  const float* geo = static_cast<const float*>(st->bottoms[0].host_data) + (int64_t)b * d.C * d.G;
  const float* score =
      static_cast<const float*>(st->bottoms[1].host_data) + (int64_t)b * d.S * d.G;
  float* scratch = static_cast<float*>(st->scratch.host_data);
  std::memset(scratch, 0, (size_t)st->scratch_cap * sizeof(float));
  // The scratch is cut into consecutive regions. With one class plane of 16 cells, quads start at
  // 0, scores at 128, labels at 144, origins at 160 and records at 192, ending at 384, just what
  // scratch_floats gives.
  const int64_t cap = std::max<int64_t>(d.planes, 1) * d.G;
  float* quads = scratch;
  float* scores = quads + 8 * cap;
  float* labels = scores + cap;
  float* origins = labels + cap;
  float* records = origins + 2 * cap;
  int32_t kept = 0;
  // An unknown method keeps no box of any class.
  for (int32_t s = first_plane(d.S, v); known_method(p->nms_method) && s < d.S; ++s) {
    // Each class is decoded right behind the survivors of the earlier ones. This fits because the
    // regions have a full grid of slots per class plane, provided suppression never returns more
    // boxes than it was given.
    const int32_t n = decode(p, d, geo, score, s, (float)label_of(s, v), quads + 8 * kept,
                             scores + kept, labels + kept, origins + 2 * kept);
    int32_t m = 0;
    float* q = quads + 8 * kept;
    float* sc = scores + kept;
    switch (p->nms_method) {
      case 0:
      case 2:
        // The inner call runs first: neighbouring candidates are merged in place, and the count it
        // returns is what the suppression then works on.
        m = cnn_east_quad_nms(q, sc, p->nms_thre, cnn_east_locality_merge(q, sc, n, p->nms_thre));
        break;
      case 1:
      case 3: {
        // Gathers the candidates into the records region, which is reused for each class, then
        // writes the resulting boxes back over the same quads and scores.
        const int32_t g = cnn_east_collect_quads(q, sc, n, p->nms_thre, origins + 2 * kept,
                                                 records);
        m = v == east_variant::splitout
                ? cnn_east_output_boxes_horizontal(q, sc, p->nms_thre, records, g, p->nms_method)
                : cnn_east_output_boxes(q, sc, p->nms_thre, records, g, p->nms_method);
        break;
      }
      default:
        break;
    }
    // Labels are not passed to the merges and need no moving: all slots of this class hold the
    // same label, so the first m are still right.
    kept += m;
  }
  const int32_t width = record_width(d.S, v);
  // Suppression across classes needs labels. Rows of width 9 come from a single class that has
  // already been suppressed.
  if (width == 10) kept = cnn_east_poly_nms(quads, scores, labels, p->nms_thre, kept);
  float* top = static_cast<float*>(layer->output_blobs[0].host_data);
  for (int32_t i = 0; i < kept; ++i) {
    float* rec = top + (int64_t)i * width;
    std::memcpy(rec, quads + 8 * i, 8 * sizeof(float));
    rec[8] = scores[i];
    if (width == 10) rec[9] = labels[i];
  }
  // Replaces the worst-case shape with the real one; no survivors gives 0 rows.
  cnn_det_set_rows(&layer->output_blobs[0], kept, width);
  return kept;
}

}  // namespace

int32_t cnn_east_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                            void** model) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  east_out_param* p = cnn_layer_carve_record<east_out_param>(alloc, kModelBytes);
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(text, p);
  if (r != CNN_STATUS_OK) return r;
  *model = p;
  return CNN_STATUS_OK;
}

// Parses into a temporary record, so bad text is already refused at sizing, before any memory is
// requested.
int32_t cnn_east_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  east_out_param p{};
  const int32_t r = parse(text, &p);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kModelBytes);
  return CNN_STATUS_OK;
}

int32_t cnn_east_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, east_variant v) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  east_out_state* s = cnn_layer_carve_record<east_out_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The parameters must be set before shape(), which reads the method and refuses a null record
  // when the layer has no model.
  s->param = cnn_det_model<east_out_param>(layer);
  const int32_t r = shape(s, layer, v);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, layer, plan);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  // The plan leaves the device pointer as it found it, so it is cleared here to mark the result as
  // host-only.
  layer->output_blobs[0].gpu_data = nullptr;
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t cnn_east_memsize(cnn_layer* layer, mem_tab* tab, east_variant v) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // A temporary state stands in for the carved one. The call still has an effect on the layer,
  // whose output is left with the worst-case shape.
  east_out_state s{};
  s.param = cnn_det_model<east_out_param>(layer);
  const int32_t r = shape(&s, layer, v);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

// Updates descriptions only. Whether the new maps fit the carved buffers is checked in forward.
int32_t cnn_east_reshape(void* priv, cnn_layer* layer, east_variant v) {
  return shape(static_cast<east_out_state*>(priv), layer, v);
}

int32_t cnn_east_forward(void* priv, cnn_layer* layer, east_variant v) {
  east_out_state* s = static_cast<east_out_state*>(priv);
  // Shaping again is needed on every run, since the previous one left the output with its own
  // number of kept rows.
  int32_t r = shape(s, layer, v);
  if (r != CNN_STATUS_OK) return r;
  // The buffers were sized at creation; larger maps would not fit them.
  for (int i = 0; i < 2; ++i)
    if (cnn_blob_count(layer->input_blobs[i]) > s->bottom_cap[i])
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The scratch and the output are checked separately from the inputs because they grow with the
  // class planes and row width, not with the input counts alone.
  if (s->scratch.shape[0] > s->scratch_cap ||
      cnn_blob_count(&layer->output_blobs[0]) > s->top_cap)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 1; i >= 0; --i) {
    const cnn_blob* in = layer->input_blobs[i];
    const size_t bytes = (size_t)std::max(cnn_blob_count(in), 0) * sizeof(float);
    // A null device pointer is an error only when there is something to copy; an empty map passes.
    if (bytes > 0 && in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
    r = CNN_DET_TO_HOST(layer, s->bottoms[i].host_data, in->gpu_data, bytes);
    if (r != CNN_STATUS_OK) return r;
  }
  const east_dims d = dims_of(layer, v);
  // A grid without cells is an error, whereas an empty batch on a valid grid succeeds with the 0
  // rows that shape() set.
  if (d.G == 0) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if (d.n <= 0) return CNN_STATUS_OK;
  // The output variant has already been limited to a batch of one by shape().
  const int32_t items = v == east_variant::output ? 1 : d.n;
  for (int32_t b = 0; b < items; ++b) boxes_of_item(s, layer, v, b);
  return CNN_STATUS_OK;
}

extern "C" {

// The entry points below bind the shared functions to the output variant; the unnamed second
// argument is ignored.
int32_t CNN_EAST_OUT_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                cnn_allocator* alloc, void** model) {
  return cnn_east_init_model(text, desc, alloc, model);
}
int32_t CNN_EAST_OUT_get_model_memsize(const char* text, const void*, cnn_layer_desc* desc,
                                       mem_tab* tab) {
  return cnn_east_model_memsize(text, desc, tab);
}
int32_t CNN_EAST_OUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_east_create(layer, alloc, priv, east_variant::output);
}
int32_t CNN_EAST_OUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_east_memsize(layer, tab, east_variant::output);
}
int32_t CNN_EAST_OUT_reshape(void* priv, cnn_layer* layer) {
  return cnn_east_reshape(priv, layer, east_variant::output);
}
int32_t CNN_EAST_OUT_forward(void* priv, cnn_layer* layer) {
  return cnn_east_forward(priv, layer, east_variant::output);
}

}  // extern "C"
