// Permute / PermuteQuantize and AxisSwap: axis orders against cv::dnn and
// PyTorch, packed int8 exactly, and the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/python_ref.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;

// Copies only the first ndims entries, so a comparison also fails on a wrong number of axes and
// not just on a wrong extent.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

// Reads exactly four entries without checking, so the order must have four axes. {0, 2, 3, 1}
// becomes "order:0 2 3 1".
std::string order_text(const std::vector<int>& o) {
  std::ostringstream s;
  s << "order:" << o[0] << ' ' << o[1] << ' ' << o[2] << ' ' << o[3];
  return s.str();
}

TEST(PermuteLayer, MatchesCvDnn) {
  // Four different extents, so axes in the wrong order change the output shape as well as the
  // values.
  const std::vector<int32_t> in = {2, 3, 4, 5};
  const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(in), 11);
  // Besides the identity and the full reversal, the list holds {0, 2, 3, 1} and its inverse {0, 3,
  // 1, 2}. They give {2, 4, 5, 3} and {2, 5, 3, 4} here, so a layer applying the inverse order
  // would fail both.
  const std::vector<std::vector<int>> orders = {
      {0, 2, 3, 1}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {0, 3, 1, 2}};
  for (const auto& o : orders) {
    SCOPED_TRACE(order_text(o));
    Layer l;
    ASSERT_EQ(l.model("Permute", order_text(o)), 1);
    Blob b = Blob::floats(in, x);
    ASSERT_EQ(l.create({&b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    cv::dnn::LayerParams lp;
    lp.set("order", cv::dnn::DictValue::arrayInt(o.data(), 4));
    const auto ref = cvdnn_ref::forward("Permute", lp, {{in, x}});
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(dims_of(l.out()), ref[0].shape);
    // A permutation moves values without arithmetic, so exact equality is right even for floats.
    EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
  }
}

TEST(PermuteLayer, MatchesTorchPermute) {
  const std::vector<int32_t> in = {1, 3, 4, 5};
  const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(in), 5);
  std::ostringstream py;
  // Nine significant digits are enough to restore a 32-bit float exactly. The script prints its
  // results with the same precision, which lets the test compare without a tolerance.
  py.precision(9);
  py << "import torch\nx = torch.tensor([";
  for (float v : x) py << v << ',';
  py << "], dtype=torch.float32).reshape(1, 3, 4, 5)\n"
     << "print(' '.join('%.9g' % v for v in x.permute(0, 2, 3, "
        "1).contiguous().flatten().tolist()))\n";
  const std::vector<float> want = direct_rig::python_floats(py.str());
  Layer l;
  ASSERT_EQ(l.model("Permute", "order:0 2 3 1"), 1);
  Blob b = Blob::floats(in, x);
  ASSERT_EQ(l.create({&b.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{1, 4, 5, 3}));
  EXPECT_EQ(direct_rig::floats_of(l.out()), want);
}

// Plain NCHW permutation of codes, the reference for the packed forms.
std::vector<int32_t> permuted(const std::vector<int32_t>& v, const std::vector<int32_t>& s,
                              const std::vector<int>& o) {
  // Output axis k takes its extent from input axis o[k], the same convention as cv::dnn and
  // PyTorch.
  std::vector<int32_t> os = {s[o[0]], s[o[1]], s[o[2]], s[o[3]]};
  std::vector<int32_t> r;
  int32_t d[4];
  for (d[0] = 0; d[0] < os[0]; ++d[0])
    for (d[1] = 0; d[1] < os[1]; ++d[1])
      for (d[2] = 0; d[2] < os[2]; ++d[2])
        for (d[3] = 0; d[3] < os[3]; ++d[3]) {
          int32_t src[4];
          // Turns an output position back into its input position. With order {0, 2, 3, 1}, output
          // {1, 2, 3, 0} comes from input {1, 0, 2, 3}; for the shape {2, 3, 4, 5} that is element
          // ((1 * 3 + 0) * 4 + 2) * 5 + 3 = 73.
          for (int k = 0; k < 4; ++k) src[o[k]] = d[k];
          r.push_back(v[(size_t)(((src[0] * s[1] + src[1]) * s[2] + src[2]) * s[3] + src[3])]);
        }
  return r;
}

// The single top carries the layer's own name, so the next layer is chained by passing that name
// as its bottom.
zrk_test::CnnLayer shape_layer(const std::string& name, const std::string& type,
                               const std::string& hyper, const std::string& bottom) {
  zrk_test::CnnLayer l;
  l.name = name;
  l.type = type;
  l.hyper = hyper;
  l.bottoms = {bottom};
  l.tops = {name};
  return l;
}

// Reshape (a view of its input) feeding Permute inside a net.
TEST(PermuteLayer, AfterReshapeInNet) {
  const std::vector<int32_t> in = {2, 3, 4, 5};
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {in};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  // Zeros keep the input's extent and -1 is inferred: 120 / (2 * 3 * 1) = 20, so Permute receives
  // {2, 3, 20, 1}.
  m.layers.push_back(shape_layer("flat", "Reshape", "dim:0 0 -1 1", "data"));
  m.layers.push_back(shape_layer("perm", "Permute", "order:0 2 1 3", "flat"));
  layer_rig::NetRun run;
  ASSERT_EQ(run.build(m, {in}), 1);
  const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(in), 17);
  ASSERT_EQ(run.run({x}), 1);
  cv::dnn::LayerParams lp;
  const int order[4] = {0, 2, 1, 3};
  lp.set("order", cv::dnn::DictValue::arrayInt(order, 4));
  // The reference starts from the reshaped extents with the original values, because a reshape
  // leaves the element order alone.
  const auto ref = cvdnn_ref::forward("Permute", lp, {{{2, 3, 20, 1}, x}});
  ASSERT_EQ(run.outputs.size(), 1u);
  EXPECT_EQ(run.outputs[0].shape, (std::vector<int32_t>{2, 20, 3, 1}));
  EXPECT_EQ(run.outputs[0].values, ref[0].values);
}

TEST(PermuteLayer, PackedInt8Exact) {
  const std::vector<int32_t> in = {2, 3, 4, 5};
  std::vector<int32_t> codes(cvdnn_ref::count_of(in));
  // 251 is prime and there are only 120 elements, so all codes differ and lie within -125 to 125.
  // A single misplaced element therefore shows.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i * 37 % 251) - 125;
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32})
    for (const std::vector<int>& o :
         std::vector<std::vector<int>>{{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 1, 3, 2}}) {
      SCOPED_TRACE(order_text(o) + (vec == CNN_VEC_ALIGN_32 ? " vec32" : " vec4"));
      Blob b = Blob::int8(in, codes, 4, vec);
      Layer l;
      // The mode argument has to agree with the blob's packing: 2 goes with 32-channel cells and 0
      // with 4-channel cells.
      ASSERT_EQ(l.model("PermuteQuantize", order_text(o), vec == CNN_VEC_ALIGN_32 ? 2 : 0), 1);
      ASSERT_EQ(l.create({&b.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().vec_align, vec);
      EXPECT_EQ(direct_rig::codes_of(l.out()), permuted(codes, in, o));
      // Channels taken from another axis get zero padding lanes.
      const cnn_blob& y = l.out();
      const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
      // Cp is the channel count rounded up to whole cells. Order {0, 2, 3, 1} gives C = 4, so Cp
      // is 4 for vec4, with no spare lane, and 32 for vec32, with lanes 4 to 31 to check.
      const int32_t C = y.shape[1], Cp = (C + L - 1) / L * L, HW = y.shape[2] * y.shape[3];
      const int8_t* d = static_cast<const int8_t*>(y.gpu_data);
      // The test on o[1] sits in the channel loop's condition, so orders that leave the channel
      // axis in place skip the padding check.
      for (int32_t n = 0; n < y.shape[0]; ++n)
        for (int32_t c = C; c < Cp && o[1] != 1; ++c)
          for (int32_t p = 0; p < HW; ++p) {
            // The two offset helpers count differently: the vec32 one takes the padded channel
            // count, the vec4 one the number of 4-channel groups.
            const int64_t at =
                L == 32 ? cnn_vec32_offset(n, c, p, Cp, HW) : cnn_vec4_offset(n, c, p, Cp / 4, HW);
            ASSERT_EQ(d[at], 0) << "channel " << c << " position " << p;
          }
    }
}

TEST(PermuteLayer, IdentityKeepsPaddingLanes) {
  const std::vector<int32_t> in = {1, 3, 2, 2};
  Blob b = Blob::int8(in, std::vector<int32_t>(12, 5), 0, CNN_VEC_ALIGN_4);
  // Three channels fill lanes 0 to 2 of each 4-byte cell, so the spare bytes are 3, 7, 11 and 15.
  // The marker differs from both the code 5 and a zero fill, so either replacement would be
  // noticed.
  for (int p = 0; p < 4; ++p) b.storage[(size_t)(p * 4 + 3)] = 0x77;  // the padding lane
  Layer l;
  ASSERT_EQ(l.model("Permute", "order:0 1 2 3", 0), 1);
  ASSERT_EQ(l.create({&b.b}), 1);
  ASSERT_EQ(l.run(), 1);
  const uint8_t* y = static_cast<const uint8_t*>(l.out().gpu_data);
  // Compares all 16 raw bytes, spare lanes included; unpacking to codes would hide those lanes.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(y[i], b.storage[(size_t)i]) << i;
}

TEST(PermuteLayer, Refusals) {
  const int32_t kModel = CNN_STATUS_MODEL_ERR;
  const struct {
    std::string type, hyper;
    int32_t st;
  } models[] = {
      {"Permute", "axis:1", CNN_STATUS_NULL_PTR}, {"Permute", "order:0 1 2", kModel},
      {"Permute", "order:0 1 1 2", kModel},       {"Permute", "order:0 1 2 4", kModel},
      {"Permute", "order:-1 1 2 3", kModel},
  };
  // All of these are refused from the text, before there is a blob. An absent order gives the
  // null-pointer status, while an order that is present but short, repeated or outside 0 to 3
  // gives the model error.
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    EXPECT_EQ(l.model(c.type, c.hyper), c.st);
  }
  {  // not one input and one output
    Layer l;
    EXPECT_EQ(l.model("Permute", "order:0 1 2 3", 2, 1), kModel);
  }
  {  // a fixed-point length other than the input's
    Layer l;
    // The text alone is acceptable, since the input's length is known only at creation. There 3
    // meets the blob's 2 and is refused.
    ASSERT_EQ(l.model("PermuteQuantize", "order:0 2 3 1,fl_layer_out:3", 0), 1);
    Blob b = Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 1), 2, CNN_VEC_ALIGN_4);
    EXPECT_EQ(l.create({&b.b}), kModel);
  }
  {  // not four axes
    Layer l;
    ASSERT_EQ(l.model("Permute", "order:0 2 3 1"), 1);
    Blob b = Blob::floats({2, 3, 4}, std::vector<float>(24, 0.0f));
    EXPECT_EQ(l.create({&b.b}), kModel);
  }
  {  // half data
    Layer l;
    ASSERT_EQ(l.model("Permute", "order:0 2 3 1"), 1);
    Blob b = Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 0.0f), CNN_DT_FLT16);
    // Creation accepts half data and the refusal comes only from the run, so both statuses are
    // pinned.
    ASSERT_EQ(l.create({&b.b}), 1);
    EXPECT_EQ(l.run(), CNN_STATUS_BAD_ARG);
  }
  {  // int8 in another packing than the layer's: refused with the instance,
     // and by the forward for an input changed after creation
    Layer l;
    ASSERT_EQ(l.model("Permute", "order:0 2 3 1", 2), 1);
    Blob b = Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 1), 0, CNN_VEC_ALIGN_4);
    EXPECT_EQ(l.create({&b.b}), CNN_STATUS_NOT_SUPPORT);
    Blob v = Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 1), 0, CNN_VEC_ALIGN_32);
    // The same layer is created again after a refused creation, so a refusal must leave it usable.
    ASSERT_EQ(l.create({&v.b}), 1);
    // Editing the caller's blob reaches the layer because creation was given its address. The
    // forward must therefore check the packing again and not rely on what creation saw.
    v.b.vec_align = CNN_VEC_ALIGN_4;
    EXPECT_EQ(l.forward(), CNN_STATUS_NOT_SUPPORT);
  }
}

