// libFuzzer: run profiles of random grey lines, and the whole run-based finder
// search on random binary images of 64..1000 pixels a side. Every buffer is
// sized to its stated capacity, so any write past one shows under asan.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/qr/qr_finder_candidates.h"
#include "codereader/qr/qr_finder_runs.h"
#include "codereader/qr/qr_profile_edges.h"

// One input feeds two checks: its tail is profiled directly as a grey line, and its bytes also
// seed a random binary image for the full search. That search goes from run tables to finder
// segments, then to row and column clusters, and last to paired candidates. The counts returned by
// each stage size the buffers of the next, so a wrong count shows up as a bad access further on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Profile: the input itself, any length.
  std::vector<QrRun> runs((size_t)qr_profile_capacity((int32_t)size - 4));
  int32_t n = 0;
  // An empty vector may hand out a null pointer, so a zero capacity skips the call.
  if (!runs.empty()) code2d_edge_profile(data + 4, (int32_t)size - 4, 1, runs.data(), &n);

  const int32_t w = 64 + (int32_t)((data[0] | (data[1] << 8)) % 937);
  const int32_t h = 64 + (int32_t)((data[2] | (data[3] << 8)) % 937);
  std::vector<uint8_t> img((size_t)w * h);
  uint32_t state = 2166136261u;
  for (size_t i = 4; i < size; ++i) state = (state ^ data[i]) * 16777619u;
  for (auto& p : img) {
    state = state * 1664525u + 1013904223u;
    // The top four bits give 0 to 15, so about 7 pixels in 16 become 1 and the rest 255.
    p = (state >> 28) < 7 ? 1 : 255;
  }
  std::vector<int32_t> rc(h), cc(w);
  // The pools have room for half the rows and half the columns, each at the full profile capacity
  // of its line.
  std::vector<QrRun> rr((size_t)(h / 2) * qr_profile_capacity(w)),
      cr((size_t)(w / 2) * qr_profile_capacity(h));
  if (qr_scan_run_tables(img.data(), w, {w, h}, rc.data(), rr.data(), cc.data(), cr.data()) != 0)
    return 0;
  const QrRunTables t{rc.data(), rr.data(), cc.data(), cr.data()};
  const int32_t lim = qr_finder_segment_limit(w, h);
  std::vector<QrRunSegment> rs(lim), cs(lim);
  int32_t nr = 0, nc = 0;
  // Bit 0 of the fifth byte picks the scanner and bit 1 the extended scanner's flag, so a value of
  // 3 runs it with 1.
  if (data[4] & 1) {
    const QrRunTables sets[2] = {t, t};
    qr_scan_finder_runs_ext({w, h}, sets, rs.data(), &nr, cs.data(), &nc, data[4] >> 1 & 1);
  } else {
    qr_scan_finder_runs_b({w, h}, &t, rs.data(), &nr, cs.data(), &nc);
  }
  std::vector<const QrRunSegment*> rm(nr), cm(nc);
  std::vector<uint8_t> ru(nr), cu(nc);
  // A third of the segment count is enough only while a cluster takes at least three segments; 7
  // segments leave room for 2 clusters.
  std::vector<QrSegmentCluster> rcl((size_t)nr / 3), ccl((size_t)nc / 3);
  int32_t nrc = 0, ncc = 0;
  qr_cluster_segments_wide(rs.data(), nr, 0, rm.data(), rcl.data(), &nrc, ru.data());
  qr_cluster_segments(cs.data(), nc, 1, cm.data(), ccl.data(), &ncc, cu.data());
  std::vector<QrEdgePoint> storage((size_t)kQrMaxFinderCandidates * qr_finder_point_limit(w, h));
  QrFinderCandidate slots[kQrMaxFinderCandidates];
  // The slots get their point storage here, before any pairing can write to them.
  qr_init_candidate_slots({w, h}, slots, storage.data());
  std::vector<uint8_t> a((size_t)nrc), b((size_t)ncc);
  std::vector<const QrSegmentCluster*> pr((size_t)nrc), pc((size_t)ncc);
  const QrPairWork work{a.data(), b.data(), pr.data(), pc.data()};
  int32_t count = 0;
  qr_pair_segment_clusters_min18(rcl.data(), nrc, ccl.data(), ncc, slots, &count, &work,
                                 qr_finder_point_limit(w, h));
  qr_dedupe_finder_candidates(slots, &count);
  // The count is not reset, so this second pairing starts with the candidates that survived the
  // dedupe.
  qr_pair_segment_clusters_sorted(rcl.data(), nrc, ccl.data(), ncc, slots, &count, &work,
                                  qr_finder_point_limit(w, h));
  return 0;
}
