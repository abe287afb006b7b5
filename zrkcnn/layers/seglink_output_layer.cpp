// SegLink text detection output: segments and links over a pyramid of square
// maps are thresholded, linked segments grouped into connected components,
// and each group's segment corners enclosed in a minimum-area rectangle; one
// row of seven words per text line, at most 100 lines per image.
//
// Every count the bottoms imply (segments, links, geometry values) is checked
// against the bottoms at reshape, so the decoding never reads past a bottom or
// a working blob; when more than 100 lines form, the best-scored 100 are kept.
#include <math.h>
#include <string.h>

#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

using zrkdet::kRecordBytes;

constexpr int32_t kMaxMaps = 12;
constexpr int32_t kMaxLinks = 1000;
constexpr int32_t kMaxGroups = 1000;
constexpr int32_t kMaxMembers = 1000;
constexpr int32_t kMemberFloats = 7;
constexpr int32_t kCorners = 4 * kMaxMembers;  // points of one group's corner list
constexpr int32_t kRowsPerImage = 100;
constexpr int32_t kRowWords = 7;
constexpr uint64_t kInstanceBytes = 768;
constexpr float kHalfPi = 1.5707964f;

struct SeglinkParam {
  int32_t sizes[kMaxMaps];  // side of each square map, finest first
  float conf_thresh;
  float link_thresh;
  float scale_gamma;
  int32_t layers_num;
};
static_assert(sizeof(SeglinkParam) <= kRecordBytes, "model record fits 128 bytes");

struct Segment {
  float x, y, w, h, g5, g4, score;
  int32_t index;  // global index
  int32_t map;
  int32_t group;
  int32_t link_count;
  int32_t links[kMaxLinks];  // global indices of linked segments
};
static_assert(sizeof(Segment) == 1011 * 4, "segment record is 1011 words");

struct Group {
  float members[kMaxMembers][kMemberFloats];
  int32_t id;
  int32_t count;
};
static_assert(sizeof(Group) == 7002 * 4, "group record is 7002 words");

enum Work {
  kCompact,    // depth-first stack of the grouping (int32, one per kept segment)
  kGroupIds,   // kept index of each global segment index, -1 when not kept
  kSegments,   // Segment records of the kept segments
  kScores,     // positive segment scores of the image
  kLinks,      // positive link scores of the image
  kGeometry,   // segment geometry of the image, times 0.1
  kCornerPts,  // corner list of one group
  kGroups,     // Group records
  kRectWork,   // rectangle scratch
  kWorkCount
};

struct SeglinkInstance {
  SeglinkParam* model;
  ZRKCNN_BLOB work[kWorkCount];
  ZRKCNN_BLOB copies[3];  // host copies of bottoms 1, 2, 3 (GPU build)
  float* line_scores;     // one per group
  int32_t created;
  int32_t cap_images, cap_segments, cap_links;  // working-blob sizes carved at create
};
static_assert(sizeof(SeglinkInstance) <= kInstanceBytes, "instance record fits 768 bytes");

// Counts the maps imply.
struct Layout {
  int64_t segments;  // Σ g²
  int64_t links;     // Σ (8 or 12)·g²
  int64_t base[kMaxMaps + 1];
  int64_t link_base[kMaxMaps + 1];
};

void layout_of(const SeglinkParam& p, Layout* l) {
  l->base[0] = l->link_base[0] = 0;
  const int32_t maps = p.layers_num < 0 ? 0 : p.layers_num > kMaxMaps ? kMaxMaps : p.layers_num;
  for (int32_t m = 0; m < maps; ++m) {
    const int64_t cells = (int64_t)p.sizes[m] * p.sizes[m];
    l->base[m + 1] = l->base[m] + cells;
    l->link_base[m + 1] = l->link_base[m] + (m == 0 ? 8 : 12) * cells;
  }
  l->segments = l->base[maps];
  l->links = l->link_base[maps];
}

