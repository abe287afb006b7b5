// The GPU context: cuDNN and cuBLAS handles laid into one caller-owned host
// block, and their binding to a net. A context never touches device memory.
#include <string.h>

#include "support/zrk_status.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

// Runs one cuDNN create call on a context field and returns false with *code set when it fails.
// The null left in the field is what lets destroy_part skip it later, so cleanup after a partial
// create touches only parts that exist.
template <typename Handle, typename CreateFn>
bool create_part(Handle* field, CreateFn create, int32_t* code) {
  cudnnStatus_t s = create(field);
  if (s == CUDNN_STATUS_SUCCESS) return true;
  *field = nullptr;  // never trust what a failed create left behind
  *code = zrkcnn_cudnn_status_to_code(s);
  return false;
}

// A destroyed part is cleared; a part whose destroy failed stays for a retry.
template <typename Handle, typename DestroyFn>
void destroy_part(Handle* field, DestroyFn destroy, int32_t* code) {
  // A null field counts as already destroyed and leaves *code alone, so half-built contexts and
  // repeated calls pass through here.
  if (*field == nullptr) return;
  cudnnStatus_t s = destroy(*field);
  if (s == CUDNN_STATUS_SUCCESS) {
    *field = nullptr;
  } else {
    *code = zrkcnn_cudnn_status_to_code(s);
  }
}

}  // namespace

