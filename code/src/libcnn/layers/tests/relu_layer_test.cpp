// ReLU, ReLU3D and ReLU_None: in place against a separate output, the leaky
// form, NaN, half data, int8 vec layouts with their fixed-point words,
// padded planes, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int32_t kBadArg = (int32_t)0x80000003;

// Zero and NaN both take the second branch: NaN times any slope stays NaN, and a negative input at
// slope 0 gives -0, which compares equal to 0.
float rule(float x, float slope) { return x > 0.0f ? x : x * slope; }

std::vector<float> values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (float)((int64_t)(i * 37) % 23 - 11) / 4.0f;
  return v;
}

// The caller has to keep the returned buffer alive for as long as a blob points at its data.
std::unique_ptr<GuardBuffer> floats(const std::vector<float>& v) {
  auto b = std::make_unique<GuardBuffer>(v.size() * 4, 4);
  std::memcpy(b->data(), v.data(), v.size() * 4);
  return b;
}

// std::to_string writes six decimals, so 0.1 goes in as "0.100000"; a slope finer than that would
// differ from the one the test computes with.
std::string slope_text(float slope) { return "negative_slope:" + std::to_string(slope); }

// Input -> identity pooling "pool" -> rectifier "act": the pooling output
// is read back beside the rectifier's.
TEST(ReluNet, InPlaceRewritesTheProducerReluNoneKeepsIt) {
  struct Case {
    const char* type;
    float slope;
    bool in_place;
  } const cases[] = {
      {"ReLU", 0.0f, true},
      {"ReLU", 0.1f, true},
      {"ReLU_None", 0.0f, false},
      {"ReLU_None", 0.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " slope " + std::to_string(c.slope));
    zrk_test::CnnModel m;
    m.input_num = 1;
    m.input_shapes = {{2, 3, 5, 7}};
    zrk_test::CnnLayer pool;
    pool.name = "pool";
    pool.type = "Pooling";
    // A 1 x 1 maximum at stride 1 copies its input, so "p" can differ from the input only if the
    // rectifier wrote into it.
    pool.hyper = "kernel_size:1,stride:1,pool:max";
    pool.bottoms = {"data"};
    pool.tops = {"p"};
    zrk_test::CnnLayer act;
    act.name = "act";
    act.type = c.type;
    act.hyper = slope_text(c.slope);
    act.bottoms = {"p"};
    act.tops = {"y"};
    m.layers = {zrk_test::cnn_input_layer({"data"}), pool, act};
    layer_rig::NetRun r;
    // The two pairs select the first top of layer 1, the pooling, and of layer 2, the rectifier;
    // outputs[0] and outputs[1] follow that order.
    ASSERT_EQ(r.build(m, {{2, 3, 5, 7}}, {{1, 0}, {2, 0}}), 1);
    const std::vector<float> x = values(2 * 3 * 5 * 7);
    ASSERT_EQ(r.run({x}), 1);
    ASSERT_EQ(r.outputs.size(), 2u);
    const std::vector<float>& produced = r.outputs[0].values;
    const std::vector<float>& y = r.outputs[1].values;
    ASSERT_EQ(y.size(), x.size());
    ASSERT_EQ(produced.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_FLOAT_EQ(y[i], rule(x[i], c.slope)) << i;
      // In place, "p" and "y" share memory, so the pooling output reads back rectified; for
      // ReLU_None it must still hold the input.
      ASSERT_FLOAT_EQ(produced[i], c.in_place ? y[i] : x[i]) << i;
    }
  }
}

