// Plain NCHW data into the int8 channel-vector layouts, one value rule per
// use (trim, copy, bias epilogues). Included by the .cu files only.
#pragma once

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// One thread per cell of Width channels (vec4: 4, vec32: 32) at one position.
// Channels at or above C are padding: written as 0, with neither the input
// nor the rule's parameters read there.
template <int Width, typename In, typename Rule>
struct vec_cell_kernel {
  const In* in;
  int8_t* out;
  int64_t N, C, Cg, HW;  // Cg: cells per position
  Rule rule;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t hw = i % HW, q = i / HW, g = q % Cg, n = q / Cg;
    if (n >= N) return;
    for (int k = 0; k < Width; ++k) {
      const int64_t c = (int64_t)Width * g + k;
      out[i * Width + k] = c < C ? rule(in[(n * C + c) * HW + hw], c) : (int8_t)0;
    }
  }
};

// One thread per plain element, written at its vec32 offset; the buffer is
// zero-filled first so that the padding channels read 0.
template <typename In, typename Rule>
struct vec32_scatter_kernel {
  const In* in;
  int8_t* out;
  int64_t N, C, Cp, HW;
  Rule rule;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t n = i / HW / C, c = (i % (C * HW)) / HW, hw = i % HW;
    if (n >= N || c >= C) return;
    out[cnn_vec32_offset(n, c, hw, Cp, HW)] = rule(in[i], c);
  }
};

template <int Width, typename In, typename Rule>
void cnn_launch_vec_cells(const In* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                          const Rule& rule, qdev::cudaStream_t stream) {
  const int64_t HW = (int64_t)H * W, Cg = cnn_round_up(C, Width) / Width;
  const vec_cell_kernel<Width, In, Rule> k{in, out, N, C, Cg, HW, rule};
  qdev::launch(qdev::dim3(cnn_blocks(N * Cg * HW, 128)), qdev::dim3(128), stream, k);
}

// memset_zero_kernel, then the scatter, both over Cp * N * HW threads.
template <typename In, typename Rule>
void cnn_launch_vec32_scatter(const In* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                              const Rule& rule, qdev::cudaStream_t stream) {
  const int64_t HW = (int64_t)H * W, Cp = cnn_round_up(C, 32);
  const int64_t threads = Cp * N * HW;
  const qdev::dim3 grid(cnn_blocks(threads, 128));
  qdev::launch(grid, qdev::dim3(128), stream, memset_zero_kernel{out, threads});
  qdev::launch(grid, qdev::dim3(128), stream,
               vec32_scatter_kernel<In, Rule>{in, out, N, C, Cp, HW, rule});
}

// Value rules.
struct cnn_trim_rule {
  float s;
  int32_t ext;
  QDEV_HD int8_t operator()(float x, int64_t) const { return cnn_trim_scaled(x, s, ext); }
};

struct cnn_copy_rule {
  QDEV_HD int8_t operator()(int8_t x, int64_t) const { return x; }
};

// The convolution epilogue's value of channel c: x * alpha[c], or
// x * alpha[c] + bias[c] as one fused multiply-add; the ReLU form or the
// standard trim.
template <bool Bias, bool Relu>
struct cnn_alpha_rule {
  const float* bias;
  const float* alpha;
  int32_t ext;
  QDEV_HD int8_t operator()(float x, int64_t c) const {
    const float v = Bias ? fmaf(x, alpha[c], bias[c]) : x * alpha[c];
    return Relu ? cnn_trim_relu_code(v) : cnn_trim_code(v, ext);
  }
};

// x * scale + bias[c], fused, standard trim.
struct cnn_scale_bias_rule {
  const float* bias;
  float scale;
  int32_t ext;
  QDEV_HD int8_t operator()(float x, int64_t c) const {
    return cnn_trim_code(fmaf(x, scale, bias[c]), ext);
  }
};
