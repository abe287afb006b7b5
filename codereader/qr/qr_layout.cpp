/*
 * Sizes and places the decoder's work blocks and checks the arguments of a decode request.
 * qr_layout_decode derives the block sizes from the version and passes them to qr_layout_blocks,
 * which turns them into offsets. With a null base the same path only measures, so a caller can ask
 * for the size, allocate and call again. qr_check_decode_args is independent of the layout.
 */
#include "codereader/qr/qr_layout.h"

#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_tables.h"

namespace {

constexpr uint64_t kGap = 8;
constexpr uint64_t kAlign = 128;

uint64_t round_up(uint64_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

// Sizes 100 and 200 put the gaps at 0 and 136, the blocks at 8 and 144, and the total at 408. On
// overflow *total is not written, though earlier entries of `work` may already be.
int32_t qr_layout_blocks(const uint64_t* sizes, int32_t count, uint64_t* total,
                         QrDecodeWork* work, uint8_t* base) {
  if (sizes == nullptr || total == nullptr || work == nullptr || count < 0 ||
      count > kQrWorkBlockCount)
    return CR_ERR_NULL;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  uint64_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The first test keeps round_up from overflowing and so must come before the second, which
    // keeps the running offset within range.
    if (sizes[i] > kLimit - kAlign || offset > kLimit - kGap - round_up(sizes[i]))
      return CR_ERR_OVERFLOW;
    const uint64_t step = kGap + round_up(sizes[i]);
    work->gap[i] = base != nullptr ? base + offset : nullptr;
    work->block[i] = base != nullptr ? base + offset + kGap : nullptr;
    work->size[i] = sizes[i];
    offset += step;
  }
  if (offset > kLimit - kGap) return CR_ERR_OVERFLOW;
  *total = offset + kGap;
  return 0;
}

int32_t qr_layout_decode(int32_t version, uint64_t* size, QrDecodeWork* work, uint8_t* base) {
  if (size == nullptr || work == nullptr) return CR_ERR_NULL;
  const int32_t n32 = qr_side(version);
  if (n32 == 0) return CR_ERR_PARAM;
  const uint64_t n = static_cast<uint64_t>(n32);
  const uint64_t w = static_cast<uint64_t>(qr_words_per_row(n32));
  // Side length of the square s * s blocks: version 1 gives 5 * 25 = 125, hence 15625 bytes, or
  // 62500 with four bytes per entry.
  const uint64_t s = 5 * (4 * static_cast<uint64_t>(version) + 21);
  int32_t total = 0;
  qr_total_codewords(version, &total);

  uint64_t sizes[kQrWorkBlockCount];
  int32_t k = 0;
  // The order of the puts fixes each block's index in `work`: the first call fills 0 and 1, the
  // next 2 to 7. The counts add up to 44 and must match kQrWorkBlockCount, as that many sizes are
  // read below.
  auto put = [&](int32_t count, uint64_t bytes) {
    for (int32_t i = 0; i < count; ++i) sizes[k++] = bytes;
  };
  put(2, w * n * 4);
  put(6, n * n * 4);
  put(4, s * s);
  put(4, s * s * 4);
  put(18, s * 4);
  put(1, static_cast<uint64_t>(qr_max_blocks(version)) * 8);
  put(1, static_cast<uint64_t>(total));
  put(1, static_cast<uint64_t>(qr_text_capacity(version)));
  put(1, 1024);
  put(2, n * n);
  put(1, n);
  put(1, (2 * n + 1) * n * 4);
  put(1, n * n * 8);
  put(1, s * s * 4);

  const int32_t status = qr_layout_blocks(sizes, kQrWorkBlockCount, size, work, base);
  if (status != 0) return status;
  work->version = version;
  return 0;
}

int32_t qr_check_decode_args(const QrDecodeImage* image, const QrDecodeOptions* options,
                             const QrSamplingGrid* grid, const QrGfTables* tables,
                             const uint8_t* text, const int32_t* length, const void* work,
                             CodeRecgTraceWord* trace) {
  if (image == nullptr || options == nullptr || options->corners[0] == nullptr ||
      options->corners[1] == nullptr || grid == nullptr || tables == nullptr ||
      trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  // A trace word follows each group of checks, so the last one written shows how far a rejected
  // request got. The trace pointer has to be tested before this first use.
  code2d_trace(trace, 141000);
  if (text == nullptr || length == nullptr || work == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 141001);
  if (image->image[0] == nullptr || image->image[1] == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 141003);
  if (image->selector > 1) return CR_ERR_PARAM;
  if (image->selector == 1 && (image->image[2] == nullptr || image->image[3] == nullptr))
    return CR_ERR_NULL;
  code2d_trace(trace, 141005);
  if (tables->log == nullptr || tables->exp == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 141006);
  if (image->stride < image->width) return CR_ERR_STRIDE;
  code2d_trace(trace, 141007);
  if (options->version_limit < 1 || options->version_limit > 40) return CR_ERR_PARAM;
  code2d_trace(trace, 141008);
  if (grid->function_mask == nullptr) return CR_ERR_NULL;
  const uint32_t pair_traces[3] = {141009, 141010, 141011};
  for (int32_t p = 0; p < 3; ++p) {
    code2d_trace(trace, pair_traces[p]);
    // The cell pointers form the pairs 0 and 1, 2 and 3, 4 and 5; one pointer of each pair may be
    // null, but not both.
    if (grid->cells[2 * p] == nullptr && grid->cells[2 * p + 1] == nullptr) return CR_ERR_NULL;
  }
  code2d_trace(trace, 141012);
  if (options->flag_a > 1) return CR_ERR_PARAM;
  code2d_trace(trace, 141013);
  return 0;
}
