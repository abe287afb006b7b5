// RpnProposal: region proposals of a two-stage detector. Anchors are laid over
// the score map, decoded with their deltas, clipped to the image, filtered by
// size, ranked by object score (stable: equal scores keep anchor order) and
// thinned by greedy suppression; the survivors become rows
// (image, x1, y1, x2, y2) in the top's host data.
//
// Both builds give the same rows: the GPU build uses the CPU build's ratio set,
// ranks every size-filtered box as the CPU build does, and its overlap table
// applies the host scan's comparison. The inputs are read where they lie and
// are not rearranged.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/greedy_boxes.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/rpn_proposal_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/rpn_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#endif

namespace {

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 1536;
constexpr int32_t kRatioCount = ZRKCNN_RPN_RATIO_COUNT;
constexpr int32_t kMaxScales = ZRKCNN_RPN_MAX_SCALES;
constexpr int32_t kRecordFloats = ZRKCNN_RPN_RECORD_FLOATS;
// Intersections narrower or lower than this count as no overlap at all.
constexpr float kEps = 1.1920929e-7f;
// Height over width of the base anchors.
constexpr float kRatios[kRatioCount] = {0.1f, 0.125f, 0.16f, 0.5f, 1.0f, 2.0f};

using zrkdet::carve;
using zrkdet::Size64;
using RpnModel = ZRKCNN_RPN_PROPOSAL_PARAM;
using RpnSizes = ZRKCNN_RPN_PROPOSAL_SIZES;
static_assert(sizeof(RpnModel) <= kModelBytes, "the model record fits its 128 bytes");

// The record lies in the first pool and its buffers are carved from the others; nothing here frees
// them. The model is borrowed and has to outlive the record. The buffers keep the sizes they had
// at creation, so each later input is measured against the cap fields before use.
struct RpnState {
  const RpnModel* model;
  int32_t scale_count;
  // Ordered by ratio first and scale second, with scale_count entries per ratio. Only the first
  // kRatioCount × scale_count rows are filled.
  float base[kMaxScales * kRatioCount][4];
  int32_t min_side;
  float* anchors;
  // Holds the records {x1, y1, x2, y2, score} of one image at a time; the next image overwrites
  // them.
  float* work;
  // Scratch space with several uses: sort scratch and then suppression flags in the CPU build;
  // sort keys, order and ranked boxes in the GPU build.
  float* shift;
  uint64_t shift_count, work_count, anchor_count;  // elements of 4 bytes
  float* deltas_copy;
  float* scores_copy;
  uint64_t* supp_words;
  uint64_t* host_table;
  int32_t* keep;
  uint64_t* device_table;
  float* device_boxes;
  // The map size the anchors were last laid out for by create or the GPU forward, which rebuilds
  // them only when it differs.
  int32_t anchor_h, anchor_w;
  // What this instance was built for; later inputs may be smaller.
  int32_t cap_images;
  uint64_t cap_anchors;  // A·H·W of one image
  uint64_t cap_score_elems, cap_delta_elems;
  uint64_t top_floats;
};
static_assert(sizeof(RpnState) <= kStateBytes, "the instance record fits its 1536 bytes");

// Required key: missing 0x10000014, unreadable 0x10000000.
int32_t required(int32_t status) { return zrkdet::key_status(status, ZRKCNN_ERR_NULL); }

// ---- shapes and sizes ---------------------------------------------------------------

// Four non-negative dimensions whose count fits the engine's i32 counts.
bool dims_ok(const ZRKCNN_BLOB* b) {
  // Zero dimensions pass; an empty map is handled later and gives no rows.
  if (b->ndim != 4 || b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return false;
  uint64_t v = (uint64_t)b->n;
  return zrk_mul_u64(v, (uint64_t)b->c, &v) && zrk_mul_u64(v, (uint64_t)b->h, &v) &&
         zrk_mul_u64(v, (uint64_t)b->w, &v) && v <= (uint64_t)INT32_MAX;
}

// Used once dims_ok has bounded the count.
uint64_t count_of(const ZRKCNN_BLOB* b) {
  return (uint64_t)b->n * (uint64_t)b->c * (uint64_t)b->h * (uint64_t)b->w;
}

// The top's shape and the checks on the three inputs.
int32_t shape_rule(const RpnModel* m, ZRKCNN_LAYER* layer) {
  if (!m || !layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 3 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < 3; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
    if (!dims_ok(layer->bottoms[i])) return ZRKCNN_ERR_VALUE;
  }
  const ZRKCNN_BLOB* scores = layer->bottoms[0];
  const ZRKCNN_BLOB* deltas = layer->bottoms[1];
  const ZRKCNN_BLOB* info = layer->bottoms[2];
  // Two images with post_nms_top_n = 300 give 600 rows.
  const uint64_t rows = (uint64_t)scores->n * (uint64_t)m->post_nms_top_n;
  if (rows > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = 4;
  top->data_type = ZRKCNN_DT_F32;
  top->n = (int32_t)rows;
  top->c = 5;
  top->h = 1;
  top->w = 1;
  // An anchor has two scores and four deltas, hence twice as many delta channels. With three
  // scales there are 18 anchors per cell, 36 score channels and 72 delta channels.
  if (scores->n != deltas->n || scores->h != deltas->h || scores->w != deltas->w ||
      (int64_t)deltas->c != 2 * (int64_t)scores->c) {
    return ZRKCNN_ERR_GRAPH;
  }
  // Background and object score per anchor.
  if ((int64_t)scores->c != 2 * (int64_t)kRatioCount * m->scale_count) return ZRKCNN_ERR_GRAPH;
  // The third input has to supply at least three floats: image height, image width and scale.
  // Further values are not read.
  if (scores->data_type != ZRKCNN_DT_F32 || deltas->data_type != ZRKCNN_DT_F32 ||
      info->data_type != ZRKCNN_DT_F32 || count_of(info) < 3) {
    return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

// Buffer sizes for the current shapes (run after shape_rule).
int32_t compute_sizes(const RpnModel& m, const ZRKCNN_LAYER* layer, RpnSizes* s) {
  const ZRKCNN_BLOB* scores = layer->bottoms[0];
  const uint64_t C = (uint64_t)scores->c, H = (uint64_t)scores->h, W = (uint64_t)scores->w;
  const uint64_t chw = C * H * W;  // bounded by the i32 check of shape_rule
  uint64_t mid = 0;                // W + H·(5W + 1)
  if (!zrk_mul_u64(H, 5 * W + 1, &mid) || !zrk_add_u64(mid, W, &mid)) return ZRKCNN_ERR_VALUE;
  Size64 e;
  // E is the element count of work and of shift, and 3·C·H·W of it covers their largest use. With
  // n at most C·H·W / 2 boxes, work takes 5n floats and the GPU build's shift takes 6n. For C = 12
  // and H = W = 2, n is at most 24: 120 and 144 elements, within E = 168.
  e.add(2 * chw).add(mid).add(chw);
  if (!e.ok) return ZRKCNN_ERR_VALUE;
  s->E = e.value;
  s->anchors_per_image = chw / 2;
  // Four coordinates for each of the six ratios, per scale and cell.
  s->anchor_floats = H * W * (uint64_t)m.scale_count * 24;
  s->top_floats = (uint64_t)layer->tops[0].n * 5;
  s->score_elems = count_of(scores);
  s->delta_elems = count_of(layer->bottoms[1]);
  const uint64_t pre = (uint64_t)m.pre_nms_top_n;
  // One bit per candidate, rounded up to whole words: 6000 candidates need 94 words a row, and the
  // table of 6000 rows needs 564000 words.
  s->words = (pre + 63) / 64;
  s->table_words = s->words * pre;
  uint64_t e_bytes = 0;
  if (!zrk_mul_u64(s->E, 4, &e_bytes)) return ZRKCNN_ERR_VALUE;
  Size64 host, device;
  // In order: the top, the anchors, and E elements each for work and shift.
  host.add(4 * s->top_floats).add(4 * s->anchor_floats).add(e_bytes).add(e_bytes);
#if ZRK_WITH_CUDA
  // One grid row and column per 64 candidates.
  if (s->words > 65535) return ZRKCNN_ERR_VALUE;
  host.add(8 * s->words).add(8 * s->table_words).add(4 * (uint64_t)m.post_nms_top_n);
  host.add(4 * s->delta_elems).add(4 * s->score_elems);
  device.add(4 * s->top_floats).add(16 * pre).add(8 * s->table_words);
#endif
  s->host = host.value;
  s->device = device.value;
  return host.ok && device.ok ? 0 : ZRKCNN_ERR_VALUE;
}

// The current inputs must fit what the instance was built for.
int32_t fits(const RpnState& st, const ZRKCNN_LAYER* layer) {
  const ZRKCNN_BLOB* scores = layer->bottoms[0];
  const uint64_t anchors = (uint64_t)scores->c / 2 * (uint64_t)scores->h * (uint64_t)scores->w;
  if (scores->n > st.cap_images || anchors > st.cap_anchors) return ZRKCNN_ERR_VALUE;
  if ((uint64_t)layer->tops[0].n * 5 > st.top_floats) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  // Only the GPU build copies the inputs into buffers of its own, so only there are their total
  // sizes limited.
  if (count_of(scores) > st.cap_score_elems || count_of(layer->bottoms[1]) > st.cap_delta_elems)
    return ZRKCNN_ERR_VALUE;
#endif
  return 0;
}

// ---- decoding ---------------------------------------------------------------------------

// Adds 0.5 (subtracts it from a negative value) and truncates toward zero.
float round_half_away(float v) { return v < 0.0f ? truncf(v - 0.5f) : truncf(v + 0.5f); }

// max(min(v, upper), 0); NaN stays NaN, so the size test drops it.
inline float clip(float v, float upper) {
  // The operand order matters: with v NaN the comparison is false and v itself is returned, where
  // fminf would return upper.
  const float m = upper < v ? upper : v;
  return m < 0.0f ? 0.0f : m;
}

struct ImageInfo {
  float width_max, height_max;  // image width - 1, height - 1
  float min_side;               // stride · scale truncated toward zero
};

// Reads height, width and scale in that order. For 600, 800, 1.6 and stride 16 the limits are 599
// and 799, and the smallest side is 25 (25.6 truncated).
ImageInfo image_info(const RpnModel& m, const float* info) {
  ImageInfo g;
  g.height_max = info[0] - 1.0f;
  g.width_max = info[1] - 1.0f;
  g.min_side = truncf((float)m.stride * info[2]);
  return g;
}

// Decodes, clips and size-filters every anchor of one image into records
// {x1, y1, x2, y2, score}, in anchor order. Returns the record count.
int32_t collect_boxes(const float* anchors, const float* scores, const float* deltas, int32_t A,
                      int64_t cells, const ImageInfo& g, float* rec) {
  int32_t count = 0;
  for (int64_t cell = 0; cell < cells; ++cell) {
    for (int32_t a = 0; a < A; ++a) {
      // Scores and deltas are stored channel by channel, so one anchor's four deltas lie `cells`
      // floats apart. The anchors are stored cell by cell, which is why their index below is built
      // the other way round.
      const float d[4] = {deltas[(4 * (int64_t)a + 0) * cells + cell],
                          deltas[(4 * (int64_t)a + 1) * cells + cell],
                          deltas[(4 * (int64_t)a + 2) * cells + cell],
                          deltas[(4 * (int64_t)a + 3) * cells + cell]};
      // The box is decoded straight into the next free record. When it is dropped, count stays put
      // and the next anchor overwrites it, so the kept records have no gaps.
      float* r = rec + (int64_t)kRecordFloats * count;
      zrkcnn_bbox_decode(anchors + 4 * (cell * A + a), d, r);
      zrkcnn_clip_boxes(r, 1, kRecordFloats, g.width_max, g.height_max);
      // Runs after clipping, so a box wholly outside the image has shrunk to side 1 and is dropped
      // when min_side exceeds 1. The negated form also drops boxes with NaN coordinates. Sides are
      // inclusive: 10 .. 25 is 16 wide.
      if (!(g.min_side <= r[2] - r[0] + 1.0f && g.min_side <= r[3] - r[1] + 1.0f)) continue;
      // The first A channels are background scores and the next A are object scores. With A = 18,
      // anchor 2 takes its object score from channel 20.
      r[4] = scores[(A + (int64_t)a) * cells + cell];
      ++count;
    }
  }
  return count;
}

#if !ZRK_WITH_CUDA
// j overlaps the kept box c by more than the threshold (inclusive pixels).
inline bool overlaps(const float* c, const float* j, float thresh) {
  // Boxes 0,0,9,9 and 5,0,14,9 share 5 × 10 = 50 of a union of 150. A threshold of 0.3 gives 50 >
  // 45, an overlap; 0.7 gives 50 against 105, none.
  const float iw = fminf(c[2], j[2]) - fmaxf(c[0], j[0]) + 1.0f;
  const float ih = fminf(c[3], j[3]) - fmaxf(c[1], j[1]) + 1.0f;
  if (!(iw > 0.0f) || !(ih > 0.0f) || fabsf(iw) < kEps || fabsf(ih) < kEps) return false;
  const float area_c = (c[2] - c[0] + 1.0f) * (c[3] - c[1] + 1.0f);
  const float area_j = (j[2] - j[0] + 1.0f) * (j[3] - j[1] + 1.0f);
  const float inter = iw * ih;
  // Multiplying the union instead of dividing by it avoids a division. An overlap exactly at the
  // threshold does not suppress.
  return inter > thresh * (area_c + area_j - inter);
}
#endif

// ---- instance ------------------------------------------------------------------------

const RpnModel* model_of(const ZRKCNN_LAYER* layer) {
  return layer && layer->desc ? static_cast<const RpnModel*>(layer->desc->model_data) : nullptr;
}

// Shared by reshape and forward. Because shape_rule runs first, fits compares the row count of the
// current inputs and not the one a previous forward left.
int32_t forward_checks(RpnState* st, ZRKCNN_LAYER* layer) {
  if (!st || !layer || !st->model) return ZRKCNN_ERR_NULL;
  const int32_t s = shape_rule(st->model, layer);
  if (s != 0) return s;
  return fits(*st, layer);
}

// Writes count rows behind those already there and advances *rows. With order null the boxes are
// taken from the front one after another; otherwise order[i] picks them. The stride is the
// distance between boxes in floats, so records with a score and bare boxes both work.
void append_rows(float* top, int32_t* rows, int32_t image, const float* boxes, int32_t stride,
                 const int32_t* order, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float* b = boxes + (int64_t)stride * (order ? order[i] : i);
    float* r = top + 5 * (int64_t)(*rows + i);
    r[0] = (float)image;
    r[1] = b[0];
    r[2] = b[1];
    r[3] = b[2];
    r[4] = b[3];
  }
  *rows += count;
}

// The inputs and the top of one forward, once its checks passed.
struct ForwardRun {
  ZRKCNN_BLOB* scores;
  ZRKCNN_BLOB* deltas;
  ZRKCNN_BLOB* top;
  int32_t images;
  int32_t A;  // anchors per cell
  // Floats per image in the scores and in the deltas, the step from one image to the next.
  int64_t cells, score_image, delta_image;
  const float* info;
  float* rows_out;
};

// Fills the run only after the checks pass. The image information and the output rows are host
// memory in both builds. The score and delta pointers are not tested here, since each build takes
// them from a different place.
int32_t start_forward(RpnState* st, ZRKCNN_LAYER* layer, ForwardRun* r) {
  const int32_t s = forward_checks(st, layer);
  if (s != 0) return s;
  r->scores = layer->bottoms[0];
  r->deltas = layer->bottoms[1];
  r->top = &layer->tops[0];
  r->images = r->scores->n;
  r->A = kRatioCount * st->scale_count;
  r->cells = (int64_t)r->scores->h * r->scores->w;
  r->score_image = (int64_t)r->scores->c * r->cells;
  r->delta_image = (int64_t)r->deltas->c * r->cells;
  r->info = static_cast<const float*>(layer->bottoms[2]->host);
  r->rows_out = static_cast<float*>(r->top->host);
  if (!r->info || !r->rows_out || !st->anchors || !st->work || !st->shift) return ZRKCNN_ERR_NULL;
  return 0;
}

// Decodes each image's boxes into the work records and lets thin(image,
// count, &rows) rank and suppress them and append the image's rows; the top
// counts the rows written so far.
template <typename Thin>
int32_t per_image(RpnState* st, const ForwardRun& r, const float* score_data,
                  const float* delta_data, Thin thin) {
  // Starts from no rows, so an empty map or an early error leaves the top empty instead of at the
  // maximum set by shape_rule.
  r.top->n = 0;
  if (r.cells == 0 || r.A == 0) return 0;
  if (!score_data || !delta_data) return ZRKCNN_ERR_NULL;
  // Read once: the first three floats of the information blob apply to every image of the batch.
  const ImageInfo g = image_info(*st->model, r.info);
  int32_t rows = 0;
  for (int32_t j = 0; j < r.images; ++j) {
    const int32_t n = collect_boxes(st->anchors, score_data + j * r.score_image,
                                    delta_data + j * r.delta_image, r.A, r.cells, g, st->work);
    // n can be 0 when no box passes the size filter; thin is still called and then adds no rows.
    const int32_t s = thin(j, n, &rows);
    if (s != 0) return s;
    // Updated per finished image, so after an error the top counts just the images before it. Rows
    // of successive images follow each other without padding, and the first column tells them
    // apart.
    r.top->n = rows;
  }
  return 0;
}

struct RpnShell : zrkcnn_shell::ModelTraits<RpnModel> {
  static constexpr uint64_t kBytes = kModelBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, RpnModel* m) {
    return zrkcnn_rpn_proposal_parse_param(a.hyper, m);
  }
};

}  // namespace

extern "C" {

// ---- named steps ------------------------------------------------------------------------

int32_t zrkcnn_rpn_proposal_parse_param(const char* hyper, ZRKCNN_RPN_PROPOSAL_PARAM* m) {
  if (!m) return ZRKCNN_ERR_NULL;
  // These starting values do not make the keys optional: each key is still required below, and a
  // missing one ends the parse with 0x10000014.
  m->stride = 16;
  m->pre_nms_top_n = 6000;
  m->post_nms_top_n = 300;
  m->nms_thresh = 0.7f;
  int32_t s = required(zrkcnn_hyper_int(hyper, "stride", &m->stride));
  if (s != 0) return s;
  if (m->stride < 0) return ZRKCNN_ERR_GRAPH;
  s = required(zrkcnn_hyper_int(hyper, "pre_nms_top_n", &m->pre_nms_top_n));
  if (s != 0) return s;
  if (m->pre_nms_top_n < 0) return ZRKCNN_ERR_GRAPH;
  s = required(zrkcnn_hyper_int(hyper, "post_nms_top_n", &m->post_nms_top_n));
  if (s != 0) return s;
  // Suppression sees at most pre_nms_top_n boxes, so it could not keep more than that. Zero is
  // allowed for both and gives an empty top.
  if (m->post_nms_top_n < 0 || m->post_nms_top_n > m->pre_nms_top_n) return ZRKCNN_ERR_GRAPH;
  s = required(zrkcnn_hyper_float(hyper, "nms_thresh", &m->nms_thresh));
  if (s != 0) return s;
  // The negated form refuses NaN along with values outside 0 .. 1.
  if (!(m->nms_thresh >= 0.0f && m->nms_thresh <= 1.0f)) return ZRKCNN_ERR_GRAPH;
  // One slot more than the table holds, so that a longer list is seen.
  int32_t values[kMaxScales + 1] = {};
  int32_t count = 0;
  s = required(zrkcnn_hyper_ints(hyper, "anchor_scales", values, kMaxScales + 1, &count));
  if (s != 0) return s;
  // Any count above kMaxScales is refused rather than cut short, so the copy below stays inside
  // the scales array.
  if (count < 1 || count > kMaxScales) return ZRKCNN_ERR_GRAPH;
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] <= 0) return ZRKCNN_ERR_GRAPH;
    m->scales[i] = values[i];
  }
  m->scale_count = count;
  return 0;
}

