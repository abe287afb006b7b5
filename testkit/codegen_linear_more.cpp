/*
 * Encodes a text with zint and copies the first row of the result into a one-row module matrix;
 * the outputs are written only on success.
 */
#include "testkit/codegen_linear_more.h"

#include <zint.h>

namespace zrk_test {

bool codegen_linear_more_matrix(LinearMoreKind kind, const std::string& text, CodeMatrix* m,
                                std::string* shown) {
  zint_symbol* s = ZBarcode_Create();
  if (s == nullptr) return false;
  switch (kind) {
    case LinearMoreKind::kCode93: s->symbology = BARCODE_CODE93; break;
    case LinearMoreKind::kEan8: s->symbology = BARCODE_EANX; break;
    case LinearMoreKind::kUpcA: s->symbology = BARCODE_UPCA; break;
    case LinearMoreKind::kUpcE: s->symbology = BARCODE_UPCE; break;
  }
  // Warnings lie below ZINT_ERROR, so a symbol made with one still counts.
  const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(text.data()),
                                  (int)text.size());
  // EAN/UPC symbols carry extra rows for the guard bars: row 0 holds the bars.
  const bool ok = err < ZINT_ERROR && s->rows >= 1 && s->width > 0;
  if (ok) {
    m->rows = 1;
    m->cols = s->width;
    m->dark.assign((size_t)s->width, 0);
    // zint packs eight modules to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    for (int c = 0; c < s->width; ++c) m->dark[c] = (s->encoded_data[0][c >> 3] >> (c & 7)) & 1;
    if (shown != nullptr) *shown = reinterpret_cast<const char*>(s->text);
  }
  ZBarcode_Delete(s);
  return ok;
}

}  // namespace zrk_test
