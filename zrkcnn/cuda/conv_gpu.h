#pragma once
// GPU build: launchers of the convolution family's CUDA kernels (column
// path, bias, col2im, window copy).
// Launchers run on the default stream without synchronising and return the
// launch status mapped to engine codes; the data-type argument must be 1
// (float32), else 0x10000000.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One work item per (channel, output row, output column), 512 per block.
int32_t zrkcnn_im2col_gpu(const float* image, int32_t data_type, int32_t channels, int32_t in_h,
                          int32_t in_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                          int32_t pad_w, int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                          int32_t dilation_w, int32_t out_h, int32_t out_w, float* col);
int32_t zrkcnn_tf_im2col_gpu(const float* image, int32_t data_type, int32_t channels, int32_t in_h,
                             int32_t in_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_top,
                             int32_t pad_bottom, int32_t pad_left, int32_t pad_right,
                             int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                             int32_t dilation_w, int32_t out_h, int32_t out_w, float* col);

// bias[c] added to every element of channel c of `batch` images of
// channels x plane values (32 x 32 threads per block).
int32_t zrkcnn_gpu_conv_addbias(float* top, const float* bias, int32_t data_type, int32_t plane,
                                int32_t channels, int32_t batch);
int32_t zrkcnn_gpu_deconv_addbias(float* data, const float* bias, int32_t data_type, int32_t plane,
                                  int32_t channels);

// The CPU col2im's result (cleared image plus the columns added in), one
// work item per image element gathering its columns.
int32_t zrkcnn_col2im_gpu(const float* col, int32_t data_type, int32_t channels, int32_t full_h,
                          int32_t full_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                          int32_t pad_w, int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                          int32_t dilation_w, int32_t col_h, int32_t col_w, float* image);

// Top-left top_h x top_w window of each full_h x full_w plane.
int32_t zrkcnn_crop_gpu(const float* full, float* top, int32_t channels, int32_t full_h,
                        int32_t full_w, int32_t top_h, int32_t top_w);

#ifdef __cplusplus
}
#endif
