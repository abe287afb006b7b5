// UpsampleNearest and UpsampleBilinear: against PyTorch's interpolate, the
// edge rows of the half-pixel rule, per-instance sizes, the packed int8
// repetition and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

// Runs the nearest and bilinear upsampling layers on small inputs and checks shapes, values and
// status codes. Reference values come from torch_interpolate, which puts the jobs of a test into
// one Python script and cuts the printed floats back into one vector per job, so callers pair
// results with jobs by index. A layer passes through model, create and run in that order. Bad
// factors and unreadable text are refused by model; output sizes, data types, packing and bottom
// counts are refused by create.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Joins the values with commas, nine significant digits each, enough for Python to read back the
// same float32. An empty vector gives an empty string.
std::string floats_text(const std::vector<float>& v) {
  std::ostringstream o;
  o.precision(9);
  for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
  return o.str();
}

// One reference job. x must hold exactly the product of shape, or the reshape in the script fails.
struct Interpolation {
  std::vector<float> x;
  std::vector<int32_t> shape;  // n, c, h, w
  int oh, ow;
  const char* mode;  // "bilinear" (half-pixel centres) or "nearest"
};

// PyTorch's interpolate of every job, in one interpreter run.
std::vector<std::vector<float>> torch_interpolate(const std::vector<Interpolation>& jobs) {
  std::ostringstream py;
  py << "import torch\nF = torch.nn.functional\n";
  for (const Interpolation& j : jobs) {
    py << "x = torch.tensor([" << floats_text(j.x) << "], dtype=torch.float32).reshape("
       << j.shape[0] << "," << j.shape[1] << "," << j.shape[2] << "," << j.shape[3] << ")\n";
    // The mode is compared as a string, since comparing the pointers would not compare the text.
    // PyTorch gets the output size and not a scale, so it samples at (i + 0.5) x in / out - 0.5
    // with the whole-number sizes.
    if (std::string(j.mode) == "bilinear")
      py << "y = F.interpolate(x, size=(" << j.oh << "," << j.ow
         << "), mode='bilinear', align_corners=False)\n";
    else
      py << "y = F.interpolate(x, size=(" << j.oh << "," << j.ow << "), mode='nearest')\n";
    py << "print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";
  }
  const std::vector<float> all = direct_rig::python_floats(py.str());
  std::vector<std::vector<float>> out;
  size_t at = 0;
  for (const Interpolation& j : jobs) {
    // Only height and width change: a 2 x 3 x 3 x 4 input resized to 6 x 8 owns 2 x 3 x 6 x 8 =
    // 288 floats.
    const size_t n = (size_t)j.shape[0] * j.shape[1] * j.oh * j.ow;
    // A short reply ends the cutting here, before a slice would run past the end.
    if (at + n > all.size()) break;
    out.emplace_back(all.begin() + at, all.begin() + at + n);
    at += n;
  }
  // Both checks are needed: when Python prints nothing, at and all.size() are both 0 and only the
  // number of results gives it away. ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(at, all.size());
  EXPECT_EQ(out.size(), jobs.size());
  // Missing results become empty vectors, so callers can still index by job after a failure.
  out.resize(jobs.size());
  return out;
}

// A length mismatch ends this helper before the loop could index past want; the calling test
// carries on.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}

TEST(UpsampleNearest, MatchesPyTorchAndKeepsTheFixedPointWords) {
  const std::vector<int32_t> shape = {2, 3, 3, 4};
  const std::vector<float> x = cvdnn_ref::random_values(72, 11);
  const std::vector<std::vector<float>> ref =
      torch_interpolate({{x, shape, 6, 8, "nearest"}, {x, shape, 9, 12, "nearest"}});
  for (int factor : {2, 3}) {
    SCOPED_TRACE("factor " + std::to_string(factor));
    direct_rig::Layer l;
    // The empty text leaves the factor at its default, which the shape checks below require to be
    // 2.
    ASSERT_EQ(l.model("UpsampleNearest", factor == 2 ? "" : "factor:3"), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(shape, x);
    in.b.fl_num = 1;
    in.b.fl[0] = 5;
    in.b.real_channels = 3;
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.out().shape[2], 3 * factor);
    ASSERT_EQ(l.out().shape[3], 4 * factor);
    EXPECT_EQ(l.out().fl_num, 1);
    EXPECT_EQ(l.out().fl[0], 5);
    EXPECT_EQ(l.out().real_channels, 3);
    ASSERT_EQ(l.run(), 1);
    // ref[0] belongs to factor 2 and ref[1] to factor 3. Nearest sampling only copies values, so
    // equality is exact.
    EXPECT_EQ(direct_rig::floats_of(l.out()), ref[(size_t)factor - 2]);
  }
}

