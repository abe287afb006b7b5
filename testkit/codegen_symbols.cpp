#include "testkit/codegen_symbols.h"

#include <dmtx.h>
#include <qrencode.h>
#include <zbar.h>
#include <zint.h>

#define ZX_USE_UTF8 1  // text() as UTF-8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>

namespace zrk_test {

bool codegen_qr_matrix(const std::string& text, int level, CodeMatrix* m) {
  QRcode* q = QRcode_encodeString8bit(text.c_str(), 0, (QRecLevel)std::clamp(level, 0, 3));
  if (q == nullptr) return false;
  m->rows = m->cols = q->width;
  m->dark.resize((size_t)q->width * q->width);
  for (size_t i = 0; i < m->dark.size(); ++i) m->dark[i] = q->data[i] & 1;
  QRcode_free(q);
  return true;
}

bool codegen_dm_matrix(const std::string& text, CodeMatrix* m) {
  DmtxEncode* enc = dmtxEncodeCreate();
  if (enc == nullptr) return false;
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
  std::vector<unsigned char> bytes(text.begin(), text.end());
  bool ok = dmtxEncodeDataMatrix(enc, (int)bytes.size(), bytes.data()) == DmtxPass;
  if (ok) {
    const int rows = enc->region.symbolRows, cols = enc->region.symbolCols;
    m->rows = rows;
    m->cols = cols;
    m->dark.assign((size_t)rows * cols, 0);
    // The library counts symbol rows from the bottom.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        m->dark[(size_t)(rows - 1 - r) * cols + c] =
            (dmtxSymbolModuleStatus(enc->message, enc->region.sizeIdx, r, c) & DmtxModuleOnRGB) ? 1
                                                                                              : 0;
    // The solid L must be the left column and the bottom row.
    for (int r = 0; r < rows && ok; ++r) ok = m->at(r, 0);
    for (int c = 0; c < cols && ok; ++c) ok = m->at(rows - 1, c);
  }
  dmtxEncodeDestroy(&enc);
  return ok;
}

namespace {

std::string printable(size_t n, uint32_t seed) {
  std::string t(n, ' ');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    t[i] = (char)('!' + (x >> 8) % 94);
  }
  return t;
}

// qrencode's matrix when the text fits `version` exactly (it grows the version otherwise).
bool qr_at(const std::string& text, int version, int level, CodeMatrix* m) {
  QRcode* q = QRcode_encodeString8bit(text.c_str(), version, (QRecLevel)level);
  if (q == nullptr) return false;
  const bool ok = q->version == version;
  if (ok) {
    m->rows = m->cols = q->width;
    m->dark.resize((size_t)q->width * q->width);
    for (size_t i = 0; i < m->dark.size(); ++i) m->dark[i] = q->data[i] & 1;
  }
  QRcode_free(q);
  return ok;
}

// zint's symbol of size number `number` (1..30: the squares, then the
// rectangles); libdmtx's own 144 x 144 symbol interleaves its blocks in an
// order only libdmtx reads back, so the sized symbols come from zint.
bool dm_at(const std::string& text, int number, CodeMatrix* m) {
  zint_symbol* s = ZBarcode_Create();
  if (s == nullptr) return false;
  s->symbology = BARCODE_DATAMATRIX;
  s->option_2 = number;
  const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(text.data()),
                                  (int)text.size());
  const bool ok = err < ZINT_ERROR && s->rows > 0 && s->width > 0;
  if (ok) {
    m->rows = s->rows;
    m->cols = s->width;
    m->dark.assign((size_t)s->rows * s->width, 0);
    for (int r = 0; r < s->rows; ++r)
      for (int c = 0; c < s->width; ++c)
        m->dark[(size_t)r * s->width + c] = (s->encoded_data[r][c >> 3] >> (c & 7)) & 1;
  }
  ZBarcode_Delete(s);
  return ok;
}

}  // namespace

bool codegen_qr_full(int version, int level, uint32_t seed, CodeMatrix* m, std::string* text) {
  if (version < 1 || version > 40 || level < 0 || level > 3) return false;
  const std::string all = printable(3000, seed);
  // The longest prefix that still fits the version.
  size_t lo = 1, hi = all.size();
  if (!qr_at(all.substr(0, lo), version, level, m)) return false;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (qr_at(all.substr(0, mid), version, level, m)) lo = mid;
    else hi = mid - 1;
  }
  *text = all.substr(0, lo);
  return qr_at(*text, version, level, m);
}

