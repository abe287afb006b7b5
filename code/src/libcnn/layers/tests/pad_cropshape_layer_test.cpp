// PadQuantize and CropShape: the int8 border against PyTorch's pad (on the
// real values) and the quantised ring exactly in vec4 and vec32; fixed
// windows against cv::dnn's Crop; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

using cvdnn_ref::count_of;
using direct_rig::Blob;
using direct_rig::Layer;

// Int8 images are padded and float images cropped, and the results are compared with PyTorch,
// OpenCV or hand-computed codes. Each test parses a hyper text with model, binds blobs with create
// and computes with run. The refusal tests follow the same order, because bad text fails in model,
// bad shapes fail in create, and an unsupported type or mismatched length fails in run. Packing is
// checked at create and again at forward.
constexpr int32_t kModelErr = CNN_STATUS_MODEL_ERR;
constexpr int32_t kNotSupport = CNN_STATUS_NOT_SUPPORT;

// Copies ndims entries and no more, so the rank is compared along with the sizes.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

// Repeatable codes from -127 to 127; -128 never occurs. With seed 1 the first is 104729 % 255 -
// 127 = 52. The arithmetic is unsigned, so large products cannot overflow into undefined
// behaviour.
std::vector<int32_t> codes(size_t n, uint32_t seed) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (int32_t)((i * 7919u + seed * 104729u) % 255u) - 127;
  return v;
}

// The value given to model has to agree with the blob's packing: a vec32 blob on a layer modelled
// with 0 is refused at create, as the "other packing" case shows.
int hw_type(int32_t vec) { return vec == CNN_VEC_ALIGN_32 ? 2 : 0; }

TEST(PadQuantizeLayer, MatchesTorchPad) {
  // Codes at fl 3 as real values, padded by torch with the same value, then
  // quantised again: inside the codes come back, the ring is the pad code.
  const std::vector<int32_t> shape = {2, 5, 3, 4};
  const int32_t P = 2;
  const std::vector<int32_t> q = codes(count_of(shape), 1);
  std::ostringstream s;
  s << "import torch\nimport torch.nn.functional as F\nx = torch.tensor([";
  // Length 3 means a code is the real value times 8, so code 52 is written as 6.5. Eighths are
  // exact in binary, and the script's y * 8 brings the codes back without error.
  for (int32_t v : q) s << v / 8.0 << ",";
  s << "], dtype=torch.float64).reshape(2, 5, 3, 4)\n"
    << "y = F.pad(x, (2, 2, 2, 2), value=-0.75)\n"
    << "print(' '.join('%.9g' % v for v in (y * 8).flatten().tolist()))\n";
  const std::vector<float> ref = direct_rig::python_floats(s.str());
  // A border of 2 on each side turns 3 x 4 into 7 x 8. Checking the count first also catches a
  // script that printed too little.
  ASSERT_EQ(ref.size(), (size_t)2 * 5 * 7 * 8);
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    Layer l;
    // Both lengths equal the blob's own 3, since the layer refuses lengths that differ. The ring
    // code is -0.75 * 8 = -6.
    ASSERT_EQ(l.model("PadQuantize", "pad:2,pad_val:-0.75,fl_layer_in:3,fl_layer_out:3", 1, 1,
                      hw_type(vec)),
              1);
    Blob a = Blob::int8(shape, q, 3, vec);
    ASSERT_EQ(l.create({&a.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{2, 5, 3 + 2 * P, 4 + 2 * P}));
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(l.out().vec_align, vec);
    const std::vector<int32_t> got = direct_rig::codes_of(l.out());
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i)
      ASSERT_EQ(got[i], (int32_t)std::floor(ref[i] + 0.5)) << i;
  }
}

