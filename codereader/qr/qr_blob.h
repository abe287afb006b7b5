#pragma once
// Finder clusters from finder-shaped blobs: box-filter responses at a given
// module size (on a halved image from 6 pixels up), blobs on dark pixels
// grouped into a triple, verified by run scans and built into finder clusters.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_run_profile.h"

struct QrBlobParams {
  const uint8_t* binary;  // re-binarised, dark 255
  const uint8_t* grey;
  int32_t stride;
  int32_t width;
  int32_t height;
  QrRunTables profiles;  // the caller's run profiles of the region
  int32_t module;        // m, pixels (1..20)
  int32_t reference;     // 4 m (8..80), or 1020 for none
  int32_t extra;         // 1: a second cluster pass
  Code2dPoint centre;    // region centre, pixels
};

struct QrBlobResult {
  int32_t word;  // 0 none, else the kind of the triple check (-1, 1, 2)
  Code2dPoint centre[3];
  int32_t polarity;  // 1: light-on-dark finders
};

// -21 null, -27 negative extents.
int32_t qr_find_blob_mem_size(Code2dSize size, int64_t* bytes);
// -21 nulls (image, parameters and their pointers, result, work, clusters and
// their hit pointers, count, trace), -28 stride below width, -27 negative
// extents, -26 mode above 2 or the centre outside the image.
int32_t qr_find_blob_check(const QrImagePair* img, const QrBlobParams* p, int32_t mode,
                           const void* work, const QrFinderCluster* clusters, const int32_t* count,
                           const QrBlobResult* result, const CodeRecgTraceWord* trace);
// Clusters come in consecutive triples. Fewer than three leave *count as it was.
int32_t qr_find_blob_clusters(const QrImagePair* img, const QrBlobParams* p, int32_t mode,
                              void* work, QrFinderCluster* clusters, int32_t* count,
                              QrBlobResult* result, CodeRecgTraceWord* trace);
