// SpatialTransformer, Resample and FlowWarp against double references of
// their sampling rules (identity transforms, zero and half-pixel flows,
// borders), inside a net and called directly; their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"

namespace {

using cvdnn_ref::count_of;
using cvdnn_ref::random_values;

// Statuses a refusal is compared with exactly; success is 1, so a test that merely looked for a
// nonzero answer would accept a refusal.
constexpr int32_t kNull = (int32_t)0x80000002;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
// Injected in the last test, where the caller should see it added to 0x86000000, that is
// 0x86000007.
constexpr int kLaunchFailure = 7;

// Output (n, C, H, W) of U (n, C, hi, wi) sampled at theta's grid.
std::vector<double> stn_ref(const std::vector<float>& U, const std::vector<float>& theta, int n,
                            int C, int hi, int wi, int H, int W) {
  // Values are appended image by image, then channel, row and column, so the vector lines up with
  // a flat n x C x H x W output.
  std::vector<double> out;
  for (int b = 0; b < n; ++b)
    for (int c = 0; c < C; ++c)
      for (int r = 0; r < H; ++r)
        for (int q = 0; q < W; ++q) {
          // Each image has six values of its own: the first three give the row coordinate, the
          // last three the column coordinate.
          double t[6];
          for (int i = 0; i < 6; ++i) t[i] = theta[(size_t)(b * 6 + i)];
          // The grid starts at -1 and stops one step short of 1. With H = 3, r = 0, 1, 2 gives -1,
          // -1/3, 1/3.
          const double g0 = (double)r / H * 2 - 1, g1 = (double)q / W * 2 - 1;
          // Maps [-1, 1) back to source rows. Under the identity the two scalings cancel to r * hi
          // / H, so hi = 6 and H = 3 read rows 0, 2 and 4 with no half-pixel term.
          const double x = (t[0] * g0 + t[1] * g1 + t[2] + 1) * 0.5 * hi;
          const double y = (t[3] * g0 + t[4] * g1 + t[5] + 1) * 0.5 * wi;
          double v = 0;
          const int m0 = (int)std::floor(x), k0 = (int)std::floor(y);
          for (int m = m0; m <= m0 + 1; ++m)
            for (int k = k0; k <= k0 + 1; ++k) {
              // A neighbour outside the map adds nothing, and the remaining weights are not
              // rescaled. A sample at row 5.5 of a six-row map is therefore half of row 5, and one
              // at 6.5 is zero.
              if (m < 0 || m >= hi || k < 0 || k >= wi) continue;
              // Each weight falls linearly with distance. On a whole coordinate the second
              // neighbour is at distance 1 and weighs 0, so the source value comes through
              // unchanged.
              v += std::max(0.0, 1 - std::fabs(x - m)) * std::max(0.0, 1 - std::fabs(y - k)) *
                   U[(size_t)(((b * C + c) * hi + m) * wi + k)];
            }
          out.push_back(v);
        }
  return out;
}

// Nearest source index: each axis's own factor, half away from zero, clamped.
int resample_index(int d, double f, int size) {
  // This is (d + 0.5) * f - 0.5, the source position under the centre of output pixel d. Going
  // from 8 to 4, f = 2 and d = 0 gives 0.5, which rounds up to 1; going from 4 to 8, f = 0.5 and d
  // = 1 gives 0.25, which rounds to 0.
  const int i = (int)std::round(d * f + f / 2 - 0.5);
  return std::min(std::max(i, 0), size - 1);
}

// Treats the n * C planes alike, since batch and channel play no part in the choice of source.
// Each value is a plain copy, which lets the callers compare with a tolerance of 0.
std::vector<double> resample_ref(const std::vector<float>& x, int n, int C, int hi, int wi, int H,
                                 int W) {
  std::vector<double> out;
  for (int p = 0; p < n * C; ++p)
    for (int y = 0; y < H; ++y)
      for (int q = 0; q < W; ++q)
        out.push_back(x[(size_t)((p * hi + resample_index(y, (double)hi / H, hi)) * wi +
                                 resample_index(q, (double)wi / W, wi))]);
  return out;
}

std::vector<double> flow_ref(const std::vector<float>& I, const std::vector<float>& F, int n, int C,
                             int h, int w) {
  // Starts at zero because points that the loop skips are never written.
  std::vector<double> out((size_t)n * C * h * w, 0.0);
  for (int b = 0; b < n; ++b)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The field is in pixels and planar: an image's first plane moves along columns, its
        // second along rows, and the displacement is added to the output pixel's own position.
        const double xs = x + (double)F[(size_t)(((b * 2) * h + y) * w + x)];
        const double ys = y + (double)F[(size_t)(((b * 2 + 1) * h + y) * w + x)];
        // The range is half open: with w = 5 a position of 4.5 is sampled, while 5 and -0.01 leave
        // zero. Written as a negated test, it also skips a NaN displacement, for which each
        // comparison is false.
        if (!(xs >= 0 && xs < w && ys >= 0 && ys < h)) continue;
        // Truncation equals floor here, as the test above has removed negative positions.
        const int x0 = (int)xs, y0 = (int)ys;
        // Past the last column or row the neighbour is the edge pixel itself. At xs = 4.5 and w =
        // 5 both x0 and x1 are 4, so the two halves add up to the unblended pixel.
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double a = xs - x0, e = ys - y0;
        // One position and one set of weights serve all channels of the image.
        for (int c = 0; c < C; ++c) {
          const float* p = &I[(size_t)((b * C + c) * h * w)];
          out[(size_t)(((b * C + c) * h + y) * w + x)] =
              (1 - a) * (1 - e) * p[y0 * w + x0] + a * (1 - e) * p[y0 * w + x1] +
              (1 - a) * e * p[y1 * w + x0] + a * e * p[y1 * w + x1];
        }
      }
  return out;
}

