// CNN Data Matrix module reader.
#include "codereader/pipeline/dmread.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_region.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_module_matrix.h"
#include "codereader/pipeline/dmcnn.h"
#include "codereader/pipeline/recg2d_geom.h"
#include "codereader/pipeline/recg_blocks.h"

namespace {

// Decodes a rectified symbol by labelling its cells with a net and trying likely matrix sizes on
// the labels. One walk both measures and places the buffers and nets, so the two passes ask for
// the same parts in the same order. dmread_candidate then picks the net by image width, reduces
// its output to a class map, and cuts, orients and decodes the centre of that map until a size and
// polarity succeed. Its buffers live in the handle and are overwritten by each call, so a handle
// serves one call at a time.
constexpr int32_t kInputBytes = 320 * 320;
constexpr int32_t kClassBytes = 80 * 80;
constexpr int32_t kMatrixBytes = 52 * 52;

int32_t walk(const DmreadSetup* setup, uint32_t mask, void* const models[2],
             void* const contexts[2], RecgBlocks* b, DmreadHandle** reader) {
  if (setup == nullptr || models == nullptr || contexts == nullptr || b == nullptr)
    return CR_ERR_NULL;
  auto* h = static_cast<DmreadHandle*>(recg_take(b, kRecgHost0, sizeof(DmreadHandle)));
  uint8_t* input = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kInputBytes));
  uint8_t* classes = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kClassBytes));
  uint8_t* m0 = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kMatrixBytes));
  uint8_t* m1 = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kMatrixBytes));
  uint8_t* work = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kDmModuleMatrixWork));
  uint8_t* text = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kDmreadTextBytes));
  // Checked before the nets are created, so on this path there is nothing to release.
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  void* nets[2] = {nullptr, nullptr};
  // Without both bits the handle is still built, but with null nets, and dmread_candidate answers
  // CR_ERR_NULL when it reaches them.
  if ((mask & kRecgDm) != 0 && (setup->enable & kDmreadEnable) != 0) {
    const RecgNetInput in[2] = {{setup->height_a, setup->width_a, ZNANN_TYPE_U8, nullptr},
                                {setup->height_b, setup->width_b, ZNANN_TYPE_U8, nullptr}};
    for (int k = 0; k < 2; ++k) {
      const int32_t st = recg_net_create(b, models[k], contexts[k], 1, &in[k], &nets[k]);
      if (st != 0) {
        recg_net_release(&nets[0]);  // a failed create leaves no net behind
        return st;
      }
    }
    // Creating the nets draws on the same blocks, so the overflow flag is tested again; by now
    // both nets exist and must be released.
    if (b->carve && b->overflow) {
      recg_net_release(&nets[0]);
      recg_net_release(&nets[1]);
      return CR_ERR_OVERFLOW;
    }
  }
  // Filled last, so a failed walk returns without having written the handle or *reader.
  if (h != nullptr) {
    memset(h, 0, sizeof(*h));
    h->net[0] = nets[0];
    h->net[1] = nets[1];
    h->input = input;
    h->classes = classes;
    h->matrix[0] = m0;
    h->matrix[1] = m1;
    h->work = work;
    h->text = text;
    h->setup = *setup;
  }
  if (reader != nullptr) *reader = h;
  return 0;
}

// Counts the changes along a border: step 1 follows a row, step C a column. A solid edge gives 0,
// an alternating one of 10 cells gives 9.
int32_t count_changes(const uint8_t* m, int32_t start, int32_t step, int32_t n) {
  int32_t c = 0;
  for (int32_t i = 1; i < n; ++i) c += m[start + i * step] != m[start + (i - 1) * step];
  return c;
}

}  // namespace

int32_t dmread_mem_size(const DmreadSetup* setup, uint32_t mask, void* const models[2],
                        void* const contexts[2], RecgBlocks* blocks) {
  return walk(setup, mask, models, contexts, blocks, nullptr);
}

int32_t dmread_create(const DmreadSetup* setup, uint32_t mask, void* const models[2],
                      void* const contexts[2], RecgBlocks* blocks, DmreadHandle** reader) {
  return walk(setup, mask, models, contexts, blocks, reader);
}

