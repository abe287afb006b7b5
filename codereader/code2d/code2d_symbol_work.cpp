/*
 * Adds up the work bytes for one symbol from a fixed part, the binariser's need at the largest
 * resampled size, one byte per box pixel and a row of 32-bit words.
 */
#include "codereader/code2d/code2d_symbol_work.h"

#include <algorithm>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"

namespace {
// True when the sum fits, the reverse of the builtin's result.
bool add(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
}  // namespace

int32_t dm_symbol_get_mem_size(Code2dSize box, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (box.width < 0 || box.height < 0) return CR_ERR_SIZE;
  const int64_t area = code2d_align128((int64_t)box.width * box.height);
  // Boxes narrower than 1022 still get 1022 words, 4088 bytes before alignment.
  const int64_t wide = code2d_align128(4 * (int64_t)std::max(box.width, kDmResampledMax));
  int64_t binarise = 0;
  dm_binarize_get_size({kDmResampledMax, kDmResampledMax}, &binarise);
  int64_t total = 0;
  if (!add(kDmSymbolFixedWork, code2d_align128(binarise), &total) || !add(total, area, &total) ||
      !add(total, wide, &total))
    return CR_ERR_OVERFLOW;
  *bytes = total;
  return 0;
}
