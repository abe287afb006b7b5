// ROI align launchers on the host back end: the fp32 paths against
// torchvision's roi_align (aligned off), the int8 packings within one code
// of fp32, the limited sample grid, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/python_ref.h"
#include "libcnn/layers_cuda/roi_align_layer_cuda.h"
#include "libcnn/layers_cuda/tests/roi_test_util.h"

namespace {

// Feeds seeded random maps and regions to the ROI align launchers and checks their output against
// torchvision, against each other or against an expected status. An AlignCase fixes the map, bin
// grid, scales, sampling ratio and seed; make_rois derives the regions from it, and both fp32
// wrappers take the same rows. The region pointer handed to a launcher starts at x1 rather than at
// the row, so callers add 1 for five-column rows and 2 for seven-column rows. The int8 test uses
// the plain fp32 path as its reference, so it rests on the torchvision comparison holding.
struct AlignCase {
  int H, W, C, ph, pw;
  float ssw, ssh;
  int ratio;
  uint32_t seed;
};

// Must stay at 3 or more: make_rois gives rows 1 and 2 their special shapes, and every output and
// scratch buffer is sized from this count.
constexpr int kCount = 6;

// Rows [batch, x1, y1, x2, y2] in input pixels: ordinary boxes, one below a
// cell, one reaching past the map.
std::vector<float> make_rois(const AlignCase& c) {
  // Map extent in input pixels, the units of the regions: 14 cells at scale 0.5 span 28 pixels.
  const float mx = c.W / c.ssw, my = c.H / c.ssh;
  // The offset seed keeps the region stream apart from the map values, which are drawn with c.seed
  // itself.
  const std::vector<float> u = roi_test::uniform(kCount * 4, 0.0f, 1.0f, c.seed + 3);
  std::vector<float> rois;
  for (int r = 0; r < kCount; ++r) {
    // The start lies within the first 0.8 of the map and the size adds up to 0.7 of it, so even an
    // ordinary box can end at 1.5 times the map and cross its edge.
    float x1 = u[4 * r] * mx * 0.8f, y1 = u[4 * r + 1] * my * 0.8f;
    float x2 = x1 + u[4 * r + 2] * mx * 0.7f, y2 = y1 + u[4 * r + 3] * my * 0.7f;
    // Dividing by the scale makes the size a fixed fraction of a cell: at scale 0.5 the width is
    // 0.6 pixels, which scales back to 0.3 cells.
    if (r == 1) x2 = x1 + 0.3f / c.ssw, y2 = y1 + 0.2f / c.ssh;  // below one cell
    // The start is below 0.8 of the extent, so this end still lies after it and the box does not
    // become inverted.
    if (r == 2) x2 = mx * 1.6f, y2 = my * 1.5f;                  // past the map
    rois.insert(rois.end(), {0.0f, x1, y1, x2, y2});
  }
  return rois;
}

std::string torch_call(const AlignCase& c, const std::vector<float>& in,
                       const std::vector<float>& rois) {
  std::vector<float> boxes = rois;
  // torchvision's roi_align takes one scale for both axes, while the cases may use two, such as
  // 0.25 and 0.5. The corners are therefore scaled here and the script passes 1.0; column 0, the
  // batch index, must stay unscaled.
  for (int r = 0; r < kCount; ++r) {
    boxes[(size_t)r * 5 + 1] *= c.ssw, boxes[(size_t)r * 5 + 3] *= c.ssw;
    boxes[(size_t)r * 5 + 2] *= c.ssh, boxes[(size_t)r * 5 + 4] *= c.ssh;
  }
  return "run(" + roi_test::py_list(in) + "," + std::to_string(c.C) + "," + std::to_string(c.H) +
         "," + std::to_string(c.W) + "," + roi_test::py_list(boxes) + "," + std::to_string(c.ph) +
         "," + std::to_string(c.pw) + "," + std::to_string(c.ratio) + ")\n";
}

// Nine significant digits are enough to restore a float32 exactly, so printing adds no error to
// the comparison. Flattening gives region, channel, row, column order, which is the order the fp32
// outputs are compared in.
const char* kTorchHead =
    "import torch, torchvision\n"
    "def run(x, C, H, W, b, ph, pw, sr):\n"
    "    x = torch.tensor(x, dtype=torch.float32).reshape(1, C, H, W)\n"
    "    b = torch.tensor(b, dtype=torch.float32).reshape(-1, 5)\n"
    "    y = torchvision.ops.roi_align(x, b, (ph, pw), 1.0, sr, False)\n"
    "    print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";

// Working buffers for the faster launchers. J is the channel count including padding, so int8
// callers pass the rounded-up value and fp32 callers pass C. The table is sized by the longer side
// of the bin grid: 6 regions with 7 x 8 bins need 4 * 6 * 8 = 192 floats.
struct Scratch {
  std::vector<float> pooled, in_t, table;
  Scratch(int H, int W, int J, int n, int ph, int pw)
      : pooled((size_t)n * ph * pw * J),
        in_t((size_t)H * W * J),
        table((size_t)4 * n * std::max(ph, pw)) {}
};

// The rois argument points at x1 of the first row and cols is the stride to the next row's x1. The
// output must already hold kCount * C * ph * pw floats.
int32_t plain_fp32(std::vector<float>& out, const std::vector<float>& in, const AlignCase& c,
                   const float* rois, int cols, int type_s = 0) {
  return cnn_roi_align_ave_pooling_forward_launch(out.data(), in.data(), c.H, c.W, c.C, c.ssw,
                                                  c.ssh, (float)c.ratio, type_s, rois, kCount, c.ph,
                                                  c.pw, cols, CNN_DT_FLT32, nullptr);
}

// Takes the same arguments as plain_fp32, so a test can run both on identical input and compare
// them. The scratch lives for one call, and nothing carries over between cases.
int32_t faster_fp32(std::vector<float>& out, const std::vector<float>& in, const AlignCase& c,
                    const float* rois, int cols, int type_s = 0) {
  Scratch s(c.H, c.W, c.C, kCount, c.ph, c.pw);
  return cnn_roialign_get_roi_location_ushort2_launch(
      out.data(), s.pooled.data(), in.data(), s.in_t.data(), c.H, c.W, c.C, c.ssw, c.ssh,
      (float)c.ratio, type_s, rois, s.table.data(), kCount, c.ph, c.pw, cols, CNN_DT_FLT32,
      nullptr);
}

TEST(RoiAlign, Fp32PathsMatchTorchvision) {
  // Between them the cases cover unequal scales, a fixed ratio of 2, a bin grid finer than the 5 x
  // 6 map, and 33 channels.
  const AlignCase cases[] = {
      {12, 14, 3, 3, 2, 0.5f, 0.5f, 0, 1},
      {9, 11, 4, 2, 3, 0.25f, 0.5f, 2, 2},
      {5, 6, 2, 7, 8, 1.0f, 1.0f, 0, 3},
      {16, 10, 33, 4, 4, 0.125f, 0.25f, 0, 4},
  };
  // The cases share one script and so one Python run. Its results come back as one flat list, and
  // the loop below must walk the cases in the same order.
  std::string script = kTorchHead;
  std::vector<std::vector<float>> ins, rois;
  for (const AlignCase& c : cases) {
    ins.push_back(roi_test::uniform((size_t)c.C * c.H * c.W, -2, 2, c.seed));
    rois.push_back(make_rois(c));
    script += torch_call(c, ins.back(), rois.back());
  }
  const std::vector<float> ref = direct_rig::python_floats(script);
  size_t at = 0;
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const AlignCase& c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k);
    const size_t n_out = (size_t)kCount * c.C * c.ph * c.pw;
    // Guards the reads of ref[at + i] below if Python returned fewer values than expected.
    ASSERT_GE(ref.size(), at + n_out);
    // The same rows as 7 columns: coordinates at 2..5.
    std::vector<float> rows7;
    // The 5.0 fillers in front are plausible coordinates, so a launcher that stepped by the wrong
    // stride would pool different boxes and fail the comparison with the five-column result.
    for (int r = 0; r < kCount; ++r) {
      const float* p = &rois[k][(size_t)r * 5 + 1];
      rows7.insert(rows7.end(), {5.0f, 5.0f, p[0], p[1], p[2], p[3], 0.0f});
    }
    std::vector<float> plain(n_out), fast(n_out), plain7(n_out);
    ASSERT_EQ(plain_fp32(plain, ins[k], c, rois[k].data() + 1, 5), CNN_STATUS_OK);
    ASSERT_EQ(plain_fp32(plain7, ins[k], c, rows7.data() + 2, 7), CNN_STATUS_OK);
    ASSERT_EQ(faster_fp32(fast, ins[k], c, rois[k].data() + 1, 5), CNN_STATUS_OK);
    for (size_t i = 0; i < n_out; ++i) {
      // torchvision may differ in rounding, so it gets a tolerance. The launchers are held to
      // exact equality with each other, whatever the path or the row width.
      ASSERT_NEAR(plain[i], ref[at + i], 1e-5f) << i;
      ASSERT_EQ(fast[i], plain[i]) << i;
      ASSERT_EQ(plain7[i], plain[i]) << i;
    }
    at += n_out;
  }
  // Catches surplus values, which would mean the script and the loop disagree about the output
  // sizes.
  EXPECT_EQ(at, ref.size());
}

