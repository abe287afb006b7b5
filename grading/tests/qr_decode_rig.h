/*
 * Wires the module table, the work table, the result grid and the symbol description together
 * once, so that a test paints modules with set(), damages them with flip() and calls read(), as
 * often as it likes on the same object. Results come back through grid, text and the codeword map,
 * and stay there until the next read, which lets a test plan its damage from a clean first pass.
 * format_module() is independent of the reader and only names the modules a test may want to
 * damage.
 */
#pragma once
// A QR symbol read through symverify_qr_read_symbol with every buffer the
// reader touches in a guard buffer of exactly its documented size.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "grading/qr/symverify_qr_read.h"
#include "testkit/codegen_render.h"
#include "testkit/guard_buffer.h"

namespace qr_rig {

struct Reader {
  explicit Reader(int side)
      : n(side),
        modules((size_t)side * side * 4),
        function((size_t)side * side),
        packed((size_t)side * ((side + 31) / 32) * 4),
        gf_log(256),
        gf_exp(511),
        decoder(51200, 128),
        text(ZRKSYMBOLVERIFY_QR_TEXT_BYTES),
        storage(346 * 4),
        map(ZRKSYMBOLVERIFY_QR_CODEWORD_MAP) {
    memset(&work, 0, sizeof(work));
    work.entry[ZRKSYMBOLVERIFY_QRW_FUNCTION] = function.data();
    work.entry[ZRKSYMBOLVERIFY_QRW_PACKED] = packed.data();
    work.entry[ZRKSYMBOLVERIFY_QRW_GF_LOG] = gf_log.data();
    work.entry[ZRKSYMBOLVERIFY_QRW_GF_EXP] = gf_exp.data();
    work.entry[ZRKSYMBOLVERIFY_QRW_DECODER] = decoder.data();
    memset(&grid, 0, sizeof(grid));
    grid.text = text.data();
    grid.block_orders = orders;
    grid.block_storage = storage.as<int32_t>();
    memset(&symbol, 0, sizeof(symbol));
    symbol.n = side;
    // Inverts side = 4 * version + 17: side 21 gives version 1, side 57 gives version 10.
    symbol.version = (side - 17) / 4;
  }

  // Dark modules get `dark` (any non-zero value).
  void set(const zrk_test::CodeMatrix& m, int32_t dark = 255) {
    for (int i = 0; i < n * n; ++i) modules.as<int32_t>()[i] = m.dark[(size_t)i] ? dark : 0;
  }
  void flip(int row, int col) {
    // Light always becomes 255, so flipping twice restores the colour but not necessarily the
    // value: 1 goes to 0, then to 255.
    int32_t& v = modules.as<int32_t>()[row * n + col];
    v = v != 0 ? 0 : 255;
  }
  void read() {
    symverify_qr_read_symbol(modules.as<int32_t>(), &grid, map.as<int32_t>(), &symbol, &work);
  }
  std::string text_read() const {
    return std::string((const char*)grid.text, (size_t)grid.text_length);
  }
  const int32_t* codeword_map() { return map.as<int32_t>(); }

  int n;
  zrk_test::GuardBuffer modules, function, packed, gf_log, gf_exp, decoder, text, storage, map;
  // grid.block_orders points at this array inside the object, so a memberwise copy of a Reader
  // would still refer to the source.
  int32_t* orders[ZRKSYMBOLVERIFY_QR_MAX_BLOCKS] = {};
  ZRKSYMBOLVERIFY_QR_STAGE_WORK work;
  ZRKSYMBOLVERIFY_QR_GRID grid;
  ZRKSYMBOLVERIFY_QR_SYMBOL symbol;
};

// Modules of the two format copies by bit (0 .. 14), as (row, column).
inline void format_module(int n, int copy, int bit, int* row, int* col) {
  // Row 6 and column 6 belong to the timing patterns, hence the jumps from row 5 to 7 and from
  // column 7 to 5.
  static const int kCopy1[15][2] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
                                    {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
  if (copy == 0) {
    *row = kCopy1[bit][0];
    *col = kCopy1[bit][1];
  } else if (bit < 8) {
    *row = 8;
    *col = n - 1 - bit;
  } else {
    *row = n - 15 + bit;
    *col = 8;
  }
}

}  // namespace qr_rig