// Also shapes the top, through shape_rule. The memory query and create both use it, so for the
// same inputs the sizes asked for and the sizes carved agree.
int32_t zrkcnn_rpn_proposal_mem_size(const ZRKCNN_RPN_PROPOSAL_PARAM* param, ZRKCNN_LAYER* layer,
                                     ZRKCNN_RPN_PROPOSAL_SIZES* sizes) {
  if (!param || !layer || !sizes) return ZRKCNN_ERR_NULL;
  const int32_t s = shape_rule(param, layer);
  return s != 0 ? s : compute_sizes(*param, layer, sizes);
}

// Builds one box per ratio around the centre of a base_size square, then scales it about that
// centre. For base 16 and ratio 0.5, the width is the root of 512 rounded to 23 and the height
// 11.5 rounded to 12. Scale 8 turns that into 184 × 96, the box -84, -40, 99, 55.
void zrkcnn_generate_base_anchors(int32_t base_size, const int32_t* scales, int32_t S,
                                  float (*out)[4]) {
  const float b0 = (float)base_size;
  const float cx = (b0 - 1.0f) * 0.5f;
  const float cy = cx;
  for (int32_t r = 0; r < kRatioCount; ++r) {
    const float ws = round_half_away(sqrtf(b0 * b0 / kRatios[r]));
    // The height follows from the already rounded width, so the order of these two lines affects
    // the result.
    const float hs = round_half_away(ws * kRatios[r]);
    const float x1 = cx - (ws - 1.0f) * 0.5f, y1 = cy - (hs - 1.0f) * 0.5f;
    const float x2 = cx + (ws - 1.0f) * 0.5f, y2 = cy + (hs - 1.0f) * 0.5f;
    const float w = x2 - x1 + 1.0f, h = y2 - y1 + 1.0f;
    const float x = x1 + (w - 1.0f) * 0.5f, y = y1 + (h - 1.0f) * 0.5f;
    for (int32_t s = 0; s < S; ++s) {
      const float sc = (float)scales[s];
      // All scales of one ratio lie together. This order decides which score and delta channels
      // belong to which anchor, so changing it would pair boxes with the wrong channels.
      float* a = out[r * S + s];
      a[0] = x - (sc * w - 1.0f) * 0.5f;
      a[1] = y - (sc * h - 1.0f) * 0.5f;
      a[2] = x + (sc * w - 1.0f) * 0.5f;
      a[3] = y + (sc * h - 1.0f) * 0.5f;
    }
  }
}

