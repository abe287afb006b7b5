// ROI max-pooling launchers on the host back end: both fp32 paths against
// torchvision's roi_pool, the int8 packings against the fp32 path on the
// same codes, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/python_ref.h"
#include "libcnn/layers_cuda/roi_pooling_layer_cuda.h"
#include "libcnn/layers_cuda/tests/roi_test_util.h"
#include "libcuda/qdev_host.h"

namespace {

// Checks the ROI max-pooling launchers for exact results, expected refusals and tolerance of
// extreme regions. A PoolCase drives make_rois, whose rows go to torchvision through torch_call
// and to the direct and faster launchers. Here the launchers get the pointer to the start of the
// row, and roi_size tells them whether the coordinates begin at column 1 (five columns) or 2
// (seven). Results are compared without tolerance, since a maximum is one of the input values. The
// int8 test takes the direct fp32 path as its reference.
struct PoolCase {
  int H, W, C, ph, pw, roi_size;
  float sx, sy;
  uint32_t seed;
};

// ROIs in input pixels: a spread of ordinary boxes, an inverted one and one
// wholly outside the map.
std::vector<float> make_rois(const PoolCase& c, int count) {
  // Map extent in input pixels: 16 cells at scale 0.5 span 32 pixels.
  const float maxx = c.W / c.sx, maxy = c.H / c.sy;
  const std::vector<float> u = roi_test::uniform((size_t)count * 4, 0.0f, 1.0f, c.seed + 7);
  std::vector<float> rois;
  for (int r = 0; r < count; ++r) {
    // The start can fall anywhere on the map and the size adds up to 0.8 of it, so a box may end
    // at 1.8 times the extent and need clipping.
    float x1 = u[4 * r] * maxx, y1 = u[4 * r + 1] * maxy;
    float x2 = x1 + u[4 * r + 2] * maxx * 0.8f, y2 = y1 + u[4 * r + 3] * maxy * 0.8f;
    if (r == 1) std::swap(x1, x2);             // inverted
    // Both x corners lie beyond the right edge, so every bin of ROI 2 is empty whatever its y
    // range. Tests rely on this index, so count must be at least 3 wherever they look at it.
    if (r == 2) x1 = maxx + 4, x2 = maxx + 9;  // outside
    // The seven-column form puts 9.0 in the two leading columns, so reading coordinates from the
    // wrong column gives a different box.
    if (c.roi_size == 7)
      rois.insert(rois.end(), {9.0f, 9.0f, x1, y1, x2, y2, 0.0f});
    else
      rois.insert(rois.end(), {0.0f, x1, y1, x2, y2});
  }
  return rois;
}

// torchvision pools with one scale: the corners are scaled here (the same
// single-precision products) and passed with scale 1.
std::string torch_call(const PoolCase& c, const std::vector<float>& in,
                       const std::vector<float>& rois, int count) {
  std::vector<float> boxes;
  // Skips the leading columns of either row form. The batch index sent to torchvision is written
  // as 0, so the 9.0 fillers never reach it.
  const int off = c.roi_size == 7 ? 2 : 1;
  for (int r = 0; r < count; ++r) {
    const float* p = &rois[(size_t)r * c.roi_size + off];
    boxes.insert(boxes.end(), {0.0f, p[0] * c.sx, p[1] * c.sy, p[2] * c.sx, p[3] * c.sy});
  }
  return "run(" + roi_test::py_list(in) + "," + std::to_string(c.C) + "," + std::to_string(c.H) +
         "," + std::to_string(c.W) + "," + roi_test::py_list(boxes) + "," + std::to_string(c.ph) +
         "," + std::to_string(c.pw) + ")\n";
}

// Nine significant digits restore a float32 exactly, which the comparisons need because they allow
// no tolerance.
const char* kTorchHead =
    "import torch, torchvision\n"
    "def run(x, C, H, W, b, ph, pw):\n"
    "    x = torch.tensor(x, dtype=torch.float32).reshape(1, C, H, W)\n"
    "    b = torch.tensor(b, dtype=torch.float32).reshape(-1, 5)\n"
    "    y = torchvision.ops.roi_pool(x, b, (ph, pw), 1.0)\n"
    "    print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";

// Working buffers for the faster launcher. They are float vectors even for int8 data, so the byte
// count is rounded up to whole floats: 5 ROIs of 3 x 4 bins with 8 one-byte channels take 480
// bytes, or 120 floats. Cp includes padding channels, and loc is sized by the longer side of the
// bin grid.
struct Faster {
  std::vector<float> pooled, in_t;
  std::vector<uint32_t> loc;
  Faster(int H, int W, int Cp, int count, int ph, int pw, size_t elem = 4)
      : pooled(((size_t)count * ph * pw * Cp * elem + 3) / 4),
        in_t(((size_t)H * W * Cp * elem + 3) / 4),
        loc((size_t)2 * count * std::max(ph, pw)) {}
};

TEST(RoiMaxPooling, Fp32PathsMatchTorchvision) {
  // The cases mix both row widths, equal and unequal scales, and channel counts from 2 to 37.
  const PoolCase cases[] = {
      {12, 16, 3, 2, 3, 5, 0.5f, 0.5f, 1},
      {20, 9, 5, 4, 2, 7, 0.25f, 0.5f, 2},
      {7, 7, 2, 3, 3, 5, 1.0f, 1.0f, 3},
      {33, 40, 37, 6, 7, 5, 0.125f, 0.25f, 4},
  };
  const int count = 6;
  // The cases are collected into one script so Python runs once. The inputs are kept because the
  // launchers must later see exactly the same data.
  std::string script = kTorchHead;
  std::vector<std::vector<float>> ins, all_rois;
  for (const PoolCase& c : cases) {
    ins.push_back(roi_test::uniform((size_t)c.C * c.H * c.W, -3, 3, c.seed));
    all_rois.push_back(make_rois(c, count));
    script += torch_call(c, ins.back(), all_rois.back(), count);
  }
  const std::vector<float> all_ref = direct_rig::python_floats(script);
  size_t at = 0;
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const PoolCase& c = cases[k];
    SCOPED_TRACE(testing::Message() << "H " << c.H << " W " << c.W << " C " << c.C);
    const std::vector<float>& in = ins[k];
    const std::vector<float>& rois = all_rois[k];
    const size_t n_out = (size_t)count * c.C * c.ph * c.pw;
    // Must come before the slice below, which would run past the end of a short result.
    ASSERT_GE(all_ref.size(), at + n_out);
    const std::vector<float> ref(all_ref.begin() + (long)at, all_ref.begin() + (long)(at + n_out));
    at += n_out;
    // A fill of 7.0 lies outside the input range of -3 to 3 and differs from the 0 of an empty
    // bin, so an element left unwritten cannot pass as a result.
    std::vector<float> direct(n_out, 7.0f), faster(n_out, 7.0f);
    ASSERT_EQ(cnn_roi_max_pooling_forward_cuda(direct.data(), in.data(), c.H, c.W, c.C, c.sx, c.sy,
                                               rois.data(), count, c.roi_size, c.ph, c.pw,
                                               CNN_DT_FLT32, nullptr),
              CNN_STATUS_OK);
    Faster f(c.H, c.W, c.C, count, c.ph, c.pw);
    ASSERT_EQ(cnn_roi_max_pooling_forward_cuda_faster(faster.data(), f.pooled.data(), in.data(),
                                                      f.in_t.data(), c.H, c.W, c.C, c.sx, c.sy,
                                                      rois.data(), f.loc.data(), count, c.roi_size,
                                                      c.ph, c.pw, CNN_DT_FLT32, nullptr, 0),
              CNN_STATUS_OK);
    for (size_t i = 0; i < n_out; ++i) {
      // Both paths are compared with torchvision directly, so a failure shows which of them is
      // wrong.
      ASSERT_EQ(direct[i], ref[i]) << i;
      ASSERT_EQ(faster[i], ref[i]) << i;
    }
    // The ROI outside the map has only empty bins.
    for (int i = 0; i < c.C * c.ph * c.pw; ++i) {
      EXPECT_EQ(direct[(size_t)2 * c.C * c.ph * c.pw + i], 0.0f);
    }
  }
  // Every reference value must have been used; a remainder means the output sizes do not agree.
  EXPECT_EQ(at, all_ref.size());
}

