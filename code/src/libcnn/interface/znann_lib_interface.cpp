// The nine ZNANN_ entry points: check, translate, call the net.
#include "libcnn/interface/znann_lib_interface.h"

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcnn/interface/znann_lib_interface_instance.h"
#include "libcnn/interface/znann_lib_interface_records.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net.h"
#include "libcuda/qdev_workers.h"

extern "C" {

int32_t ZNANN_GetModelMemSize(const ZNANN_MODEL_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  if (tab == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_net_model_src src{};
  int32_t st = znann_model_src(param, &src);
  if (st != CNN_STATUS_OK) return st;
  mem_tab net_tab[CNN_MEM_TAB_NUM]{};
  st = CNN_NET_get_model_memsize(&src, net_tab);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_get_model_memsize", st);
    return st;
  }
  znann_report_tab(net_tab, tab);
  return CNN_STATUS_OK;
}

int32_t ZNANN_CreateModel(const ZNANN_MODEL_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM],
                          void** model) {
  if (tab == nullptr || model == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_net_model_src src{};
  int32_t st = znann_model_src(param, &src);
  if (st != CNN_STATUS_OK) return st;
  mem_tab net_tab[CNN_MEM_TAB_NUM];
  st = znann_granted_tab(tab, net_tab);
  if (st != CNN_STATUS_OK) return st;
  cnn_net_model* m = nullptr;
  st = CNN_NET_create_model(&src, net_tab, &m);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_create_model", st);
    return st;
  }
  *model = m;
  return CNN_STATUS_OK;
}

int32_t ZNANN_ReleaseModel(void* model) {
  return CNN_LIB_Release(static_cast<cnn_net_model*>(model));
}

int32_t ZNANN_GetMemSize(const ZNANN_CREATE_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  if (tab == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_net_create_req req{};
  int32_t workers = 0;
  int32_t st = znann_create_req(param, &req, &workers);
  if (st != CNN_STATUS_OK) return st;
  mem_tab net_tab[CNN_MEM_TAB_NUM]{};
  st = CNN_NET_get_memsize(&req, net_tab);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_get_memsize", st);
    return st;
  }
  const uint64_t prefix = znann_instance_prefix(workers);
  if (prefix == 0) return CNN_STATUS_BAD_ARG;
  if (net_tab[0].size > UINT64_MAX - prefix) return CNN_STATUS_MEM_FAIL;
  net_tab[0].size += prefix;
  znann_report_tab(net_tab, tab);
  return CNN_STATUS_OK;
}

int32_t ZNANN_Create(const ZNANN_CREATE_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM],
                     void** handle) {
  if (tab == nullptr || handle == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_net_create_req req{};
  int32_t workers = 0;
  int32_t st = znann_create_req(param, &req, &workers);
  if (st != CNN_STATUS_OK) return st;
  znann_instance* inst = nullptr;
  st = znann_instance_create(&req, workers, tab, &inst);
  if (st != CNN_STATUS_OK) return st;
  *handle = inst;
  return CNN_STATUS_OK;
}

namespace {

cnn_net* net_of(void* handle) {
  znann_instance* inst = znann_instance_from(handle);
  return inst != nullptr ? inst->net : nullptr;
}

}  // namespace

int32_t ZNANN_SetConfig(void* handle, const void* list, int32_t size) {
  return CNN_LIB_SetConfig(net_of(handle), list, size);
}

int32_t ZNANN_GetConfig(void* handle, const void* list, int32_t size) {
  return CNN_LIB_GetConfig(net_of(handle), list, size);
}

int32_t ZNANN_Process(void* handle, int32_t type, const void* in, int32_t in_size, void* out,
                      int32_t out_size) {
  if (in == nullptr || out == nullptr || in_size != ZNANN_PROC_IN_SIZE ||
      out_size != ZNANN_PROC_OUT_SIZE || type != 0)
    return CNN_STATUS_BAD_ARG;
  znann_instance* inst = znann_instance_from(handle);
  if (inst == nullptr) return CNN_STATUS_NULL_PTR;
  const ZNANN_PROC_IN* pin = static_cast<const ZNANN_PROC_IN*>(in);
  cnn_lib_input_desc inputs[ZNANN_MAX_BLOBS];
  int32_t input_num = 0;
  int32_t st = znann_proc_inputs(pin, inputs, &input_num);
  if (st != CNN_STATUS_OK) return st;
  cnn_net_output outputs[ZNANN_MAX_OUT_BLOBS]{};
  int32_t output_num = 0;
  {
    qdev::workers_scope scope(inst->pool);
    st = CNN_NET_process(inst->net, inputs, input_num, pin->last_layer, outputs,
                         ZNANN_MAX_OUT_BLOBS, &output_num);
  }
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_process", st);
    return st;
  }
  znann_proc_outputs(outputs, output_num, static_cast<ZNANN_PROC_OUT*>(out));
  return CNN_STATUS_OK;
}

// Ends a ZNANN_ instance, or a CNN_LIB_ one (a net), with what its creation
// took (workers, the handles of a context it laid); the memory is the
// caller's. Any other block is left as it is.
int32_t ZNANN_Release(void* handle) {
  if (znann_instance* inst = znann_instance_from(handle)) {
    znann_instance_release(inst);
  } else if (handle != nullptr && CNN_NET_valid(static_cast<cnn_net*>(handle))) {
    CNN_NET_release(static_cast<cnn_net*>(handle));
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
