/*
 * Turns a candidate region upright and takes corners found there back to the region.
 * qr_upright_region moves the candidate's corners into the rotated frame, chooses the part to
 * render, has qr_rotate_image sample it and fills the blank edges. qr_rotate_corners_back applies
 * the inverse turn and needs the same angle, frame and region sizes, plus the origin of the
 * rendered part.
 */
#include "codereader/qr/qr_rotate.h"

#include <math.h>

#include "codereader/qr/qr_prepare.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr int32_t kTightMargin = 36;

// Corner turn into the rotated frame (integer sine and cosine).
Code2dPoint turn(Code2dPoint p, Code2dSize region, Code2dSize frame, int32_t s, int32_t c) {
  // Offsets from the region's centre are turned and set at the frame's centre. At 90 degrees s is
  // 4096 and c is 0, so the offset (10, 0) becomes (0, -10). The shift by 12 removes the scale and
  // rounds down.
  const int32_t dx = p.x - region.width / 2, dy = p.y - region.height / 2;
  Code2dPoint q;
  q.x = ((dx * c + dy * s) >> 12) + frame.width / 2;
  q.y = ((dy * c - dx * s) >> 12) + frame.height / 2;
  q.x = clampi(q.x, 0, frame.width - 1);
  q.y = clampi(q.y, 0, frame.height - 1);
  return q;
}

// Fills the runs of 0 at the row ends with one value per side, taken from the reference row. That
// row may itself be among those filled, so both values and both conditions are settled before the
// first write.
void fill_half(uint8_t* img, int32_t stride, int32_t w, int32_t y_from, int32_t y_to,
               const uint8_t* ref) {
  const int32_t half = w / 2;
  int32_t left = 0, right = 0;
  for (int32_t x = 0; x < half; ++x) {
    if (ref[x] != 0) { left = ref[x]; break; }
  }
  for (int32_t x = w - 1; x >= half; --x) {
    if (ref[x] != 0) { right = ref[x]; break; }
  }
  const bool lead = ref[0] == 0 && left != 0;
  const bool trail = ref[w - 1] == 0 && right != 0;
  for (int32_t y = y_from; y < y_to; ++y) {
    uint8_t* row = img + (int64_t)y * stride;
    if (lead) {
      for (int32_t x = 0; x < half && row[x] == 0; ++x) row[x] = (uint8_t)left;
    }
    if (trail) {
      for (int32_t x = w - 1; x >= half && row[x] == 0; --x) row[x] = (uint8_t)right;
    }
  }
}

}  // namespace

void qr_rotate_image(const uint8_t* img, int32_t stride, Code2dSize size, Code2dPoint point,
                     int32_t degrees, uint8_t* out, Code2dSize* out_size, Code2dPoint* out_point,
                     const QrBox* box) {
  int32_t s, c;
  qr_sin_cos_4096((float)degrees, &s, &c);
  const int32_t w = size.width, h = size.height;
  const Code2dSize frame = qr_rotated_frame(size, s, c);
  const int32_t ow = box->x1 - box->x0, oh = box->y1 - box->y0;
  out_size->width = ow;
  out_size->height = oh;
  const float xc = floorf((float)(frame.width - w) / 2.0f) + (float)w / 2.0f;
  const float yc = floorf((float)(frame.height - h) / 2.0f) + (float)h / 2.0f;
  const float fx0 = (float)box->x0 - xc, fy0 = (float)box->y0 - yc;
  // Start position in the source, in units of 1/4096 pixel. The loops add the integer sine and
  // cosine to it, which walks the inverse of the turn.
  const int32_t u0 = (int32_t)(fx0 * (float)c - fy0 * (float)s + 4096.0f * (float)w / 2.0f);
  const int32_t v0 = (int32_t)(fx0 * (float)s + fy0 * (float)c + 4096.0f * (float)h / 2.0f);
  for (int32_t y = 0; y < oh; ++y) {
    int32_t u = u0 - y * s, v = v0 + y * c;
    uint8_t* o = out + (int64_t)y * ow;
    for (int32_t x = 0; x < ow; ++x, u += c, v += s) {
      const int32_t ix = u >> 12, iy = v >> 12;
      // The blend also reads the pixels to the right and below, so positions in the last source
      // column or row count as outside.
      if (ix < 0 || ix + 1 >= w || iy < 0 || iy + 1 >= h) {
        o[x] = 0;
        continue;
      }
      const uint32_t fx = (uint32_t)(u & 4095), fy = (uint32_t)(v & 4095);
      const uint8_t* p = img + (int64_t)iy * stride + ix;
      // The four weights add up to 1 << 24, and 255 << 24 still fits in 32 unsigned bits.
      const uint32_t val = ((p[0] * (4096 - fx) * (4096 - fy)) >> 24) +
                           ((p[1] * fx * (4096 - fy)) >> 24) +
                           ((p[stride] * (4096 - fx) * fy) >> 24) +
                           ((p[stride + 1] * fx * fy) >> 24);
      // Adding 1 reserves 0 for positions outside the source, which the border fill relies on.
      // Values 254 and 255 both end up as 255.
      o[x] = (uint8_t)(val < 255 ? val + 1 : 255);
    }
  }
  if (out_point != nullptr) {
    const float a = (float)((double)degrees * M_PI / 180.0);
    const float sn = sinf(a), cs = cosf(a);
    const float dx = (float)point.x - (float)w / 2.0f, dy = (float)point.y - (float)h / 2.0f;
    // Measured from the middle of the rendered box. For the point size / 2 that qr_upright_region
    // passes, the offset truncates to 0 and the result is ow / 2, oh / 2.
    out_point->x = (int32_t)(dx * cs + dy * sn) + ow / 2;
    out_point->y = (int32_t)(-dx * sn + dy * cs) + oh / 2;
  }
}

