// Concat: float joins against cv::dnn, int8 channel joins exact against a
// double reference of the rescale and trim, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using cvdnn_ref::count_of;

// Joins blobs with the Concat layer and checks values, output descriptor and status codes. The
// cv::dnn comparison wraps the layer in a small net, made by concat_model from one input layer and
// one Concat, and runs it through NetRun. The other tests build blobs by hand and take a single
// layer through model, create and forward in that order. Integer expectations come from rescale,
// which maps an input code from its own fraction length to the output's. The refusal test walks
// the same three stages, since a bad setup is turned down at the first stage that can see it.
zrk_test::CnnModel concat_model(const std::vector<std::vector<int32_t>>& shapes,
                                const std::string& hyper) {
  zrk_test::CnnModel m;
  m.input_num = (int32_t)shapes.size();
  m.input_shapes = shapes;
  std::vector<std::string> tops;
  for (size_t i = 0; i < shapes.size(); ++i) tops.push_back("in" + std::to_string(i));
  m.layers.push_back(zrk_test::cnn_input_layer(tops));
  zrk_test::CnnLayer c;
  c.name = "concat";
  c.type = "Concat";
  c.hyper = hyper;
  c.bottoms = tops;
  c.tops = {"out"};
  m.layers.push_back(c);
  return m;
}

TEST(ConcatLayer, MatchesCvDnn) {
  const struct {
    std::vector<std::vector<int32_t>> shapes;
    int axis;
    std::vector<int32_t> want;
  } cases[] = {
      {{{2, 3, 4, 4}, {2, 5, 4, 4}}, 1, {2, 8, 4, 4}},
      {{{2, 3, 4, 4}, {1, 3, 4, 4}}, 0, {3, 3, 4, 4}},
      {{{2, 3, 1, 5}, {2, 3, 4, 5}, {2, 3, 2, 5}}, 2, {2, 3, 7, 5}},
      {{{1, 7, 3, 3}, {1, 7, 3, 2}}, 3, {1, 7, 3, 5}},
  };
  // The joined extent is the sum of the inputs' extents on that axis while the others stay equal:
  // heights 1, 4 and 2 give 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(concat_model(c.shapes, "axis:" + std::to_string(c.axis)), c.shapes), 1);
    std::vector<std::vector<float>> xs;
    std::vector<cvdnn_ref::Tensor> ins;
    for (size_t i = 0; i < c.shapes.size(); ++i) {
      // Every input gets its own seed, so swapping two inputs or reading one twice changes the
      // result.
      xs.push_back(cvdnn_ref::random_values(count_of(c.shapes[i]), 11 + (uint32_t)i));
      ins.push_back({c.shapes[i], xs.back()});
    }
    ASSERT_EQ(run.run(xs), 1);
    cv::dnn::LayerParams lp;
    lp.set("axis", c.axis);
    const auto ref = cvdnn_ref::forward("Concat", lp, ins);
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape, c.want);
    // A join only moves values, so the floats must be equal exactly, with no tolerance.
    EXPECT_EQ(run.outputs[0].values, ref[0].values);
  }
  // Per image: 48 values of the first input, then 80 of the second.
  layer_rig::NetRun run;
  ASSERT_EQ(
      run.build(concat_model({{2, 3, 4, 4}, {2, 5, 4, 4}}, "axis:1"), {{2, 3, 4, 4}, {2, 5, 4, 4}}),
      1);
  // The two value ranges do not overlap (0 to 95, and 1000 up), so an output value tells which
  // input and which element it came from.
  std::vector<float> a(96), b(160);
  for (size_t i = 0; i < a.size(); ++i) a[i] = (float)i;
  for (size_t i = 0; i < b.size(); ++i) b[i] = 1000.0f + (float)i;
  ASSERT_EQ(run.run({a, b}), 1);
  const std::vector<float>& o = run.outputs[0].values;
  EXPECT_EQ(o[47], 47.0f);
  EXPECT_EQ(o[48], 1000.0f);
  // Image 1 starts at 8 * 16 = 128 and goes on with a[48]. After its 48 values comes b[80], which
  // is 1080.
  EXPECT_EQ(o[128], 48.0f);
  EXPECT_EQ(o[128 + 48], 1080.0f);
}

