// Candidate loop of the 2-D sub-stage: working image (inverted, down-sampled),
// per candidate the Data Matrix branch and then the QR branch, with the QR
// bookkeeping that stops QR attempts once enough QR symbols are found.
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg2d.h"
#include "codereader/qr/qr_region.h"

namespace {

// Maps each candidate into a working image, skips those already covered by a result, and tries
// Data Matrix and then QR on the rest. The candidate loop prepares the image and both regions, the
// per-candidate step runs the branches, and a hit goes to recg2d_collect_result. Regions and QR
// bookkeeping are in working-image pixels while collected results are at full resolution, so a
// comparison between the two has to scale by the sample level. The loop stops early when
// LocCodeNum is reached or a branch reports an error.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Box {
  int32_t left, top, right, bottom;
};

Box bounds_of(const Code2dPoint p[4]) {
  Box b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int k = 1; k < 4; ++k) {
    b.left = std::min(b.left, p[k].x);
    b.right = std::max(b.right, p[k].x);
    b.top = std::min(b.top, p[k].y);
    b.bottom = std::max(b.bottom, p[k].y);
  }
  return b;
}

Box clamp_box(Box b, Code2dSize s) {
  return {clampi(b.left, 0, s.width - 1), clampi(b.top, 0, s.height - 1),
          clampi(b.right, 0, s.width - 1), clampi(b.bottom, 0, s.height - 1)};
}

// Catches only quadrilaterals flattened onto one column or one row, as clamping a candidate
// outside the image produces. Corners on a slanted line pass.
bool degenerate(const Code2dPoint p[4]) {
  return (p[0].x == p[1].x && p[0].x == p[2].x && p[0].x == p[3].x) ||
         (p[0].y == p[1].y && p[0].y == p[2].y && p[0].y == p[3].y);
}

bool inside_any_result(int32_t factor, Code2dPoint centre, const CodeRecgResult2D* results,
                       int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (code2d_point_in_quad_scaled(factor, centre, results[i].corner)) return true;
  return false;
}

// Skip when an earlier unattempted region's centre lies in this quad; else go
// on while fewer than LocCodeNum QR symbols are found, or when the quad holds
// the centre of an earlier found one.
bool qr_skip(const Recg2dQrBook* book, const Code2dPoint quad[4], uint32_t loc) {
  for (int32_t i = 0; i < book->entries; ++i)
    if (book->flags[i].attempt == 0 && code2d_point_in_quad_scaled(1, book->centre[i], quad))
      return true;
  // Below the wanted number a new region is always tried. From there on, only a region around an
  // already found symbol is let through.
  if (book->found_count < (int32_t)loc) return false;
  for (int32_t i = 0; i < book->entries; ++i)
    if (book->flags[i].found != 0 && code2d_point_in_quad_scaled(1, book->centre[i], quad))
      return false;
  return true;
}

}  // namespace

