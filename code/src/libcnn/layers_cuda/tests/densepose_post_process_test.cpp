// DensePose post-processing launchers on the host back end: region fitting,
// labels, pasting order and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/densepose_post_process_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

namespace {

// Head channels: S 2, P 2, I 3, U 3, V 3 in that order; output S P I U V.
constexpr int kC = 13, kH = 4, kW = 4;

// Each in_ offset is the sum of the channel counts before it: 0, 2, 4, 7, 10, and 10 + 3 ends
// exactly at kC. Tests that move an offset or change out_channels break this agreement on purpose.
cnn_densepose_params spiuv_params() {
  cnn_densepose_params p{};
  p.in_s = 0, p.ch_s = 2, p.in_p = 2, p.ch_p = 2, p.in_i = 4, p.ch_i = 3;
  p.in_u = 7, p.ch_u = 3, p.in_v = 10, p.ch_v = 3;
  p.input_has_s = p.input_has_p = 1;
  p.out_s = 0, p.out_p = 1, p.out_i = 2, p.out_u = 3, p.out_v = 4;
  p.output_has_s = p.output_has_p = 1;
  p.out_channels = 5;
  p.is_p_refine_i = 1;
  p.top_type = CNN_DENSEPOSE_TOP_BOX;
  p.box_height = p.box_width = 112;
  p.max_height = p.max_width = 112;
  p.max_num_person = 4;
  return p;
}

// The blob only borrows the two pointers, and callers pass null for a side they do not supply. The
// type is float even for the output of a uint8 run, where params.uint8_out alone selects the
// element size.
void set_blob(cnn_blob* b, int n, int c, int h, int w, void* host, void* dev) {
  std::memset(b, 0, sizeof(*b));
  b->ndims = 4;
  b->shape[0] = n, b->shape[1] = c, b->shape[2] = h, b->shape[3] = w;
  b->type = CNN_DT_FLT32;
  b->host_data = host;
  b->gpu_data = dev;
}

// Each box's head map holds one constant per channel.
struct Rig {
  cnn_densepose_params params = spiuv_params();
  std::vector<float> head, rows, info{100, 100, 1.0f};
  std::vector<float> resized, labels;
  std::vector<uint8_t> out_bytes;
  cnn_densepose_state state{};
  cnn_blob in[4];
  cnn_layer layer{};
  // TH and TW are the output height and width; units is the number of output tiles in the box pass
  // or output images in the image pass.
  int TH = 112, TW = 112, units = 4;

