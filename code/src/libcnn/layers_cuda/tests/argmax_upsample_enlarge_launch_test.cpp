// ArgMax, up-sampling and Enlarge launchers on the host back end: top-1 and
// top-k against std::stable_sort with ties and signed zeros on every axis,
// the nearest and bilinear up-sampling against double references, windows
// of rows longer than any staging buffer; the refusals with their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/argmax_layer_cuda.h"
#include "libcnn/layers_cuda/enlarge_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/layers_cuda/upsample_layer_cuda.h"

namespace {

using launch_check::kBadArg;
using launch_check::kEmptyGrid;
using launch_check::kNotSupport;
using launch_check::logged;

using Dims = std::vector<int32_t>;

// Values with many ties, and zeros of both signs.
std::vector<float> tied_values(size_t count, uint32_t seed) {
  std::vector<float> v = cvdnn_ref::random_values(count, seed, -3.0f, 3.0f);
  // std::round also turns inputs between -0.5 and 0 into -0.0, so signed zeros arise here as well
  // as from the next loop.
  for (size_t i = 0; i < count; ++i) v[i] = std::round(v[i]);
  // Each seventh element becomes a zero of alternating sign: +0.0 at 0, -0.0 at 7, +0.0 at 14. The
  // two compare equal, so they form a tie in which a wrong pick shows up in the sign bit alone.
  for (size_t i = 0; i < count; i += 7) v[i] = (i / 7) % 2 ? -0.0f : 0.0f;
  return v;
}

// The groups of one reduction: for each output position its elements in
// axis order, as (value, position).
struct Groups {
  // Element p of the group (o, s) lies at (o * dim + p) * inner + s, so inner is the stride
  // between neighbours of a group and outer * inner is the number of groups.
  int64_t outer, dim, inner;
};
Groups groups_of(const Dims& d, int32_t axis) {
  // Axis 4 flattens everything but the batch into one group per sample: {2, 5, 3, 4} gives outer
  // 2, dim 60, inner 1. The reported position is then an offset into c * h * w.
  if (axis == 4) return {d[0], (int64_t)d[1] * d[2] * d[3], 1};
  // For axes 1 to 3 the extents before the axis multiply into outer and those after it into inner:
  // axis 2 of {2, 5, 3, 4} gives outer 10, dim 3, inner 4.
  int64_t outer = 1, inner = 1;
  for (int32_t k = 0; k < axis; ++k) outer *= d[k];
  for (int32_t k = axis + 1; k < 4; ++k) inner *= d[k];
  return {outer, d[axis], inner};
}

// The output a reduction writes: per group the top k (position, value) in
// descending order, ties in position order; laid as the launchers lay it.
std::vector<float> topk_ref(const Dims& d, const std::vector<float>& x, int32_t axis, int32_t k,
                            int32_t out_max_val) {
  const Groups g = groups_of(d, axis);
  // Axis 4 returns positions and, on request, the values as well, so its size doubles with
  // out_max_val. The other axes return one or the other, and their size does not depend on the
  // flag.
  std::vector<float> out(axis == 4 ? (size_t)g.outer * k * (out_max_val ? 2 : 1)
                                   : (size_t)(g.outer * g.inner * k));
  for (int64_t o = 0; o < g.outer; ++o)
    for (int64_t s = 0; s < g.inner; ++s) {
      std::vector<std::pair<float, int64_t>> e;
      // Elements are collected in rising position, which the stable sort below needs to leave ties
      // in position order.
      for (int64_t p = 0; p < g.dim; ++p)
        e.push_back({x[(size_t)((o * g.dim + p) * g.inner + s)], p});
      // The comparison looks at the value alone and is strict, so equal values, +0.0 and -0.0
      // among them, keep the order in which they were pushed.
      std::stable_sort(e.begin(), e.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (int32_t j = 0; j < k; ++j) {
        if (axis == 4) {
          // Per sample the k positions come first and the k values follow. With k = 2 and values
          // wanted, sample 1 starts at 4, with positions at 4 and 5 and values at 6 and 7.
          const size_t base = (size_t)o * k * (out_max_val ? 2 : 1);
          out[base + j] = (float)e[j].second;
          if (out_max_val) out[base + k + j] = e[j].first;
        } else {
          // The reduced axis keeps its place and shrinks from dim to k, so rank j of a group uses
          // the input's index formula with k in place of dim.
          out[(size_t)((o * k + j) * g.inner + s)] = out_max_val ? e[j].first : (float)e[j].second;
        }
      }
    }
  return out;
}

// The shape the top-k launcher is given for its output. It must hold as many elements as topk_ref
// returns, which the top-k test asserts. For axis 4, k = 3 and values wanted it is {n, 2, 3, 1}.
Dims out_dims(const Dims& d, int32_t axis, int32_t k, int32_t out_max_val) {
  if (axis == 4) return {d[0], out_max_val ? 2 : 1, k, 1};
  Dims o = d;
  o[axis] = k;
  return o;
}

// The shapes mix batches above 1, a lone long channel axis, and axes of extent 1, where a group
// has a single element and top-1 must report position 0.
const Dims kArgShapes[] = {{2, 5, 3, 4}, {1, 37, 1, 1}, {3, 2, 7, 3}, {1, 1, 1, 9}};

TEST(ArgMaxLaunch, Top1OnEveryAxis) {
  for (const Dims& d : kArgShapes) {
    for (int32_t axis = 1; axis <= 4; ++axis) {
      for (int32_t omv : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << d[1] << "x" << d[2] << "x" << d[3] << " axis " << axis << " max " << omv);
        const std::vector<float> x = tied_values(cvdnn_ref::count_of(d), 61 + axis);
        const Groups g = groups_of(d, axis);
        const std::vector<float> want = topk_ref(d, x, axis, 1, omv);
        // Four extra floats of 99 follow the expected output; they must survive the call, which
        // catches a write past the end.
        std::vector<float> out(want.size() + 4, 99.0f);
        // The last count is the number of groups, not of floats written: on axis 4 with values
        // wanted, each group writes two floats.
        ASSERT_EQ(cnn_argmax_forward_top1_launch(x.data(), out.data(), axis, omv, 1, g.dim, g.inner,
                                                 g.outer * g.inner, nullptr),
                  1);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
        for (size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 99.0f);
      }
    }
  }
  // Ties keep the lowest index; NaN never wins; all -inf reports index 0
  // with the most negative float.
  const float a[4] = {3, 7, 7, 1}, b[3] = {NAN, 2, NAN}, c[2] = {-INFINITY, -INFINITY};
  float o[2];
  ASSERT_EQ(cnn_argmax_forward_top1_launch(a, o, 1, 0, 1, 4, 1, 1, nullptr), 1);
  EXPECT_EQ(o[0], 1.0f);
  ASSERT_EQ(cnn_argmax_forward_top1_launch(b, o, 1, 0, 1, 3, 1, 1, nullptr), 1);
  EXPECT_EQ(o[0], 1.0f);
  ASSERT_EQ(cnn_argmax_forward_top1_launch(c, o, 4, 1, 1, 2, 1, 1, nullptr), 1);
  EXPECT_EQ(o[0], 0.0f);
  EXPECT_EQ(o[1], -FLT_MAX);
  // axis 4 with values on 1 x 2 x 1 x 2: [0.5, 2, 2, -1] gives [1, 2].
  const float e[4] = {0.5f, 2, 2, -1};
  ASSERT_EQ(cnn_argmax_forward_top1_launch(e, o, 4, 1, 1, 4, 1, 1, nullptr), 1);
  EXPECT_EQ(o[0], 1.0f);
  EXPECT_EQ(o[1], 2.0f);
}

// Sort scratch of the sizes the layer reserves.
struct SortRig {
  // Buffers are byte vectors sized for m, the element count of the whole input rather than of one
  // group: 4 bytes per element for each key array, 8 for records and pairs, plus 8 spare bytes in
  // each.
  std::vector<uint8_t> keys, group_keys, records, pairs, storage;
  explicit SortRig(int64_t m)
      : keys((size_t)m * 4 + 8),
        group_keys((size_t)m * 4 + 8),
        records((size_t)m * 8 + 8),
        pairs((size_t)m * 8 + 8),
        storage(cnn_argmax_sort_storage_bytes(m) + 8) {}
  // Both shapes must have four entries, as they are indexed without a check. The storage size
  // handed over includes the 8 spare bytes.
  int32_t run(const float* x, float* y, const Dims& d, const Dims& o, int32_t axis, int32_t omv,
              int32_t k) {
    return reorder_for_sort_launch(x, y, d[0], d[1], d[2], d[3], o[0], o[1], o[2], o[3], axis, omv,
                                   k, keys.data(), group_keys.data(), records.data(), pairs.data(),
                                   storage.data(), storage.size(), nullptr);
  }
};

TEST(ArgMaxLaunch, TopKMatchesStableSort) {
  for (const Dims& d : kArgShapes) {
    for (int32_t axis = 1; axis <= 4; ++axis) {
      const int32_t A = (int32_t)groups_of(d, axis).dim;
      // k = A asks for the complete sort of every group. When A is 2 or 3 the same k simply runs
      // twice.
      for (int32_t k : {2, 3, A}) {
        // Short axes cannot supply k elements, and an axis of extent 1 would give k = 1, which
        // belongs to the top-1 launcher tested above.
        if (k > A || k < 2) continue;
        for (int32_t omv : {0, 1}) {
          SCOPED_TRACE(testing::Message() << d[1] << "x" << d[2] << "x" << d[3] << " axis " << axis
                                          << " k " << k << " max " << omv);
          const std::vector<float> x = tied_values(cvdnn_ref::count_of(d), 71 + k);
          const Dims o = out_dims(d, axis, k, omv);
          const std::vector<float> want = topk_ref(d, x, axis, k, omv);
          // The two sizes are derived separately, one from the shape and one from the group
          // layout, so a mismatch between the helpers stops the test before the launcher is
          // called.
          ASSERT_EQ(want.size(), cvdnn_ref::count_of(o));
          std::vector<float> out(want.size() + 4, 99.0f);
          SortRig rig((int64_t)x.size());
          ASSERT_EQ(rig.run(x.data(), out.data(), d, o, axis, omv, k), 1);
          for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(out[i], want[i]) << i;
            // Equality treats -0.0 and +0.0 as the same, so the sign bit is compared too. It
            // proves that the zeros come out in their original order and with their sign kept.
            ASSERT_EQ(std::signbit(out[i]), std::signbit(want[i])) << i;
          }
          for (size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 99.0f);
        }
      }
    }
  }
  // k = 2 over [1, 5, 5, 3]: positions 1 and 2.
  const float x[4] = {1, 5, 5, 3};
  float y[2];
  SortRig rig(4);
  ASSERT_EQ(rig.run(x, y, {1, 4, 1, 1}, {1, 2, 1, 1}, 1, 0, 2), 1);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[1], 2.0f);
}

