// Power: fp32 and int8 (vec4 and vec32) against a double reference, the
// int8 output description and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

// The tests run single Power layers through the direct rig and compare each result with a value
// worked out in double precision. Each test loads the hyper text with model(), binds blobs with
// create(), then calls run() and reads l.out(). A status of 1 means success, and the refusal table
// expects one of the two negative statuses below. The layer keeps pointers to the caller's blobs,
// so a blob must outlive its layer, and the refusal test edits one after create() to reach the
// forward's own check.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

TEST(PowerForward, Fp32MatchesDoubleReference) {
  struct Case {
    const char* text;
    int power;
    double scale, shift;
    float lo;  // smallest input: bases stay positive when power != 1
  };
  // The lower input limits keep the powered bases above zero: 0.5 * -3 + 2 = 0.5 for the square,
  // 0.25 for the cube and 1.5 for the reciprocal. The empty text checks the defaults, power 1,
  // scale 1 and shift 0.
  const Case cases[] = {
      {"power:1,scale:2.5,shift:-0.75", 1, 2.5, -0.75, -3.0f},
      {"", 1, 1.0, 0.0, -3.0f},
      {"power:2,scale:0.5,shift:2", 2, 0.5, 2.0, -3.0f},
      {"power:3,scale:1.5,shift:0.25", 3, 1.5, 0.25, 0.0f},
      {"power:-1,shift:1", -1, 1.0, 1.0, 0.5f},
  };
  const std::vector<int32_t> shape{2, 3, 4, 5};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const std::vector<float> x =
        cvdnn_ref::random_values(cvdnn_ref::count_of(shape), 3, k.lo, 3.0f);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Power", k.text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(shape, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    ASSERT_EQ(got.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double want = std::pow(x[i] * k.scale + k.shift, k.power);
      // The tolerance is relative above 1 and absolute below it. At x = 3 the cube gives 4.75^3,
      // about 107.2, and allows about 0.001.
      EXPECT_NEAR(got[i], want, 1e-5 * std::max(1.0, std::fabs(want))) << i;
    }
  }
}

TEST(PowerForward, Fp32IntegerPowerOfNegativeBaseKeepsSign) {
  struct Case {
    const char* text;
    float want0;  // base -0.5
  };
  const Case cases[] = {{"power:2,shift:-1", 0.25f}, {"power:3,shift:-1", -0.125f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Power", k.text), 1);
    // With shift -1 the inputs become the bases -0.5 and 2. A power taken through a logarithm
    // alone would lose the first, so its square must give 0.25 and its cube -0.125.
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 1, 2}, {0.5f, 3.0f});
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    EXPECT_NEAR(got[0], k.want0, 1e-6f);
    EXPECT_NEAR(got[1], k.want0 > 0 ? 4.0f : 8.0f, 1e-5f);
  }
}

// Double reference of one int8 code.
int32_t ref_code(int32_t q, int fl_in, int fl_out, double scale, double shift, int power,
                 int ext) {
  // For q = 100, fl_in 4, shift 0.5 and fl_out 3: 100 / 16 + 0.5 = 6.75, times 8 is 54.
  double t = q * std::ldexp(1.0, -fl_in) * scale + shift;
  if (power != 1) t = std::pow(t, power);
  const double u = t * std::ldexp(1.0, fl_out);
  // The bounds are tested before rounding, so an out-of-range double is never cast to int32_t. ext
  // lowers only the bottom bound, from -127 to -128.
  if (u < -127.0 - ext) return -127 - ext;
  if (u >= 127.0) return 127;
  // Halves round up for both signs: 2.5 gives 3 and -2.5 gives -2. std::round would differ on the
  // negative ones.
  return (int32_t)std::floor(u + 0.5);
}

