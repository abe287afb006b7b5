#pragma once
// GPU build only: the GPU context record, the mappings of CUDA runtime,
// cuBLAS and cuDNN statuses to engine codes, and the binding of a context to
// a net's layer context.
#include <stdint.h>

#include <cublas_v2.h>
#include <cudnn.h>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCUDA_CONTEXT_MEM_SIZE = 256,
  ZRKCUDA_CONTEXT_ALIGNMENT = 128,
  ZRKCUDA_TENSOR_DESC_COUNT = 4,
};

// Laid into the caller's host block, zero-filled. The descriptors are scratch
// that the layers reconfigure before each library call.
struct ZRKCUDA_CONTEXT {
  cudnnHandle_t cudnn;
  cudnnTensorDescriptor_t tensor_desc[ZRKCUDA_TENSOR_DESC_COUNT];
  cudnnFilterDescriptor_t filter_desc;
  cudnnLRNDescriptor_t lrn_desc;
  cudnnConvolutionDescriptor_t conv_desc;
  cudnnPoolingDescriptor_t pool_desc;
  cudnnActivationDescriptor_t act_desc;
  cublasHandle_t cublas;
};

// Library status → engine code (0 for success). The argument is the
// library's status value (cudaError_t, cublasStatus_t, cudnnStatus_t).
int32_t zrkcnn_cuda_status_to_code(int32_t status);
int32_t zrkcnn_cublas_status_to_code(int32_t status);
int32_t zrkcnn_cudnn_status_to_code(int32_t status);

// The cuDNN half of ZRKCUDA_Create / ZRKCUDA_Destroy. Create stops at the
// first failing call (its field stays NULL; earlier parts stay alive).
// Destroy keeps a field whose destroy failed, so a later call retries it.
int32_t zrkcnn_cudnn_context_create(ZRKCUDA_CONTEXT* context);
int32_t zrkcnn_cudnn_context_destroy(ZRKCUDA_CONTEXT* context);

// Copies the context's handles into a net's layer context and carves the
// net's workspace (ZRKCNN_GPU_WORKSPACE bytes) from its device pool.
int32_t zrkcnn_bind_gpu_context(ZRKCNN_LAYER_CTX* layer_ctx, ZRKCUDA_CONTEXT* context,
                                ZRKCNN_POOL* device_pool);

// Element-wise activation launchers (one thread per element, 512 per block).
int32_t zrkcnn_gpu_relu_leaky(const float* input, float* output, int32_t data_type,
                              uint64_t count, float slope);
// plane_size = H*W of the top: element e takes slope (e / plane_size) mod slope_count.
int32_t zrkcnn_gpu_prelu(const float* input, float* output, int32_t data_type, uint64_t count,
                         const float* slopes, uint64_t slope_count, uint64_t plane_size);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCUDA_CONTEXT) <= ZRKCUDA_CONTEXT_MEM_SIZE,
              "the GPU context fits its memory-table entry");
#endif
