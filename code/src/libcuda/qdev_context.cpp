// The GPU context laid in a caller block. Every handle and descriptor is
// created, then each is checked: a missing one fails the whole context (its
// name logged), and what was created is destroyed again, so a context is
// either complete or absent. Without a device the first handle is missing.
#include <cstring>
#include <new>

#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

template <class T>
struct named {
  T* slot;
  const char* missing;  // the line logged when the slot stays empty
};

// Creation and destruction of every descriptor kind the context holds.
qdev::cudnnStatus_t create_one(qdev::cudnnTensorDescriptor_t* d) {
  // The create_one and destroy_one overloads are chosen by the slot's static type, which lets one
  // generic lambda serve slots of different kinds. A new descriptor type in for_each_descriptor
  // needs an overload of each name.
  return qdev::cudnnCreateTensorDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnFilterDescriptor_t* d) {
  return qdev::cudnnCreateFilterDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnConvolutionDescriptor_t* d) {
  return qdev::cudnnCreateConvolutionDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnPoolingDescriptor_t* d) {
  return qdev::cudnnCreatePoolingDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnActivationDescriptor_t* d) {
  return qdev::cudnnCreateActivationDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnDropoutDescriptor_t* d) {
  return qdev::cudnnCreateDropoutDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnRNNDescriptor_t* d) {
  return qdev::cudnnCreateRNNDescriptor(d);
}
qdev::cudnnStatus_t create_one(qdev::cudnnRNNDataDescriptor_t* d) {
  return qdev::cudnnCreateRNNDataDescriptor(d);
}
// Takes the descriptor by value, so the caller's slot still holds the old pointer afterwards.
// destroy_all clears it.
qdev::cudnnStatus_t destroy_one(qdev::cudnnRNNDataDescriptor_t d) {
  return qdev::cudnnDestroyRNNDataDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnTensorDescriptor_t d) {
  return qdev::cudnnDestroyTensorDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnFilterDescriptor_t d) {
  return qdev::cudnnDestroyFilterDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnConvolutionDescriptor_t d) {
  return qdev::cudnnDestroyConvolutionDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnPoolingDescriptor_t d) {
  return qdev::cudnnDestroyPoolingDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnActivationDescriptor_t d) {
  return qdev::cudnnDestroyActivationDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnDropoutDescriptor_t d) {
  return qdev::cudnnDestroyDropoutDescriptor(d);
}
qdev::cudnnStatus_t destroy_one(qdev::cudnnRNNDescriptor_t d) {
  return qdev::cudnnDestroyRNNDescriptor(d);
}

// Calls fn(slot, missing-line) for every descriptor slot of the context except
// the fused-operation objects, which need their operation kind.
template <class Fn>
void for_each_descriptor(cnn_cudnn_handle& h, Fn fn) {
  // This one list drives creation, the check for missing objects and destruction, so a slot added
  // here takes part in all three. Its order also decides which missing slot is logged, since the
  // check keeps the first.
  fn(&h.srcTensorDesc, "cuda_handle->cudnn_handle.srcTensorDesc is NULL");
  fn(&h.dstTensorDesc, "cuda_handle->cudnn_handle.dstTensorDesc is NULL");
  fn(&h.biasTensorDesc, "cuda_handle->cudnn_handle.biasTensorDesc is NULL");
  fn(&h.alphaTensorDesc, "cuda_handle->cudnn_handle.alphaTensorDesc is NULL");
  fn(&h.filterDesc, "cuda_handle->cudnn_handle.filterDesc is NULL");
  fn(&h.convDesc, "cuda_handle->cudnn_handle.convDesc is NULL");
  fn(&h.poolingDesc, "cuda_handle->cudnn_handle.poolingDesc is NULL");
  fn(&h.activationDesc, "cuda_handle->cudnn_handle.activationDesc is NULL");
  // The logged text holds a literal [i], so it names the array but not the element that is
  // missing.
  for (int i = 0; i < CUDA_HANDLE_RNN_DESC_NUM; ++i)
    fn(&h.curnn_xDest[i], "cuda_handle->cudnn_handle.curnn_xDest[i] is NULL");
  for (int i = 0; i < CUDA_HANDLE_RNN_DESC_NUM; ++i)
    fn(&h.curnn_yDest[i], "cuda_handle->cudnn_handle.curnn_yDest[i] is NULL");
  fn(&h.curnn_hxDesc, "cuda_handle->cudnn_handle.curnn_hxDesc is NULL");
  fn(&h.curnn_cxDesc, "cuda_handle->cudnn_handle.curnn_cxDesc is NULL");
  fn(&h.curnn_hyDesc, "cuda_handle->cudnn_handle.curnn_hyDesc is NULL");
  fn(&h.curnn_cyDesc, "cuda_handle->cudnn_handle.curnn_cyDesc is NULL");
  fn(&h.curnn_dropoutDesc, "cuda_handle->cudnn_handle.curnn_dropoutDesc is NULL");
  fn(&h.curnn_rnnDesc, "cuda_handle->cudnn_handle.curnn_rnnDesc is NULL");
  fn(&h.curnn_wDesc, "cuda_handle->cudnn_handle.curnn_wDesc is NULL");
  fn(&h.curnn_xData, "cuda_handle->cudnn_handle.curnn_xData is NULL");
  fn(&h.curnn_yData, "cuda_handle->cudnn_handle.curnn_yData is NULL");
}

