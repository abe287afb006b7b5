// Reshape: the dimension list with 0 and -1, the squeeze mode, the key rule
// for "dim", refusals, and packed int8 input unpacked to float.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;

// Only the first ndims entries are taken, so comparing the lists also compares the rank: {2, 3} is
// not {2, 3, 1, 1}.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

TEST(ReshapeLayer, ShapesAndRefusals) {
  const int32_t kOk = 1, kModel = CNN_STATUS_MODEL_ERR;
  // A 0 copies the input's dimension and -1 takes what is left: "0 0 -1 1" on {2, 3, 4, 5} gives
  // 120 / (2 * 3 * 1) = 20. The counts must agree, so 7 is refused for 6 elements. model_st is the
  // result of reading the text and create_st of applying it to the shape; later columns have no
  // effect once an earlier stage fails.
  const struct {
    std::string hyper;
    std::vector<int32_t> in;
    int32_t model_st, create_st;
    std::vector<int32_t> want;
  } cases[] = {
      {"dim:0 -1", {2, 3, 1, 1}, kOk, kOk, {2, 3}},
      // The trailing 4 and 5 enter the product: 3 is inferred and the counts differ.
      {"dim:0 -1", {2, 3, 4, 5}, kOk, kModel, {}},
      {"dim:0 0 -1 1", {2, 3, 4, 5}, kOk, kOk, {2, 3, 20, 1}},
      {"squeeze_dim:0,dim:1 -1", {1, 8, 4, 4}, kOk, kOk, {1, 128, 1, 1}},
      {"squeeze_dim:0,dim:1 0", {1, 8, 4, 4}, kOk, kModel, {}},
      {"dim:0 -1", {0, 3, 1, 1}, kOk, kOk, {0, 0}},
      {"dim:0 -1 -1", {2, 3, 1, 1}, kModel, kOk, {}},
      {"dim:7 -1", {2, 3, 1, 1}, kOk, kModel, {}},
      // "squeeze_dim" is no "dim".
      {"squeeze_dim:0", {2, 3, 1, 1}, CNN_STATUS_NULL_PTR, kOk, {}},
      {"dim:0 0 -1 1,squeeze_dim:x", {2, 3, 1, 1}, kModel, kOk, {}},
      // Only four values outside a 3-D net.
      {"dim:0 0 0 -1 9", {2, 3, 4, 5}, kOk, kOk, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    ASSERT_EQ(l.model("Reshape", c.hyper), c.model_st);
    if (c.model_st != kOk) continue;
    // For the input with a 0 dimension this is an empty vector, and the layer must still create
    // and run.
    std::vector<float> x(cvdnn_ref::count_of(c.in), 1.0f);
    Blob in = Blob::floats(c.in, x);
    ASSERT_EQ(l.create({&in.b}), c.create_st);
    if (c.create_st != kOk) continue;
    EXPECT_EQ(dims_of(l.out()), c.want);
    ASSERT_EQ(l.run(), 1);
    // A view: no data moves.
    EXPECT_EQ(l.out().gpu_data, in.b.gpu_data);
    // Checked again because the run must leave the shape set at creation as it was.
    EXPECT_EQ(dims_of(l.out()), c.want);
  }
}

TEST(ReshapeLayer, FifthValueInThreeDimensionalNet) {
  // The registry entry is called directly here, with is_3d_net set by hand in the descriptor.
  const cnn_layer_reg* reg = cnn_registry_find("Reshape");
  ASSERT_NE(reg, nullptr);
  const std::string hyper = "dim:0 0 0 -1 1";
  cnn_layer_desc d{};
  // std::string::copy adds no terminator; the zeroed descriptor and the byte held back supply it.
  std::string("Reshape").copy(d.type, sizeof(d.type) - 1);
  d.input_num = 1;
  d.output_num = 1;
  d.is_3d_net = 1;
  alignas(128) unsigned char block[128];
  const uint64_t base = reinterpret_cast<uint64_t>(block);
  // Only the first allocator has room, the 128 aligned bytes; the other two begin and end at the
  // same address.
  cnn_allocator a[3] = {{base, base + 128, base}, {base, base, base}, {base, base, base}};
  void* m = nullptr;
  ASSERT_EQ(reg->init_model(hyper.c_str(), nullptr, &d, a, &m), 1);
  cnn_blob in = direct_rig::blob({1, 2, 3, 4, 5}, CNN_DT_FLT32);
  cnn_layer layer{};
  layer.desc = &d;
  // The layer holds a pointer to d, so setting the model here still reaches it, but it must happen
  // before get_memsize.
  d.model_priv = m;
  layer.input_blobs_num = 1;
  layer.input_blobs[0] = &in;
  layer.output_blobs_num = 1;
  mem_tab t[3];
  ASSERT_EQ(reg->get_memsize(&layer, t), 1);
  // The fourth value is inferred as 120 / (1 * 2 * 3 * 1) = 20 and the fifth is kept. The shape is
  // already set by get_memsize, with no forward.
  EXPECT_EQ(dims_of(layer.output_blobs[0]), (std::vector<int32_t>{1, 2, 3, 20, 1}));
}

TEST(ReshapeLayer, MatchesCvDnnShape) {
  const std::vector<int32_t> in = {2, 3, 4, 5};
  const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(in), 3);
  Layer l;
  ASSERT_EQ(l.model("Reshape", "dim:0 0 -1 1"), 1);
  Blob b = Blob::floats(in, x);
  ASSERT_EQ(l.create({&b.b}), 1);
  ASSERT_EQ(l.run(), 1);
  cv::dnn::LayerParams lp;
  const int dim[4] = {0, 0, -1, 1};
  lp.set("dim", cv::dnn::DictValue::arrayInt(dim, 4));
  const auto ref = cvdnn_ref::forward("Reshape", lp, {{in, x}});
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(dims_of(l.out()), ref[0].shape);
  // Exact equality is right, as a reshape does no arithmetic on the values.
  EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
}

