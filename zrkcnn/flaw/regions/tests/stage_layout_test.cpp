// The stage layouts and device sizes against their parts, the argument
// checks of the region, fine, reconstruction and similarity stages, and the
// engine's failures passed through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "testkit/flaw_stages_fake_engine.h"

namespace {

using stage_test::FakeEngine;
using stage_test::FakeScope;
using stage_test::r128;

// Only the addresses matter: four distinct cells let same_request tell which model a stage put
// into its request.
int model_cells[4];

// Zeroes the whole record first, so members not set here, host_only among them, start at 0. The
// sizes expected below rest on these numbers: two strips of step 64 and width 160, a margin of 32
// and a 17x21 bank.
ZRKCNN_FLAW_STAGE_PARAM make_param(int32_t tm) {
  ZRKCNN_FLAW_STAGE_PARAM p;
  std::memset(&p, 0, sizeof(p));
  p.tm = tm;
  p.border = 32;
  p.stride = 2;
  p.cln = tm >= 3 ? 4 : 2;
  p.model_a = &model_cells[0];
  p.model_b = &model_cells[1];
  p.model_c = &model_cells[2];
  p.model_d = &model_cells[3];
  p.desc.gtype = 0;
  p.desc.gh = 200, p.desc.gw = 160, p.desc.ch = 3;
  p.desc.strip_count = 2, p.desc.strip_step = 64, p.desc.strip_width = 160;
  p.margin = 32;
  p.bank.fh = 17, p.bank.fw = 21, p.bank.fc = 8;
  return p;
}

// Holds the cell that a stage writes through a pointer to a pointer. p points into the object
// itself, so a copied Step would still write to the original's cell.
struct Step {
  int32_t cell = 0;
  int32_t* p = &cell;
  int32_t** get() { return &p; }
};

// Only the listed members count; a difference in another member of the request goes unnoticed.
bool same_request(const ZRKCNN_FLAW_NET_REQ& a, const ZRKCNN_FLAW_NET_REQ& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         a.batch == b.batch && a.output_layer == b.output_layer && a.model == b.model;
}

// Each row pairs two queries. The layout must give a block equal to its parts plus the engine's
// second entry, and an instance size taken from the first entry; the device query must give the
// third. Both must put the same request to the engine.
TEST(FlawStageLayout, BlocksAreTheirPartsAndDeviceSizesAskTheSameRequest) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Step st;
  const ZRKCNN_FLAW_DIMS strip = {301, 97, 301, 3};
  // Integer division drops the odd pixel: the 301x97 strip gives a coarse map of 150x48.
  const uint64_t w = 301, h = 97, wh = w / 2, hh = h / 2;
  ZRKCNN_FLAW_STAGE_PARAM seg = make_param(0), sim = make_param(3), map = make_param(4),
                          rec = make_param(2);
  const ZRKCNN_FLAW_DIMS tiles = {32, 32, 32, 512};
  uint64_t inst = 0, block = 0, device = 0;