int32_t dmread_size_list(int32_t s, int32_t list[kDmreadMaxSizes]) {
  static const int8_t kLists[30][kDmreadMaxSizes + 1] = {
      // count, then the sizes
      {3, 0, 1, 2}, {4, 1, 0, 2, 3},
      {5, 2, 1, 3, 0, 4}, {5, 3, 2, 4, 1, 5}, {5, 4, 3, 5, 2, 6}, {5, 5, 4, 6, 3, 7},
      {5, 6, 5, 7, 4, 8}, {5, 7, 6, 8, 5, 9}, {5, 8, 7, 9, 6, 10}, {5, 9, 8, 10, 7, 11},
      {5, 10, 9, 11, 8, 12}, {5, 11, 10, 12, 9, 13}, {5, 12, 11, 13, 10, 14},
      {4, 13, 12, 14, 11}, {3, 14, 13, 12},
      {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0},
      {6, 24, 25, 26, 0, 1, 2}, {4, 25, 24, 26, 27}, {8, 26, 25, 27, 24, 28, 0, 1, 2},
      {5, 27, 26, 28, 25, 29}, {4, 28, 27, 29, 26}, {3, 29, 28, 27}};
  // The estimate itself comes first, then its neighbours, so index 5 tries 5, 4, 6, 3, 7. Indices
  // 15 to 23 have a count of 0, and the caller then tries nothing.
  if (list == nullptr || s < 0 || s >= 30) return 0;
  const int32_t n = kLists[s][0];
  for (int32_t i = 0; i < n; ++i) list[i] = kLists[s][i + 1];
  return n;
}

void dmread_orient(const uint8_t* m, int32_t R, int32_t C, uint8_t* out) {
  const int32_t T = count_changes(m, 0, 1, C), B = count_changes(m, (R - 1) * C, 1, C);
  const int32_t L = count_changes(m, 0, C, R), Rc = count_changes(m, C - 1, C, R);
  // Each corner is scored by the two borders meeting there. A clean upright 10 x 10 symbol has 9
  // changes on top and right and 0 on left and bottom: TR 18, TL and BR 9, BL 0. Using whole
  // borders lets the choice survive a few mislabelled cells.
  const int32_t TL = T + L, BL = B + L, TR = T + Rc, BR = B + Rc;
  const bool square = R == C;
  for (int32_t r = 0; r < R; ++r)
    for (int32_t k = 0; k < C; ++k) {
      uint8_t v;
      // The winning corner is brought to the top right; from the bottom left that is a half turn,
      // which suits squares and rectangles alike.
      if (BL > TL && BL > TR && BL > BR) {
        v = m[(R - 1 - r) * C + (C - 1 - k)];
      } else if (TL > BL && TL > TR && TL > BR) {
        // A square takes a quarter turn clockwise. That would swap R and C in a rectangle, so
        // there the columns are mirrored instead.
        v = square ? m[(R - 1 - k) * C + r] : m[r * C + (C - 1 - k)];
      } else if (TR > BL && TR > TL && TR > BR) {
        v = m[r * C + k];
      } else {
        // Reached when the bottom right wins and also on a tie for the largest score: a quarter
        // turn anticlockwise, or the rows flipped for a rectangle.
        v = square ? m[k * C + (C - 1 - r)] : m[(R - 1 - r) * C + k];
      }
      out[r * C + k] = v;
    }
}

