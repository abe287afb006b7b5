// Unpooling, Upsample and UnpoolingQuantize: the scatter against PyTorch and
// cv::dnn, the output extent, skipped indices, the packed int8 forms and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/python_ref.h"
#include "libcnn/net/cnn_base.h"

namespace {

// Builds unpooling layers from a type name and a hyper text, feeds them a value map and an index
// map, and compares the output with PyTorch, cv::dnn or an expectation scattered by hand. The
// direct tests keep a fixed order: model takes the text, create takes the bottoms and settles the
// output shape, then run or forward computes, with 1 for success. An index counts positions inside
// one output plane, so it starts again at 0 for each sample and channel. Refused shapes, bottom
// counts and fixed-point lengths give kModelErr, refused data types and layouts kNotSupport.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Values and the max-pooling indices that PyTorch produces for them, and the
// unpooled result it expects.
TEST(UnpoolingForward, MatchesPyTorchMaxUnpool) {
  // Nine significant digits carry a float32 through text unchanged, which the exact comparison
  // below relies on. The indices, all below 8 x 10 = 80, also survive the step through float.
  const std::string script = R"(
import torch
torch.manual_seed(7)
x = torch.randn(2, 3, 8, 10)
p, idx = torch.nn.functional.max_pool2d(x, 2, 2, return_indices=True)
y = torch.nn.functional.max_unpool2d(p, idx, 2)
for t in (p, idx.float(), y):
    print(' '.join('%.9g' % v for v in t.flatten().tolist()))
)";
  const std::vector<float> all = direct_rig::python_floats(script);
  const size_t n = 2 * 3 * 4 * 5;
  // Three runs of numbers follow each other: n = 120 pooled values, 120 indices and 2 x 3 x 8 x 10
  // = 480 = 4n unpooled values, 6n in all. With fewer numbers the slices below would run past the
  // end.
  ASSERT_EQ(all.size(), n * 6);
  const std::vector<float> v(all.begin(), all.begin() + n);
  const std::vector<float> idx(all.begin() + n, all.begin() + 2 * n);
  for (const char* type : {"Unpooling", "Upsample", "UnpoolingQuantize"}) {
    SCOPED_TRACE(type);
    direct_rig::Layer l;
    ASSERT_EQ(l.model(type, "scale:2", 2, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 4, 5}, v);
    direct_rig::Blob mask = direct_rig::Blob::floats({2, 3, 4, 5}, idx);
    ASSERT_EQ(l.create({&in.b, &mask.b}), 1);
    ASSERT_EQ(l.out().shape[2], 8);
    ASSERT_EQ(l.out().shape[3], 10);
    ASSERT_EQ(l.run(), 1);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    EXPECT_EQ(got, std::vector<float>(all.begin() + 2 * n, all.end()));
  }
}

