#pragma once
// Symbol makers and independent readers of the generated sample set: module
// matrices from qrencode, libdmtx and zint; texts read back by zxing-cpp, ZBar
// or libdmtx.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/codegen_render.h"

namespace zrk_test {

// Error-correction level 0..3 (L, M, Q, H); 8-bit mode.
bool codegen_qr_matrix(const std::string& text, int level, CodeMatrix* m);
// Smallest square ECC 200 symbol for the text.
bool codegen_dm_matrix(const std::string& text, CodeMatrix* m);

// Symbols of a chosen size filled to their room with printable bytes drawn
// from `seed`: a QR version 1..40 at a level 0..3 (8-bit mode), an ECC 200
// symbol of rows x cols (squares 10..144, rectangles 8x18..16x48). False when
// the size does not exist.
bool codegen_qr_full(int version, int level, uint32_t seed, CodeMatrix* m, std::string* text);
bool codegen_dm_full(int rows, int cols, uint32_t seed, CodeMatrix* m, std::string* text);

// 1-D symbologies made by zint (one row of bars); `shown` gets zint's
// human-readable text (check digits included).
enum class LinearKind { kCode128, kCode39, kEan13, kItf, kCodabar, kCode93, kEan8, kUpcA, kUpcE };
bool codegen_linear_matrix(LinearKind kind, const std::string& text, CodeMatrix* m,
                           std::string* shown = nullptr);

// Every text found by zxing-cpp, else by ZBar, else by libdmtx.
std::vector<std::string> codegen_read_texts(const GrayImage& image);

// Every text one peer reader finds in the whole image (side-by-side reports).
enum class PeerReader { kZxing, kZbar, kDmtx };
std::vector<std::string> codegen_peer_read(PeerReader peer, const GrayImage& image);

}  // namespace zrk_test