// floor(clamp(q * 2^(fl_out - fl_in), -127 - ext, 127) + 0.5) in double.
int32_t rescale(int32_t q, int32_t fl_in, int32_t fl_out, int32_t ext) {
  double v = q * std::ldexp(1.0, fl_out - fl_in);
  // The clamp comes before the rounding. Code 100 going from length 3 to 4 becomes 200 and then
  // 127; code -128 becomes -256, then -127 with ext 0 or -128 with ext 1.
  v = std::fmin(std::fmax(v, -127.0 - ext), 127.0);
  // Halves round towards plus infinity: going from length 6 to 4, code 6 is 1.5 and gives 2, while
  // -6 is -1.5 and gives -1.
  return (int32_t)std::floor(v + 0.5);
}

TEST(ConcatLayer, Int8ChannelsExact) {
  const int32_t H = 3, W = 5, HW = H * W;
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (int32_t ext : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " ext " << ext);
      std::vector<int32_t> ca, cb;
      // The factors 37 and 53 are odd, so no code repeats within an input and the codes spread
      // over the int8 range, from values that saturate to values that need rounding.
      for (int i = 0; i < 3 * HW; ++i) ca.push_back((i * 37) % 256 - 128);
      for (int i = 0; i < 6 * HW; ++i) cb.push_back((i * 53 + 7) % 256 - 128);
      // fl 3 into 4 doubles (saturating), fl 6 into 4 halves (rounding).
      direct_rig::Blob a = direct_rig::Blob::int8({1, 3, H, W}, ca, 3, vec);
      direct_rig::Blob b = direct_rig::Blob::int8({1, 6, H, W}, cb, 6, vec);
      direct_rig::Layer l;
      // The list 5,4 must resolve to its smaller entry, 4, which is the output length used in the
      // expectations below.
      const std::string hyper = "axis:1,fl_layer_out:5,4,negative_expand:" + std::to_string(ext);
      ASSERT_EQ(l.model("ConcatQuantize", hyper, 2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 1), 1);
      ASSERT_EQ(l.create({&a.b, &b.b}), 1);
      EXPECT_EQ(l.out().fl[0], 4);
      ASSERT_EQ(l.forward(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(l.out().vec_align, vec);
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      ASSERT_EQ(got.size(), (size_t)9 * HW);
      // Three channels fill neither a group of 4 nor one of 32, so output channel 3, the first of
      // b, has to land in the group that a began. Copying whole groups would fail here.
      for (int c = 0; c < 9; ++c)
        for (int p = 0; p < HW; ++p) {
          const int32_t want =
              c < 3 ? rescale(ca[c * HW + p], 3, 4, ext) : rescale(cb[(c - 3) * HW + p], 6, 4, ext);
          ASSERT_EQ(got[c * HW + p], want) << "channel " << c << " position " << p;
        }
      // Padding lanes of the output stay 0.
      const int8_t* d = static_cast<const int8_t*>(l.out().gpu_data);
      // The view takes over the output's descriptor just for its offset arithmetic; the bytes are
      // read through d.
      direct_rig::Blob view;
      view.b = l.out();
      // Nine channels round up to 12 in groups of four, or to one full group of 32.
      const int32_t Cp = vec == CNN_VEC_ALIGN_32 ? 32 : 12;
      for (int c = 9; c < Cp; ++c) ASSERT_EQ(d[view.offset(0, c, 0, vec)], 0) << c;
    }
  }
}

