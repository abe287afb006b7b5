// Module-blob check of the QR grid: the predicted centres of the symbol's
// modules against the centroids of the module-sized blobs of the binarised
// symbol, after a 3 x 3 cross opening that cuts the thin bridges between
// touching modules.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_hull.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_regions.h"
#include "grading/analysis/symverify_round.h"
#include "grading/qr/symverify_qr_stage.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr int32_t kMaxAccepted = 47;

// Kind 1 of a 3 x 3 box: the centre and its four direct neighbours.
void cross_element(uint8_t* element) {
  static const uint8_t kCross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  memcpy(element, kCross, sizeof kCross);
}

// One pass of a 3 x 3 element (anchor at its centre) over a two-level plane,
// positions outside the plane clamped to its border. erode: 1 where every
// member lies on a non-zero pixel; else 1 where any member does.
void morph3(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
            const uint8_t* element, bool erode) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < w; ++x) {
      bool all = true, any = false;
      for (int32_t k = 0; k < 9; ++k) {
        if (element[k] == 0) continue;
        // Dilation reflects the element; the clamp keeps every read inside.
        const int32_t dx = k % 3 - 1, dy = k / 3 - 1;
        const int32_t sx = std::min(std::max(erode ? x + dx : x - dx, 0), w - 1);
        const int32_t sy = std::min(std::max(erode ? y + dy : y - dy, 0), h - 1);
        const bool set = src[(ptrdiff_t)sy * src_pitch + sx] != 0;
        all = all && set;
        any = any || set;
      }
      d[x] = (erode ? all : any) ? 1 : 0;
    }
  }
}

bool in_list(const uint32_t* list, uint32_t n, uint32_t region) {
  return std::binary_search(list, list + n, region);
}

struct Acceptance {
  uint32_t region;
  bool valid;
  ZRK_POINT_F ideal;
  ZRK_POINT_F centroid;
};