// Shifts every base box to every cell, row by row, with the A anchors of a cell together.
// collect_boxes relies on this order: cell h·W + w, then anchor a. With stride 16 the cell in row
// 2, column 3 moves its boxes by 48 in x and 32 in y.
void zrkcnn_rpn_build_anchors(const float (*base)[4], int32_t A, int32_t stride, int32_t H,
                              int32_t W, float* anchors) {
  float* out = anchors;
  for (int32_t h = 0; h < H; ++h) {
    // The product is formed in 64 bits, so a tall map with a large stride cannot overflow it.
    const float sy = (float)((int64_t)h * stride);
    for (int32_t w = 0; w < W; ++w) {
      const float sx = (float)((int64_t)w * stride);
      for (int32_t a = 0; a < A; ++a) {
        out[0] = base[a][0] + sx;
        out[1] = base[a][1] + sy;
        out[2] = base[a][2] + sx;
        out[3] = base[a][3] + sy;
        out += 4;
      }
    }
  }
}

// The first two deltas move the centre in units of the anchor's own size. An anchor spanning 0 ..
// 15 is 16 wide; with d[0] = 0.25 its centre goes to 4 + 0 + 8 = 12.
void zrkcnn_bbox_decode(const float* an, const float* d, float* box) {
  const float w = an[2] - an[0] + 1.0f;
  const float h = an[3] - an[1] + 1.0f;
  const float cx = d[0] * w + an[0] + 0.5f * w;
  const float cy = d[1] * h + an[1] + 0.5f * h;
  zrkcnn_boxes::box_about_centre(cx, cy, w, h, d, box);
}

