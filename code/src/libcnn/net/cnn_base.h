// Base services of the first CNN engine that the net and every layer unit
// use: carving caller memory, reading hyper-parameter text and stored
// parameter blobs, blob sizes, and precision / layout conversions.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_status.h"

extern "C" {

// ---------------------------------------------------------------- memory
// Sets a carving record over [start, end) with its cursor; a null record is
// ignored. Every block is laid through it before it is carved.
void CNN_init_buffer(cnn_allocator* alloc, void* start, void* end, void* cursor);

// Aligns the cursor up (alignment a power of two; 0 counts as 1) and carves
// size bytes; null with the allocator unchanged when they do not fit. The
// zero fill writes through the host, so it is for host blocks only.
void* CNN_alloc_buffer(cnn_allocator* alloc, uint64_t size, uint32_t alignment, int32_t zero);

// Carves round128(cnn_blob_data_size) bytes of host and/or device data; a
// null allocator leaves that pointer null. Clears gpu_half_data.
int32_t cnn_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                              uint32_t host_align, uint32_t device_align);
int32_t cnn_alloc_blob_data(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                            uint32_t host_align, uint32_t device_align);
int32_t cnn_alloc_blob_buffer_optional(cnn_blob* blob, cnn_allocator* host, cnn_allocator* device,
                                       uint32_t host_align, uint32_t device_align);

void CNN_BASE_set_mem_tab(mem_tab* tab, uint64_t size, int32_t alignment, int32_t kind,
                          int32_t location);

// ---------------------------------------------------------------- hyper-parameters
// Text is "key:value,key:value,...". Returns the position of the key (the
// value starts key length + 1 further on), or null. A key only matches at the
// start of the text or after a comma or blank, and must be followed by ':'.
const char* CNN_BASE_find_param(const char* text, const char* key);

// Value readers on top of CNN_BASE_find_param: 1 read, 0 key absent,
// 0x80000031 value unreadable. Numbers are read in the "C" conventions
// whatever the process locale; words stop at ',', blank or the end and must
// fit cap - 1 characters.
int32_t CNN_BASE_read_int(const char* text, const char* key, int32_t* value);
int32_t CNN_BASE_read_float(const char* text, const char* key, float* value);
int32_t CNN_BASE_read_word(const char* text, const char* key, char* word, int32_t cap);

int32_t CNN_BASE_get_fl_params(const char* text, int32_t* fl_layer_in, int32_t* fl_layer_out,
                               int32_t* fl_params);

int32_t CNN_BASE_parse_conv_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                   int32_t* pad_w, int32_t* pad_h, int32_t* stride_w,
                                   int32_t* stride_h, int32_t* dilation_w, int32_t* dilation_h);

int32_t CNN_BASE_parse_conv3d_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                     int32_t* kernel_l, int32_t* pad_w, int32_t* pad_h,
                                     int32_t* pad_l, int32_t* stride_w, int32_t* stride_h,
                                     int32_t* stride_l, int32_t* dilation_w, int32_t* dilation_h,
                                     int32_t* dilation_l);

int32_t CNN_BASE_parse_deconv_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                     int32_t* kernel_l, int32_t* pad_w, int32_t* pad_h,
                                     int32_t* pad_l, int32_t* stride_w, int32_t* stride_h,
                                     int32_t* stride_l, int32_t* dilation_w, int32_t* dilation_h,
                                     int32_t* dilation_l, int32_t* out_l, int32_t* out_h,
                                     int32_t* out_w, int32_t* out_size_flag);

// ---------------------------------------------------------------- parameter blobs
// Called with the blob and its stored values (4-byte elements, n*c*h*w of them).
typedef int32_t (*cnn_blob_init_fn)(cnn_blob* blob, const void* values);

// Stored data: {i32 count; per blob i32 dims[4] (dims[5] for the 5-D form),
// then the values}. data_size bounds every read; a count other than expected,
// a negative dimension or a blob running past data_size gives 0x80000031.
int32_t CNN_BASE_init_blobs(const void* data, uint64_t data_size, cnn_blob* blobs, int32_t expected,
                            int32_t type, const cnn_blob_init_fn* init_funcs);
int32_t CNN_BASE_init_blobs_5d(const void* data, uint64_t data_size, cnn_blob* blobs,
                               int32_t expected, int32_t type, const cnn_blob_init_fn* init_funcs);

