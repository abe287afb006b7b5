// The host convolution reference. IMPLICIT_GEMM accumulates each output
// plane tap by tap in double (int64 for int8). IMPLICIT_PRECOMP_GEMM and GEMM
// lower a block of output positions of one image and group to columns in the
// work space and multiply them with the group's filter: SGEMM for float and
// half data, an integer loop for int8. Column blocks are capped so that the
// work space stays small for large images. Lowering rows and output channels
// are shared out to the calling thread's workers; each output is computed by
// one of them in a fixed order, so results do not depend on the workers.
// Backward data runs the same two ways in reverse: each dy position's taps
// are summed into the dx positions they reach.
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "libcuda/host/dnn_conv_core.h"
#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev_int8_layout.h"
#include "libcuda/qdev_launch.h"

namespace qdev {
namespace host_dnn {
namespace {

// Bounds a block, not a position: block_positions still hands out one position when a single
// column is larger than this.
constexpr int64_t kColumnCap = 8 << 20;  // bytes of one column block at most
// Bounds the taps x block offset table that run_direct and bwd_direct keep for each block.
constexpr int64_t kDirectBlock = 1024;   // output positions per block of the direct loop

bool is_int8_vec(cudnnDataType_t t) { return t == CUDNN_DATA_INT8x4 || t == CUDNN_DATA_INT8x32; }

// Runs f(i) for i in [0, count) on the calling thread's workers.
template <class F>
void parallel_range(int64_t count, const F& f) {
  // The captureless lambda gets f back through the context pointer, so nothing is copied. Callers
  // capture locals by reference and read the results right afterwards, so this relies on
  // run_blocks returning only when every block is done.
  detail::run_blocks(
      nullptr, (uint64_t)count,
      [](const void* ctx, uint64_t first, uint64_t n) {
        const F& fn = *static_cast<const F*>(ctx);
        for (uint64_t i = first; i < first + n; ++i) fn((int64_t)i);
      },
      &f);
}

// Reads spatial, cg, k, groups and reordered, so conv_check must fill those in before calling it.
cudnnStatus_t types_check(const ConvProblem& p) {
  const cudnnDataType_t xt = p.x->dataType, wt = p.w->dataType, yt = p.y->dataType;
  const cudnnDataType_t ct = p.conv->computeType;
  if (xt == CUDNN_DATA_FLOAT) {
    // NCHW is required because filter_offset's last formula assumes packed (k, c, tap) order.
    if (wt != xt || yt != xt || ct != CUDNN_DATA_FLOAT || p.w->format != CUDNN_TENSOR_NCHW)
      return CUDNN_STATUS_NOT_SUPPORTED;
    return CUDNN_STATUS_SUCCESS;
  }
  if (xt == CUDNN_DATA_HALF) {
    if (wt != xt || yt != xt || (ct != CUDNN_DATA_HALF && ct != CUDNN_DATA_FLOAT) ||
        p.w->format != CUDNN_TENSOR_NCHW)
      return CUDNN_STATUS_NOT_SUPPORTED;
    return CUDNN_STATUS_SUCCESS;
  }
  if (is_int8_vec(xt)) {
    // Two spatial axes are required because filter_offset splits an INT8x32 tap by dims[2] and
    // dims[3] alone. The output may be the same int8 vector type or float.
    if (wt != xt || (yt != xt && yt != CUDNN_DATA_FLOAT) || ct != CUDNN_DATA_INT32 ||
        p.spatial != 2)
      return CUDNN_STATUS_NOT_SUPPORTED;
    // Filters are addressed in whole channel vectors. With INT8x4 and cg = 6, cg / 4 would give 1,
    // and channel 4 of filter 0 would share its offset with channel 0 of filter 1.
    if (p.cg % vec_width(xt) != 0) return CUDNN_STATUS_NOT_SUPPORTED;
    // The tensor-core layout holds whole groups of 32 filters of one group.
    if (p.reordered && (p.groups != 1 || p.k % 32 != 0)) return CUDNN_STATUS_NOT_SUPPORTED;
    return CUDNN_STATUS_SUCCESS;
  }
  return CUDNN_STATUS_NOT_SUPPORTED;
}

// Filter element (k, c within the group, tap) in elements of the data type.
int64_t filter_offset(const ConvProblem& p, int64_t k, int64_t c, int64_t tap) {
  const cudnnFilterStruct& w = *p.w;
  // Four channels sit side by side at each tap. With cg = 8, taps = 9, k = 1, c = 5 and tap = 2
  // this is ((1 * 2 + 1) * 9 + 2) * 4 + 1 = 117.
  if (w.dataType == CUDNN_DATA_INT8x4) return ((k * (p.cg / 4) + c / 4) * p.taps + tap) * 4 + c % 4;
  if (w.dataType == CUDNN_DATA_INT8x32) {
    const int64_t R = w.dims[2], S = w.dims[3];
    if (p.reordered) return imma_filter_offset(k, c, tap / S, tap % S, p.k, R, S);
    return vec32_filter_offset(k, c, tap / S, tap % S, p.cg / 32, R, S);
  }
  return (k * p.cg + c) * p.taps + tap;
}

// The layout is resolved here, so callers loop over plain (k, c, tap) whatever the data type. An
// int8 value is exact as a float, which lets run_columns cast it back to int32 without loss.
float filter_value(const ConvProblem& p, const void* w, int64_t k, int64_t c, int64_t tap) {
  const int64_t o = filter_offset(p, k, c, tap);
  switch (p.w->dataType) {
    case CUDNN_DATA_FLOAT:
      return static_cast<const float*>(w)[o];
    case CUDNN_DATA_HALF:
      return cnn_half_to_float(static_cast<const uint16_t*>(w)[o]);
    default:
      return (float)static_cast<const int8_t*>(w)[o];
  }
}

// Spatial geometry shared by both algorithms.
struct Geometry {
  int k;                      // axes
  int out[CUDNN_DIM_MAX];     // output extents
  int in[CUDNN_DIM_MAX];      // input extents
  int filt[CUDNN_DIM_MAX];    // filter extents
};

// Skips the two leading dimensions (image and channel, or the filter's k and c), so index 0 is the
// first spatial axis.
Geometry geometry(const ConvProblem& p) {
  Geometry g{};
  g.k = p.spatial;
  for (int i = 0; i < g.k; ++i) {
    g.out[i] = p.y->dims[i + 2];
    g.in[i] = p.x->dims[i + 2];
    g.filt[i] = p.w->dims[i + 2];
  }
  return g;
}

// Splits a row-major index into positions of the given extents.
void unravel(int64_t idx, const int* ext, int n, int* pos) {
  // The last axis varies fastest: index 7 in extents {3, 4} gives pos[1] = 3, then 7 / 4 = 1 gives
  // pos[0] = 1.
  for (int i = n - 1; i >= 0; --i) {
    pos[i] = (int)(idx % ext[i]);
    idx /= ext[i];
  }
}

// Input position read by output position `o` at filter tap `t`; false in
// the padding.
bool input_position(const ConvProblem& p, const Geometry& g, const int* o, const int* t, int* in) {
  for (int i = 0; i < g.k; ++i) {
    // True convolution flips the filter on each axis, so with extent 3, t = 0 uses the place of
    // tap 2. The weight is still read at the unflipped tap; only the input position moves.
    const int tap = p.conv->mode == CUDNN_CONVOLUTION ? g.filt[i] - 1 - t[i] : t[i];
    // With stride 2, pad 1 and dilation 1, output 0 at tap 0 reads -1, which is padding, and
    // output 1 at tap 0 reads 1. The arithmetic is 64-bit so large strides or dilations do not
    // overflow int.
    const int64_t v = (int64_t)o[i] * p.conv->strides[i] - p.conv->pads[i] +
                      (int64_t)tap * p.conv->dilations[i];
    // Axes before this one are already written to `in`, so callers may use it only when the result
    // is true.
    if (v < 0 || v >= g.in[i]) return false;
    in[i] = (int)v;
  }
  return true;
}

// Element offset of (n, channel c) at spatial position 0, and of a spatial
// position alone: their sum is host_dnn::elem_offset.
int64_t channel_part(const cudnnTensorStruct& d, int64_t n, int64_t c) {
  // Strides count whole vectors, so the vector index is scaled by v and the lane added last. With
  // v = 4, channel 6 is lane 2 of vector 1.
  const int v = vec_width(d.dataType);
  return (n * d.strides[0] + (c / v) * d.strides[1]) * v + c % v;
}

int64_t spatial_part(const cudnnTensorStruct& d, const int* sp, int k) {
  int64_t o = 0;
  for (int i = 0; i < k; ++i) o += (int64_t)sp[i] * d.strides[i + 2];
  return o * vec_width(d.dataType);
}

void run_direct(const ConvProblem& p, const void* x, const void* w, const ConvPlane& plane) {
  const Geometry g = geometry(p);
  const int64_t block = p.out_count < kDirectBlock ? p.out_count : kDirectBlock;
  // Offsets leave out image and channel, so one table serves all channels of a block. Rows are
  // packed at the current len, not at block, and the shorter last block must be written and read
  // with the same len.
  std::vector<int64_t> off((size_t)(p.taps * block));  // -1 in the padding
  for (int64_t n = 0; n < p.n; ++n)
    for (int64_t q0 = 0; q0 < p.out_count; q0 += block) {
      const int64_t len = block < p.out_count - q0 ? block : p.out_count - q0;
      parallel_range(p.taps, [&](int64_t tap) {
        int t[CUDNN_DIM_MAX];
        unravel(tap, g.filt, g.k, t);
        for (int64_t q = 0; q < len; ++q) {
          int o[CUDNN_DIM_MAX], in[CUDNN_DIM_MAX];
          unravel(q0 + q, g.out, g.k, o);
          off[(size_t)(tap * len + q)] =
              input_position(p, g, o, t, in) ? spatial_part(*p.x, in, g.k) : -1;
        }
      });
      parallel_range(p.k, [&](int64_t k) {
        const int64_t grp = k / p.kg;
        // Double also keeps int8 sums exact: a product is at most 16384 in magnitude, so 2^39 of
        // them fit below 2^53.
        std::vector<double> acc((size_t)len, 0.0);
        for (int64_t c = 0; c < p.cg; ++c) {
          const int64_t base = channel_part(*p.x, n, grp * p.cg + c);
          for (int64_t tap = 0; tap < p.taps; ++tap) {
            const double wv = filter_value(p, w, k, c, tap);
            // A NaN or infinity in x under a zero weight therefore does not reach the sum.
            if (wv == 0.0) continue;
            const int64_t* to = &off[(size_t)(tap * len)];
            for (int64_t q = 0; q < len; ++q)
              if (to[q] >= 0) acc[(size_t)q] += wv * load(*p.x, x, base + to[q]);
          }
        }
        // Called from inside the parallel loop, so calls for different k may overlap and the
        // callback has to tolerate that. acc lives only until the call returns.
        plane(n, k, q0, len, acc.data());
      });
    }
}

// Positions per column block for rows of `row_bytes`.
int64_t block_positions(const ConvProblem& p, int64_t row_bytes) {
  // For float with cg = 64 and a 3x3 filter a position takes 576 * 4 = 2304 bytes, so 8388608 /
  // 2304 gives 3640 positions. A plane of 12544 positions then runs as three full blocks and one
  // of 1624.
  int64_t b = kColumnCap / (row_bytes > 0 ? row_bytes : 1);
  // A block of zero positions would leave the callers' q0 loops standing still.
  if (b < 1) b = 1;
  return b < p.out_count ? b : p.out_count;
}

// Half data is lowered to float, so it takes 4 bytes like float; int8 stays at 1.
int64_t element_bytes(const ConvProblem& p) { return p.int8 ? 1 : 4; }

// Lowers positions [q0, q0 + len) of image n, group grp to rows of
// (channel, tap), each `len` long.
template <class T>
void lower(const ConvProblem& p, const Geometry& g, const void* x, int64_t n, int64_t grp,
           int64_t q0, int64_t len, T* col) {
  // Each item writes one row of its own, so workers never touch the same element. Row r stands for
  // (c, tap) = (r / taps, r % taps), the order the callers use for their filter matrices.
  parallel_range(p.cg * p.taps, [&](int64_t r) {
    const int64_t c = r / p.taps, tap = r % p.taps;
    const int64_t base = channel_part(*p.x, n, grp * p.cg + c);
    int t[CUDNN_DIM_MAX];
    unravel(tap, g.filt, g.k, t);
    T* row = col + r * len;
    for (int64_t q = 0; q < len; ++q) {
      int o[CUDNN_DIM_MAX], in[CUDNN_DIM_MAX];
      unravel(q0 + q, g.out, g.k, o);
      // Padding becomes a real zero in the column, so the product needs no mask, unlike run_direct
      // with its -1 entries.
      row[q] = input_position(p, g, o, t, in)
                   ? (T)load(*p.x, x, base + spatial_part(*p.x, in, g.k))
                   : (T)0;
    }
  });
}

void run_columns(const ConvProblem& p, const void* x, const void* w, void* workspace,
                 const ConvPlane& plane) {
  const Geometry g = geometry(p);
  const int64_t rows = p.cg * p.taps;
  // Must use the same row size as conv_workspace, since the caller's buffer was sized from it.
  const int64_t block = block_positions(p, rows * element_bytes(p));
  if (p.int8) {
    // The group's filter as a plain kg x rows matrix. Building it through filter_value undoes the
    // vector and reordered layouts once per group rather than in the inner loop.
    std::vector<int32_t> wm((size_t)(p.kg * rows));
    int8_t* col = static_cast<int8_t*>(workspace);
    for (int64_t grp = 0; grp < p.groups; ++grp) {
      for (int64_t k = 0; k < p.kg; ++k)
        for (int64_t c = 0; c < p.cg; ++c)
          for (int64_t tap = 0; tap < p.taps; ++tap)
            wm[(size_t)(k * rows + c * p.taps + tap)] =
                (int32_t)filter_value(p, w, grp * p.kg + k, c, tap);
      for (int64_t n = 0; n < p.n; ++n) {
        for (int64_t q0 = 0; q0 < p.out_count; q0 += block) {
          const int64_t len = block < p.out_count - q0 ? block : p.out_count - q0;
          // Refills the one shared column buffer, so the products of the previous block must be
          // finished before this runs.
          lower(p, g, x, n, grp, q0, len, col);
          parallel_range(p.kg, [&](int64_t k) {
            std::vector<int64_t> s((size_t)len, 0);
            for (int64_t r = 0; r < rows; ++r) {
              const int32_t wv = wm[(size_t)(k * rows + r)];
              if (wv == 0) continue;
              const int8_t* cr = col + r * len;
              for (int64_t q = 0; q < len; ++q) s[(size_t)q] += (int64_t)wv * cr[q];
            }
            std::vector<double> acc((size_t)len);
            // The 64-bit sum is narrowed to its low 32 bits, as an int32 accumulator would hold
            // it: 2147483648 becomes -2147483648. run_direct does not narrow.
            for (int64_t q = 0; q < len; ++q) acc[(size_t)q] = (double)(int32_t)s[(size_t)q];
            plane(n, grp * p.kg + k, q0, len, acc.data());
          });
        }
      }
    }
    return;
  }
  // out is sized for a full block but used as kg x len, so a shorter last block fills only its
  // front.
  std::vector<float> wm((size_t)(p.kg * rows)), out((size_t)(p.kg * block));
  float* col = static_cast<float*>(workspace);
  for (int64_t grp = 0; grp < p.groups; ++grp) {
    for (int64_t k = 0; k < p.kg; ++k)
      for (int64_t c = 0; c < p.cg; ++c)
        for (int64_t tap = 0; tap < p.taps; ++tap)
          wm[(size_t)(k * rows + c * p.taps + tap)] = filter_value(p, w, grp * p.kg + k, c, tap);
    for (int64_t n = 0; n < p.n; ++n) {
      for (int64_t q0 = 0; q0 < p.out_count; q0 += block) {
        const int64_t len = block < p.out_count - q0 ? block : p.out_count - q0;
        lower(p, g, x, n, grp, q0, len, col);
        // out (kg x len) = wm (kg x rows) * col (rows x len). The sums are formed in float, so
        // their low bits can differ from run_direct's double sums.
        detail::host_sgemm(true, false, false, (int)p.kg, (int)len, (int)rows, 1.0f, wm.data(),
                           (int)rows, col, (int)len, 0.0f, out.data(), (int)len);
        // Widens each row to double only because ConvPlane takes double; no precision is regained.
        parallel_range(p.kg, [&](int64_t k) {
          std::vector<double> acc((size_t)len);
          for (int64_t q = 0; q < len; ++q) acc[(size_t)q] = out[(size_t)(k * len + q)];
          plane(n, grp * p.kg + k, q0, len, acc.data());
        });
      }
    }
  }
}

// Row-major index of a spatial position.
int64_t ravel(const int* pos, const int* ext, int n) {
  int64_t idx = 0;
  // Inverse of unravel: {1, 3} in extents {3, 4} gives 1 * 4 + 3 = 7.
  for (int i = 0; i < n; ++i) idx = idx * ext[i] + pos[i];
  return idx;
}

// For dy positions [q0, q0 + len) and every tap, the dx position each one
// reaches (-1 in the padding): the adjoint of the forward's lowering.
void fold_targets(const ConvProblem& p, const Geometry& g, int64_t q0, int64_t len,
                  int64_t* off) {
  parallel_range(p.taps, [&](int64_t tap) {
    int t[CUDNN_DIM_MAX];
    unravel(tap, g.filt, g.k, t);
    for (int64_t q = 0; q < len; ++q) {
      int o[CUDNN_DIM_MAX], in[CUDNN_DIM_MAX];
      unravel(q0 + q, g.out, g.k, o);
      // The target is a dense index into a dx plane of the accumulator, not a strided tensor
      // offset as in run_direct's table.
      off[tap * len + q] = input_position(p, g, o, t, in) ? ravel(in, g.in, g.k) : -1;
    }
  });
}

// dx planes of image n, group grp: the sum over the group's dy channels and
// the taps, in double, one dx channel per worker.
void bwd_direct(const ConvProblem& p, const Geometry& g, const void* dy, const void* w, int64_t n,
                int64_t grp, int64_t in_count, std::vector<double>& acc) {
  const int64_t block = p.out_count < kDirectBlock ? p.out_count : kDirectBlock;
  std::vector<int64_t> off((size_t)(p.taps * block)), from((size_t)block);
  for (int64_t q0 = 0; q0 < p.out_count; q0 += block) {
    const int64_t len = block < p.out_count - q0 ? block : p.out_count - q0;
    fold_targets(p, g, q0, len, off.data());
    for (int64_t q = 0; q < len; ++q) {
      int o[CUDNN_DIM_MAX];
      unravel(q0 + q, g.out, g.k, o);
      // The dy offset depends on the position alone, so it is computed once per block and reused
      // for all taps and channels.
      from[(size_t)q] = spatial_part(*p.y, o, g.k);
    }
    // The split is over dx channels because every dy channel of the group adds to the same dx
    // plane. Each worker owns the in_count slice of its c, so the += below needs no locking.
    parallel_range(p.cg, [&](int64_t c) {
      double* a = &acc[(size_t)(c * in_count)];
      for (int64_t kk = 0; kk < p.kg; ++kk) {
        const int64_t k = grp * p.kg + kk;
        const int64_t base = channel_part(*p.y, n, k);
        for (int64_t tap = 0; tap < p.taps; ++tap) {
          const double wv = filter_value(p, w, k, c, tap);
          if (wv == 0.0) continue;
          const int64_t* to = &off[(size_t)(tap * len)];
          for (int64_t q = 0; q < len; ++q)
            if (to[q] >= 0) a[to[q]] += wv * load(*p.y, dy, base + from[(size_t)q]);
        }
      }
    });
  }
}

// The same through columns: col (cg * taps x len) = W_g^T (cg * taps x kg)
// * dy block (kg x len), then each column row folded into its dx channel.
void bwd_columns(const ConvProblem& p, const Geometry& g, const void* dy, const void* w,
                 void* workspace, int64_t n, int64_t grp, int64_t in_count,
                 std::vector<double>& acc) {
  const int64_t rows = p.cg * p.taps;
  // Four bytes per element, matching conv_bwd_data_workspace; the columns are float here.
  const int64_t block = block_positions(p, rows * 4);
  std::vector<float> wm((size_t)(p.kg * rows)), dyb((size_t)(p.kg * block));
  std::vector<int64_t> off((size_t)(p.taps * block));
  float* col = static_cast<float*>(workspace);
  // The same kg x rows matrix as in the forward. The transpose is left to host_sgemm below.
  for (int64_t k = 0; k < p.kg; ++k)
    for (int64_t c = 0; c < p.cg; ++c)
      for (int64_t tap = 0; tap < p.taps; ++tap)
        wm[(size_t)(k * rows + c * p.taps + tap)] = filter_value(p, w, grp * p.kg + k, c, tap);
  for (int64_t q0 = 0; q0 < p.out_count; q0 += block) {
    const int64_t len = block < p.out_count - q0 ? block : p.out_count - q0;
    // Gathers dy into a dense kg x len matrix, since y's own strides need not be packed.
    parallel_range(p.kg, [&](int64_t k) {
      const int64_t base = channel_part(*p.y, n, grp * p.kg + k);
      for (int64_t q = 0; q < len; ++q) {
        int o[CUDNN_DIM_MAX];
        unravel(q0 + q, g.out, g.k, o);
        dyb[(size_t)(k * len + q)] = load(*p.y, dy, base + spatial_part(*p.y, o, g.k));
      }
    });
    detail::host_sgemm(true, true, false, (int)rows, (int)len, (int)p.kg, 1.0f, wm.data(),
                       (int)rows, dyb.data(), (int)len, 0.0f, col, (int)len);
    fold_targets(p, g, q0, len, off.data());
    parallel_range(p.cg, [&](int64_t c) {
      double* a = &acc[(size_t)(c * in_count)];
      // Taps of one channel are folded serially because they can meet in one dx position: with
      // stride 1 and no padding, dy 0 at tap 1 and dy 1 at tap 0 both add to dx 1.
      for (int64_t tap = 0; tap < p.taps; ++tap) {
        const float* cr = col + (c * p.taps + tap) * len;
        const int64_t* to = &off[(size_t)(tap * len)];
        for (int64_t q = 0; q < len; ++q)
          if (to[q] >= 0) a[to[q]] += cr[q];
      }
    });
  }
}

}  // namespace

cudnnStatus_t conv_bwd_data_workspace(const ConvProblem& p, cudnnConvolutionBwdDataAlgo_t algo,
                                      size_t* bytes) {
  switch (algo) {
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_0:
      *bytes = 0;
      return CUDNN_STATUS_SUCCESS;
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_1: {
      // The same row size and block rule as bwd_columns, so the buffer holds exactly one full
      // block.
      const int64_t row = p.cg * p.taps * 4;
      *bytes = (size_t)(row * block_positions(p, row));
      return CUDNN_STATUS_SUCCESS;
    }
    // Known algorithms that are not offered are told apart from values outside the enum, which
    // give BAD_PARAM.
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_FFT:
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_FFT_TILING:
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_WINOGRAD:
    case CUDNN_CONVOLUTION_BWD_DATA_ALGO_WINOGRAD_NONFUSED:
      return CUDNN_STATUS_NOT_SUPPORTED;
    default:
      return CUDNN_STATUS_BAD_PARAM;
  }
}

void conv_bwd_data_run(const ConvProblem& p, cudnnConvolutionBwdDataAlgo_t algo, const void* dy,
                       const void* w, void* workspace, const ConvInPlane& plane) {
  const Geometry g = geometry(p);
  int64_t in_count = 1;
  for (int i = 0; i < g.k; ++i) in_count *= g.in[i];
  // Holds the dx planes of one group and is reused for every image and group.
  std::vector<double> acc((size_t)(p.cg * in_count));
  for (int64_t n = 0; n < p.n; ++n)
    for (int64_t grp = 0; grp < p.groups; ++grp) {
      // Both helpers only add to acc, block after block, so it has to be cleared here. dx
      // positions that no tap reaches are handed on as 0.
      std::fill(acc.begin(), acc.end(), 0.0);
      // Everything but ALGO_0 takes the column path, so algo must already have been accepted by
      // conv_bwd_data_workspace.
      if (algo == CUDNN_CONVOLUTION_BWD_DATA_ALGO_0)
        bwd_direct(p, g, dy, w, n, grp, in_count, acc);
      else
        bwd_columns(p, g, dy, w, workspace, n, grp, in_count, acc);
      // Runs on the calling thread after the group's sums are complete, one plane at a time,
      // unlike the forward's callback.
      for (int64_t c = 0; c < p.cg; ++c) plane(n, grp * p.cg + c, &acc[(size_t)(c * in_count)]);
    }
}

int64_t conv_out_extent(int64_t in, int filter, int pad, int stride, int dilation) {
  // Dilation spreads the taps: a filter of 3 spans 3 inputs at dilation 1 and 5 at dilation 2.
  const int64_t span = (int64_t)(filter - 1) * dilation + 1;
  const int64_t room = in + 2 * (int64_t)pad - span;
  // Needs its own test because integer division truncates toward zero: room = -1 with stride 2
  // would give 0 + 1 = 1 output.
  if (room < 0) return 0;
  // With in = 224, filter 3, pad 1, stride 2 and dilation 1, room is 223 and the result is 223 / 2
  // + 1 = 112.
  return room / stride + 1;
}

cudnnStatus_t conv_check(const cudnnTensorStruct* x, const cudnnFilterStruct* w,
                         const cudnnConvolutionStruct* conv, const cudnnTensorStruct* y,
                         ConvProblem* out) {
  if (!x || !w || !conv || !y || !out) return CUDNN_STATUS_BAD_PARAM;
  if (x->nbDims == 0 || y->nbDims == 0 || w->nbDims == 0 || conv->arrayLength == 0)
    return CUDNN_STATUS_BAD_PARAM;
  const int nd = conv->arrayLength + 2;
  if (x->nbDims != nd || y->nbDims != nd || w->nbDims != nd) return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p{};
  p.x = x;
  p.w = w;
  p.conv = conv;
  p.y = y;
  p.spatial = conv->arrayLength;
  // A group count below 1 counts as one group, which also keeps the divisions below from dividing
  // by zero.
  p.groups = conv->groupCount < 1 ? 1 : conv->groupCount;
  p.n = x->dims[0];
  p.c = x->dims[1];
  p.k = w->dims[0];
  p.cg = w->dims[1];
  // The filter's second dimension is per group: 64 input channels in 4 groups need a filter with
  // 16.
  if (p.cg * p.groups != p.c || p.k % p.groups != 0) return CUDNN_STATUS_BAD_PARAM;
  if (y->dims[0] != p.n || y->dims[1] != p.k) return CUDNN_STATUS_BAD_PARAM;
  p.kg = p.k / p.groups;
  p.taps = 1;
  p.out_count = 1;
  for (int i = 0; i < p.spatial; ++i) {
    const int64_t e = conv_out_extent(x->dims[i + 2], w->dims[i + 2], conv->pads[i],
                                      conv->strides[i], conv->dilations[i]);
    // Also ensures that out_count is at least 1 in every accepted problem.
    if (e < 1 || e != y->dims[i + 2]) return CUDNN_STATUS_BAD_PARAM;
    p.taps *= w->dims[i + 2];
    p.out_count *= e;
  }
  p.int8 = is_int8_vec(x->dataType);
  // CUDNN_NO_REORDER means the convolution must not reorder because the filter and bias already
  // are, so this value turns the flag on.
  p.reordered = x->dataType == CUDNN_DATA_INT8x32 && conv->reorderType == CUDNN_NO_REORDER;
  // Comes last because it reads the fields set above. On any failure *out is left untouched.
  const cudnnStatus_t s = types_check(p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  *out = p;
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t conv_workspace(const ConvProblem& p, cudnnConvolutionFwdAlgo_t algo, size_t* bytes) {
  switch (algo) {
    case CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM:
      *bytes = 0;
      return CUDNN_STATUS_SUCCESS;
    case CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM:
    case CUDNN_CONVOLUTION_FWD_ALGO_GEMM: {
      // For int8 with cg = 64 and a 3x3 filter a row is 576 bytes and the cap allows 14563
      // positions, so a plane of 12544 fits in one block of 7225344 bytes.
      const int64_t row = p.cg * p.taps * element_bytes(p);
      *bytes = (size_t)(row * block_positions(p, row));
      return CUDNN_STATUS_SUCCESS;
    }
    case CUDNN_CONVOLUTION_FWD_ALGO_DIRECT:
    case CUDNN_CONVOLUTION_FWD_ALGO_FFT:
    case CUDNN_CONVOLUTION_FWD_ALGO_FFT_TILING:
    case CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD:
    case CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD_NONFUSED:
      return CUDNN_STATUS_NOT_SUPPORTED;
    default:
      return CUDNN_STATUS_BAD_PARAM;
  }
}

void conv_run(const ConvProblem& p, cudnnConvolutionFwdAlgo_t algo, const void* x, const void* w,
              void* workspace, const ConvPlane& plane) {
  // Any other algo goes to the columns and writes to workspace, so conv_workspace must have
  // accepted it first.
  if (algo == CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM)
    run_direct(p, x, w, plane);
  else
    run_columns(p, x, w, workspace, plane);
}

int64_t conv_out_offset(const ConvProblem& p, int64_t n, int64_t k, int64_t pos) {
  int ext[CUDNN_DIM_MAX], sp[CUDNN_DIM_MAX];
  for (int i = 0; i < p.spatial; ++i) ext[i] = p.y->dims[i + 2];
  // pos counts positions in row-major order; elem_offset then applies y's real strides, which may
  // be laid out differently.
  unravel(pos, ext, p.spatial, sp);
  return elem_offset(*p.y, n, k, sp);
}

cudnnStatus_t channel_desc_check(const ConvProblem& p, const cudnnTensorStruct* d) {
  if (!d || d->nbDims != p.y->nbDims) return CUDNN_STATUS_BAD_PARAM;
  if (d->dims[0] != 1 || d->dims[1] != p.k) return CUDNN_STATUS_BAD_PARAM;
  for (int i = 2; i < d->nbDims; ++i)
    if (d->dims[i] != 1) return CUDNN_STATUS_BAD_PARAM;
  // Only a half output takes half terms; float and int8 outputs both take float ones.
  const bool want_half = p.y->dataType == CUDNN_DATA_HALF;
  if (d->dataType != (want_half ? CUDNN_DATA_HALF : CUDNN_DATA_FLOAT))
    return CUDNN_STATUS_NOT_SUPPORTED;
  return CUDNN_STATUS_SUCCESS;
}

float channel_value(const ConvProblem& p, const cudnnTensorStruct& d, const void* data, int64_t k,
                    bool reordered_layout) {
  // The permuted index applies only when the caller asks for it and the filter is in the reordered
  // layout; otherwise channel k is read in plain order.
  const int64_t idx = reordered_layout && p.reordered ? imma_bias_offset(k) : k;
  return load(d, data, idx * d.strides[1]);
}

float fused_activation(const cudnnActivationStruct& a, float v) {
  // Returns before the NaN test, so identity passes NaN through whatever a.nan says. Every other
  // mode is treated as RELU.
  if (a.mode == CUDNN_ACTIVATION_IDENTITY) return v;
  // Only NaN differs from itself. Without this line NaN would fail v > 0 below and become 0 even
  // when propagation is set.
  if (v != v) return a.nan == CUDNN_PROPAGATE_NAN ? v : 0.0f;
  return v > 0.0f ? v : 0.0f;
}

}  // namespace host_dnn
}  // namespace qdev