TEST(ArgMaxLaunch, Refusals) {
  // All cases share x, y and the rig. Because y is filled once and checked after each case, no
  // refused call may write to it.
  const float x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> y(8, 3.0f);
  SortRig rig(8);
  // A null line means that the refusal must log nothing; otherwise exactly one line is expected,
  // holding this text and the source path.
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    const char* line;
  } cases[] = {
      {"k past the axis",
       [&] {
         // The output shape agrees with k = 3, which leaves the axis extent of 2 as the reason for
         // the refusal.
         return rig.run(x, y.data(), {1, 2, 2, 2}, {1, 3, 2, 2}, 1, 0, 3);
       },
       kBadArg, nullptr},
      {"output not cut to k",
       [&] {
         // Axis 2 with k = 1 calls for an output of {1, 2, 1, 2}, but the extent of axis 2 is
         // still 2 here.
         return rig.run(x, y.data(), {1, 2, 2, 2}, {1, 2, 2, 2}, 2, 0, 1);
       },
       kBadArg, nullptr},
      {"axis 0",
       [&] {
         // Extents and k agree with each other, so what is refused is a reduction over the batch
         // axis.
         return rig.run(x, y.data(), {2, 2, 2, 1}, {2, 2, 2, 1}, 0, 0, 2);
       },
       kBadArg, nullptr},
      {"axis 4 without room for the values",
       [&] {
         // Two positions and two values need {1, 2, 2, 1}; the second extent of 1 has room for the
         // positions alone.
         return rig.run(x, y.data(), {1, 2, 2, 2}, {1, 1, 2, 1}, 4, 1, 2);
       },
       kBadArg, nullptr},
      {"top-1 without inner extent",
       [&] { return cnn_argmax_forward_top1_launch(x, y.data(), 1, 0, 1, 2, 0, 4, nullptr); },
       kBadArg, nullptr},
      {"top-1, no outputs",
       [&] { return cnn_argmax_forward_top1_launch(x, y.data(), 1, 0, 1, 2, 1, 0, nullptr); },
       kEmptyGrid, " cnn_argmax_forward_kernel_top1 0x86000009"},
      {"top-k, empty input",
       [&] {
         // An empty batch with otherwise matching shapes gets past the argument checks and is
         // reported as a launch failure with a log line, unlike the silent refusals above.
         return rig.run(x, y.data(), {0, 2, 2, 2}, {0, 2, 2, 2}, 1, 0, 2);
       },
       kEmptyGrid, " reorder_for_out_kernel 0x86000009"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find("code/src/libcnn/layers_cuda/argmax_layer_cuda.cu"), std::string::npos);
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    for (float v : y) ASSERT_EQ(v, 3.0f);
  }
}

