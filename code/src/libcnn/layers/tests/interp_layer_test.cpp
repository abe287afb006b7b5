// Interp: corner-aligned bilinear resize with crops against torch
// interpolate(align_corners=True), the size rules and the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

// The casts turn these codes into negative int32_t values; success is 1.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Script lines printing torch's corner-aligned resize of
// x[:, :, -pb : h + pe, -pb : w + pe].
std::string torch_interp_lines(const std::vector<float>& x, const std::vector<int32_t>& s, int pb,
                               int pe, int oh, int ow) {
  // Nine significant digits are enough to carry a float through text and back unchanged.
  std::ostringstream py;
  py.precision(9);
  py << "x = torch.tensor([";
  for (float v : x) py << v << ",";
  py << "]).reshape(" << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << ")\n";
  // Pads are zero or negative here, so they cut: with 7 x 9, pb -1 and pe -2 the slices are 1:5
  // and 1:7, a 4 x 6 window.
  py << "x = x[:, :, " << -pb << ":" << s[2] + pe << ", " << -pb << ":" << s[3] + pe << "]\n";
  py << "y = F.interpolate(x, size=(" << oh << "," << ow
     << "), mode='bilinear', align_corners=True)\n";
  py << "print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";
  return py.str();
}

const char kTorchHead[] = "import torch\nimport torch.nn.functional as F\n";

// pb crops the top and left, pe the bottom and right, both as zero or negative numbers; oh and ow
// are the output size.
struct InterpCase {
  std::vector<int32_t> shape;
  int pb, pe, oh, ow;
};

// All references come from a single Python run, printed one after the other, and the second loop
// walks through them in the same case order.
TEST(InterpForward, MatchesTorchAlignCorners) {
  // With corners aligned, the source step is (in - 1) / (out - 1): 5 rows to 9 gives 0.5. An
  // output side of 1 would divide by zero, so those cases check that the first pixel of the window
  // is taken.
  const InterpCase cases[] = {
      {{2, 3, 5, 7}, 0, 0, 9, 13},    // enlarge
      {{1, 2, 8, 9}, 0, 0, 3, 4},     // shrink
      {{1, 2, 7, 9}, -1, -2, 8, 11},  // crop then enlarge
      {{2, 1, 6, 6}, -2, 0, 4, 4},    // crop to the output size: a copy
      {{1, 2, 5, 6}, -1, -1, 1, 1},   // one pixel: the window's first
      {{1, 1, 4, 5}, 0, 0, 1, 7},     // one row
      {{1, 1, 1, 1}, 0, 0, 3, 2},     // one input pixel spread
  };
  std::string script = kTorchHead;
  for (const InterpCase& k : cases)
    script += torch_interp_lines(cvdnn_ref::random_values(cvdnn_ref::count_of(k.shape), 5),
                                 k.shape, k.pb, k.pe, k.oh, k.ow);
  const std::vector<float> all = direct_rig::python_floats(script);
  size_t at = 0;
  for (const InterpCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.pb << "/" << k.pe << " -> " << k.oh << "x" << k.ow);
    // The same count and seed as in the script loop must be used, or the layer would see other
    // input than torch did.
    const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(k.shape), 5);
    direct_rig::Layer l;
    const std::string text = "height:" + std::to_string(k.oh) + ",width:" + std::to_string(k.ow) +
                             ",pad_beg:" + std::to_string(k.pb) + ",pad_end:" +
                             std::to_string(k.pe);
    ASSERT_EQ(l.model("Interp", text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    ASSERT_EQ(l.out().shape[0], k.shape[0]);
    ASSERT_EQ(l.out().shape[1], k.shape[1]);
    ASSERT_EQ(l.out().shape[2], k.oh);
    ASSERT_EQ(l.out().shape[3], k.ow);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    // Guards the read of the reference values below if the script printed too few.
    ASSERT_LE(at + got.size(), all.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], all[at + i], 1e-5f) << i;
    at += got.size();
  }
  // Leftover values would mean that script and layer disagree on some output size.
  EXPECT_EQ(at, all.size());
}

// The hyper text asks for 2 x 2, yet the 7 x 5 of the second input must win. Its values are zeros
// because only its shape matters.
TEST(InterpForward, SecondInputGivesTheSize) {
  const std::vector<int32_t> shape{1, 2, 4, 4};
  const std::vector<float> x = cvdnn_ref::random_values(32, 9);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Interp", "height:2,width:2", 2, 1), 1);
  direct_rig::Blob in = direct_rig::Blob::floats(shape, x);
  direct_rig::Blob ref = direct_rig::Blob::floats({1, 1, 7, 5}, std::vector<float>(35, 0.0f));
  ASSERT_EQ(l.create({&in.b, &ref.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[2], 7);
  EXPECT_EQ(l.out().shape[3], 5);
  const std::vector<float> got = direct_rig::floats_of(l.out());
  const std::vector<float> want =
      direct_rig::python_floats(kTorchHead + torch_interp_lines(x, shape, 0, 0, 7, 5));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}

// Separates what is refused while the hyper text is read from what is found only at creation, when
// the input shape is known.
TEST(InterpRefusals, StatusTable) {
  struct Bad {
    const char* what;
    const char* text;
    int32_t model_st, create_st;
  };
  // Where the model is refused, the creation status is not looked at. In the last row, cropping 3
  // and 2 from 5 rows leaves none.
  const Bad cases[] = {
      {"positive pad", "height:4,width:4,pad_beg:1", kModelErr, 1},
      {"positive end pad", "height:4,width:4,pad_end:2", kModelErr, 1},
      {"no output size", "pad_beg:0", 1, kModelErr},
      {"negative height", "height:-3,width:4", 1, kModelErr},
      {"crop takes every row", "height:2,width:2,pad_beg:-3,pad_end:-2", 1, kModelErr},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Interp", k.text), k.model_st);
    if (k.model_st != 1) continue;
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 5, 5}, std::vector<float>(25, 1.0f));
    EXPECT_EQ(l.create({&in.b}), k.create_st);
  }
  // An unreadable value leaves the field at 0: a 0 x 0 output, nothing written.
  direct_rig::Layer zero;
  ASSERT_EQ(zero.model("Interp", "height:x,width:y"), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 5, 5}, std::vector<float>(25, 1.0f));
  ASSERT_EQ(zero.create({&in.b}), 1);
  EXPECT_EQ(zero.out().shape[2], 0);
  EXPECT_EQ(zero.run(), 1);
  // Three inputs, or two outputs.
  direct_rig::Layer three;
  // The model accepts three inputs; the count is refused at creation. Passing one blob three times
  // is enough for that.
  ASSERT_EQ(three.model("Interp", "height:2,width:2", 3, 1), 1);
  EXPECT_EQ(three.create({&in.b, &in.b, &in.b}), kModelErr);
  // Only fp32 is resized: other types are refused with the instance, and by
  // the forward for an input changed behind it.
  direct_rig::Layer i8;
  ASSERT_EQ(i8.model("Interp", "height:4,width:4"), 1);
  direct_rig::Blob codes = direct_rig::Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 3), 0, 1);
  EXPECT_EQ(i8.create({&codes.b}), kNotSupport);
  direct_rig::Blob plain = direct_rig::Blob::floats({1, 4, 2, 2}, std::vector<float>(16, 1.0f));
  // The same model is created again with a valid input, so the later refusal can come only from
  // the type changed behind it.
  ASSERT_EQ(i8.create({&plain.b}), 1);
  plain.b.type = CNN_DT_INT8;
  EXPECT_EQ(i8.forward(), kNotSupport);
}

}  // namespace
