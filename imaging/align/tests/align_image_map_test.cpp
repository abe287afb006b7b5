// Key 6 against cv::warpAffine, and its record checks.
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

using namespace align_test;

namespace {

// A contiguous 8-bit image (pitch = width) ending at a guard page.
struct Image {
  int w, h;
  zrk_test::GuardBuffer buf;
  Image(int w_, int h_, size_t bytes = 0) : w(w_), h(h_), buf(bytes ? bytes : (size_t)w_ * h_) {
    memset(buf.data(), 0xA5, buf.size());
  }
  cv::Mat mat() { return cv::Mat(h, w, CV_8UC1, buf.data()); }
  ZRK_IMAGE desc() {
    ZRK_IMAGE d{};
    d.format = ZRK_IMG_MONO8;
    d.width = w;
    d.height = h;
    d.pitch[0] = w;
    d.plane[0] = buf.data();
    return d;
  }
};

// Gentle slopes keep OpenCV's 1/32-pixel weights within a fraction of a grey
// level of the exact bilinear value.
void smooth_fill(Image& img) {
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      img.buf.data()[y * img.w + x] =
          (uint8_t)(127.5 + 60.0 * std::sin(x / 9.0) + 60.0 * std::cos(y / 11.0 + 0.3));
}

void random_fill(Image& img, uint32_t seed) {
  cv::Mat m = img.mat();
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
}

int32_t map(ZRKALIGN_HANDLE* h, ZRKALIGN_MAP_IN_IMAGE* in, ZRKALIGN_MAP_OUT_IMAGE* out) {
  return run(h, 6, in, out);
}

ZRKALIGN_MAP_IN_IMAGE record(const ZRKALIGN_POSE& r, const ZRKALIGN_POSE& c, const ZRK_IMAGE& src,
                             uint32_t mode) {
  ZRKALIGN_MAP_IN_IMAGE in{};
  in.reference = r;
  in.current = c;
  in.source = src;
  in.mode = mode;
  return in;
}

// Each destination pixel takes the source at the point transform of its own
// position, which is cv::warpAffine with WARP_INVERSE_MAP and the pose matrix.
// Where that position lies at least one pixel inside the source, both sample
// the same four neighbours bilinearly; where it lies beyond the source's
// one-pixel frame both give 0. Inside the frame they differ by design: OpenCV
// blends with the constant border, this key clamps to the edge pixel (last
// row and column) or gives 0 (positions below 0).
TEST(AlignMapImage, MatchesWarpAffineAwayFromTheFrame) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  struct Case {
    ZRKALIGN_POSE r, c;
    uint32_t mode;
  } cases[] = {
      {pose(48, 30, 0), pose(55, 27, 17), 5},
      {pose(40, 40, 30), pose(35, 44, -12), 5},
      {pose(50, 30, -5), pose(47, 33, 160), 5},
      {pose(48, 30, 0, 1.0f, 1.0f), pose(50, 31, 8, 1.25f, 0.8f), 6},
      {pose(20, 10, 0, 2.0f, 2.0f), pose(30, 20, -25, 1.0f, 1.0f), 6},
      {pose(0, 0, 0), pose(6.5f, -3.25f, 0), 4},
  };
  Image src(97, 61);
  smooth_fill(src);
  for (const Case& k : cases) {
    Image dst(97, 61);
    ZRKALIGN_MAP_IN_IMAGE in = record(k.r, k.c, src.desc(), k.mode);
    ZRKALIGN_MAP_OUT_IMAGE out{};
    out.destination = dst.desc();
    out.done = 9;
    ASSERT_EQ(map(h.get(), &in, &out), 0);
    EXPECT_EQ(out.done, 1u);

    double m[6];
    pose_matrix(k.r, k.c, k.mode == 6, m);
    if (k.mode == 4) {
      m[0] = m[4] = 1;
      m[1] = m[3] = 0;
      m[2] = k.c.x - k.r.x;
      m[5] = k.c.y - k.r.y;
    }
    cv::Mat want;
    cv::warpAffine(src.mat(), want, cv::Mat(2, 3, CV_64F, m), src.mat().size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat got = dst.mat();
    int compared = 0, zeros = 0;
    for (int y = 0; y < src.h; ++y) {
      for (int x = 0; x < src.w; ++x) {
        const double sx = m[0] * x + m[1] * y + m[2], sy = m[3] * x + m[4] * y + m[5];
        const double e = 0.01;
        const bool well_inside = sx >= 1 + e && sx <= src.w - 2 - e && sy >= 1 + e &&
                                 sy <= src.h - 2 - e;
        const bool beyond = sx < -1 - e || sx > src.w + e || sy < -1 - e || sy > src.h + e;
        if (!well_inside && !beyond) continue;
        ++compared;
        if (beyond) ++zeros;
        ASSERT_LE(std::abs((int)got.at<uint8_t>(y, x) - (int)want.at<uint8_t>(y, x)), 1)
            << "mode " << k.mode << " at (" << x << ", " << y << ")";
      }
    }
    EXPECT_GT(compared, src.w * src.h / 2);
    (void)zeros;
  }
}

TEST(AlignMapImage, EqualPosesCopyWhateverTheScale) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  Image src(40, 33), dst(40, 33);
  random_fill(src, 7);
  ZRKALIGN_MAP_IN_IMAGE in =
      record(pose(5, 5, 10, 1, 1), pose(5.00005f, 5, 10.000001f, 3, 0.5f), src.desc(), 6);
  ZRKALIGN_MAP_OUT_IMAGE out{};
  out.destination = dst.desc();
  ASSERT_EQ(map(h.get(), &in, &out), 0);
  EXPECT_TRUE(zrk_test::planes_equal(src.mat(), dst.mat()));
}