TEST(ConcatLayer, Int8ConversionsAndFloatOut) {
  const int32_t HW = 4;
  // Going from length 2 to 3 doubles the codes, so 100 and -100 saturate at 127 and -127 while the
  // small ones stay exact.
  std::vector<int32_t> ca = {100, -100, 5, -6, 7, 8, -9, 10, 11, -12, 13, 14};
  std::vector<float> fb(2 * HW);
  for (int i = 0; i < 2 * HW; ++i) fb[i] = 0.3f * (float)(i - 3);
  // A vec4 input into a vec32 layer and a float input are converted first.
  direct_rig::Blob a = direct_rig::Blob::int8({1, 3, 2, 2}, ca, 2, CNN_VEC_ALIGN_4);
  direct_rig::Blob b = direct_rig::Blob::floats({1, 2, 2, 2}, fb);
  direct_rig::Layer l;
  // No axis is given, and the expectations below need the join to fall on channels.
  ASSERT_EQ(l.model("Concat", "fl_layer_out:3", 2, 1, 2), 1);
  ASSERT_EQ(l.create({&a.b, &b.b}), 1);
  ASSERT_EQ(l.forward(), 1);
  EXPECT_EQ(a.b.vec_align, CNN_VEC_ALIGN_4) << "the producer's blob keeps its packing";
  const std::vector<int32_t> got = direct_rig::codes_of(l.out());
  for (int c = 0; c < 5; ++c)
    for (int p = 0; p < HW; ++p) {
      int32_t want;
      if (c < 3) {
        want = rescale(ca[c * HW + p], 2, 3, 0);
      } else {
        // Length 3 means a factor of 8: the first float, -0.9, becomes -7.2 and rounds to code -7.
        const double v = std::fmin(std::fmax((double)(fb[(c - 3) * HW + p] * 8.0f), -127.0), 127.0);
        want = (int32_t)std::floor(v + 0.5);
      }
      ASSERT_EQ(got[c * HW + p], want) << c << " " << p;
    }

  // quanti_out 0: floats, the int8 input unzipped.
  direct_rig::Layer f;
  ASSERT_EQ(f.model("Concat", "quanti_out:0", 2, 1, 1), 1);
  direct_rig::Blob a4 = direct_rig::Blob::int8({1, 3, 2, 2}, ca, 2, CNN_VEC_ALIGN_4);
  ASSERT_EQ(f.create({&a4.b, &b.b}), 1);
  ASSERT_EQ(f.forward(), 1);
  EXPECT_EQ(f.out().type, CNN_DT_FLT32);
  const std::vector<float> out = direct_rig::floats_of(f.out());
  // Length 2 means a division by 4, which is exact in float, so equality can be asked for.
  for (int i = 0; i < 3 * HW; ++i) EXPECT_EQ(out[i], (float)ca[i] / 4.0f) << i;
  for (int i = 0; i < 2 * HW; ++i) EXPECT_EQ(out[3 * HW + i], fb[i]) << i;
}

TEST(ConcatLayer, SmallestOutputLengthOfTheList) {
  std::vector<int32_t> z(4, 0);
  direct_rig::Blob a = direct_rig::Blob::int8({1, 1, 2, 2}, z, 0, 2);
  direct_rig::Blob b = direct_rig::Blob::int8({1, 1, 2, 2}, z, 0, 2);
  direct_rig::Blob c = direct_rig::Blob::int8({1, 1, 2, 2}, z, 0, 2);
  direct_rig::Layer l;
  // The smallest entry sits in the middle, so taking the first or the last of the list would fail.
  ASSERT_EQ(l.model("Concat", "fl_layer_out:5,4,6", 3, 1), 1);
  ASSERT_EQ(l.create({&a.b, &b.b, &c.b}), 1);
  EXPECT_EQ(l.out().fl[0], 4);
}

