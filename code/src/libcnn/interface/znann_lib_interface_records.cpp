// ZNANN_ records to the net's requests and back.
#include <cstring>

#include "libcnn/interface/znann_lib_interface_records.h"
#include "libcnn/interface/znann_lib_interface_instance.h"
#include "libcuda/qdev_defs.h"

namespace {

// Copies fields between the caller's records and the net's structures, checking ranges and mapping
// codes on the way. The readers fill locals and write their result after the last check, so a
// refused record leaves the destination as it was. Create and process inputs pass through the same
// descriptor check, so both accept the same shapes and codes. No state is kept between calls.
struct entry_attr {
  uint32_t usage;
  uint32_t space;
};

// [0] records, [1] output copies, [2] device data (host memory on the host
// back end).
constexpr entry_attr kEntries[CNN_MEM_TAB_NUM] = {
    {0, ZNANN_SPACE_HOST},
    {1, ZNANN_SPACE_HOST},
    {0, ZRK_WITH_CUDA ? ZNANN_SPACE_DEVICE : ZNANN_SPACE_HOST},
};

// Shape and codes of one descriptor; the data pointer is the caller's affair.
int32_t read_desc(const ZNANN_BLOB_DESC& d, int32_t* ndims, int32_t shape[5]) {
  if (d.ndims != 4 && d.ndims != 5) return CNN_STATUS_BAD_ARG;
  // Only the first ndims slots are checked; what the caller leaves in the later ones does not
  // matter.
  for (int32_t i = 0; i < d.ndims; ++i)
    if (d.dims[i] <= 0) return CNN_STATUS_BAD_ARG;
  if (d.data_type != ZNANN_TYPE_U8 && d.data_type != ZNANN_TYPE_F32) return CNN_STATUS_BAD_ARG;
  if (d.mem_kind != ZNANN_MEM_HOST && d.mem_kind != ZNANN_MEM_DEVICE) return CNN_STATUS_BAD_ARG;
  if (d.format != ZNANN_FORMAT_PLANE && d.format != ZNANN_FORMAT_PLANAR) return CNN_STATUS_BAD_ARG;
  *ndims = d.ndims;
  // Slots past ndims become 0, not 1: dims 2, 3, 8, 8 with ndims 4 give 2, 3, 8, 8, 0.
  for (int32_t i = 0; i < 5; ++i) shape[i] = i < d.ndims ? d.dims[i] : 0;
  return CNN_STATUS_OK;
}

}  // namespace

int32_t znann_model_src(const ZNANN_MODEL_PARAM* param, cnn_net_model_src* src) {
  if (param == nullptr || param->data == nullptr) return CNN_STATUS_NULL_PTR;
  src->data = param->data;
  src->length = param->size;
  src->model_type = (int32_t)param->model_type;
  return CNN_STATUS_OK;
}