void qr_fill_rotation_border(uint8_t* img, int32_t stride, Code2dSize size) {
  const int32_t w = size.width, h = size.height;
  if (w < 2 || h < 1) return;
  fill_half(img, stride, w, 0, h / 2, img);
  fill_half(img, stride, w, h / 2, h, img + (int64_t)(h - 1) * stride);
}

void qr_upright_region(const Code2dImage* region, int32_t degrees, const QrCandidateRecord* cand,
                       Code2dSize frame, uint8_t* out_pixels, Code2dImage* rotated,
                       QrRotationRecord* rec, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137000);
  int32_t s, c;
  qr_sin_cos_4096((float)degrees, &s, &c);
  const Code2dSize size{region->width, region->height};
  const Code2dPoint origin{cand->box.x0, cand->box.y0};
  int32_t minx = frame.width, miny = frame.height, maxx = -1, maxy = -1;
  for (int k = 0; k < 4; ++k) {
    const Code2dPoint p{cand->corner[k].x - origin.x, cand->corner[k].y - origin.y};
    // These corners stay in frame coordinates, while rec->centre below is relative to the rendered
    // box.
    rec->corner[k] = turn(p, size, frame, s, c);
    minx = rec->corner[k].x < minx ? rec->corner[k].x : minx;
    maxx = rec->corner[k].x > maxx ? rec->corner[k].x : maxx;
    miny = rec->corner[k].y < miny ? rec->corner[k].y : miny;
    maxy = rec->corner[k].y > maxy ? rec->corner[k].y : maxy;
  }
  // Corners between x = 100 and 300 in a frame 500 wide give a box from 64 to 336.
  rec->tight.x0 = clampi(minx - kTightMargin, 0, frame.width - 1);
  rec->tight.y0 = clampi(miny - kTightMargin, 0, frame.height - 1);
  rec->tight.x1 = clampi(maxx + kTightMargin, 0, frame.width - 1);
  rec->tight.y1 = clampi(maxy + kTightMargin, 0, frame.height - 1);
  rec->enlarged = cand->enlarged;
  rec->box = cand->enlarged == 1 ? QrBox{0, 0, frame.width - 1, frame.height - 1} : rec->tight;
  const Code2dPoint centre =
      turn(Code2dPoint{cand->centre.x - origin.x, cand->centre.y - origin.y}, size, frame, s, c);
  rec->centre = Code2dPoint{centre.x - rec->box.x0, centre.y - rec->box.y0};
  Code2dSize out_size;
  code2d_trace(trace, 137001);
  // The frame is worked out again in this call, so the frame argument must equal that result for
  // corners and pixels to agree. out_pixels needs (x1 - x0) * (y1 - y0) bytes, and rotated keeps
  // pointing into it.
  qr_rotate_image(region->pixels, region->stride, size,
                  Code2dPoint{size.width / 2, size.height / 2}, degrees, out_pixels, &out_size,
                  &rec->region_centre, &rec->box);
  qr_fill_rotation_border(out_pixels, out_size.width, out_size);
  rotated->pixels = out_pixels;
  rotated->stride = out_size.width;
  rotated->width = out_size.width;
  rotated->height = out_size.height;
  code2d_trace(trace, 137002);
}

void qr_rotate_corners_back(int32_t degrees, Code2dSize frame, Code2dSize region,
                            Code2dPoint origin, Code2dPoint corners[4], int32_t mode) {
  // Modes other than -1 leave the corners as given.
  if (mode != -1) return;
  int32_t s, c;
  qr_sin_cos_4096((float)degrees, &s, &c);
  for (int k = 0; k < 4; ++k) {
    // Adding the origin leads from the rendered part to the frame, and the turn is then undone: at
    // 90 degrees (0, -10) returns to (10, 0). No clamp follows, so a corner can lie outside the
    // region.
    const int32_t dx = corners[k].x + origin.x - frame.width / 2;
    const int32_t dy = corners[k].y + origin.y - frame.height / 2;
    corners[k].x = ((dx * c - dy * s) >> 12) + region.width / 2;
    corners[k].y = ((dx * s + dy * c) >> 12) + region.height / 2;
  }
}
