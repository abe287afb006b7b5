// libFuzzer: the three grid builders on random images with random finder triples, edge
// points and seeds. Every buffer is sized as the size queries say, so any access past
// one shows under asan; only statuses are checked.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_family3.h"
#include "codereader/qr/qr_grid_triple.h"

namespace {

struct Bytes {
  const uint8_t* d;
  size_t n, i = 0;
  uint32_t next() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | (i < n ? d[i++] : 0x5Au);
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  Bytes in{data, size};
  const int32_t w = 64 + static_cast<int32_t>(in.next() % 700);
  const int32_t h = 64 + static_cast<int32_t>(in.next() % 700);
  const int32_t stride = w + static_cast<int32_t>(in.next() % 5);
  std::vector<uint8_t> img(static_cast<size_t>(stride) * h);
  uint32_t state = in.next() | 1;
  const uint32_t density = in.next() % 16;
  for (auto& p : img) {
    state = state * 1664525u + 1013904223u;
    p = (state >> 28) < density ? 255 : 0;
  }
  std::vector<QrEdgePoint> pts[3];
  QrFinderCenter f[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t n = 1 + static_cast<int32_t>(in.next() % 60);
    for (int32_t i = 0; i < n; ++i)
      pts[k].push_back({static_cast<int32_t>(in.next() % (8u * w)) - 2 * w,
                        static_cast<int32_t>(in.next() % (8u * h)) - 2 * h, 0, 0, 0});
    f[k] = {static_cast<int32_t>(in.next() % (4u * w)), static_cast<int32_t>(in.next() % (4u * h)),
            pts[k].data(), n, 0};
  }
  uint32_t res[256], mem[256];
  QrRandomState rng{};
  qr_isaac_init(&rng, res, mem);
  std::vector<QrRegionTransform> cells(36);
  std::vector<uint32_t> mask(6 * 177);
  QrSamplingGrid grid{};
  for (auto& c : grid.cells) c = cells.data();
  grid.function_mask = mask.data();
  int64_t bytes = 0;
  if (qr_get_mem_size_b({w, h}, &bytes, nullptr, nullptr) != 0) return 0;
  std::vector<uint8_t> work(static_cast<size_t>(bytes));
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  Code2dPoint c1[4], c2[4], c3[5];
  const QrLocateOutput out{c1, c2, c3};
  Code2dPoint given[4];
  for (auto& g : given)
    g = {static_cast<int32_t>(in.next() % static_cast<uint32_t>(w)),
         static_cast<int32_t>(in.next() % static_cast<uint32_t>(h))};
  const int32_t mode = static_cast<int32_t>(in.next() % 3);
  const QrLocateImage li{img.data(), img.data(), stride, stride, mode, w, h};
  const QrLocateRequest req{static_cast<int32_t>(in.next() % 2), 1 + static_cast<int32_t>(in.next() % 40),
                            given};
  qr_locate_grid(&li, &req, f, &rng, &grid, &out, work.data(), bytes, &trace);

  qr_isaac_init(&rng, res, mem);
  const QrLocateImageB lb{img.data(), stride, w, h, mode};
  const QrLocateOutputB ob{c1, c2};
  qr_locate_grid_b(&lb, f, &rng, &grid, &ob, work.data(), bytes, &trace);

  int64_t bc = 0;
  if (qr_get_mem_size_c({w, h}, nullptr, nullptr, &bc) != 0) return 0;
  std::vector<uint8_t> wc(static_cast<size_t>(bc)), binary(img.size());
  Code2dPoint inset[7], corners[4];
  const QrLocateOutputC oc{inset, binary.data(), corners};
  const QrSeedRequest sr{static_cast<int32_t>(in.next() % 80), static_cast<int32_t>(in.next() % w),
                         static_cast<int32_t>(in.next() % h), static_cast<int32_t>(in.next() % 4),
                         given};
  qr_locate_grid_c(&lb, &sr, &grid, &oc, wc.data(), bc, &trace);
  return 0;
}