  // Channel values of one box: S picks 1, P picks 1, I picks part.
  void add_box(float score, float x1, float y1, float x2, float y2, float img, int part = 1,
               float u = 0.5f, float p0 = 0.0f) {
    // Channels left at 0 lose to the positive ones set below, so each arg-max has a known winner.
    std::vector<float> ch(kC, 0.0f);
    ch[1] = 0.9f;             // S = 1
    ch[2] = p0, ch[3] = 0.5f;  // P = 1 unless p0 wins
    ch[4 + part] = 0.8f;
    ch[7 + part] = u;
    ch[10 + part] = 0.25f;
    for (int c = 0; c < kC; ++c) head.insert(head.end(), kH * kW, ch[c]);
    // Seven values per box, with the score second and the image index last. The head grows by one
    // box in the same call, which keeps both in step: run() derives the box count from this
    // vector's length alone.
    rows.insert(rows.end(), {0, score, x1, y1, x2, y2, img});
  }
  // Replaces the scratch capacity, counted in pixels, when positive; otherwise one full TH x TW
  // region fits.
  int64_t cap_override = 0;
  // Rebuilds every buffer and blob from the current fields, so a test may change params, sizes or
  // boxes between runs. The vectors are resized before state and the blobs take their raw
  // pointers, because a reallocation afterwards would leave those dangling.
  int32_t run(bool box_pass) {
    const int boxes = (int)rows.size() / 7;
    const int64_t cap = cap_override > 0 ? cap_override : (int64_t)TH * TW;
    resized.assign((size_t)(cap * kC), 0.0f);
    labels.assign((size_t)(cap * 5), 0.0f);
    // The 0xAB fill lets tests tell output that was cleared to zero from output that was never
    // touched.
    out_bytes.assign((size_t)units * 5 * TH * TW * (params.uint8_out ? 1 : 4), 0xAB);
    state = cnn_densepose_state{&params, resized.data(), labels.data(), cap};
    set_blob(&in[0], boxes, kC, kH, kW, nullptr, head.data());
    set_blob(&in[1], boxes, 7, 1, 1, rows.data(), nullptr);
    set_blob(&in[2], 1, 3, 1, 1, info.data(), nullptr);
    // This blob carries no data; only its first dimension, the number of output units, matters.
    set_blob(&in[3], units, 1, 1, 1, nullptr, nullptr);
    layer.input_blobs_num = 4;
    for (int i = 0; i < 4; ++i) layer.input_blobs[i] = &in[i];
    layer.output_blobs_num = 1;
    set_blob(&layer.output_blobs[0], units, 5, TH, TW, nullptr, out_bytes.data());
    return box_pass ? cnn_densepose_post_process_forward_type_box(&state, &layer)
                    : cnn_densepose_post_process_forward_type_image(&state, &layer);
  }
  // Reads one float of a unit x 5 x TH x TW layout. Unit 0, channel 2, row 28, column 0 at 112 x
  // 112 is element (2 * 112 + 28) * 112 = 28224, byte 112896. The memcpy avoids reading the byte
  // vector through a float pointer.
  float f(int unit, int ch, int y, int x) const {
    float v;
    std::memcpy(&v, out_bytes.data() + 4 * ((((size_t)unit * 5 + ch) * TH + y) * TW + x), 4);
    return v;
  }
  // Valid only after a run with uint8_out set, when an element is one byte.
  uint8_t b(int unit, int ch, int y, int x) const {
    return out_bytes[(((size_t)unit * 5 + ch) * TH + y) * TW + x];
  }
};

TEST(DenseposeLaunch, BoxPassFitsAspectIntoTile) {
  Rig r;
  r.add_box(0.9f, 10, 20, 210, 120, 0);  // 200 x 100: 56 rows x 112 columns at y0 28
  ASSERT_EQ(r.run(true), 1);
  for (int y = 0; y < r.TH; ++y) {
    // The scale is 112 / 200 = 0.56, so the height becomes 56 and the remaining 56 rows are split
    // evenly, 28 above and 28 below.
    const bool inside = y >= 28 && y < 28 + 56;
    EXPECT_EQ(r.f(0, 2, y, 0), inside ? 1.0f : 0.0f) << y;
    EXPECT_EQ(r.f(0, 2, y, 111), inside ? 1.0f : 0.0f) << y;
  }
  EXPECT_EQ(r.f(0, 0, 50, 50), 1.0f);          // S
  EXPECT_EQ(r.f(0, 1, 50, 50), 1.0f);          // P
  EXPECT_FLOAT_EQ(r.f(0, 3, 50, 50), 127.5f);  // 255 * u of part 1
  EXPECT_FLOAT_EQ(r.f(0, 4, 50, 50), 63.75f);
  EXPECT_EQ(r.f(1, 2, 50, 50), 0.0f);  // unused tiles cleared
}

TEST(DenseposeLaunch, LabelRules) {
  struct Case {
    const char* name;
    int uint8_out;
    int part;
    float u, p0;
    float want_i, want_u;
  };
  const Case cases[] = {
      {"fp32 plain", 0, 2, 0.5f, 0.0f, 2, 127.5f},
      {"best P is 0 forces part 0", 0, 2, 0.5f, 0.7f, 0, 0},
      {"fp32 caps at 255", 0, 1, 1.2f, 0.0f, 1, 255},
      {"uint8 caps at 255", 1, 1, 1.2f, 0.0f, 1, 255},
      {"uint8 clamps negatives to 0", 1, 1, -0.1f, 0.0f, 1, 0},
      {"uint8 truncates", 1, 1, 0.5f, 0.0f, 1, 127},
  };
  // The 112 x 112 box fills its tile, so pixel (60, 60) lies well inside it. A u of 1.2 gives 306
  // and is capped at 255; 0.5 gives 127.5, which the byte output cuts to 127.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.params.uint8_out = c.uint8_out;
    r.add_box(0.9f, 0, 0, 112, 112, 0, c.part, c.u, c.p0);
    ASSERT_EQ(r.run(true), 1);
    const float i = c.uint8_out ? r.b(0, 2, 60, 60) : r.f(0, 2, 60, 60);
    const float u = c.uint8_out ? r.b(0, 3, 60, 60) : r.f(0, 3, 60, 60);
    EXPECT_EQ(i, c.want_i);
    EXPECT_FLOAT_EQ(u, c.want_u);
  }
}