TEST(UpsampleNearest, PackedInt8RepeatsEveryLane) {
  for (int32_t hw_type : {1, 2}) {
    SCOPED_TRACE("hw_type " + std::to_string(hw_type));
    const int32_t vec = hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
    // Five channels leave padding lanes in both packings: 3 in the second group of 4, and 27 in
    // the single group of 32.
    const int N = 2, C = 5, H = 2, W = 3, f = 3;
    std::vector<int32_t> codes((size_t)N * C * H * W);
    // 53 and 255 share no factor, so the 60 codes are all distinct and a value taken from a wrong
    // pixel or lane cannot pass. They stay within -127 to 127.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)((i * 53) % 255) - 127;
    direct_rig::Blob in = direct_rig::Blob::int8({N, C, H, W}, codes, 2, vec);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("UpsampleNearestQuantize", "factor:3", 1, 1, hw_type), 1);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(l.out().fl[0], 2);
    std::vector<int32_t> want;
    // Each input pixel fills an f x f block: with f = 3, output column 7 takes input column 7 / 3
    // = 2.
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int y = 0; y < H * f; ++y)
          for (int x = 0; x < W * f; ++x)
            want.push_back(codes[(((size_t)n * C + c) * H + y / f) * W + x / f]);
    EXPECT_EQ(direct_rig::codes_of(l.out()), want);
  }
}

TEST(UpsampleNearest, Refusals) {
  for (const char* text : {"factor:0", "factor:-2"}) {
    SCOPED_TRACE(text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("UpsampleNearest", text), kModelErr);
  }
  const std::vector<float> zeros(16, 0.0f);
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("UpsampleNearest", ""), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 2}, zeros, CNN_DT_FLT16);
    EXPECT_EQ(l.create({&in.b}), kNotSupport);
  }
  {  // int8 packed otherwise than the layer reads it
    direct_rig::Layer l;
    // hw_type 2 reads groups of 32 lanes, while the blob below is packed by 4.
    ASSERT_EQ(l.model("UpsampleNearestQuantize", "", 1, 1, 2), 1);
    direct_rig::Blob in = direct_rig::Blob::int8({1, 4, 1, 1}, {1, 2, 3, 4}, 0, CNN_VEC_ALIGN_4);
    EXPECT_EQ(l.create({&in.b}), kNotSupport);
  }
}

struct BilinearCase {
  std::vector<int32_t> shape;
  const char* text;
  int oh, ow;
};