// The ring code is value * 2^fl, rounded and clamped. -2 at length 7 is -256, which stops at -127,
// or at -128 when negative_expand is 1; 0.5 at length 7 is 64, and 1000 stops at 127.
TEST(PadQuantizeLayer, RingCodeInEveryLane) {
  const struct {
    float value;
    int32_t fl, ext, code;
  } rings[] = {
      {0.5f, 1, 0, 1},      {-2.0f, 7, 0, -127}, {-2.0f, 7, 1, -128}, {0.5f, 7, 0, 64},
      {1000.0f, 0, 0, 127}, {-0.25f, 2, 0, -1},  {-0.375f, 2, 0, -1},  // -1.5 rounds half upwards
  };
  const std::vector<int32_t> shape = {1, 3, 2, 2};
  const std::vector<int32_t> q = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const auto& r : rings) {
    for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
      SCOPED_TRACE(testing::Message()
                   << r.value << " at fl " << r.fl << " ext " << r.ext << " vec " << vec);
      std::ostringstream h;
      h << "pad:1,pad_val:" << r.value << ",fl_layer_in:" << r.fl << ",fl_layer_out:" << r.fl
        << ",negative_expand:" << r.ext;
      Layer l;
      ASSERT_EQ(l.model("PadQuantize", h.str(), 1, 1, hw_type(vec)), 1);
      Blob a = Blob::int8(shape, q, r.fl, vec);
      ASSERT_EQ(l.create({&a.b}), 1);
      ASSERT_EQ(l.run(), 1);
      // Every byte of the 4 x 4 output, padding lanes of the group included.
      const int64_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
      // Read raw, because codes_of returns just the real channels and would hide the padding
      // lanes.
      const int8_t* d = static_cast<const int8_t*>(l.out().gpu_data);
      for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 4; ++x)
          for (int64_t lane = 0; lane < L; ++lane) {
            const bool inside = y >= 1 && y < 3 && x >= 1 && x < 3;
            // The ring fills all lanes, even those without a channel, while inside the image the
            // unused lanes are zero. At y 1, x 2, lane 1 the index is 1 * 4 + 0 * 2 + 1 = 5, which
            // is code 6.
            const int32_t want = !inside    ? r.code
                                 : lane < 3 ? q[(size_t)(lane * 4 + (y - 1) * 2 + (x - 1))]
                                            : 0;
            // Three channels fit in one group, so position and lane are enough to address a byte.
            ASSERT_EQ(d[(y * 4 + x) * L + lane], want) << y << " " << x << " " << lane;
          }
    }
  }
}