// Float forms on the direct rig: the element rule, where the result lands,
// NaN at slope 0, and 5-D blobs (ReLU3D and ReLU_None cover every axis, and
// apply their slope).
TEST(ReluForward, FloatFormsFollowTheRule) {
  struct Case {
    const char* type;
    float slope;
    std::vector<int32_t> dims;
    bool nan;  // a NaN input must stay NaN
  } const cases[] = {
      {"ReLU", 0.0f, {2, 3, 4, 5}, true},      {"ReLU", 0.1f, {2, 3, 4, 5}, true},
      {"ReLU_None", 0.0f, {1, 5, 3, 3}, true}, {"ReLU_None", 0.1f, {1, 5, 3, 3}, true},
      {"ReLU3D", 0.0f, {1, 2, 3, 4, 5}, false}, {"ReLU3D", 0.1f, {2, 3, 2, 3, 3}, true},
      {"ReLU", 0.0f, {1, 2, 3, 4, 5}, false},  {"ReLU3D", 0.0f, {2, 3, 4, 5}, false},
      {"ReLU_None", 0.0f, {2, 3, 2, 3, 5}, true}, {"ReLU_None", 0.1f, {1, 2, 3, 4, 5}, true},
      {"ReLU", 0.0f, {1, 1, 1, 1}, false},     {"ReLU", 0.1f, {1, 1, 1, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " slope " + std::to_string(c.slope) + " dims " +
                 std::to_string(c.dims.size()));
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, slope_text(c.slope)), 1);
    size_t count = 1;
    for (int32_t d : c.dims) count *= (size_t)d;
    std::vector<float> x = values(count);
    if (c.nan) x[count / 2] = NAN;
    // The buffer gets a copy, because the in-place types overwrite it; expected values come from
    // the untouched x.
    auto buf = floats(x);
    cnn_blob in = direct_rig::blob(c.dims, CNN_DT_FLT32);
    in.gpu_data = buf->data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const bool in_place = std::string(c.type) != "ReLU_None";
    // The shared or separate address is checked itself, since equal values alone would not show
    // where the result landed.
    EXPECT_EQ(l.out().gpu_data == in.gpu_data, in_place);
    const float* y = static_cast<const float*>(l.out().gpu_data);
    const float* src = buf->as<float>();
    for (size_t i = 0; i < count; ++i) {
      // NaN equals nothing, itself included, so it needs its own check and must skip the
      // comparisons below.
      if (std::isnan(x[i])) {
        EXPECT_TRUE(std::isnan(y[i])) << i;
        continue;
      }
      ASSERT_FLOAT_EQ(y[i], rule(x[i], c.slope)) << i;
      if (!in_place) {
        ASSERT_EQ(src[i], x[i]) << "input changed at " << i;
      }
    }
  }
}

// Half data at slope 0 on the dnn road, against a double reference.
TEST(ReluForward, HalfDataWithinOneHalfStep) {
  for (const char* type : {"ReLU", "ReLU_None"}) {
    SCOPED_TRACE(type);
    direct_rig::Layer l;
    ASSERT_EQ(l.model(type, ""), 1);
    const std::vector<float> x = values(3 * 4 * 5);
    auto buf = std::make_unique<GuardBuffer>(x.size() * 2, 2);
    // The factor 1.37 moves the quarter steps, which a half holds exactly, to values that have to
    // be rounded.
    for (size_t i = 0; i < x.size(); ++i) buf->as<uint16_t>()[i] = cnn_float_to_half(x[i] * 1.37f);
    cnn_blob in = direct_rig::blob({1, 3, 4, 5}, CNN_DT_FLT16);
    in.gpu_half_data = buf->data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const uint16_t* y = static_cast<const uint16_t*>(l.out().gpu_half_data);
    for (size_t i = 0; i < x.size(); ++i) {
      const double want = std::max(0.0, (double)x[i] * 1.37);
      // The tolerance is one unit in the last place of a half, which has 10 fraction bits: 3.7675
      // lies in [2, 4), so the step is 2^(1-10), about 0.002. The floor of 1e-4 keeps the
      // logarithm finite for a wanted 0 and gives 2^-24, the smallest positive half.
      const double step = std::ldexp(1.0, std::ilogb(std::max(std::fabs(want), 1e-4)) - 10);
      ASSERT_NEAR(cnn_half_to_float(y[i]), want, step) << i;
    }
  }
}