TEST(PowerForward, Int8MatchesDoubleReference) {
  struct Case {
    const char* text;
    int power, fl_in, fl_out, ext;
    double shift;
    int hw_type;
    bool floor;  // some codes reach the lower bound
    double scale = 1.0;
  };
  const Case cases[] = {
      {"power:1,shift:0.5,fl_layer_in:4,fl_layer_out:3", 1, 4, 3, 0, 0.5, 0, false},
      {"power:1,shift:-2,fl_layer_in:3,fl_layer_out:5,negative_expand:1", 1, 3, 5, 1, -2.0, 2, true},
      // The scale applies to the codes' values as on the float road.
      {"power:2,shift:8.5,scale:9,fl_layer_in:4,fl_layer_out:2", 2, 4, 2, 0, 8.5, 0, false, 9.0},
      {"power:1,shift:1,scale:-0.5,fl_layer_in:2,fl_layer_out:4", 1, 2, 4, 0, 1.0, 2, true, -0.5},
      {"power:2,shift:8.25,fl_layer_in:4,fl_layer_out:1", 2, 4, 1, 0, 8.25, 2, false},
  };
  const std::vector<int32_t> shape{2, 6, 3, 3};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<int32_t> codes;
    // 37 and 255 share no factor, so the 108 codes are all different. They include both ends: -127
    // at i = 0 and 127 at i = 62.
    for (size_t i = 0; i < cvdnn_ref::count_of(shape); ++i)
      codes.push_back((int32_t)((i * 37) % 255) - 127);
    const int32_t vec = k.hw_type == 2 ? 2 : 1;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Power", k.text, k.hw_type), 1);
    direct_rig::Blob in = direct_rig::Blob::int8(shape, codes, k.fl_in, vec);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const cnn_blob& out = l.out();
    EXPECT_EQ(out.type, CNN_DT_INT8);
    EXPECT_EQ(out.fl_num, 1);
    EXPECT_EQ(out.fl[0], k.fl_out);
    // One length covers the whole blob, so its range ends at 6, the channel count.
    EXPECT_EQ(out.fl_end[0], 6);
    EXPECT_EQ(out.vec_align, vec);
    const std::vector<int32_t> got = direct_rig::codes_of(out);
    bool floor_seen = false;
    for (size_t i = 0; i < codes.size(); ++i) {
      const int32_t want = ref_code(codes[i], k.fl_in, k.fl_out, k.scale, k.shift, k.power, k.ext);
      // exp2(p log2 t) in single precision may land one code off at a half.
      EXPECT_NEAR(got[i], want, k.power == 1 ? 0 : 1) << i << " code " << codes[i];
      floor_seen |= got[i] == -127 - k.ext;
    }
    // This proves the lower bound was really exercised where expected. In the second case code
    // -127 gives (-15.875 - 2) * 32 = -572, which must stop at -128.
    EXPECT_EQ(floor_seen, k.floor);
  }
}

TEST(PowerRefusals, StatusTable) {
  direct_rig::Blob f = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob q = direct_rig::Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 3), 2, 1);
  struct Bad {
    const char* what;
    const char* text;
    cnn_blob* in;
    int32_t model_st, run_st;
    bool at_create;  // refused with the instance, else by the forward
  };
  // These are shallow copies that share the data of f or q. Only the description changes, so f and
  // q must stay alive through the loop.
  cnn_blob half = f.b;
  half.type = CNN_DT_FLT16;
  cnn_blob zip = f.b;
  zip.format = CNN_FORMAT_NCHW_ZIP;
  cnn_blob q_int8_as_plain = q.b;
  q_int8_as_plain.format = CNN_FORMAT_NCHW;
  const Bad cases[] = {
      {"unreadable power", "power:two", &f.b, kModelErr, 0, false},
      {"unreadable shift", "shift:,scale:1", &f.b, kModelErr, 0, false},
      {"int8 without fixed-point lengths", "power:1", &q.b, 1, kNotSupport, true},
      {"input length differs", "fl_layer_in:3,fl_layer_out:2", &q.b, 1, kNotSupport, false},
      {"fp16 plain", "power:1", &half, 1, kNotSupport, true},
      {"zipped layout", "power:1", &zip, 1, kNotSupport, true},
      {"int8 codes in the plain layout", "fl_layer_in:2,fl_layer_out:2", &q_int8_as_plain, 1,
       kNotSupport, true},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Power", k.text), k.model_st);
    if (k.model_st != 1) continue;
    if (k.at_create) {
      EXPECT_EQ(l.create({k.in}), k.run_st);
      // The packed int8 case is refused for its missing lengths, not for its type or layout, so
      // the second half, which changes only those two fields, does not apply to it.
      if (k.in->format == CNN_FORMAT_NCHW_VEC) continue;
      // The forward keeps the same guard for an input changed behind it.
      direct_rig::Layer g;
      ASSERT_EQ(g.model("Power", k.text), 1);
      cnn_blob fine = f.b;
      ASSERT_EQ(g.create({&fine}), 1);
      fine.type = k.in->type;
      fine.format = k.in->format;
      EXPECT_EQ(g.forward(), k.run_st);
      continue;
    }
    ASSERT_EQ(l.create({k.in}), 1);
    EXPECT_EQ(l.run(), k.run_st);
  }
  // The layer takes exactly one pair here: two inputs with two outputs, or no input at all, fail
  // at create() even though model() accepts the counts.
  direct_rig::Layer two;
  ASSERT_EQ(two.model("Power", "power:1", 2, 2), 1);
  EXPECT_EQ(two.create({&f.b, &f.b}, 2), kModelErr);
  direct_rig::Layer none;
  ASSERT_EQ(none.model("Power", "power:1", 0, 1), 1);
  EXPECT_EQ(none.create({}, 1), kModelErr);
}

}  // namespace
