#pragma once
// Finder triples: three cluster centres judged as the corners of a square
// symbol (a right isosceles triangle with legs along the image axes).
// Positions in quarter pixels.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_cluster.h"

constexpr int32_t kQrTripleRejected = 0x7fffffff;

struct QrBestTriple {
  int32_t found;
  int32_t index[3];
};

struct QrSelectedTriple {
  int32_t strong;  // leading clusters with enough hits
  int32_t found;
  int32_t index[3];
  int32_t hits;    // total hit count of the accepted triple
};

// Lower is better: leg balance, leg tilt to the axes and corner cosine, each
// in thousandths. reject 1 (score kQrTripleRejected) for legs of 132 or less or
// a corner outside 60..120 degrees.
void qr_triangle_score(const Code2dPoint p[3], int32_t* reject, int32_t* score,
                       CodeRecgTraceWord* trace);
// Lowest-scoring triple whose size words agree, in i < j < k order.
void qr_best_triple(const QrFinderCluster* list, int32_t count, QrBestTriple* result,
                    CodeRecgTraceWord* trace);
// 1 light-on-dark finder, 0 undecided, -1 too few decisive samples.
void qr_cluster_polarity_vote(const uint8_t* grey, int32_t stride, Code2dSize size,
                              const QrFinderCluster* cluster, int32_t* vote,
                              CodeRecgTraceWord* trace);
// Best triple, copied into triple[3] (headers; hits stay shared); triples 3 or
// 0; polarity 1 when the votes say light-on-dark; module in pixels (0 none).
void qr_pick_triple(const QrFinderCluster* list, int32_t count, QrFinderCluster triple[3],
                    int32_t* triples, const uint8_t* grey, int32_t stride, Code2dSize size,
                    int32_t* module, int32_t* polarity, CodeRecgTraceWord* trace);

// 0 pass (ordered: corner, then the two others), 1 reject.
int32_t qr_triple_legs_check(const Code2dPoint p[3], int32_t distorted, int32_t anisotropy,
                             Code2dPoint ordered[3]);
int32_t qr_triple_aspect_check(const Code2dPoint p[3], int32_t distorted);
// First triple of strong clusters (24 hits, 32 with strength mode 1) passing the shape tests.
void qr_select_finder_triple(const QrFinderCluster* list, int32_t count, int32_t strength,
                             int32_t distorted, QrSelectedTriple* result,
                             CodeRecgTraceWord* trace);
// Clusters with more than 10 m hits, m from the spread of all clusters.
void qr_count_strong_clusters(const QrFinderCluster* list, int32_t count, int32_t* strong,
                              int32_t* hit_sum, CodeRecgTraceWord* trace);