TEST(UnpoolingForward, MatchesOpenCvMaxUnpool) {
  const std::vector<int32_t> shape = {1, 2, 3, 4};
  const std::vector<float> v = cvdnn_ref::random_values(24, 3);
  // Distinct positions inside each 6 x 8 plane.
  std::vector<float> idx(24);
  // 17 shares no factor with 48, so the 12 indices of a plane never collide and the result does
  // not depend on the order of writes. Plane 0 gets 0, 17, 34, 3 and so on; plane 1 is shifted by
  // 5.
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 12; ++i) idx[p * 12 + i] = (float)((i * 17 + p * 5) % 48);
  cv::dnn::LayerParams lp;
  // cv::dnn derives the extent from the pooling it undoes: (3 - 1) x 2 + 2 = 6 rows and (4 - 1) x
  // 2 + 2 = 8 columns.
  lp.set("pool_k_h", 2);
  lp.set("pool_k_w", 2);
  lp.set("pool_stride_h", 2);
  lp.set("pool_stride_w", 2);
  lp.set("pool_pad_h", 0);
  lp.set("pool_pad_w", 0);
  const std::vector<cvdnn_ref::Tensor> ref =
      cvdnn_ref::forward("MaxUnpool", lp, {{shape, v}, {shape, idx}});
  ASSERT_EQ(ref.size(), 1u);
  direct_rig::Layer l;
  // The empty text leaves the scale at its default, which has to be 2 to match the 6 x 8
  // reference.
  ASSERT_EQ(l.model("Unpooling", "", 2, 1), 1);
  direct_rig::Blob in = direct_rig::Blob::floats(shape, v);
  direct_rig::Blob mask = direct_rig::Blob::floats(shape, idx);
  ASSERT_EQ(l.create({&in.b, &mask.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(ref[0].shape, (std::vector<int32_t>{1, 2, 6, 8}));
  EXPECT_EQ(direct_rig::floats_of(l.out()), ref[0].values);
}

// In a net: max pooling with its index output feeding the unpooling, as
// PyTorch's max_pool2d / max_unpool2d pair computes it.
TEST(UnpoolingForward, AfterMaxPoolingInANet) {
  const std::vector<int32_t> shape = {2, 3, 8, 10};
  const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(shape), 17);
  std::ostringstream py;
  // Nine digits keep the tensor in the script equal to the x fed to the net, bit for bit.
  py.precision(9);
  py << "import torch\nF = torch.nn.functional\nx = torch.tensor([";
  for (size_t i = 0; i < x.size(); ++i) py << (i ? "," : "") << x[i];
  py << "], dtype=torch.float32).reshape(2, 3, 8, 10)\n"
     << "p, idx = F.max_pool2d(x, 2, 2, return_indices=True)\n"
     << "print(' '.join('%.9g' % v for v in F.max_unpool2d(p, idx, 2).flatten().tolist()))\n";
  const std::vector<float> want = direct_rig::python_floats(py.str());
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  zrk_test::CnnLayer pool;
  pool.name = "pool";
  pool.type = "Pooling";
  pool.hyper = "kernel_h:2,kernel_w:2,stride_h:2,stride_w:2,pad_h:0,pad_w:0,pool:max";
  pool.bottoms = {"data"};
  // The second top is the index map. Its blob name joins it to the second bottom of the unpooling,
  // which takes values first and indices second.
  pool.tops = {"p", "mask"};
  zrk_test::CnnLayer up;
  up.name = "unpool";
  up.type = "Unpooling";
  up.hyper = "scale:2";
  up.bottoms = {"p", "mask"};
  up.tops = {"out"};
  m.layers = {zrk_test::cnn_input_layer({"data"}), pool, up};
  layer_rig::NetRun r;
  ASSERT_EQ(r.build(m, {shape}), 1);
  ASSERT_EQ(r.run({x}), 1);
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0].shape, shape);
  EXPECT_EQ(r.outputs[0].values, want);
}

