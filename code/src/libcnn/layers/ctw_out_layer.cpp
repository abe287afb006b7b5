// CTWOutboxCornerShow: curved-text maps to 14-point polygons. A label map
// (text, end, border) is painted from the score maps; each text seed grows a
// region; a region that swallowed several lines is cut with separator lines
// drawn between its inner border parts and grown again; every accepted
// region becomes a polygon (ctw_polygon). Host work on copies of the maps;
// the top is host memory only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ctw_polygon.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 1280;
constexpr int32_t kBottoms = 6;
constexpr int32_t kMaxRecords = 300;
constexpr int32_t kMaxComponents = 20;

struct ctw_out_param {
  float score, thres_bond, thres_text;
  int32_t expand_factor, area_thres, complex_cc_num, expand_pixels;
  float trigger_times;
  int32_t trigger_distance, color_order_method, enlargehead, expand_head_num;
};

struct ctw_cell {
  int32_t x, y;
};

// Working record of one layer instance. plan_blocks() sets the array pointers and shape() fills G
// (cells of one map), W1 and C1. The arrays are scratch that forward() reuses for each seed, so
// nothing in them outlives the next grow() or paint().
struct ctw_out_state {
  ctw_out_param* param;
  cnn_blob bottoms[kBottoms];
  int32_t *label, *saved, *visited, *cls, *hist;
  int32_t *contact_at, *comp;  // per cell: index in the contact list; per contact: component
  int32_t* columns;            // W1 x (top y, top component, bottom y, bottom component)
  ctw_cell *queue, *end_queue, *comp_queue, *contacts;
  float *text_xy, *head_xy, *tail_xy, *part_xy;
  int64_t G, bottom_cap[kBottoms];
  int32_t W1, C1;
};
static_assert(sizeof(ctw_out_state) <= kStateBytes, "ctw_out_state fits its record");

