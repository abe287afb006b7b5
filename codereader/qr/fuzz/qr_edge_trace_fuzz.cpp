// libFuzzer: reference points of random finder triples and both edge tracers,
// trimming, extension and the fourth corner on random binary images of
// 64..1000 pixels a side. Traces, scratch and side lists hold exactly their
// stated capacities, so any write past one shows under asan.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/qr/qr_edge_trace.h"
#include "codereader/qr/qr_finder_geom.h"

namespace {
// Input bytes become image sizes, finder points and trace settings through one reader that hands
// out 32-bit words. The fuzz entry locates reference points, traces two symbol sides with both
// tracers, trims the crossing traces, extends them and finally looks for the fourth corner. Each
// step works on the trace buffers and lengths left by the one before, so the order of calls
// matters.
struct Bytes {
  const uint8_t* d;
  size_t n, i = 0;
  // Builds the word with the first byte highest and fills with zeros once the input ends. Two
  // remaining bytes 1 and 2 give 0x01020000, and later calls give 0, so a short input still runs
  // to the end.
  uint32_t next() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | (i < n ? d[i++] : 0);
    return v;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  Bytes in{data, size};
  const int32_t w = 64 + (int32_t)(in.next() % 937), h = 64 + (int32_t)(in.next() % 937);
  const int32_t m = 1 + (int32_t)(in.next() % 20);
  std::vector<uint8_t> img((size_t)w * h);
  uint32_t state = in.next() | 1u;
  // A density of 0 to 15 sets that many sixteenths of the pixels to 255 on average; 0 leaves the
  // image entirely 0.
  const uint32_t density = in.next() % 16;
  for (auto& p : img) {
    state = state * 1664525u + 1013904223u;
    p = (state >> 28) < density ? 255 : 0;
  }
  std::vector<QrEdgePoint> pts(3 * 100);
  QrFinderCandidate t[3];
  for (int f = 0; f < 3; ++f) {
    // The count runs from 0 to 100, so a finder may have no points and never exceeds its 100
    // entries in pts.
    const int32_t n = (int32_t)(in.next() % 101);
    // Coordinates range up to four times the image side. Values in braces are evaluated left to
    // right, so the order in which input is consumed is fixed.
    t[f] = {(int32_t)(in.next() % (4 * w)), (int32_t)(in.next() % (4 * h)), pts.data() + 100 * f, n,
            (int32_t)(in.next() % 24), 0};
    for (int32_t k = 0; k < n; ++k)
      pts[100 * f + k] = {(int32_t)(in.next() % (4 * w)), (int32_t)(in.next() % (4 * h)), 0, 0,
                          (int32_t)(in.next() % 5)};
  }
  std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
  const QrGeomImage im = {img.data(), w, w, h};
  const QrGeomWork gw = {lists.data(), nullptr};
  Code2dPoint ref[kQrReferencePoints];
  int32_t extents[2], status = 0;
  if (qr_locate_reference_points(t, 3, ref, extents, &im, m, &status, &gw) != 0) return 0;
  if (status != 1) {
    // Most random triples give no points: trace from random ones instead.
    for (auto& p : ref) p = {(int32_t)(in.next() % w), (int32_t)(in.next() % h)};
    extents[0] = (int32_t)(in.next() % w);
    extents[1] = (int32_t)(in.next() % h);
  }

  const Code2dSize s = {w, h};
  const int32_t cap = qr_trace_capacity(s);
  // All four traces share one scratch buffer, which works because the tracers run one after
  // another.
  std::vector<Code2dPoint> r0(cap), r1(cap), b0(cap), b1(cap), scratch(cap);
  const QrTraceContext ctx = {extents, img.data(), w, &s, m};
  int32_t trim[4], ext[4];
  // Entries 0 and 1 of trim belong to the side from ref[5] to ref[6], entries 2 and 3 to the one
  // from ref[9] to ref[8]; the second of each pair comes from the wide tracer.
  qr_trace_symbol_edge(ref[5], ref[6], &ctx, 0, r0.data(), scratch.data(), &trim[0], nullptr);
  qr_trace_symbol_edge_wide(ref[5], ref[6], &ctx, 0, r1.data(), scratch.data(), &trim[1], nullptr);
  qr_trace_symbol_edge(ref[9], ref[8], &ctx, 1, b0.data(), scratch.data(), &trim[2], nullptr);
  qr_trace_symbol_edge_wide(ref[9], ref[8], &ctx, 1, b1.data(), scratch.data(), &trim[3], nullptr);
  std::vector<float> matrix(64), at(48), ata(9), atb(3);
  std::vector<int32_t> piv(6);
  const Code2dLsqWork<float> lsq{at.data(), ata.data(), atb.data(), piv.data()};
  const QrCurveSolver solver{matrix.data(), &lsq};
  // Traces are trimmed against the crossing side from the same tracer, so length 0 pairs with 2
  // and 1 with 3.
  qr_trim_crossing_traces(r0.data(), &trim[0], b0.data(), &trim[2], &solver, nullptr);
  qr_trim_crossing_traces(r1.data(), &trim[1], b1.data(), &trim[3], &solver, nullptr);
  // Copying after the trim lets extension start from the trimmed lengths while trim keeps them, as
  // the corner search takes both sets.
  for (int k = 0; k < 4; ++k) ext[k] = trim[k];
  qr_extend_trace(ref[5], ref[6], ref[13], s, r0.data(), &ext[0]);
  qr_extend_trace(ref[5], ref[6], ref[13], s, r1.data(), &ext[1]);
  qr_extend_trace(ref[9], ref[8], ref[13], s, b0.data(), &ext[2]);
  qr_extend_trace(ref[9], ref[8], ref[13], s, b1.data(), &ext[3]);
  const QrCornerWork work = {{r0.data(), r1.data()}, {b0.data(), b1.data()}, scratch.data(), solver};
  qr_find_fourth_corner(ref, m, &im, ext, trim, &status, &work, nullptr);
  return 0;
}
