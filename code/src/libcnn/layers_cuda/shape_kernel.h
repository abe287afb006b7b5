// Per-thread rules of the axis-reordering launchers: the general permutation
// of four axes (fp32 elements, or int8 bytes in the vec4 / vec32 layouts),
// the move of a sequence tensor's last axis to the front and the 2 x 2
// space-to-depth. Included by the .cu
// files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// Output axis k takes input axis order[k]; strides in elements (fp32) or
// bytes (int8, where axis 3's stride is the lane count and axis 1's the
// stride of one channel group).
struct permute_state {
  int32_t order[4];
  int32_t in_stride[4];
  int32_t out_stride[4];
};

struct compute_permute_data {
  const float* in;
  float* out;
  int64_t count;
  permute_state s;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    int64_t d[4];
    int64_t r = i;
    for (int k = 0; k < 4; ++k) {
      d[k] = r / s.out_stride[k];
      r %= s.out_stride[k];
    }
    int64_t src = 0;
    for (int k = 0; k < 4; ++k) src += d[k] * s.in_stride[s.order[k]];
    out[i] = in[src];
  }
};

// One output byte per thread, L lanes per channel group. A byte whose source
// coordinate lies past its input axis (the padding lanes of a channel axis
// taken from another axis) is 0; the input's own padding lanes are copied.
template <int L>
struct permute_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t out_bytes, in_bytes;
  permute_state s;
  int32_t in_extent[4];  // n, c rounded up to L, h, w
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= out_bytes) return;
    int64_t d[4];
    d[0] = i / s.out_stride[0];
    const int64_t r = i % s.out_stride[0];
    d[1] = (r / s.out_stride[1]) * L + (r % L);
    const int64_t r2 = r % s.out_stride[1];
    d[2] = r2 / s.out_stride[2];
    d[3] = (r2 % s.out_stride[2]) / s.out_stride[3];
    int64_t src = 0;
    for (int k = 0; k < 4; ++k) {
      const int a = s.order[k];
      if (d[k] >= in_extent[a]) {
        out[i] = 0;
        return;
      }
      src += a == 1 ? (d[k] / L) * s.in_stride[1] + d[k] % L : d[k] * s.in_stride[a];
    }
    out[i] = src < in_bytes ? in[src] : (int8_t)0;
  }
};
using compute_permute_data_vec4_kernel = permute_int8_kernel<4>;
using compute_permute_data_vec32_kernel = permute_int8_kernel<32>;

// An (n, c, w) tensor becomes (w, n, c).
struct cnn_axis_swap_kernel {
  const float* in;
  float* out;
  int64_t N, C, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= N * C * W) return;
    const int64_t b = i / (C * W), ch = (i % (C * W)) / W, x = i % W;
    out[(x * N + b) * C + ch] = in[i];
  }
};

// 2 x 2 space-to-depth: output channel 4 * ic + s takes sub-pixel s (0 top
// left, 1 top right, 2 bottom left, 3 bottom right) of input channel ic; a
// sub-pixel past the input's last row or column reads as 0. Thread (x, y)
// of output plane channel z, looping over the images (or image pairs). T is
// the element (float, a half's bits, or a pair of halves); planes carry a
// border of pad elements on every side (0 for the dense forms).
template <typename T>
struct feat_reshape_plane_kernel {
  const T* in;
  T* out;
  int32_t images, in_c, in_h, in_w, out_h, out_w, in_pad, out_pad;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t oc = (int32_t)t.blockIdx.z;
    if (x >= out_w || y >= out_h) return;
    const int32_t ic = oc / 4, s = oc % 4;
    const int32_t row = 2 * y + s / 2, col = 2 * x + s % 2;
    const int64_t ipw = in_w + 2 * in_pad, iph = in_h + 2 * in_pad;
    const int64_t opw = out_w + 2 * out_pad, oph = out_h + 2 * out_pad;
    const bool inside = row < in_h && col < in_w;
    for (int32_t b = 0; b < images; ++b) {
      const int64_t ip = (int64_t)b * in_c + ic, op = (int64_t)b * in_c * 4 + oc;
      const T v = inside ? in[(ip * iph + row + in_pad) * ipw + col + in_pad] : T(0);
      out[(op * oph + y + out_pad) * opw + x + out_pad] = v;
    }
  }
};
using FeatReshapeForward32 = feat_reshape_plane_kernel<float>;
using FeatReshapeForward16 = feat_reshape_plane_kernel<uint16_t>;
using FeatReshapeForwardzip16 = feat_reshape_plane_kernel<uint32_t>;

// int8 form on the vec layouts (L = 4 or 32 lanes): thread (x, y, input
// group G) reads the four sub-pixels of its group and writes, per input
// channel ic = L * G + j, the four bytes of output channels 4 ic .. 4 ic + 3
// (top left, top right, bottom left, bottom right). Channels past in_c write
// zeros, so the output's padding lanes are 0.
template <int L>
struct feat_reshape_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int32_t n, in_c, in_h, in_w, out_h, out_w;
  int64_t in_groups, out_cp;  // input groups; output channels padded to L
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int64_t G = t.blockIdx.z;
    if (x >= out_w || y >= out_h || G >= in_groups) return;
    const int64_t ihw = (int64_t)in_h * in_w, ohw = (int64_t)out_h * out_w;
    const int64_t in_cp = in_groups * L;
    for (int32_t b = 0; b < n; ++b) {
      for (int j = 0; j < L; ++j) {
        const int64_t ic = G * L + j;
        if (4 * ic >= out_cp) break;
        for (int s = 0; s < 4; ++s) {
          const int32_t row = 2 * y + s / 2, col = 2 * x + s % 2;
          int8_t v = 0;
          if (ic < in_c && row < in_h && col < in_w) {
            const int64_t p = (int64_t)row * in_w + col;
            v = in[L == 4 ? cnn_vec4_offset(b, ic, p, in_groups, ihw)
                          : cnn_vec32_offset(b, ic, p, in_cp, ihw)];
          }
          const int64_t oc = 4 * ic + s, q = (int64_t)y * out_w + x;
          out[L == 4 ? cnn_vec4_offset(b, oc, q, out_cp / 4, ohw)
                     : cnn_vec32_offset(b, oc, q, out_cp, ohw)] = v;
        }
      }
    }
  }
};
using FeatReshapeForward8 = feat_reshape_int8_kernel<4>;
using FeatReshapeForward_TensorCore = feat_reshape_int8_kernel<32>;