// Codes q stand for q * 2^fl_in; results are stored as v * 2^-fl_out. Both
// int8 paths land within one code of the fp32 average of the same values.
TEST(RoiAlign, Int8WithinOneCodeOfFp32) {
  // With these exponents code 16 stands for 16 * 2^-3 = 2.0, and a result of 2.0 is stored as 2.0
  // * 2^3 = 16 again.
  const int fl_in = -3, fl_out = -3;
  for (const bool vec32 : {false, true}) {
    for (const int type_s : {0, 1}) {
      const AlignCase c{13, 15, 6, 3, 3, 0.5f, 0.5f, 0, 21};
      SCOPED_TRACE(testing::Message() << (vec32 ? "vec32" : "vec4") << " type " << type_s);
      // J rounds the channels up to whole groups: 6 channels become 8 in vec4 and 32 in vec32.
      const int HW = c.H * c.W, P = c.ph * c.pw, g = vec32 ? 32 : 4, J = (c.C + g - 1) / g * g;
      const std::vector<float> u = roi_test::uniform((size_t)c.C * HW, -128, 128, c.seed);
      std::vector<int8_t> codes(u.size());
      std::vector<float> values(u.size());
      for (size_t i = 0; i < u.size(); ++i) {
        // Flooring values drawn from -128 to 128 yields whole codes from -128 to 127, the full
        // int8 range.
        codes[i] = (int8_t)std::floor(u[i]);
        values[i] = std::ldexp((float)codes[i], fl_in);
      }
      const std::vector<float> rois = make_rois(c);
      std::vector<float> ref((size_t)kCount * c.C * P);
      ASSERT_EQ(plain_fp32(ref, values, c, rois.data() + 1, 5, type_s), CNN_STATUS_OK);
      const std::vector<int8_t> packed = roi_test::pack(codes, 1, c.C, HW, vec32);
      // The 77 fill makes an unwritten padding channel visible, since padding is expected to be 0.
      std::vector<int8_t> plain((size_t)kCount * J * P, 77), fast((size_t)kCount * J * P, 77);
      const int va = vec32 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
      ASSERT_EQ(cnn_roi_align_ave_pooling_forward_tensorcore_launch(
                    plain.data(), packed.data(), c.H, c.W, c.C, c.ssw, c.ssh, 0.0f, type_s,
                    rois.data() + 1, kCount, c.ph, c.pw, 5, 0, nullptr, fl_in, fl_out, va),
                CNN_STATUS_OK);
      Scratch s(c.H, c.W, J, kCount, c.ph, c.pw);
      ASSERT_EQ(cnn_roialign_get_roi_location_ushort2_int8_launch(
                    fast.data(), s.pooled.data(), packed.data(), s.in_t.data(), c.H, c.W, c.C,
                    c.ssw, c.ssh, 0.0f, type_s, rois.data() + 1, s.table.data(), kCount, c.ph, c.pw,
                    5, 0, nullptr, fl_in, fl_out, va),
                CNN_STATUS_OK);
      const std::vector<int8_t> p8 = roi_test::unpack(plain, kCount, J, P, vec32);
      const std::vector<int8_t> f8 = roi_test::unpack(fast, kCount, J, P, vec32);
      for (int r = 0; r < kCount; ++r)
        for (int ch = 0; ch < J; ++ch)
          for (int p = 0; p < P; ++p) {
            // The unpacked int8 results step by J channels per region and the fp32 reference by
            // c.C, so the two need separate indices.
            const size_t o = ((size_t)r * J + ch) * P + p;
            if (ch >= c.C) {
              ASSERT_EQ(p8[o], 0);
              ASSERT_EQ(f8[o], 0);
              continue;
            }
            // Scales the average to output codes and rounds to nearest with halves going up: 0.3
            // becomes 2.4 and then 2, while -2.5 becomes -2.
            float want =
                std::floor(std::ldexp(ref[((size_t)r * c.C + ch) * P + p], -fl_out) + 0.5f);
            // The expected code is clamped to -127, not -128. A stored -128 still passes there
            // because the check allows a difference of one.
            want = std::fmin(std::fmax(want, -127.0f), 127.0f);
            ASSERT_LE(std::fabs(p8[o] - want), 1.0f) << r << " " << ch << " " << p;
            ASSERT_LE(std::fabs(f8[o] - want), 1.0f) << r << " " << ch << " " << p;
          }
    }
  }
}