// ------------------------------------------------------------ up-sampling

TEST(UpsampleLaunch, NearestRepeatsEveryPacking) {
  const struct {
    Dims in;
    int32_t s;
  } cases[] = {{{1, 1, 1, 1}, 3}, {{2, 3, 2, 5}, 2}, {{1, 37, 3, 2}, 2}, {{1, 6, 1, 3}, 4}};
  for (const auto& k : cases) {
    const int32_t n = k.in[0], c = k.in[1], h = k.in[2], w = k.in[3];
    const int32_t oh = h * k.s, ow = w * k.s;
    SCOPED_TRACE(testing::Message() << c << "x" << h << "x" << w << " s " << k.s);
    const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(k.in), 81);
    const size_t outs = (size_t)n * c * oh * ow;
    std::vector<float> y(outs + 4, 5.0f);
    // With packing 0 the size argument equals the number of output floats; the int8 calls below
    // pass the padded byte count instead.
    ASSERT_EQ(nearest_neighbor_forward_launch(x.data(), y.data(), CNN_DT_FLT32, (int64_t)outs,
                                              (float)k.s, c, oh, ow, 0, nullptr),
              1);
    for (size_t i = 0; i < outs; ++i) {
      // The flat index splits into plane, row and column, with batch and channel merged into the
      // plane. For {2, 3, 2, 5} at s = 2, i = 57 gives p = 1, yy = 1, xx = 7, which reads x[(1 * 2
      // + 0) * 5 + 3] = x[13].
      const size_t p = i / ((size_t)oh * ow), yy = (i / ow) % oh, xx = i % ow;
      ASSERT_EQ(y[i], x[(p * h + yy / k.s) * w + xx / k.s]) << i;
    }
    for (size_t i = outs; i < y.size(); ++i) ASSERT_EQ(y[i], 5.0f);
    for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
      std::vector<int32_t> q(cvdnn_ref::count_of(k.in));
      // Codes run from -125 to 125 and repeat only after 251 elements, since 13 and 251 share no
      // factor. The largest input here has 222, so all codes in a case differ and a pixel taken
      // from the wrong place cannot match by chance.
      for (size_t i = 0; i < q.size(); ++i) q[i] = (int32_t)(i * 13 % 251) - 125;
      direct_rig::Blob in = direct_rig::Blob::int8(k.in, q, 1, vec);
      direct_rig::Blob out =
          direct_rig::Blob::int8({n, c, oh, ow}, std::vector<int32_t>(outs, 0), 1, vec);
      const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
      // Channels are rounded up to whole packs of L before counting bytes: 37 channels become 40
      // with packs of 4 and 64 with packs of 32, so a 6x4 output takes 960 or 1536 bytes.
      const int64_t bytes = (int64_t)n * ((c + L - 1) / L * L) * oh * ow;
      ASSERT_EQ(nearest_neighbor_forward_launch(in.b.gpu_data, out.b.gpu_data, CNN_DT_INT8, bytes,
                                                (float)k.s, c, oh, ow, vec, nullptr),
                1);
      // The packed output is compared after conversion back to plain plane order, so the index
      // formula is the same as for floats.
      const std::vector<int32_t> got = direct_rig::codes_of(out.b);
      for (size_t i = 0; i < outs; ++i) {
        const size_t p = i / ((size_t)oh * ow), yy = (i / ow) % oh, xx = i % ow;
        ASSERT_EQ(got[i], q[(p * h + yy / k.s) * w + xx / k.s]) << "vec " << vec << " " << i;
      }
    }
  }
}