// The first probe position on a blob pixel: the rounded point, then its
// neighbours at one and two pixels. False when none is inside and set.
bool probe(const uint8_t* opened, ZRK_SIZE size, ZRK_POINT_F p, ZRK_POINT* hit) {
  static const int8_t kOffsets[9][2] = {{0, 0},  {-1, 0}, {1, 0}, {0, 1}, {0, -1},
                                        {-2, 0}, {2, 0},  {0, 2}, {0, -2}};
  const int32_t x = symverify_rnd(p.x), y = symverify_rnd(p.y);
  for (const auto& o : kOffsets) {
    const int32_t px = x + o[0], py = y + o[1];
    if (px < 0 || py < 0 || px >= size.width || py >= size.height) continue;
    if (opened[(ptrdiff_t)py * size.width + px] != 0) {
      *hit = ZRK_POINT{px, py};
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" void symverify_module_blob_check(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                                            int32_t version, int32_t n, float module, ZRK_POINT_F* ideal,
                                            ZRK_POINT_F* measured, int32_t count, float homography[9],
                                            const ZRK_POINT_F* grid, ZRK_POINT_F corners[4],
                                            const int32_t flags[3], float* mean_distance, uint32_t* refit,
                                            const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  (void)homography;  // only the refit, which this system never runs, writes them
  (void)corners;
  if (!binary || !ideal || !measured || !grid || !flags || !mean_distance || !refit || !work) return;
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1 || pitch < w || n < 1) return;
  count = std::min(std::max(count, 0), (int32_t)ZRKSYMBOLVERIFY_QR_PAIRS);

  // Reference pairs: the valid finders, then the alignment centres from
  // version 2 on.
  int32_t k = 0;
  for (int32_t i = 0; i < std::min(count, 3); ++i) {
    if (flags[i] != 1) continue;
    ideal[k] = ideal[i];
    measured[k] = measured[i];
    ++k;
  }
  if (count >= 4 && version >= 2)
    for (int32_t i = 3; i < count; ++i, ++k) {
      ideal[k] = ideal[i];
      measured[k] = measured[i];
    }

  // The opened plane is dense (pitch w): its block holds w h bytes.
  uint8_t* element = work->entry[ZRKSYMBOLVERIFY_QRW_ELEMENT];
  uint8_t* opened = work->entry[ZRKSYMBOLVERIFY_QRW_OPENED];
  uint8_t* eroded = work->entry[ZRKSYMBOLVERIFY_QRW_OPEN_WORK];
  cross_element(element);
  morph3(binary, pitch, eroded, w, size, element, true);
  morph3(eroded, w, opened, w, size, element, false);
  for (int64_t i = 0, e = (int64_t)w * h; i < e; ++i)
    if (opened[i] != 0) opened[i] = 255;

  *mean_distance = 0.0f;
  ZRKSYMBOLVERIFY_LABEL_RESULT labelled{};
  if (symverify_label_regions(opened, w, size, &labelled, 8, work->entry[ZRKSYMBOLVERIFY_QRW_LABELS],
                              work->entry[ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH]) != ZRK_OK) {
    *refit = 0;
    return;
  }
  const ZRKSYMBOLVERIFY_LABELS* labels = labelled.labels;

  // Full area bounds: narrowed to 8 bits they would empty the range once
  // 2 m^2 reaches 256.
  auto* candidates = reinterpret_cast<uint32_t*>(work->entry[ZRKSYMBOLVERIFY_QRW_BLOB_LIST]);
  uint32_t candidate_count = 0;
  symverify_select_labels_by_area(labels, (int32_t)(0.5f * module * module),
                                  (int32_t)((module + module) * module), candidates, &candidate_count);

  const int32_t cap = version < 2 ? kMaxAccepted : kMaxAccepted - 1;
  const int32_t limit = cap - k;
  Acceptance accepted[kMaxAccepted];
  int32_t n_accepted = 0;
  float distance_sum = 0.0f;
  const int32_t side = n + 8;
  for (int32_t r = 0; r < n && n_accepted < limit; ++r) {
    for (int32_t c = 0; c < n && n_accepted < limit; ++c) {
      const ZRK_POINT_F p = grid[(ptrdiff_t)(r + 4) * side + (c + 4)];
      // (0, 0) marks a point outside the image.
      if (p.x == 0.0f && p.y == 0.0f) continue;
      ZRK_POINT at{};
      if (!probe(opened, size, p, &at)) continue;
      uint32_t region = 0xFFFFFFFFu;
      symverify_label_at_unchecked(labels, at, &region);
      if (region == 0xFFFFFFFFu || !in_list(candidates, candidate_count, region)) continue;
      ZRKSYMBOLVERIFY_REGION_ENTRY entry;
      symverify_region_slot(labels, region, &entry);
      ZRKSYMBOLVERIFY_MIN_RECT rect{};
      symverify_region_min_rect(entry, &rect, work->entry[ZRKSYMBOLVERIFY_QRW_RECT_SCRATCH]);
      if (rect.long_side / (rect.short_side + kEps) > 1.3f) continue;
      // A blob reached from two cells belongs to neither.
      bool seen = false;
      for (int32_t i = 0; i < n_accepted; ++i)
        if (accepted[i].region == region) {
          accepted[i].valid = false;
          seen = true;
        }
      if (seen) continue;
      Acceptance& a = accepted[n_accepted++];
      a.region = region;
      a.valid = true;
      symverify_region_centroid(entry, &a.centroid);
      a.ideal = ZRK_POINT_F{(c + 0.5f) * 9.0f, (r + 0.5f) * 9.0f};
      const float dx = p.x - a.centroid.x, dy = p.y - a.centroid.y;
      distance_sum += sqrtf(dx * dx + dy * dy);
    }
  }

  int32_t total = k;
  for (int32_t i = 0; i < n_accepted; ++i) {
    if (!accepted[i].valid) continue;
    ideal[total] = accepted[i].ideal;
    measured[total] = accepted[i].centroid;
    ++total;
  }
  if (n_accepted > 0) *mean_distance = distance_sum / (float)n_accepted;
  // The refit behind the flag is not part of this system.
  *refit = 0;
}