// The int8 paths pool codes as they stand: the same maxima as fp32 on the
// codes, padding channels 0, a bin of -128 codes stays -128.
TEST(RoiMaxPooling, Int8PackingsPoolCodesUnchanged) {
  for (const bool vec32 : {false, true}) {
    // Padding differs by packing: 5, 8 and 37 channels become 8, 8 and 40 in vec4, but 32, 32 and
    // 64 in vec32. Eight channels fill the vec4 groups exactly and leave no padding.
    for (const int C : {5, 8, 37}) {
      SCOPED_TRACE(testing::Message() << (vec32 ? "vec32" : "vec4") << " C " << C);
      const PoolCase c{14, 18, C, 3, 4, 5, 0.5f, 0.5f, 11u + (uint32_t)C};
      const int count = 5, HW = c.H * c.W, P = c.ph * c.pw;
      const std::vector<float> u = roi_test::uniform((size_t)C * HW, -128.0f, 128.0f, c.seed);
      std::vector<int8_t> codes(u.size());
      for (size_t i = 0; i < u.size(); ++i) codes[i] = (int8_t)std::floor(u[i]);
      // The first HW codes are channel 0. Filling them with the lowest code exposes a maximum that
      // starts from 0 or -127, which would win over the real data.
      for (int p = 0; p < HW; ++p) codes[p] = -128;  // channel 0 all -128
      // Codes are converted value for value with no scale, and a float holds every int8 exactly,
      // so the fp32 maxima serve as an exact reference.
      const std::vector<float> as_float(codes.begin(), codes.end());
      const std::vector<float> rois = make_rois(c, count);
      std::vector<float> ref((size_t)count * C * P);
      ASSERT_EQ(cnn_roi_max_pooling_forward_cuda(ref.data(), as_float.data(), c.H, c.W, C, c.sx,
                                                 c.sy, rois.data(), count, 5, c.ph, c.pw,
                                                 CNN_DT_FLT32, nullptr),
                CNN_STATUS_OK);
      const std::vector<int8_t> packed = roi_test::pack(codes, 1, C, HW, vec32);
      const int g = vec32 ? 32 : 4, Cp = (C + g - 1) / g * g;
      // The 55 fill shows whether padding channels are really written, since they must come back
      // as 0.
      std::vector<int8_t> out((size_t)count * Cp * P, 55);
      // An element size of 1 gives buffers for bytes, with Cp rather than C channels because the
      // padding is stored too.
      Faster f(c.H, c.W, Cp, count, c.ph, c.pw, 1);
      ASSERT_EQ(cnn_roi_max_pooling_forward_cuda_faster(
                    out.data(), f.pooled.data(), packed.data(), f.in_t.data(), c.H, c.W, C, c.sx,
                    c.sy, rois.data(), f.loc.data(), count, 5, c.ph, c.pw, CNN_DT_INT8, nullptr,
                    vec32 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4),
                CNN_STATUS_OK);
      const std::vector<int8_t> plain = roi_test::unpack(out, count, Cp, P, vec32);
      for (int r = 0; r < count; ++r)
        for (int ch = 0; ch < Cp; ++ch)
          for (int p = 0; p < P; ++p) {
            // The unpacked output steps by Cp channels per ROI and the reference by C, so the
            // offsets differ as soon as there is padding.
            const int8_t got = plain[((size_t)r * Cp + ch) * P + p];
            if (ch >= C) {
              ASSERT_EQ(got, 0) << "padding";
              continue;
            }
            ASSERT_EQ((float)got, ref[((size_t)r * C + ch) * P + p]) << r << " " << ch << " " << p;
          }
      // Non-empty bins of channel 0 hold -128; the outside ROI's are 0.
      EXPECT_EQ(plain[0], -128);
      // Offset 2 * Cp * P is channel 0, bin 0 of the outside ROI. Together with the check above it
      // separates an empty bin, stored as 0, from a bin whose maximum is -128.
      EXPECT_EQ(plain[(size_t)2 * Cp * P], 0);
    }
  }
}

