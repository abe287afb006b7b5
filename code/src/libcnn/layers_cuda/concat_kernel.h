// Per-thread rule of the int8 channel concatenation: one input byte per
// thread, rescaled into its channel of the output. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// Width 4 (vec4) or 32 (vec32). Bytes of padding channels are skipped, and
// so are channels that would land at or beyond the output's c_out.
template <int Width>
struct concat_copy_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t HW, c_in, c_out, Cin_pad, Cout_pad, first_image, bytes, offset;
  float factor;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= bytes) return;
    const int64_t per_image = Cin_pad * HW;
    const int64_t b = first_image + i / per_image, r = i % per_image;
    const int64_t lane = r % Width, hw = (r / Width) % HW, g = r / Width / HW;
    const int64_t ch = g * Width + lane;
    const int64_t oc = ch + offset;
    if (ch >= c_in || oc >= c_out) return;
    const int64_t at = b * Cout_pad * HW + ((oc / Width) * HW + hw) * Width + oc % Width;
    out[at] = cnn_trim_code((float)in[b * per_image + r] * factor, ext);
  }
};

// The kernels under the names their launchers use: all images, or one.
using cnn_concat_copy_proposal_kernel_int8 = concat_copy_int8_kernel<4>;
using cnn_concat_copy_proposal_kernel_int8_tensor_core = concat_copy_int8_kernel<32>;
using cnn_concat_copy_kernel_int8 = concat_copy_int8_kernel<4>;
using cnn_concat_copy_kernel_int8_tensor_core = concat_copy_int8_kernel<32>;
