// libFuzzer: run profiles and the three finder-cluster detectors, then the
// triple selection, on random images of 64..1000 pixels a side. Pools, work,
// slots and hit buffers are sized to their stated capacities, so any write
// past one shows under asan.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_triple.h"

// The input's first bytes choose the image size and a mode, and all bytes from the sixth on seed
// the pixels. One of three profile builders fills the run tables, one detector turns them into
// clusters, and the selection and filter functions then work on the same slots. The cluster count
// links these steps, so it is checked before anything uses it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // The remainder is 0 to 936, which gives 64 to 1000. Bytes E8 03 make 1000, remainder 63, so a
  // width of 127.
  const int32_t w = 64 + (int32_t)((data[0] | (data[1] << 8)) % 937);
  const int32_t h = 64 + (int32_t)((data[2] | (data[3] << 8)) % 937);
  // The half of the mode picks the profile and its remainder by 3 the detector, so the six modes
  // give each profile two different detectors.
  const int mode = data[4] % 6;
  const Code2dSize s{w, h};
  // Blocks of random size and level, so that runs of many lengths appear.
  std::vector<uint8_t> img((size_t)w * h);
  uint32_t state = 2166136261u;
  for (size_t i = 5; i < size; ++i) state = (state ^ data[i]) * 16777619u;
  const int32_t block = 1 + (int32_t)(data[5] % 9);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The state moves on only at block starts, so a level lasts for a whole block along the row.
      // Column 0 is always a start, so each row draws its own levels.
      if (x % block == 0) state = state * 1664525u + 1013904223u;
      const uint8_t v = (state >> 29) < 3 ? 255 : (mode & 1 ? 1 : 0);
      img[(size_t)y * w + x] = (y / block) % 2 ? v : (uint8_t)(255 - v);
    }
  std::vector<int32_t> counts[4];
  std::vector<QrRun> runs[4];
  QrRunProfiles p{};
  for (int i = 0; i < 4; ++i) {
    // Even entries serve rows and need h counts; odd entries serve columns and need w.
    counts[i].resize((size_t)(i % 2 == 0 ? h : w));
    runs[i].resize((size_t)qr_run_pool_entries(s));
  }
  for (int set = 0; set < 2; ++set) {
    p.row_counts[set] = counts[2 * set].data();
    p.row_runs[set] = runs[2 * set].data();
    p.col_counts[set] = counts[2 * set + 1].data();
    p.col_runs[set] = runs[2 * set + 1].data();
  }
  // One label buffer serves both rows and columns, so it takes the longer side.
  std::vector<int32_t> labels((size_t)(w > h ? w : h));
  int32_t rc = 0;
  switch (mode >> 1) {
    case 0: rc = qr_profile_rows_cols_merged(img.data(), w, s, &p, labels.data()); break;
    case 1: rc = qr_profile_rows_cols_extended(img.data(), w, s, &p); break;
    default: rc = qr_profile_rows_cols_scaled(img.data(), w, s, 1 + data[5] % 20, &p, labels.data());
  }
  if (rc != 0) return 0;
  // The slots are bound to this storage, which must outlive every later use of them.
  std::vector<QrEdgePoint> hits((size_t)kQrClusterSlots * qr_cluster_hit_limit(s));
  QrFinderCluster slots[kQrClusterSlots];
  qr_bind_cluster_slots(s, slots, hits.data());
  int64_t bytes = 0;
  // The two-polarity query sizes the work memory for whichever detector runs.
  qr_find_clusters_2p_mem_size(s, &bytes);
  std::vector<uint8_t> work((size_t)bytes);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int32_t count = 0, inverted = 0;
  if (mode % 3 == 2)
    qr_find_clusters_two_polarity(&s, &p, slots, &count, &inverted, work.data(), &trace);
  else
    qr_find_clusters(&s, &p, mode % 3, slots, &count, work.data(), &trace);
  if (count < 0 || count > kQrClusterSlots) __builtin_trap();
  QrFinderCluster triple[3];
  int32_t triples = 0, module = 0, polarity = 0, strong = 0, sum = 0;
  qr_pick_triple(slots, count, triple, &triples, img.data(), w, s, &module, &polarity, &trace);
  QrSelectedTriple sel;
  qr_select_finder_triple(slots, count, data[4] & 1, data[4] >> 7, &sel, &trace);
  qr_count_strong_clusters(slots, count, &strong, &sum, &trace);
  const int32_t box[4] = {w / 4, h / 4, 3 * w / 4, 3 * h / 4};
  // The filter takes the count by pointer, so it comes after the calls that need the full list.
  qr_filter_candidates_in_box(box, slots, &count);
  return 0;
}
