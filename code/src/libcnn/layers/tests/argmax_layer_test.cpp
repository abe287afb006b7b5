// ArgMax: positions and values of the top_k largest per group against a
// stable PyTorch sort, ties, -infinity groups, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;

// Copies just the ndims leading entries, so a comparison also catches a wrong number of axes.
std::vector<int32_t> dims_of(const cnn_blob& b) {
  return std::vector<int32_t>(b.shape, b.shape + b.ndims);
}

// Script lines printing the stable descending sort's first k per group, in
// the layer's output layout: positions, values, or (no axis) positions then
// values per image.
std::string torch_lines(const std::vector<int32_t>& shape, const std::vector<float>& x, int axis,
                        int k, int out_max_val) {
  std::ostringstream py;
  // Nine significant digits are enough for a float32 to survive the trip through text unchanged.
  // The script prints with the same precision, which is what lets the test compare for equality.
  py.precision(9);
  py << "x = torch.tensor([";
  for (float v : x) py << v << ',';
  py << "], dtype=torch.float32).reshape(" << shape[0] << ',' << shape[1] << ',' << shape[2] << ','
     << shape[3] << ")\n";
  py << "k = " << k << "\n";
  // Axis 4 stands for the whole image flattened, so positions index into c * h * w. With values
  // asked for, the stack puts a row of k positions before a row of k values; with a real axis the
  // output holds one or the other.
  if (axis == 4) {
    py << "f = x.reshape(x.shape[0], -1)\n"
       << "v, i = torch.sort(f, dim=1, descending=True, stable=True)\n"
       << "v, i = v[:, :k], i[:, :k].float()\n"
       << (out_max_val ? "r = torch.stack([i, v], dim=1)\n" : "r = i\n");
  } else {
    py << "v, i = torch.sort(x, dim=" << axis << ", descending=True, stable=True)\n"
       << "v = v.narrow(" << axis << ", 0, k)\ni = i.narrow(" << axis << ", 0, k).float()\n"
       << (out_max_val ? "r = v\n" : "r = i\n");
  }
  py << "print(' '.join('%.9g' % t for t in r.contiguous().flatten().tolist()))\n";
  return py.str();
}

TEST(ArgMaxLayer, MatchesTorchStableSort) {
  const struct {
    std::vector<int32_t> shape;
    int axis, k, out_max_val;
    std::vector<int32_t> out;
  } cases[] = {
      {{2, 5, 3, 4}, 1, 3, 0, {2, 3, 3, 4}},
      {{2, 5, 3, 4}, 1, 2, 1, {2, 2, 3, 4}},
      {{2, 3, 6, 4}, 2, 2, 0, {2, 3, 2, 4}},
      {{2, 3, 4, 7}, 3, 4, 1, {2, 3, 4, 4}},
      {{2, 3, 4, 7}, 3, 1, 0, {2, 3, 4, 1}},
      {{2, 5, 3, 4}, 1, 1, 1, {2, 1, 3, 4}},
      {{1, 3, 2, 2}, 4, 1, 1, {1, 2, 1, 1}},
      {{2, 3, 2, 2}, 4, 3, 1, {2, 2, 3, 1}},
      {{2, 3, 2, 2}, 4, 5, 0, {2, 1, 5, 1}},
      {{3, 2, 2, 2}, 0, 1, 0, {1, 2, 2, 2}},
  };
  std::string script = "import torch\n";
  std::vector<std::vector<float>> got;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " top_k " << c.k << " out_max_val "
                                    << c.out_max_val);
    // Few distinct values: many ties.
    std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(c.shape), 9, 0.0f, 4.0f);
    // Flooring leaves a handful of whole numbers, so groups are full of ties, and positions match
    // only if the layer also puts the lower index first.
    for (float& v : x) v = std::floor(v);
    std::ostringstream h;
    h << "axis:" << c.axis << ",top_k:" << c.k << ",out_max_val:" << c.out_max_val;
    Layer l;
    ASSERT_EQ(l.model("ArgMax", h.str()), 1);
    Blob b = Blob::floats(c.shape, x);
    ASSERT_EQ(l.create({&b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(dims_of(l.out()), c.out);
    got.push_back(direct_rig::floats_of(l.out()));
    // Each image holds 2 * 2 * 2 = 8 values. The strict comparison keeps the earliest image on a
    // tie, as a stable sort would. The result is popped again because this case adds nothing to
    // the script, and got must stay in step with the script's output.
    if (c.axis == 0) {  // torch's sort over images as a plain scan: top-1
      std::vector<float> want;
      for (int i = 0; i < 8; ++i) {
        int best = 0;
        for (int n = 1; n < 3; ++n)
          if (x[(size_t)(n * 8 + i)] > x[(size_t)(best * 8 + i)]) best = n;
        want.push_back((float)best);
      }
      EXPECT_EQ(got.back(), want);
      got.pop_back();
      continue;
    }
    // The cases are gathered into one script, so Python is started once, after the loop.
    script += torch_lines(c.shape, x, c.axis, c.k, c.out_max_val);
  }
  const std::vector<float> ref = direct_rig::python_floats(script);
  // at is the offset into the flat list of printed floats, and j counts the results kept in got.
  // They use separate counters because axis 0 cases are in neither.
  size_t at = 0, j = 0;
  for (const auto& c : cases) {
    if (c.axis == 0) continue;
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " top_k " << c.k);
    const std::vector<float>& g = got[j++];
    // Checked before slicing, so a short reply from the script fails here instead of reading past
    // the end of ref.
    ASSERT_LE(at + g.size(), ref.size());
    EXPECT_EQ(g, std::vector<float>(ref.begin() + (long)at, ref.begin() + (long)(at + g.size())));
    at += g.size();
  }
  // Leftover floats would mean that the script printed more than the layer produced.
  EXPECT_EQ(at, ref.size());
}

