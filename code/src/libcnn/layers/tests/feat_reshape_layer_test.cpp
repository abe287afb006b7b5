// FeatReshape: 2 x 2 space to depth against torch pixel_unshuffle (odd sizes
// through a zero-padded input), int8 lanes in both vec layouts, refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Script lines printing pixel_unshuffle of x padded by zeros to even sizes.
std::string torch_unshuffle_lines(const std::vector<float>& x, const std::vector<int32_t>& s) {
  std::ostringstream py;
  // With nine digits torch works on exactly the floats that the layer gets.
  py.precision(9);
  py << "x = torch.tensor([";
  for (float v : x) py << v << ",";
  py << "]).reshape(" << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << ")\n";
  // The pad list of F.pad starts from the last axis, so the first pair is left and right and the
  // second top and bottom. Zeros go only to the right and the bottom: 5 x 5 becomes 6 x 6, and 2
  // channels of it become 8 channels of 3 x 3.
  py << "x = F.pad(x, (0, " << s[3] % 2 << ", 0, " << s[2] % 2 << "))\n";
  py << "y = F.pixel_unshuffle(x, 2)\n";
  py << "print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";
  return py.str();
}

TEST(FeatReshapeForward, Fp32MatchesPixelUnshuffle) {
  const std::vector<std::vector<int32_t>> shapes = {
      {1, 1, 2, 2}, {2, 3, 4, 6}, {1, 2, 5, 5}, {2, 1, 3, 8}, {1, 3, 1, 1}};
  // One script covers all shapes, so Python and torch start once. The results come back as one run
  // of numbers in the order of the shapes.
  std::string script = "import torch\nimport torch.nn.functional as F\n";
  for (const std::vector<int32_t>& s : shapes)
    script += torch_unshuffle_lines(
        cvdnn_ref::random_values(cvdnn_ref::count_of(s), 11, 0.5f, 3.0f), s);
  const std::vector<float> all = direct_rig::python_floats(script);
  size_t at = 0;
  for (const std::vector<int32_t>& s : shapes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << "x" << s[2] << "x" << s[3]);
    // The seed and the bounds must equal those used for the script, since the input is generated a
    // second time here and not carried over.
    const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(s), 11, 0.5f, 3.0f);
    // The size of this shape's share of the output, with the halves rounded up: {1, 2, 5, 5} gives
    // 4 * 1 * 2 * 3 * 3 = 72 values. The check after it keeps the slice inside the list if the
    // script printed too little.
    const size_t n = 4 * cvdnn_ref::count_of({s[0], s[1], (s[2] + 1) / 2, (s[3] + 1) / 2});
    ASSERT_LE(at + n, all.size());
    const std::vector<float> want(all.begin() + (long)at, all.begin() + (long)(at + n));
    at += n;
    // On float input both layer names have to give the same result.
    for (const char* type : {"FeatReshape", "FeatReshapeQuantize"}) {
      direct_rig::Layer l;
      ASSERT_EQ(l.model(type, ""), 1);
      direct_rig::Blob in = direct_rig::Blob::floats(s, x);
      ASSERT_EQ(l.create({&in.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().shape[1], 4 * s[1]);
      EXPECT_EQ(l.out().shape[2], (s[2] + 1) / 2);
      EXPECT_EQ(l.out().shape[3], (s[3] + 1) / 2);
      const std::vector<float> got = direct_rig::floats_of(l.out());
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    }
  }
}

TEST(FeatReshapeForward, Int8LanesInBothLayouts) {
  const std::vector<int32_t> s{2, 6, 5, 3};
  std::vector<int32_t> codes;
  // There are 180 elements, so the codes run from -99 to 80 without a repeat and a lane moved to
  // the wrong place shows up. Only element 99 has code 0, the value of the padding.
  for (size_t i = 0; i < cvdnn_ref::count_of(s); ++i) codes.push_back((int32_t)(i % 200) - 99);
  const int32_t oh = 3, ow = 2, oc = 24;
  std::vector<int32_t> want((size_t)s[0] * oc * oh * ow, 0);
  for (int n = 0; n < s[0]; ++n)
    for (int c = 0; c < oc; ++c)
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          // Output channel c takes input channel c / 4, and q picks the place in the 2 x 2 cell,
          // row first. For image 0, c 6, y 1, x 0: q is 2, row 3, column 0 of input channel 1,
          // which is element 24 with code -75.
          const int q = c % 4, row = 2 * y + q / 2, col = 2 * x + q % 2;
          // Places past the odd edge, row 5 or column 3, stay 0 in want, as if the input had been
          // padded.
          if (row < s[2] && col < s[3])
            want[(((size_t)n * oc + c) * oh + y) * ow + x] =
                codes[(((size_t)n * s[1] + c / 4) * s[2] + row) * s[3] + col];
        }
  for (int32_t hw_type : {0, 2}) {
    SCOPED_TRACE(hw_type);
    const int32_t vec = hw_type == 2 ? 2 : 1;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("FeatReshapeQuantize", "", hw_type), 1);
    direct_rig::Blob in = direct_rig::Blob::int8(s, codes, 5, vec);
    // Two channel groups: channels up to 4 have fl 5 and those up to 6 have fl 4. Each input
    // channel turns into four neighbouring output channels, so the group ends become 16 and 24
    // while the fl values carry over.
    in.b.fl_num = 2;
    in.b.fl[1] = 4;
    in.b.fl_end[0] = 4;
    in.b.fl_end[1] = 6;
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const cnn_blob& out = l.out();
    EXPECT_EQ(out.type, CNN_DT_INT8);
    EXPECT_EQ(out.vec_align, vec);
    EXPECT_EQ(out.fl_num, 2);
    EXPECT_EQ(out.fl[0], 5);
    EXPECT_EQ(out.fl[1], 4);
    EXPECT_EQ(out.fl_end[0], 16);
    EXPECT_EQ(out.fl_end[1], 24);
    EXPECT_EQ(direct_rig::codes_of(out), want);
  }
}

TEST(FeatReshapeRefusals, StatusTable) {
  direct_rig::Blob f = direct_rig::Blob::floats({1, 2, 4, 4}, std::vector<float>(32, 1.0f));
  // The copies share the pixel data of f and differ only in their description, so f has to outlive
  // them.
  cnn_blob three_d = f.b;
  three_d.ndims = 3;
  cnn_blob odd_type = f.b;
  odd_type.type = 3;
  direct_rig::Layer l;
  ASSERT_EQ(l.model("FeatReshape", ""), 1);
  EXPECT_EQ(l.create({&three_d}), kModelErr);
  direct_rig::Layer two;
  ASSERT_EQ(two.model("FeatReshape", "", 1, 2), 1);
  EXPECT_EQ(two.create({&f.b}, 2), kModelErr);
  // An element type the kernel does not move: refused with the instance, and
  // by the forward for an input changed behind it.
  direct_rig::Layer t;
  ASSERT_EQ(t.model("FeatReshape", ""), 1);
  EXPECT_EQ(t.create({&odd_type}), kNotSupport);
  cnn_blob plain = f.b;
  ASSERT_EQ(t.create({&plain}), 1);
  // The layer reads the blob through the pointer given to create, so it sees the new type. The
  // kernel was set up for floats, which is why forward has to look at the type again.
  plain.type = odd_type.type;
  EXPECT_EQ(t.forward(), kNotSupport);
}

}  // namespace
