// im2col, col2im, fused bias/rectifier pass and the window copy of the CPU
// convolution forwards.
#include "zrkcnn/cpu/conv_im2col.h"

#include <cstring>

namespace {

// Output columns ox with 0 <= ox*stride + offset < size: [*lo, *hi).
void valid_range(int64_t offset, int64_t stride, int64_t size, int64_t count, int64_t* lo,
                 int64_t* hi) {
  // Both bounds are rounded-up divisions. Offset -1, stride 2, size 5, count 3 gives a = 2/2 = 1
  // and b = 7/2 = 3: columns 1 and 2 read pixels 1 and 3, while column 0 would read pixel -1.
  int64_t a = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
  int64_t b = size - offset <= 0 ? 0 : (size - offset + stride - 1) / stride;
  if (b > count) b = count;
  // An empty range becomes lo == hi within 0..count, so callers can loop over it without a test of
  // their own.
  if (a > b) a = b;
  *lo = a;
  *hi = b;
}

}  // namespace

extern "C" {

void zrkcnn_im2col(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                   int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                   int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                   int32_t out_h, int32_t out_w, float* col) {
  zrkcnn_im2col_rows(image, channels, in_h, in_w, kernel_h, kernel_w, pad_top, pad_left, stride_h,
                     stride_w, dilation_h, dilation_w, out_h, out_w, 0, out_h, col);
}

void zrkcnn_im2col_rows(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                        int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                        int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                        int32_t out_h, int32_t out_w, int32_t row0, int32_t row1, float* col) {
  if (out_w <= 0) return;
  // Rows are clamped before they become column numbers. A reversed or empty band ends up with col0
  // >= col1 and writes nothing.
  if (row0 < 0) row0 = 0;
  if (row1 > out_h) row1 = out_h;
  zrkcnn_im2col_cols(image, channels, in_h, in_w, kernel_h, kernel_w, pad_top, pad_left, stride_h,
                     stride_w, dilation_h, dilation_w, out_h, out_w, (int64_t)row0 * out_w,
                     (int64_t)row1 * out_w, col);
}

void zrkcnn_im2col_cols(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                        int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                        int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                        int32_t out_h, int32_t out_w, int64_t col0, int64_t col1, float* col) {
  if (channels <= 0 || out_h <= 0 || out_w <= 0 || kernel_h <= 0 || kernel_w <= 0) return;
  const int64_t plane = (int64_t)in_h * in_w, out_plane = (int64_t)out_h * out_w;
  if (col0 < 0) col0 = 0;
  if (col1 > out_plane) col1 = out_plane;
  if (col0 >= col1) return;
  // Output rows the band touches; the first and last may be partial.
  const int64_t y0 = col0 / out_w, y1 = (col1 - 1) / out_w + 1;
  float* dst = col;
  for (int32_t c = 0; c < channels; ++c) {
    const float* src = image + c * plane;
    for (int32_t i = 0; i < kernel_h; ++i) {
      for (int32_t j = 0; j < kernel_w; ++j) {
        // The horizontal offset depends on j alone, so the range of columns that hit the image is
        // found once here and reused for every output row.
        const int64_t col_off = (int64_t)j * dilation_w - pad_left;
        int64_t x_lo, x_hi;
        valid_range(col_off, stride_w, in_w, out_w, &x_lo, &x_hi);
        for (int64_t oy = y0; oy < y1; ++oy) {
          float* row = dst + oy * out_w;
          const int64_t a = col0 - oy * out_w > 0 ? col0 - oy * out_w : 0;
          const int64_t b = col1 - oy * out_w < out_w ? col1 - oy * out_w : out_w;
          const int64_t r = oy * stride_h - pad_top + (int64_t)i * dilation_h;
          // The whole segment reads above or below the image. It is zeroed, not skipped, because
          // the matrix is not cleared beforehand.
          if (r < 0 || r >= in_h) {
            std::memset(row + a, 0, (size_t)(b - a) * sizeof(float));
            continue;
          }
          const float* line = src + r * in_w;
          // Clamping gives a <= lo <= hi <= b, so the zero, copy and zero runs below write each
          // column of the segment exactly once. With valid range [1, 4) and segment [3, 5), column
          // 3 is copied and column 4 zeroed.
          const int64_t lo = x_lo > a ? (x_lo < b ? x_lo : b) : a;
          const int64_t hi = x_hi < b ? (x_hi > lo ? x_hi : lo) : b;
          for (int64_t ox = a; ox < lo; ++ox) row[ox] = 0.0f;
          // At stride 1 the source pixels are consecutive and one block copy does the work. The hi
          // > lo test avoids forming a source pointer for an empty run, where it could lie outside
          // the image.
          if (stride_w == 1) {
            if (hi > lo)
              std::memcpy(row + lo, line + lo + col_off, (size_t)(hi - lo) * sizeof(float));
          } else {
            for (int64_t ox = lo; ox < hi; ++ox) row[ox] = line[ox * stride_w + col_off];
          }
          for (int64_t ox = hi; ox < b; ++ox) row[ox] = 0.0f;
        }
        // Advances one matrix row per kernel position, whatever the band covers, which keeps `dst`
        // on whole-matrix positions.
        dst += out_plane;
      }
    }
  }
}

void zrkcnn_col2im(const float* col, int32_t channels, int32_t full_h, int32_t full_w,
                   int32_t kernel_h, int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                   int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                   int32_t col_h, int32_t col_w, float* image) {
  if (channels <= 0 || full_h <= 0 || full_w <= 0) return;
  const int64_t plane = (int64_t)full_h * full_w;
  // Clearing comes before the kernel and column checks, so an empty column matrix still yields a
  // zero image; the additions below also rely on it.
  std::memset(image, 0, (size_t)(plane * channels) * sizeof(float));
  if (kernel_h <= 0 || kernel_w <= 0 || col_h <= 0 || col_w <= 0) return;
  const int64_t col_plane = (int64_t)col_h * col_w;
  const float* src = col;
  for (int32_t c = 0; c < channels; ++c) {
    float* dst = image + c * plane;
    for (int32_t i = 0; i < kernel_h; ++i) {
      for (int32_t j = 0; j < kernel_w; ++j) {
        const int64_t col_off = (int64_t)j * dilation_w - pad_w;
        int64_t x_lo, x_hi;
        valid_range(col_off, stride_w, full_w, col_w, &x_lo, &x_hi);
        for (int32_t y = 0; y < col_h; ++y) {
          const int64_t r = (int64_t)y * stride_h - pad_h + (int64_t)i * dilation_h;
          if (r < 0 || r >= full_h) continue;
          const float* line = src + (int64_t)y * col_w;
          float* out = dst + r * full_w;
          // Different kernel positions can add to one pixel: at stride 1 without padding, j 0 with
          // x 1 and j 1 with x 0 both reach pixel 1. Work could be divided by channel without
          // sharing pixels, but not by kernel position.
          for (int64_t x = x_lo; x < x_hi; ++x) out[x * stride_w + col_off] += line[x];
        }
        src += col_plane;
      }
    }
  }
}

void zrkcnn_conv_bias_act(float* data, const float* bias, int32_t relu, float slope,
                          int32_t channels, int64_t plane) {
  if (channels <= 0 || plane <= 0 || (!bias && !relu)) return;
  for (int32_t c = 0; c < channels; ++c) {
    float* p = data + (int64_t)c * plane;
    // Adding and mapping in one pass gives the rectifier the biased value: p -3, bias 1 and slope
    // 0.5 give -2, then -1. A slope of 0 makes it a plain rectifier.
    if (bias && relu) {
      const float b = bias[c];
      for (int64_t i = 0; i < plane; ++i) {
        const float y = p[i] + b;
        p[i] = y > 0.0f ? y : y * slope;
      }
    } else if (bias) {
      const float b = bias[c];
      for (int64_t i = 0; i < plane; ++i) p[i] += b;
    } else {
      for (int64_t i = 0; i < plane; ++i) p[i] = p[i] > 0.0f ? p[i] : p[i] * slope;
    }
  }
}

void zrkcnn_crop_planes(const float* src, int32_t channels, int32_t src_h, int32_t src_w,
                        float* dst, int32_t out_h, int32_t out_w) {
  // A window larger than the source returns with `dst` untouched.
  if (channels <= 0 || out_h <= 0 || out_w <= 0 || out_h > src_h || out_w > src_w) return;
  for (int32_t c = 0; c < channels; ++c) {
    const float* s = src + (int64_t)c * src_h * src_w;
    float* d = dst + (int64_t)c * out_h * out_w;
    // Source rows step by src_w and output rows by out_w, so the result is packed: with widths 6
    // and 4, row 1 is read from 6 and written at 4. The block copy requires that `src` and `dst`
    // do not overlap.
    for (int32_t y = 0; y < out_h; ++y)
      std::memcpy(d + (int64_t)y * out_w, s + (int64_t)y * src_w, (size_t)out_w * sizeof(float));
  }
}

}  // extern "C"