int32_t recg2d_decode_candidate(const Code2dImage* image, Recg2dRegions* regions,
                                Recg2dQrBook* book, int32_t* result_count,
                                CodeRecgResult2D* results, Recg2dHandle* handle, int32_t* done) {
  Recg2dConfig& c = handle->config;
  const Code2dSize size{image->width, image->height};
  const int32_t level = (int32_t)std::max<uint32_t>(c.sample_level, 1);
  // Capped at the list's capacity, because the count can never pass 200 and a larger target would
  // not be reached.
  const int32_t loc = (int32_t)std::min<uint32_t>(c.loc_code_num, kRecg2dMaxResults);
  if (*result_count >= kRecg2dMaxResults) {
    *done = 1;
    return 0;
  }
  // The next free slot is the branches' record; a dropped duplicate leaves it free.
  CodeRecgResult2D* rec = &results[*result_count];
  // Clears only the fields ahead of data; the payload keeps what the slot held before. A length of
  // at least 1 is the sign of a decode, so it must start at 0.
  memset(rec, 0, offsetof(CodeRecgResult2D, data));
  rec->length = 0;
  rec->symbol_size = rec->module_size = rec->kind = 0;
  rec->branch[0] = rec->branch[1] = rec->branch[2] = 0;
  Code2dPoint origin{0, 0};
  bool decoded = false;

  if (c.type_mask & kRecgDm) {
    code2d_trace(handle->trace, 25210);
    const Box b = clamp_box(bounds_of(regions->dm.corner), size);
    const int32_t side = std::max(b.right - b.left + 1, b.bottom - b.top + 1);
    // A box of one pixel skips only this branch; QR still gets its turn below.
    const bool single = b.left == b.right && b.top == b.bottom;
    if (!single) {
      // A symbol beyond the largest box is boxed as its copy shrunk by the
      // smallest whole factor would be; the entry reads that copy.
      const int32_t f = side / (kRecg2dMaxRegion + 1) + 1;
      // The margin at most doubles the box and keeps it within f x 750. Side 300 gives f = 1 and
      // margin 150, so 600 in total; side 700 gives margin 25, so 750; side 800 gives f = 2 and
      // margin 350, so 1500. The outer max matters just past a multiple: side 2252 gives f = 3 and
      // 2250 - 2252 = -2, which would shrink the box.
      const int32_t margin = std::max(std::min(f * kRecg2dMaxRegion - side, side) / 2, 0);
      Code2dRegion& r = regions->dm;
      r.left = std::max(b.left - margin, 0);
      r.top = std::max(b.top - margin, 0);
      r.right = std::min(b.right + margin, size.width - 1);
      r.bottom = std::min(b.bottom + margin, size.height - 1);
      r.centre_x = (b.left + b.right) / 2;
      r.centre_y = (b.top + b.bottom) / 2;
      // The polarity and corner order belong to this candidate alone, so they go into a copy and
      // the base record stays as unpacked.
      DmBranchConfig cfg = handle->dm;
      cfg.polarity = regions->dm_polarity;
      cfg.corner_order = regions->dm_corner_order;
      cfg.preset_size = 0;
      const int32_t st = dm_decode_region(image->pixels, image->stride, &size, &r, rec, &cfg,
                                          handle->work, handle->trace);
      if (st != 0) return st;
      if (rec->length >= 1) {
        rec->kind = kCode2dKindDataMatrix;
        // The branch reports corners relative to its search box; this offset brings them back to
        // the working image further down.
        origin = {r.left, r.top};
        decoded = true;
      }
    }
  }

  if (!decoded && (c.type_mask & kRecgQr)) {
    code2d_trace(handle->trace, 25220);
    Code2dRegion& r = regions->qr;
    // Returns before a bookkeeping entry is made, so a region too small for QR cannot later count
    // as an unattempted one.
    if (r.right - r.left + 1 < 40 || r.bottom - r.top + 1 < 40) return 0;
    int32_t slot = -1;
    if (book->on) {
      if (qr_skip(book, r.corner, (uint32_t)loc)) return 0;
      // Bookkeeping is on only with at most 10 candidates and each takes at most one entry, so the
      // index stays inside the arrays of 11.
      slot = book->entries++;
      for (int k = 0; k < 4; ++k) book->quad[slot][k] = r.corner[k];
      book->centre[slot] = {r.centre_x, r.centre_y};
    }
    // A quarter turn is folded away: 135 becomes 45.
    if (r.angle >= 90) r.angle -= 90;
    QrDispatchFlags flags{0, 0};
    rec->length = 0;
    // The edge estimate can be a degree or two off, which small modules do
    // not tolerate: a miss is retried at the neighbouring degrees.
    const int32_t estimate = r.angle;
    const int32_t step[] = {0, 1, -1, 2, -2};
    // An estimate still outside 0..89 gets a single try at its value modulo 90, for example 200
    // becomes 290 % 90 = 20.
    const int32_t tries = estimate >= 0 && estimate < 90 ? 5 : 1;
    for (int32_t t = 0; t < tries && rec->length < 1; ++t) {
      // Adding 90 before the modulo keeps the angle from going negative at the lower end: estimate
      // 0 with step -1 gives 89, and estimate 89 with step 2 gives 1.
      r.angle = (estimate + step[t] + 90) % 90;
      QrDispatchFlags f{0, 0};
      rec->length = 0;
      const int32_t st =
          qr_decode_region(image, &r, &handle->qr, rec, &f, handle->work, handle->trace);
      if (st != 0) return st;
      // The flags are merged over the tries, so one attempt at any of the angles marks the region
      // as attempted, even if the last try did not get that far.
      flags.attempt |= f.attempt;
      flags.found |= f.found;
    }
    if (rec->length >= 1) {
      rec->kind = kCode2dKindQr;
      origin = {r.left, r.top};
      decoded = true;
    }
    if (slot >= 0) {
      book->flags[slot] = flags;
      if (flags.found != 0) {
        bool earlier = false;
        // A region whose first corner lies in the quadrilateral of an earlier found one is taken
        // as the same symbol again. It is not counted, otherwise one symbol seen twice would use
        // up the LocCodeNum quota.
        for (int32_t i = 0; i < slot && !earlier; ++i)
          earlier = book->flags[i].found != 0 &&
                    code2d_point_in_quad_scaled(1, r.corner[0], book->quad[i]);
        if (!earlier) ++book->found_count;
      }
    }
  }

  if (!decoded) return 0;
  Code2dPoint abs[4];
  for (int k = 0; k < 4; ++k) abs[k] = {rec->corner[k].x + origin.x, rec->corner[k].y + origin.y};
  recg2d_collect_result(level, rec, result_count, results, abs);
  // Tested on the list and not on the decode, since a dropped duplicate leaves the count
  // unchanged.
  if (*result_count >= loc) *done = 1;
  return 0;
}