// The half-pixel rule in double, from the sizes as the launcher takes them.
double bilinear_ref(const std::vector<float>& x, int32_t ih, int32_t iw, int32_t oh, int32_t ow,
                    int32_t p, int32_t y, int32_t xx, bool nearest) {
  // The ratios are taken in float on purpose: a double ratio could place a coordinate on the other
  // side of a pixel boundary and select another source.
  const float sh = (float)ih / (float)oh, sw = (float)iw / (float)ow;
  const float* s = x.data() + (size_t)p * ih * iw;
  if (ih == oh && iw == ow) return s[y * iw + xx];
  if (nearest) {
    // The nearest mode has no half-pixel shift: row 6 of 7 over 3 input rows gives 6 * 3 / 7 =
    // 2.57, hence row 2. The clamp guards against rounding up to the extent itself.
    const int32_t y0 = std::min((int32_t)std::floor((float)y * sh), ih - 1);
    const int32_t x0 = std::min((int32_t)std::floor((float)xx * sw), iw - 1);
    return s[y0 * iw + x0];
  }
  // Coordinates before the first pixel centre are raised to 0. From 2 rows to 4, row 0 gives 0.5 *
  // 0.5 - 0.5 = -0.25, so 0, and row 1 gives 0.25. The sum is rounded to float before it is split
  // into index and weight.
  const double fy = std::max((double)(float)((y + 0.5) * sh - 0.5), 0.0);
  const double fx = std::max((double)(float)((xx + 0.5) * sw - 0.5), 0.0);
  const int32_t y0 = (int32_t)fy, x0 = (int32_t)fx;
  // The last row or column pairs with itself, which repeats the edge: from 2 rows to 4, row 3 lies
  // at 1.25 and both neighbours are row 1, so the weight has no effect.
  const int32_t y1 = y0 < ih - 1 ? y0 + 1 : y0, x1 = x0 < iw - 1 ? x0 + 1 : x0;
  const double ly = fy - y0, lx = fx - x0;
  return (1 - ly) * ((1 - lx) * s[y0 * iw + x0] + lx * s[y0 * iw + x1]) +
         ly * ((1 - lx) * s[y1 * iw + x0] + lx * s[y1 * iw + x1]);
}