TEST(RoiMaxPooling, RefusalsLeaveTheOutputUntouched) {
  const int H = 8, W = 8, C = 2, ph = 2, pw = 2, count = 2;
  const std::vector<float> in((size_t)C * H * W, 1.0f);
  // Fourteen values hold two rows of up to seven columns, so the calls with roi size 6 have full
  // rows behind the pointer. Read as five columns, the boxes are (1, 1, 5, 5) and (0, 0, 7, 7).
  std::vector<float> rois = {0, 1, 1, 5, 5, 0, 0, 0, 7, 7, 0, 0, 0, 0};
  std::vector<float> out((size_t)count * C * ph * pw, 42.0f);
  Faster f(H, W, C, count, ph, pw);
  // This and the two lambdas below write to the same out buffer, so a single scan afterwards
  // covers all of their calls.
  auto direct = [&](int roi_size, int type) {
    return cnn_roi_max_pooling_forward_cuda(out.data(), in.data(), H, W, C, 1, 1, rois.data(),
                                            count, roi_size, ph, pw, type, nullptr);
  };
  auto faster = [&](int roi_size, int type) {
    return cnn_roi_max_pooling_forward_cuda_faster(
        out.data(), f.pooled.data(), in.data(), f.in_t.data(), H, W, C, 1, 1, rois.data(),
        f.loc.data(), count, roi_size, ph, pw, type, nullptr, 0);
  };
  auto zip = [&](int c0, int c1, int type) {
    return cnn_roi_max_pooling_forward_cuda_zip(
        out.data(), f.pooled.data(), in.data(), f.in_t.data(), H, W, C, 1, 1, rois.data(),
        f.loc.data(), c0, c1, 5, ph, pw, type, 0, 0, nullptr);
  };
  // The expected statuses depend on the path: roi size 6 gives CNN_STATUS_BAD_ARG from the direct
  // launcher but CNN_STATUS_CUDA_BASE from the faster one. The zip launcher accepts fp16 with zero
  // ROIs, and callers get CNN_STATUS_OK with nothing written.
  struct Row {
    const char* what;
    int32_t got, want;
  } rows[] = {
      {"direct fp16", direct(5, CNN_DT_FLT16), CNN_STATUS_BAD_ARG},
      {"direct int8", direct(5, CNN_DT_INT8), CNN_STATUS_BAD_ARG},
      {"direct roi size 6", direct(6, CNN_DT_FLT32), CNN_STATUS_BAD_ARG},
      {"faster roi size 6", faster(6, CNN_DT_FLT32), CNN_STATUS_CUDA_BASE},
      {"faster fp16", faster(5, CNN_DT_FLT16), CNN_STATUS_BAD_ARG},
      {"faster type 3", faster(5, 3), CNN_STATUS_BAD_ARG},
      {"zip without rois", zip(0, 0, CNN_DT_FLT16), CNN_STATUS_OK},
      {"zip one roi", zip(1, 0, CNN_DT_FLT16), CNN_STATUS_NOT_SUPPORT},
      {"zip two images", zip(1, 1, CNN_DT_FLT16), CNN_STATUS_NOT_SUPPORT},
      {"zip fp32", zip(2, 0, CNN_DT_FLT32), CNN_STATUS_BAD_ARG},
  };
  // EXPECT rather than ASSERT lets every row report its own mismatch in one run.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  for (float v : out) ASSERT_EQ(v, 42.0f);
  // No ROI: an empty grid, reported as the launch error it is.
  EXPECT_EQ(cnn_roi_max_pooling_forward_cuda(out.data(), in.data(), H, W, C, 1, 1, rois.data(), 0,
                                             5, ph, pw, CNN_DT_FLT32, nullptr),
            CNN_STATUS_CUDA_BASE + 9);
}