// Mode 2 with the current pose 10.25 to the right: three quarters of column
// x + 10 and one quarter of column x + 11, exactly (the weights and the sum
// are exact in single precision); the clamped last column; 0 beyond.
TEST(AlignMapImage, QuarterPixelShiftIsExact) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  const int w = 64, ht = 35;
  Image src(w, ht), dst(w, ht);
  random_fill(src, 11);
  ZRKALIGN_MAP_IN_IMAGE in = record(pose(0, 0, 0), pose(10.25f, 0, 0), src.desc(), 2);
  ZRKALIGN_MAP_OUT_IMAGE out{};
  out.destination = dst.desc();
  ASSERT_EQ(map(h.get(), &in, &out), 0);
  const uint8_t* s = src.buf.data();
  const uint8_t* d = dst.buf.data();
  for (int y = 0; y < ht; ++y) {
    for (int x = 0; x < w; ++x) {
      int want;
      if (x < w - 11)
        want = (3 * s[y * w + x + 10] + s[y * w + x + 11] + 2) >> 2;
      else if (x == w - 11)
        want = s[y * w + w - 1];
      else
        want = 0;
      ASSERT_EQ(d[y * w + x], want) << x << ", " << y;
    }
  }
}

TEST(AlignMapImage, LargerDestinationPitchIsRewritten) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  Image src(32, 32);
  random_fill(src, 3);
  const int pitch = 45;
  Image dst(32, 32, (size_t)pitch * 31 + 32);
  ZRKALIGN_MAP_IN_IMAGE in = record(pose(0, 0, 0), pose(1, 2, 3), src.desc(), 5);
  ZRKALIGN_MAP_OUT_IMAGE out{};
  out.destination = dst.desc();
  out.destination.pitch[0] = pitch;
  out.destination.format = 1;
  ASSERT_EQ(map(h.get(), &in, &out), 0);
  EXPECT_EQ(out.destination.pitch[0], 32);
  EXPECT_EQ(out.destination.width, 32);
  EXPECT_EQ(out.destination.height, 32);
  // Written contiguously at pitch 32; the rest of the block is untouched.
  for (size_t i = 32 * 32; i < dst.buf.size(); ++i) ASSERT_EQ(dst.buf.data()[i], 0xA5) << i;
}

