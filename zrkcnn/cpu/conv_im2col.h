#pragma once
// Column-matrix helpers of the CPU convolution and deconvolution forwards.
// Planes are channel-major float32; every index is computed in 64 bits.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// col[((c*kernel_h + i)*kernel_w + j) * (out_h*out_w) + oy*out_w + ox] =
// image[c][oy*stride_h - pad_top + i*dilation_h][ox*stride_w - pad_left + j*dilation_w],
// 0 outside the in_h x in_w image. Pads may be negative.
void zrkcnn_im2col(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                   int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                   int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                   int32_t out_h, int32_t out_w, float* col);

// Output rows row0 .. row1 - 1 of the same column matrix (col is the whole
// matrix's start; nothing else is written), so that bands of rows can fill it
// in parallel with the bytes of the whole call.
void zrkcnn_im2col_rows(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                        int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                        int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                        int32_t out_h, int32_t out_w, int32_t row0, int32_t row1, float* col);

// Columns col0 .. col1 - 1 (out_h*out_w of them in all, row-major over the
// output plane) of every row of the same column matrix, col being the whole
// matrix's start; nothing else is written. A band need not hold whole output
// rows, so column bands of any width can fill the matrix in parallel.
void zrkcnn_im2col_cols(const float* image, int32_t channels, int32_t in_h, int32_t in_w,
                        int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                        int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                        int32_t out_h, int32_t out_w, int64_t col0, int64_t col1, float* col);

// Clears the channels x full_h x full_w image, then adds every column-matrix
// value (rows (c*kernel_h + i)*kernel_w + j, columns y*col_w + x) at
// [c][y*stride_h - pad_h + i*dilation_h][x*stride_w - pad_w + j*dilation_w]
// when that lies inside; in the order c, i, j, y, x.
void zrkcnn_col2im(const float* col, int32_t channels, int32_t full_h, int32_t full_w,
                   int32_t kernel_h, int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                   int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                   int32_t col_h, int32_t col_w, float* image);

// Bias and rectifier over channels x plane values: bias (or NULL) adds
// bias[c]; relu != 0 then maps y to y when y > 0, else y * slope.
void zrkcnn_conv_bias_act(float* data, const float* bias, int32_t relu, float slope,
                          int32_t channels, int64_t plane);

// Top-left out_h x out_w window of each src_h x src_w plane (out sizes at most
// the source sizes).
void zrkcnn_crop_planes(const float* src, int32_t channels, int32_t src_h, int32_t src_w,
                        float* dst, int32_t out_h, int32_t out_w);

#ifdef __cplusplus
}
#endif
