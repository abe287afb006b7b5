// Records shared by the Pooling unit's model, shape and forward files.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

struct pooling_model {
  int32_t pool;  // 0 max, 1 average
  int32_t ceil_mode;
  int32_t pad_h, pad_w, pad_l;
  int32_t stride_h, stride_w, stride_l;
  int32_t kernel_h, kernel_w, kernel_l;
  int32_t dilation_h, dilation_w, dilation_l;
  int32_t fl_layer_out;  // -1: keep the input's description
  int32_t is_3d;
  int32_t negative_expand;
  int32_t fixed_out;  // 3-D: the output size is given
  int32_t out_l, out_w, out_h;
};
static_assert(sizeof(pooling_model) <= 128, "pooling_model fits its record");

struct pooling_instance {
  pooling_model* model;
  int32_t in_h, in_w, in_l;
  int32_t out_h, out_w, out_l;
};
static_assert(sizeof(pooling_instance) <= 128, "pooling_instance fits its record");

extern "C" {

int32_t CNN_POOL_create_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                              cnn_allocator* alloc, void** model);
int32_t CNN_POOL_compute_in_out_shape(pooling_instance* inst, cnn_layer* layer);
// What the pooling roads run, by format, type, hardware and top count: 1, or
// 0x86004E21. Read by instance sizing, creation, reshape and the forward.
int32_t cnn_pool_limits(const pooling_model* m, const cnn_layer* layer);

int32_t cnn_pooling_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type, int32_t n,
                                  int32_t c, int32_t h, int32_t w, int32_t n_out, int32_t c_out,
                                  int32_t h_out, int32_t w_out, int32_t kernel_h, int32_t kernel_w,
                                  int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                  int32_t mode);
int32_t cnn_max_pooling_forward_cudnn_tensor_core(cuda_handle* ctx, const void* x, void* y,
                                                  int32_t type, int32_t n, int32_t c, int32_t h,
                                                  int32_t w, int32_t n_out, int32_t c_out,
                                                  int32_t h_out, int32_t w_out, int32_t kernel_h,
                                                  int32_t kernel_w, int32_t stride_h,
                                                  int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                                  int32_t mode);
int32_t cnn_3d_pooling_forward_cuda(pooling_instance* inst, cnn_layer* layer);
int32_t cnn_pooling_3d_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                     int32_t n, int32_t c, int32_t l, int32_t h, int32_t w,
                                     int32_t n_out, int32_t c_out, int32_t l_out, int32_t h_out,
                                     int32_t w_out, int32_t kernel_l, int32_t kernel_h,
                                     int32_t kernel_w, int32_t stride_l, int32_t stride_h,
                                     int32_t stride_w, int32_t pad_l, int32_t pad_h, int32_t pad_w,
                                     int32_t mode);

}  // extern "C"

// The parameter reader behind model creation.
int32_t CNN_POOL_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                            pooling_model* model);

// pool 0 for "max...", 1 for "ave..." (case ignored), else 0x80000031; shared by
// both pooling units.
int32_t cnn_pool_read_mode(const char* text, int32_t* pool);