// The limited grid picks T of 4, 8, 16 nearest the bin area and splits it;
// where the split is square it equals the regular grid of that ratio.
TEST(RoiAlign, LimitedGridMatchesItsSquareSplit) {
  // A bin size in cells and the regular ratio it should match. The 2 x 3 bin has area 6, equally
  // far from 4 and 8, and is expected to take 4 samples split 2 x 2; 3.5 x 4.5 has area 15.75 and
  // takes 16, split 4 x 4.
  struct Row {
    float bin_h, bin_w;
    int ratio;
  } rows[] = {{2, 2, 2}, {2, 3, 2}, {4, 4, 4}, {3.5f, 4.5f, 4}};
  // At scale 1 a pixel is a cell, and with 2 x 2 bins a region is twice the bin size on each side.
  // The largest region ends at x = 15 and y = 10, well inside the 24 x 24 map.
  const AlignCase base{24, 24, 2, 2, 2, 1.0f, 1.0f, 0, 9};
  const std::vector<float> in = roi_test::uniform((size_t)base.C * 24 * 24, -1, 1, 9);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bin_h << " x " << r.bin_w);
    std::vector<float> rois;
    for (int k = 0; k < kCount; ++k)
      rois.insert(rois.end(), {0.0f, 1.0f + k, 2.0f, 1.0f + k + 2 * r.bin_w, 2.0f + 2 * r.bin_h});
    AlignCase c = base;
    std::vector<float> limited((size_t)kCount * c.C * 4), fast(limited.size()),
        regular(limited.size());
    ASSERT_EQ(plain_fp32(limited, in, c, rois.data() + 1, 5, 1), CNN_STATUS_OK);
    ASSERT_EQ(faster_fp32(fast, in, c, rois.data() + 1, 5, 1), CNN_STATUS_OK);
    // The limited calls above ran with ratio 0 and sampling type 1. The regular call sets the
    // ratio explicitly with type 0, and the outputs must then agree exactly.
    c.ratio = r.ratio;
    ASSERT_EQ(plain_fp32(regular, in, c, rois.data() + 1, 5, 0), CNN_STATUS_OK);
    EXPECT_EQ(limited, regular);
    EXPECT_EQ(fast, limited);
  }
}