TEST(DenseposeLaunch, ImagePassFirstBoxWinsAndSkipsBadBoxes) {
  Rig r;
  r.params.top_type = CNN_DENSEPOSE_TOP_IMAGE;
  r.TH = r.TW = 40;
  r.units = 2;
  r.add_box(0.9f, 5, 5, 20, 20, 0, 1);
  r.add_box(0.8f, 10, 10, 30, 30, 0, 2);   // overlaps the first
  r.add_box(0.8f, 0, 0, 1, 30, 1, 1);      // one pixel wide
  r.add_box(0.1f, 0, 0, 30, 30, 1, 1);     // below the score threshold
  r.add_box(0.9f, 0, 0, 30, 30, 7, 1);     // no such image
  r.add_box(0.9f, 30, -10, 60, 50, 1, 2);  // reaches past the map: clipped
  // The threshold is read when the pass runs, so setting it after the boxes were added still drops
  // the one scored 0.1.
  r.params.box_score_thresh = 0.5f;
  ASSERT_EQ(r.run(false), 1);
  EXPECT_EQ(r.f(0, 2, 12, 12), 1.0f);  // overlap keeps the first box
  EXPECT_EQ(r.f(0, 2, 25, 25), 2.0f);
  EXPECT_EQ(r.f(0, 2, 4, 4), 0.0f);
  // Both the narrow box and the low-scored one would have covered this pixel, so 0 shows that
  // neither was pasted.
  EXPECT_EQ(r.f(1, 2, 5, 0), 0.0f);
  // The clipped box keeps columns 30 to 39 and rows 0 to 39: two of its corners hold part 2, while
  // column 29 just outside stays 0.
  EXPECT_EQ(r.f(1, 2, 0, 30), 2.0f);
  EXPECT_EQ(r.f(1, 2, 39, 39), 2.0f);
  EXPECT_EQ(r.f(1, 2, 20, 29), 0.0f);
}

TEST(DenseposeLaunch, RefusalsLeaveOutputsUntouched) {
  Rig r;
  r.add_box(0.9f, 0, 0, 50, 50, 0);
  // Each case breaks one field and restores it before the next, so a refusal has a single cause.
  // Since run() refills the output, every 0xAB check speaks for the run just before it.
  r.params.uint8_out = 2;
  EXPECT_EQ(r.run(true), (int32_t)0x80000031);
  EXPECT_EQ(r.out_bytes[0], 0xAB);
  EXPECT_EQ(r.run(false), (int32_t)0x80000031);
  EXPECT_EQ(r.out_bytes[0], 0xAB);
  r.params.uint8_out = 0;
  // 11 + 3 = 14 channels, one more than the head's 13.
  r.params.in_v = 11;  // V channels would run past the head map
  EXPECT_EQ(r.run(true), (int32_t)0x80000031);
  EXPECT_EQ(r.out_bytes[0], 0xAB);
  r.params.in_v = 10;
  r.params.out_channels = 4;  // output blob says 5
  EXPECT_EQ(r.run(true), (int32_t)0x80000031);
  EXPECT_EQ(r.out_bytes[0], 0xAB);
  r.params.out_channels = 5;
  EXPECT_EQ(cnn_densepose_post_process_forward_type_box(nullptr, &r.layer), (int32_t)0x80000002);
}

TEST(DenseposeLaunch, RandomBoxesStayInsideTheBuffers) {
  std::mt19937 g(17);
  // The range yields boxes with swapped corners and boxes partly or wholly off the map. Both
  // passes must skip or clip these and still return 1.
  std::uniform_real_distribution<float> coord(-80.0f, 260.0f), unit(0.0f, 1.0f);
  for (int t = 0; t < 60; ++t) {
    SCOPED_TRACE(t);
    Rig r;
    r.params.uint8_out = t % 2;
    r.params.top_type = t % 3 == 0 ? CNN_DENSEPOSE_TOP_IMAGE : CNN_DENSEPOSE_TOP_BOX;
    // Sizes from 20 to 119 fall on both sides of the 64 x 64 output tile.
    r.params.box_height = 20 + (int)(g() % 100);
    r.params.box_width = 20 + (int)(g() % 100);
    r.TH = r.TW = 64;
    r.units = 3;
    if (t % 4 == 1) r.cap_override = 200;  // too small for most regions: skipped
    r.info[2] = t % 5 == 0 ? 0.0f : 0.5f + unit(g);
    for (int b = 0; b < 5; ++b)
      r.add_box(unit(g), coord(g), coord(g), coord(g), coord(g), -1.5f + 5.0f * unit(g),
                1 + (int)(g() % 2), 2.0f * unit(g) - 0.5f, unit(g));
    r.params.box_score_thresh = 0.3f;
    EXPECT_EQ(r.run(r.params.top_type == CNN_DENSEPOSE_TOP_BOX), 1);
  }
}

TEST(DenseposeLaunch, FailedLaunchReachesTheCaller) {
  Rig r;
  r.add_box(0.9f, 10, 20, 210, 120, 0);
  qdev::host_inject_launch_error(2);
  EXPECT_EQ(r.run(true), (int32_t)(0x86000000 + 2));
}