// The defaults go in before the text is read, while score, thres_bond and thres_text have none
// besides zero and use the _REQ form. The first failing read stops the chain and its status is
// returned.
int32_t parse(const char* text, ctw_out_param* p) {
  *p = ctw_out_param{};
  p->area_thres = 1;
  p->complex_cc_num = 6;
  p->expand_pixels = 10;
  p->trigger_times = 3.0f;
  p->trigger_distance = 10;
  p->expand_head_num = 5;
  int32_t r = CNN_DET_INT(text, "color_order_method", &p->color_order_method);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "enlargehead", &p->enlargehead);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "expand_head_num", &p->expand_head_num);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(text, "score", &p->score);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(text, "thres_bond", &p->thres_bond);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(text, "thres_text", &p->thres_text);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "expand_factor", &p->expand_factor);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "area_thres", &p->area_thres);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "complex_cc_num", &p->complex_cc_num);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "expand_pixels", &p->expand_pixels);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(text, "trigger_times", &p->trigger_times);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "trigger_distance", &p->trigger_distance);
  if (r != CNN_STATUS_OK) return r;
  // The component tables hold 20 entries, numbered from 1.
  if (p->complex_cc_num > kMaxComponents - 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// A record is 14 points of x and y, 28 floats. With two or more score planes a class and its mean
// score follow, which makes 30.
int32_t record_width(int32_t C1) { return C1 >= 2 ? 30 : 28; }

// Checks the inputs, then writes the output shape, the host copies' shapes and the grid size into
// the state. It allocates nothing, and it needs s->param to be set beforehand.
int32_t shape(ctw_out_state* s, cnn_layer* layer) {
  if (s == nullptr || s->param == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->output_blobs_num != 1 || layer->input_blobs_num != kBottoms)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < kBottoms; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    if (b == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (b->type != CNN_DT_FLT32 || b->ndims != 4 || b->shape[0] < 1)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // Maps 1 to 5 share one grid with the planes they are read at.
  const cnn_blob* const* in = layer->input_blobs;
  const int32_t H1 = in[1]->shape[2], W1 = in[1]->shape[3];
  // Fewest planes each input must have, by input index. Input 0 only supplies the image size, so
  // the loop starts at 1 and its entry is not used.
  const int32_t need[kBottoms] = {0, 1, 4, 4, 1, 1};
  for (int i = 1; i < kBottoms; ++i)
    if (in[i]->shape[2] != H1 || in[i]->shape[3] != W1 || in[i]->shape[1] < need[i])
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The division by 8 leaves room for the 32-bit counts and indices built on the grid size, such
  // as 2 * k into a point list of up to G cells.
  if (H1 < 1 || W1 < 1 || in[0]->shape[2] < 1 || in[0]->shape[3] < 1 ||
      (int64_t)H1 * W1 > INT32_MAX / 8)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t C1 = in[1]->shape[1];
  // This is the largest output, 300 records per item of input 0. forward() sets the real number of
  // rows when it is done.
  cnn_det_set_rows(&layer->output_blobs[0], in[0]->shape[0], kMaxRecords * record_width(C1));
  for (int i = 0; i < kBottoms; ++i) {
    cnn_blob* b = &s->bottoms[i];
    b->ndims = in[i]->ndims;
    std::memcpy(b->shape, in[i]->shape, sizeof(b->shape));
    b->type = in[i]->type;
    b->format = CNN_FORMAT_NCHW;
  }
  s->G = (int64_t)H1 * W1;
  s->W1 = W1;
  s->C1 = C1;
  return CNN_STATUS_OK;
}

// Lays out the blocks for both the sizing pass in get_memsize and the carving pass in create. One
// function serves both, so the sizes and their order agree; a new array belongs here and not in
// either caller.
void plan_blocks(ctw_out_state* s, cnn_layer* layer, cnn_det_plan& plan) {
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, false);
  layer->output_blobs[0].gpu_data = nullptr;
  for (int i = 0; i < kBottoms; ++i) {
    CNN_DET_BLOB(plan, &s->bottoms[i], true, false);
    // Remembers how many elements the host copy can hold; forward() compares each input with it
    // before copying.
    s->bottom_cap[i] = std::max(cnn_blob_count(&s->bottoms[i]), 0);
  }
  const int64_t G = s->G;
  s->label = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->saved = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->visited = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->cls = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->hist = CNN_DET_ARRAY(int32_t, plan, 1, std::max(s->C1, 1));
  s->contact_at = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->comp = CNN_DET_ARRAY(int32_t, plan, 1, G);
  s->columns = CNN_DET_ARRAY(int32_t, plan, 1, 4 * (int64_t)s->W1);
  // A region queues four neighbours per text cell after its seed.
  s->queue = CNN_DET_ARRAY(ctw_cell, plan, 1, 4 * G + 1);
  // One entry per cell is enough here and for comp_queue, because both searches mark a cell when
  // they queue it, so no cell enters twice.
  s->end_queue = CNN_DET_ARRAY(ctw_cell, plan, 1, G + 1);
  s->comp_queue = CNN_DET_ARRAY(ctw_cell, plan, 1, G + 1);
  s->contacts = CNN_DET_ARRAY(ctw_cell, plan, 1, G);
  s->text_xy = CNN_DET_ARRAY(float, plan, 1, 2 * G);
  s->head_xy = CNN_DET_ARRAY(float, plan, 1, 2 * G);
  s->tail_xy = CNN_DET_ARRAY(float, plan, 1, 2 * G);
  s->part_xy = CNN_DET_ARRAY(float, plan, 1, 2 * G);
}

// ---------------------------------------------------------------- forward
struct region {
  ctw_points text, head, tail;
  int64_t background = 0, border = 0, border_cells = 0;
  int32_t head_mean = 0, tail_mean = 0, contact_count = 0;
};

struct ctw_run {
  ctw_out_state* s;
  const ctw_out_param* p;
  int32_t W1, H1, C1;
  float sx, sy;
  const float *score, *border_map, *end_map;

  bool on_grid(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < W1 && y < H1; }
  int64_t at(int32_t x, int32_t y) const { return (int64_t)y * W1 + x; }

  // With one score plane, a cell is text when its score reaches thres_text. With more, the largest
  // plane above 0 names the class, and ties keep the lower plane. If plane 0 wins, the cell can
  // still be text: scores 0.5, 0.3, 0.2 with thres_text 0.4 give 1 - 0.5 = 0.5, so it is painted
  // as text of class 0.
  void paint_text(int64_t i) {
    int32_t* label = s->label;
    if (C1 < 2) {
      if (score[i] >= p->thres_text) label[i] = 1;
      return;
    }
    const int64_t G = s->G;
    int32_t best = 0;
    for (int32_t c = 1; c < C1; ++c)
      if (score[c * G + i] > score[best * G + i]) best = c;
    if (best != 0) {
      label[i] = 1;
      s->cls[i] = best;
    } else if (1.0f - score[i] >= p->thres_text) {
      label[i] = 1;
      s->cls[i] = 0;
    }
  }
  void paint_end(int64_t i) {
    if (end_map[i] >= p->thres_bond) s->label[i] = 2;
  }
  void paint_border(int64_t i) {
    if (border_map[i] >= p->thres_bond) s->label[i] = 3;
  }

  void paint() {
    const int64_t G = s->G;
    std::memset(s->label, 0, (size_t)G * sizeof(int32_t));
    std::memset(s->saved, 0, (size_t)G * sizeof(int32_t));
    std::memset(s->cls, 0, (size_t)G * sizeof(int32_t));
    for (int64_t i = 0; i < G; ++i) {
      // Later painting overwrites earlier painting, so the order decides which label a contested
      // cell keeps: border wins in methods 0 and 1, text in method 2. Any other value paints no
      // text, and then forward() finds no seed.
      switch (p->color_order_method) {
        case 0:
          paint_text(i), paint_end(i), paint_border(i);
          break;
        case 1:
          paint_end(i), paint_text(i), paint_border(i);
          break;
        case 2:
          paint_end(i), paint_border(i), paint_text(i);
          break;
        default:
          paint_end(i), paint_border(i);
      }
    }
  }

  // The 4-connected end component at (x, y); becomes the head when it lies
  // further left, the tail when further right.
  void end_component(region* r, int32_t x, int32_t y) {
    ctw_cell* q = s->end_queue;
    int64_t n = 0;
    q[n++] = ctw_cell{x, y};
    s->visited[at(x, y)] = 1;
    for (int64_t k = 0; k < n; ++k) {
      const ctw_cell c = q[k];
      const ctw_cell nb[4] = {{c.x, c.y - 1}, {c.x - 1, c.y}, {c.x + 1, c.y}, {c.x, c.y + 1}};
      for (const ctw_cell& d : nb) {
        if (!on_grid(d.x, d.y) || s->visited[at(d.x, d.y)] || s->label[at(d.x, d.y)] != 2)
          continue;
        s->visited[at(d.x, d.y)] = 1;
        q[n++] = d;
      }
    }
    int64_t sum = 0;
    for (int64_t k = 0; k < n; ++k) sum += q[k].x;
    // The mean column is truncated to a whole cell. The first component found becomes both head
    // and tail, and later ones replace either: means 12 and then 40 leave the head at 12 and move
    // the tail to 40.
    const int32_t mean = (int32_t)(sum / n);
    auto take = [&](ctw_points* l) {
      l->count = 0;
      for (int64_t k = 0; k < n; ++k) ctw_push(l, (float)q[k].x, (float)q[k].y);
    };
    // The count is tested first because head_mean and tail_mean may still hold values from the
    // previous attempt.
    if (r->head.count == 0 || mean < r->head_mean) take(&r->head), r->head_mean = mean;
    if (r->tail.count == 0 || mean > r->tail_mean) take(&r->tail), r->tail_mean = mean;
  }

  // Flood fill from the seed through 4-connected text cells. Text that is taken becomes -1 in the
  // label map, which stops later seeds from using it again; the other labels are not changed. For
  // example, a lone text cell with one background, two border and one end neighbour gives
  // background 1, border 3 and border_cells 2.
  void grow(region* r, int32_t sx0, int32_t sy0) {
    const int64_t G = s->G;
    r->text = ctw_points{s->text_xy, 0, (int32_t)G};
    r->head = ctw_points{s->head_xy, 0, (int32_t)G};
    r->tail = ctw_points{s->tail_xy, 0, (int32_t)G};
    r->background = r->border = r->border_cells = 0;
    r->contact_count = 0;
    std::memset(s->visited, 0, (size_t)G * sizeof(int32_t));
    std::memset(s->hist, 0, (size_t)std::max(C1, 1) * sizeof(int32_t));
    for (int64_t i = 0; i < G; ++i) s->contact_at[i] = -1;
    ctw_cell* q = s->queue;
    int64_t head = 0, tail = 0;
    q[tail++] = ctw_cell{sx0, sy0};
    while (head < tail) {
      const ctw_cell c = q[head++];
      // Neighbours are queued unchecked and tested here, so a step off the grid counts neither as
      // background nor as border.
      if (!on_grid(c.x, c.y)) continue;
      const int64_t i = at(c.x, c.y);
      // Text cells can be queued by several neighbours; this drops the repeats. Background and
      // border cells are not marked visited, so each touch of them is counted.
      if (s->visited[i] || s->label[i] == -1) continue;
      switch (s->label[i]) {
        case 0:
          ++r->background;
          break;
        case 1: {
          ++s->hist[std::min(std::max(s->cls[i], 0), std::max(C1, 1) - 1)];
          s->label[i] = -1;
          s->visited[i] = 1;
          ctw_push(&r->text, (float)c.x, (float)c.y);
          const ctw_cell nb[4] = {{c.x, c.y - 1}, {c.x - 1, c.y}, {c.x + 1, c.y}, {c.x, c.y + 1}};
          for (const ctw_cell& d : nb) q[tail++] = d;
          break;
        }
        case 3:
          ++r->border;
          ++r->border_cells;
          // A border cell is listed at its first touch only, which keeps the contact list within G
          // entries and gives each cell one index.
          if (s->contact_at[i] < 0) {
            s->contact_at[i] = r->contact_count;
            s->contacts[r->contact_count++] = c;
          }
          break;
        case 2:
          ++r->border;
          end_component(r, c.x, c.y);
          break;
        default:
          break;
      }
    }
  }

  // 8-connected components of the contact list; their number.
  int32_t components(const region& r) {
    const int32_t n = r.contact_count;
    for (int32_t k = 0; k < n; ++k) s->comp[k] = 0;
    int32_t count = 0;
    static const int32_t dx[8] = {0, -1, 1, 0, 1, 1, -1, -1};
    static const int32_t dy[8] = {-1, 0, 0, 1, 1, -1, 1, -1};
    for (int32_t k = 0; k < n; ++k) {
      if (s->comp[k] != 0) continue;
      s->comp[k] = ++count;
      ctw_cell* q = s->comp_queue;
      int64_t a = 0, b = 0;
      q[b++] = s->contacts[k];
      while (a < b) {
        const ctw_cell c = q[a++];
        for (int d = 0; d < 8; ++d) {
          const int32_t x = c.x + dx[d], y = c.y + dy[d];
          if (!on_grid(x, y)) continue;
          const int32_t j = s->contact_at[at(x, y)];
          if (j < 0 || s->comp[j] != 0) continue;
          s->comp[j] = count;
          q[b++] = ctw_cell{x, y};
        }
      }
    }
    return count;
  }

  // Cells on the line through a and b for columns x_from .. x_to; text
  // becomes border. Cells off the grid are skipped.
  void draw(ctw_cell a, ctw_cell b, int32_t x_from, int32_t x_to) {
    // a and b must lie in different columns, or the slope divides by zero; the callers make sure
    // of that. With a = (10, 4) and b = (20, 9) the slope is 0.5 and t is -1, so column 12 gets
    // row 5.
    const float sl = (float)(b.y - a.y) / (float)(b.x - a.x);
    const float t = (float)b.y - (float)b.x * sl;
    for (int32_t x = x_from; x <= x_to; ++x) {
      const int32_t y = (int32_t)((float)x * sl + t);
      // Only free text is turned into border, so end cells, background and cells already taken by
      // a region keep their labels.
      if (on_grid(x, y) && s->label[at(x, y)] == 1) s->label[at(x, y)] = 3;
    }
  }

  // Finds border components that lie between others within a column, the gaps between merged
  // lines, and draws border through them so that the next grow() stops there. It reads s->contacts
  // and s->comp, so components() must have run on the same region.
  void separators(const region& r, int32_t ncomp) {
    const int32_t cc = p->complex_cc_num;
    ctw_cell left[kMaxComponents], right[kMaxComponents];
    bool seen[kMaxComponents] = {}, inner[kMaxComponents] = {}, joined[kMaxComponents] = {};
    int32_t minx = W1;
    for (int32_t k = 0; k < r.contact_count; ++k) {
      const ctw_cell c = s->contacts[k];
      minx = std::min(minx, c.x);
      const int32_t m = s->comp[k];
      // Components above the limit are left out here and below, which keeps the index inside the
      // 20-entry tables.
      if (m > cc || m >= kMaxComponents) continue;
      if (!seen[m] || c.x < left[m].x) left[m] = c;
      if (!seen[m] || c.x > right[m].x) right[m] = c;
      seen[m] = true;
    }
    // Per column: top (y, component) and bottom (y, component).
    int32_t* col = s->columns;
    // Component numbers start at 1, so a 0 marks a column with no contact yet.
    for (int32_t x = 0; x < W1; ++x) col[4 * x + 1] = 0;
    for (int32_t k = 0; k < r.contact_count; ++k) {
      const ctw_cell c = s->contacts[k];
      const int32_t m = s->comp[k];
      if (m > cc || m >= kMaxComponents) continue;
      // Columns are stored relative to the leftmost contact, so the index stays below W1.
      int32_t* e = col + 4 * (c.x - minx);
      if (e[1] == 0) {
        e[0] = e[2] = c.y;
        e[1] = e[3] = m;
        continue;
      }
      // A component pushed off the top or bottom of a column by another one is inner, unless it
      // also holds the opposite side. Take contacts at rows 5, 9 and 12 from components 1, 2 and
      // 3: row 9 takes the bottom from 1, which still holds the top, and row 12 then displaces 2,
      // so only 2 is inner.
      if (c.y < e[0]) {
        if (m != e[1] && e[1] != e[3]) inner[e[1]] = true;
        e[0] = c.y, e[1] = m;
      } else if (c.y > e[2]) {
        if (m != e[3] && e[3] != e[1]) inner[e[3]] = true;
        e[2] = c.y, e[3] = m;
      } else if (c.y > e[0] && c.y < e[2] && m != e[1] && m != e[3]) {
        inner[m] = true;
      }
    }
    for (int32_t c = 1; c <= std::min(cc, ncomp) - 1; ++c) {
      if (!inner[c]) continue;
      ctw_cell L = left[c], R = right[c];
      for (int32_t c2 = c + 1; c2 <= std::min(cc, ncomp); ++c2) {
        if (!inner[c2]) continue;
        // Two inner parts are joined only when their column ranges do not overlap, with a line
        // from the right end of one to the left end of the other. The strict comparison also gives
        // draw() two different columns.
        if (left[c].x > right[c2].x) {
          draw(right[c2], left[c], right[c2].x, left[c].x);
          joined[c2] = true;
          L = left[c2];
        } else if (right[c].x < left[c2].x) {
          draw(right[c], left[c2], right[c].x, left[c2].x);
          joined[c2] = true;
          R = right[c2];
        }
      }
      // A part already joined to an earlier one gets no extension of its own. Equal columns would
      // give draw() no slope.
      if (joined[c] || L.x == R.x) continue;
      // Extends the line through L and R outwards on both sides, to cut text beyond the ends of
      // the inner border. With expand_pixels 10 and L.x 30, columns 20 to 29 are drawn on the
      // left.
      draw(L, R, L.x - p->expand_pixels, L.x - 1);
      draw(L, R, R.x + 1, R.x + p->expand_pixels);
    }
  }

  // Drops a region whose outline touches too much background. With 30 border and 10 background
  // touches the share is 0.75, so a score of 0.8 rejects it and 0.7 keeps it. A region with no
  // touches at all passes, which also avoids dividing by zero.
  bool rejected_by_share(const region& r) const {
    const int64_t outside = r.border + r.background;
    return outside > 0 && (double)p->score > (double)r.border / (double)outside;
  }
  // The area is measured in image pixels: 50 cells at a scale of 4 by 4 count as 800.
  bool too_small(const region& r) const {
    return (int64_t)((float)r.text.count * sx * sy) < p->area_thres;
  }
  // Equal counts and an equal first cell mean that head and tail were copied from the same
  // component, so only one end was found.
  static bool ends_missing(const region& r) {
    return r.head.count == 0 || r.tail.count == 0 ||
           (r.head.count == r.tail.count && r.head.xy[0] == r.tail.xy[0] &&
            r.head.xy[1] == r.tail.xy[1]);
  }

  // A region that holds several lines has a long border for the distance between its ends. With
  // centres 20 cells apart and trigger_times 3, it takes more than 60 border touches. Distances
  // are in map cells. The early tests also ensure that both counts are above zero for the
  // divisions below.
  bool merged(const region& r) const {
    if (rejected_by_share(r) || too_small(r) || ends_missing(r)) return false;
    double hx = 0, hy = 0, tx = 0, ty = 0;
    for (int32_t k = 0; k < r.head.count; ++k) hx += r.head.xy[2 * k], hy += r.head.xy[2 * k + 1];
    for (int32_t k = 0; k < r.tail.count; ++k) tx += r.tail.xy[2 * k], ty += r.tail.xy[2 * k + 1];
    const double d = std::hypot(hx / r.head.count - tx / r.tail.count,
                                hy / r.head.count - ty / r.tail.count);
    return d >= p->trigger_distance && (double)r.border_cells > (double)p->trigger_times * d;
  }

  // One seed: grow, repair a merged region once, test, build, write.
  void seed(int32_t x, int32_t y, int32_t* records) {
    const int64_t G = s->G;
    // Taken before grow() turns text into -1. The copy serves twice: to undo the first attempt,
    // and as the label map that the polygon code reads to extend the ends.
    std::memcpy(s->saved, s->label, (size_t)G * sizeof(int32_t));
    region r;
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      grow(&r, x, y);
      if (!merged(r)) break;
      const int32_t n = components(r);
      if (n > p->complex_cc_num) break;
      const bool again = attempt == 0;
      // The labels must be restored before the separators are drawn, since draw() changes only
      // cells labelled 1 and the region's cells are -1 by now. Text cut off by the lines stays 1
      // and is seeded later by the scan in forward().
      if (again) std::memcpy(s->label, s->saved, (size_t)G * sizeof(int32_t));
      separators(r, n);
      if (!again) break;
    }
    int32_t cls = 0;
    float cls_score = 0.0f;
    if (C1 >= 2) {
      // The class is the one most text cells voted for, with ties going to the lower number. Its
      // score is the mean of that class's plane over the region's text cells.
      for (int32_t c = 1; c < C1; ++c)
        if (s->hist[c] > s->hist[cls]) cls = c;
      double sum = 0;
      for (int32_t k = 0; k < r.text.count; ++k)
        sum += score[cls * G + at((int32_t)r.text.xy[2 * k], (int32_t)r.text.xy[2 * k + 1])];
      cls_score = r.text.count > 0 ? (float)(sum / r.text.count) : 0.0f;
    }
    if (rejected_by_share(r) || too_small(r)) return;
    // With enlargehead set to 1, missing ends are not fatal, because the polygon builder can make
    // them from the text itself.
    if (p->enlargehead == 0 && ends_missing(r)) return;
    const ctw_geometry g{W1, H1, sx, sy, s->saved,
                         static_cast<const float*>(s->bottoms[2].host_data),
                         static_cast<const float*>(s->bottoms[3].host_data), p->expand_head_num};
    ctw_pt poly[14];
    const int32_t m = ctw_build_polygon(g, r.text, &r.head, &r.tail, p->enlargehead == 1, poly);
    // Once the table is full, further regions are dropped, which keeps the write below inside the
    // output.
    if (m == 0 || *records >= kMaxRecords) return;
    // A point that is not finite (a NaN or infinite offset) makes no polygon:
    // clamping would put it on the image border.
    for (int32_t k = 0; k < m; ++k)
      if (!std::isfinite(poly[k].x) || !std::isfinite(poly[k].y)) return;
    const int32_t width = record_width(C1);
    const float W0 = (float)s->bottoms[0].shape[3], H0 = (float)s->bottoms[0].shape[2];
    float* rec = out_host +
                 (int64_t)(*records) * width;
    for (int32_t k = 0; k < 14; ++k) {
      if (k >= m) {
        rec[2 * k] = rec[2 * k + 1] = -1.0f;
        continue;
      }
      // Clamps to the image and then rounds to a whole pixel: 12.6 becomes 13, and 700 in an image
      // 640 wide becomes 639. Slots past the last point hold -1.
      rec[2 * k] = std::trunc(std::min(std::max(poly[k].x, 0.0f), W0 - 1.0f) + 0.5f);
      rec[2 * k + 1] = std::trunc(std::min(std::max(poly[k].y, 0.0f), H0 - 1.0f) + 0.5f);
    }
    if (C1 >= 2) rec[28] = (float)cls, rec[29] = cls_score;
    ++*records;
  }

  float* out_host = nullptr;
};

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(CTW_OUT, cnn_defaults::Parsed<ctw_out_param, kModelBytes, parse,
                                               cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                                               cnn_defaults::kSizeReadsText>)

