// Per-thread rules of the crop launchers: a window of a dense NCHW fp32
// blob, and a window in h and w of an int8 blob in the vec4 / vec32 layouts
// (whole channel groups, padding lanes included). Included by the .cu files
// only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Grid-stride over the output; output[b][ch][y][x] takes the input element
// at (b + off_n, ch + off_c, y + off_h, x + off_w).
struct crop_copy_kernel_new {
  const float* in;
  float* out;
  int64_t count;
  int32_t oc, oh, ow, ic, ih, iw;
  int32_t off[4];
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int64_t x = i % ow, y = (i / ow) % oh, ch = (i / ((int64_t)ow * oh)) % oc;
      const int64_t b = i / ((int64_t)ow * oh * oc);
      out[i] = in[(((b + off[0]) * ic + ch + off[1]) * ih + y + off[2]) * iw + x + off[3]];
    }
  }
};

// CropShape takes its window by the same rule.
using CNN_CROPSHAPE_crop_copy_kernel = crop_copy_kernel_new;

// One output byte per thread; C is the channel count rounded up to L.
template <int L>
struct crop_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t total;
  int64_t C, oh, ow, ih, iw;
  int32_t off_h, off_w;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t plane = C * oh * ow;
    const int64_t b = i / plane, r = i % plane;
    const int64_t lane = r % L, q = (r / L) % (oh * ow);
    const int64_t y = q / ow, x = q % ow, g = r / (oh * ow * L);
    out[i] = in[b * (ih * C * iw) + ((g * ih + y + off_h) * iw + x + off_w) * L + lane];
  }
};
using crop_copy_int8_kernel = crop_int8_kernel<4>;
using crop_copy_int8_kernel_tensorcore = crop_int8_kernel<32>;
