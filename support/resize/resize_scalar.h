#pragma once
// The two passes of the resize family, one template over the element types,
// the accumulator type and the final store. Scalar units only.
#include <stddef.h>
#include <stdint.h>

#include "support/resize/zrk_resize.h"

namespace {
namespace resize_scalar {

inline bool sizes_usable(ZRK_SIZE s) { return s.width > 0 && s.height > 0; }
inline bool same_size(ZRK_SIZE a, ZRK_SIZE b) {
  return a.width == b.width && a.height == b.height;
}

// Src/Dst element types, Acc the type of the intermediate plane and the sums
// (weights are float and widened to Acc), Store the final conversion, Copy the
// typed plane copy of the equal-size road, Layout the work-buffer carving.
template <typename Src, typename Dst, typename Acc, typename Store,
          void (*Copy)(const Src*, int32_t, Dst*, int32_t, ZRK_SIZE),
          void (*Layout)(ZRK_SIZE, ZRK_SIZE, void*, ZRKUTIL_RESIZE_WORK*)>
void resize(const Src* src, int32_t src_pitch, ZRK_SIZE ss, Dst* dst, int32_t dst_pitch,
            ZRK_SIZE ds, int32_t type, void* work) {
  if (!src || !dst || !sizes_usable(ss) || !sizes_usable(ds)) return;
  if (same_size(ss, ds)) {
    Copy(src, src_pitch, dst, dst_pitch, ss);
    return;
  }
  ZRKUTIL_RESIZE_WORK w;
  Layout(ss, ds, work, &w);
  if (!w.plane) return;
  Acc* plane = static_cast<Acc*>(w.plane);
  const ptrdiff_t sw = ss.width;

  // Vertical: each plane row accumulates its source rows in tap order.
  const int32_t jv = zrkutil_resize_weights(ss.height, ds.height, type, w.index, w.weight,
                                            w.scratch_index, w.scratch_weight, w.kept);
  for (int32_t r = 0; r < ds.height; ++r) {
    Acc* out = plane + (ptrdiff_t)r * sw;
    for (ptrdiff_t x = 0; x < sw; ++x) out[x] = (Acc)0;
    const int32_t* idx = w.index + (ptrdiff_t)r * jv;
    const float* wt = w.weight + (ptrdiff_t)r * jv;
    for (int32_t t = 0; t < jv; ++t) {
      const Src* in = src + (ptrdiff_t)idx[t] * src_pitch;
      const Acc k = (Acc)wt[t];
      for (ptrdiff_t x = 0; x < sw; ++x) out[x] += (Acc)in[x] * k;
    }
  }

  // Horizontal: the table now holds the width axis.
  const int32_t jh = zrkutil_resize_weights(ss.width, ds.width, type, w.index, w.weight,
                                            w.scratch_index, w.scratch_weight, w.kept);
  for (int32_t r = 0; r < ds.height; ++r) {
    const Acc* in = plane + (ptrdiff_t)r * sw;
    Dst* out = dst + (ptrdiff_t)r * dst_pitch;
    for (int32_t y = 0; y < ds.width; ++y) {
      const int32_t* idx = w.index + (ptrdiff_t)y * jh;
      const float* wt = w.weight + (ptrdiff_t)y * jh;
      Acc v = (Acc)0;
      for (int32_t t = 0; t < jh; ++t) v += in[idx[t]] * (Acc)wt[t];
      out[y] = Store::apply(v);
    }
  }
}

}  // namespace resize_scalar
}  // namespace
