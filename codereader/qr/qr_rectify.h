#pragma once
// Rectification of a symbol from its three finder clusters: outline traced,
// a cubic mapping fitted to 13 reference points and the symbol resampled
// upright at 5 pixels per module with a 9-pixel margin (side 20 V + 103);
// the first three clusters are then put at their places in that image.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_cluster.h"

// Image pairs of the pass: [0] the plain pair, [1] the binarisation choice's
// pair (read with the two-image flag). Each plane holds `capacity` bytes, at
// least side x side of the version rectified. Sizes become the side on success.
struct QrRectifyImages {
  uint8_t* binary[2];
  uint8_t* grey[2];
  int32_t stride;
  int32_t width;
  int32_t height;
  int64_t capacity;
};

struct QrRectifyResult {
  int32_t version;          // 1..30
  Code2dQuad resampled;     // outline in the resampled image (pixels)
  Code2dQuad image;         // outline found in the pass's image (pixels)
};

// -21 null, -27 negative extents; each extent is clamped to 750 first.
int32_t qr_rectify_mem_size(Code2dSize size, int64_t* bytes);
// -21 null (record, its first pair, work, result, clusters, their hit
// pointers, count, trace), -26 flag above 1, -21 flag 1 without the second
// pair, -28 stride below width, -27 negative extents.
int32_t qr_rectify_check(const QrRectifyImages* img, int32_t two_images, const void* work,
                         const QrRectifyResult* result, const QrFinderCluster* clusters,
                         const int32_t* count, const CodeRecgTraceWord* trace);
// Any failure after the checks sets *count to 0 and returns 0; on success
// the count is left as it was.
int32_t qr_rectify_symbol(QrRectifyImages* img, int32_t two_images, void* work,
                          QrRectifyResult* result, QrFinderCluster* clusters, int32_t* count,
                          CodeRecgTraceWord* trace);