extern "C" {

// Builds the cuDNN handle and descriptors in turn and stops at the first failure without undoing
// the earlier ones; the caller runs the destroy below. Fields after the failure are not written,
// so they must already be null, which the memset in ZRKCUDA_Create provides.
int32_t zrkcnn_cudnn_context_create(ZRKCUDA_CONTEXT* c) {
  if (c == nullptr) return ZRK_ERR_NULL;
  int32_t code = 0;
  if (!create_part(&c->cudnn, cudnnCreate, &code)) return code;
  for (int i = 0; i < ZRKCUDA_TENSOR_DESC_COUNT; ++i) {
    if (!create_part(&c->tensor_desc[i], cudnnCreateTensorDescriptor, &code)) return code;
  }
  if (!create_part(&c->filter_desc, cudnnCreateFilterDescriptor, &code)) return code;
  if (!create_part(&c->conv_desc, cudnnCreateConvolutionDescriptor, &code)) return code;
  if (!create_part(&c->pool_desc, cudnnCreatePoolingDescriptor, &code)) return code;
  if (!create_part(&c->lrn_desc, cudnnCreateLRNDescriptor, &code)) return code;
  if (!create_part(&c->act_desc, cudnnCreateActivationDescriptor, &code)) return code;
  return 0;
}

int32_t zrkcnn_cudnn_context_destroy(ZRKCUDA_CONTEXT* c) {
  if (c == nullptr) return ZRK_ERR_NULL;
  // One code is shared by all the parts: a failure does not stop the remaining destroys, and when
  // several fail the last one is returned.
  int32_t code = 0;
  for (int i = 0; i < ZRKCUDA_TENSOR_DESC_COUNT; ++i) {
    destroy_part(&c->tensor_desc[i], cudnnDestroyTensorDescriptor, &code);
  }
  destroy_part(&c->filter_desc, cudnnDestroyFilterDescriptor, &code);
  destroy_part(&c->conv_desc, cudnnDestroyConvolutionDescriptor, &code);
  destroy_part(&c->pool_desc, cudnnDestroyPoolingDescriptor, &code);
  destroy_part(&c->lrn_desc, cudnnDestroyLRNDescriptor, &code);
  destroy_part(&c->act_desc, cudnnDestroyActivationDescriptor, &code);
  // The library handle goes last, after the descriptors.
  destroy_part(&c->cudnn, cudnnDestroy, &code);
  return code;
}

// First step of setup: states the size, alignment and host space the block needs. The caller then
// sets base and passes the entry to ZRKCUDA_Create, which places the context inside that block and
// allocates no memory for it.
int32_t ZRKCUDA_GetMemSize(ZRK_MEM_TAB* entry) {
  if (entry == nullptr) return ZRK_ERR_NULL;
  entry->size = ZRKCUDA_CONTEXT_MEM_SIZE;
  entry->alignment = ZRKCUDA_CONTEXT_ALIGNMENT;
  entry->base = nullptr;
  entry->cursor = nullptr;
  entry->lifetime = 0;
  entry->space = ZRK_MEM_HOST;
  return 0;
}

int32_t ZRKCUDA_Create(ZRK_MEM_TAB* entry, ZRKCUDA_CONTEXT** out) {
  if (entry == nullptr || entry->base == nullptr || out == nullptr) return ZRK_ERR_NULL;
  const uint64_t align = entry->alignment;
  // The mask arithmetic below works only for a power of two; zero is tested apart because 0 & (0 -
  // 1) is 0 too.
  if (align == 0 || (align & (align - 1)) != 0) return ZRK_ERR_MEM_SIZE;
  const uintptr_t base = reinterpret_cast<uintptr_t>(entry->base);
  // Rounds base up to the next aligned address: with align 64, base 0x1008 becomes 0x1040 and skip
  // is 56; an aligned base stays put.
  const uintptr_t placed = (base + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
  if (placed < base) return ZRK_ERR_MEM_SIZE;  // the rounding wrapped
  const uint64_t skip = placed - base;
  // The first test keeps the unsigned size - skip from wrapping to a huge value when the block is
  // smaller than the padding.
  if (entry->size < skip || entry->size - skip < sizeof(ZRKCUDA_CONTEXT)) return ZRK_ERR_MEM_SIZE;

  ZRKCUDA_CONTEXT* c = reinterpret_cast<ZRKCUDA_CONTEXT*>(placed);
  memset(c, 0, sizeof(*c));

  const int32_t cudnn_code = zrkcnn_cudnn_context_create(c);
  if (cudnn_code != 0) zrkcnn_cudnn_context_destroy(c);

  int32_t cublas_code = 0;
  // cuBLAS is tried even after a cuDNN failure; the handle is then released just below, and the
  // cuDNN code wins in the return value.
  cublasStatus_t bs = cublasCreate_v2(&c->cublas);
  if (bs != CUBLAS_STATUS_SUCCESS) {
    c->cublas = nullptr;
    cublas_code = zrkcnn_cublas_status_to_code(bs);
  }
  if ((cudnn_code != 0 || cublas_code != 0) && c->cublas != nullptr) {
    cublasDestroy_v2(c->cublas);
    c->cublas = nullptr;
  }
  *out = c;  // written on failure too: callers look at the status only
  return cudnn_code != 0 ? cudnn_code : cublas_code;
}

int32_t ZRKCUDA_Destroy(ZRKCUDA_CONTEXT* c) {
  if (c == nullptr) return ZRK_ERR_NULL;
  // Clearing the handle lets a second call, made to retry failed cuDNN parts, skip cuBLAS. The
  // returned code reflects the cuDNN parts only.
  if (c->cublas != nullptr) {
    cublasDestroy_v2(c->cublas);
    c->cublas = nullptr;
  }
  return zrkcnn_cudnn_context_destroy(c);
}

// Lends the context's handles to a net by copying the pointers, so the context must outlive the
// net's use of them. All checks come before the first write, so a missing part leaves lc
// unchanged.
int32_t zrkcnn_bind_gpu_context(ZRKCNN_LAYER_CTX* lc, ZRKCUDA_CONTEXT* c, ZRKCNN_POOL* device_pool) {
  if (lc == nullptr || c == nullptr || device_pool == nullptr) return ZRK_ERR_NULL;
  // The cuDNN handle is copied as it is; every other part must exist.
  if (c->cublas == nullptr || c->filter_desc == nullptr || c->lrn_desc == nullptr ||
      c->conv_desc == nullptr || c->pool_desc == nullptr || c->act_desc == nullptr) {
    return ZRK_ERR_NULL;
  }
  for (int i = 0; i < ZRKCUDA_TENSOR_DESC_COUNT; ++i) {
    if (c->tensor_desc[i] == nullptr) return ZRK_ERR_NULL;
  }
  lc->cublas = c->cublas;
  lc->cudnn = c->cudnn;
  for (int i = 0; i < ZRKCUDA_TENSOR_DESC_COUNT; ++i) lc->tensor_desc[i] = c->tensor_desc[i];
  lc->filter_desc = c->filter_desc;
  lc->lrn_desc = c->lrn_desc;
  lc->conv_desc = c->conv_desc;
  lc->pool_desc = c->pool_desc;
  lc->act_desc = c->act_desc;

  // One workspace per net; the layers never ask cuDNN or cuBLAS for more.
  lc->workspace_size = ZRKCNN_GPU_WORKSPACE;
  // The workspace comes from the net's device pool, not from the context. If the pool cannot
  // supply it, lc already holds the handles and the workspace size, so a caller must go by the
  // returned code.
  lc->workspace = zrkcnn_pool_alloc(device_pool, ZRKCNN_GPU_WORKSPACE, ZRK_MEM_ALIGN, 0);
  if (lc->workspace == nullptr) return ZRK_ERR_NULL;
  return 0;
}

}  // extern "C"