TEST(AxisSwapLayer, SequenceAxisFirst) {
  const std::vector<int32_t> in = {2, 3, 1, 5};
  std::vector<float> x(30);
  // Each value equals its own index, so a wrong output names the element that was taken instead.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
  Layer l;
  ASSERT_EQ(l.model("AxisSwap", "max_width:64"), 1);
  Blob b = Blob::floats(in, x);
  ASSERT_EQ(l.create({&b.b}), 1);
  ASSERT_EQ(l.run(), 1);
  // The height of 1 disappears: the result has three axes, width, image and channel.
  EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{5, 2, 3}));
  const std::vector<float> y = direct_rig::floats_of(l.out());
  // For w = 1, n = 0, c = 2 the output index is (1 * 2 + 0) * 3 + 2 = 8 and the input index (0 * 3
  // + 2) * 5 + 1 = 11, so y[8] must be 11.
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int w = 0; w < 5; ++w)
        EXPECT_EQ(y[(size_t)((w * 2 + n) * 3 + c)], x[(size_t)((n * 3 + c) * 5 + w)]);
}

TEST(AxisSwapLayer, Refusals) {
  {
    Layer l;
    // A missing max_width gives the null-pointer status; one that is present but not a number
    // gives the model error in the next block.
    EXPECT_EQ(l.model("AxisSwap", "axis:1"), CNN_STATUS_NULL_PTR);
  }
  {
    Layer l;
    EXPECT_EQ(l.model("AxisSwap", "max_width:x"), CNN_STATUS_MODEL_ERR);
  }
  const struct {
    std::vector<int32_t> shape;
    int32_t type, st;
  } cases[] = {
      {{2, 3, 2, 5}, CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {{2, 3, 1, 5}, CNN_DT_FLT16, CNN_STATUS_NOT_SUPPORT},
  };
  // Both shapes and types are refused at creation: a height other than 1 as a model error, half
  // data as unsupported. Permute, by contrast, lets half data through until the run.
  for (const auto& c : cases) {
    Layer l;
    ASSERT_EQ(l.model("AxisSwap", "max_width:8"), 1);
    Blob b = Blob::floats(c.shape, std::vector<float>(cvdnn_ref::count_of(c.shape), 0.0f), c.type);
    EXPECT_EQ(l.create({&b.b}), c.st);
  }
  {
    Layer l;
    ASSERT_EQ(l.model("AxisSwap", "max_width:8"), 1);
    Blob b = Blob::int8({2, 3, 1, 5}, std::vector<int32_t>(30, 0), 0, CNN_VEC_ALIGN_4);
    EXPECT_EQ(l.create({&b.b}), CNN_STATUS_NOT_SUPPORT);
  }
}

}  // namespace
