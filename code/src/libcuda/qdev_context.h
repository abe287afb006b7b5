// The net's GPU context (cuda_handle) and the memory helpers around it. The
// context is laid in a caller block; on the host back end its handles are
// the host back end's, so the same code runs there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_blas.h"
#include "libcuda/qdev_dnn.h"
#include "libcuda/qdev_runtime.h"

enum { CUDA_HANDLE_RNN_DESC_NUM = 128, CUDA_HANDLE_SIZE = 2432, CUDA_HANDLE_ALIGN = 128 };

// Stream kind of a record whose stream belongs to the caller's instance.
enum { CNN_STREAM_KIND_OWN = 2 };

// A stream binding: the caller's kind, the flag derived from it (1: copies
// and fills go on the stream, followed by a synchronisation where the host
// needs the result) and the stream.
struct cnn_stream_record {
  int32_t kind;
  int32_t stream_flag;
  qdev::cudaStream_t qor_stream_handle;
};
static_assert(sizeof(cnn_stream_record) == 16, "cnn_stream_record layout");
static_assert(offsetof(cnn_stream_record, stream_flag) == 4, "cnn_stream_record layout");
static_assert(offsetof(cnn_stream_record, qor_stream_handle) == 8, "cnn_stream_record layout");

// cuDNN handle, shared work space and the descriptors every layer re-describes.
struct cnn_cudnn_handle {
  qdev::cudnnHandle_t cudnn_handle;
  void* cudnn_mem;
  uint64_t cudnn_mem_size;
  qdev::cudnnTensorDescriptor_t srcTensorDesc;
  qdev::cudnnTensorDescriptor_t dstTensorDesc;
  qdev::cudnnTensorDescriptor_t biasTensorDesc;
  qdev::cudnnTensorDescriptor_t alphaTensorDesc;
  qdev::cudnnFilterDescriptor_t filterDesc;
  qdev::cudnnConvolutionDescriptor_t convDesc;
  qdev::cudnnPoolingDescriptor_t poolingDesc;
  qdev::cudnnActivationDescriptor_t activationDesc;
  qdev::cudnnFusedOpsConstParamPack_t convConstPack;
  qdev::cudnnFusedOpsVariantParamPack_t convVarPack;
  qdev::cudnnFusedOpsPlan_t convPlan;
  qdev::cudnnTensorDescriptor_t curnn_xDest[CUDA_HANDLE_RNN_DESC_NUM];
  qdev::cudnnTensorDescriptor_t curnn_yDest[CUDA_HANDLE_RNN_DESC_NUM];
  qdev::cudnnTensorDescriptor_t curnn_hxDesc;
  qdev::cudnnTensorDescriptor_t curnn_cxDesc;
  qdev::cudnnTensorDescriptor_t curnn_hyDesc;
  qdev::cudnnTensorDescriptor_t curnn_cyDesc;
  qdev::cudnnDropoutDescriptor_t curnn_dropoutDesc;
  qdev::cudnnRNNDescriptor_t curnn_rnnDesc;
  qdev::cudnnFilterDescriptor_t curnn_wDesc;
  // Whole-sequence input and output of the RNN forward.
  qdev::cudnnRNNDataDescriptor_t curnn_xData;
  qdev::cudnnRNNDataDescriptor_t curnn_yData;
};

struct cnn_cublas_handle {
  qdev::cublasHandle_t cublas_handle;
};

// Tag of a live context: handles of another kind or released ones are
// told apart by it before any descriptor is used.
enum : uint32_t { CUDA_HANDLE_TAG = 0x58544343u };  // "CCTX"

struct alignas(CUDA_HANDLE_ALIGN) cuda_handle {
  cnn_cudnn_handle cudnn_handle;
  cnn_cublas_handle cublas_handle;
  cnn_stream_record stream;
  uint32_t tag;  // CUDA_HANDLE_TAG from QORCUDA_Create to QORCUDA_Release
  uint8_t reserved[CUDA_HANDLE_SIZE - sizeof(cnn_cudnn_handle) - sizeof(cnn_cublas_handle) -
                   sizeof(cnn_stream_record) - sizeof(uint32_t)];
};
static_assert(sizeof(cuda_handle) == CUDA_HANDLE_SIZE, "cuda_handle layout");
static_assert(alignof(cuda_handle) == CUDA_HANDLE_ALIGN, "cuda_handle layout");

// 32-byte memory-table entry of the compact entry points.
struct cnn_mem_tab32 {
  uint32_t size;
  uint32_t alignment;
  uint64_t reserved0;
  void* base;
  uint32_t kind;
  uint32_t reserved1;
};
static_assert(sizeof(cnn_mem_tab32) == 32, "cnn_mem_tab32 layout");
static_assert(offsetof(cnn_mem_tab32, base) == 16, "cnn_mem_tab32 layout");
static_assert(offsetof(cnn_mem_tab32, kind) == 24, "cnn_mem_tab32 layout");

// ZNA_MEM_AllocByLocation locations.
enum { ZNA_MEM_LOCATION_HOST = 1, ZNA_MEM_LOCATION_DEVICE = 2 };

extern "C" {

// Writes the context's need (2432 bytes, alignment 128) into `tab`.
int32_t QORCUDA_GetMemSize(mem_tab* tab);
int32_t QORCUDA_GetMemSizeTab32(cnn_mem_tab32* tab);

// Lays the context in the block of `tab` (base, at least 2432 bytes, 128-byte
// aligned): cuDNN and cuBLAS handles and every descriptor. On failure all
// that was created is destroyed and *out stays null.
int32_t QORCUDA_Create(const mem_tab* tab, cuda_handle** out);
int32_t QORCUDA_CreateTab32(const cnn_mem_tab32* tab, cuda_handle** out);

// Destroys the handles and descriptors and clears the tag; the block stays
// the caller's. Not a live context (released, another kind): 0x80000003 and
// nothing destroyed or written.
int32_t QORCUDA_Release(cuda_handle* handle);

// 1 when handle is a live context laid by QORCUDA_Create, else 0.
int32_t QORCUDA_Valid(const cuda_handle* handle);

// A device block from cudaMalloc, or null on failure or for size 0.
void* QORCUDA_Malloc(uint64_t size);

// Binds the record's stream to both handles; the flag becomes 1 when the
// record's kind is CNN_STREAM_KIND_OWN. Not a live context: 0x80000003 and
// nothing written.
int32_t cnn_cuda_set_stream(cuda_handle* handle, const cnn_stream_record* record);

// Location 1: aligned host block; 2: device block. Null for size 0, an
// alignment below 1 or another location.
void* ZNA_MEM_AllocByLocation(uint64_t size, int32_t alignment, int32_t location);
void ZNA_MEM_FreeByLocation(void* ptr, int32_t location);

}
