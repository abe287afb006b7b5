#pragma once
// Procedure-2 symbols through the public entry points only: QR Code of a
// chosen version and level (qrencode) and Data Matrix of a chosen side
// (libdmtx), rendered by the degradation renderer, and key-2 grading in a
// handle of host blocks of the sizes the library asks for. Shared by the
// key-2 tests and the grading benchmark.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grading/zrksymbolverify.h"
#include "support/zrk_memtab.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace proc2_rig {

// Printable text of `length` bytes; the seed varies it.
inline std::string text_of(int length, int seed) {
  static const char kChars[] = "PROC2 GRADE qr-dm 0123456789/+abcdefghijKLMNOPQRSTUVWXYZ";
  std::string t;
  for (int i = 0; i < length; ++i) t.push_back(kChars[(i * 7 + seed * 13 + i / 5) % (sizeof(kChars) - 1)]);
  return t;
}

// QR matrix of exactly this version (1..10) at this level (0 L .. 3 H): the
// shortest text that needs it. False when no text gives it.
inline bool qr_symbol(int version, int level, zrk_test::CodeMatrix* m, std::string* text,
                      int seed = 0) {
  const int side = 4 * version + 17;
  for (int len = 1; len <= 300; ++len) {
    const std::string t = text_of(len, seed);
    zrk_test::CodeMatrix c;
    if (!zrk_test::codegen_qr_matrix(t, level, &c)) return false;
    if (c.rows > side) return false;
    if (c.rows == side) {
      *m = c;
      *text = t;
      return true;
    }
  }
  return false;
}

// Square ECC 200 matrix of this side (10..26): digits filling its data
// codewords, two a codeword.
inline bool dm_symbol(int side, zrk_test::CodeMatrix* m, std::string* text, int seed = 0) {
  static const int kData[9] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  if (side < 10 || side > 26 || side % 2 != 0) return false;
  std::string t;
  for (int k = 0; k < 2 * kData[(side - 10) / 2]; ++k) t.push_back((char)('0' + (k * 7 + seed + side) % 10));
  zrk_test::CodeMatrix c;
  if (!zrk_test::codegen_dm_matrix(t, &c) || c.rows != side || c.cols != side) return false;
  *m = c;
  *text = t;
  return true;
}

// A key-2 handle (procedure 2 only unless told) in host blocks.
struct Grader {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  void* h = nullptr;
  int32_t status = -1;
  Grader(int32_t w, int32_t ht, uint32_t mask = ZRKSYMBOLVERIFY_PROC2) {
    memset(tab, 0, sizeof(tab));
    ZRKSYMBOLVERIFY_CREATE_PARAM p{std::max(w, 64), std::max(ht, 64), mask, 1, nullptr};
    status = ZRKSYMBOLVERIFY_GetMemSize(&p, tab);
    if (status == 0) status = zrk_memtab_alloc_host(tab, ZRK_MEM_TAB_COUNT);
    if (status == 0) status = ZRKSYMBOLVERIFY_Create(&p, tab, &h);
  }
  ~Grader() { zrk_memtab_free_host(tab, ZRK_MEM_TAB_COUNT); }
  Grader(const Grader&) = delete;
  Grader& operator=(const Grader&) = delete;

  // Mirror (0xE0006) and EdgeFeature (0xE0009) through one list, with any
  // further pairs after them. QR Code is graded only with both 0.
  int32_t configure(uint32_t mirror, uint32_t edge_feature,
                    const std::vector<ZRKSYMBOLVERIFY_PARAM_PAIR>& more = {}) {
    ZRKSYMBOLVERIFY_PARAM_LIST list;
    memset(&list, 0, sizeof(list));
    list.pair[0] = {0xE0006, mirror};
    list.pair[1] = {0xE0009, edge_feature};
    list.count = 2;
    for (const ZRKSYMBOLVERIFY_PARAM_PAIR& p : more) list.pair[list.count++] = p;
    return ZRKSYMBOLVERIFY_Config(h, ZRKSYMBOLVERIFY_CFG_LIST, &list, sizeof(list));
  }
};

inline ZRK_IMAGE image_of(const zrk_test::GrayImage& g) {
  ZRK_IMAGE im;
  memset(&im, 0, sizeof(im));
  im.format = ZRK_IMG_MONO8;
  im.width = g.width;
  im.height = g.height;
  im.pitch[0] = g.width;
  im.plane[0] = const_cast<uint8_t*>(g.pixels.data());
  return im;
}

// Code record as the reader hands it over. The quad is the renderer's
// (top-left, top-right, bottom-right, bottom-left); QR corners go as
// top-left, bottom-left, bottom-right, top-right, Data Matrix corners in the
// decoder's order (the L's corner, the far end of the solid row, the
// opposite corner, the far end of the solid column). `size` is the QR
// version or the Data Matrix side.
inline void code_record(ZRKSYMBOLVERIFY_CODE_2D* c, bool qr, int size, const zrk_test::CodeQuad& q,
                        uint32_t polarity, uint32_t e0, uint32_t e1) {
  memset(c, 0, sizeof(*c));
  c->kind = qr ? ZRKSYMBOLVERIFY_KIND_QR : ZRKSYMBOLVERIFY_KIND_DM;
  c->size = qr ? (uint32_t)size : (uint32_t)(size - 8) / 2;
  c->polarity = polarity;
  c->decoder[0] = e0;
  c->decoder[1] = e1;
  c->region.form = 1;
  static const int kQr[4] = {0, 3, 2, 1}, kDm[4] = {3, 2, 1, 0};
  for (int k = 0; k < 4; ++k) {
    const int i = qr ? kQr[k] : kDm[k];
    c->region.shape.corner[k] = ZRK_POINT{(int32_t)lround(q.x[i]), (int32_t)lround(q.y[i])};
  }
}

// Key 2 over `count` records back to back.
inline int32_t grade(void* h, const zrk_test::GrayImage& img, const ZRKSYMBOLVERIFY_CODE_2D* codes,
                     int32_t count, uint32_t standard, uint32_t label, ZRKSYMBOLVERIFY_GRADE_2D* out) {
  const ZRK_IMAGE image = image_of(img);
  ZRKSYMBOLVERIFY_PROC_IN in{&image, codes, count, standard, label, 0};
  ZRKSYMBOLVERIFY_PROC_OUT pout{out, 0, 0};
  return ZRKSYMBOLVERIFY_Process(h, 2, &in, sizeof(in), &pout, sizeof(pout));
}

}  // namespace proc2_rig