// The size check comes first so that the loop cannot index past the shorter vector. An ASSERT
// leaves only this helper, so the calling test carries on after a mismatch. A tolerance of 0 asks
// for equality.
void expect_near(const std::vector<float>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << i;
}

// The order matters in three places that must agree: the shapes, the input layer's tops and the
// warp layer's bottoms all put the image first and the transform, size or field second.
zrk_test::CnnModel two_input_model(const std::string& type, const std::string& hyper,
                                   const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  zrk_test::CnnModel m;
  m.input_num = 2;
  m.input_shapes = {a, b};
  m.layers.push_back(zrk_test::cnn_input_layer({"data", "second"}));
  zrk_test::CnnLayer l;
  l.name = "warp";
  l.type = type;
  l.hyper = hyper;
  l.bottoms = {"data", "second"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

// Holds the blobs beside the layer because create receives the addresses of a.b and b.b, and the
// layer still reads them at run. Tests rely on this when they change a blob between build and run.
struct Direct {
  direct_rig::Layer l;
  direct_rig::Blob a, b;
  int32_t build(const std::string& type, const std::string& hyper, direct_rig::Blob x,
                direct_rig::Blob y) {
    // The blobs move into the members before create, so the addresses passed below are those of
    // the members and not of the parameters, which end with this call.
    a = std::move(x);
    b = std::move(y);
    // Two inputs and one output. A refusal at this stage is returned as it is and create is not
    // tried, so build yields one status whichever stage refused.
    const int32_t st = l.model(type, hyper, 2, 1, 0);
    if (st != 1) return st;
    return l.create({&a.b, &b.b});
  }
};

TEST(WarpLayersNet, EachAgainstItsReference) {
  // Odd channels, batch 2, non-square sizes.
  const int n = 2, C = 3;
  {
    SCOPED_TRACE("SpatialTransformer");
    const std::vector<int32_t> s = {n, C, 5, 7}, t = {n, 6, 1, 1};
    layer_rig::NetRun run;
    ASSERT_EQ(
        run.build(two_input_model("SpatialTransformer", "output_H:4,output_W:6", s, t), {s, t}), 1);
    const std::vector<float> U = random_values(count_of(s), 1);
    // The two images get different transforms, so using one image's values for both would show.
    // The first reaches outside the map: row 3, column 0 lands at column -1.05. The second, at
    // half scale, stays inside.
    const std::vector<float> th = {0.9f, 0.2f, 0.1f, -0.3f, 1.1f, -0.05f,
                                   0.5f, 0.0f, 0.2f, 0.0f,  0.5f, 0.3f};
    ASSERT_EQ(run.run({U, th}), 1);
    EXPECT_EQ(run.outputs[0].shape, (std::vector<int32_t>{n, C, 4, 6}));
    expect_near(run.outputs[0].values, stn_ref(U, th, n, C, 5, 7, 4, 6), 1e-5);
  }
  {
    SCOPED_TRACE("Resample");
    // Only the shape of the second input counts: 3 x 4 sets the output size, while its batch and
    // channel of 1 leave the output with the first input's 2 and 3.
    const std::vector<int32_t> s = {n, C, 5, 7}, t = {1, 1, 3, 4};
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(two_input_model("Resample", "", s, t), {s, t}), 1);
    const std::vector<float> x = random_values(count_of(s), 2);
    ASSERT_EQ(run.run({x, std::vector<float>(12, 0.0f)}), 1);
    EXPECT_EQ(run.outputs[0].shape, (std::vector<int32_t>{n, C, 3, 4}));
    expect_near(run.outputs[0].values, resample_ref(x, n, C, 5, 7, 3, 4), 0);
  }
  {
    SCOPED_TRACE("FlowWarp");
    const std::vector<int32_t> s = {n, C, 5, 7}, t = {n, 2, 5, 7};
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(two_input_model("FlowWarp", "", s, t), {s, t}), 1);
    const std::vector<float> x = random_values(count_of(s), 3);
    // Displacements of up to 2.5 pixels on a 5 x 7 map mix blended samples with ones that fall
    // outside and stay zero.
    const std::vector<float> f = random_values(count_of(t), 4, -2.5f, 2.5f);
    ASSERT_EQ(run.run({x, f}), 1);
    EXPECT_EQ(run.outputs[0].shape, s);
    expect_near(run.outputs[0].values, flow_ref(x, f, n, C, 5, 7), 1e-5);
  }
}

