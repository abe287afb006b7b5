// Normalize, NormalizeQuantize: fp32 images divided by their L2 norm against
// cv::dnn's NormalizeBBox, the all-zero image, the int8 form exact against a
// reference of its rule in vec4 and vec32, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_model_writer.h"

namespace {

using cvdnn_ref::count_of;

// Images go through Normalize and NormalizeQuantize, and the tests check values, fixed-point
// lengths and statuses. normalize_model describes a net whose single layer names the same blob as
// bottom and top, so it works in place; the other tests drive the layer directly, with model
// first, then create, then forward. The norm is taken over a whole image, channels and positions
// together, so one factor scales all its values. For int8 the factor is followed by the rounding
// that trim repeats, and codes must match exactly.
zrk_test::CnnModel normalize_model(const std::vector<int32_t>& shape, const std::string& type) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer l;
  l.name = "norm";
  l.type = type;
  l.hyper = "";
  l.bottoms = {"data"};
  l.tops = {"data"};
  m.layers.push_back(l);
  return m;
}

TEST(NormalizeLayer, MatchesCvDnnNormalizeBBox) {
  for (const std::vector<int32_t>& shape :
       std::vector<std::vector<int32_t>>{{2, 5, 3, 7}, {1, 3, 1, 1}, {2, 33, 2, 3}}) {
    // With float input and no hyper text both type names must give the same result.
    for (const char* type : {"Normalize", "NormalizeQuantize"}) {
      SCOPED_TRACE(std::string(type) + " c " + std::to_string(shape[1]));
      layer_rig::NetRun run;
      ASSERT_EQ(run.build(normalize_model(shape, type), {shape}), 1);
      const std::vector<float> x = cvdnn_ref::random_values(count_of(shape), 17);
      ASSERT_EQ(run.run({x}), 1);
      cv::dnn::LayerParams lp;
      // Makes OpenCV sum the squares over channels, rows and columns, one norm for each image; eps
      // 0 adds nothing to it.
      lp.set("across_spatial", true);
      lp.set("p", 2.0f);
      lp.set("eps", 0.0f);
      const auto ref = cvdnn_ref::forward("NormalizeBBox", lp, {{shape, x}});
      ASSERT_EQ(run.outputs.size(), 1u);
      EXPECT_EQ(run.outputs[0].shape, shape);
      const std::vector<float>& got = run.outputs[0].values;
      ASSERT_EQ(got.size(), ref[0].values.size());
      // Sums in a different order: within a few roundings of the norm.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], ref[0].values[i], 1e-6f) << i;
    }
  }
}

