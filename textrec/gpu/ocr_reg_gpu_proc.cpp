// The recognition pass of the GPU build. The caller's line buffer is only
// read: min(n, 8192) bytes of each of its three n-byte planes.
#include <string.h>

#include "textrec/gpu/ocr_reg_gpu.h"
#include "textrec/ocr_reg_common.h"
#include "textrec/ocr_reg_repair.h"

namespace {

// T follows the destination, so one routine serves the engine's float input and the snapshot's
// image; values are converted, not scaled. With n = 4000, plane 1 is read from offset 4000 and
// written at 8192, and elements 4000..8191 of each plane become 0.
template <typename T>
void gather_planes(const uint8_t* image, int32_t n, T* dst) {
  const int32_t m = n < OCR_REG_PLANE_BYTES ? n : OCR_REG_PLANE_BYTES;
  for (int32_t p = 0; p < 3; ++p) {
    const uint8_t* src = image + (int64_t)p * n;
    T* d = dst + p * OCR_REG_PLANE_BYTES;
    for (int32_t i = 0; i < m; ++i) d[i] = (T)src[i];
    for (int32_t i = m; i < OCR_REG_PLANE_BYTES; ++i) d[i] = (T)0;
  }
}

// A negative extent gives -1, which each branch of decode refuses; a zero extent gives 0.
int64_t blob_floats(const CNN_LIB_BLOB& b) {
  int64_t n = 1;
  for (int32_t k = 0; k < 4; ++k) {
    if (b.shape[k] < 0) return -1;
    n *= b.shape[k];
  }
  return n;
}

// Decodes output blob 0 by the model's kind into the working record.
int32_t decode(OCR_REG_HANDLE* h) {
  if (h->out.blob_num < 1 || h->out.blobs[0].data == nullptr) return OCR_REG_E_ENTRY;
  const CNN_LIB_BLOB& b = h->out.blobs[0];
  const int64_t floats = blob_floats(b);
  float* data = static_cast<float*>(b.data);
  if (h->decode_kind == OCR_REG_KIND_CTC) {
    // Takes the first two extents that are not 1 as steps and classes: {1, 40, 1, 97} gives 40 and
    // 97. If only one is found, classes stays 1 and the shape check refuses it.
    int32_t d[2] = {1, 1}, found = 0;
    for (int32_t k = 0; k < 4 && found < 2; ++k)
      if (b.shape[k] != 1) d[found++] = b.shape[k];
    if (!ocr_reg_ctc_shape_ok(d[0], d[1], floats)) return OCR_REG_E_ENTRY;
    // Rewrites the engine's output in place; ocr_reg_decode_ctc reads the ranks and classes this
    // leaves.
    ocr_reg_order_top6(data, d[0], d[1]);
    ocr_reg_decode_ctc(data, d[0], d[1], &h->work);
  } else if (h->decode_kind == OCR_REG_KIND_PAIRS) {
    const int32_t entries = b.shape[0];
    if (entries < 0 || floats < (int64_t)entries * OCR_REG_PAIR_FLOATS) return OCR_REG_E_ENTRY;
    ocr_reg_decode_pairs(data, entries, &h->work);
  } else {
    if (floats < OCR_REG_SEQ_FLOATS) return OCR_REG_E_ENTRY;
    ocr_reg_decode_sequence(data, &h->work);
  }
  return OCR_REG_OK;
}

}  // namespace

// Runs the engine, decodes into the handle's work record, copies to the result, repairs, then
// records the snapshot. Input, output, work record and snapshot all live in the handle, so calls
// on one handle must not overlap. A failure in the engine or decoder returns before the snapshot
// is touched, which then still describes the earlier pass.
int32_t OCR_REG_Proc(OCR_REG_HANDLE* handle, OCR_REG_LINE_INPUT* input, OCR_REG_RESULT* result) {
  if (handle == nullptr || input == nullptr || result == nullptr || input->image == nullptr ||
      handle->engine == nullptr || handle->input == nullptr)
    return OCR_REG_E_NULL;
  const int32_t w = input->width, ht = input->height;
  if (w < OCR_REG_MIN_SIDE || w > OCR_REG_MAX_SIDE || ht < OCR_REG_MIN_SIDE ||
      ht > OCR_REG_MAX_SIDE)
    return OCR_REG_E_LINE_SIZE;
  handle->image = input->image;
  handle->width = (uint16_t)w;
  handle->height = (uint16_t)ht;
  // Leaves the repaired half zero when no repair mode applies.
  memset(result, 0, sizeof(*result));
  const int32_t n = w * ht;
  gather_planes(input->image, n, handle->input);

  CNN_LIB_PROC_IN* in = &handle->in;
  memset(in, 0, sizeof(*in));
  in->blob_num = 1;
  in->blobs[0].shape[0] = 1;
  in->blobs[0].shape[1] = 3;
  in->blobs[0].shape[2] = OCR_REG_LINE_H;
  in->blobs[0].shape[3] = OCR_REG_LINE_W;
  in->blobs[0].kind = CNN_LIB_BLOB_FLT32;
  in->blobs[0].data = handle->input;
  in->last_layer = -1;
  memset(&handle->out, 0, sizeof(handle->out));
  int32_t st = CNN_LIB_Process(handle->engine, 0, in, (int32_t)sizeof(*in), &handle->out,
                               (int32_t)sizeof(handle->out));
  if (st != OCR_REG_OK) return st;
  st = decode(handle);
  if (st != OCR_REG_OK) return st;
  handle->work_index = 0;
  ocr_reg_copy_decoded(&handle->work, &result->decoded);

  // Alignment cells of the template repair live in this call's own memory.
  uint8_t table[OCR_REG_ALIGN_DIM * OCR_REG_ALIGN_DIM];
  // The repair may shorten the rule's length, so the snapshot below records the rule as the repair
  // left it.
  st = ocr_reg_repair(input->repair_mode, &input->rule, result, table);
  memset(&handle->snapshot, 0, sizeof(handle->snapshot));
  // Must follow the memset, and fills the one part that ocr_reg_write_snapshot leaves alone.
  gather_planes(input->image, n, handle->snapshot.image);
  ocr_reg_write_snapshot(&handle->snapshot, result, &input->rule);
  return st;
}

// Before the first completed pass this yields zeros, as OCR_REG_Create clears the handle.
int32_t OCR_REG_GetPosInfo(OCR_REG_HANDLE* handle, void* dst, int32_t count) {
  if (handle == nullptr || dst == nullptr) return OCR_REG_E_NULL;
  return ocr_reg_copy_snapshot(&handle->snapshot, dst, count);
}
