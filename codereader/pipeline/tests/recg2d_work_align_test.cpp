// The 2-D dispatch and the orientation estimator take the caller's work block
// at any address: every block carved from it is 8-byte aligned and lies
// inside the bytes the size query asked for.
#include <gtest/gtest.h>

#include "codereader/pipeline/orient_stage.h"
#include "testkit/recg_sweep_cases.h"

namespace {

using recg_sweep::Case;
using recg_sweep::kDm;
using recg_sweep::kQr;

// An address is a multiple of 8 exactly when its low three bits are zero.
bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

// One symbol through the candidate loop, the work block `lead` bytes past an
// 8-byte boundary and exactly as long as asked for (so a block moved past its
// end is caught by the address checker).
std::string read_with_work_at(const Case& c, int lead, int32_t* status) {
  recg_sweep::Rendered r;
  if (!recg_sweep::render(c, &r)) return "render failed";
  const int32_t w = r.image.width, h = r.image.height;
  std::vector<uint64_t> handle_mem(kRecg2dHandleBytes / 8);
  Recg2dHandle* handle = reinterpret_cast<Recg2dHandle*>(handle_mem.data());
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int64_t work_bytes = 0, bytes = 0;
  EXPECT_EQ(recg2d_get_work_size(handle, w, h, kRecgMask2d, &work_bytes), 0);
  // The base area is sized with null pointers first and laid out for real once both areas exist.
  // Only the work block is shifted by lead; the handle and the base stay aligned.
  EXPECT_EQ(recg2d_layout(handle, w, h, nullptr, nullptr, 0, &trace, &bytes), 0);
  std::vector<uint64_t> base((size_t)bytes / 8 + 1);
  // Rounds the shifted length up to whole words. For 1001 bytes and lead 3 that is 1011 / 8 = 126
  // words, or 1008 bytes, which holds the 1004 needed with no more than 7 bytes to spare.
  std::vector<uint64_t> store(((size_t)work_bytes + lead + 7) / 8);
  uint8_t* work = reinterpret_cast<uint8_t*>(store.data()) + lead;
  EXPECT_EQ(recg2d_layout(handle, w, h, reinterpret_cast<uint8_t*>(base.data()), work,
                          work_bytes, &trace, &bytes),
            0);
  std::vector<uint32_t> cfg = {1000, 0, 4, 2, 5, 1000, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  // Enables only the branch of the symbol's own family, although the work block was sized with the
  // full mask.
  cfg[kRecgKeyType2d - 1] = c.family == kQr ? kRecgQr : kRecgDm;
  recg2d_load_config(handle, cfg.data());
  CodeRecgCandidate cand{};
  cand.kind = 1;
  for (int k = 0; k < 4; ++k) {
    // The rendered quad is already in image coordinates, so no border is added.
    cand.corner[k] = {(int32_t)lround(r.quad.x[k]), (int32_t)lround(r.quad.y[k])};
    cand.refined[k] = cand.corner[k];
  }
  cand.module_2d = (int32_t)lround(c.px * 10);
  // The two edge directions are the angle folded below 90 and the one 90 further on: 21 gives 21
  // and 111.
  cand.edge_angle[0] = c.angle % 90;
  cand.edge_angle[1] = c.angle % 90 + 90;
  CodeRecgImage rec{};
  rec.format = 1;
  rec.width = w;
  rec.height = h;
  rec.stride[0] = w;
  rec.plane[0] = const_cast<uint8_t*>(r.image.pixels.data());
  int32_t count = 0;
  *status = recg2d_process_candidates(&rec, 1, &cand, &count, handle->results, handle);
  // An empty string means a failed status or no result, which a failure message tells apart from a
  // wrong text.
  if (*status != 0 || count < 1) return "";
  const std::string got((const char*)handle->results[0].data,
                        (size_t)std::max(handle->results[0].length, 0));
  return got == r.text ? "read" : "wrong text";
}

TEST(Recg2dWorkAlign, SymbolsReadWithTheWorkBlockAtAnyAddress) {
  const Case cases[] = {{kQr, 3, 0, 4, 0, 0}, {kQr, 2, 1, 3, 12, 2}, {kDm, 16, 16, 4, 0, 0},
                        {kDm, 12, 26, 3, 21, 0}};
  for (const Case& c : cases) {
    // Leads 0 to 7 cover every possible remainder of an address divided by 8.
    for (int lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(testing::Message() << recg_sweep::name_of(c) << ", lead " << lead);
      // A failed render returns before the status is written, so starting at -1 makes the status
      // check fail as well.
      int32_t status = -1;
      EXPECT_EQ(read_with_work_at(c, lead, &status), "read");
      EXPECT_EQ(status, 0);
    }
  }
}

TEST(Recg2dWorkAlign, AreasOffAnEightByteBoundaryAreRefused) {
  std::vector<uint64_t> handle_mem(kRecg2dHandleBytes / 8);
  Recg2dHandle* handle = reinterpret_cast<Recg2dHandle*>(handle_mem.data());
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int64_t bytes = 0;
  ASSERT_EQ(recg2d_layout(handle, 200, 100, nullptr, nullptr, 0, &trace, &bytes), 0);
  // Two spare words: one takes up the rounding and the other the shift by 8 bytes used further
  // down.
  std::vector<uint64_t> base((size_t)bytes / 8 + 2);
  uint8_t* b = reinterpret_cast<uint8_t*>(base.data());
  // Unlike the work block, the base area must itself start on an 8-byte boundary. Offsets 1, 2 and
  // 4 are refused with -7 just like 7, so alignment to 4 bytes is not enough.
  for (int lead : {1, 2, 4, 7}) {
    int64_t got = 0;
    EXPECT_EQ(recg2d_layout(handle, 200, 100, b + lead, nullptr, 0, &trace, &got), -7) << lead;
  }
  EXPECT_EQ(recg2d_layout(handle, 200, 100, b + 8, nullptr, 0, &trace, &bytes), 0);
  // The result records are the last block of the base area, so their start is the area's end minus
  // their size rounded up to 128 bytes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(handle->results), b + 8 + bytes -
                (int64_t)(((sizeof(CodeRecgResult2D) * kRecg2dMaxResults) + 127) & ~(size_t)127));
}

TEST(Recg2dWorkAlign, EstimatorBlocksAreAlignedInsideTheirBytes) {
  int64_t bytes = 0;
  ASSERT_EQ(orient_get_work_size({512, 512}, &bytes), 0);
  ASSERT_EQ(bytes, kOrientWorkBytes);
  std::vector<uint64_t> store((size_t)bytes / 8 + 1);
  uint8_t* const from = reinterpret_cast<uint8_t*>(store.data());
  for (int lead = 0; lead < 8; ++lead) {
    SCOPED_TRACE(lead);
    OrientWork w{};
    int64_t got = 0;
    ASSERT_EQ(orient_layout_work(from + lead, {512, 512}, &got, &w), 0);
    // The size must be the same for every lead, so any bytes skipped for alignment have to come
    // out of the amount already asked for.
    EXPECT_EQ(got, kOrientWorkBytes);
    // Each block is paired with the bytes it must hold. When a block is added to the layout or
    // resized, this table has to follow.
    const struct {
      const void* p;
      int64_t bytes;
    } blocks[] = {{w.half, 90624},       {w.window, 90624},     {w.histogram, 1024},
                  {w.gradient, 362496},  {w.square, 362496},    {w.resampled, 65536},
                  {w.spectrum, 65536},   {w.line_re, 512},      {w.line_im, 512},
                  {w.trans_re, 65536},   {w.trans_im, 65536},   {w.min_profile, 384},
                  {w.sum_profile, 384},  {w.ray_upper, 384},    {w.ray_plain, 384},
                  {w.acc, 384},          {w.offsets_a, 1024},   {w.offsets_b, 1024},
                  {w.scratch, 768},      {w.dir, 768}};
    for (const auto& b : blocks) {
      EXPECT_TRUE(aligned8(b.p));
      // A block may end exactly at the end of the area but not beyond it. The end moves with lead,
      // so the largest skip has to fit too.
      EXPECT_LE(static_cast<const uint8_t*>(b.p) + b.bytes, from + lead + kOrientWorkBytes);
      // The comparison is strict, so no block may begin at the very first byte of the area, even
      // when that address is already aligned.
      EXPECT_GT(static_cast<const uint8_t*>(b.p), from + lead);
    }
  }
}

}  // namespace