TEST(RoiMaxPooling, LaunchFailureIsReported) {
  const int H = 6, W = 6, C = 1;
  const std::vector<float> in((size_t)H * W, 1.0f), rois = {0, 0, 0, 5, 5};
  std::vector<float> out(4);
  // The error must be injected before the launch it is meant to hit. The arguments are otherwise
  // valid, so the status can be traced to the injected code, which comes back added to
  // CNN_STATUS_CUDA_BASE.
  qdev::host_inject_launch_error(719);
  EXPECT_EQ(cnn_roi_max_pooling_forward_cuda(out.data(), in.data(), H, W, C, 1, 1, rois.data(), 1,
                                             5, 2, 2, CNN_DT_FLT32, nullptr),
            CNN_STATUS_CUDA_BASE + 719);
}

// Wild corners (huge, negative, NaN) stay inside the map and the buffers.
TEST(RoiMaxPooling, WildRoisStayInBounds) {
  const int H = 9, W = 11, C = 4, ph = 3, pw = 2, count = 40;
  const std::vector<float> in = roi_test::uniform((size_t)C * H * W, -1, 1, 5);
  // Corners up to 3e9 in magnitude exceed the 32-bit integer range, so a plain conversion to int
  // would overflow.
  std::vector<float> rois = roi_test::uniform((size_t)count * 5, -3e9f, 3e9f, 6);
  // The column 1 + r % 4 rotates the NaN through the corners: rows 0, 3, 6 and 9 get it in x1, y2,
  // x2 and y1.
  for (int r = 0; r < count; r += 3) rois[(size_t)r * 5 + 1 + r % 4] = NAN;
  // Makes x2 nearly or exactly equal to x1. Near 1e9 neighbouring floats are 64 apart, so adding 5
  // changes nothing and the box has zero width. Rows 9, 21 and 33 are hit by both loops and keep
  // their NaN, which sits in y1.
  for (int r = 1; r < count; r += 4) rois[(size_t)r * 5 + 3] = rois[(size_t)r * 5 + 1] + 5;
  std::vector<float> out((size_t)count * C * ph * pw);
  Faster f(H, W, C, count, ph, pw);
  EXPECT_EQ(cnn_roi_max_pooling_forward_cuda(out.data(), in.data(), H, W, C, 0.7f, 1.3f,
                                             rois.data(), count, 5, ph, pw, CNN_DT_FLT32, nullptr),
            CNN_STATUS_OK);
  std::vector<float> fast(out.size());
  EXPECT_EQ(cnn_roi_max_pooling_forward_cuda_faster(
                fast.data(), f.pooled.data(), in.data(), f.in_t.data(), H, W, C, 0.7f, 1.3f,
                rois.data(), f.loc.data(), count, 5, ph, pw, CNN_DT_FLT32, nullptr, 0),
            CNN_STATUS_OK);
  // Whole-vector equality also requires both outputs to be free of NaN, because a NaN element
  // would not equal its counterpart.
  EXPECT_EQ(out, fast);
}

}  // namespace
