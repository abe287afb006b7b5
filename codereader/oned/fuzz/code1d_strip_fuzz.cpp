// Random scan boxes, angles and candidates through the width measurement, the
// reading-strip cut and the edge angle on a small image: statuses only,
// nothing read or written outside the buffers.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/oned/code2d_edge_angle.h"

namespace {

// Reads a signed little-endian value and advances the cursor. Exhausted input yields 0, so even
// empty data runs every call below.
int32_t take16(const uint8_t*& p, size_t& n) {
  if (n < 2) return 0;
  const int32_t v = (int16_t)(p[0] | (p[1] << 8));
  p += 2;
  n -= 2;
  return v;
}

}  // namespace

// The same bytes serve as repeating pixel pattern and, through p and n, as parameters. The order
// of the take16 calls therefore defines the input layout, and moving one changes what saved inputs
// mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t w = 120, h = 60;
  std::vector<uint8_t> px((size_t)w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = size ? data[i % size] : 0;
  const uint8_t* p = data;
  size_t n = size;
  const Code2dImage im{px.data(), w, w, h};
  Code1dScanBox box;
  // Dividing by 90 covers about -364 to 364 degrees, slightly more than a full turn each way.
  box.edge_angle = (float)take16(p, n) / 90.0f;
  box.code_angle = (float)take16(p, n) / 90.0f;
  // Corners range from -399 to 399, so many lie outside the 120 x 60 image.
  for (Code2dPoint& q : box.p) q = {take16(p, n) % 400, take16(p, n) % 400};
  const int64_t bytes = code1d_width_get_work_size(w);
  // Elements of 64 bits give the byte buffer an 8-byte alignment.
  std::vector<uint64_t> buf((size_t)bytes / 8 + 1);
  int32_t width = 0;
  code1d_measure_element_width(&im, &box, (int32_t)(take16(p, n) & 0x1FF), &width,
                               reinterpret_cast<uint8_t*>(buf.data()), bytes, nullptr);
  Code1dStripCandidate cand;
  cand.code_angle = box.code_angle;
  cand.edge_angle = box.edge_angle;
  cand.element_width = take16(p, n);
  memcpy(cand.box, box.p, sizeof box.p);
  std::vector<uint8_t> strip(512 * 32);
  Code2dSize ss{0, 0};
  code1d_cut_reading_strip(&im, &cand, strip.data(), &ss, nullptr, nullptr);
  Code2dPoint c[4];
  code1d_scan_box(Code2dPoint{take16(p, n), take16(p, n)}, box.code_angle, 1000, 60,
                  Code2dSize{w, h}, c);
  // Centres may be negative or beyond the image, which exercises both the rejection and the
  // clipped windows near the borders.
  const Code2dPoint centre{take16(p, n) % 130, take16(p, n) % 70};
  // The mask keeps the scale in 0..15, so the rejection of negative scales is not reached here.
  const Code2dEdgeAngleParams params{25, take16(p, n) & 15};
  float angle = 0;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int64_t need = 0;
  code2d_edge_angle_get_mem_size(Code2dSize{w, h}, &need);
  std::vector<uint64_t> work((size_t)need / 8 + 1);
  code2d_edge_angle(px.data(), w, Code2dSize{w, h}, &centre,
                    Code2dSize{take16(p, n) & 255, take16(p, n) & 255}, &angle, &params,
                    reinterpret_cast<uint8_t*>(work.data()), &trace);
  return 0;
}
