// The engine's entry points on its own records: each turns its record into
// the net's request and calls the net.
#include "libcnn/interface/cnn_lib_interface.h"

#include <cstring>

#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net.h"

namespace {

// Only the pointer is taken over, not the file's bytes, so the caller's data must stay in place
// while the request is in use.
int32_t model_src(const CNN_LIB_MODEL* model, cnn_net_model_src* src) {
  if (model == nullptr || model->data == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  src->data = model->data;
  src->length = model->length;
  src->model_type = (int32_t)model->model_type;
  return CNN_STATUS_OK;
}

// The create record as the net's request; its model must be of type 1, 3 or 11.
int32_t create_req(const CNN_LIB_CREATE_PARAM* param, cnn_net_create_req* req) {
  if (param == nullptr || param->model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // The handles are checked before the type is read from the model. A null cuda is let through;
  // only a non-null one has to be valid.
  if (!CNN_NET_model_valid(param->model) ||
      (param->cuda != nullptr && !CNN_NET_cuda_valid(param->cuda))) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  int32_t type = CNN_NET_model_type(param->model);
  // This line only logs; the test below decides whether the type is refused.
  if (type == CNN_MODEL_TYPE_DLA) CNN_LOG_MSG("unsupport GPU DLA now!");
  if (type != CNN_MODEL_TYPE_1 && type != CNN_MODEL_TYPE_3 && type != CNN_MODEL_TYPE_11) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // input_num bounds the copy loop below, whose arrays have 8 rows, so it must be checked first.
  // Zero passes for both counts.
  if (param->input_num < 0 || param->input_num > CNN_LIB_MAX_INPUTS || param->output_num < 0 ||
      param->output_num > CNN_LIB_MAX_OUTPUTS) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // Reached only after every check, so on failure req is left unset and the callers must return
  // without reading it. Rows past input_num stay zero.
  std::memset(req, 0, sizeof(*req));
  req->model = param->model;
  req->cuda = param->cuda;
  req->input_num = param->input_num;
  for (int32_t i = 0; i < param->input_num; ++i) {
    req->input_ndims[i] = 4;
    std::memcpy(req->input_shape[i], param->input_shape[i], sizeof(param->input_shape[i]));
  }
  req->input_pixel_format = CNN_PIXEL_PLANAR;
  req->output_num = param->output_num;
  // The whole selector table is copied whatever output_num is; the count tells the net how many
  // pairs apply.
  std::memcpy(req->output_sel, param->output_sel, sizeof(param->output_sel));
  return CNN_STATUS_OK;
}

// The configuration list both directions take: a net and a list of exactly
// the record's size.
int32_t config_list(const cnn_net* net, const void* list, int32_t size,
                    const CNN_LIB_CONFIG** cfg) {
  if (net == nullptr || list == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // The size must match exactly: 8 bytes of header plus 200 items of 152 bytes make 30408, even
  // when count is small.
  if (size != CNN_LIB_CONFIG_SIZE) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  *cfg = static_cast<const CNN_LIB_CONFIG*>(list);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_LIB_GetModelMemSizeImpl(const CNN_LIB_MODEL* model, mem_tab tab[3]) {
  cnn_net_model_src src{};
  int32_t st = model_src(model, &src);
  if (st != CNN_STATUS_OK) return st;
  if (tab == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_NET_get_model_memsize(&src, tab);
}

int32_t CNN_LIB_CreateModelImpl(const CNN_LIB_MODEL* model, mem_tab tab[3],
                                cnn_net_model** handle) {
  cnn_net_model_src src{};
  int32_t st = model_src(model, &src);
  if (st != CNN_STATUS_OK) return st;
  if (tab == nullptr || handle == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_NET_create_model(&src, tab, handle);
}

// Shares create_req with CNN_LIB_CreateImpl, so the same record gives the same request when sizes
// are asked for and when the net is built.
int32_t CNN_LIB_GetMemSizeImpl(const CNN_LIB_CREATE_PARAM* param, mem_tab tab[3]) {
  cnn_net_create_req req;
  int32_t st = create_req(param, &req);
  if (st != CNN_STATUS_OK) return st;
  if (tab == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_NET_get_memsize(&req, tab);
}

int32_t CNN_LIB_CreateImpl(const CNN_LIB_CREATE_PARAM* param, mem_tab tab[3], cnn_net** handle) {
  cnn_net_create_req req;
  int32_t st = create_req(param, &req);
  if (st != CNN_STATUS_OK) return st;
  if (tab == nullptr || handle == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_NET_create(&req, tab, handle);
}

// Runs the net once: checks, input descriptors, the net call, then the output record. Null buffers
// or wrong sizes give CNN_STATUS_BAD_ARG and are tested first; a null net gives
// CNN_STATUS_NULL_PTR.
int32_t CNN_LIB_Process(cnn_net* net, int32_t type, const void* in, int32_t in_size, void* out,
                        int32_t out_size) {
  if (in == nullptr || out == nullptr || in_size != CNN_LIB_PROC_IN_SIZE ||
      out_size != CNN_LIB_PROC_OUT_SIZE) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (net == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (type != 0 || !CNN_NET_valid(net)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  CNN_LIB_PROC_IN pin;
  // The exact size test above keeps this copy in bounds, and copying means the caller's buffer
  // needs no particular alignment.
  std::memcpy(&pin, in, sizeof(pin));
  // Keeps the loop below inside the 8 blobs of the record and the 8 descriptors.
  if (pin.blob_num < 0 || pin.blob_num > CNN_LIB_MAX_INPUTS) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  cnn_lib_input_desc inputs[CNN_LIB_MAX_INPUTS];
  std::memset(inputs, 0, sizeof(inputs));
  for (int32_t i = 0; i < pin.blob_num; ++i) {
    const CNN_LIB_BLOB& b = pin.blobs[i];
    if (b.kind != CNN_LIB_BLOB_U8 && b.kind != CNN_LIB_BLOB_FLT32) {
      CNN_LOG_STEP("input kind", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    inputs[i].ndims = 4;
    std::memcpy(inputs[i].shape, b.shape, sizeof(b.shape));
    inputs[i].data_type = b.kind == CNN_LIB_BLOB_U8 ? CNN_INPUT_U8 : CNN_INPUT_FLT32;
    inputs[i].mem_location = CNN_INPUT_MEM_HOST;
    inputs[i].pixel_format = CNN_PIXEL_PLANAR;
    // The samples are not copied here; the descriptor points at the caller's buffer.
    inputs[i].data = b.data;
  }
  // Left uninitialised: only the first out_num entries are read, and only after the net call
  // succeeds.
  cnn_net_output outputs[CNN_LIB_MAX_OUTPUTS];
  int32_t out_num = 0;
  int32_t st = CNN_NET_process(net, inputs, pin.blob_num, pin.last_layer, outputs,
                               CNN_LIB_MAX_OUTPUTS, &out_num);
  if (st != CNN_STATUS_OK) return st;
  CNN_LIB_PROC_OUT pout;
  // Zeroes the reserved words and the unused blobs, so no stack contents reach the caller.
  std::memset(&pout, 0, sizeof(pout));
  pout.blob_num = out_num;
  for (int32_t s = 0; s < out_num; ++s) {
    CNN_LIB_BLOB& b = pout.blobs[s];
    // Four dimensions: a 5-D output folds its depth into the channels.
    const cnn_net_output& o = outputs[s];
    // Folding keeps the element count: 1 x 16 x 4 x 8 x 8 becomes 1 x 64 x 8 x 8, 4096 values
    // either way.
    if (o.ndims == 5) {
      b.shape[0] = o.shape[0];
      b.shape[1] = o.shape[1] * o.shape[2];
      b.shape[2] = o.shape[3];
      b.shape[3] = o.shape[4];
    } else {
      // Missing trailing dimensions become 1, so a 2-D output of 1 x 10 is reported as 1 x 10 x 1
      // x 1.
      for (int32_t k = 0; k < 4; ++k) b.shape[k] = k < o.ndims ? o.shape[k] : 1;
    }
    b.kind = CNN_LIB_BLOB_FLT32;
    // The blob gets the net's own pointer; the values are not copied into the record.
    b.data = o.data;
  }
  // The caller's record is written last, so every earlier return leaves it untouched.
  std::memcpy(out, &pout, sizeof(pout));
  return CNN_STATUS_OK;
}

int32_t CNN_LIB_GetConfig(cnn_net* net, const void* list, int32_t size) {
  const CNN_LIB_CONFIG* cfg = nullptr;
  const int32_t st = config_list(net, list, size, &cfg);
  if (st != CNN_STATUS_OK) return st;
  return CNN_NET_get_config(net, cfg->items, cfg->count);
}

// Takes the same list layout as CNN_LIB_GetConfig and passes the same checks; only the direction
// of the net call differs.
int32_t CNN_LIB_SetConfig(cnn_net* net, const void* list, int32_t size) {
  const CNN_LIB_CONFIG* cfg = nullptr;
  const int32_t st = config_list(net, list, size, &cfg);
  if (st != CNN_STATUS_OK) return st;
  return CNN_NET_set_config(net, cfg->items, cfg->count);
}

int32_t CNN_LIB_Release(cnn_net_model* model) {
  const int32_t st = CNN_NET_release_model(model);
  // A failed release is logged here, and its status is still returned unchanged.
  if (st != CNN_STATUS_OK) CNN_LOG_CODE(st);
  return st;
}
