// The recognition pass of the CPU build.
#include <string.h>

#include "textrec/cpu/ocr_reg_cpu.h"
#include "textrec/ocr_reg_common.h"

namespace {

// Runs one text line through the engine and turns its scores into a decoded, repaired result. The
// engine's output is checked for type, place and shape before it is reordered in place and decoded
// into the handle's work record. The pass ends by saving the image and result as a snapshot, which
// the position query reads later. Because these buffers belong to the handle, passes on one handle
// must not overlap.
void fill_proc_in(ZNANN_PROC_IN* in, const uint8_t* image) {
  memset(in, 0, sizeof(*in));
  in->blob_num = 1;
  ocr_reg_cpu_line_blob(&in->blobs[0], image);
  in->last_layer = -1;
}

// T = dimension 0, C = dimension 2 of output blob 0; the blob must hold
// T x C floats for the in-place ordering to stay inside it.
int32_t ctc_output(const ZNANN_PROC_OUT& out, float** data, int32_t* steps, int32_t* classes) {
  if (out.blob_num < 1) return OCR_REG_E_ENTRY;
  const ZNANN_OUT_DESC& b = out.blobs[0];
  // At least three dimensions are needed because dims[2] is read below, and the upper limit keeps
  // the loop inside the array.
  if (b.data == nullptr || b.ndims < 3 || b.ndims > ZNANN_MAX_DIMS) return OCR_REG_E_ENTRY;
  if (b.data_type != ZNANN_TYPE_F32 || b.mem_kind != ZNANN_MEM_HOST) return OCR_REG_E_ENTRY;
  // Counts every dimension, not just T and C: 40 x 2 x 97 holds 7760 floats, while T x C needs
  // 3880.
  int64_t floats = 1;
  for (int32_t k = 0; k < b.ndims; ++k) {
    if (b.dims[k] < 0) return OCR_REG_E_ENTRY;
    floats *= b.dims[k];
    if (floats > (int64_t{1} << 40)) return OCR_REG_E_ENTRY;
  }
  if (!ocr_reg_ctc_shape_ok(b.dims[0], b.dims[2], floats)) return OCR_REG_E_ENTRY;
  *data = static_cast<float*>(b.data);
  *steps = b.dims[0];
  *classes = b.dims[2];
  return OCR_REG_OK;
}

}  // namespace

int32_t OCR_REG_Proc(OCR_REG_HANDLE* handle, OCR_REG_LINE_INPUT* input, OCR_REG_RESULT* result) {
  if (handle == nullptr || input == nullptr || result == nullptr) return OCR_REG_E_NULL;
  ocr_reg_cpu_net* net = handle->net;
  if (net == nullptr || net->list == nullptr || net->list->models[0] == nullptr ||
      net->list->engines[0] == nullptr || input->image == nullptr)
    return OCR_REG_E_NULL;
  // The network reads three whole 256 x 32 planes.
  if (input->width != OCR_REG_LINE_W || input->height != OCR_REG_LINE_H)
    return OCR_REG_E_LINE_SIZE;
  // Bad arguments leave the result untouched; an engine or shape error after this point leaves it
  // zeroed.
  memset(result, 0, sizeof(*result));
  net->image = input->image;
  fill_proc_in(&net->in, input->image);
  int32_t st = ZNANN_Process(net->list->engines[0], 0, &net->in, (int32_t)sizeof(net->in),
                             &net->out, (int32_t)sizeof(net->out));
  if (st != OCR_REG_OK) return st;
  float* out = nullptr;
  int32_t steps = 0, classes = 0;
  st = ctc_output(net->out, &out, &steps, &classes);
  if (st != OCR_REG_OK) return st;
  // Overwrites the engine's own output, and the decoder relies on this order, so the raw scores
  // are gone afterwards.
  ocr_reg_order_top6(out, steps, classes);
  ocr_reg_decode_ctc(out, steps, classes, &handle->work);
  ocr_reg_copy_decoded(&handle->work, &result->decoded);
  // The status is held back so that the snapshot is written even if the repair fails.
  st = ocr_reg_repair(input->repair_mode, &input->rule, result, handle->align_table);
  memcpy(handle->snapshot.image, input->image, OCR_REG_IMAGE_BYTES);
  ocr_reg_write_snapshot(&handle->snapshot, result, &input->rule);
  return st;
}

// Serves the last pass that got as far as the snapshot; one that failed earlier leaves the
// previous data in place.
int32_t OCR_REG_GetPosInfo(OCR_REG_HANDLE* handle, void* dst, int32_t count) {
  if (handle == nullptr || dst == nullptr) return OCR_REG_E_NULL;
  return ocr_reg_copy_snapshot(&handle->snapshot, dst, count);
}