// The two parameter packs and the plan are created with this same kind.
constexpr qdev::cudnnFusedOps_t kConvFusedOps = qdev::CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION;

// Destroys everything present and clears the slots; the first failure wins.
int32_t destroy_all(cuda_handle* h) {
  int32_t status = CNN_STATUS_OK;
  // Keeps the first failure without stopping, so one failed destroy does not leave the remaining
  // objects behind.
  auto keep = [&status](int32_t s) {
    if (status == CNN_STATUS_OK && s != CNN_STATUS_OK) status = s;
  };
  auto dnn = [&keep](qdev::cudnnStatus_t s) {
    keep(s == qdev::CUDNN_STATUS_SUCCESS ? CNN_STATUS_OK : cnn_error_from_cudnn(s));
  };
  cnn_cudnn_handle& d = h->cudnn_handle;
  for_each_descriptor(d, [&dnn](auto* slot, const char*) {
    // Empty slots are skipped, which lets this run on a context whose creation stopped halfway.
    // The slot is cleared even when its destroy fails, so no later pass destroys it twice.
    if (*slot) dnn(destroy_one(*slot));
    *slot = nullptr;
  });
  // Plan, variant pack, constant pack: the reverse of the order in which QORCUDA_Create makes
  // them.
  if (d.convPlan) dnn(qdev::cudnnDestroyFusedOpsPlan(d.convPlan));
  if (d.convVarPack) dnn(qdev::cudnnDestroyFusedOpsVariantParamPack(d.convVarPack));
  if (d.convConstPack) dnn(qdev::cudnnDestroyFusedOpsConstParamPack(d.convConstPack));
  d.convPlan = nullptr;
  d.convVarPack = nullptr;
  d.convConstPack = nullptr;
  // The library handles were created before the descriptors and go after them.
  if (d.cudnn_handle) dnn(qdev::cudnnDestroy(d.cudnn_handle));
  d.cudnn_handle = nullptr;
  if (h->cublas_handle.cublas_handle) {
    const qdev::cublasStatus_t s = qdev::cublasDestroy(h->cublas_handle.cublas_handle);
    keep(s == qdev::CUBLAS_STATUS_SUCCESS ? CNN_STATUS_OK : cnn_error_from_cublas(s));
  }
  h->cublas_handle.cublas_handle = nullptr;
  return status;
}

}  // namespace

// First step for a caller: read the size and alignment here, provide a block that meets them in
// tab->base, then call QORCUDA_Create. The other fields of tab are left as they were.
extern "C" int32_t QORCUDA_GetMemSize(mem_tab* tab) {
  if (!tab) return CNN_STATUS_NULL_PTR;
  tab->size = CUDA_HANDLE_SIZE;
  tab->alignment = CUDA_HANDLE_ALIGN;
  return CNN_STATUS_OK;
}

extern "C" int32_t QORCUDA_GetMemSizeTab32(cnn_mem_tab32* tab) {
  if (!tab) return CNN_STATUS_NULL_PTR;
  tab->size = CUDA_HANDLE_SIZE;
  tab->alignment = CUDA_HANDLE_ALIGN;
  return CNN_STATUS_OK;
}