// scale 2 with one row cut: 5 x 5 gives 9 x 10. Indices outside the plane,
// negative or not a number land nowhere; unnamed positions stay 0.
TEST(UnpoolingForward, CutRowsAndIndicesOutsideThePlane) {
  direct_rig::Layer l;
  // Each output side is the scaled side less its pad_out value: 5 x 2 - 1 = 9 rows and 5 x 2 - 0 =
  // 10 columns, so the valid positions are 0 to 89.
  ASSERT_EQ(l.model("Unpooling", "scale:2,pad_out_h:1,pad_out_w:0", 2, 1), 1);
  std::vector<float> v(25), idx(25);
  for (int i = 0; i < 25; ++i) {
    // Values start at 1, so a written position cannot be mistaken for an untouched 0.
    v[i] = (float)(i + 1);
    idx[i] = (float)(i * 3);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These replace the indices of samples 18 to 24. 90 is the first position past the plane, and
  // 89.99 + 1 = 90.99 is still outside once the fraction is cut. -0.5 belongs to sample 21 and
  // becomes position 0 when cut toward zero, so value 22 may land where sample 0 puts 1.
  const float bad[] = {90.0f, 89.99f + 1.0f, -1.0f, -0.5f, nan, 1e30f, -1e30f};
  for (int i = 0; i < 7; ++i) idx[18 + i] = bad[i];
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 5, 5}, v);
  direct_rig::Blob mask = direct_rig::Blob::floats({1, 1, 5, 5}, idx);
  ASSERT_EQ(l.create({&in.b, &mask.b}), 1);
  ASSERT_EQ(l.out().shape[2], 9);
  ASSERT_EQ(l.out().shape[3], 10);
  std::vector<float> want(90, 0.0f);
  for (int i = 0; i < 18; ++i) want[i * 3] = v[i];
  ASSERT_EQ(l.run(), 1);
  const std::vector<float> got = direct_rig::floats_of(l.out());
  // Position 0 has two writers; either may win.
  EXPECT_TRUE(got[0] == v[0] || got[0] == v[21]);
  for (int i = 1; i < 90; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

// Packed int8: the index map holds one float per byte of input 0's layout.
// Padding lanes are never written.
TEST(UnpoolingInt8, PackedFormsScatterEveryRealLane) {
  struct Case {
    int32_t hw_type, c;
  };
  // The channel counts cover a partly filled last group (5 and 6 of 8 lanes, 5 of 32, 33 of 64)
  // and a full one (8), which has no padding lane.
  for (const Case k : {Case{1, 5}, Case{1, 6}, Case{1, 8}, Case{2, 5}, Case{2, 33}}) {
    SCOPED_TRACE("hw_type " + std::to_string(k.hw_type) + " c " + std::to_string(k.c));
    const int32_t vec = k.hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
    const int N = 2, C = k.c, H = 2, W = 3, HW = H * W, OHW = 4 * HW;
    std::vector<int32_t> codes((size_t)N * C * HW);
    // 37 and 251 share no factor, so codes repeat only after 251 elements; they stay within -125
    // to 125 and fit int8.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)((i * 37) % 251) - 125;
    direct_rig::Blob in = direct_rig::Blob::int8({N, C, H, W}, codes, 3, vec);
    // Mask in the same packed layout, one float per byte.
    const size_t bytes = in.storage.size() - 128;
    std::vector<float> idx(bytes, 0.0f);
    // Steps of 5 in p give 0, 5, 10, 15, 20 and 1 modulo OHW = 24, six distinct targets, so no
    // position of a plane has two writers. The c and n terms shift the pattern, so a value
    // scattered with a neighbouring lane's index shows up in the comparison.
    auto target = [&](int n, int c, int p) { return (p * 5 + c * 7 + n) % OHW; };
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int p = 0; p < HW; ++p) idx[(size_t)in.offset(n, c, p, vec)] = (float)target(n, c, p);
    // Channels rounded up to whole groups: C = 5 gives Cp = 8 with 4 lanes and 32 with 32 lanes.
    // The mask is shaped with Cp so that it also covers the padding lanes, whose entries in idx
    // stay 0.
    const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4, Cp = (C + L - 1) / L * L;
    direct_rig::Blob mask = direct_rig::Blob::floats({N, Cp, H, W}, idx);
    direct_rig::Layer l;
    // fl_layer_out has to equal the input's length of 3, or create refuses the pair.
    ASSERT_EQ(l.model("UnpoolingQuantize", "fl_layer_out:3", 2, 1, k.hw_type), 1);
    ASSERT_EQ(l.create({&in.b, &mask.b}), 1);
    EXPECT_EQ(l.out().vec_align, vec);
    EXPECT_EQ(l.out().fl[0], 3);
    EXPECT_EQ(l.out().real_channels, C);
    // The device request covers the packed output even when 4 bytes per
    // element is less.
    EXPECT_GE(l.inst_tab[2].size, cnn_blob_data_size(&l.out()));
    // With hw_type 2 and C = 5 the packed data take 2 x 32 x 24 = 1536 bytes, while four bytes for
    // each of 2 x 5 x 24 = 240 elements come to 960.
    EXPECT_GE(l.inst_tab[2].size, 4u * (uint64_t)cnn_blob_count(&l.out()));
    ASSERT_EQ(l.run(), 1);
    std::vector<int32_t> want((size_t)N * C * OHW, 0);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int p = 0; p < HW; ++p)
          want[((size_t)n * C + c) * OHW + target(n, c, p)] = codes[((size_t)n * C + c) * HW + p];
    EXPECT_EQ(direct_rig::codes_of(l.out()), want);
    // Padding lanes of every group stay 0.
    const int8_t* o = static_cast<const int8_t*>(l.out().gpu_data);
    direct_rig::Blob view;
    view.b = l.out();
    for (int n = 0; n < N; ++n)
      for (int c = C; c < Cp; ++c)
        for (int p = 0; p < OHW; ++p) {
          // The two helpers count channels differently: the 32-lane one takes the padded channel
          // count, the 4-lane one the number of groups.
          const int64_t at = vec == CNN_VEC_ALIGN_32
                                 ? cnn_vec32_offset(n, c, p, Cp, OHW)
                                 : cnn_vec4_offset(n, c, p, Cp / 4, OHW);
          ASSERT_EQ(o[at], 0) << n << " " << c << " " << p;
        }
  }
}