int32_t parse(const char* hyper, SeglinkParam* p) {
  memset(p, 0, sizeof(*p));
  if (!hyper) return 0;
  int32_t s;
  if ((s = zrkdet::read_float(hyper, "conf_thresh", &p->conf_thresh, 0)) != 0) return s;
  if ((s = zrkdet::in_range(p->conf_thresh, 0.0f, 1.0f)) != 0) return s;
  if ((s = zrkdet::read_float(hyper, "link_thresh", &p->link_thresh, 0)) != 0) return s;
  if ((s = zrkdet::in_range(p->link_thresh, 0.0f, 1.0f)) != 0) return s;
  if ((s = zrkdet::read_float(hyper, "scale_gamma", &p->scale_gamma, 0)) != 0) return s;
  if (!(p->scale_gamma >= 0.0f)) return ZRKCNN_ERR_VALUE;
  const int32_t present = zrkcnn_hyper_int(hyper, "layers_num", &p->layers_num);
  if (present != 0 && present != 1) return present;
  // The record holds twelve map sides.
  if (present == 0 && (p->layers_num < 1 || p->layers_num > kMaxMaps)) return ZRKCNN_ERR_VALUE;
  if (p->layers_num >= 1) {
    int32_t count = 0;
    s = zrkcnn_hyper_ints(hyper, "layers_size", p->sizes, p->layers_num, &count);
    if (s == 1) return 0;
    if (s != 0) return s;
    if (count != p->layers_num) return ZRKCNN_ERR_GRAPH;
    for (int32_t m = 0; m < count; ++m) {
      if (p->sizes[m] < 1) return ZRKCNN_ERR_VALUE;
    }
  }
  return 0;
}

uint64_t per_image(const ZRKCNN_BLOB* b) { return (uint64_t)b->c * b->h * b->w; }

void set_shape(ZRKCNN_BLOB* b, int32_t n, int64_t h, int64_t w, int32_t data_type) {
  b->ndim = 4;
  b->n = n;
  b->c = 1;
  b->h = (int32_t)h;
  b->w = (int32_t)w;
  b->data_type = data_type;
}

