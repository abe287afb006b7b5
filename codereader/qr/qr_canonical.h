#pragma once
// Canonical resampling of a distorted symbol: an upright image of 5 pixels
// per module with a 9-pixel margin, through a bivariate cubic map fitted to
// the reference points, and the ideal finder triple of that image.
#include <stdint.h>

#include "codereader/code2d/code2d_lsq.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_finder_geom.h"

// Side of the canonical image of version v: 5 (4v + 17) + 2 * 9.
inline int32_t qr_canonical_side(int32_t version) { return 20 * version + 103; }
// Ten monomials [1, u, v, uv, u^2, v^2, u^2 v, u v^2, u^3, v^3] per coordinate.
constexpr int32_t kQrCubicTerms = 10;
constexpr int32_t kQrCubicMaxPairs = 20;
// Least-squares buffer: design n x 10, x right-hand side at 10 n, y at 10 n + 20.
inline int32_t qr_cubic_buffer_size(int32_t n) { return 10 * n + 40; }

void qr_ideal_reference_points(int32_t m, int32_t g, int32_t side,
                               Code2dPoint points[kQrReferencePoints]);

// coef[0..9] give X, coef[10..19] give Y from canonical (u, v). *ok 1 or -1.
// Returns -21 for a missing pointer, -26 for n outside 1..20, else 0.
int32_t qr_fit_cubic_map(const Code2dPoint* src, const Code2dPoint* dst, int32_t n,
                         double coef[2 * kQrCubicTerms], int32_t* ok, double* buffer,
                         const Code2dLsqWork<double>* lsq, CodeRecgTraceWord* trace);

// side x side bytes into out (stride = side). Returns -21 for a missing
// pointer, -27 for an image side below 1, -28 for a stride below the width,
// -26 for a side outside 1..703, else 0.
int32_t qr_resample_cubic(const uint8_t* img, int32_t stride, Code2dSize size,
                          const double coef[2 * kQrCubicTerms], int32_t side, uint8_t* out);

// Finder triple of the canonical image of version v (module and margin in
// quarter pixels; the canonical image passes 20 and 36). Entries' point
// buffers hold `capacity` points; the edge points stop when they are full.
// Returns -21, -26 (version outside 1..40 or room for less than one pair),
// else 0 with *count = 3.
int32_t qr_ideal_finder_record(int32_t version, int32_t module, int32_t margin,
                               QrFinderCandidate triple[3], int32_t capacity, int32_t* count);
int32_t qr_ideal_edge_points(const Code2dPoint centres[3], int32_t module,
                             QrFinderCandidate triple[3], int32_t capacity);