// Each model here is accepted with 1. The refusals come from create, which is the first to see the
// bottoms, and in the last block from forward as well.
TEST(UnpoolingRefusals, ShapesTypesAndLayouts) {
  const std::vector<float> zeros(64, 0.0f);
  {  // fp16 would only be cleared
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Unpooling", "", 2, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 2}, zeros, CNN_DT_FLT16);
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 1, 2, 2}, zeros);
    EXPECT_EQ(l.create({&in.b, &mask.b}), kNotSupport);
  }
  {  // one input
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Unpooling", "", 1, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 2}, zeros);
    EXPECT_EQ(l.create({&in.b}), kModelErr);
  }
  {  // an index map shorter than input 0
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Unpooling", "", 2, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 2, 2}, zeros);
    // Four indices stand against eight values, so a scatter over input 0 would read past the end
    // of the map.
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 1, 2, 2}, zeros);
    EXPECT_EQ(l.create({&in.b, &mask.b}), kModelErr);
  }
  {  // 3-D input
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Unpooling", "", 2, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 2}, zeros);
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 2, 2}, zeros);
    EXPECT_EQ(l.create({&in.b, &mask.b}), kModelErr);
  }
  {  // input length differs from the stored output length
    direct_rig::Layer l;
    ASSERT_EQ(l.model("UnpoolingQuantize", "fl_layer_out:4", 2, 1, 1), 1);
    direct_rig::Blob in = direct_rig::Blob::int8({1, 4, 1, 1}, {1, 2, 3, 4}, 3, CNN_VEC_ALIGN_4);
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 4, 1, 1}, zeros);
    EXPECT_EQ(l.create({&in.b, &mask.b}), kModelErr);
  }
  struct Int8Case {
    int32_t hw_type, format;
  };
  // No packing selected, and int8 data not in a packed layout: refused with
  // the instance, and by the forward for an input changed behind it.
  for (const Int8Case k : {Int8Case{0, CNN_FORMAT_NCHW_VEC}, Int8Case{1, CNN_FORMAT_NCHW}}) {
    SCOPED_TRACE("hw_type " + std::to_string(k.hw_type));
    direct_rig::Layer l;
    ASSERT_EQ(l.model("UnpoolingQuantize", "", 2, 1, k.hw_type), 1);
    direct_rig::Blob in = direct_rig::Blob::int8({1, 4, 1, 1}, {1, 2, 3, 4}, 3, CNN_VEC_ALIGN_4);
    in.b.format = k.format;
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 4, 1, 1}, zeros);
    EXPECT_EQ(l.create({&in.b, &mask.b}), kNotSupport);
    direct_rig::Blob plain = direct_rig::Blob::floats({1, 4, 1, 1}, zeros);
    // A float input passes create under the same model, so an instance exists before the int8 blob
    // takes its place.
    ASSERT_EQ(l.create({&plain.b, &mask.b}), 1);
    // create was given the address of plain.b, so overwriting the blob in place changes what the
    // instance sees. The copied header points to the data of in, which must outlive the forward
    // call.
    plain.b = in.b;
    EXPECT_EQ(l.forward(), kNotSupport);
  }
}

}  // namespace
