/*
 * Takes a sampled module matrix to error-corrected codewords: alignment bars between regions are
 * removed, codewords are collected in placement order, and each interleaved block is gathered,
 * corrected and scattered back. dm_read_codewords runs that chain for the orientations the mirror
 * mode allows and stops at the first that succeeds. The steps share one work buffer, cut up by the
 * kDmCw offsets, and leave their findings in the size record, which must be filled before the
 * call.
 */
#include "codereader/dm/dm_codewords.h"

#include <string.h>

#include "codereader/dm/dm_sizes.h"
#include "codereader/rs/dm_rs.h"

int32_t dm_size_record_fill(int32_t size_index, DmSizeRecord* rec) {
  // A failed lookup leaves the record unchanged. On success the orientation and both counts start
  // at zero, to be set during extraction.
  const DmSymbolSize* s = dm_symbol_size(size_index);
  if (s == nullptr || rec == nullptr) return -1;
  *rec = DmSizeRecord{size_index - 1,    s->rows,         s->cols,
                      s->regions_across, s->regions_down, s->blocks,
                      s->ecc_per_block,  s->total_codewords, s->data_codewords,
                      s->total_codewords - s->data_codewords, 0, 0, 0};
  return 0;
}

namespace {

// These bounds protect the fixed work areas and the division by blocks further on. The largest
// interior, 142 x 142 modules, fits the matrix copy of 144 * 144 bytes.
bool record_ok(const DmSizeRecord* r) {
  return r->rows >= 8 && r->rows <= 144 && r->cols >= 10 && r->cols <= 144 &&
         r->regions_across >= 1 && r->regions_down >= 1 && r->blocks >= 1 &&
         r->total_codewords > 0 && r->total_codewords <= kDmMaxCodewords &&
         r->data_codewords > 0 && r->data_codewords < r->total_codewords &&
         r->ecc_per_block > 0 && r->ecc_per_block < 255;
}

}  // namespace

namespace {

// Position of codeword j of block b. The standard's single stride runs over
// data and check codewords alike; the other layout, written by a common
// encoder for the 144 x 144 size, starts each block's check codewords afresh
// at the end of the data, block b's first at data + b.
int32_t block_position(const DmSizeRecord* rec, int32_t b, int32_t j, int32_t data,
                       bool checks_after_data) {
  // For the 144 x 144 size with 1558 data codewords in 10 blocks, block 0 holds 156 of them. Its
  // first check codeword is at 10 * 156 = 1560 with the single stride, but at 1558 in the other
  // layout.
  if (checks_after_data && j >= data)
    return rec->data_codewords + b + rec->blocks * (j - data);
  return b + rec->blocks * j;
}

int32_t correct_blocks(DmSizeRecord* rec, uint8_t* codewords, gf256_field* field, uint8_t* work,
                       CodeRecgTraceWord* trace, bool checks_after_data) {
  uint8_t* block = work + kDmCwBlock;
  const int32_t blocks = rec->blocks;
  int32_t st = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    if (gf256_build_tables(field, kGf256PolyDataMatrix) != 0) return -1;
    // The 144 x 144 size is the one whose data does not split evenly.
    const int32_t data = rec->data_codewords / blocks + (rec->rows == 144 && b < 8 ? 1 : 0);
    const int32_t len = data + rec->ecc_per_block;
    // A block over GF(256) has at most 255 codewords, which also fits the 256-byte block area.
    // Positions grow with j within a block, so testing the last one covers them all.
    if (len > 255 || block_position(rec, b, len - 1, data, checks_after_data) >=
                         rec->total_codewords)
      return -1;
    for (int32_t j = 0; j < len; ++j)
      block[j] = codewords[block_position(rec, b, j, data, checks_after_data)];
    // Presetting -1 means a decoder that returns without storing a count is treated as a failure.
    int32_t r = -1;
    dm_rs_decode(block, len, rec->ecc_per_block, field, 1, &r, work + kDmCwRs, trace);
    st = r;
    if (r < 0) break;
    rec->errors = r;
    rec->roots = field->corrected;
    // Corrected data goes back to the same interleaved positions, so the codeword array keeps its
    // order for the data decoder.
    for (int32_t j = 0; j < len; ++j)
      codewords[block_position(rec, b, j, data, checks_after_data)] = block[j];
  }
  return st;
}

}  // namespace