// The vec layouts: every byte, padding lanes included, becomes max(q, 0);
// the fixed-point description passes unchanged. Buffers are exactly the
// packed size.
TEST(ReluForward, Int8VecLayoutsKeepLanesAndFixedPointWords) {
  struct Case {
    const char* type;
    int32_t hw_type;
    int32_t c;
  } const cases[] = {
      {"ReLU", 0, 3}, {"ReLU", 0, 8}, {"ReLU", 2, 35}, {"ReLU", 2, 32},
      {"ReLU_None", 0, 3}, {"ReLU_None", 2, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " hw " + std::to_string(c.hw_type) + " c " +
                 std::to_string(c.c));
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, "", c.hw_type), 1);
    const int32_t lanes = c.hw_type == 2 ? 32 : 4;
    const int32_t N = 2, H = 3, W = 5;
    // Channels are rounded up to whole groups of lanes: 3 channels in groups of 4 take 2 * 4 * 3 *
    // 5 = 120 bytes, 35 in groups of 32 take 2 * 64 * 3 * 5 = 1920.
    const size_t bytes = (size_t)N * ((c.c + lanes - 1) / lanes * lanes) * H * W;
    GuardBuffer buf(bytes);
    std::vector<int8_t> x(bytes);
    // 53 is odd, so any 256 consecutive bytes run through every int8 value, -128 included; the
    // smallest case has only 120 bytes and sees part of them.
    for (size_t i = 0; i < bytes; ++i) x[i] = (int8_t)((int64_t)(i * 53) % 256 - 128);
    // Padding lanes hold arbitrary bytes too: every byte follows the rule.
    std::memcpy(buf.data(), x.data(), bytes);
    cnn_blob in = direct_rig::blob({N, c.c, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    in.vec_align = c.hw_type == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
    in.gpu_data = buf.data();
    // The lengths differ from each other and one is negative, so a swapped, cleared or
    // sign-stripped word would be noticed in the output.
    in.fl_num = 2;
    in.fl[0] = 5;
    in.fl[1] = -3;
    in.fl_end[0] = 7;
    in.real_channels = c.c;
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().fl_num, 2);
    EXPECT_EQ(l.out().fl[0], 5);
    EXPECT_EQ(l.out().fl[1], -3);
    EXPECT_EQ(l.out().fl_end[0], 7);
    EXPECT_EQ(l.out().real_channels, c.c);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    const int8_t* y = static_cast<const int8_t*>(l.out().gpu_data);
    // The comparison uses x and not the buffer, which ReLU has overwritten by now.
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(y[i], x[i] > 0 ? x[i] : 0) << i;
  }
}

// A padded (1, 8, 10, 10) blob with pads 1 and 2 is rectified over planes
// of 12 x 14, margins included.
TEST(ReluForward, PaddedPlanesIncludeTheirMargins) {
  for (const char* type : {"ReLU", "ReLU_None"}) {
    SCOPED_TRACE(type);
    direct_rig::Layer l;
    ASSERT_EQ(l.model(type, ""), 1);
    // Each plane is 10 + 2 * 1 high and 10 + 2 * 2 wide, 1344 floats in all. Since every value
    // starts at -1.5, a margin that was skipped would still read -1.5 at the end.
    const size_t count = 8 * 12 * 14;
    std::vector<float> x(count, -1.5f);
    auto buf = floats(x);
    cnn_blob in = direct_rig::blob({1, 8, 10, 10}, CNN_DT_FLT32, CNN_FORMAT_NCHW_PAD);
    in.pad = cnn_blob_pad{1, 2, 0};
    in.gpu_data = buf->data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().pad.pad_h, 1);
    EXPECT_EQ(l.out().pad.pad_w, 2);
    const float* y = static_cast<const float*>(l.out().gpu_data);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(y[i], 0.0f) << i;
  }
}