// The limits are the last valid coordinates, not the sizes. The stride lets boxes be clipped
// inside longer records; whatever follows the four coordinates is left alone.
void zrkcnn_clip_boxes(float* boxes, int64_t count, int32_t stride, float width_max,
                       float height_max) {
  for (int64_t i = 0; i < count; ++i) {
    float* b = boxes + i * stride;
    b[0] = clip(b[0], width_max);
    b[1] = clip(b[1], height_max);
    b[2] = clip(b[2], width_max);
    b[3] = clip(b[3], height_max);
  }
}

#if !ZRK_WITH_CUDA
// A stable ranking (equal scores keep anchor order) instead of the repeated
// selection with exchange, in n log n. The orders are not the same: the
// exchange moves the displaced record behind its equals, so among equal
// scores it does not keep anchor order, and suppression can then keep other
// boxes. The stable order is the one kept.
int32_t zrkcnn_proposal_sort_top(float* records, int32_t n, int32_t k, void* scratch,
                                 uint64_t scratch_bytes, int32_t* count) {
  if (!count) return ZRKCNN_ERR_NULL;
  // All n records are sorted, and only the reported count is cut to k. The score is the fifth
  // float, 16 bytes into a record.
  const int32_t s = zrkcnn_sort_records_by_score(records, n, kRecordFloats * 4, 16, scratch,
                                                 scratch_bytes);
  if (s != 0) return s;
  *count = n < k ? n : k;
  return 0;
}