TEST(UpsampleLaunch, BilinearAndNearestToAnySize) {
  const struct {
    Dims in;
    // The target sizes cover enlarging, one axis growing while the other shrinks (3x5 to 7x4), a
    // single source pixel, and an unchanged size, where the reference returns the input as it is.
    int32_t oh, ow;
  } cases[] = {{{1, 1, 2, 2}, 4, 4},
               {{2, 3, 3, 5}, 7, 4},
               {{1, 5, 1, 1}, 3, 2},
               {{1, 2, 4, 6}, 4, 6},
               {{1, 37, 5, 3}, 11, 9}};
  for (const auto& k : cases) {
    for (int32_t nearest : {0, 1}) {
      SCOPED_TRACE(testing::Message() << k.in[2] << "x" << k.in[3] << " -> " << k.oh << "x" << k.ow
                                      << " nearest " << nearest);
      const int32_t planes = k.in[0] * k.in[1];
      const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(k.in), 91);
      direct_rig::Blob in = direct_rig::Blob::floats(k.in, x);
      const size_t outs = (size_t)planes * k.oh * k.ow;
      direct_rig::Blob out =
          direct_rig::Blob::floats({k.in[0], k.in[1], k.oh, k.ow}, std::vector<float>(outs, 7.0f));
      cnn_upsample_params params{nearest, k.in[2], k.in[3], k.oh, k.ow};
      // The launcher takes its state as a pointer to a pointer to the parameters, so both this
      // variable and params must live through the call.
      const cnn_upsample_params* state = &params;
      cnn_layer layer{};
      ASSERT_EQ(bilinear_interpolation_launch(&in.b, &out.b, &state, &layer), 1);
      const float* y = static_cast<const float*>(out.b.gpu_data);
      for (int32_t p = 0; p < planes; ++p)
        for (int32_t r = 0; r < k.oh; ++r)
          for (int32_t c = 0; c < k.ow; ++c) {
            const double want = bilinear_ref(x, k.in[2], k.in[3], k.oh, k.ow, p, r, c, nearest);
            // The tolerance grows with the expected value, and the added 1 keeps it from vanishing
            // when the result is near zero.
            ASSERT_NEAR(y[((size_t)p * k.oh + r) * k.ow + c], want, 2e-6 * (std::fabs(want) + 1))
                << p << " " << r << " " << c;
          }
      // Reads 32 floats past the output, which relies on the blob helper keeping a zeroed tail of
      // at least that length behind the data.
      for (size_t i = outs; i < outs + 32; ++i) ASSERT_EQ(y[i], 0.0f);
    }
  }
}