int32_t CNN_CTW_OUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  ctw_out_state s{};
  s.param = cnn_det_model<ctw_out_param>(layer);
  const int32_t r = shape(&s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_CTW_OUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  ctw_out_state* s = cnn_layer_carve_record<ctw_out_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Must come before shape(), which refuses a state without parameters.
  s->param = cnn_det_model<ctw_out_param>(layer);
  const int32_t r = shape(s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, layer, plan);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_CTW_OUT_reshape(void* priv, cnn_layer* layer) {
  return shape(static_cast<ctw_out_state*>(priv), layer);
}

// Copies the inputs to host memory, paints the labels and turns each remaining text cell into a
// seed. Records are written in scan order, row by row from the top left.
int32_t CNN_CTW_OUT_forward(void* priv, cnn_layer* layer) {
  ctw_out_state* s = static_cast<ctw_out_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Read before shape() runs, because shape() overwrites both fields.
  const int64_t G = s->G, W1 = s->W1;
  int32_t r = shape(s, layer);
  if (r != CNN_STATUS_OK) return r;
  // The buffers were sized at creation; another grid would not fit them.
  if (s->G != G || s->W1 != W1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < kBottoms; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    const int64_t n = std::max(cnn_blob_count(in), 0);
    if (n > s->bottom_cap[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (n > 0 && in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
    r = CNN_DET_TO_HOST(layer, s->bottoms[i].host_data, in->gpu_data, (size_t)n * sizeof(float));
    if (r != CNN_STATUS_OK) return r;
  }
  ctw_run run{};
  run.s = s;
  run.p = s->param;
  run.W1 = s->W1;
  run.H1 = (int32_t)(G / W1);
  run.C1 = s->C1;
  // Image pixels per map cell: an image 640 wide over a map 160 wide gives 4.
  run.sx = (float)s->bottoms[0].shape[3] / (float)run.W1;
  run.sy = (float)s->bottoms[0].shape[2] / (float)run.H1;
  // Item 0 of each map.
  run.score = static_cast<const float*>(s->bottoms[1].host_data);
  run.border_map = static_cast<const float*>(s->bottoms[4].host_data);
  run.end_map = static_cast<const float*>(s->bottoms[5].host_data);
  run.out_host = static_cast<float*>(layer->output_blobs[0].host_data);
  run.paint();
  int32_t records = 0;
  // The label is read afresh at every cell, so text already taken by a region is skipped and text
  // split off by a separator gets its own seed.
  for (int32_t y = 0; y < run.H1; ++y)
    for (int32_t x = 0; x < run.W1; ++x)
      if (s->label[(int64_t)y * run.W1 + x] == 1) run.seed(x, y, &records);
  cnn_det_set_rows(&layer->output_blobs[0], records, record_width(s->C1));
  return CNN_STATUS_OK;
}

}  // extern "C"