// Suppressed records are flagged rather than given a sentinel score, so no
// real score can pass for a suppressed one.
void zrkcnn_nms_mark(const float* rec, int32_t n, int32_t limit, float thresh, uint8_t* marks) {
  // Takes records already ranked by score, and the indices it compares are ranks. The flags go to
  // marks, which zrkcnn_nms_compact then reads with the same n and limit.
  zrkcnn_boxes::greedy_flags(n, limit, marks, [rec, thresh](int32_t c, int32_t j) {
    return overlaps(rec + (int64_t)kRecordFloats * c, rec + (int64_t)kRecordFloats * j, thresh);
  });
}

// The kept records end up at the front in rank order, so the forward can append them without an
// index list.
int32_t zrkcnn_nms_compact(float* rec, int32_t n, int32_t limit, const uint8_t* marks) {
  return zrkcnn_boxes::compact_unflagged(rec, n, limit, kRecordFloats, marks);
}
#endif

#if ZRK_WITH_CUDA
// Greedy suppression over boxes ranked best first. The device fills a bit table of overlaps, the
// host copies it and walks it in rank order. keep receives the ranks of the surviving boxes and
// *kept their number, at most limit.
int32_t zrkcnn_rpn_nms_gpu(int32_t n, float thresh, int32_t limit, const float* device_boxes,
                           uint64_t* device_table, uint64_t* host_table, uint64_t* supp_words,
                           int32_t* keep, int32_t* kept) {
  if (!kept) return ZRKCNN_ERR_NULL;
  *kept = 0;
  if (n <= 0) return 0;
  // The row length follows this call's n, not the capacity, so the table is packed: 130 boxes give
  // 3 words a row and a copy of 3120 bytes.
  const int32_t words = (n + 63) / 64;
  int32_t s = zrkcnn_proposal_init_nms_table_launch(n, thresh, device_boxes, device_table);
  if (s != 0) return s;
  s = zrkdet::cuda_copy(host_table, device_table, (uint64_t)n * (uint64_t)words * 8,
                        cudaMemcpyDeviceToHost);
  if (s != 0) return s;
  // The words carry over from the previous image, so they are cleared before each walk.
  std::memset(supp_words, 0, (size_t)words * 8);
  int32_t count = 0;
  // A box is kept when no kept box before it has set its bit; candidate 70 is bit 6 of word 1. A
  // suppressed box is skipped before its row is merged, so it suppresses nothing itself.
  for (int32_t i = 0; i < n && count < limit; ++i) {
    if ((supp_words[i / 64] >> (i % 64)) & 1u) continue;
    keep[count++] = i;
    const uint64_t* row = host_table + (int64_t)i * words;
    // Earlier words concern only candidates already decided, so the merge starts at the word that
    // holds i.
    for (int32_t w = i / 64; w < words; ++w) supp_words[w] |= row[w];
  }
  *kept = count;
  return 0;
}
#endif