int32_t dmread_candidate(const uint8_t* image, int32_t width, int32_t height,
                         const CodeRecgCandidate* candidate, int32_t eight, DmreadOutput* out,
                         DmreadHandle* reader, CodeRecgTraceWord* trace) {
  if (image == nullptr || candidate == nullptr || out == nullptr || reader == nullptr ||
      reader->input == nullptr)
    return CR_ERR_NULL;
  if (eight != kDmreadEnable) return CR_ERR_PARAM;
  code2d_trace(trace, 23116);
  memset(out, 0, sizeof(*out));
  out->kind = kCode2dKindDataMatrix;
  // Returns 0 with out->status 0, so a candidate that is not tried looks like one that did not
  // decode.
  if (candidate->too_large != 0) return 0;
  const bool big = width > 160;
  const int32_t net_w = big ? reader->setup.width_b : reader->setup.width_a;
  const int32_t net_h = big ? reader->setup.height_b : reader->setup.height_a;
  // The image has no stride and is copied as tightly packed rows, so these bounds also protect the
  // input buffer.
  if (width < 1 || height < 1 || width > net_w || height > net_h ||
      (int64_t)width * height > kInputBytes)
    return CR_ERR_PARAM;
  void* net = reader->net[big ? 1 : 0];
  if (net == nullptr) return CR_ERR_NULL;
  memcpy(reader->input, image, (size_t)width * height);
  // Both nets give one cell per 4 x 4 pixels at full input size: 160 / 4 = 40 and 320 / 4 = 80.
  const int32_t cells = big ? 80 : 40, channels = big ? 5 : 3;
  const RecgNetInput in{height, width, ZNANN_TYPE_U8, reader->input};
  RecgNetOutput o;
  const int32_t st = recg_net_process(net, 1, &in, &o);
  if (st != 0) return st;
  const int64_t plane = (int64_t)cells * cells;
  if (o.blobs < 1 || o.data[0] == nullptr || o.count[0] < plane * channels) return 0;
  // Scores lie in one plane per class, so class c of cell i is at c * plane + i. The strict
  // comparison gives a tie to the lower class.
  for (int64_t i = 0; i < plane; ++i) {
    float best = -1000000.0f;
    uint8_t cls = 0;
    for (int32_t c = 0; c < channels; ++c) {
      const float v = o.data[0][c * plane + i];
      if (v > best) best = v, cls = (uint8_t)c;
    }
    reader->classes[i] = cls;
  }

  int32_t list[kDmreadMaxSizes];
  const int32_t n = dmread_size_list(candidate->size_index, list);
  for (int32_t s = 0; s < n; ++s) {
    int32_t R = 0, C = 0;
    dmcnn_size_of(list[s], &R, &C);
    // With the 40-cell map, a neighbouring size such as 44 x 44 cannot fit and is passed over
    // without ending the search.
    if (R > cells || C > cells) continue;
    // The rectified symbol is centred, so each size is cut from the centre too: 20 modules in 40
    // cells start at 10, 18 modules at 11.
    const int32_t ox = (cells - C) / 2, oy = (cells - R) / 2;
    uint8_t* cut = reader->matrix[0];
    for (int32_t r = 0; r < R; ++r)
      memcpy(cut + r * C, reader->classes + (oy + r) * cells + ox, (size_t)C);
    uint8_t* up = reader->matrix[1];
    dmread_orient(cut, R, C, up);
    // cut is refilled from up on each pass, since it now holds the decoder's input instead of the
    // raw cells. Pass 1 swaps labels 0 and 1 for symbols of the opposite polarity. The outermost
    // ring is left out, as it carries the finder and not data.
    for (int32_t p = 0; p < 2; ++p) {
      // Data modules: the inner cells, XOR p.
      for (int32_t r = 0; r < R - 2; ++r)
        for (int32_t k = 0; k < C - 2; ++k)
          cut[r * (C - 2) + k] = (uint8_t)(up[(r + 1) * C + k + 1] ^ p);
      int32_t status = 0, orientation = 0, errors = 0, roots = 0, length = 0;
      const int32_t d = dm_decode_module_matrix(cut, list[s] + 1, &status, &orientation, &errors,
                                                &roots, &length, reader->text, reader->work, trace);
      // A decoder error ends the whole search, while a status other than 1 just moves on to the
      // next polarity or size.
      if (d != 0) return d;
      if (status != 1) continue;
      // The output keeps 255 bytes but the true length, so a cut shows.
      const int32_t len = std::min(std::max(length, 0), kDmreadTextBytes);
      const int32_t kept = std::min(len, 255);
      out->status = 1;
      out->length = len;
      memcpy(out->text, reader->text, (size_t)kept);
      out->text[kept] = 0;
      out->errors = errors;
      out->roots = roots;
      out->size_index = list[s] + 1;
      out->angle = (int32_t)code2d_vector_angle(candidate->refined[0], candidate->refined[1]);
      // Polarity from the class means over the central cells' pixel blocks.
      int64_t sum[2] = {0, 0}, count[2] = {0, 0};
      // classes still has the unturned layout of the image, so cell and pixel positions match
      // here; cut and up no longer do. Cell k of a symbol starting at ox 10 begins at pixel 40 +
      // 4k. Labels above 1 are left out of the means.
      for (int32_t r = 0; r < R; ++r)
        for (int32_t k = 0; k < C; ++k) {
          const uint8_t cls = reader->classes[(oy + r) * cells + ox + k];
          if (cls > 1) continue;
          const int32_t px = 4 * ox + 4 * k, py = 4 * oy + 4 * r;
          for (int32_t y = py; y < py + 4 && y < height; ++y)
            for (int32_t x = px; x < px + 4 && x < width; ++x) {
              sum[cls] += image[(int64_t)y * width + x];
              ++count[cls];
            }
        }
      // The factor 100 keeps two decimals in integer arithmetic: 1005 over 8 pixels gives 12562. A
      // class without pixels counts as 0, and equal means give polarity 0.
      const int64_t mean0 = count[0] > 0 ? sum[0] * 100 / count[0] : 0;
      const int64_t mean1 = count[1] > 0 ? sum[1] * 100 / count[1] : 0;
      out->polarity = mean0 > mean1 ? 1 : 0;
      return 0;
    }
  }
  return 0;
}

int32_t dmread_release(DmreadHandle* reader) {
  if (reader == nullptr) return 0;
  int32_t result = 0;
  // Both nets are released even when the first refuses, and the refusal is still reported. The
  // handle and its buffers came from the blocks and are not freed here.
  for (void*& net : reader->net)
    if (recg_net_release(&net) != 0) result = kRecgEngineRefused;
  return result;
}