TEST(UpsampleLaunch, Refusals) {
  float x[16] = {};
  std::vector<float> y(16, 2.0f);
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    const char* line;
  } cases[] = {
      {"fp16",
       [&] {
         // A known but unsupported type has its own status and a log line, while the unknown type
         // in the next case is refused silently as a bad argument.
         return nearest_neighbor_forward_launch(x, y.data(), CNN_DT_FLT16, 16, 2, 1, 4, 4, 0,
                                                nullptr);
       },
       kNotSupport, " not implement 0x86004e21"},
      {"unknown type",
       [&] { return nearest_neighbor_forward_launch(x, y.data(), 5, 16, 2, 1, 4, 4, 0, nullptr); },
       kBadArg, nullptr},
      {"int8, vec align 0",
       [&] {
         // Packing 0 is what the float path uses; int8 data needs one of the packed layouts.
         return nearest_neighbor_forward_launch(x, y.data(), CNN_DT_INT8, 16, 2, 4, 2, 2, 0,
                                                nullptr);
       },
       kBadArg, nullptr},
      {"factor below 1",
       [&] {
         return nearest_neighbor_forward_launch(x, y.data(), CNN_DT_FLT32, 16, 0.5f, 1, 4, 4, 0,
                                                nullptr);
       },
       kBadArg, nullptr},
      {"nothing to write",
       [&] {
         // Type, factor and sizes are fine; a count of zero leaves the launch without work and
         // surfaces as the logged empty-grid error.
         return nearest_neighbor_forward_launch(x, y.data(), CNN_DT_FLT32, 0, 2, 1, 4, 4, 0,
                                                nullptr);
       },
       kEmptyGrid, " nearest_neighbor_forward_kernel 0x86000009"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find("code/src/libcnn/layers_cuda/upsample_layer_cuda.cu"),
                std::string::npos);
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    for (float v : y) ASSERT_EQ(v, 2.0f);
  }
}

