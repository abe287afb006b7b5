// Fuzz target: the 2-D sub-stage's candidate loop and the orientation
// sub-stage's QR path on random images, configurations and candidate lists
// (corners off the image, any angle, any region-net words). Only statuses and
// counts are checked; the image, the buffers and the work end at guard pages.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codereader/pipeline/orient_stage.h"
#include "codereader/pipeline/recg2d.h"
#include "codereader/pipeline/recg2d_orient.h"
#include "testkit/guard_buffer.h"

namespace {

// Cursor over the fuzz input that never runs out: past the last byte it yields zeros, so a short
// input still gives a full, repeatable run.
struct Reader {
  const uint8_t* p;
  size_t n;
  // Takes four bytes, high byte first. With only 01 02 left it returns 0x01020000, and p stays at
  // the end.
  uint32_t u32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      v = (v << 8) | (n > 0 ? *p : 0);
      if (n > 0) ++p, --n;
    }
    return v;
  }
  // Both ends are inclusive, so range(0, 12) has 13 outcomes. hi must not be below lo, or the
  // modulus could become zero. Spent input gives lo.
  int32_t range(int32_t lo, int32_t hi) { return lo + (int32_t)(u32() % (uint32_t)(hi - lo + 1)); }
};

// Largest image side. The static buffers are sized once for it, so a drawn w and h must never
// exceed it.
constexpr int32_t kMax = 320;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Measured with mask 0xC0, which covers each value the type key can take below, so one work
  // block serves every run.
  static int64_t work_bytes = [] {
    int64_t b = 0;
    if (recg2d_get_work_size(nullptr, kMax, kMax, 0xC0, &b) != 0) abort();
    return b;
  }();
  static zrk_test::GuardBuffer work((size_t)work_bytes, 8);
  static zrk_test::GuardBuffer handle_mem(kRecg2dHandleBytes, 8);
  // A null base makes recg2d_layout measure only; probe is there because a null handle is refused
  // even then.
  static int64_t base_bytes = [] {
    int64_t b = 0;
    Recg2dHandle probe;
    if (recg2d_layout(&probe, kMax, kMax, nullptr, nullptr, 0, nullptr, &b) != 0) abort();
    return b;
  }();
  static zrk_test::GuardBuffer base((size_t)base_bytes, 8);
  static int64_t orient_handle_bytes = 0, orient_work_bytes = 0;
  static bool sized = recg_orient_mem_size(kMax, kMax, &orient_handle_bytes,
                                           &orient_work_bytes) == 0;
  if (!sized) abort();
  static zrk_test::GuardBuffer orient_handle((size_t)orient_handle_bytes, 8);
  static zrk_test::GuardBuffer orient_work((size_t)orient_work_bytes, 8);

  Reader in{data, size};
  const int32_t w = in.range(1, kMax), h = in.range(1, kMax);
  const int32_t stride = w + in.range(0, 8);
  // The last row carries no padding: w 10, h 3 and stride 12 give 34 bytes, not 36. A read of a
  // full stride on the last row therefore leaves the buffer.
  zrk_test::GuardBuffer pixels((size_t)stride * (size_t)(h - 1) + (size_t)w);
  uint32_t cfg[kRecgConfigKeys];
  const uint32_t bits = in.u32();
  // Highest value of each key, stored at key - 1. The draw is taken modulo limit + 1, so the limit
  // itself can occur.
  const uint32_t limits[kRecgConfigKeys] = {5000, 1, 200, 255, 200, 1000, 2, 6, 2, 2, 1, 2,
                                            0x7FFFFFF8u, 2, 255};
  for (int k = 0; k < kRecgConfigKeys; ++k) cfg[k] = in.u32() % (limits[k] + 1);
  cfg[kRecgKeyLocCodeNum - 1] = 1 + cfg[kRecgKeyLocCodeNum - 1] % 200;
  cfg[kRecgKeySampleLevel - 1] = 1 + cfg[kRecgKeySampleLevel - 1] % 6;
  cfg[kRecgKeyMaxCodeSize - 1] = 20 + cfg[kRecgKeyMaxCodeSize - 1] % 981;
  // The type is never zero: when neither bit of 0xC0 was drawn, it falls back to 0x40.
  cfg[kRecgKeyType2d - 1] = (bits & 0xC0) ? (bits & 0xC0) : 0x40;
  const int32_t count = in.range(0, 12);
  CodeRecgCandidate cands[12];
  memset(cands, 0, sizeof(cands));
  for (int32_t i = 0; i < count; ++i) {
    CodeRecgCandidate& c = cands[i];
    c.kind = 1;
    for (int k = 0; k < 4; ++k) {
      c.corner[k] = {in.range(-50, w + 50), in.range(-50, h + 50)};
      c.refined[k] = {in.range(-50, w + 50), in.range(-50, h + 50)};
    }
    // The span includes negative angles and 255, the value that stands for no direction.
    c.edge_angle[0] = in.range(-10, 300);
    c.edge_angle[1] = in.range(-10, 300);
    c.region_word[0] = in.range(0, 3);
    c.region_word[1] = in.range(0, 1);
    c.module_2d = in.range(0, 500);
  }
  // Repeats the unread input bytes over the image without consuming them; with none left, the
  // pixels become a ramp of the index modulo 256.
  for (size_t i = 0; i < pixels.size(); ++i) pixels.data()[i] = in.n > 0 ? in.p[i % in.n] : (uint8_t)i;

  CodeRecgImage image{};
  image.format = 1;
  image.width = w;
  image.height = h;
  image.stride[0] = stride;
  image.plane[0] = pixels.data();
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};

  // QR-only orientation of the first candidate.
  if (count > 0) {
    auto* oh = reinterpret_cast<OrientHandle*>(orient_handle.data());
    int64_t hb = 0, wb = 0;
    if (recg_orient_create(oh, kMax, kMax, orient_work.data(), &hb, &wb) != 0) abort();
    // The net may be null only because the mask is kRecgQr; orient_process returns an error for
    // any other mask without a net.
    const OrientConfig oc{cfg[kRecgKeyMaxCodeSize - 1], kRecgQr, cfg[kRecgKeySampleLevel - 1],
                          cfg[kRecgKeyCodePolarity - 1], nullptr};
    const int32_t st = recg_orient_process(&image, &cands[0], &oc, oh, &trace);
    if (st != 0 && st != -1 && st != -26 && st != -27) abort();
  }

  auto* handle = reinterpret_cast<Recg2dHandle*>(handle_mem.data());
  int64_t bytes = 0;
  if (recg2d_layout(handle, kMax, kMax, base.data(), work.data(), work_bytes, &trace, &bytes) != 0)
    abort();
  // Must follow the layout, which zeroes the whole handle, configuration included.
  recg2d_load_config(handle, cfg);
  int32_t results = 0;
  const int32_t st =
      recg2d_process_candidates(&image, count, cands, &results, handle->results, handle);
  if (st != 0 && st != -21 && st != -22 && st != -26 && st != -27 && st != -28) abort();
  // The count has to stay in range on failure too; the tighter LocCodeNum limit holds only for
  // status 0.
  if (results < 0 || results > kRecg2dMaxResults) abort();
  if (st == 0 && results > (int32_t)cfg[kRecgKeyLocCodeNum - 1]) abort();
  return 0;
}
