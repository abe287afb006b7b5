// QR symbol reader: function patterns, codeword map, format information and
// block structure of a sampled symbol; the data go to the decoder.
#include "grading/qr/symverify_qr_read.h"

#include <string.h>

#include "codereader/qr/qr_sampling_grid.h"
#include "codereader/qr/qr_tables.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/qr/symverify_qr_decode.h"

namespace {

// Upper bound that symverify_qr_read_symbol compares with the size symverify_qr_mem_size reports,
// before anything is carved out of the decoder entry.
constexpr uint64_t kDecoderBytes = 51200;  // the stage's decoder entry
// The decoder workspace is laid out for the largest version whatever the symbol's own, so slot
// sizes and capacities do not vary from symbol to symbol.
constexpr int32_t kLayoutVersion = ZRKSYMBOLVERIFY_QR_MAX_VERSION;
constexpr uint32_t kFormatMask = 0x5412;

// Masked BCH(15,5) format sequences by their data bits (level bits, mask).
constexpr uint16_t kFormatSequences[32] = {
    0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0, 0x77C4, 0x72F3, 0x7DAA,
    0x789D, 0x662F, 0x6318, 0x6C41, 0x6976, 0x1689, 0x13BE, 0x1CE7, 0x19D0, 0x0762, 0x0255,
    0x0D0C, 0x083B, 0x355F, 0x3068, 0x3F31, 0x3A06, 0x24B4, 0x2183, 0x2EDA, 0x2BED};

// Level bits 00 M, 01 L, 10 H, 11 Q to the index L, M, Q, H.
constexpr int32_t kLevelOfBits[4] = {1, 0, 3, 2};

// Misdecode-protection codewords of the small versions (ISO/IEC 18004); the
// correction capacity a block is (e - p) / 2. Zero from version 4 on.
constexpr int32_t kProtection[3][4] = {{3, 2, 1, 1}, {2, 0, 0, 0}, {1, 0, 0, 0}};

// Bounds are inclusive and clipped to the matrix. Rectangles may overlap, since a cell is only
// ever set to 1.
void set_rect(uint8_t* mask, int32_t n, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  for (int32_t r = r0 < 0 ? 0 : r0; r <= r1 && r < n; ++r)
    for (int32_t c = c0 < 0 ? 0 : c0; c <= c1 && c < n; ++c) mask[r * n + c] = 1;
}

void function_mask(uint8_t* mask, int32_t n, int32_t version) {
  memset(mask, 0, (size_t)n * n);
  // Nine modules a side take in the finder, its separator and the format information next to it;
  // the other two corners need only eight on the side facing the matrix edge.
  set_rect(mask, n, 0, 8, 0, 8);
  set_rect(mask, n, 0, 8, n - 8, n - 1);
  set_rect(mask, n, n - 8, n - 1, 0, 8);
  if (version >= 7) {
    // The two 6 x 3 version information blocks end right where the corner areas begin: with n = 45
    // they cover columns (or rows) 34 to 36, and the corner area starts at 37.
    set_rect(mask, n, 0, 5, n - 11, n - 9);
    set_rect(mask, n, n - 11, n - 9, 0, 5);
  }
  int32_t ap[7];
  const int32_t count = qr_alignment_positions(version, ap);
  // Every pair of positions except the three under the finders.
  for (int32_t i = 0; version >= 2 && i < count; ++i)
    for (int32_t j = 0; j < count; ++j) {
      const bool corner_i = i == 0 || i == count - 1;
      const bool corner_j = j == 0 || j == count - 1;
      // The bottom-right pair is the one corner pair kept, as no finder lies there. Three
      // positions give nine pairs, less three, so six patterns.
      if (corner_i && corner_j && !(i == count - 1 && j == count - 1)) continue;
      set_rect(mask, n, ap[i] - 2, ap[i] + 2, ap[j] - 2, ap[j] + 2);
    }
  set_rect(mask, n, 6, 6, 0, n - 1);
  set_rect(mask, n, 0, n - 1, 6, 6);
}

// Bits run down the columns: each column owns a run of whole words and the row picks the bit. With
// n = 57 a column takes 2 words, so row 40 of column 5 is bit 8 of word 11.
void pack_mask(const uint8_t* mask, int32_t n, uint32_t* packed) {
  const int32_t words = (n + 31) / 32;
  memset(packed, 0, sizeof(uint32_t) * (size_t)n * words);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      if (mask[i * n + j] != 0) packed[j * words + i / 32] |= 1u << (i % 32);
}

// Numbers follow the placement walk, eight modules to a codeword: steps 0 to 7 get 1, step 8
// starts 2. Stopping at 8 * total leaves the remainder modules at 0. The clear covers the map's
// full fixed size, not just n x n entries.
void codeword_numbers(const uint32_t* packed, int32_t n, int32_t total, int32_t* map) {
  memset(map, 0, ZRKSYMBOLVERIFY_QR_CODEWORD_MAP);
  ZRKSYMBOLVERIFY_QR_WALK walk;
  symverify_qr_walk_start(&walk, packed, n);
  int32_t row = 0, col = 0;
  for (int32_t module = 0; module < 8 * total && symverify_qr_walk_next(&walk, &row, &col);
       ++module)
    map[row * n + col] = module / 8 + 1;
}

// Assembles one of the two format copies with bit 0 as the least significant. Copy 0 goes down
// column 8 and then left along row 8, stepping over the timing pattern at index 6; copy 1 runs
// left from the right edge along row 8, then down column 8 from row n - 7.
uint32_t format_copy(const int32_t* m, int32_t n, int copy) {
  auto dark = [&](int32_t r, int32_t c) { return m[r * n + c] != 0 ? 1u : 0u; };
  uint32_t v = 0;
  if (copy == 0) {
    for (int32_t i = 0; i <= 5; ++i) v |= dark(i, 8) << i;
    v |= dark(7, 8) << 6;
    v |= dark(8, 8) << 7;
    v |= dark(8, 7) << 8;
    for (int32_t i = 0; i <= 5; ++i) v |= dark(8, 5 - i) << (9 + i);
  } else {
    for (int32_t i = 0; i <= 7; ++i) v |= dark(8, n - 1 - i) << i;
    for (int32_t i = 0; i <= 6; ++i) v |= dark(n - 7 + i, 8) << (8 + i);
  }
  return v;
}

// Index of the first sequence within 3 bits of the copy, or -1.
int32_t match_format(uint32_t copy) {
  // Valid sequences differ from each other in at least 7 bits, so at most one can lie within 3
  // bits of the copy and the search order does not affect the result.
  for (int32_t s = 0; s < 32; ++s) {
    int32_t wrong = 0;
    for (int32_t bit = 14; bit >= 0 && wrong < 4; --bit)
      wrong += (int32_t)(((copy ^ kFormatSequences[s]) >> bit) & 1u);
    if (wrong <= 3) return s;
  }
  return -1;
}

bool work_usable(const ZRKSYMBOLVERIFY_QR_STAGE_WORK* w) {
  return w->entry[ZRKSYMBOLVERIFY_QRW_FUNCTION] != nullptr &&
         w->entry[ZRKSYMBOLVERIFY_QRW_PACKED] != nullptr &&
         w->entry[ZRKSYMBOLVERIFY_QRW_GF_LOG] != nullptr &&
         w->entry[ZRKSYMBOLVERIFY_QRW_GF_EXP] != nullptr &&
         w->entry[ZRKSYMBOLVERIFY_QRW_DECODER] != nullptr;
}

}  // namespace