ZRKCNN_MODEL_SLOTS(rpn_proposal, RpnShell)

int32_t zrkcnn_rpn_proposal_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  RpnState* st = static_cast<RpnState*>(instance_data);
  if (!st) return ZRKCNN_ERR_NULL;
  return forward_checks(st, layer);
}

// The entries match the pools of create by index: the record, the host buffers and, in the GPU
// build, the device buffers.
int32_t zrkcnn_rpn_proposal_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  RpnSizes sz;
  const int32_t s = zrkcnn_rpn_proposal_mem_size(model_of(layer), layer, &sz);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], kStateBytes, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], sz.host, 128, 1, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], sz.device, 128, 1, ZRK_MEM_DEVICE);
#endif
  return 0;
}

// Lays out the record and its buffers in the given pools and prepares the anchors. *instance_data
// is written only at the very end, so after an error the caller's pointer is unchanged.
int32_t zrkcnn_rpn_proposal_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                         void** instance_data) {
  if (!layer || !pools || !instance_data) return ZRKCNN_ERR_NULL;
  const RpnModel* m = model_of(layer);
  if (!m) return ZRKCNN_ERR_NULL;
  RpnState* st = static_cast<RpnState*>(zrkcnn_pool_alloc(&pools[0], kStateBytes, 128, 1));
  if (!st) return ZRKCNN_ERR_POOL;
  st->model = m;
  st->scale_count = m->scale_count;
  st->min_side = m->stride;
  RpnSizes sz;
  const int32_t s = zrkcnn_rpn_proposal_mem_size(m, layer, &sz);
  if (s != 0) return s;
  st->shift_count = sz.E;
  st->work_count = sz.E;
  st->anchor_count = sz.anchor_floats;
  // These limits are what fits compares later inputs with, so they have to describe the same
  // shapes as the buffers carved below.
  st->cap_images = layer->bottoms[0]->n;
  st->cap_anchors = sz.anchors_per_image;
  st->cap_score_elems = sz.score_elems;
  st->cap_delta_elems = sz.delta_elems;
  st->top_floats = sz.top_floats;

  ZRKCNN_BLOB* top = &layer->tops[0];
  ZRKCNN_POOL* host = &pools[1];
  // The top's data lies in this instance's pool, not in memory of its own.
  top->host = carve(host, 4 * sz.top_floats);
  // Cleared first so that a build without a device leaves no stale pointer; the GPU build sets it
  // below.
  top->device = nullptr;
  top->half = nullptr;
  st->shift = static_cast<float*>(carve(host, 4 * sz.E));
  st->work = static_cast<float*>(carve(host, 4 * sz.E));
  st->anchors = static_cast<float*>(carve(host, 4 * sz.anchor_floats));
  if (!top->host || !st->shift || !st->work || !st->anchors) return ZRKCNN_ERR_POOL;
#if ZRK_WITH_CUDA
  ZRKCNN_POOL* device = &pools[2];
  top->device = carve(device, 4 * sz.top_floats);
  if (!top->device) return ZRKCNN_ERR_POOL;
  st->supp_words = static_cast<uint64_t*>(carve(host, 8 * sz.words));
  st->host_table = static_cast<uint64_t*>(carve(host, 8 * sz.table_words));
  st->keep = static_cast<int32_t*>(carve(host, 4 * (uint64_t)m->post_nms_top_n));
  st->deltas_copy = static_cast<float*>(carve(host, 4 * sz.delta_elems));
  st->scores_copy = static_cast<float*>(carve(host, 4 * sz.score_elems));
  if (!st->supp_words || !st->host_table || !st->keep || !st->deltas_copy || !st->scores_copy)
    return ZRKCNN_ERR_POOL;
  // Four floats for each box that can enter suppression, so a ranked list of at most pre_nms_top_n
  // boxes fits.
  st->device_boxes = static_cast<float*>(carve(device, 16 * (uint64_t)m->pre_nms_top_n));
  st->device_table = static_cast<uint64_t*>(carve(device, 8 * sz.table_words));
  if (!st->device_boxes || !st->device_table) return ZRKCNN_ERR_POOL;
#endif
  // Base boxes depend on the model alone, so they are built once; only their placement over the
  // map changes with the input size.
  zrkcnn_generate_base_anchors(m->stride, m->scales, m->scale_count, st->base);
  st->anchor_h = layer->bottoms[1]->h;
  st->anchor_w = layer->bottoms[1]->w;
  zrkcnn_rpn_build_anchors(st->base, kRatioCount * st->scale_count, m->stride, st->anchor_h,
                           st->anchor_w, st->anchors);
  *instance_data = st;
  return 0;
}

