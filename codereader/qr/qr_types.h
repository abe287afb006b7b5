#pragma once
// Records of the QR codeword level: sampling grid, block plan, decode work, decode request.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/rs/gf256.h"

// One projective cell: the homography record of the resampling steps.
using QrRegionTransform = CodeHomography;

// n rows of (n + 31) / 32 words; row r is symbol column r, bit b of it symbol row b.
using QrBitMatrix = uint32_t;

struct QrSamplingGrid {
  QrRegionTransform* cells[6];  // cells[c][r]: region column c, region row r
  uint32_t* function_mask;      // bit v of row u set for a function module (u, v)
  int32_t ends[6];              // region k covers [ends[k - 1], ends[k])
  int32_t regions;              // K, 1 to 6
  int32_t version;              // 1 to 40
  int32_t format_a;             // (level bits << 3) | mask, first copy
  int32_t format_b;             // the same from the second copy
  int32_t status;               // -1 marks a failed locate
};

struct QrBlockPlan {
  int32_t blocks;
  int32_t short_length;  // data plus check codewords of a short block
  int32_t short_blocks;
  int32_t ec_per_block;
};

// The decoder's work blocks, in layout order.
enum QrWorkBlock : int32_t {
  kQrWorkBits = 0,           // 2 bit matrices
  kQrWorkModules = 2,        // 6 module value matrices: centre, majority, minimum, maximum, grey, spare
  kQrWorkImages = 8,         // 4 S x S images: grey, binarised, binarisation scratch, spare
  kQrWorkGradients = 12,     // 4 S x S x 4
  kQrWorkProfiles = 16,      // 18 S x 4: profiles, coordinate tables, peak lists
  kQrWorkBlockPointers = 34,
  kQrWorkCodewords = 35,
  kQrWorkText = 36,
  kQrWorkRs = 37,
  kQrWorkByteMatrices = 38,  // 2
  kQrWorkByteRow = 40,
  kQrWorkScratchA = 41,
  kQrWorkScratchB = 42,
  kQrWorkIntegral = 43,
  kQrWorkBlockCount = 44,
};

struct QrDecodeWork {
  uint8_t* gap[kQrWorkBlockCount];
  uint8_t* block[kQrWorkBlockCount];
  uint64_t size[kQrWorkBlockCount];  // bytes usable in each block
  int32_t version;                   // the version the blocks were laid for
};

struct QrDecodeImage {
  const uint8_t* image[4];
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t selector;  // 1: the third image (needs the third and fourth)
};

struct QrDecodeOptions {
  int32_t flag_a;          // bit 0: retry with the second corner set
  int32_t flag_b;          // bit 0: retries for small modules
  int32_t version_limit;   // 1 to 40
  int32_t sampling_mode;   // 0, 1, other
  Code2dPoint* corners[2];  // outline, alternative outline (TL, TR, BL, BR; pixels)
  Code2dPoint reference;    // source position of the bottom-right alignment centre
};

struct QrDecodedText {
  uint8_t* text;
  int32_t length;
};

// Module-grid side of a version; 0 outside 1 to 40.
inline int32_t qr_side(int32_t version) {
  return (version >= 1 && version <= 40) ? 4 * version + 17 : 0;
}
inline int32_t qr_words_per_row(int32_t n) { return (n + 31) >> 5; }