extern "C" {

void symverify_qr_read_symbol(const int32_t* modules, ZRKSYMBOLVERIFY_QR_GRID* grid,
                              int32_t* codeword_map, const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol,
                              const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  if (grid == nullptr) return;
  // Cleared before any check, so every early return below reports an undecoded symbol.
  grid->decoded = 0;
  if (modules == nullptr || symbol == nullptr || work == nullptr || !work_usable(work) ||
      grid->text == nullptr || grid->block_orders == nullptr || grid->block_storage == nullptr)
    return;
  const int32_t version = symbol->version;
  const int32_t n = symbol->n;
  // The mask, packing and map loops all index by n, so a side that disagrees with the version is
  // refused before they run.
  if (version < 1 || version > ZRKSYMBOLVERIFY_QR_MAX_VERSION || n != 4 * version + 17) return;
  uint64_t need = 0;
  if (symverify_qr_mem_size(kLayoutVersion, &need) != 0 || need > kDecoderBytes) return;

  ZRKSYMBOLVERIFY_GF_TABLES gf = {work->entry[ZRKSYMBOLVERIFY_QRW_GF_LOG],
                                  work->entry[ZRKSYMBOLVERIFY_QRW_GF_EXP]};
  symverify_gf256_tables(&gf, 0x1D);
  uint8_t* mask = work->entry[ZRKSYMBOLVERIFY_QRW_FUNCTION];
  uint32_t* packed = reinterpret_cast<uint32_t*>(work->entry[ZRKSYMBOLVERIFY_QRW_PACKED]);
  function_mask(mask, n, version);
  pack_mask(mask, n, packed);
  int32_t total = 0;
  qr_total_codewords(version, &total);
  // Filled before the format information is read, so the caller gets the map even when neither
  // format copy matches.
  if (codeword_map != nullptr) codeword_numbers(packed, n, total, codeword_map);

  int32_t format = match_format(format_copy(modules, n, 0));
  if (format < 0) format = match_format(format_copy(modules, n, 1));
  if (format < 0) return;
  // Works from the matched sequence rather than the bits read, so module errors are already gone.
  // Index 8 is 0x77C4; unmasked it is 0x23D6, whose level bits 01 give L and whose mask bits give
  // pattern 0.
  const uint32_t u = kFormatSequences[format] ^ kFormatMask;
  const int32_t level = kLevelOfBits[(u >> 13) & 3u];
  const int32_t pattern = (int32_t)((u >> 10) & 7u);

  const QrEcEntry& plan = QrEcTables[version - 1][level];
  ZRKSYMBOLVERIFY_QR_BLOCKS blocks;
  blocks.count = plan.blocks;
  // Blocks differ by at most one codeword, the shorter ones first. A total of 134 in 4 blocks
  // gives c1 = 33 and g1 = 4 - 2 = 2: two blocks of 33, two of 34.
  blocks.c1 = total / plan.blocks;
  blocks.g1 = plan.blocks - total % plan.blocks;
  blocks.ec = plan.ec_per_block;
  const int32_t protection = version <= 3 ? kProtection[version - 1][level] : 0;

  void* slots[11];
  uint64_t size = 0;
  // Stays non-zero if the layout call fails, so the symbol then counts as undecoded.
  int32_t status = -1;
  if (symverify_qr_layout(kLayoutVersion, &size, slots, work->entry[ZRKSYMBOLVERIFY_QRW_DECODER]) ==
      0) {
    const int32_t n10 = 4 * kLayoutVersion + 17;
    int32_t room = 0;
    qr_total_codewords(kLayoutVersion, &room);
    ZRKSYMBOLVERIFY_QR_DECODE_WORK dw;
    dw.bits = static_cast<uint32_t*>(slots[0]);
    dw.bit_words = n10 * ((n10 + 31) / 32);
    dw.blocks = static_cast<uint8_t**>(slots[1]);
    dw.block_slots = qr_max_blocks(kLayoutVersion);
    dw.codewords = static_cast<uint8_t*>(slots[2]);
    dw.codeword_bytes = room;
    dw.text = static_cast<uint8_t*>(slots[3]);
    dw.text_bytes = qr_text_capacity(kLayoutVersion);
    dw.rs_work = static_cast<uint8_t*>(slots[4]);
    // The decoder shares the packed mask built above, so that entry must stay untouched until the
    // decode returns.
    dw.function_mask = packed;
    dw.version = version;
    dw.mask = pattern;
    memset(grid->text, 0, ZRKSYMBOLVERIFY_QR_TEXT_CLEAR);
    symverify_qr_decode_data(&blocks, &dw, modules, &gf, grid, &status);
  }

  // From here on the block structure is recorded even if the data decode failed, because it
  // depends only on the version and format information.
  grid->decoded = status == 0 ? 1 : 0;
  grid->version = version;
  grid->block_count = blocks.count;
  // With 7 error-correction codewords and 3 kept for misdecode protection, (7 - 3) / 2 leaves 2
  // correctable errors.
  grid->block_t = (blocks.ec - protection) / 2;
  grid->block_ec = blocks.ec;
  // Entries past the block count are zeroed, so no lengths from an earlier symbol remain.
  for (int32_t i = 0; i < ZRKSYMBOLVERIFY_QR_MAX_BLOCKS; ++i)
    grid->block_lengths[i] = i >= blocks.count ? 0 : i < blocks.g1 ? blocks.c1 : blocks.c1 + 1;
}

}  // extern "C"
