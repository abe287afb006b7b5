// Per-thread rules of the constant border of int8 vector blobs: inside the
// border a position copies the input at (y - P, x - P), elsewhere every lane
// takes the pad code. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct pad_geometry {
  int64_t P, ih, iw, oh, ow;
  // True with the input position when (y, x) of the output lies inside.
  QDEV_HD bool source(int64_t y, int64_t x, int64_t* sy, int64_t* sx) const {
    *sy = y - P;
    *sx = x - P;
    return *sy >= 0 && *sy < ih && *sx >= 0 && *sx < iw && y < oh - P && x < ow - P;
  }
};

// vec4: threads over (x, y, channel group) on a grid of 32 x 4 blocks, each
// moving one 4-byte group per image.
struct cnn_pad_forward_kernel_int8_vec {
  const int8_t* in;
  int8_t* out;
  pad_geometry g;
  int64_t N, C4;
  int8_t code;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = (int64_t)t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
    const int64_t y = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    const int64_t grp = t.blockIdx.z;
    if (x >= g.ow || y >= g.oh || grp >= C4) return;
    int64_t sy, sx;
    const bool inside = g.source(y, x, &sy, &sx);
    for (int64_t b = 0; b < N; ++b) {
      int8_t* o = out + (((b * C4 + grp) * g.oh + y) * g.ow + x) * 4;
      if (inside) {
        const int8_t* s = in + (((b * C4 + grp) * g.ih + sy) * g.iw + sx) * 4;
        for (int k = 0; k < 4; ++k) o[k] = s[k];
      } else {
        for (int k = 0; k < 4; ++k) o[k] = code;
      }
    }
  }
};

// vec32: one output byte of one image per thread, looping over the images.
struct cnn_pad_forward_kernel_int8_vec_tensor_core {
  const int8_t* in;
  int8_t* out;
  pad_geometry g;
  int64_t N, C32;  // C32: channels rounded up to 32
  int8_t code;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t plane = g.oh * g.ow;
    if (i >= C32 * plane) return;
    const int64_t lane = i % 32, q = (i / 32) % plane, grp = i / (32 * plane);
    int64_t sy, sx;
    const bool inside = g.source(q / g.ow, q % g.ow, &sy, &sx);
    const int64_t in_at = ((grp * g.ih + sy) * g.iw + sx) * 32 + lane;
    for (int64_t b = 0; b < N; ++b)
      out[b * C32 * plane + i] = inside ? in[b * C32 * g.ih * g.iw + in_at] : code;
  }
};