// ------------------------------------------------------------ enlarge

struct EnlargeRig {
  // Holds a layer with one input and one output. The input is kept by pointer and the output
  // descriptor by copy, so the input blob and the memory behind both must outlive the rig. state
  // points at the rig's own stride, so a copied rig would still refer to the stride of its source.
  cnn_layer layer{};
  int32_t stride;
  const int32_t* state;
  EnlargeRig(cnn_blob* in, const cnn_blob& out, int32_t s) : stride(s), state(&stride) {
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = in;
    layer.output_blobs_num = 1;
    layer.output_blobs[0] = out;
  }
  int32_t run() { return compute_enlarge_data_launch(&layer, &state); }
};

TEST(EnlargeLaunch, WindowsOfAnyRowLength) {
  const struct {
    Dims in;
    int32_t stride;
  } cases[] = {{{1, 1, 4, 10}, 3},
               {{2, 3, 2, 300}, 1},
               {{1, 17, 5, 5}, 2},
               {{3, 2, 1, 7}, 2},
               {{1, 1, 3, 400}, 7}};
  for (const auto& k : cases) {
    const int32_t n = k.in[0], c = k.in[1], h = k.in[2], w = k.in[3];
    // A window is as wide as the input is high, and K counts those that fit in a row. For 4x10 at
    // stride 3, K = 6 / 3 + 1 = 3, with starts 0, 3 and 6. For 3x400 at stride 7, K = 57 and the
    // last 5 floats of a row are not read.
    const int32_t K = (w - h) / k.stride + 1;
    SCOPED_TRACE(testing::Message() << h << "x" << w << " stride " << k.stride << " K " << K);
    std::vector<float> x(cvdnn_ref::count_of(k.in));
    // Each element holds its own index. The largest input has 3600 elements, so the floats are
    // exact and a wrong source position always shows.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
    direct_rig::Blob in = direct_rig::Blob::floats(k.in, x);
    const size_t outs = (size_t)n * c * h * K * h;
    direct_rig::Blob out =
        direct_rig::Blob::floats({n, c, h, K * h}, std::vector<float>(outs, -1.0f));
    EnlargeRig rig(&in.b, out.b, k.stride);
    ASSERT_EQ(rig.run(), 1);
    const float* y = static_cast<const float*>(out.b.gpu_data);
    for (size_t row = 0; row < (size_t)n * c * h; ++row)
      for (int32_t win = 0; win < K; ++win)
        for (int32_t j = 0; j < h; ++j)
          ASSERT_EQ(y[row * K * h + (size_t)win * h + j], x[row * w + (size_t)win * k.stride + j])
              << row << " " << win << " " << j;
    for (size_t i = outs; i < outs + 32; ++i) ASSERT_EQ(y[i], 0.0f);
  }
}