  // The lambdas capture by reference and the rows share inst, block and device, so a result must
  // be read before the next call overwrites it. block holds rounded parts, while inst_of_req0 is
  // raw and gets rounded in the loop.
  struct Row {
    const char* name;
    std::function<int32_t()> layout, device;
    uint64_t block, inst_of_req0;
    ZRKCNN_FLAW_NET_REQ req;
  };
  auto req = [](int32_t rw, int32_t rh, int32_t c, int32_t batch, int32_t out, void* model) {
    ZRKCNN_FLAW_NET_REQ r = {};
    r.width = rw, r.height = rh, r.channels = c, r.batch = batch, r.output_layer = out;
    r.model = model;
    return r;
  };
  const ZRKCNN_FLAW_NET_REQ rq_region = req(301, 97, 3, 1, 0, seg.model_b);
  const ZRKCNN_FLAW_NET_REQ rq_fine = req(301, 97, 3, 1, 0, seg.model_a);
  // The 512 in the tiles' last dimension becomes the batch, with one channel per tile; for the
  // strips that dimension is the channel count.
  const ZRKCNN_FLAW_NET_REQ rq_recon = req(32, 32, 1, 512, 0, rec.model_a);
  // Two strips: the feature network sees the step and both margins.
  const ZRKCNN_FLAW_NET_REQ rq_sim = req(160, 64 + 64, 3, 1, 0, sim.model_c);
  const ZRKCNN_FLAW_NET_REQ rq_map = req(301, 97, 3, 1, 0, map.model_d);
  // Room for 1024 region records of 28 bytes and 1024 boxes of 56, the arrays at half resolution,
  // and 0xFA0000 bytes for the boundary points. A change to either record's size must be carried
  // over here.
  const uint64_t region_parts = r128(w * h) + r128(wh * hh * 4) + 1024 * 28 + 1024 * 56 +
                                r128(wh * hh) + 2 * r128(wh * hh * 2) + 0xFA0000;
  const std::vector<Row> rows = {
      {"region",
       [&] { return ZRKCNN_FLAW_RegionLayout(nullptr, &strip, &seg, &inst, &block, nullptr, st.get()); },
       [&] { return ZRKCNN_FLAW_CoarseDeviceSize(&strip, &seg, &device, st.get()); },
       region_parts + r128(FakeEngine::entry1(rq_region)), FakeEngine::entry0(rq_region), rq_region},
      {"fine",
       [&] { return ZRKCNN_FLAW_FineLayout(nullptr, &strip, &inst, &block, &seg, nullptr, st.get()); },
       [&] { return ZRKCNN_FLAW_FineDeviceSize(&strip, &seg, &device, st.get()); },
       r128(w * h) + r128(FakeEngine::entry1(rq_fine)), FakeEngine::entry0(rq_fine), rq_fine},
      {"recon",
       [&] { return ZRKCNN_FLAW_ReconLayout(&tiles, &block, &inst, &rec, st.get()); },
       [&] { return ZRKCNN_FLAW_ReconDeviceSize(&tiles, &device, &rec, st.get()); },
       r128(FakeEngine::entry1(rq_recon)), FakeEngine::entry0(rq_recon), rq_recon},
      {"similarity",
       [&] { return ZRKCNN_FLAW_SimilarityLayout(nullptr, &strip, &sim, &inst, &block, nullptr, st.get()); },
       [&] { return ZRKCNN_FLAW_SimilarityDeviceSize(&strip, &sim, &device, st.get()); },
       2 * r128(17 * 21 * 4 * 4) + r128(160 * 3 * 128 * 4) + r128(FakeEngine::entry1(rq_sim)),
       FakeEngine::entry0(rq_sim), rq_sim},
      {"map",
       [&] { return ZRKCNN_FLAW_MapLayout(nullptr, &strip, &map, &inst, &block, nullptr, st.get()); },
       [&] { return ZRKCNN_FLAW_MapDeviceSize(&strip, &map, &device, st.get()); },
       r128(w * 4 * h * 4) + r128(FakeEngine::entry1(rq_map)), FakeEngine::entry0(rq_map), rq_map},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row so that entry 0 is the layout's request and entry 1 the device query's.
    f.mem_reqs.clear();
    ASSERT_EQ(r.layout(), 0);
    EXPECT_EQ(block, r.block);
    EXPECT_EQ(inst, r128(r.inst_of_req0));
    ASSERT_EQ(r.device(), 0);
    EXPECT_EQ(device, r128(FakeEngine::entry2(r.req)));
    ASSERT_EQ(f.mem_reqs.size(), 2u);
    EXPECT_TRUE(same_request(f.mem_reqs[0], r.req));
    EXPECT_TRUE(same_request(f.mem_reqs[1], r.req));
    // The engine's failure reaches the caller unchanged, from either query.
    f.fail_at = f.calls;
    EXPECT_EQ(r.layout(), int32_t(0x80000003));
    // fail_at names the engine call that must fail; set to the number of calls made so far, it
    // hits the next one.
    f.fail_at = f.calls;
    EXPECT_EQ(r.device(), int32_t(0x80000003));
    f.fail_at = -1;
  }
  // One strip: the feature network runs at the strip step, the feature layer
  // four layers before the end only for a stored bank over several strips.
  sim.desc.strip_count = 1;
  f.mem_reqs.clear();
  ASSERT_EQ(ZRKCNN_FLAW_SimilarityDeviceSize(&strip, &sim, &device, st.get()), 0);
  // A single strip gets no margins, so the height is the bare step of 64 instead of 128.
  EXPECT_EQ(f.mem_reqs[0].height, 64);
  EXPECT_EQ(f.mem_reqs[0].output_layer, 0);
  sim.desc.strip_count = 2, sim.desc.gtype = 1;
  ASSERT_EQ(ZRKCNN_FLAW_SimilarityDeviceSize(&strip, &sim, &device, st.get()), 0);
  // The list was not cleared after the one-strip query, so this request is entry 1.
  EXPECT_EQ(f.mem_reqs[1].output_layer, -4);
}