int32_t recg2d_process_candidates(const CodeRecgImage* image, int32_t count,
                                  const CodeRecgCandidate* candidates, int32_t* result_count,
                                  CodeRecgResult2D* results, Recg2dHandle* handle) {
  const int32_t st = recg2d_check_input(image, candidates, result_count, handle, results);
  if (st != 0) return st;
  if (*result_count < 0 || *result_count > kRecg2dMaxResults) return CR_ERR_PARAM;
  CodeRecgTraceWord* trace = handle->trace;
  code2d_trace(trace, 25200);
  // Must come before the first candidate: the branch records read in the decode step are filled
  // from the configuration words here.
  recg2d_unpack_config(handle);
  const Recg2dConfig& c = handle->config;
  const int32_t level = (int32_t)std::max<uint32_t>(c.sample_level, 1);
  handle->width = image->width;
  handle->height = image->height;

  // Working image: inverted (rows packed), then down-sampled.
  Code2dImage work{image->plane[0], image->stride[0], image->width, image->height};
  const Code2dSize full{image->width, image->height};
  if (c.polarity == 1) {
    // One call per row lets the source stride differ from the width while the output rows lie
    // exactly full.width apart. Pixels and stride of the working image then have to change
    // together.
    for (int32_t y = 0; y < full.height; ++y)
      code2d_invert_image(work.pixels + (int64_t)y * work.stride, work.stride,
                          Code2dSize{full.width, 1}, handle->inverted + (int64_t)y * full.width,
                          trace);
    work.pixels = handle->inverted;
    work.stride = full.width;
  }
  // Reads from whatever the working image is now, so the inverted copy is used when there is one.
  if (level > 1) {
    const Code2dSize o = code2d_downsample(work.pixels, work.stride,
                                           Code2dSize{work.width, work.height}, level,
                                           handle->downsampled);
    work = Code2dImage{handle->downsampled, o.width, o.width, o.height};
  }
  // Without this an empty working image would give an upper clamp limit of -1 below.
  if (work.width < 1 || work.height < 1) return 0;
  const Code2dSize size{work.width, work.height};

  Recg2dQrBook book{};
  book.on = count < kRecg2dQrBookkeeping && (c.type_mask & kRecgQr) ? 1 : 0;
  int32_t done = 0;
  for (int32_t i = 0; i < count && !done; ++i) {
    code2d_trace(trace, 25201);
    const CodeRecgCandidate& cand = candidates[i];
    Code2dPoint p[4];
    for (int k = 0; k < 4; ++k)
      p[k] = {clampi(cand.corner[k].x / level, 0, size.width - 1),
              clampi(cand.corner[k].y / level, 0, size.height - 1)};
    if (degenerate(p)) continue;
    const Code2dPoint centre{(p[0].x + p[1].x + p[2].x + p[3].x) / 4,
                             (p[0].y + p[1].y + p[2].y + p[3].y) / 4};
    // Results are at full resolution, so the centre is scaled up by the level for this test.
    if (inside_any_result(level, centre, results, *result_count)) continue;
    // Once enough QR symbols are found, the candidate is dropped for both branches, unless
    // DistortionFlag is set.
    if (book.on && book.found_count >= (int32_t)c.loc_code_num && c.distortion == 0) continue;

    Recg2dRegions regions{};
    Code2dRegion base{};
    base.centre_x = centre.x;
    base.centre_y = centre.y;
    base.angle = cand.edge_angle[0];
    base.angle2 = cand.edge_angle[1];
    const Box b = bounds_of(p);
    // Each side grows by a fifth of the extent: a box from 100 to 200 becomes 80 to 220, then is
    // cut at the image border. The QR branch searches this box; the Data Matrix step works out its
    // own from the refined corners.
    const int32_t gx = (b.right - b.left) / 5, gy = (b.bottom - b.top) / 5;
    base.left = std::max(b.left - gx, 0);
    base.top = std::max(b.top - gy, 0);
    base.right = std::min(b.right + gx, size.width - 1);
    base.bottom = std::min(b.bottom + gy, size.height - 1);
    base.extra = cand.module_2d / level;
    regions.qr = base;
    for (int k = 0; k < 4; ++k) regions.qr.corner[k] = p[k];
    regions.dm = base;
    for (int k = 0; k < 4; ++k)
      regions.dm.corner[k] = {clampi(cand.refined[k].x / level, 0, size.width - 1),
                              clampi(cand.refined[k].y / level, 0, size.height - 1)};
    regions.dm_polarity = (uint32_t)cand.region_word[0];
    regions.dm_corner_order = (uint32_t)cand.region_word[1];
    const int32_t err =
        recg2d_decode_candidate(&work, &regions, &book, result_count, results, handle, &done);
    // Symbols collected before the error stay in the list and are already counted in
    // *result_count.
    if (err != 0) return err;
  }
  code2d_trace(trace, 25299);
  return 0;
}