int32_t znann_create_req(const ZNANN_CREATE_PARAM* param, cnn_net_create_req* req,
                         int32_t* workers) {
  if (param == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_net_create_req r{};
  int32_t w = 0;
  if (param->input_num < 1 || param->input_num > ZNANN_MAX_BLOBS) return CNN_STATUS_BAD_ARG;
  r.input_num = param->input_num;
  for (int32_t i = 0; i < r.input_num; ++i) {
    const int32_t st = read_desc(param->inputs[i], &r.input_ndims[i], r.input_shape[i]);
    if (st != CNN_STATUS_OK) return st;
  }
  r.input_pixel_format = CNN_PIXEL_PLANAR;
  if (param->output_num < 0 || param->output_num > ZNANN_MAX_OUT_SEL) return CNN_STATUS_BAD_ARG;
  r.output_num = param->output_num;
  // Selectors are copied as they stand, negative values included, since -1 is a legal choice for
  // both the layer and the output.
  for (int32_t i = 0; i < r.output_num; ++i) {
    r.output_sel[i][0] = param->output_sel[i][0];
    r.output_sel[i][1] = param->output_sel[i][1];
  }
  if (param->item_num < 0 || param->item_num > ZNANN_MAX_ITEMS) return CNN_STATUS_BAD_ARG;
  // One bit for each kind: model 1, context 2, workers 4. A model and a worker item leave 5 here,
  // and a second model item then meets bit 1 and is refused.
  uint32_t seen = 0;
  for (int32_t i = 0; i < param->item_num; ++i) {
    const ZNANN_CREATE_ITEM& it = param->items[i];
    uint32_t bit = 0;
    switch (it.kind) {
      case ZNANN_ITEM_MODEL:
        r.model = static_cast<const cnn_net_model*>(it.ptr);
        bit = 1;
        break;
      case ZNANN_ITEM_GPU_CONTEXT:
        r.cuda = static_cast<cuda_handle*>(it.ptr);
        bit = 2;
        break;
      case ZNANN_ITEM_WORKERS:
        // The range is checked on the 64-bit value, so the narrowing below cannot turn a huge
        // count into a small one.
        if (it.value < 0 || it.value > ZNANN_MAX_WORKERS) return CNN_STATUS_BAD_ARG;
        w = (int32_t)it.value;
        bit = 4;
        break;
      default:
        return CNN_STATUS_BAD_ARG;
    }
    // One item of each kind: a second one would leave the choice unclear.
    if (seen & bit) return CNN_STATUS_BAD_ARG;
    seen |= bit;
  }
  // Catches both a record without a model item and a model item whose pointer is null.
  if (r.model == nullptr) return CNN_STATUS_NULL_PTR;
  // Handles of the wrong kind or already released are refused before any of
  // the caller's memory is touched.
  if (!CNN_NET_model_valid(r.model) ||
      (r.cuda != nullptr && (znann_instance_from(r.cuda) != nullptr || !CNN_NET_cuda_valid(r.cuda))))
    return CNN_STATUS_BAD_ARG;
  *req = r;
  *workers = w;
  return CNN_STATUS_OK;
}

// The record itself must not be null; its count is read at once.
int32_t znann_proc_inputs(const ZNANN_PROC_IN* in, cnn_lib_input_desc inputs[ZNANN_MAX_BLOBS],
                          int32_t* input_num) {
  if (in->blob_num < 1 || in->blob_num > ZNANN_MAX_BLOBS) return CNN_STATUS_BAD_ARG;
  // Zeroed and later copied as a whole, so the entries past blob_num reach the caller as zeros.
  cnn_lib_input_desc got[ZNANN_MAX_BLOBS]{};
  for (int32_t i = 0; i < in->blob_num; ++i) {
    const ZNANN_BLOB_DESC& d = in->blobs[i];
    const int32_t st = read_desc(d, &got[i].ndims, got[i].shape);
    if (st != CNN_STATUS_OK) return st;
    // Data is required here but not at creation, where the descriptors only give the largest
    // shapes.
    if (d.data == nullptr) return CNN_STATUS_NULL_PTR;
    // read_desc has let through just two element types and two memory kinds, so the other branch
    // of each choice is fp32 or device memory.
    got[i].data_type = d.data_type == ZNANN_TYPE_U8 ? CNN_INPUT_U8 : CNN_INPUT_FLT32;
    got[i].mem_location = d.mem_kind == ZNANN_MEM_HOST ? CNN_INPUT_MEM_HOST : CNN_INPUT_MEM_DEVICE;
    got[i].pixel_format = CNN_PIXEL_PLANAR;
    got[i].data = d.data;
  }
  std::memcpy(inputs, got, sizeof(got));
  *input_num = in->blob_num;
  return CNN_STATUS_OK;
}

void znann_proc_outputs(const cnn_net_output* outputs, int32_t output_num, ZNANN_PROC_OUT* out) {
  std::memset(out, 0, sizeof(*out));
  // Outputs past the record's 32 slots are dropped: 40 outputs are reported as 32.
  const int32_t n = output_num < ZNANN_MAX_OUT_BLOBS ? output_num : ZNANN_MAX_OUT_BLOBS;
  out->blob_num = n;
  for (int32_t i = 0; i < n; ++i) {
    ZNANN_OUT_DESC& d = out->blobs[i];
    d.ndims = outputs[i].ndims;
    for (int32_t k = 0; k < outputs[i].ndims && k < 5; ++k) d.dims[k] = outputs[i].shape[k];
    d.data_type = ZNANN_TYPE_F32;
    d.mem_kind = ZNANN_MEM_HOST;
    d.data = outputs[i].data;
  }
}

void znann_report_tab(const mem_tab net_tab[CNN_MEM_TAB_NUM], mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  // Clears all eight entries, so those after the net's three read as size 0.
  std::memset(tab, 0, sizeof(mem_tab) * ZNANN_MEM_TAB_NUM);
  for (int32_t i = 0; i < CNN_MEM_TAB_NUM; ++i) {
    tab[i].size = net_tab[i].size;
    tab[i].alignment = ZNANN_ALIGN;
    tab[i].kind = kEntries[i].usage;
    tab[i].location = kEntries[i].space;
  }
}

// Only the granted bases and sizes are read: the attributes are the engine's
// own, whatever the caller left in them.
int32_t znann_granted_tab(const mem_tab tab[ZNANN_MEM_TAB_NUM],
                          mem_tab net_tab[CNN_MEM_TAB_NUM]) {
  mem_tab got[CNN_MEM_TAB_NUM]{};
  for (int32_t i = 0; i < CNN_MEM_TAB_NUM; ++i) {
    const mem_tab& e = tab[i];
    // An entry of size 0 may have a null base; null also passes the alignment test below, as 0 %
    // 128 is 0.
    if (e.size > 0 && e.base == nullptr) return CNN_STATUS_NULL_PTR;
    if (reinterpret_cast<uintptr_t>(e.base) % ZNANN_ALIGN != 0) return CNN_STATUS_BAD_ARG;
    got[i].size = e.size;
    got[i].alignment = ZNANN_ALIGN;
    got[i].base = e.base;
    got[i].kind = 1;
    // Entry [2] is named device memory to the net on both back ends, whereas the table reported to
    // the caller says host when built without CUDA.
    got[i].location = i == 2 ? CNN_MEM_LOC_DEVICE : CNN_MEM_LOC_HOST;
  }
  std::memcpy(net_tab, got, sizeof(got));
  return CNN_STATUS_OK;
}