// A refusal can come at two points. Rows with at_create must fail when the instance is made; the
// others must be created successfully and fail only when run, so the stage is tested along with
// the code.
TEST(ReluForward, Refusals) {
  struct Case {
    const char* type;
    const char* text;
    int32_t data_type, format;
    int32_t want;
    bool at_create = false;  // refused with the instance, else by the forward
  } const cases[] = {
      {"ReLU", "negative_slope:0.1", CNN_DT_FLT16, CNN_FORMAT_NCHW, kBadArg},
      {"ReLU", "negative_slope:0.1", CNN_DT_INT8, CNN_FORMAT_NCHW_VEC, kNotSupport, true},
      {"ReLU", "negative_slope:nan", CNN_DT_INT8, CNN_FORMAT_NCHW_VEC, kNotSupport, true},
      {"ReLU", "negative_slope:0.1", 7, CNN_FORMAT_NCHW, kBadArg},
      {"ReLU_None", "negative_slope:0.1", CNN_DT_FLT16, CNN_FORMAT_NCHW, kBadArg},
      {"ReLU_None", "negative_slope:0.1", CNN_DT_INT8, CNN_FORMAT_NCHW_VEC, kNotSupport, true},
      {"ReLU3D", "", CNN_DT_FLT32, CNN_FORMAT_NCHW_PAD, kNotSupport, true},
      {"ReLU", "", CNN_DT_INT8, CNN_FORMAT_NCHW, kNotSupport},  // bytes are not halves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text + " type " + std::to_string(c.data_type));
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, c.text), 1);
    GuardBuffer buf(2 * 32 * 4 * 4 * 4);
    cnn_blob in = direct_rig::blob({2, 3, 4, 4}, c.data_type, c.format);
    // Both data pointers are set whatever the type, so a null pointer cannot be the reason for a
    // refusal.
    in.gpu_data = buf.data();
    in.gpu_half_data = buf.data();
    in.vec_align = CNN_VEC_ALIGN_4;
    if (c.at_create) {
      EXPECT_EQ(l.create({&in}), c.want);
      // The forward keeps the guard for an input changed behind it (an int8
      // one is refused by the reshape before it).
      const cnn_blob given = in;
      // The same blob is passed off as plain float data to get an instance, then its real type and
      // format are put back. This works because the layer was given the blob's address and sees
      // the later change.
      in.format = CNN_FORMAT_NCHW;
      in.type = CNN_DT_FLT32;
      ASSERT_EQ(l.create({&in}), 1);
      in.format = given.format;
      in.type = given.type;
      // The padded float input goes straight to the forward, so that the forward's own check has
      // to return the code.
      EXPECT_EQ(given.type == CNN_DT_INT8 ? l.run() : l.forward(), c.want);
      continue;
    }
    ASSERT_EQ(l.create({&in}), 1);
    EXPECT_EQ(l.run(), c.want);
  }
}

TEST(ReluModel, TextAndBlobCountRefusals) {
  for (const char* type : {"ReLU", "ReLU3D", "ReLU_None"}) {
    SCOPED_TRACE(type);
    direct_rig::Layer bad;
    // A slope that is no number already fails when the model is made, before any blob is seen.
    EXPECT_EQ(bad.model(type, "negative_slope:abc"), kModelErr);
    direct_rig::Layer l;
    // A key the layer does not use is no error, so the model exists and the refusals below come
    // from create.
    ASSERT_EQ(l.model(type, "bias:2"), 1);  // no slope: 0
    cnn_blob a = direct_rig::blob({1, 2, 3, 3}, CNN_DT_FLT32);
    cnn_blob b = a;
    // Two blobs, no blob, and one blob with a count of 2 are all refused with the model error.
    EXPECT_EQ(l.create({&a, &b}, 2), kModelErr);
    EXPECT_EQ(l.create({}, 0), kModelErr);
    EXPECT_EQ(l.create({&a}, 2), kModelErr);
  }
}

}  // namespace