TEST(FlawStageLayout, RegionBlockIsCarvedInOrderInsideItsSize) {
  FakeScope scope;
  Step st;
  const ZRKCNN_FLAW_DIMS strip = {257, 130, 257, 1};
  ZRKCNN_FLAW_STAGE_PARAM p = make_param(1);
  uint64_t inst = 0, block = 0;
  // With null for the base and the buffers the call yields sizes alone; the second call, on real
  // memory, fills in the pointers.
  ASSERT_EQ(ZRKCNN_FLAW_RegionLayout(nullptr, &strip, &p, &inst, &block, nullptr, st.get()), 0);
  // Rounding the start up to a multiple of 128 skips at most 127 bytes, so the 128 spare ones keep
  // block bytes available behind base.
  std::vector<uint8_t> mem(block + 128);
  uint8_t* base = reinterpret_cast<uint8_t*>((uintptr_t(mem.data()) + 127) & ~uintptr_t(127));
  ZRKCNN_FLAW_REGION_BUFS b = {};
  ASSERT_EQ(ZRKCNN_FLAW_RegionLayout(base, &strip, &p, &inst, &block, &b, st.get()), 0);
  EXPECT_EQ(st.cell, 7103);
  const uint8_t* parts[] = {b.crop_scratch,
                            reinterpret_cast<uint8_t*>(b.point_queue),
                            reinterpret_cast<uint8_t*>(b.regions),
                            reinterpret_cast<uint8_t*>(b.boxes),
                            b.coarse_map,
                            reinterpret_cast<uint8_t*>(b.label_map),
                            b.candidate_map,
                            reinterpret_cast<uint8_t*>(b.boundary)};
  EXPECT_EQ(parts[0], base);
  // Rising, aligned starts prove the order but not the length of each part; the last check of this
  // test pins where the final part ends.
  for (int i = 1; i < 8; ++i) {
    EXPECT_GT(parts[i], parts[i - 1]) << i;
    EXPECT_EQ(uintptr_t(parts[i]) % 128, 0u) << i;
  }
  EXPECT_EQ(b.crop_bytes, 257u * 130u);
  // The boundary points end where the room for the engine's second entry begins.
  EXPECT_EQ(uint64_t(parts[7] + 0xFA0000 - base) + r128(FakeEngine::entry1({257, 130, 1, 1, 0, nullptr, nullptr, 0})),
            block);
}

