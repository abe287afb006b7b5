// QR data decoder: unmask, unpack into the interleaved blocks, correct each
// block with the code reader's Reed-Solomon core, parse the data codewords.
#include "grading/qr/symverify_qr_decode.h"

#include <string.h>

#include "codereader/qr/qr_matrix.h"
#include "codereader/qr/qr_tables.h"
#include "codereader/rs/gf256.h"
#include "codereader/rs/rs_decode.h"

namespace {

bool work_usable(const ZRKSYMBOLVERIFY_QR_DECODE_WORK* w) {
  return w != nullptr && w->bits != nullptr && w->blocks != nullptr && w->codewords != nullptr &&
         w->text != nullptr && w->rs_work != nullptr && w->function_mask != nullptr &&
         w->version >= 1 && w->version <= ZRKSYMBOLVERIFY_QR_MAX_VERSION && w->mask >= 0 &&
         w->mask <= 7;
}

bool out_usable(const ZRKSYMBOLVERIFY_QR_GRID* out) {
  return out != nullptr && out->text != nullptr && out->block_orders != nullptr &&
         out->block_storage != nullptr;
}

// The block plan must place exactly the version's codewords within the work.
bool plan_fits(const ZRKSYMBOLVERIFY_QR_BLOCKS* b, const ZRKSYMBOLVERIFY_QR_DECODE_WORK* w,
               int32_t total) {
  if (b->count < 1 || b->count > ZRKSYMBOLVERIFY_QR_MAX_BLOCKS || b->count > w->block_slots)
    return false;
  if (b->g1 < 1 || b->g1 > b->count || b->c1 < 1 || b->ec < 0 || b->ec > b->c1) return false;
  if (b->c1 + (b->g1 < b->count ? 1 : 0) > kRsMaxBlock) return false;
  return b->count * b->c1 + (b->count - b->g1) == total && total <= w->codeword_bytes;
}

bool bit_at(const uint32_t* m, int32_t words, int32_t row, int32_t col) {
  return (m[col * words + row / 32] >> (row % 32)) & 1u;
}

// Data bits: the mask pattern with every dark data module XORed in.
void unmask(const ZRKSYMBOLVERIFY_QR_DECODE_WORK* w, const int32_t* modules, int32_t n) {
  const int32_t words = (n + 31) / 32;
  qr_fill_mask_pattern(n, w->mask, w->bits);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      if (!bit_at(w->function_mask, words, i, j) && modules[i * n + j] != 0)
        w->bits[j * words + i / 32] ^= 1u << (i % 32);
}

// Deals the codewords of the walk into the blocks, with their order numbers.
// False when the walk ends early or a block would overflow.
bool unpack(const ZRKSYMBOLVERIFY_QR_BLOCKS* b, const ZRKSYMBOLVERIFY_QR_DECODE_WORK* w,
            ZRKSYMBOLVERIFY_QR_GRID* out, int32_t n, int32_t total) {
  const int32_t words = (n + 31) / 32;
  const int32_t k1 = b->c1 - b->ec;
  const bool has_long = b->g1 < b->count;
  int32_t fill[ZRKSYMBOLVERIFY_QR_MAX_BLOCKS] = {0};
  int32_t block = (k1 == 0 && has_long) ? b->g1 : 0;
  int32_t pass = 0, order = 0, bits = 0;
  uint32_t acc = 0;
  ZRKSYMBOLVERIFY_QR_WALK walk;
  symverify_qr_walk_start(&walk, w->function_mask, n);
  int32_t row = 0, col = 0;
  while (order < total && symverify_qr_walk_next(&walk, &row, &col)) {
    acc = (acc << 1) | (bit_at(w->bits, words, row, col) ? 1u : 0u);
    if (++bits < 8) continue;
    bits = 0;
    const int32_t length = block < b->g1 ? b->c1 : b->c1 + 1;
    if (fill[block] >= length) return false;
    w->blocks[block][fill[block]] = (uint8_t)acc;
    out->block_orders[block][fill[block]] = ++order;
    ++fill[block];
    acc = 0;
    if (++block == b->count) {
      // Only the long blocks carry data codeword k1 + 1.
      block = (++pass == k1 && has_long) ? b->g1 : 0;
    }
  }
  return order == total;
}

}  // namespace

extern "C" {

void symverify_qr_decode_data(const ZRKSYMBOLVERIFY_QR_BLOCKS* blocks,
                              const ZRKSYMBOLVERIFY_QR_DECODE_WORK* work, const int32_t* modules,
                              const ZRKSYMBOLVERIFY_GF_TABLES* gf, ZRKSYMBOLVERIFY_QR_GRID* out,
                              int32_t* status) {
  if (status != nullptr) *status = -1;
  if (blocks == nullptr || !work_usable(work) || modules == nullptr || gf == nullptr ||
      gf->log == nullptr || gf->exp == nullptr || !out_usable(out))
    return;
  const int32_t n = 4 * work->version + 17;
  if (work->bit_words < n * ((n + 31) / 32) || work->text_bytes < 0) return;
  int32_t total = 0;
  qr_total_codewords(work->version, &total);
  if (!plan_fits(blocks, work, total)) return;

  out->text_length = 0;
  out->corrected = 0;
  out->located = 0;
  memset(out->orders, 0, sizeof(out->orders));

  unmask(work, modules, n);
  for (int32_t i = 0, offset = 0; i < blocks->count; ++i) {
    work->blocks[i] = work->codewords + offset;
    out->block_orders[i] = out->block_storage + offset;
    offset += i < blocks->g1 ? blocks->c1 : blocks->c1 + 1;
  }
  if (!unpack(blocks, work, out, n, total)) return;

  const gf256_field field = {gf->log, gf->exp, 0};
  // QR: first root alpha^0 and no limit below floor(e / 2).
  const RsRules rules = {0, 0};
  const RsTraceSteps no_trace = {};
  uint8_t powers[kRsMaxBlock / 2 + 1];
  int32_t listed = 0;
  for (int32_t i = 0; i < blocks->count; ++i) {
    const int32_t length = i < blocks->g1 ? blocks->c1 : blocks->c1 + 1;
    const int32_t fixed = rs_decode_block(&field, work->blocks[i], length, blocks->ec, rules,
                                          work->rs_work, no_trace, nullptr, powers);
    if (fixed < 0) return;
    for (int32_t k = 0; k < fixed && listed < ZRKSYMBOLVERIFY_QR_ORDERS; ++k)
      out->orders[listed++] = (uint32_t)out->block_orders[i][length - 1 - powers[k]];
    out->corrected += fixed;
    out->located += fixed;  // an accepted locator uses exactly its degree of roots
  }

  // Data codewords in block order; each block starts at or after its target.
  int32_t data = 0;
  for (int32_t i = 0; i < blocks->count; ++i) {
    const int32_t k = (i < blocks->g1 ? blocks->c1 : blocks->c1 + 1) - blocks->ec;
    memmove(work->codewords + data, work->blocks[i], (size_t)k);
    data += k;
  }
  ZRKSYMBOLVERIFY_QR_PARSE parse = {work->text, 0, work->text_bytes};
  if (symverify_qr_parse_bits(work->codewords, data, work->version, &parse) != 0) return;
  if (parse.length > ZRKSYMBOLVERIFY_QR_TEXT_BYTES) return;
  memcpy(out->text, work->text, (size_t)parse.length);
  out->text_length = parse.length;
  if (status != nullptr) *status = 0;
}

}  // extern "C"
