#pragma once
// Decode of a sampled module matrix: unmask, read, correct, decode the data.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// Corrects the codewords of the bit matrix in work.block[kQrWorkBits] block by block and
// decodes the data; 0 with the text copied to text->text and its length stored, else -1 with
// the caller's text untouched.
int32_t qr_decode_codewords(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                            QrDecodeWork* work, QrGfTables* tables, QrDecodedText* text,
                            const uint32_t traces[4], CodeRecgTraceWord* trace);

// The module value matrix (n x n, row-major, 1 dark) through format word A and
// qr_unmask_module_matrix (_a), or word B and qr_unmask_module_matrix_t (_b). *status is 0
// with the text copied out, else -1.
void qr_decode_modules_a(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                         const int32_t* modules, QrDecodeWork* work, QrGfTables* tables,
                         QrDecodedText* text, int32_t* status, CodeRecgTraceWord* trace);
void qr_decode_modules_b(const QrBlockPlan* plan, const QrSamplingGrid* grid,
                         const int32_t* modules, QrDecodeWork* work, QrGfTables* tables,
                         QrDecodedText* text, int32_t* status, CodeRecgTraceWord* trace);