int32_t reshape(SeglinkInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 4 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const int32_t s = zrkdet::check_bottoms(layer, 4, 4);
  if (s != 0) return s;
  const SeglinkParam& p = *inst->model;
  Layout l;
  layout_of(p, &l);
  const uint64_t seg_values = per_image(layer->bottoms[1]);
  const uint64_t link_values = per_image(layer->bottoms[2]);
  const uint64_t geo_values = per_image(layer->bottoms[3]);
  // The maps must fit the second halves of the score bottoms and the geometry.
  if ((uint64_t)l.segments > seg_values - (seg_values + 1) / 2 ||
      (uint64_t)l.links > link_values - (link_values + 1) / 2 ||
      (uint64_t)l.segments * 6 > geo_values || seg_values > INT32_MAX || link_values > INT32_MAX) {
    return ZRKCNN_ERR_VALUE;
  }
  const int32_t images = layer->bottoms[0]->n;
  if (inst->created && (images > inst->cap_images || (int64_t)seg_values > inst->cap_segments ||
                        (int64_t)link_values > inst->cap_links)) {
    return ZRKCNN_ERR_VALUE;
  }
  const int64_t B = (int64_t)seg_values;
  uint64_t rect = 0;
  if (zrkcnn_min_rect_work_size(kCorners, &rect) != 0) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB* w = inst->work;
  set_shape(&w[kCompact], images, B, 7, ZRKCNN_DT_F32);
  set_shape(&w[kGroupIds], images, B, 1, ZRKCNN_DT_F32);
  set_shape(&w[kSegments], images, B, 1011, ZRKCNN_DT_F32);
  set_shape(&w[kScores], images, B, 1, ZRKCNN_DT_F32);
  set_shape(&w[kLinks], images, (int64_t)link_values, 1, ZRKCNN_DT_F32);
  set_shape(&w[kGeometry], images, B, 6, ZRKCNN_DT_F32);
  set_shape(&w[kCornerPts], 1, kMaxMembers, 8, ZRKCNN_DT_F32);
  set_shape(&w[kGroups], 1, kMaxGroups, 7002, ZRKCNN_DT_F32);
  set_shape(&w[kRectWork], 1, 1, (int64_t)((rect + 3) / 4), ZRKCNN_DT_F32);
  for (int32_t k = 0; k < kWorkCount; ++k) {
    uint64_t bytes = 0;
    if (!zrkdet::blob_bytes(&w[k], &bytes)) return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB* top = &layer->tops[0];
  const ZRKCNN_BLOB* b0 = layer->bottoms[0];
  set_shape(top, images, kRowsPerImage, kRowWords, ZRKCNN_DT_F32);  // rows are 32-bit words
  top->ndim = b0->ndim;
  return 0;
}

int32_t persistent_need(const SeglinkInstance& inst, uint64_t* need) {
  zrkdet::Size64 sum;
  sum.add(kInstanceBytes).add((uint64_t)kMaxGroups * 4);
  for (int32_t k = 0; k < kWorkCount; ++k) {
    uint64_t bytes = 0;
    if (!zrkdet::blob_bytes(&inst.work[k], &bytes)) return ZRKCNN_ERR_VALUE;
    sum.add(bytes);
  }
  *need = sum.value;
  return sum.ok ? 0 : ZRKCNN_ERR_VALUE;
}

// Decoding of one image.
struct Decoder {
  const SeglinkParam& p;
  const Layout& l;
  SeglinkInstance& inst;
  int32_t image;
  float W0, H0;

  float* scores = nullptr;
  float* links = nullptr;
  float* geometry = nullptr;
  int32_t* kept_of = nullptr;
  int32_t* stack = nullptr;
  Segment* segs = nullptr;
  int32_t kept = 0;

  template <typename T>
  T* slice(int32_t k) const {
    const ZRKCNN_BLOB& b = inst.work[k];
    return reinterpret_cast<T*>(static_cast<uint8_t*>(b.host) +
                                (uint64_t)image * per_image(&b) * 4);
  }

  void load(const ZRKCNN_BLOB& seg_b, const ZRKCNN_BLOB& link_b, const ZRKCNN_BLOB& geo_b) {
    scores = slice<float>(kScores);
    links = slice<float>(kLinks);
    geometry = slice<float>(kGeometry);
    kept_of = slice<int32_t>(kGroupIds);
    stack = slice<int32_t>(kCompact);
    segs = slice<Segment>(kSegments);
    // Only the values the maps use are taken: the first Σ g² of the positive
    // half and their geometry.
    const uint64_t sv = per_image(&seg_b), lv = per_image(&link_b), gv = per_image(&geo_b);
    const float* s = static_cast<const float*>(seg_b.host) + sv * (uint64_t)image + (sv + 1) / 2;
    const float* k = static_cast<const float*>(link_b.host) + lv * (uint64_t)image + (lv + 1) / 2;
    const float* g = static_cast<const float*>(geo_b.host) + gv * (uint64_t)image;
    memcpy(scores, s, (size_t)l.segments * 4);
    memcpy(links, k, (size_t)l.links * 4);
    for (int64_t i = 0; i < 6 * l.segments; ++i) geometry[i] = g[i] * 0.1f;
  }

  void keep_segments() {
    kept = 0;
    for (int32_t m = 0; m < p.layers_num; ++m) {
      const int32_t g = p.sizes[m];
      const float a = W0 * p.scale_gamma / (float)g;
      for (int32_t r = 0; r < g; ++r) {
        for (int32_t c = 0; c < g; ++c) {
          const int64_t gi = l.base[m] + (int64_t)r * g + c;
          kept_of[gi] = -1;
          const float score = scores[gi];
          if (!(score > p.conf_thresh)) continue;
          const float* geo = geometry + 6 * gi;
          Segment& s = segs[kept];
          s.x = ((float)c + 0.5f) * (W0 / (float)g) + a * geo[0];
          s.y = ((float)r + 0.5f) * (H0 / (float)g) + a * geo[1];
          s.w = expf(geo[2]) * a - 1e-6f;
          s.h = expf(geo[3]) * a - 1e-6f;
          s.g4 = geo[4];
          s.g5 = geo[5];
          s.score = score;
          // A segment of non-finite geometry takes part in nothing.
          if (!isfinite(s.x) || !isfinite(s.y) || !isfinite(s.w) || !isfinite(s.h) ||
              !isfinite(s.g4) || !isfinite(s.g5))
            continue;
          s.index = (int32_t)gi;
          s.map = m;
          s.group = -1;
          s.link_count = 0;
          kept_of[gi] = kept++;
        }
      }
    }
  }

  void link(int32_t a, int32_t b) {
    Segment& sa = segs[a];
    Segment& sb = segs[b];
    for (int32_t k = 0; k < sa.link_count; ++k) {
      if (sa.links[k] == sb.index) return;
    }
    if (sa.link_count >= kMaxLinks || sb.link_count >= kMaxLinks) return;
    sa.links[sa.link_count++] = sb.index;
    sb.links[sb.link_count++] = sa.index;
  }

  void link_segments() {
    for (int32_t k = 0; k < kept; ++k) {
      const int32_t m = segs[k].map;
      const int32_t g = p.sizes[m];
      const int64_t s = segs[k].index - l.base[m];
      const int32_t r = (int32_t)(s / g), c = (int32_t)(s % g);
      const int64_t own = l.link_base[m] + (m == 0 ? 8 : 12) * s;
      int32_t n = 0;
      for (int32_t dr = -1; dr <= 1; ++dr) {
        for (int32_t dc = -1; dc <= 1; ++dc) {
          if (dr == 0 && dc == 0) continue;
          const float score = links[own + n++];
          const int32_t rr = r + dr, cc = c + dc;
          if (rr < 0 || rr >= g || cc < 0 || cc >= g || !(score > p.link_thresh)) continue;
          const int32_t other = kept_of[l.base[m] + (int64_t)rr * g + cc];
          if (other >= 0) link(k, other);
        }
      }
      if (m == 0) continue;
      const int32_t o = p.sizes[m - 1];
      const int32_t r0 = o - 2 < 2 * r ? o - 2 : 2 * r, r1 = o < 2 * r + 2 ? o : 2 * r + 2;
      const int32_t c0 = o - 2 < 2 * c ? o - 2 : 2 * c, c1 = o < 2 * c + 2 ? o : 2 * c + 2;
      int32_t mi = 0;
      for (int32_t rr = r0; rr < r1; ++rr) {
        for (int32_t cc = c0; cc < c1; ++cc, ++mi) {
          // A finer map of side 1 puts the window's first row and column outside it.
          if (rr < 0 || cc < 0 || mi >= 4) continue;
          if (!(links[own + 8 + mi] > p.link_thresh)) continue;
          const int32_t other = kept_of[l.base[m - 1] + (int64_t)rr * o + cc];
          if (other >= 0) link(k, other);
        }
      }
    }
  }

  // Connected components in kept order; iterative, each segment pushed once.
  int32_t group_segments() {
    int32_t groups = 0;
    for (int32_t k = 0; k < kept; ++k) {
      if (segs[k].group >= 0) continue;
      const int32_t id = groups++;
      int32_t top = 0;
      segs[k].group = id;
      stack[top++] = k;
      while (top > 0) {
        const Segment& s = segs[stack[--top]];
        for (int32_t j = 0; j < s.link_count; ++j) {
          const int32_t other = kept_of[s.links[j]];
          if (other < 0 || segs[other].group >= 0) continue;
          segs[other].group = id;
          stack[top++] = other;
        }
      }
    }
    return groups;
  }

  // Rows of this image at rows[0 ..); returns how many.
  int32_t lines(float* rows) {
    const int32_t groups_found = group_segments();
    const int32_t groups = groups_found < kMaxGroups ? groups_found : kMaxGroups;
    Group* table = static_cast<Group*>(inst.work[kGroups].host);
    for (int32_t g = 0; g < groups; ++g) {
      table[g].id = g;
      table[g].count = 0;
    }
    for (int32_t k = 0; k < kept; ++k) {
      const Segment& s = segs[k];
      if (s.group >= groups) continue;
      Group& g = table[s.group];
      if (g.count >= kMaxMembers) continue;
      float* m = g.members[g.count++];
      m[0] = s.x;
      m[1] = s.y;
      m[2] = s.w;
      m[3] = s.h;
      m[4] = s.g5;
      m[5] = s.g4;
      m[6] = s.score;
    }
    float* best = inst.line_scores;
    for (int32_t g = 0; g < groups; ++g) {
      float v = table[g].members[0][6];
      for (int32_t k = 1; k < table[g].count; ++k) v = fmaxf(v, table[g].members[k][6]);
      best[g] = v;
    }
    int32_t written = 0;
    for (int32_t g = 0; g < groups; ++g) {
      if (groups > kRowsPerImage && !among_best(best, groups, g)) continue;
      if (line(table[g], best[g], rows + (int64_t)written * kRowWords)) ++written;
    }
    return written;
  }

  // Whether group g ranks among the 100 best scores (ties by group order).
  static bool among_best(const float* score, int32_t n, int32_t g) {
    const float v = score[g] == score[g] ? score[g] : -INFINITY;
    int32_t ahead = 0;
    for (int32_t k = 0; k < n && ahead < kRowsPerImage; ++k) {
      const float u = score[k] == score[k] ? score[k] : -INFINITY;
      if (u > v || (u == v && k < g)) ++ahead;
    }
    return ahead < kRowsPerImage;
  }

  bool line(const Group& g, float score, float* row) {
    ZRK_POINT_F* pts = static_cast<ZRK_POINT_F*>(inst.work[kCornerPts].host);
    for (int32_t k = 0; k < g.count; ++k) {
      const float* m = g.members[k];
      const float x = m[0], y = m[1], w = m[2], h = m[3];
      // No direction (both components 0) reads as angle 0, not atan(0/0).
      const float t = m[4] == 0.0f && m[5] == 0.0f ? 0.0f : atanf(m[4] / m[5]);
      const float ct = cosf(t), st = sinf(t);
      const ZRK_POINT_F p0{x - ct * w / 2 + st * h / 2, y - st * w / 2 - ct * h / 2};
      const ZRK_POINT_F p1{x - ct * w / 2 - st * h / 2, y - st * w / 2 + ct * h / 2};
      pts[4 * k] = p0;
      pts[4 * k + 1] = p1;
      pts[4 * k + 2] = ZRK_POINT_F{2 * x - p1.x, 2 * y - p1.y};
      pts[4 * k + 3] = ZRK_POINT_F{2 * x - p0.x, 2 * y - p0.y};
    }
    ZRKCNN_POINT_LIST_F list{kCorners, 4 * g.count, pts};
    ZRK_POINT_F c1, c2, c3, c4;
    float phi = 0.0f;
    if (zrkcnn_min_rect_by_edges_angle(&list, &c1, &c2, &c3, &c4, &phi,
                                       inst.work[kRectWork].host) != 0) {
      return false;
    }
    const float d12 = hypotf(c1.x - c2.x, c1.y - c2.y);
    const float d14 = hypotf(c1.x - c4.x, c1.y - c4.y);
    if (d12 < d14) phi += phi < 0.0f ? kHalfPi : -kHalfPi;
    const int32_t id = g.id;
    memcpy(&row[0], &id, 4);
    row[1] = score;
    row[2] = (c1.x + c2.x + c3.x + c4.x) / 4.0f;
    row[3] = (c1.y + c2.y + c3.y + c4.y) / 4.0f;
    row[4] = fmaxf(d12, d14);
    row[5] = fminf(d12, d14);
    row[6] = phi;
    return true;
  }
};

struct SeglinkShell : zrkdet::DetModelTraits<SeglinkParam> {
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, SeglinkParam* p) {
    if (a.desc->bottom_count != 4 || a.desc->top_count != 1) return ZRKCNN_ERR_VALUE;
    return ::parse(a.hyper, p);
  }
};