TEST(RoiAlign, RefusalsLeaveTheOutputUntouched) {
  const AlignCase c{8, 8, 2, 2, 2, 1.0f, 1.0f, 0, 1};
  const std::vector<float> in((size_t)c.C * 64, 1.0f);
  const std::vector<float> rois = make_rois(c);
  std::vector<float> out((size_t)kCount * c.C * 4, 42.0f);
  // The int8 input holds 4 channels for C = 2, because vec4 packing pads to a whole group. The
  // scratch below is sized with 4 for the same reason.
  std::vector<int8_t> out8(out.size() * 4, 42), in8((size_t)4 * 64, 1);
  Scratch s(c.H, c.W, 4, kCount, c.ph, c.pw);
  // This and the lambdas below write to the shared out or out8, so one scan of each buffer at the
  // end covers every call made through them.
  auto plain = [&](int type, int st, int cols) {
    return cnn_roi_align_ave_pooling_forward_launch(out.data(), in.data(), c.H, c.W, c.C, 1, 1, 0,
                                                    st, rois.data() + 1, kCount, 2, 2, cols, type,
                                                    nullptr);
  };
  auto faster = [&](int type, int st) {
    return cnn_roialign_get_roi_location_ushort2_launch(
        out.data(), s.pooled.data(), in.data(), s.in_t.data(), c.H, c.W, c.C, 1, 1, 0, st,
        rois.data() + 1, s.table.data(), kCount, 2, 2, 5, type, nullptr);
  };
  auto int8_plain = [&](int st) {
    return cnn_roi_align_ave_pooling_forward_tensorcore_launch(
        out8.data(), in8.data(), c.H, c.W, c.C, 1, 1, 0, st, rois.data() + 1, kCount, 2, 2, 5, 0,
        nullptr, 0, 0, 1);
  };
  auto int8_fast = [&](int st) {
    return cnn_roialign_get_roi_location_ushort2_int8_launch(
        out8.data(), s.pooled.data(), in8.data(), s.in_t.data(), c.H, c.W, c.C, 1, 1, 0, st,
        rois.data() + 1, s.table.data(), kCount, 2, 2, 5, 0, nullptr, 0, 0, 1);
  };
  auto zip = [&](int n0, int n1, int layout) {
    return cnn_roialign_get_roi_location_ushort2_zip_launch(
        out.data(), s.pooled.data(), in.data(), s.in_t.data(), c.H, c.W, c.C, 1, 1, 0, 0,
        rois.data() + 1, s.table.data(), n0, n1, 2, 2, 5, layout, 0, 0, nullptr);
  };
  // The launchers run while this array is being initialised, so every status is already recorded
  // when the loops below start. The zip call without regions is the one row that expects success,
  // and it too must write nothing.
  struct Row {
    const char* what;
    int32_t got, want;
  } rows[] = {
      {"plain fp16", plain(CNN_DT_FLT16, 0, 5), CNN_STATUS_BAD_ARG},
      {"plain sampling type 2", plain(CNN_DT_FLT32, 2, 5), CNN_STATUS_BAD_ARG},
      {"plain 3 columns", plain(CNN_DT_FLT32, 0, 3), CNN_STATUS_BAD_ARG},
      {"faster fp16", faster(CNN_DT_FLT16, 0), CNN_STATUS_BAD_ARG},
      {"faster int8 type", faster(CNN_DT_INT8, 0), CNN_STATUS_BAD_ARG},
      {"faster sampling type -1", faster(CNN_DT_FLT32, -1), CNN_STATUS_BAD_ARG},
      {"int8 plain sampling type 3", int8_plain(3), CNN_STATUS_BAD_ARG},
      {"int8 faster sampling type 3", int8_fast(3), CNN_STATUS_BAD_ARG},
      {"zip without regions", zip(0, 0, 2), CNN_STATUS_OK},
      {"zip one region", zip(0, 1, 2), CNN_STATUS_NOT_SUPPORT},
      {"zip two images", zip(3, 2, 2), CNN_STATUS_NOT_SUPPORT},
      {"zip layout 1", zip(1, 1, 1), CNN_STATUS_BAD_ARG},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  for (float v : out) ASSERT_EQ(v, 42.0f);
  for (int8_t v : out8) ASSERT_EQ(v, 42);
}

// Wild regions (huge, negative, NaN) keep every path inside its buffers.
TEST(RoiAlign, WildRegionsStayInBounds) {
  const AlignCase c{7, 9, 3, 2, 3, 0.5f, 0.5f, 0, 1};
  const std::vector<float> in = roi_test::uniform((size_t)c.C * c.H * c.W, -1, 1, 4);
  std::vector<float> rois = roi_test::uniform((size_t)kCount * 5, -40, 60, 8);
  // Index 3 is x2 of row 0 and index 9 is y2 of row 1. Corners are drawn independently, so
  // inverted boxes also occur.
  rois[3] = NAN;
  rois[9] = 1e30f;
  std::vector<float> a((size_t)kCount * c.C * c.ph * c.pw), b(a.size());
  EXPECT_EQ(plain_fp32(a, in, c, rois.data() + 1, 5), CNN_STATUS_OK);
  EXPECT_EQ(faster_fp32(b, in, c, rois.data() + 1, 5), CNN_STATUS_OK);
  for (size_t i = 0; i < a.size(); ++i) {
    // NaN never compares equal to itself, so these elements are skipped. The rest must match
    // exactly between the two paths.
    if (std::isnan(a[i])) continue;
    EXPECT_EQ(a[i], b[i]) << i;
  }
}

}  // namespace
