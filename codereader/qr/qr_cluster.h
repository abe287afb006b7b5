#pragma once
// Finder-cluster detectors over run profiles: hits of 1:1:3:1:1 windows,
// grouped on neighbouring lines and crossed into finder clusters (centre,
// edge points as hits, size word). Three detectors: variant 0, variant 1
// (both run parities, close duplicates merged) and the two-polarity detector.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_finder_candidates.h"
#include "codereader/qr/qr_line_profile.h"

// A finder cluster is a finder-candidate slot: centre, hits (edge points whose
// side word is the edge kind), hit count, size word (mean reach, < 1 removed),
// index (variant 1: 1-based row line cluster).
using QrFinderCluster = QrFinderCandidate;
constexpr int32_t kQrClusterSlots = kQrMaxFinderCandidates;

// Hits each of the 30 slots must hold for a region of that size.
inline int32_t qr_cluster_hit_limit(Code2dSize s) { return qr_finder_point_limit(s.width, s.height); }
// Binds 30 slots over `hits` (30 x qr_cluster_hit_limit entries), counts 0.
void qr_bind_cluster_slots(Code2dSize size, QrFinderCluster* slots, QrEdgePoint* hits);

// Work bytes of the detectors (variant 0 and 1; the two-polarity detector).
// -21 null, -27 negative extents, -22 beyond the signed 64-bit range.
int32_t qr_find_clusters_mem_size(Code2dSize size, int64_t* bytes);
int32_t qr_find_clusters_2p_mem_size(Code2dSize size, int64_t* bytes);

// -21 null trace or trace word, size, profiles (the pointers of set 0, and of
// set 1 for variant 1), list, count, work; -27 negative extents; -26 variant > 1.
int32_t qr_find_clusters_check(const Code2dSize* size, const QrRunProfiles* p, int32_t variant,
                               const QrFinderCluster* list, const int32_t* count,
                               const void* work, const CodeRecgTraceWord* trace);

// The list has 30 bound slots. A region outside 64..1000 gives count 0.
// Finished lists: hit count descending, then y, then x ascending.
int32_t qr_find_clusters(const Code2dSize* size, const QrRunProfiles* p, int32_t variant,
                         QrFinderCluster* list, int32_t* count, void* work,
                         CodeRecgTraceWord* trace);
void qr_find_clusters_a(Code2dSize size, const QrRunProfiles* p, QrFinderCluster* list,
                        int32_t* count, void* work, CodeRecgTraceWord* trace);
void qr_find_clusters_b(Code2dSize size, const QrRunProfiles* p, QrFinderCluster* list,
                        int32_t* count, void* work, CodeRecgTraceWord* trace);
// Normal pass (windows from odd entries) into the list; inverted pass (even
// entries) into a work list; the pass with more hits in all wins (ties: normal).
int32_t qr_find_clusters_two_polarity(const Code2dSize* size, const QrRunProfiles* p,
                                      QrFinderCluster* list, int32_t* count, int32_t* inverted,
                                      void* work, CodeRecgTraceWord* trace);