bool codegen_dm_full(int rows, int cols, uint32_t seed, CodeMatrix* m, std::string* text) {
  // libdmtx's size table (squares then rectangles) gives the data room.
  for (int idx = 0; idx < DmtxSymbolSquareCount + DmtxSymbolRectCount; ++idx) {
    if (dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, idx) != rows ||
        dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, idx) != cols)
      continue;
    // ASCII mode: one codeword per byte below 128; zint numbers the sizes from 1.
    const int words = dmtxGetSymbolAttribute(DmtxSymAttribSymbolDataWords, idx);
    for (int n = words; n >= 1; --n) {
      *text = printable((size_t)n, seed);
      if (dm_at(*text, idx + 1, m) && m->rows == rows && m->cols == cols) return true;
    }
    return false;
  }
  return false;
}

bool codegen_linear_matrix(LinearKind kind, const std::string& text, CodeMatrix* m,
                           std::string* shown) {
  zint_symbol* s = ZBarcode_Create();
  if (s == nullptr) return false;
  switch (kind) {
    case LinearKind::kCode128: s->symbology = BARCODE_CODE128; break;
    case LinearKind::kCode39: s->symbology = BARCODE_CODE39; break;
    case LinearKind::kEan13:
    case LinearKind::kEan8: s->symbology = BARCODE_EANX; break;
    case LinearKind::kItf: s->symbology = BARCODE_C25INTER; break;
    case LinearKind::kCodabar: s->symbology = BARCODE_CODABAR; break;
    case LinearKind::kCode93: s->symbology = BARCODE_CODE93; break;
    case LinearKind::kUpcA: s->symbology = BARCODE_UPCA; break;
    case LinearKind::kUpcE: s->symbology = BARCODE_UPCE; break;
  }
  const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(text.data()),
                                  (int)text.size());
  // EAN/UPC symbols carry extra rows for the guard bars: row 0 holds the bars.
  const bool ok = err < ZINT_ERROR && s->rows >= 1 && s->width > 0;
  if (ok) {
    m->rows = 1;
    m->cols = s->width;
    m->dark.assign((size_t)s->width, 0);
    for (int c = 0; c < s->width; ++c) m->dark[c] = (s->encoded_data[0][c >> 3] >> (c & 7)) & 1;
    if (shown != nullptr) *shown = reinterpret_cast<const char*>(s->text);
  }
  ZBarcode_Delete(s);
  return ok;
}

namespace {

std::vector<std::string> read_zxing(const GrayImage& im) {
  ZXing::DecodeHints hints;
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  const ZXing::ImageView view(im.pixels.data(), im.width, im.height, ZXing::ImageFormat::Lum);
  std::vector<std::string> out;
  for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints))
    if (r.isValid()) out.push_back(r.text());
  return out;
}

std::vector<std::string> read_zbar(const GrayImage& im) {
  using namespace zbar;  // the C interface sits in this namespace under C++
  std::vector<std::string> out;
  zbar_image_scanner_t* sc = zbar_image_scanner_create();
  zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* img = zbar_image_create();
  zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img, (unsigned)im.width, (unsigned)im.height);
  zbar_image_set_data(img, im.pixels.data(), im.pixels.size(), nullptr);
  if (zbar_scan_image(sc, img) > 0)
    for (const zbar_symbol_t* s = zbar_image_first_symbol(img); s; s = zbar_symbol_next(s))
      out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  zbar_image_destroy(img);
  zbar_image_scanner_destroy(sc);
  return out;
}

std::vector<std::string> read_dmtx(const GrayImage& im) {
  std::vector<std::string> out;
  std::vector<unsigned char> px(im.pixels);
  DmtxImage* img = dmtxImageCreate(px.data(), im.width, im.height, DmtxPack8bppK);
  if (img == nullptr) return out;
  DmtxDecode* dec = dmtxDecodeCreate(img, 1);
  if (dec != nullptr) {
    DmtxTime until = dmtxTimeAdd(dmtxTimeNow(), 2000);
    for (DmtxRegion* reg; (reg = dmtxRegionFindNext(dec, &until)) != nullptr;) {
      DmtxMessage* msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined);
      if (msg != nullptr) {
        out.emplace_back(reinterpret_cast<const char*>(msg->output), (size_t)msg->outputIdx);
        dmtxMessageDestroy(&msg);
      }
      dmtxRegionDestroy(&reg);
    }
    dmtxDecodeDestroy(&dec);
  }
  dmtxImageDestroy(&img);
  return out;
}

}  // namespace

std::vector<std::string> codegen_read_texts(const GrayImage& image) {
  if (image.width < 1 || image.height < 1) return {};
  std::vector<std::string> t = read_zxing(image);
  if (t.empty()) t = read_zbar(image);
  if (t.empty()) t = read_dmtx(image);
  return t;
}

std::vector<std::string> codegen_peer_read(PeerReader peer, const GrayImage& image) {
  if (image.width < 1 || image.height < 1) return {};
  switch (peer) {
    case PeerReader::kZxing: return read_zxing(image);
    case PeerReader::kZbar: return read_zbar(image);
    case PeerReader::kDmtx: return read_dmtx(image);
  }
  return {};
}

}  // namespace zrk_test