TEST(FlawStageLayout, ArgumentChecks) {
  FakeScope scope;
  Step st;
  std::vector<uint8_t> pix(64 * 64 * 3), host(256);
  std::vector<int32_t> arr(1024);
  std::vector<ZRK_POINT> centres(1024);
  int inst_cell = 0;
  void* inst = &inst_cell;
  ZRKCNN_FLAW_BLOCK block = {host.data(), host.data()};
  ZRKCNN_FLAW_PATCHES list = {0, arr.data(), 0, arr.data(), arr.data(), arr.data(),
                              centres.data(), pix.data(), 8, 1024, pix.size()};
  ZRKCNN_FLAW_IMG out = {pix.data(), {}};

  // One set of arguments and the code each of the four checks must return. The recon column shows
  // precedence: a 64x64 strip is no valid tile and gives -27, but a short pitch gives -28 and a
  // missing instance -21 instead.
  struct Case {
    const char* name;
    ZRKCNN_FLAW_DIMS dims;
    int32_t border, stride;
    bool null_instance;
    int32_t region, fine, recon, similarity;
  };
  // Codes in the order region, fine, reconstruction, similarity.
  const Case cases[] = {
      {"fine", {64, 64, 64, 3}, 32, 2, false, 0, 0, -27, 0},
      {"pitch", {64, 64, 63, 3}, 32, 2, false, -28, -28, -28, -28},
      {"no instance", {64, 64, 64, 3}, 32, 2, true, -21, -21, -21, -21},
      {"border zero", {64, 64, 64, 3}, 0, 2, false, -26, 0, -27, 0},
      {"stride zero", {64, 64, 64, 3}, 32, 0, false, -26, 0, -27, 0},
      {"border = height", {64, 32, 64, 3}, 32, 2, false, -27, -27, -27, 0},
      {"border = width", {32, 64, 32, 3}, 32, 2, false, -27, -27, -27, 0},
      {"two planes", {64, 64, 64, 2}, 32, 2, false, -27, -27, -27, -27},
      {"one plane", {64, 64, 64, 1}, 32, 2, false, 0, 0, -27, -27},
      {"tile", {32, 32, 32, 5}, 32, 2, false, -27, -27, 0, -27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZRKCNN_FLAW_STAGE_PARAM p = make_param(0);
    p.border = c.border, p.stride = c.stride;
    const ZRKCNN_FLAW_IMG strip = {pix.data(), c.dims};
    void* in = c.null_instance ? nullptr : inst;
    EXPECT_EQ(ZRKCNN_FLAW_CheckRegionArgs(&strip, &p, &block, &list, in, st.get()), c.region);
    EXPECT_EQ(ZRKCNN_FLAW_CheckFineArgs(&strip, &c.dims, host.data(), &p, in, &block, &out,
                                        st.get()),
              c.fine);
    EXPECT_EQ(ZRKCNN_FLAW_CheckReconArgs(&strip, &p, &block, &out, in, st.get()), c.recon);
    EXPECT_EQ(ZRKCNN_FLAW_CheckSimilarityArgs(&strip, &p, &block, &out, in, st.get()),
              c.similarity);
  }
  // Missing pointers and an untraced call.
  ZRKCNN_FLAW_STAGE_PARAM p = make_param(0);
  const ZRKCNN_FLAW_IMG strip = {pix.data(), {64, 64, 64, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_CheckRegionArgs(&strip, &p, &block, &list, inst, nullptr), -21);
  // A copy takes the null so that list stays usable for the calls below.
  ZRKCNN_FLAW_PATCHES no_pixels = list;
  no_pixels.pixels = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckRegionArgs(&strip, &p, &block, &no_pixels, inst, st.get()), -21);
  // Each of the three stages tried here demands the model its request carries in the layout test:
  // model_b for region, model_a for fine, model_c for similarity.
  p.model_b = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckRegionArgs(&strip, &p, &block, &list, inst, st.get()), -21);
  p = make_param(0);
  p.model_a = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckFineArgs(&strip, &strip.dims, host.data(), &p, inst, &block, &out,
                                      st.get()),
            -21);
  p = make_param(3);
  p.model_c = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckSimilarityArgs(&strip, &p, &block, &out, inst, st.get()), -21);
  // An engine that needs a GPU context refuses a stage without one.
  scope.ops.needs_context = true;
  p = make_param(0);
  EXPECT_EQ(ZRKCNN_FLAW_CheckRegionArgs(&strip, &p, &block, &list, inst, st.get()), -21);
  // host_only lifts the demand for a context, so the similarity check passes with parameters that
  // still carry none.
  p.host_only = 1;
  EXPECT_EQ(ZRKCNN_FLAW_CheckSimilarityArgs(&strip, &p, &block, &out, inst, st.get()), 0);
}

}  // namespace
