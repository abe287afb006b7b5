// Crop / CropQuantize: windows by axis and offsets against cv::dnn, packed
// int8 exactly, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;

// Copies the first ndims entries of the shape array, so blobs of any rank can be compared as
// vectors.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

TEST(CropLayer, MatchesCvDnn) {
  // Each row gives the crop twice, as layer text and as OpenCV's axis and offsets. The second
  // input supplies sizes from the axis on, while earlier axes keep the input's size. A single
  // offset serves every cropped axis: "axis:1,offset:1" on {2, 4, 5, 6} with {1, 2, 3, 3} gives
  // {2, 2, 3, 3}, starting at 1 in c, h and w.
  const struct {
    std::string hyper;
    std::vector<int32_t> in, ref;
    int cv_axis;
    std::vector<int> cv_offsets;
  } cases[] = {
      {"offset:3", {1, 2, 8, 9}, {1, 2, 4, 5}, 2, {3}},
      {"axis:2,offset:1 2", {2, 3, 6, 7}, {2, 3, 4, 4}, 2, {1, 2}},
      {"", {2, 3, 6, 7}, {1, 1, 3, 2}, 2, {0}},  // no offset key: from 0
      {"axis:1,offset:1 0 2", {2, 4, 5, 6}, {1, 2, 5, 3}, 1, {1, 0, 2}},
      {"axis:1,offset:1", {2, 4, 5, 6}, {1, 2, 3, 3}, 1, {1}},
      {"axis:0,offset:1 1 0 2", {3, 4, 5, 6}, {2, 2, 5, 3}, 0, {1, 1, 0, 2}},
      {"axis:3,offset:2", {2, 3, 4, 6}, {1, 1, 1, 4}, 3, {2}},
      {"offset:0", {2, 3, 4, 5}, {2, 3, 4, 5}, 2, {0}},  // the whole input
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(c.in), 21);
    // The reference blob is filled with zeros because it matters for its shape; the expected
    // values come from x.
    const std::vector<float> r(cvdnn_ref::count_of(c.ref), 0.0f);
    Layer l;
    ASSERT_EQ(l.model("Crop", c.hyper, 2, 1, 0), 1);
    Blob a = Blob::floats(c.in, x), b = Blob::floats(c.ref, r);
    ASSERT_EQ(l.create({&a.b, &b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    cv::dnn::LayerParams lp;
    lp.set("axis", c.cv_axis);
    lp.set("offset", cv::dnn::DictValue::arrayInt(c.cv_offsets.data(), (int)c.cv_offsets.size()));
    const auto ref = cvdnn_ref::forward("Crop", lp, {{c.in, x}, {c.ref, r}});
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(dims_of(l.out()), ref[0].shape);
    // Exact equality is right here, since a crop moves values and does no arithmetic on them.
    EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
  }
}

TEST(CropLayer, PackedInt8Exact) {
  const std::vector<int32_t> in = {2, 5, 6, 7}, ref = {2, 5, 3, 4};
  std::vector<int32_t> codes(cvdnn_ref::count_of(in));
  // Codes run from -125 to 125 and repeat after 251 elements, so a window shifted by a step shows
  // up as wrong values. Element 20 gets 260 % 251 - 125 = -116.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i * 13 % 251) - 125;
  std::vector<int32_t> want;
  // Builds the expected window by hand from row offset 2 and column offset 1. The first value
  // comes from index (0 * 6 + 2) * 7 + 1 = 15, whose code is 195 - 125 = 70.
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 5; ++c)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          want.push_back(codes[(size_t)(((n * 5 + c) * 6 + y + 2) * 7 + x + 1)]);
  // The expected codes are the same for both packings, as codes_of compares the content and not
  // the memory layout.
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    Blob a = Blob::int8(in, codes, 5, vec);
    Blob b = Blob::int8(ref, std::vector<int32_t>(cvdnn_ref::count_of(ref), 0), 5, vec);
    Layer l;
    // The last argument has to go with the packing of the blobs: 2 for CNN_VEC_ALIGN_32, 0 for
    // CNN_VEC_ALIGN_4. A mismatch is refused, as the last block of Refusals shows.
    ASSERT_EQ(l.model("CropQuantize", "axis:2,offset:2 1", 2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 0),
              1);
    ASSERT_EQ(l.create({&a.b, &b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().vec_align, vec);
    // The output must carry the input's fl value of 5, or the same codes would stand for other
    // numbers.
    EXPECT_EQ(l.out().fl[0], 5);
    EXPECT_EQ(direct_rig::codes_of(l.out()), want);
  }
}

// Refusals are sorted by the stage that reports them: reading the model, creating the instance, or
// running it. The earlier stages must succeed, which the ASSERT lines check.
TEST(CropLayer, Refusals) {
  const int32_t kModel = CNN_STATUS_MODEL_ERR;
  const struct {
    std::string hyper;
    int32_t inputs, st;
  } models[] = {
      {"axis:1,offset:1 2", 2, CNN_STATUS_BAD_ARG},  // two values for three axes
      {"axis:5", 2, kModel},
      {"axis:-1", 2, kModel},
      {"axis:x", 2, kModel},
      {"offset:-1", 2, kModel},
      {"offset:3e9", 2, kModel},
      {"offset:x", 2, kModel},
      {"axis:4,offset:1", 2, kModel},
      {"offset:1", 1, kModel},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    EXPECT_EQ(l.model("Crop", c.hyper, c.inputs, 1, 0), c.st);
  }
  const struct {
    std::string hyper;
    std::vector<int32_t> in, ref;
    int32_t type, st;
  } shapes[] = {
      {"offset:3", {1, 2, 6, 6}, {1, 2, 4, 4}, CNN_DT_FLT32, kModel},  // window past the input
      {"axis:1,offset:0", {1, 2, 6, 6}, {1, 3, 4, 4}, CNN_DT_FLT32, kModel},
      {"offset:1", {1, 2, 6, 6}, {1, 2, 4, 4}, CNN_DT_FLT16, CNN_STATUS_NOT_SUPPORT},
  };
  // These texts are accepted by the model and fail once shapes or types are known. In the first
  // row the window needs 3 + 4 = 7 rows of 6. In the last row 1 + 4 = 5 fits, so the type alone
  // causes the refusal.
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    ASSERT_EQ(l.model("Crop", c.hyper, 2, 1, 0), 1);
    // c.type goes to the input alone; the reference blob keeps the default type of floats().
    Blob a = Blob::floats(c.in, std::vector<float>(cvdnn_ref::count_of(c.in), 0.0f), c.type);
    Blob b = Blob::floats(c.ref, std::vector<float>(cvdnn_ref::count_of(c.ref), 0.0f));
    EXPECT_EQ(l.create({&a.b, &b.b}), c.st);
  }
  {  // int8 cut in c
    Layer l;
    // Cropping int8 along c passes both the model and the creation, so the refusal has to be
    // looked for in run().
    ASSERT_EQ(l.model("CropQuantize", "axis:1,offset:1 0 0", 2, 1, 0), 1);
    Blob a = Blob::int8({1, 4, 3, 3}, std::vector<int32_t>(36, 1), 0, CNN_VEC_ALIGN_4);
    Blob b = Blob::int8({1, 2, 3, 3}, std::vector<int32_t>(18, 1), 0, CNN_VEC_ALIGN_4);
    ASSERT_EQ(l.create({&a.b, &b.b}), 1);
    EXPECT_EQ(l.run(), CNN_STATUS_BAD_ARG);
  }
  {  // int8 in another packing than the layer's: refused with the instance,
     // and by the forward for an input changed after creation
    Layer l;
    ASSERT_EQ(l.model("CropQuantize", "axis:2,offset:1 1", 2, 1, 0), 1);
    Blob a = Blob::int8({1, 4, 3, 3}, std::vector<int32_t>(36, 1), 0, CNN_VEC_ALIGN_32);
    Blob b = Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 1), 0, CNN_VEC_ALIGN_4);
    EXPECT_EQ(l.create({&a.b, &b.b}), CNN_STATUS_NOT_SUPPORT);
    Blob v = Blob::int8({1, 4, 3, 3}, std::vector<int32_t>(36, 1), 0, CNN_VEC_ALIGN_4);
    // The same layer object is created again, now with an input in the matching packing, and runs
    // once to show that it works.
    ASSERT_EQ(l.create({&v.b, &b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    // Changes just the packing tag after creation. forward() has to check the blob again instead
    // of relying on what creation saw.
    v.b.vec_align = CNN_VEC_ALIGN_32;
    EXPECT_EQ(l.forward(), CNN_STATUS_NOT_SUPPORT);
  }
}

}  // namespace