TEST(ReshapeLayer, PackedInt8BecomesFloat) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    const std::vector<int32_t> in = {2, 6, 2, 3};
    std::vector<int32_t> codes(cvdnn_ref::count_of(in));
    // The codes lie between -127 and 127 and the 72 of them are all different, so a misplaced
    // element cannot go unnoticed. The cast precedes the subtraction to keep it signed.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i * 7 % 255) - 127;
    // Six channels do not fill their groups of 4 or 32 lanes, so unpacking has to leave the
    // padding out: each image yields 6 * 2 * 3 = 36 values. With length 3 a code of -127 becomes
    // -127 / 8 = -15.875.
    Blob b = Blob::int8(in, codes, 3, vec);
    Layer l;
    ASSERT_EQ(l.model("Reshape", "dim:0 -1 1 1", vec == CNN_VEC_ALIGN_32 ? 2 : 0), 1);
    ASSERT_EQ(l.create({&b.b}), 1);
    // Unlike the float case this is no view: the converted values need a buffer of their own.
    EXPECT_NE(l.out().gpu_data, b.b.gpu_data);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_FLT32);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW);
    EXPECT_EQ(l.out().fl_num, 0);
    EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{2, 36, 1, 1}));
    const std::vector<float> got = direct_rig::floats_of(l.out());
    ASSERT_EQ(got.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i)
      EXPECT_EQ(got[i], std::ldexp((float)codes[i], -3)) << i;
  }
}

// Int8 data is unpacked by its fixed-point lengths: without one there is no
// kernel, refused with the instance, and by the forward for an input changed
// after creation.
TEST(ReshapeLayer, PackedInt8WithoutLengthsIsRefusedWithTheInstance) {
  const std::vector<int32_t> in = {1, 4, 2, 2};
  const std::vector<int32_t> codes(cvdnn_ref::count_of(in), 5);
  Blob none = Blob::int8(in, codes, 3, CNN_VEC_ALIGN_4);
  none.b.fl_num = 0;
  Layer l;
  ASSERT_EQ(l.model("Reshape", "dim:0 -1 1 1"), 1);
  EXPECT_EQ(l.create({&none.b}), (int32_t)0x86004E21);
  Blob one = Blob::int8(in, codes, 3, CNN_VEC_ALIGN_4);
  ASSERT_EQ(l.create({&one.b}), 1);
  ASSERT_EQ(l.run(), 1);
  // The instance was made and run with a valid length; clearing it in the same blob reaches the
  // layer through the stored address.
  one.b.fl_num = 0;
  EXPECT_EQ(l.forward(), (int32_t)0x86004E21);
}

}  // namespace