TEST(UpsampleBilinear, MatchesPyTorchInterpolate) {
  // Scaled sizes are cut to whole numbers: 7 x 0.5 = 3.5 gives 3, 3 x 2.5 = 7.5 gives 7 and 5 x
  // 2.5 = 12.5 gives 12. To agree with PyTorch, the layer has to step by 7 / 3 in the 7 x 7 case,
  // not by 1 / 0.5 = 2.
  const BilinearCase cases[] = {
      {{1, 2, 2, 2}, "output_h:4,output_w:4", 4, 4},
      {{2, 3, 3, 4}, "output_h:7,output_w:9", 7, 9},
      {{1, 2, 6, 5}, "output_h:4,output_w:3", 4, 3},  // shrinking
      {{1, 1, 7, 7}, "scale:0.5", 3, 3},
      {{1, 2, 3, 5}, "scale:2.5", 7, 12},
  };
  // Jobs are queued case by case, bilinear before nearest. The checking loops walk the same order
  // with job as their counter, so the two orders must change together.
  std::vector<Interpolation> jobs;
  for (const BilinearCase& k : cases)
    for (const char* mode : {"bilinear", "nearest"})
      jobs.push_back({cvdnn_ref::random_values(cvdnn_ref::count_of(k.shape), 5), k.shape, k.oh,
                      k.ow, mode});
  const std::vector<std::vector<float>> ref = torch_interpolate(jobs);
  size_t job = 0;
  for (const BilinearCase& k : cases) {
    for (const char* mode : {"bilinear", "nearest"}) {
      SCOPED_TRACE(std::string(k.text) + " " + mode);
      const std::vector<float>& x = jobs[job].x;
      // The counter moves on here, after x was taken with the same index.
      const std::vector<float>& want = ref[job++];
      direct_rig::Layer l;
      const std::string text =
          std::string(k.text) + (std::string(mode) == "nearest" ? ",nearest:1" : "");
      ASSERT_EQ(l.model("UpsampleBilinear", text), 1);
      direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x);
      ASSERT_EQ(l.create({&in.b}), 1);
      ASSERT_EQ(l.out().shape[2], k.oh);
      ASSERT_EQ(l.out().shape[3], k.ow);
      ASSERT_EQ(l.run(), 1);
      expect_near(direct_rig::floats_of(l.out()), want);
    }
  }
}

// 2 x 2 to 4 x 4: row 0 has fy = -0.25, clamped, so it reads input row 0 only.
TEST(UpsampleBilinear, TopRowsClampAndEqualSizesCopy) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("UpsampleBilinear", "output_h:4,output_w:4"), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 2}, {1.0f, 5.0f, 9.0f, 17.0f});
  ASSERT_EQ(l.create({&in.b}), 1);
  ASSERT_EQ(l.run(), 1);
  const std::vector<float> y = direct_rig::floats_of(l.out());
  EXPECT_EQ(y[0], 1.0f);
  // Output column 1 samples fx = 1.5 x 0.5 - 0.5 = 0.25, which gives 0.75 x 1 + 0.25 x 5 = 2.
  EXPECT_EQ(y[1], 0.75f * 1.0f + 0.25f * 5.0f);
  // Column 3 has fx = 3.5 x 0.5 - 0.5 = 1.25, past the last input column, so it reads column 1
  // alone. Element 15 clamps this way in both directions.
  EXPECT_EQ(y[3], 5.0f);
  EXPECT_EQ(y[15], 17.0f);
  for (const char* text : {"output_h:3,output_w:4", "output_h:3,output_w:4,nearest:1"}) {
    SCOPED_TRACE(text);
    // With equal sizes the sampling point (x + 0.5) - 0.5 is x itself and a neighbour gets no
    // weight, so both modes must return the input exactly.
    const std::vector<float> x = cvdnn_ref::random_values(24, 9);
    direct_rig::Layer c;
    ASSERT_EQ(c.model("UpsampleBilinear", text), 1);
    direct_rig::Blob src = direct_rig::Blob::floats({2, 1, 3, 4}, x);
    ASSERT_EQ(c.create({&src.b}), 1);
    ASSERT_EQ(c.run(), 1);
    EXPECT_EQ(direct_rig::floats_of(c.out()), x);
  }
}