TEST(SpatialTransformerForward, IdentityHalfSizeAndBorders) {
  const int n = 2, C = 3, hi = 6, wi = 8;
  const std::vector<float> U = random_values((size_t)n * C * hi * wi, 7);
  // Border cases, worked for six rows: a row offset of 5 adds 5 * 0.5 * 6 = 15, so no sample
  // touches the map; an offset of 0.5 adds 1.5, so row 4 reads position 5.5 and gets half of row
  // 5, and row 5 reads 6.5 and gets zero.
  const struct {
    const char* what;
    int H, W;
    std::vector<float> theta;  // one image's; both images use it
    bool zero;
  } cases[] = {
      {"identity", hi, wi, {1, 0, 0, 0, 1, 0}, false},
      {"half size", hi / 2, wi / 2, {1, 0, 0, 0, 1, 0}, false},
      {"all outside", hi, wi, {1, 0, 5, 0, 1, 5}, true},
      {"shifted past the last row", hi, wi, {1, 0, 0.5f, 0, 1, 0}, false},
      {"scaled and rotated", 5, 9, {0.6f, -0.4f, 0.1f, 0.4f, 0.6f, -0.2f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d;
    std::vector<float> th = c.theta;
    // The transform is repeated because the layer takes six values for each of the two images.
    th.insert(th.end(), c.theta.begin(), c.theta.end());
    ASSERT_EQ(d.build("SpatialTransformer",
                      "output_H:" + std::to_string(c.H) + ",output_W:" + std::to_string(c.W),
                      direct_rig::Blob::floats({n, C, hi, wi}, U),
                      direct_rig::Blob::floats({n, 6, 1, 1}, th)),
              1);
    ASSERT_EQ(d.l.run(), 1);
    const std::vector<float> got = direct_rig::floats_of(d.l.out());
    const std::vector<double> want = stn_ref(U, th, n, C, hi, wi, c.H, c.W);
    expect_near(got, want, 1e-5);
    if (c.zero) {
      // Stricter than the comparison above: a point wholly outside must be exactly zero, not just
      // within the tolerance.
      for (float v : got) ASSERT_EQ(v, 0.0f);
    }
  }
  // The identity reads each pixel itself; half size every second row and column.
  Direct id;
  // The shape covers U's first 48 values, one 6 x 8 plane, so the expected value can be read
  // straight from U without stn_ref: r = 1, q = 3 is U[22]. This check does not depend on the
  // reference being right.
  ASSERT_EQ(id.build("SpatialTransformer", "output_H:3,output_W:4",
                     direct_rig::Blob::floats({1, 1, hi, wi}, U),
                     direct_rig::Blob::floats({1, 6, 1, 1}, {1, 0, 0, 0, 1, 0})),
            1);
  ASSERT_EQ(id.l.run(), 1);
  const std::vector<float> half = direct_rig::floats_of(id.l.out());
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 4; ++q)
      EXPECT_NEAR(half[(size_t)(r * 4 + q)], U[(size_t)(2 * r * wi + 2 * q)], 1e-5);
}

TEST(SpatialTransformerRefusals, TextTypesAndShapes) {
  // Three kinds of refusal at the model stage, before a blob exists: a missing size, a size that
  // is not a number, and a size of zero, each with its own status.
  const struct {
    const char* text;
    int32_t want;
  } texts[] = {{"output_H:4", kNull},
               {"output_W:4", kNull},
               {"output_H:x,output_W:4", kModelErr},
               {"output_H:0,output_W:4", kBadArg}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("SpatialTransformer", t.text, 2, 1, 0), t.want);
  }
  const std::vector<float> z(512, 0.0f);
  // The create column is the status of build, and forward is looked at only where create is 1. In
  // the batch mismatch the transform has 12 values, the right total for two images, yet is refused
  // as its batch is 1. The fp16 transform passes creation and is refused at run.
  const struct {
    const char* what;
    std::vector<int32_t> u, theta;
    int32_t utype, ttype, create, forward;
  } cases[] = {
      {"fp16 map", {1, 2, 4, 4}, {1, 6, 1, 1}, CNN_DT_FLT16, CNN_DT_FLT32, kNotSupport, 0},
      {"int8 map", {1, 2, 4, 4}, {1, 6, 1, 1}, CNN_DT_INT8, CNN_DT_FLT32, kNotSupport, 0},
      {"five values per image",
       {2, 2, 4, 4},
       {2, 5, 1, 1},
       CNN_DT_FLT32,
       CNN_DT_FLT32,
       kModelErr,
       0},
      {"batch mismatch", {2, 2, 4, 4}, {1, 12, 1, 1}, CNN_DT_FLT32, CNN_DT_FLT32, kModelErr, 0},
      {"one-dimensional map", {16}, {1, 6, 1, 1}, CNN_DT_FLT32, CNN_DT_FLT32, kModelErr, 0},
      {"fp16 transform", {1, 2, 4, 4}, {1, 6, 1, 1}, CNN_DT_FLT32, CNN_DT_FLT16, 1, kBadArg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d;
    ASSERT_EQ(d.build("SpatialTransformer", "output_H:4,output_W:4",
                      direct_rig::Blob::floats(c.u, z, c.utype),
                      direct_rig::Blob::floats(c.theta, z, c.ttype)),
              c.create);
    if (c.create == 1) {
      EXPECT_EQ(d.l.run(), c.forward);
    }
  }
  // One input only.
  direct_rig::Layer one;
  // The model text is accepted; the lack of a second input is reported when the instance is
  // created from a single blob.
  ASSERT_EQ(one.model("SpatialTransformer", "output_H:2,output_W:2"), 1);
  direct_rig::Blob u = direct_rig::Blob::floats({1, 1, 2, 2}, z);
  EXPECT_EQ(one.create({&u.b}), kModelErr);
}

TEST(ResampleForward, RowAndColumnPicks) {
  const struct {
    int hi, wi, H, W;
    // Written out by hand rather than computed. For 5 rows to 3 the factor is 5/3, giving
    // positions 0.33, 2 and 3.67, hence rows 0, 2 and 4.
    std::vector<int> rows, cols;  // expected source rows and columns
  } cases[] = {
      {4, 4, 4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {8, 8, 4, 4, {1, 3, 5, 7}, {1, 3, 5, 7}},
      {4, 4, 8, 8, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1, 2, 2, 3, 3}},
      {3, 3, 6, 6, {0, 0, 1, 1, 2, 2}, {0, 0, 1, 1, 2, 2}},
      // Unequal factors: each axis keeps its own half-pixel term.
      {8, 4, 2, 4, {2, 6}, {0, 1, 2, 3}},
      {5, 7, 3, 4, {0, 2, 4}, {0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hi << "x" << c.wi << " -> " << c.H << "x" << c.W);
    const int n = 2, C = 3;
    std::vector<float> x((size_t)n * C * c.hi * c.wi);
    // Each element holds its own index, so a wrong pick cannot pass by coincidence. The largest
    // case has 384 elements, which floats represent exactly.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
    Direct d;
    ASSERT_EQ(d.build("Resample", "", direct_rig::Blob::floats({n, C, c.hi, c.wi}, x),
                      direct_rig::Blob::floats({1, 1, c.H, c.W}, std::vector<float>(64, 0.0f))),
              1);
    ASSERT_EQ(d.l.run(), 1);
    ASSERT_EQ(d.l.out().shape[2], c.H);
    ASSERT_EQ(d.l.out().shape[3], c.W);
    // The output is checked against the hand-written picks and then against resample_ref, which
    // ties the reference used in the net test to the same table.
    std::vector<float> want;
    for (int p = 0; p < n * C; ++p)
      for (int r : c.rows)
        for (int q : c.cols) want.push_back(x[(size_t)((p * c.hi + r) * c.wi + q)]);
    EXPECT_EQ(direct_rig::floats_of(d.l.out()), want);
    expect_near(direct_rig::floats_of(d.l.out()), resample_ref(x, n, C, c.hi, c.wi, c.H, c.W), 0);
  }
}

TEST(ResampleRefusals, InputsAndTypes) {
  const std::vector<float> z(256, 0.0f);
  // The size input must be four-dimensional too, although just its last two extents set the
  // output. An unsupported type has a different status from a bad shape.
  const struct {
    const char* what;
    std::vector<int32_t> a, b;
    int32_t type, want;
  } cases[] = {
      {"3-D input", {2, 4, 4}, {1, 1, 2, 2}, CNN_DT_FLT32, kModelErr},
      {"3-D size", {1, 2, 4, 4}, {1, 2, 2}, CNN_DT_FLT32, kModelErr},
      {"int8", {1, 2, 4, 4}, {1, 1, 2, 2}, CNN_DT_INT8, kNotSupport},
      {"fp16", {1, 2, 4, 4}, {1, 1, 2, 2}, CNN_DT_FLT16, kNotSupport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d;
    EXPECT_EQ(d.build("Resample", "", direct_rig::Blob::floats(c.a, z, c.type),
                      direct_rig::Blob::floats(c.b, z)),
              c.want);
  }
  direct_rig::Layer one;
  ASSERT_EQ(one.model("Resample", ""), 1);
  direct_rig::Blob u = direct_rig::Blob::floats({1, 1, 2, 2}, z);
  EXPECT_EQ(one.create({&u.b}), kModelErr);
}

TEST(FlowWarpForward, ZeroHalfPixelAndOutside) {
  const int n = 2, C = 3, h = 4, w = 5;
  const std::vector<float> I = random_values((size_t)n * C * h * w, 11);
  const size_t plane = (size_t)h * w;
  // Builds a constant field in the planar layout: for each image a full plane of u, then a full
  // plane of v.
  auto field = [&](float u, float v) {
    std::vector<float> f;
    for (int b = 0; b < n; ++b) {
      f.insert(f.end(), plane, u);
      f.insert(f.end(), plane, v);
    }
    return f;
  };
  // A shift of -0.01 puts column 0 outside, so it becomes zero, while column 1 reads 0.99 and is
  // blended. A shift by the full width puts even column 0 at 5, outside the half-open range, so
  // the output is all zero.
  const struct {
    const char* what;
    std::vector<float> f;
  } cases[] = {
      {"zero", field(0, 0)},
      {"half pixel right", field(0.5f, 0)},
      {"half pixel down", field(0, 0.5f)},
      {"just left of the image", field(-0.01f, 0)},
      {"to the width", field((float)w, 0)},
      {"random", random_values((size_t)n * 2 * plane, 12, -2.0f, 2.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d;
    ASSERT_EQ(d.build("FlowWarp", "", direct_rig::Blob::floats({n, C, h, w}, I),
                      direct_rig::Blob::floats({n, 2, h, w}, c.f)),
              1);
    ASSERT_EQ(d.l.run(), 1);
    expect_near(direct_rig::floats_of(d.l.out()), flow_ref(I, c.f, n, C, h, w), 1e-6);
  }
  // The right half-pixel shift: the mean of each pixel and its right
  // neighbour, the last column itself; the zero field copies.
  Direct d;
  ASSERT_EQ(d.build("FlowWarp", "", direct_rig::Blob::floats({n, C, h, w}, I),
                    direct_rig::Blob::floats({n, 2, h, w}, field(0.5f, 0))),
            1);
  ASSERT_EQ(d.l.run(), 1);
  const std::vector<float> got = direct_rig::floats_of(d.l.out());
  // Batch, channel and row are walked as one index, 2 * 3 * 4 = 24 rows, because a horizontal
  // shift treats them alike.
  for (size_t p = 0; p < (size_t)n * C * h; ++p)
    for (int x = 0; x < w; ++x) {
      const float self = I[p * w + x];
      const float want = x + 1 < w ? 0.5f * self + 0.5f * I[p * w + x + 1] : self;
      EXPECT_NEAR(got[p * w + x], want, 1e-6);
    }
}

TEST(FlowWarpForward, ReadsHostDataWhenPresent) {
  // A net's input blob carries host data: that is the image warped, uploaded
  // on the stream or by a blocking copy.
  const int n = 1, C = 3, h = 3, w = 4;
  // Device and host contents differ and the flow is zero, so the output is a copy that tells which
  // of the two was read.
  const std::vector<float> device = random_values((size_t)n * C * h * w, 21);
  const std::vector<float> host = random_values((size_t)n * C * h * w, 22);
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    Direct d;
    ASSERT_EQ(d.build("FlowWarp", "", direct_rig::Blob::floats({n, C, h, w}, device),
                      direct_rig::Blob::floats({n, 2, h, w}, std::vector<float>(24, 0.0f))),
              1);
    // Set after build and before run, so the choice of source is made at run. The host vector is
    // declared outside the loop and outlives the layer that reads it.
    d.a.b.host_data = const_cast<float*>(host.data());
    d.l.ctx->h->stream.stream_flag = flag;
    ASSERT_EQ(d.l.run(), 1);
    EXPECT_EQ(direct_rig::floats_of(d.l.out()), host);
  }
}

TEST(FlowWarpRefusals, FieldShapesAndTypes) {
  const std::vector<float> z(256, 0.0f);
  // Unlike the other two layers, FlowWarp answers an unsupported image type with the same status
  // as a bad shape, so one expected value serves the whole table.
  const struct {
    const char* what;
    std::vector<int32_t> a, f;
    int32_t type;
  } cases[] = {
      {"three field channels", {1, 2, 4, 4}, {1, 3, 4, 4}, CNN_DT_FLT32},
      {"field height", {1, 2, 4, 4}, {1, 2, 3, 4}, CNN_DT_FLT32},
      {"field width", {1, 2, 4, 4}, {1, 2, 4, 5}, CNN_DT_FLT32},
      {"field batch", {2, 2, 4, 4}, {1, 2, 4, 4}, CNN_DT_FLT32},
      {"int8 image", {1, 2, 4, 4}, {1, 2, 4, 4}, CNN_DT_INT8},
      {"fp16 image", {1, 2, 4, 4}, {1, 2, 4, 4}, CNN_DT_FLT16},
      {"3-D image", {2, 4, 4}, {1, 2, 4, 4}, CNN_DT_FLT32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d;
    EXPECT_EQ(d.build("FlowWarp", "", direct_rig::Blob::floats(c.a, z, c.type),
                      direct_rig::Blob::floats(c.f, z)),
              kModelErr);
  }
  // A field that changes shape after creation is refused at reshape.
  Direct d;
  ASSERT_EQ(d.build("FlowWarp", "", direct_rig::Blob::floats({1, 2, 4, 4}, z),
                    direct_rig::Blob::floats({1, 2, 4, 4}, z)),
            1);
  // Creation saw two field channels; run sees one through the same blob, so the shapes have to be
  // checked again there and not just at creation.
  d.b.b.shape[1] = 1;
  EXPECT_EQ(d.l.run(), kModelErr);
}

TEST(WarpLayersForward, LaunchFailureReachesTheCaller) {
  const std::vector<float> z(512, 0.5f);
  const struct {
    const char* type;
    const char* text;
    std::vector<int32_t> a, b;
  } cases[] = {
      {"SpatialTransformer", "output_H:3,output_W:3", {1, 2, 4, 4}, {1, 6, 1, 1}},
      {"Resample", "", {1, 2, 4, 4}, {1, 1, 2, 2}},
      {"FlowWarp", "", {1, 2, 4, 4}, {1, 2, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Direct d;
    ASSERT_EQ(
        d.build(c.type, c.text, direct_rig::Blob::floats(c.a, z), direct_rig::Blob::floats(c.b, z)),
        1);
    // The injected error is spent by one run: the first returns 0x86000007 and the second
    // succeeds, which shows both that the failure is passed on and that the layer can still be
    // used after it.
    qdev::host_inject_launch_error(kLaunchFailure);
    EXPECT_EQ(d.l.run(), (int32_t)0x86000000 + kLaunchFailure);
    EXPECT_EQ(d.l.run(), 1);
  }
}

}  // namespace
