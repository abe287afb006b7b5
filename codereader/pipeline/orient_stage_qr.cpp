// Edge directions of a QR candidate: estimator work carving and the window,
// gradient, spectral and refinement steps in their order.
#include <algorithm>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/orient_stage.h"

namespace {

// Bytes of the 24 blocks, in memory order.
constexpr int64_t kBlocks[kOrientWorkBlocks] = {
    90624, 90624, 1024,  362496, 362496, 362496, 65536, 65536, 512,    512,    65536,  65536,
    512,   384,   384,   384,    384,    384,    1024,  1024,  768,    768,    181248, 181248};

}  // namespace

// The size is tested before the output pointer, so a small image reports the size error even when
// bytes is null.
int32_t orient_get_work_size(Code2dSize size, int64_t* bytes) {
  if (size.width < 64 || size.height < 64) return CR_ERR_SIZE;
  if (bytes == nullptr) return CR_ERR_NULL;
  return orient_layout_work(nullptr, size, bytes, nullptr);
}

// Puts an 8-byte gap before each block and one after the last. The blocks add up to 1901440 bytes
// and the 25 gaps to 200, which gives kOrientWorkBytes. The image size plays no part.
int32_t orient_layout_work(uint8_t* work, Code2dSize, int64_t* bytes, OrientWork* plan) {
  if (bytes == nullptr) return CR_ERR_NULL;
  uint8_t* block[kOrientWorkBlocks] = {};
  // 8-aligned blocks at any address of the caller's work (the closing gap is spare).
  const int64_t lead = code2d_align8_lead(work);
  int64_t at = 0;
  for (int i = 0; i < kOrientWorkBlocks; ++i) {
    at += 8;
    // The block sizes are multiples of 8, so shifting by one lead aligns every block.
    if (work != nullptr) block[i] = work + lead + at;
    at += kBlocks[i];
  }
  *bytes = at + 8;
  if (work == nullptr || plan == nullptr) return 0;
  // Indices below refer to positions in kBlocks; reordering that table means renumbering them.
  auto i32 = [&](int i) { return reinterpret_cast<int32_t*>(block[i]); };
  plan->half = block[0];
  plan->window = block[1];
  plan->histogram = reinterpret_cast<uint32_t*>(block[2]);
  plan->gradient = i32(3);
  plan->square = i32(4);
  plan->resampled = i32(6);
  plan->spectrum = i32(7);
  plan->line_re = i32(8);
  plan->line_im = i32(9);
  plan->trans_re = i32(10);
  plan->trans_im = i32(11);
  plan->min_profile = i32(13);
  plan->sum_profile = i32(14);
  plan->ray_upper = i32(15);
  plan->ray_plain = i32(16);
  plan->acc = i32(17);
  plan->offsets_a = i32(18);
  plan->offsets_b = i32(19);
  plan->scratch = i32(20);
  plan->dir = i32(21);
  return 0;
}

// Crops a window around the centre, finds directions from its gradients, refines them on the full
// image and settles the final pair. All intermediate data lives in work, so concurrent calls need
// separate blocks.
int32_t orient_estimate_qr_angles(const uint8_t* image, int32_t stride, Code2dSize size,
                                  const Code2dPoint* centre, OrientAngles* out,
                                  const OrientSizeInfo* info, uint8_t* work,
                                  CodeRecgTraceWord* trace) {
  if (image == nullptr || centre == nullptr || out == nullptr || info == nullptr ||
      work == nullptr || trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  if (stride < size.width) return CR_ERR_STRIDE;
  // The crop is built around the centre, which therefore has to be a pixel of the image.
  if (centre->y < 0 || centre->y > size.height - 1) return CR_ERR_PARAM;
  if (centre->x < 0 || centre->x > size.width - 1) return CR_ERR_PARAM;
  if (info->limit > 65535) return CR_ERR_GENERIC;
  code2d_trace(trace, 24201);
  OrientWork w;
  int64_t bytes = 0;
  orient_layout_work(work, size, &bytes, &w);

  // Code size that steers every choice below: the larger measured side when the low flag byte is
  // 1, otherwise the limit.
  const int32_t s = (info->flags & 0xFF) == 1 ? std::max(info->width, info->height) : info->limit;
  // Half-width of the window by size: 120 gives 67, 250 gives 100, and 400 gives 200.
  const int32_t half = s > 300 ? 200 : (s > 200 ? 100 : 67);
  // The crop works on a copy of the centre, because the refinement later needs the original in
  // whole-image pixels.
  Code2dPoint c = *centre, origin, reach;
  Code2dSize win;
  orient_crop_window(size, &c, half, &origin, &win, &reach);
  const uint8_t* src = image + (int64_t)origin.y * stride + origin.x;
  if (s <= 300) {
    orient_copy_window(src, stride, win, w.window, w.histogram, trace);
  } else {
    // Above 300 the window is halved first. Window size, centre and reach must be halved together,
    // or the later steps would look at the wrong place.
    Code2dSize halved;
    orient_downsample(src, stride, win, 2, w.half, &halved, trace);
    win = halved;
    c = {c.x >> 1, c.y >> 1};
    reach = {reach.x >> 1, reach.y >> 1};
    orient_copy_window(w.half, win.width, win, w.window, w.histogram, trace);
  }
  // Too small for a gradient neighbourhood: both directions are reported as missing, with status
  // 0.
  if (win.width < 3 || win.height < 3) {
    *out = OrientAngles{kOrientNoAngle, kOrientNoAngle, 0, 0};
    return 0;
  }
  int32_t scale = 0;
  orient_edge_statistics(w.window, win.width, win, c, std::min(reach.x >> 1, reach.y >> 1),
                         &scale, trace);
  // The later steps get a scale of at least 1, even from a flat window.
  if (scale < 1) scale = 1;
  orient_gradient_image(w.window, win.width, win, scale, w.gradient, trace);
  OrientAngles r{};
  if (s > 200)
    orient_spectral_angles_large(w.gradient, win, c, &r, &w, trace);
  else
    orient_spectral_angles_small(w.gradient, win, c, &r, &w, trace);
  // Refinement needs a size above 150 and is skipped when only angle1 was found. It reads the
  // original image, not the halved window, so it takes the unscaled centre and half-width.
  if (s > 150 && !(r.angle2 == kOrientNoAngle && r.angle1 != kOrientNoAngle))
    orient_refine_angles(image, stride, size, *centre, scale, half, &r, &w, trace);
  // Comes last, so that the pair is chosen from refined angles.
  orient_select_angle_pair(&r, &w, trace);
  *out = r;
  code2d_trace(trace, 24299);
  return 0;
}