// Each row one fault: its status, an untouched destination plane and the
// done flag as the step that failed leaves it.
TEST(AlignMapImage, BadRecords) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  Image src(48, 40);
  random_fill(src, 5);
  enum Done { Unchanged, Zero };
  struct Case {
    const char* what;
    void (*edit)(ZRKALIGN_MAP_IN_IMAGE&, ZRKALIGN_MAP_OUT_IMAGE&);
    int32_t status;
    Done done;
    int dst_rows;  // rows of the destination block (width 48)
  } cases[] = {
      {"source pitch above width", [](auto& i, auto&) { i.source.pitch[0] = 49; }, ZRK_ERR_PARAM,
       Unchanged, 40},
      {"source 31 rows", [](auto& i, auto&) { i.source.height = 31; }, ZRK_ERR_IMG_SIZE, Unchanged,
       40},
      {"source 31 columns", [](auto& i, auto&) { i.source.width = 31; i.source.pitch[0] = 31; },
       ZRK_ERR_IMG_SIZE, Unchanged, 40},
      {"source format 2", [](auto& i, auto&) { i.source.format = 2; }, ZRK_ERR_IMG_FORMAT,
       Unchanged, 40},
      {"source format unknown", [](auto& i, auto&) { i.source.format = 77; }, ZRK_ERR_IMG_FORMAT,
       Unchanged, 40},
      {"source width 0", [](auto& i, auto&) { i.source.width = 0; }, ZRK_ERR_IMG_SIZE, Unchanged,
       40},
      {"source pitch below width", [](auto& i, auto&) { i.source.pitch[0] = 47; }, ZRK_ERR_IMG_PITCH,
       Unchanged, 40},
      {"source null plane", [](auto& i, auto&) { i.source.plane[0] = nullptr; }, ZRK_ERR_IMG_PLANE,
       Unchanged, 40},
      {"destination null plane", [](auto&, auto& o) { o.destination.plane[0] = nullptr; },
       ZRK_ERR_IMG_PLANE, Unchanged, 40},
      {"destination format 201", [](auto&, auto& o) { o.destination.format = 201; },
       ZRK_ERR_IMG_PITCH, Unchanged, 40},
      {"destination format 2", [](auto&, auto& o) { o.destination.format = 2; }, ZRK_ERR_IMG_FORMAT,
       Unchanged, 40},
      {"destination one row short", [](auto&, auto& o) { o.destination.height = 39; },
       ZRK_ERR_IMG_SIZE, Unchanged, 39},
      {"destination narrower", [](auto&, auto& o) {
         o.destination.width = 40;
         o.destination.pitch[0] = 40;
       },
       ZRK_ERR_IMG_SIZE, Unchanged, 40},
      {"mode 0", [](auto& i, auto&) { i.mode = 0; }, ZRK_ERR_PARAM, Zero, 40},
      {"mode 7", [](auto& i, auto&) { i.mode = 7; }, ZRK_ERR_PARAM, Zero, 40},
      {"mode 6 current scale 0", [](auto& i, auto&) {
         i.mode = 6;
         i.current.scale_x = 0;
       },
       ZRK_ERR_PARAM, Zero, 40},
      {"mode 6 reference scale 0", [](auto& i, auto&) {
         i.mode = 6;
         i.reference.scale_y = 0;
       },
       ZRK_ERR_PARAM, Zero, 40},
  };
  for (const Case& k : cases) {
    Image dst(48, k.dst_rows);
    ZRKALIGN_MAP_IN_IMAGE in = record(pose(1, 2, 3), pose(4, 5, 6), src.desc(), 5);
    ZRKALIGN_MAP_OUT_IMAGE out{};
    out.destination = dst.desc();
    out.destination.height = 40;
    out.done = 7;
    k.edit(in, out);
    const ZRK_IMAGE before = out.destination;
    EXPECT_EQ(map(h.get(), &in, &out), k.status) << k.what;
    EXPECT_EQ(out.done, k.done == Zero ? 0u : 7u) << k.what;
    EXPECT_EQ(memcmp(&before, &out.destination, sizeof(before)), 0) << k.what;
    for (size_t i = 0; i < dst.buf.size(); ++i) ASSERT_EQ(dst.buf.data()[i], 0xA5) << k.what;
  }
}

}  // namespace