TEST(PadQuantizeLayer, ZeroBorderCopies) {
  const std::vector<int32_t> shape = {2, 3, 2, 3};
  const std::vector<int32_t> q = codes(count_of(shape), 2);
  Layer l;
  // The pad value would be code 12 at length 2, but with no border it must not appear anywhere.
  ASSERT_EQ(l.model("PadQuantize", "pad:0,pad_val:3,fl_layer_in:2,fl_layer_out:2", 1, 1, 0), 1);
  Blob a = Blob::int8(shape, q, 2, CNN_VEC_ALIGN_4);
  ASSERT_EQ(l.create({&a.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(dims_of(l.out()), shape);
  EXPECT_EQ(direct_rig::codes_of(l.out()), q);
}

TEST(PadQuantizeLayer, Refusals) {
  // The first row passes without pad_val or negative_expand, so both are optional; when given,
  // they must still be numbers.
  const struct {
    std::string hyper;
    int32_t inputs, st;
  } models[] = {
      {"pad:1,fl_layer_in:0,fl_layer_out:0", 1, 1},
      {"fl_layer_in:0,fl_layer_out:0", 1, kModelErr},  // no pad
      {"pad:x,fl_layer_in:0,fl_layer_out:0", 1, kModelErr},
      {"pad:-1,fl_layer_in:0,fl_layer_out:0", 1, kModelErr},
      {"pad:1,pad_val:x,fl_layer_in:0,fl_layer_out:0", 1, kModelErr},
      {"pad:1,fl_layer_out:0", 1, kModelErr},  // both lengths are needed
      {"pad:1,fl_layer_in:0", 1, kModelErr},
      {"pad:1,fl_layer_in:0,fl_layer_out:0,negative_expand:x", 1, kModelErr},
      {"pad:1,fl_layer_in:0,fl_layer_out:0", 2, kModelErr},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper + " inputs " + std::to_string(c.inputs));
    Layer l;
    EXPECT_EQ(l.model("PadQuantize", c.hyper, c.inputs, 1, 0), c.st);
  }
  const std::vector<int32_t> q(12, 1);
  // create_st is the status of binding the blob, run_st that of computing. run_st has no meaning
  // when create fails, hence the 0 in those rows.
  struct {
    const char* what;
    std::string hyper;
    Blob a;
    int32_t create_st, run_st;
  } runs[] = {
      {"three axes", "pad:1,fl_layer_in:2,fl_layer_out:2",
       Blob::floats({1, 3, 4}, std::vector<float>(12, 0.0f)), kModelErr, 0},
      {"lengths differ", "pad:1,fl_layer_in:2,fl_layer_out:3",
       Blob::int8({1, 3, 2, 2}, q, 2, CNN_VEC_ALIGN_4), 1, kNotSupport},
      {"float input", "pad:1,fl_layer_in:0,fl_layer_out:0",
       Blob::floats({1, 3, 2, 2}, std::vector<float>(12, 0.0f)), 1, kNotSupport},
      // Refused with the instance, as the forward would.
      {"other packing", "pad:1,fl_layer_in:2,fl_layer_out:2",
       Blob::int8({1, 3, 2, 2}, q, 2, CNN_VEC_ALIGN_32), kNotSupport, 0},
  };
  // Not const, because create takes pointers to blobs it may modify.
  for (auto& c : runs) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("PadQuantize", c.hyper, 1, 1, 0), 1);
    ASSERT_EQ(l.create({&c.a.b}), c.create_st);
    if (c.create_st == 1) {
      EXPECT_EQ(l.run(), c.run_st);
    }
  }
  // The forward still refuses an input whose packing changed after creation.
  Layer l;
  ASSERT_EQ(l.model("PadQuantize", "pad:1,fl_layer_in:2,fl_layer_out:2", 1, 1, 0), 1);
  Blob a = Blob::int8({1, 3, 2, 2}, q, 2, CNN_VEC_ALIGN_4);
  ASSERT_EQ(l.create({&a.b}), 1);
  // Changes the tag alone, not the data, so a refusal has to come from forward's own check.
  a.b.vec_align = CNN_VEC_ALIGN_32;
  EXPECT_EQ(l.forward(), kNotSupport);
}