// Two instances of one model with different input sizes: reshaping the
// second must not change what the first computes.
TEST(UpsampleBilinear, SizesArePerInstance) {
  direct_rig::Layer a;
  ASSERT_EQ(a.model("UpsampleBilinear", "scale:2"), 1);
  const std::vector<float> xa = cvdnn_ref::random_values(6, 1);
  const std::vector<float> xb = cvdnn_ref::random_values(20, 2);
  direct_rig::Blob ina = direct_rig::Blob::floats({1, 1, 2, 3}, xa);
  ASSERT_EQ(a.create({&ina.b}), 1);
  // A second instance on a's model.
  cnn_layer second{};
  // Sharing desc makes both layers instances of one model: the scale of 2 is common, the output
  // sizes 4 x 6 and 8 x 10 are not.
  second.desc = &a.desc;
  second.cuda_handle = a.layer.cuda_handle;
  direct_rig::Blob inb = direct_rig::Blob::floats({1, 1, 4, 5}, xb);
  second.input_blobs_num = 1;
  second.input_blobs[0] = &inb.b;
  second.output_blobs_num = 1;
  mem_tab tab[3]{};
  ASSERT_EQ(a.reg->get_memsize(&second, tab), 1);
  std::vector<std::vector<uint8_t>> mem;
  cnn_allocator alloc[3];
  for (int e = 0; e < 3; ++e) {
    // The 256 extra bytes leave room for the rounding below, which skips at most 127. When mem
    // grows, the inner vectors are moved but keep their buffers, so addresses already stored in
    // alloc stay valid.
    mem.emplace_back((size_t)tab[e].size + 256);
    // Rounds up to a multiple of 128: address 1000 becomes 1127 / 128 * 128 = 1024, and 1024 stays
    // as it is.
    const uint64_t base = (reinterpret_cast<uint64_t>(mem.back().data()) + 127) / 128 * 128;
    alloc[e] = {base, base + tab[e].size, base};
  }
  void* priv = nullptr;
  ASSERT_EQ(a.reg->create(&second, alloc, &priv), 1);
  ASSERT_EQ(a.reg->reshape(priv, &second), 1);
  ASSERT_EQ(a.reg->forward(priv, &second), 1);
  // a computes only after second has been reshaped and run. Sizes kept in the shared model would
  // by now be those of the 4 x 5 input.
  ASSERT_EQ(a.forward(), 1);
  const std::vector<std::vector<float>> ref = torch_interpolate(
      {{xa, {1, 1, 2, 3}, 4, 6, "bilinear"}, {xb, {1, 1, 4, 5}, 8, 10, "bilinear"}});
  expect_near(direct_rig::floats_of(a.out()), ref[0]);
  expect_near(direct_rig::floats_of(second.output_blobs[0]), ref[1]);
}

TEST(UpsampleBilinear, Refusals) {
  for (const char* text : {"output_h:x,output_w:4", "output_h:4,scale:", "nearest:y"}) {
    SCOPED_TRACE(text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("UpsampleBilinear", text), kModelErr);
  }
  const std::vector<float> zeros(64, 0.0f);
  struct Case {
    const char* text;
    std::vector<int32_t> shape;
    int32_t type;
    int32_t want;
  };
  // These texts are readable, so model returns 1 and create has to refuse. A scale of 0.1 turns a
  // side of 2 into 0.2, which is cut to 0.
  const Case cases[] = {
      {"output_h:0,output_w:4", {1, 1, 2, 2}, CNN_DT_FLT32, kModelErr},  // model creates
      {"output_h:4,output_w:0", {1, 1, 2, 2}, CNN_DT_FLT32, kModelErr},
      {"scale:0.1", {1, 1, 2, 2}, CNN_DT_FLT32, kModelErr},  // nothing left
      {"output_h:4,output_w:4", {1, 2, 2}, CNN_DT_FLT32, kModelErr},
      {"output_h:4,output_w:4", {1, 1, 2, 2}, CNN_DT_FLT16, kNotSupport},
      {"output_h:4,output_w:4", {1, 1, 2, 2}, CNN_DT_INT8, kNotSupport},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("UpsampleBilinear", k.text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, zeros, k.type);
    EXPECT_EQ(l.create({&in.b}), k.want);
  }
  direct_rig::Layer two;
  ASSERT_EQ(two.model("UpsampleBilinear", "output_h:4,output_w:4", 2, 1), 1);
  direct_rig::Blob a = direct_rig::Blob::floats({1, 1, 2, 2}, zeros);
  // Either bottom would be valid alone, so only their number can cause the refusal.
  EXPECT_EQ(two.create({&a.b, &a.b}), kModelErr);
}

}  // namespace