TEST(NormalizeLayer, FloatValuesAndZeroImage) {
  // Image 0 is (3, 0, 4); image 1 is all zero and is left unchanged.
  direct_rig::Blob x = direct_rig::Blob::floats({2, 3, 1, 1}, {3, 0, 4, 0, 0, 0});
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Normalize", "", 1, 1, 2), 1);
  ASSERT_EQ(l.create({&x.b}), 1);
  ASSERT_EQ(l.forward(), 1);
  EXPECT_EQ(l.out().gpu_data, x.b.gpu_data);  // in place
  const std::vector<float> got = direct_rig::floats_of(l.out());
  // The length is sqrt(9 + 16) = 5, hence 3 / 5 and 4 / 5.
  EXPECT_FLOAT_EQ(got[0], 0.6f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_FLOAT_EQ(got[2], 0.8f);
  // A plain division by the zero norm would give NaN here.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(got[i], 0.0f) << i;
}

// Rounds half upwards (-1.5 gives -1) and clamps to -127..127, so -128 never comes out. NaN has to
// be caught first: fmax would turn it into -127 instead of 127.
int32_t trim(float v) {
  if (v != v) return 127;
  const double y = std::fmin(std::fmax((double)v, -127.0), 127.0);
  return (int32_t)std::floor(y + 0.5);
}

TEST(NormalizeLayer, Int8Exact) {
  // Codes 3 and 4 at length 7: 76.8 -> 77 and 102.4 -> 102.
  {
    direct_rig::Blob x = direct_rig::Blob::int8({1, 2, 1, 1}, {3, 4}, 2, CNN_VEC_ALIGN_32);
    direct_rig::Layer l;
    // The blob's own length of 2 plays no part in the codes, since it cancels between value and
    // norm: 3 / 5 * 2^7 = 76.8.
    ASSERT_EQ(l.model("NormalizeQuantize", "fl_layer_in:0,fl_layer_out:7,quanti_out:1", 1, 1, 2),
              1);
    ASSERT_EQ(l.create({&x.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    EXPECT_EQ(l.out().fl[0], 7);
    EXPECT_EQ(direct_rig::codes_of(l.out()), (std::vector<int32_t>{77, 102}));
  }
  const std::vector<int32_t> shape = {3, 37, 2, 3};
  // 37 channels leave a partly filled last group in both packings: 9 * 4 + 1 and 32 + 5. One image
  // holds 222 values.
  const size_t per = 37 * 6, count = count_of(shape);
  std::vector<int32_t> codes(count);
  // 61 is odd, so the codes step through all 256 values, -128 included, before repeating.
  for (size_t i = 0; i < count; ++i) codes[i] = (int32_t)((i * 61 + 7) % 256) - 128;
  for (size_t i = 2 * per; i < count; ++i) codes[i] = 0;  // image 2: all zero, kept
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    direct_rig::Blob x = direct_rig::Blob::int8(shape, codes, 3, vec);
    direct_rig::Layer l;
    // The output length is 8 - 2 = 6, whatever the blob's own length of 3 says; this is the 64 in
    // the expected value below.
    ASSERT_EQ(l.model("Normalize", "fl_layer_in:2,fl_layer_out:8,quanti_out:1", 1, 1,
                      vec == CNN_VEC_ALIGN_32 ? 2 : 1),
              1);
    ASSERT_EQ(l.create({&x.b}), 1);
    ASSERT_EQ(l.forward(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().vec_align, vec);
    EXPECT_EQ(l.out().fl[0], 6);
    const std::vector<int32_t> got = direct_rig::codes_of(l.out());
    for (size_t b = 0; b < 3; ++b) {
      float s = 0.0f;  // integer squares: exact in float
      // The sum is at most 222 * 128 * 128, about 3.6 million, below the 2^24 up to which float
      // holds every integer.
      for (size_t i = 0; i < per; ++i) s += (float)(codes[b * per + i] * codes[b * per + i]);
      // The root is taken in float, the reciprocal in double and then narrowed. Another order
      // could move a product across a rounding boundary. For the zero image this is infinity,
      // which the test on s below keeps out of the result.
      const float inv = (float)(1.0 / (double)std::sqrt(s));
      for (size_t i = 0; i < per; ++i) {
        const size_t at = b * per + i;
        ASSERT_EQ(got[at], s == 0.0f ? codes[at] : trim((float)codes[at] * inv * 64.0f)) << at;
      }
    }
  }
}

TEST(NormalizeLayer, FixedPointWordsAndRefusals) {
  // Without both fl keys the output length is (-1) - (-1); a missing text
  // keeps the record zero.
  const struct {
    std::string hyper;
    bool null_text;
    int32_t fl;
  } words[] = {{"quanti_out:1", false, 0}, {"fl_layer_in:3,fl_layer_out:5,quanti_out:1", false, 2},
               {"fl_layer_in:3,fl_layer_out:5", false, 9}, {"", true, 9}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.hyper);
    // Length 9 differs from the computed 0 and 2, so an output of 9 shows that the input's length
    // was kept.
    direct_rig::Blob x = direct_rig::Blob::int8({1, 2, 1, 1}, {3, 4}, 9, CNN_VEC_ALIGN_32);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Normalize", w.hyper, 1, 1, 2), 1);
    // l.model has passed a text, even if an empty one, so the null case calls the registry entry
    // again with the pointer cleared, before create uses the result.
    if (w.null_text) {
      l.desc.hyperparams = nullptr;
      mem_tab t[3];
      EXPECT_EQ(l.reg->get_model_memsize(nullptr, nullptr, &l.desc, t), 1);
    }
    ASSERT_EQ(l.create({&x.b}), 1);
    EXPECT_EQ(l.out().fl[0], w.fl);
  }

  for (const char* hyper : {"quanti_in:x", "quanti_out:x"}) {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Normalize", hyper, 1, 1, 2), (int32_t)0x80000031) << hyper;
  }
  direct_rig::Blob h = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2}, CNN_DT_FLT16);
  direct_rig::Blob f = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2});
  // The output takes the input's type, and only fp32 and int8 have a kernel.
  direct_rig::Blob other = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2});
  other.b.type = CNN_DT_FLT16 + 1;
  // The model step accepts all of these; it is create that refuses them, on blob type or on the
  // number of blobs.
  const struct {
    const char* what;
    std::vector<cnn_blob*> inputs;
    int32_t outputs, status;
  } cases[] = {
      {"fp16", {&h.b}, 1, (int32_t)0x86004E21},
      {"neither float nor int8", {&other.b}, 1, (int32_t)0x86004E21},
      {"two inputs, one output", {&f.b, &f.b}, 1, (int32_t)0x80000031},
      {"two of each", {&f.b, &f.b}, 2, (int32_t)0x80000031},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Normalize", "", (int32_t)c.inputs.size(), c.outputs, 2), 1);
    EXPECT_EQ(l.create(c.inputs, c.outputs), c.status);
  }
}

}  // namespace