// The instance slots: the record, the shape rule, then what the net asks for
// and creation carves.
struct SeglinkInstanceShell : zrkdet::DetInstanceTraits<SeglinkInstance, kInstanceBytes, reshape> {
  static int32_t needs(const SeglinkInstance& local, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t persistent = 0, copies = 0, top = 0;
    const int32_t s = persistent_need(local, &persistent);
    if (s != 0) return s;
    zrkdet::Size64 host;
    if (!zrkdet::host_copies_size(layer, 1, 3, &copies) ||
        !zrkdet::blob_bytes(&layer->tops[0], &top) || !host.add(top).ok) {
      return ZRKCNN_ERR_VALUE;
    }
    host.value += copies;
    zrkcnn_set_mem_need(&needs[0], persistent, 128, 1, ZRK_MEM_HOST);
    zrkcnn_set_mem_need(&needs[1], host.value, 128, 1, ZRK_MEM_HOST);
    return 0;
  }
  static int32_t lay(SeglinkInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    int32_t s = 0;
    if ((s = zrkdet::alloc_host_top(&layer->tops[0], &pools[1])) != 0) return s;
    for (int32_t k = 0; k < kWorkCount; ++k) {
      if ((s = zrkcnn_blob_alloc(&inst->work[k], &pools[0], nullptr, 128, 128)) != 0) return s;
    }
    inst->line_scores = static_cast<float*>(
        zrkcnn_pool_alloc(&pools[0], zrk_round128_u((uint64_t)kMaxGroups * 4), 128, 1));
    if (!inst->line_scores) return ZRKCNN_ERR_POOL;
    zrkdet::HostCopies copies;
    if ((s = zrkdet::alloc_host_copies(layer, &pools[1], 1, 3, &copies)) != 0) return s;
    for (int32_t k = 0; k < 3; ++k) {
      inst->copies[k] = *layer->bottoms[k + 1];
      inst->copies[k].host = copies.data[k + 1];
      inst->copies[k].device = nullptr;
    }
    inst->cap_images = layer->bottoms[0]->n;
    inst->cap_segments = (int32_t)per_image(layer->bottoms[1]);
    inst->cap_links = (int32_t)per_image(layer->bottoms[2]);
    inst->created = 1;
    return 0;
  }
};

}  // namespace