TEST(ConcatLayer, Refusals) {
  const struct {
    std::string hyper;
    int inputs, outputs;
  } models[] = {{"axis:5", 2, 1}, {"axis:-1", 2, 1},      {"axis:1", 1, 1},
                {"axis:1", 2, 2}, {"quanti_out:x", 2, 1}, {"fl_layer_out:x", 2, 1}};
  // These are refused from the hyper string and the blob counts alone, before a shape is known.
  for (const auto& m : models) {
    SCOPED_TRACE(m.hyper);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Concat", m.hyper, m.inputs, m.outputs), (int32_t)0x80000031);
  }
  const struct {
    std::vector<int32_t> a, b;
    int axis;
    int32_t status;
  } shapes[] = {
      {{2, 3, 4, 4}, {2, 3, 4, 5}, 1, (int32_t)0x80000031},  // differ off the axis
      {{2, 3, 4, 4}, {2, 3, 4, 4}, 3, 1},
      {{2, 3, 1, 1}, {2, 5}, 1, 1},  // input 0 flat: ranks may differ
      {{2, 3, 2, 1}, {2, 5}, 1, (int32_t)0x80000031},
  };
  // Rows with status 1 mark the limit of the rule. A 2x3x1x1 input holds one value per channel and
  // joins a 2x5 one to 8 per image; 2x3x2x1 holds two per channel and does not.
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.axis);
    direct_rig::Blob a = direct_rig::Blob::floats(s.a, std::vector<float>(count_of(s.a), 1.0f));
    direct_rig::Blob b = direct_rig::Blob::floats(s.b, std::vector<float>(count_of(s.b), 2.0f));
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Concat", "axis:" + std::to_string(s.axis), 2, 1), 1);
    EXPECT_EQ(l.create({&a.b, &b.b}), s.status);
  }
  // Axis beyond input 0's dimensions; packed data joins only on channels.
  direct_rig::Blob a = direct_rig::Blob::floats({2, 3}, std::vector<float>(6, 1.0f));
  direct_rig::Blob b = direct_rig::Blob::floats({2, 3}, std::vector<float>(6, 1.0f));
  direct_rig::Layer l;
  // Axis 2 passes the model stage because the rank is still unknown there; create sees two
  // dimensions and refuses.
  ASSERT_EQ(l.model("Concat", "axis:2", 2, 1), 1);
  EXPECT_EQ(l.create({&a.b, &b.b}), (int32_t)0x80000031);
  std::vector<int32_t> z(8, 0);
  direct_rig::Blob p = direct_rig::Blob::int8({1, 2, 2, 2}, z, 0, 2);
  direct_rig::Blob q = direct_rig::Blob::int8({1, 2, 2, 2}, z, 0, 2);
  direct_rig::Layer h;
  ASSERT_EQ(h.model("Concat", "axis:2", 2, 1), 1);
  EXPECT_EQ(h.create({&p.b, &q.b}), (int32_t)0x86004E21);
  // Refused with the instance as the forward would: a zipped or padded
  // join, and plain maps of two types; channels of packed maps still join.
  direct_rig::Blob f = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob half = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f),
                                                   CNN_DT_FLT16);
  // Only the format field is changed, so the refusal has to come from the descriptor and not from
  // the data.
  direct_rig::Blob zip = f;
  zip.b.format = CNN_FORMAT_NCHW_ZIP;
  const struct {
    const char* what;
    cnn_blob *a, *b;
    int32_t status;
  } joins[] = {{"zipped", &zip.b, &zip.b, (int32_t)0x86004E21},
               {"fp32 and fp16", &f.b, &half.b, (int32_t)0x86004E21},
               {"packed on channels", &p.b, &q.b, 1}};
  for (const auto& j : joins) {
    SCOPED_TRACE(j.what);
    direct_rig::Layer c;
    ASSERT_EQ(c.model("Concat", "axis:1", 2, 1), 1);
    EXPECT_EQ(c.create({j.a, j.b}), j.status);
  }
  // The forward keeps the guard for inputs changed behind it.
  direct_rig::Layer g;
  ASSERT_EQ(g.model("Concat", "axis:1", 2, 1), 1);
  // A second descriptor is needed so that its type can change without touching the first. The
  // layer was given pointers, so the forward sees the new type.
  direct_rig::Blob f2 = f;
  ASSERT_EQ(g.create({&f.b, &f2.b}), 1);
  f2.b.type = CNN_DT_FLT16;
  EXPECT_EQ(g.forward(), (int32_t)0x86004E21);
}

}  // namespace
