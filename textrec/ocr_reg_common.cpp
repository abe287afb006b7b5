/*
 * Reads a package's kind word, fills the model-info record from it, and writes and copies out the
 * snapshot of the last pass. The info record is built from entry 0 of the package and fixed
 * values. The snapshot's image part is the caller's to fill.
 */
#include "textrec/ocr_reg_common.h"

#include <stdio.h>
#include <string.h>

namespace {

const uint8_t kMarker[8] = {0xAE, 0xAF, 0xB0, 0xB1, 0xCE, 0xCF, 0xCF, 0xCF};
// Kept as bit patterns and copied bytewise into the float fields, so no decimal conversion can
// alter them.
const uint32_t kMeanBits[3] = {0x42CDF5D0u, 0x42E7E49Cu, 0x42F58B1Cu};

}  // namespace

int32_t ocr_reg_model_kind(const OCR_REG_MODEL_ENTRY* e) {
  if (e->data == nullptr || e->size < 4) return 0;
  uint32_t word = 0;
  // memcpy allows data at any alignment. A word of 0x0C000000 shifted right by 26 gives kind 3.
  memcpy(&word, e->data, sizeof(word));
  return (int32_t)(word >> 26);
}

int32_t ocr_reg_model_info(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_MODEL_INFO* info,
                           int32_t size, bool diagnostics) {
  // The size must match exactly, and nothing is written to info before this passes.
  if (package == nullptr || info == nullptr || size != (int32_t)sizeof(OCR_REG_MODEL_INFO)) {
    if (diagnostics) {
      if (package == nullptr)
        printf("model_param\n");
      else if (info == nullptr)
        printf("model_buf\n");
      else
        printf("%d %d\n", size, (int)sizeof(OCR_REG_MODEL_INFO));
    }
    return OCR_REG_E_INFO_ARGS;
  }
  const OCR_REG_MODEL_ENTRY& e = package->entries[0];
  if (e.data == nullptr) return OCR_REG_E_INFO_ARGS;
  memset(info, 0, sizeof(*info));
  // Seven characters and the terminating NUL make the eight bytes.
  memcpy(info->tag, "ZRK5OCR", 8);
  info->size = sizeof(OCR_REG_MODEL_INFO);
  const int32_t kind = ocr_reg_model_kind(&e);
  info->variant = kind == OCR_REG_KIND_SEQUENCE                                   ? 2
                  : kind == OCR_REG_KIND_CTC && e.size <= OCR_REG_VARIANT_SIZE_LIMIT ? 1
                                                                                   : 0;
  info->scale = 0.0078125f;
  memcpy(info->mean, kMeanBits, sizeof(info->mean));
  info->width = OCR_REG_LINE_W;
  info->height = OCR_REG_LINE_H;
  info->one = 1;
  return OCR_REG_OK;
}

void ocr_reg_write_snapshot(OCR_REG_SNAPSHOT* snap, const OCR_REG_RESULT* result,
                            const OCR_REG_RULE* rule) {
  memcpy(snap->marker, kMarker, sizeof(kMarker));
  snap->version = OCR_REG_VERSION;
  snap->net_version = OCR_REG_NET_VERSION;
  memset(snap->zero0, 0, sizeof(snap->zero0));
  memcpy(&snap->result, result, sizeof(*result));
  memcpy(&snap->rule, rule, sizeof(*rule));
  memset(snap->zero1, 0, sizeof(snap->zero1));
}

int32_t ocr_reg_copy_snapshot(const OCR_REG_SNAPSHOT* snap, void* dst, int32_t count) {
  if (count < 0) return OCR_REG_E_NULL;
  // A count larger than the snapshot leaves a zero tail, a smaller one gets a cut copy, and 0
  // writes nothing yet succeeds.
  memset(dst, 0, (size_t)count);
  const size_t n = (size_t)count < sizeof(*snap) ? (size_t)count : sizeof(*snap);
  memcpy(dst, snap, n);
  return OCR_REG_OK;
}

uint32_t OCR_REG_GetVersion(void) { return OCR_REG_VERSION; }

int32_t OCR_REG_GetPosMemSize(void) { return (int32_t)sizeof(OCR_REG_SNAPSHOT); }
