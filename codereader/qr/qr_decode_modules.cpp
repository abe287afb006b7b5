/*
 * Turns a sampled module matrix into text. The modules are unmasked into the bit matrix held in
 * the work area, the codewords are read from there into consecutive blocks, each block is
 * error-corrected, and the data parts are packed together for the bitstream decoder. The steps
 * hand data on through the work blocks rather than through arguments, so a caller of
 * qr_decode_codewords must have filled the bit matrix first. The two public readings share one
 * routine and differ in format word, unmasking routine and trace values.
 */
#include "codereader/qr/qr_decode_modules.h"

#include <string.h>

#include "codereader/qr/qr_bitstream.h"
#include "codereader/qr/qr_matrix.h"
#include "codereader/qr/qr_tables.h"
#include "codereader/rs/qr_rs.h"

namespace {

// The plan must describe the grid's version and fit the blocks laid in the work.
bool plan_fits(const QrBlockPlan* plan, const QrSamplingGrid* grid, const QrDecodeWork* work) {
  const int32_t v = grid->version;
  if (qr_side(v) == 0 || v > work->version) return false;
  // Starting from 0 makes the final comparison fail if no total is written, because the sum there
  // is at least 1.
  int32_t total = 0;
  qr_total_codewords(v, &total);
  const int32_t b = plan->blocks, len = plan->short_length, ns = plan->short_blocks;
  if (b < 1 || b > qr_max_blocks(work->version) || ns < 1 || ns > b) return false;
  if (plan->ec_per_block < 0 || plan->ec_per_block > len || len < 1) return false;
  // Blocks after the first ns hold one codeword more. With 4 blocks, length 33 and 2 short ones, 4
  // x 33 + 2 = 134, the total of a version 5 symbol.
  return static_cast<int64_t>(b) * len + (b - ns) == total;
}

void decode_modules(const QrBlockPlan* plan, const QrSamplingGrid* grid, const int32_t* modules,
                    QrDecodeWork* work, QrGfTables* tables, QrDecodedText* text, int32_t* status,
                    bool reading_b, CodeRecgTraceWord* trace) {
  if (status == nullptr) return;
  *status = -1;
  code2d_trace(trace, reading_b ? 142110 : 142082);
  if (plan == nullptr || grid == nullptr || modules == nullptr || work == nullptr ||
      tables == nullptr || text == nullptr || text->text == nullptr ||
      work->block[kQrWorkBits] == nullptr || qr_side(grid->version) == 0 ||
      grid->version > work->version) {
    code2d_trace(trace, reading_b ? 142135 : 142105);
    return;
  }
  const int32_t n = qr_side(grid->version);
  QrBitMatrix* bits = reinterpret_cast<QrBitMatrix*>(work->block[kQrWorkBits]);
  if (reading_b)
    qr_unmask_module_matrix_t(n, grid->format_b, grid, modules, bits);
  else
    qr_unmask_module_matrix(n, grid->format_a, grid, modules, bits);
  code2d_trace(trace, reading_b ? 142115 : 142085);
  // The entries mark, in order, the start of reading, of correction and of data decoding, and last
  // a failure.
  const uint32_t a_traces[4] = {142090, 142095, 142100, 142105};
  const uint32_t b_traces[4] = {142120, 142125, 142130, 142135};
  *status = qr_decode_codewords(plan, grid, work, tables, text, reading_b ? b_traces : a_traces,
                                trace);
}

}  // namespace

int32_t qr_decode_codewords(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                            QrDecodeWork* work, QrGfTables* tables, QrDecodedText* text,
                            const uint32_t traces[4], CodeRecgTraceWord* trace) {
  if (!plan_fits(plan, grid, work) || grid->function_mask == nullptr ||
      work->block[kQrWorkCodewords] == nullptr) {
    code2d_trace(trace, traces[3]);
    return -1;
  }
  const int32_t n = qr_side(grid->version);
  const int32_t blocks = plan->blocks, len = plan->short_length, ns = plan->short_blocks;
  const int32_t ec = plan->ec_per_block;
  uint8_t* codewords = work->block[kQrWorkCodewords];
  uint8_t** ptrs = reinterpret_cast<uint8_t**>(work->block[kQrWorkBlockPointers]);
  uint8_t* start = codewords;
  // Lays the blocks end to end, short ones first. In the 134-codeword example they start at 0, 33,
  // 66 and 100.
  for (int32_t k = 0; k < blocks; ++k) {
    ptrs[k] = start;
    start += len + (k >= ns ? 1 : 0);
  }
  code2d_trace(trace, traces[0]);
  qr_read_codewords(reinterpret_cast<const QrBitMatrix*>(work->block[kQrWorkBits]),
                    grid->function_mask, n, len - ec, ns, ptrs, blocks);

  code2d_trace(trace, traces[1]);
  uint8_t* block = codewords;
  int32_t data_end = 0;
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t length = len + (k >= ns ? 1 : 0);
    if (qr_rs_correct_block(block, length, ec, tables, 0, work->block[kQrWorkRs], trace) < 0) {
      code2d_trace(trace, traces[3]);
      return -1;
    }
    // Drops the error-correction codewords by sliding the data down behind that of earlier blocks.
    // data_end never passes the start of the current block, so blocks still to be corrected are
    // not overwritten, but source and destination can overlap, hence memmove. With 18 correction
    // codewords the example blocks land at 0, 15, 30 and 46, and data_end finishes at 62.
    memmove(codewords + data_end, block, static_cast<size_t>(length - ec));
    data_end += length - ec;
    block += length;
  }

  code2d_trace(trace, traces[2]);
  QrDecodedText decoded{work->block[kQrWorkText], 0};
  // The text is decoded into the work area and copied out only on success. The unsigned cast also
  // rejects a negative length, which turns into a huge value.
  if (qr_decode_bitstream(codewords, data_end, grid->version, &decoded) == 0 &&
      static_cast<uint64_t>(decoded.length) <= work->size[kQrWorkText]) {
    memcpy(text->text, decoded.text, static_cast<size_t>(decoded.length));
    text->length = decoded.length;
    return 0;
  }
  code2d_trace(trace, traces[3]);
  return -1;
}

void qr_decode_modules_a(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                         const int32_t* modules, QrDecodeWork* work, QrGfTables* tables,
                         QrDecodedText* text, int32_t* status, CodeRecgTraceWord* trace) {
  decode_modules(plan, grid, modules, work, tables, text, status, false, trace);
}

void qr_decode_modules_b(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                         const int32_t* modules, QrDecodeWork* work, QrGfTables* tables,
                         QrDecodedText* text, int32_t* status, CodeRecgTraceWord* trace) {
  decode_modules(plan, grid, modules, work, tables, text, status, true, trace);
}