// Where values are requested, want is a position followed by a value. A group of nothing but
// -infinity must report position 0 and -3.4028235e38, the lowest finite float. NaN must never win:
// {nan, 1, nan, 2} gives position 3 and value 2.
TEST(ArgMaxLayer, TiesInfinityAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::vector<float> x;
    int k, out_max_val;
    std::vector<float> want;
  } cases[] = {
      {{3, 7, 7, 1}, 1, 0, {1}},
      {{3, 7, 7, 1}, 2, 0, {1, 2}},
      {{1, 5, 5, 3}, 2, 0, {1, 2}},
      {{0.5f, 2, 2, -1}, 1, 1, {1, 2}},
      {{-inf, -inf, -inf, -inf}, 1, 1, {0, -3.4028235e38f}},
      {{nan, 1, nan, 2}, 1, 1, {3, 2}},
  };
  for (const auto& c : cases) {
    Layer l;
    ASSERT_EQ(l.model("ArgMax", "top_k:" + std::to_string(c.k) + ",out_max_val:" +
                                    std::to_string(c.out_max_val) + ",axis:3"),
              1);
    Blob b = Blob::floats({1, 1, 1, 4}, c.x);
    ASSERT_EQ(l.create({&b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    std::vector<float> got = direct_rig::floats_of(l.out());
    if (c.out_max_val != 0 && c.k == 1) {
      // With an axis the values only; the positions come from a second run.
      Layer p;
      ASSERT_EQ(p.model("ArgMax", "top_k:1,axis:3"), 1);
      ASSERT_EQ(p.create({&b.b}), 1);
      ASSERT_EQ(p.run(), 1);
      // Puts the position ahead of the value to match want: {0.5, 2, 2, -1} gives 2 from the first
      // run and 1, the earlier of the tied places, from the second.
      got.insert(got.begin(), direct_rig::floats_of(p.out())[0]);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(ArgMaxLayer, TwoDimensionalInput) {
  // Output 3-D: n x top_k x 1; the sort path treats the missing axes as 1.
  for (int k : {1, 2}) {
    Layer l;
    ASSERT_EQ(l.model("ArgMax", "axis:1,top_k:" + std::to_string(k)), 1);
    // The rows are {1, 9, 3, 9, 0} and {-1, -2, 4, 8, 4}. The first has 9 at 1 and 3; the second
    // has 8 at 3, then a tie of 4 at 2 and 4 that goes to 2. Top 2 is therefore {1, 3, 3, 2}, row
    // by row.
    Blob b = Blob::floats({2, 5}, {1, 9, 3, 9, 0, -1, -2, 4, 8, 4});
    ASSERT_EQ(l.create({&b.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(dims_of(l.out()), (std::vector<int32_t>{2, k, 1}));
    const std::vector<float> want =
        k == 1 ? std::vector<float>{1, 3} : std::vector<float>{1, 3, 3, 2};
    EXPECT_EQ(direct_rig::floats_of(l.out()), want);
  }
}

// Unreadable text fails in the parse, while numbers that are merely out of range, such as axis 5
// or top_k 0, parse and are refused at creation. With shape {2, 3, 2, 4} an image has 3 channels
// and 24 values, so 4 and 25 are each one too many.
TEST(ArgMaxLayer, Refusals) {
  EXPECT_EQ(Layer{}.model("ArgMax", "top_k:x"), CNN_STATUS_MODEL_ERR);
  const struct {
    std::string hyper;
    int32_t type, st;
  } cases[] = {
      {"axis:1,top_k:4", CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},   // more than the group
      {"axis:4,top_k:25", CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {"axis:0,top_k:2", CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},   // no sort form over images
      {"axis:5", CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {"top_k:0", CNN_DT_FLT32, CNN_STATUS_MODEL_ERR},
      {"axis:1", CNN_DT_FLT16, CNN_STATUS_NOT_SUPPORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    ASSERT_EQ(l.model("ArgMax", c.hyper), 1);
    Blob b = Blob::floats({2, 3, 2, 4}, std::vector<float>(48, 0.0f), c.type);
    EXPECT_EQ(l.create({&b.b}), c.st);
  }
  Layer l;
  ASSERT_EQ(l.model("ArgMax", "axis:1"), 1);
  Blob b = Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 0), 0, CNN_VEC_ALIGN_4);
  EXPECT_EQ(l.create({&b.b}), CNN_STATUS_NOT_SUPPORT);
}

}  // namespace