extern "C" int32_t QORCUDA_Create(const mem_tab* tab, cuda_handle** out) {
  if (!tab || !out || !tab->base) return CNN_STATUS_NULL_PTR;
  *out = nullptr;
  // From here on a failure leaves *out null, while the null-argument return above does not touch
  // it. A block larger than needed is accepted.
  if (tab->size < CUDA_HANDLE_SIZE) return CNN_STATUS_MEM_FAIL;
  // The address itself is tested; the alignment field of tab is not consulted.
  if (reinterpret_cast<uintptr_t>(tab->base) % CUDA_HANDLE_ALIGN != 0) return CNN_STATUS_BAD_ARG;

  // Placement new: the object lives in the caller's block, so it must never be deleted, and the
  // block has to outlive it.
  cuda_handle* h = new (tab->base) cuda_handle;
  // Zeroing makes a null slot mean "not created". Both the check below and destroy_all depend on
  // that.
  std::memset(static_cast<void*>(h), 0, sizeof(*h));
  cnn_cudnn_handle& d = h->cudnn_handle;
  // Statuses of the creations are not needed: each missing object is named
  // below, and on a machine without a device the first one already is.
  (void)qdev::cudnnCreate(&d.cudnn_handle);
  (void)qdev::cublasCreate(&h->cublas_handle.cublas_handle);
  // Descriptors are attempted only once both library handles exist. Otherwise their slots stay
  // null and destroy_all passes over them.
  if (d.cudnn_handle && h->cublas_handle.cublas_handle) {
    for_each_descriptor(d, [](auto* slot, const char*) { (void)create_one(slot); });
    (void)qdev::cudnnCreateFusedOpsConstParamPack(&d.convConstPack, kConvFusedOps);
    (void)qdev::cudnnCreateFusedOpsVariantParamPack(&d.convVarPack, kConvFusedOps);
    (void)qdev::cudnnCreateFusedOpsPlan(&d.convPlan, kConvFusedOps);
  }

  // Holds the first missing object's line. Each later test is guarded by !missing, so exactly one
  // line is logged however many objects are absent.
  const char* missing = nullptr;
  if (!d.cudnn_handle) missing = "cuda_handle->cudnn_handle.cudnn_handle is NULL";
  else if (!h->cublas_handle.cublas_handle)
    missing = "cuda_handle->cublas_handle.cublas_handle is NULL";
  if (!missing)
    for_each_descriptor(d, [&missing](auto* slot, const char* line) {
      if (!missing && !*slot) missing = line;
    });
  if (!missing && !d.convConstPack) missing = "cuda_handle->cudnn_handle.convConstPack is NULL";
  if (!missing && !d.convVarPack) missing = "cuda_handle->cudnn_handle.convVarPack is NULL";
  if (!missing && !d.convPlan) missing = "cuda_handle->cudnn_handle.convPlan is NULL";
  if (missing) {
    CNN_LOG_MSG(missing);
    // The cleanup status is dropped because the missing object is what the caller needs to hear
    // about. The caller's block is not freed.
    destroy_all(h);
    return CNN_STATUS_NULL_PTR;
  }
  // Set last, so QORCUDA_Valid accepts a context only after every object in it was found present.
  h->tag = CUDA_HANDLE_TAG;
  *out = h;
  return CNN_STATUS_OK;
}

extern "C" int32_t QORCUDA_CreateTab32(const cnn_mem_tab32* tab, cuda_handle** out) {
  if (!tab) return CNN_STATUS_NULL_PTR;
  mem_tab wide;
  // Zeroed first so that any field not copied below has a defined value.
  std::memset(&wide, 0, sizeof(wide));
  wide.size = tab->size;
  wide.alignment = tab->alignment;
  wide.kind = tab->kind;
  wide.base = tab->base;
  return QORCUDA_Create(&wide, out);
}

// Reads the tag through the pointer, so a non-null handle must point to readable memory.
extern "C" int32_t QORCUDA_Valid(const cuda_handle* handle) {
  return handle != nullptr && handle->tag == CUDA_HANDLE_TAG ? 1 : 0;
}

// A released context, another kind of handle or garbage is refused before
// anything in it is destroyed or written.
extern "C" int32_t QORCUDA_Release(cuda_handle* handle) {
  if (!handle) return CNN_STATUS_NULL_PTR;
  if (!QORCUDA_Valid(handle)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // Cleared before the destruction, so a second release is refused even if a destroy fails. The
  // block stays with the caller.
  handle->tag = 0;
  return destroy_all(handle);
}

extern "C" void* QORCUDA_Malloc(uint64_t size) {
  void* p = nullptr;
  // On the host back end a size of zero succeeds without a block, so null is returned there
  // without an error. On failure the thread's last error is cleared, and a later cudaGetLastError
  // does not report it again.
  if (qdev::cudaMalloc(&p, (size_t)size) != qdev::cudaSuccess) {
    (void)qdev::cudaGetLastError();  // the failure is reported as null
    return nullptr;
  }
  return p;
}

extern "C" int32_t cnn_cuda_set_stream(cuda_handle* handle, const cnn_stream_record* record) {
  if (!handle || !record) return CNN_STATUS_NULL_PTR;
  if (!QORCUDA_Valid(handle)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // Both libraries must accept the stream before the context records it.
  const qdev::cudnnStatus_t ds =
      qdev::cudnnSetStream(handle->cudnn_handle.cudnn_handle, record->qor_stream_handle);
  if (ds != qdev::CUDNN_STATUS_SUCCESS) return cnn_error_from_cudnn(ds);
  const qdev::cublasStatus_t bs =
      qdev::cublasSetStream(handle->cublas_handle.cublas_handle, record->qor_stream_handle);
  if (bs != qdev::CUBLAS_STATUS_SUCCESS) return cnn_error_from_cublas(bs);
  // The fields are copied, so the record need not outlive the call. The stream itself must stay
  // alive while the context uses it, and destroy_all does not destroy it.
  handle->stream.kind = record->kind;
  handle->stream.stream_flag = record->kind == CNN_STREAM_KIND_OWN ? 1 : 0;
  handle->stream.qor_stream_handle = record->qor_stream_handle;
  return CNN_STATUS_OK;
}
