// The reference feature bank of kind 3: from the reference images through the
// feature network (gtype 0) or copied from the model's stored bank (gtype 1).
#include <string.h>

#include <algorithm>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

namespace {

// Fills the bank of kind 3 near the end of runtime creation, after the key reset has zeroed it, so
// whatever is skipped here stays zero. Both sources cut an image into the same strips with
// StripBounds and clip them to the unpadded height. One path copies each strip of each reference
// image and runs it through the network, with current_strip set first; the other copies slices of
// the stored maps and runs nothing. A failing strip ends the build with its own code.
int32_t bank_from_images(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_TRACE* trace) {
  const ZRKCNN_FLAW_DESC& d = rt->desc;
  const int32_t n = d.strip_count;
  if (rt->bank.entries <= 0 || n < 1 || !rt->desc_images) return 0;
  const int32_t w = d.gw - d.pad_w, h = d.gh - d.pad_h;
  const int64_t plane = (int64_t)w * h;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < d.gn; ++j) {
      ZRKCNN_FLAW_STAGE_IN in;
      memset(&in, 0, sizeof(in));
      in.image.format = ZRK_IMG_RGB_PLANAR;
      in.image.width = w;
      in.image.height = h;
      // Planes the model does not carry repeat its last one, so that the
      // one-plane copy (which takes plane 2) reads this image.
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t src = std::min(k, rt->ch - 1);
        in.image.pitch[k] = w;
        in.image.plane[k] = (uint8_t*)rt->desc_images + ((int64_t)j * rt->ch + src) * plane;
      }
      int32_t first = 0, end = 0;
      // The bounds are worked out on the padded height gh, but an image holds only h rows, so the
      // end is clipped before the copy.
      ZRKCNN_FLAW_StripBounds(d.gh, d.strip_step, d.margin, n, i, &first, &end);
      end = std::min(end, h);
      ZRKCNN_FLAW_DIMS dims = {};
      int32_t r = ZRKCNN_FLAW_CopyStripRows(&in, rt->ch, &dims, rt->image_buf, first, end, trace);
      if (r != 0) return r;
      step(trace, 301);
      rt->bank.current_strip = i;
      const ZRKCNN_FLAW_IMG strip = {rt->image_buf, dims};
      r = ZRKCNN_FLAW_RunStrip(&strip, rt, nullptr, trace);
      if (r != 0) return r;
      step(trace, 302);
      // Planning multiplied both counters by the strip count, so they drop once per strip and
      // image: 2 strips of 3 images take 6 steps.
      rt->desc.gn_copy -= 1;
      rt->bank.remaining -= 1;
    }
  }
  return 0;
}

// Stored maps are ordered image, layer, channel, row; the bank puts the strip in front of these.
int32_t bank_from_store(ZRKCNN_FLAW_RUNTIME* rt) {
  const ZRKCNN_FLAW_DESC& d = rt->desc;
  const float* store = (const float*)d.bank;
  float* bank = rt->bank.data;
  if (!store || !bank) return 0;
  const int32_t n = d.strip_count, fh = d.fh, fw = d.fw, fc = d.fc, cln = rt->cln;
  const int64_t t = (int64_t)rt->bank.fh * rt->bank.fw;
  const int64_t grid = (int64_t)fh * fw;
  for (int32_t i = 0; i < n; ++i) {
    int32_t first = 0, end = 0;
    ZRKCNN_FLAW_StripBounds(d.gh, d.strip_step, d.margin, n, i, &first, &end);
    end = std::min(end, d.gh - d.pad_h);
    int32_t fh_i = 0, fw_i = 0;
    ZRKCNN_FLAW_HalveSize(end - first, d.gw, d.ds, &fh_i, &fw_i);
    // Inner strips start at the first stored row at or after their top edge: first 100 with ds 8
    // gives row 13. The last strip is aligned to the bottom instead: fh 64 and fh_i 20 give row
    // 44.
    const int64_t row0 = i < n - 1 ? (first + d.ds - 1) / d.ds : (int64_t)fh - fh_i;
    const int64_t count = (int64_t)fh_i * fw_i;
    // A strip's grid must lie inside both the stored grid and a bank entry.
    if (row0 < 0 || count > t || row0 * fw + count > grid) continue;
    for (int32_t j = 0; j < d.gn; ++j)
      for (int32_t k = 0; k < cln; ++k) {
        // Entries lie fc * t floats apart whatever the strip's own size, while the channels inside
        // an entry are packed count floats apart. A smaller strip therefore leaves the tail of its
        // entry untouched.
        float* dst = bank + (((int64_t)i * d.gn + j) * cln + k) * fc * t;
        const float* src = store + ((int64_t)j * cln + k) * fc * grid + row0 * fw;
        for (int32_t l = 0; l < fc; ++l) memcpy(dst + l * count, src + l * grid, count * 4);
      }
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_BuildBank(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_TRACE* trace) {
  if (!rt) return FLAW_NULL;
  if (rt->tm != 3) return 0;
  rt_link(trace);
  if (rt->desc.gtype == 0) return bank_from_images(rt, trace);
  if (rt->desc.gtype == 1) return bank_from_store(rt);
  return 0;
}

}  // extern "C"
