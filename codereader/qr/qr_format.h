#pragma once
// Format information of a located QR symbol: BCH(15,5) correction and the vote between
// the two copies.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_grid_types.h"

struct QrFormatImage {
  const uint8_t* pixels;  // binarised, dark nonzero
  int32_t width;
  int32_t height;
  int32_t stride;
};

// S1, S3, S5 of a 15-bit word; error flag 1 when any is nonzero.
void qr_bch_syndromes(uint32_t word, int32_t syn[3], int32_t* error);
// Error-locator sigma1..sigma3 and its degree (0 to 3).
void qr_bch_locator(const int32_t syn[3], int32_t sigma[3], int32_t* degree);
// Error positions (up to 3); returns their count.
int32_t qr_bch_error_positions(const int32_t syn[3], const int32_t sigma[3], int32_t degree,
                               int32_t positions[3]);
// Corrects *word in place; *result -1 uncorrectable, 0 clean, else the bits corrected.
void qr_bch_format_decode(uint32_t* word, int32_t* result, CodeRecgTraceWord* trace);

// Five data bits (level << 3 | mask) from the two copies beside U, R and L, or -1.
void qr_read_format_info(const QrFinder* u, const QrFinder* r, const QrFinder* l,
                         const QrHomography* map, const QrFormatImage* image, int32_t* result,
                         CodeRecgTraceWord* trace);
// The same with rows and columns exchanged, for a mirrored symbol.
void qr_read_format_info_transposed(const QrFinder* u, const QrFinder* r, const QrFinder* l,
                                    const QrHomography* map, const QrFormatImage* image,
                                    int32_t* result, CodeRecgTraceWord* trace);

// The vote over the candidate words B|A, B|C, D|A, D|C (halves still masked).
int32_t qr_vote_format_words(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                             CodeRecgTraceWord* trace);