int32_t dm_rs_correct_blocks(DmSizeRecord* rec, uint8_t* codewords, gf256_field* field,
                             int32_t* status, uint8_t* work, CodeRecgTraceWord* trace) {
  int32_t st = -1;
  if (rec != nullptr && codewords != nullptr && field != nullptr && work != nullptr &&
      record_ok(rec)) {
    st = correct_blocks(rec, codewords, field, work, trace, false);
    // A block of the wrong layout is far beyond correction, so the first
    // block fails before anything is written back.
    if (st < 0 && rec->rows == 144) st = correct_blocks(rec, codewords, field, work, trace, true);
  }
  if (status != nullptr) *status = st;
  return st;
}

namespace {

// Strip (when needed), place and correct one reading of `matrix`.
int32_t read_once(uint8_t* matrix, DmSizeRecord* rec, uint8_t* codewords, uint8_t* work,
                  CodeRecgTraceWord* trace) {
  const int32_t w = rec->cols - 2, h = rec->rows - 2;
  uint8_t* mapping = matrix;
  int32_t mw = w, mh = h;
  // Each inner region boundary costs two module lines: a 32 x 32 symbol with 2 x 2 regions has a
  // 30 x 30 interior and a 28 x 28 mapping matrix. With a single region the caller's matrix is
  // used directly and receives the marks.
  if (rec->regions_across > 1 || rec->regions_down > 1) {
    mapping = work + kDmCwMapping;
    mw = w - 2 * (rec->regions_across - 1);
    mh = h - 2 * (rec->regions_down - 1);
    dm_strip_alignment(w, h, rec->regions_across, rec->regions_down, matrix, mapping);
  }
  int32_t st = -1;
  if (dm_placement_read(mapping, mh, mw, rec->total_codewords, codewords, &st) != 0) return -1;
  gf256_field field{work + kDmCwLog, work + kDmCwExp, 0};
  return dm_rs_correct_blocks(rec, codewords, &field, &st, work, trace) < 0 ? -1 : 0;
}

}  // namespace

int32_t dm_read_codewords(uint8_t* matrix, DmSizeRecord* rec, const dm_symbol_params* params,
                          uint8_t* codewords, int32_t* status, uint8_t* work,
                          CodeRecgTraceWord* trace) {
  int32_t st = -1;
  if (matrix != nullptr && rec != nullptr && params != nullptr && codewords != nullptr &&
      work != nullptr && record_ok(rec)) {
    const int32_t mode = params->mirror_mode;
    const int32_t M = rec->rows - 2, N = rec->cols - 2;
    uint8_t* copy = work + kDmCwCopy;
    // Readings mark modules in place, so the mirrored one is rebuilt from a copy.
    if (mode == 1 || mode == 2) memcpy(copy, matrix, (size_t)M * N);
    // Mode 2 goes on to the mirrored reading only if this one fails. A mode outside 0 to 2 tries
    // nothing and returns -1.
    if (mode == 0 || mode == 2) {
      code2d_trace(trace, 115001);
      if (read_once(matrix, rec, codewords, work, trace) == 0) {
        rec->orientation = 1;
        st = 0;
      }
    }
    if (st != 0 && (mode == 1 || mode == 2)) {
      code2d_trace(trace, 115002);
      for (int32_t i = 0; i < M; ++i)
        for (int32_t k = 0; k < N; ++k)
          matrix[(int64_t)i * N + k] = copy[(int64_t)M * N - 1 - i - (int64_t)k * M];
      if (read_once(matrix, rec, codewords, work, trace) == 0) {
        rec->orientation = 2;
        st = 0;
      }
    }
    code2d_trace(trace, st == 0 ? 115003 : 115004);
  }
  if (status != nullptr) *status = st;
  return st;
}

int32_t dm_read_codewords_entry(uint8_t* matrix, DmSizeRecord* rec, int32_t* status,
                                const dm_symbol_params* params, uint8_t* work,
                                CodeRecgTraceWord* trace) {
  // Tested before the offset is added, since a null work pointer plus an offset would pass the
  // later null check. After success the caller finds the codewords inside work.
  if (work == nullptr) {
    if (status != nullptr) *status = -1;
    return -1;
  }
  return dm_read_codewords(matrix, rec, params, work + kDmCwCodewords, status, work, trace);
}