extern "C" {

int32_t zrkcnn_seglink_output_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs) {
  if (!model_data || !refs) return ZRKCNN_ERR_NULL;
  SeglinkParam* p = static_cast<SeglinkParam*>(model_data);
  refs->conf_thresh = &p->conf_thresh;
  refs->link_thresh = &p->link_thresh;
  return 0;
}

ZRKCNN_MODEL_SLOTS(seglink_output, SeglinkShell)

ZRKCNN_SHAPE_RULE_SLOT(seglink_output, SeglinkInstanceShell)
ZRKCNN_INSTANCE_SLOTS(seglink_output, SeglinkInstanceShell)

int32_t zrkcnn_seglink_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  SeglinkInstance* inst = static_cast<SeglinkInstance*>(instance_data);
  if (!inst || !layer || !inst->model || layer->top_count < 1) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->h = 0;
  float* rows = static_cast<float*>(top->host);
  if (!rows || !inst->created || layer->bottom_count != 4 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  zrkdet::HostCopies copies;
  memset(&copies, 0, sizeof(copies));
  for (int32_t k = 0; k < 3; ++k) copies.data[k + 1] = inst->copies[k].host;
  ZRKCNN_BLOB views[4];
  const int32_t s = zrkdet::bottom_views(layer, &copies, 1, 3, views);
  if (s != 0) return s;
  const SeglinkParam& p = *inst->model;
  Layout l;
  layout_of(p, &l);
  const ZRKCNN_BLOB* b0 = layer->bottoms[0];
  int64_t written = 0;
  for (int32_t i = 0; i < b0->n && i < inst->cap_images; ++i) {
    Decoder d{p, l, *inst, i, (float)b0->w, (float)b0->h};
    d.load(views[1], views[2], views[3]);
    d.keep_segments();
    d.link_segments();
    written += d.lines(rows + written * kRowWords);
    top->h = (int32_t)written;
  }
  return 0;
}

}  // extern "C"
