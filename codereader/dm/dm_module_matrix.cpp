/*
 * Chains three steps: the size index selects a record, codeword extraction reads a private copy of
 * the matrix, and data decoding turns the codewords into text. Each step runs only if the one
 * before it succeeded. Orientation, errors and roots are written only once the text has been
 * decoded.
 */
#include "codereader/dm/dm_module_matrix.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_codewords.h"
#include "codereader/dm/dm_data.h"

namespace {
// Work: the caller's matrix copied (readings mark it), then the reading's work.
constexpr int32_t kMatrixAt = 0;
constexpr int32_t kReadAt = kDmMaxMatrix;
static_assert(kReadAt + kDmReadCodewordsWork <= kDmModuleMatrixWork, "work too small");
}  // namespace

int32_t dm_decode_module_matrix_get_mem_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = kDmModuleMatrixWork;
  return 0;
}

int32_t dm_decode_module_matrix(const uint8_t* matrix, int32_t size_index, int32_t* status,
                                int32_t* orientation, int32_t* errors, int32_t* roots,
                                int32_t* length, uint8_t* text, uint8_t* work,
                                CodeRecgTraceWord* trace) {
  if (matrix == nullptr || status == nullptr || orientation == nullptr || errors == nullptr ||
      roots == nullptr || length == nullptr || text == nullptr || work == nullptr)
    return CR_ERR_NULL;
  DmSizeRecord rec;
  if (dm_size_record_fill(size_index, &rec) != 0) {
    *status = -1;
    *length = 0;
    return 0;
  }
  *status = 0;
  uint8_t* m = work + kMatrixAt;
  // The interior leaves out the outer border, so a 10 x 10 record copies 8 x 8 = 64 bytes.
  memcpy(m, matrix, (size_t)(rec.rows - 2) * (rec.cols - 2));
  const dm_symbol_params params{size_index, 2, 0, 0, 0};
  uint8_t* read_work = work + kReadAt;
  int32_t st = -1;
  // Failing to decode is a result, not a call error: the function returns 0 and status stays 0.
  if (dm_read_codewords_entry(m, &rec, &st, &params, read_work, trace) != 0) return 0;
  DmTextOut out{0, text, kDmMaxText};
  if (dm_decode_data(read_work + kDmCwCodewords, rec.data_codewords, &out, &st) != 0) return 0;
  *status = 1;
  *length = out.length;
  *orientation = rec.orientation;
  *errors = rec.errors;
  *roots = rec.roots;
  return 0;
}