#if ZRK_WITH_CUDA
// Decoding, ranking and the greedy walk run on the host; the device only computes the overlap
// table. Scores and deltas are therefore copied to the host first, and each image's ranked boxes
// are sent back.
int32_t zrkcnn_rpn_proposal_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer) {
  RpnState* st = static_cast<RpnState*>(instance_data);
  ForwardRun r;
  int32_t s = start_forward(st, layer, &r);
  if (s != 0) return s;
  const RpnModel& m = *st->model;
  s = zrkdet::cuda_copy(st->scores_copy, r.scores->device, 4 * count_of(r.scores),
                        cudaMemcpyDeviceToHost);
  if (s == 0) {
    s = zrkdet::cuda_copy(st->deltas_copy, r.deltas->device, 4 * count_of(r.deltas),
                          cudaMemcpyDeviceToHost);
  }
  if (s != 0) return s;
  // From here on the score blob's host pointer refers to this instance's copy.
  r.scores->host = st->scores_copy;
  // The layout depends only on the map size, so it is reused until that changes. fits has already
  // made sure that the new layout has room.
  if (r.deltas->h != st->anchor_h || r.deltas->w != st->anchor_w) {
    st->anchor_h = r.deltas->h;
    st->anchor_w = r.deltas->w;
    zrkcnn_rpn_build_anchors(st->base, r.A, m.stride, st->anchor_h, st->anchor_w, st->anchors);
  }
  return per_image(st, r, st->scores_copy, st->deltas_copy,
                   [st, &m, &r](int32_t j, int32_t n, int32_t* rows) {
    const int32_t ranked = n < m.pre_nms_top_n ? n : m.pre_nms_top_n;
    // shift is divided into n keys, n order entries and four floats per ranked box. With n = 24
    // the order starts at element 24, the boxes at 48, and the end is 144 at most.
    uint32_t* keys = reinterpret_cast<uint32_t*>(st->shift);
    int32_t* order = reinterpret_cast<int32_t*>(st->shift) + n;
    float* boxes = st->shift + 2 * (int64_t)n;
    // The sort reads the scores in place, one per record, and returns the ranking in order. The
    // records do not move, so the boxes have to be gathered through it.
    int32_t c = zrkcnn_proposal_sort_desc(st->work + 4, kRecordFloats, keys, order, n);
    if (c != 0) return c;
    // Only the four coordinates are copied, 16 bytes per box, since the ranking already stands for
    // the scores.
    for (int32_t i = 0; i < ranked; ++i)
      std::memcpy(boxes + 4 * (int64_t)i, st->work + (int64_t)kRecordFloats * order[i], 16);
    c = zrkdet::cuda_copy(st->device_boxes, boxes, (uint64_t)ranked * 16, cudaMemcpyHostToDevice);
    if (c != 0) return c;
    int32_t kept = 0;
    c = zrkcnn_rpn_nms_gpu(ranked, m.nms_thresh, m.post_nms_top_n, st->device_boxes,
                           st->device_table, st->host_table, st->supp_words, st->keep, &kept);
    if (c != 0) return c;
    // keep holds ranks, which index the gathered boxes and not the work records.
    append_rows(r.rows_out, rows, j, boxes, 4, st->keep, kept);
    return 0;
  });
}
#else
int32_t zrkcnn_rpn_proposal_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer) {
  RpnState* st = static_cast<RpnState*>(instance_data);
  ForwardRun r;
  const int32_t s = start_forward(st, layer, &r);
  if (s != 0) return s;
  const RpnModel& m = *st->model;
  // Rebuilt at every forward for the current map size, so no remembered size is consulted here.
  zrkcnn_rpn_build_anchors(st->base, r.A, m.stride, r.scores->h, r.scores->w, st->anchors);
  return per_image(st, r, static_cast<const float*>(r.scores->host),
                   static_cast<const float*>(r.deltas->host),
                   [st, &m, &r](int32_t j, int32_t n, int32_t* rows) {
    int32_t ranked = 0;
    // Ranking has to come first: suppression lets earlier records win over later ones.
    const int32_t c = zrkcnn_proposal_sort_top(st->work, n, m.pre_nms_top_n, st->shift,
                                               st->shift_count * 4, &ranked);
    if (c != 0) return c;
    // The sort is finished with shift by now, so the same memory can hold the flags, one byte per
    // ranked record.
    uint8_t* marks = reinterpret_cast<uint8_t*>(st->shift);
    zrkcnn_nms_mark(st->work, ranked, m.post_nms_top_n, m.nms_thresh, marks);
    const int32_t kept = zrkcnn_nms_compact(st->work, ranked, m.post_nms_top_n, marks);
    append_rows(r.rows_out, rows, j, st->work, kRecordFloats, nullptr, kept);
    return 0;
  });
}
#endif

// Which of the two paths runs is settled at compile time; there is no fallback from the GPU path
// to the CPU path.
int32_t zrkcnn_rpn_proposal_forward(void* instance_data, ZRKCNN_LAYER* layer) {
#if ZRK_WITH_CUDA
  return zrkcnn_rpn_proposal_forward_gpu(instance_data, layer);
#else
  return zrkcnn_rpn_proposal_forward_cpu(instance_data, layer);
#endif
}

}  // extern "C"