TEST(EnlargeLaunch, Refusals) {
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 4, 3}, std::vector<float>(12, 1.0f));
  direct_rig::Blob ok_in = direct_rig::Blob::floats({1, 1, 2, 4}, std::vector<float>(8, 1.0f));
  direct_rig::Blob out = direct_rig::Blob::floats({1, 1, 4, 4}, std::vector<float>(16, 8.0f));
  // A copy of the descriptor shares the buffer of out, so changing the type here leaves out itself
  // as float while the final check still covers this case's target.
  cnn_blob int8_out = out.b;
  int8_out.type = CNN_DT_INT8;
  direct_rig::Blob none = direct_rig::Blob::floats({1, 0, 2, 4}, {});
  EnlargeRig narrow(&in.b, out.b, 2), zero(&ok_in.b, out.b, 0), codes(&ok_in.b, int8_out, 1),
      empty(&none.b, out.b, 1);
  const struct {
    const char* why;
    // Cases refer to the rigs by address, because a rig's state points into the rig itself.
    EnlargeRig* rig;
    int32_t status;
    const char* line;
  } cases[] = {
      {"narrower than high", &narrow, kBadArg, nullptr},
      {"stride 0", &zero, kBadArg, nullptr},
      {"int8 output", &codes, kNotSupport, " not implement 0x86004e21"},
      {"no channels", &empty, kEmptyGrid, " cnn_enlarge_forward_kernel failed 0x86000009"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged([&] { return k.rig->run(); });
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find("code/src/libcnn/layers_cuda/enlarge_layer_cuda.cu"), std::string::npos);
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    for (int i = 0; i < 16; ++i) ASSERT_EQ(static_cast<float*>(out.b.gpu_data)[i], 8.0f);
  }
}

TEST(ArgMaxUpsampleEnlargeLaunch, EarlierDeviceErrorReachesEachLauncher) {
  const float x[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Sized for the largest float call below: 4 channels of 4x4 are 64 outputs, read from the 4x2x2
  // = 16 values of x.
  float y[64];
  SortRig rig(16);
  // Sized for packs of 32: 3 channels pad to 32, which takes 32 * 2 * 2 = 128 bytes in and 32 * 4
  // * 4 = 512 out. The packs of 4 need just 64 bytes of output.
  int8_t q[128] = {}, r[512];
  direct_rig::Blob fin = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob fout = direct_rig::Blob::floats({1, 2, 3, 3}, std::vector<float>(18));
  cnn_upsample_params params{0, 2, 2, 3, 3};
  const cnn_upsample_params* state = &params;
  cnn_layer layer{};
  direct_rig::Blob ein = direct_rig::Blob::floats({1, 1, 2, 5}, std::vector<float>(10, 1.0f));
  direct_rig::Blob eout = direct_rig::Blob::floats({1, 1, 2, 8}, std::vector<float>(16));
  // Height 2 and width 5 at stride 1 give K = 4 windows, hence the output width of 8.
  EnlargeRig erig(&ein.b, eout.b, 1);
  const char* argmax = "code/src/libcnn/layers_cuda/argmax_layer_cuda.cu";
  const char* up = "code/src/libcnn/layers_cuda/upsample_layer_cuda.cu";
  launch_check::expect_earlier_error_reported("argmax top-1", argmax, [&] {
    return cnn_argmax_forward_top1_launch(x, y, 1, 1, 1, 4, 4, 4, nullptr);
  });
  launch_check::expect_earlier_error_reported("argmax top-k", argmax, [&] {
    return rig.run(x, y, {1, 4, 2, 2}, {1, 2, 2, 2}, 1, 0, 2);
  });
  launch_check::expect_earlier_error_reported("nearest fp32", up, [&] {
    return nearest_neighbor_forward_launch(x, y, CNN_DT_FLT32, 64, 2, 4, 4, 4, 0, nullptr);
  });
  launch_check::expect_earlier_error_reported("nearest vec4", up, [&] {
    return nearest_neighbor_forward_launch(q, r, CNN_DT_INT8, 64, 2, 3, 4, 4, 1, nullptr);
  });
  launch_check::expect_earlier_error_reported("nearest vec32", up, [&] {
    return nearest_neighbor_forward_launch(q, r, CNN_DT_INT8, 512, 2, 3, 4, 4, 2, nullptr);
  });
  launch_check::expect_earlier_error_reported("bilinear", up, [&] {
    return bilinear_interpolation_launch(&fin.b, &fout.b, &state, &layer);
  });
  launch_check::expect_earlier_error_reported("enlarge", "enlarge_layer_cuda.cu",
                                              [&] { return erig.run(); });
}

}  // namespace