// The per-pixel rule written out: every arg-max starts at -1 with index 0 and
// takes a channel only when strictly greater; P = 0 forces part 0.
struct Labels {
  float s, p, i, u, v;
};
// NaN compares false and so is never taken. When nothing exceeds -1 the index stays 0, as for {-2,
// -2}, whereas {-0.5, -0.9, -0.7} picks 0 because -0.5 does exceed it.
int ref_argmax(const float* v, int n) {
  float best = -1.0f;
  int idx = 0;
  for (int c = 0; c < n; ++c)
    if (v[c] > best) best = v[c], idx = c;
  return idx;
}
Labels ref_labels(const std::vector<float>& ch, bool uint8) {
  Labels l{};
  l.s = (float)ref_argmax(&ch[0], 2);
  l.p = (float)ref_argmax(&ch[2], 2);
  int part = ref_argmax(&ch[4], 3);
  // This must come before U and V are read, because they are taken from the chosen part's channel
  // and are zero for part 0.
  if (l.p == 0) part = 0;
  l.i = (float)part;
  // Scales to 0..255 with a cap on top. Only the byte form also stops at 0 and drops the fraction:
  // -0.5 gives 0 as a byte but stays -127.5 as a float.
  auto coord = [&](float x) {
    const double d = 255.0 * (double)x;
    if (uint8) return d >= 255.0 ? 255.0f : (d > 0.0 ? (float)(int)d : 0.0f);
    return d > 255.0 ? 255.0f : (float)d;
  };
  l.u = part == 0 ? 0.0f : coord(ch[7 + part]);
  l.v = part == 0 ? 0.0f : coord(ch[10 + part]);
  return l;
}

TEST(DenseposeLaunch, LabelEdgesMatchTheRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // S0 S1 | P0 P1 | I0 I1 I2 | U0 U1 U2 | V0 V1 V2
  const std::vector<std::vector<float>> rows = {
      {0.2f, 0.2f, 0.1f, 0.6f, 0.1f, 0.7f, 0.7f, 0, 0.4f, 0.9f, 0, 0.3f, 0.8f},   // ties keep low
      {-2, -2, -3, -1, -1, -1, -5, 0, 0.4f, 0.4f, 0, 0.4f, 0.4f},                 // all background
      {0, 0.5f, 0, 0.5f, nan, nan, 0.3f, 0, 0.6f, 0.2f, 0, 0.1f, 0.5f},           // NaN never wins
      {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan},          // all NaN
      {0, 0.5f, 0.5f, 0.5f, 0, 0.9f, 0.1f, 0, 0.4f, 0.4f, 0, 0.4f, 0.4f},         // P tie forces 0
      {0, 0.5f, 0, 0.5f, 0, 0.1f, 0.9f, 0, 0.4f, 2.0f, 0, 0.4f, -0.5f},           // caps and signs
      {0, 0.5f, 0, 0.5f, -0.5f, -0.9f, -0.7f, 0, 0.4f, 0.6f, 0, 0.4f, 0.6f},      // negatives
  };
  std::mt19937 g(5);
  // Going below -1 lets some random channels fall under the arg-max's starting value.
  std::uniform_real_distribution<float> any(-1.5f, 1.5f);
  std::vector<std::vector<float>> all = rows;
  for (int t = 0; t < 20; ++t) {
    std::vector<float> ch(kC);
    for (float& c : ch) c = any(g);
    all.push_back(ch);
  }
  for (int uint8 = 0; uint8 < 2; ++uint8) {
    for (size_t k = 0; k < all.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "row " << k << " uint8 " << uint8);
      Rig r;
      r.params.uint8_out = uint8;
      // Supplies the box row and a head of the right size; the loop below then replaces all 13
      // planes with the values under test.
      r.add_box(0.9f, 0, 0, 112, 112, 0);
      // Constant planes: the resize leaves every pixel at the row's values.
      for (int c = 0; c < kC; ++c)
        std::fill(r.head.begin() + c * kH * kW, r.head.begin() + (c + 1) * kH * kW, all[k][c]);
      ASSERT_EQ(r.run(true), 1);
      const Labels want = ref_labels(all[k], uint8 != 0);
      const float w[5] = {want.s, want.p, want.i, want.u, want.v};
      for (int ch = 0; ch < 5; ++ch) {
        const float got = uint8 ? (float)r.b(0, ch, 60, 60) : r.f(0, ch, 60, 60);
        if (std::isnan(w[ch]))
          EXPECT_TRUE(std::isnan(got)) << "channel " << ch;
        else
          EXPECT_NEAR(got, w[ch], ch < 3 ? 0.0f : (uint8 ? 1.0f : 1e-2f)) << "channel " << ch;
      }
    }
  }
}

}  // namespace
