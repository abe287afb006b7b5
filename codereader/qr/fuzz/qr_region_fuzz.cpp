// Fuzz target: the QR branch entry on random images and region records. The
// first bytes give the image size (up to 1000 x 1000), the region words and the
// configuration; the rest fill the pixels. Only statuses are checked; the image
// and the work memory end at guard pages, so any overrun faults.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codereader/qr/qr_region.h"
#include "testkit/guard_buffer.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t u32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      v = (v << 8) | (n > 0 ? *p : 0);
      if (n > 0) ++p, --n;
    }
    return v;
  }
  int32_t range(int32_t lo, int32_t hi) { return lo + (int32_t)(u32() % (uint32_t)(hi - lo + 1)); }
};

uint64_t work_bytes() {
  uint64_t bytes = 0;
  if (qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes) != 0) abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zrk_test::GuardBuffer work(work_bytes());
  Reader in{data, size};
  const int32_t w = in.range(1, 1000), h = in.range(1, 1000);
  const int32_t stride = w + in.range(-1, 8);
  const size_t bytes = (size_t)(stride > w ? stride : w) * (size_t)(h - 1) + (size_t)w;
  zrk_test::GuardBuffer pixels(bytes);
  Code2dRegion r{};
  r.left = in.range(-2, w);
  r.top = in.range(-2, h);
  r.right = in.range(r.left - 1, w);
  r.bottom = in.range(r.top - 1, h);
  r.centre_x = in.range(r.left - 1, r.right + 1);
  r.centre_y = in.range(r.top - 1, r.bottom + 1);
  r.angle = in.range(-190, 190);
  for (auto& c : r.corner) {
    c.x = in.range(r.left - 1, r.right + 1);
    c.y = in.range(r.top - 1, r.bottom + 1);
  }
  QrBranchConfig cfg{};
  const uint32_t bits = in.u32();
  cfg.mode = bits & 3;
  cfg.mirror = (bits >> 2) % 4;
  cfg.version_limit = 1 + (bits >> 4) % 41;
  cfg.discrete = (bits >> 10) % 4;
  cfg.distortion = (bits >> 12) & 1;
  cfg.morphology = (bits >> 13) % 6;
  cfg.outline_search = (bits >> 16) & 1;
  cfg.extra_pass = (bits >> 17) & 1;
  cfg.polarity = (bits >> 18) & 1;
  // The rest of the input is the image, repeated when short.
  for (size_t i = 0; i < bytes; ++i) pixels.data()[i] = in.n > 0 ? in.p[i % in.n] : (uint8_t)i;
  const Code2dImage image{pixels.data(), stride, w, h};
  CodeRecgResult2D result;
  memset(&result, 0, sizeof(result));
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  const int32_t st = qr_decode_region(&image, &r, &cfg, &result, &flags, work.data(), &trace);
  if (st != 0 && st != -21 && st != -22 && st != -26 && st != -27 && st != -28) abort();
  if (st == 0 && (result.length < 0 || result.length > (int32_t)sizeof(result.data))) abort();
  return 0;
}