int32_t cnn_blob_load_data(cnn_blob* blob, const void* values);
int32_t cnn_init_one_bias_blob(cnn_blob* blob, const void* values);
// Stored int8 codes (weights of the fixed-point types): 0x80000031 when a
// value truncated toward zero falls outside -128 .. 127, which the int8
// conversion would wrap; the load form then loads as cnn_blob_load_data.
int32_t cnn_blob_check_int8_codes(cnn_blob* blob, const void* values);
int32_t cnn_blob_load_int8_codes(cnn_blob* blob, const void* values);

// ---------------------------------------------------------------- sizes and predicates
// Element counts are 32-bit as the layers use them; a negative dimension or a
// count beyond INT32_MAX gives -1. Byte sizes are 64-bit; a shape that cannot
// be sized (negative dimension) gives UINT64_MAX so that it never fits a block.
int32_t cnn_blob_count(const cnn_blob* blob);
int32_t cnn_blob_count_range(const cnn_blob* blob, int32_t first, int32_t last);
uint64_t cnn_blob_size_by_type(const cnn_blob* blob);
uint64_t cnn_blob_data_size(const cnn_blob* blob);
uint64_t cnn_blob_int8_size(const cnn_blob* blob, int32_t vec_align);
uint64_t cnn_blob_padded_count(const cnn_blob* blob);
void* cnn_blob_ptr_at(const cnn_blob* blob, int32_t n, int32_t c, int32_t h, int32_t w);
int32_t cnn_blob_elem_size(int32_t type);

int32_t CNN_BASE_get_vec_align(int32_t hw_type);
int32_t CNN_BASE_is_half(int32_t setting);
bool cnn_is_vec_format(int32_t format);
int32_t cnn_is_int8_or_half(int32_t code);
int32_t cnn_return_ok(void);

// ---------------------------------------------------------------- conversions
int32_t cnn_blob_float2half(cnn_blob* blob, qdev::cudaStream_t stream);
int32_t cnn_blob_half2float(cnn_blob* blob, qdev::cudaStream_t stream);

int32_t CNN_BASE_zip_nchw_vec(cnn_blob* blob, void* tmp, qdev::cudaStream_t stream,
                              int32_t packing);
int32_t CNN_BASE_unzip_nchw_vec(const cnn_blob* blob, float* dst, qdev::cudaStream_t stream,
                                int32_t packing);
int32_t CNN_BASE_unzip_nchw_vec_int8(const cnn_blob* blob, void* dst, int32_t target_fl,
                                     qdev::cudaStream_t stream, int32_t packing, int32_t ext);
int32_t CNN_BASE_Trim_int8_vec(cnn_blob* blob, void* dst, int32_t fl, qdev::cudaStream_t stream,
                               int32_t target_packing, int32_t ext);
int32_t CNN_BASE_Trim_float2char(const cnn_blob* blob, void* dst, int32_t fl,
                                 qdev::cudaStream_t stream, int32_t ext);
int32_t CNN_BASE_Trim_char_fl(cnn_blob* blob, int32_t target_fl, qdev::cudaStream_t stream,
                              int32_t ext);
int32_t CNN_BASE_trim_float2char_vec(cnn_blob* blob, void* dst, int32_t bits, int32_t fl,
                                     qdev::cudaStream_t stream);
int32_t CNN_BASE_trim_params_char2float(cnn_blob* blob, int32_t fl, qdev::cudaStream_t stream);
int32_t CNN_BASE_trim_params_char2float_plain(cnn_blob* blob, int32_t fl,
                                              qdev::cudaStream_t stream);
int32_t CNN_BASE_trim_params_char2float_blob(cnn_blob* weights, const cnn_blob* bias_alpha,
                                             int32_t fl, qdev::cudaStream_t stream);
int32_t CNN_BASE_trim_params_char2float_range(cnn_blob* weights, const cnn_blob* alpha, int32_t fl,
                                              int32_t groups, qdev::cudaStream_t stream);
int32_t CNN_BASE_add_bias_alpha_trim_vec(const float* acc, const float* bias, const float* alpha,
                                         int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                                         int32_t bias_flag, int32_t relu_flag,
                                         qdev::cudaStream_t stream, int32_t vec_align, int32_t ext);

}  // extern "C"