TEST(CropShapeLayer, MatchesCvDnnCrop) {
  // offset and out_shape give one value for each axis from axis to the last. With axis 1 and
  // offsets 1, 0, 2 for a 2 x 5 x 3 window, the crop takes channels 1 to 2, rows 0 to 4 and
  // columns 2 to 4. The last case puts the keys in another order and a space after a comma, and
  // both are accepted.
  const struct {
    std::string hyper;
    std::vector<int32_t> in, out;
    int cv_axis;
    std::vector<int> cv_offsets;
  } cases[] = {
      {"axis:2,offset:1,2,out_shape:4,4", {1, 3, 8, 8}, {1, 3, 4, 4}, 2, {1, 2}},
      {"axis:2,offset:1,2,out_shape:4,4", {2, 5, 8, 7}, {2, 5, 4, 4}, 2, {1, 2}},
      {"axis:1,offset:1,0,2,out_shape:2,5,3", {2, 4, 5, 6}, {2, 2, 5, 3}, 1, {1, 0, 2}},
      {"axis:0,offset:1,1,0,2,out_shape:2,2,5,3", {3, 4, 5, 6}, {2, 2, 5, 3}, 0, {1, 1, 0, 2}},
      {"axis:3,offset:2,out_shape:3", {2, 3, 4, 6}, {2, 3, 4, 3}, 3, {2}},
      {"out_shape:2,3,axis:2,offset:0, 1", {2, 3, 4, 5}, {2, 3, 2, 3}, 2, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    const std::vector<float> x = cvdnn_ref::random_values(count_of(c.in), 31);
    Layer l;
    ASSERT_EQ(l.model("CropShape", c.hyper, 1, 1, 0), 1);
    Blob a = Blob::floats(c.in, x);
    ASSERT_EQ(l.create({&a.b}), 1);
    ASSERT_EQ(l.run(), 1);
    cv::dnn::LayerParams lp;
    lp.set("axis", c.cv_axis);
    lp.set("offset", cv::dnn::DictValue::arrayInt(c.cv_offsets.data(), (int)c.cv_offsets.size()));
    // OpenCV's Crop takes the window size from the shape of its second input, so the zeros there
    // are never used as data.
    const auto ref = cvdnn_ref::forward(
        "Crop", lp, {{c.in, x}, {c.out, std::vector<float>(count_of(c.out), 0.0f)}});
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(dims_of(l.out()), ref[0].shape);
    // Exact equality holds because cropping copies values and computes nothing.
    EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
  }
}

TEST(CropShapeLayer, Refusals) {
  // Both lists need 4 - axis values, so axis 2 with one offset fails, and so does axis 1 with two.
  // Axis 4 would leave no axis to crop.
  const struct {
    std::string hyper;
    int32_t inputs, st;
  } models[] = {
      {"axis:2,offset:1,2,out_shape:4,4", 1, 1},
      {"offset:1,2,out_shape:4,4", 1, kModelErr},          // no axis
      {"axis:2,out_shape:4,4", 1, kModelErr},              // no offset
      {"axis:2,offset:1,2", 1, kModelErr},                 // no out_shape
      {"axis:2,offset:1 ,2,out_shape:4,4", 1, kModelErr},  // one value read
      {"axis:2,offset:1,out_shape:4,4", 1, kModelErr},
      {"axis:1,offset:1,2,out_shape:4,4", 1, kModelErr},
      {"axis:4,offset:1,out_shape:1", 1, kModelErr},
      {"axis:5,offset:1,out_shape:1", 1, kModelErr},
      {"axis:-1,offset:1,out_shape:1", 1, kModelErr},
      {"axis:x,offset:1,2,out_shape:4,4", 1, kModelErr},
      {"axis:2,offset:1,2,out_shape:4,4", 2, kModelErr},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper + " inputs " + std::to_string(c.inputs));
    Layer l;
    EXPECT_EQ(l.model("CropShape", c.hyper, c.inputs, 1, 0), c.st);
  }
  // The text of each of these is valid, so model accepts it; the window can be judged once create
  // sees the input. Offset 5 plus height 4 needs 9 rows where there are 8. The element type is not
  // refused until run.
  struct {
    const char* what;
    std::string hyper;
    Blob a;
    int32_t create_st, run_st;
  } runs[] = {
      {"window past the input", "axis:2,offset:5,2,out_shape:4,4",
       Blob::floats({1, 3, 8, 8}, std::vector<float>(192, 0.0f)), kModelErr, 0},
      {"negative offset", "axis:2,offset:-1,2,out_shape:4,4",
       Blob::floats({1, 3, 8, 8}, std::vector<float>(192, 0.0f)), kModelErr, 0},
      {"empty window", "axis:2,offset:1,2,out_shape:0,4",
       Blob::floats({1, 3, 8, 8}, std::vector<float>(192, 0.0f)), kModelErr, 0},
      {"three axes", "axis:2,offset:1,2,out_shape:1,1",
       Blob::floats({3, 8, 8}, std::vector<float>(192, 0.0f)), kModelErr, 0},
      {"half data", "axis:2,offset:1,2,out_shape:4,4",
       Blob::floats({1, 3, 8, 8}, std::vector<float>(192, 0.0f), CNN_DT_FLT16), 1, kNotSupport},
      {"int8 data", "axis:2,offset:1,2,out_shape:4,4",
       Blob::int8({1, 3, 8, 8}, std::vector<int32_t>(192, 0), 0, CNN_VEC_ALIGN_4), 1, kNotSupport},
  };
  for (auto& c : runs) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("CropShape", c.hyper, 1, 1, 0), 1);
    ASSERT_EQ(l.create({&c.a.b}), c.create_st);
    if (c.create_st == 1) {
      EXPECT_EQ(l.run(), c.run_st);
    }
  }
}

}  // namespace
