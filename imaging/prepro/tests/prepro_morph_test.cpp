// Grey and binary morphology operations against OpenCV, on every processor
// road, with ROIs, masks, in-place calls, worker pools and guard pages.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/prepro/prepro_op_morph.h"
#include "testkit/prepro_test_util.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::PlaneU8;
using zrk_test::ScopedCpuLevel;
using namespace zrkprepro;

// Both operations are enabled at creation, so one handle can run the grey and the binary routines
// and the tests switch between them by a flag.
constexpr uint32_t kFlags = ZRKPREPRO_FLAG_GREY_MORPH | ZRKPREPRO_FLAG_BINARY_MORPH;
// Tests that loop over these levels compare each one with the same expectation, so the roads are
// also held equal to one another.
const CpuLevel kRoads[] = {CpuLevel::Scalar, CpuLevel::Sse42, CpuLevel::Avx2Fma};

// A handle whose scratch holds what the morphology sizing functions ask for
// the largest image and the 51 x 51 element.
class MorphHandle {
 public:
  // Takes the sizes from ZRKPREPRO_GetMemSize, raises the scratch block to the largest of the
  // three requests and creates the handle in those blocks. The thread count defaults to 1, which
  // the pool test overrides.
  MorphHandle(int w, int h, uint32_t threads = 1) {
    ZRKPREPRO_CREATE_PARAM p = prepro_test::make_param(kFlags, w, h, 0, threads);
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    EXPECT_EQ(ZRK_OK, ZRKPREPRO_GetMemSize(&p, t));
    uint64_t grey = 0, bin = 0;
    EXPECT_EQ(ZRK_OK, zrkprepro_grey_morph_mem_size_simd({w, h}, {51, 51}, &grey));
    EXPECT_EQ(ZRK_OK, zrkprepro_binary_morph_mem_size({w, h}, {51, 51}, &bin));
    // Adds 127 and clears the low seven bits, which rounds up to a multiple of 128: 1000 becomes
    // 1127 and then 1024.
    const uint64_t need = (std::max({t[1].size, grey, bin}) + 127) & ~(uint64_t)127;
    blocks_.reset(new prepro_test::Blocks(t[0].size, need));
    EXPECT_EQ(ZRK_OK, ZRKPREPRO_Create(&p, blocks_->tabs(), &h_));
  }
  // The destructor body runs before the members are destroyed, so the handle is closed while
  // blocks_ still holds its memory. The null check covers a failed creation.
  ~MorphHandle() {
    if (h_) ZRKPREPRO_Destroy(h_);
  }
  ZRKPREPRO_HANDLE* get() { return h_; }
  // Returns a reference into the live parameters. A change takes part in the next call without
  // creating the handle again.
  ZRKPREPRO_MORPH_BLOCK& grey() { return h_->params.grey_morph; }
  ZRKPREPRO_MORPH_BLOCK& binary() { return h_->params.binary_morph; }

 private:
  std::unique_ptr<prepro_test::Blocks> blocks_;
  ZRKPREPRO_HANDLE* h_ = nullptr;
};

// Writes five fields and leaves the anchor fields as they are. AnchorFieldsAreCheckedButNotUsed
// relies on that when it sets an anchor and then changes the block.
void set_block(ZRKPREPRO_MORPH_BLOCK& b, int mode, int shape, int kw, int kh, int iters = 1) {
  b.kernel_w = kw;
  b.kernel_h = kh;
  b.mode = mode;
  b.shape = shape;
  b.iterations = iters;
}

// Wraps two planes and a ROI into the operation's records for one call and returns its status, so
// that a test can expect success or a given error. src and dst may be the same plane.
int32_t run(ZRKPREPRO_HANDLE* h, bool binary, PlaneU8& src, PlaneU8& dst, cv::Rect roi) {
  ZRK_IMAGE s = zrk_test::mono_image(src), d = zrk_test::mono_image(dst);
  ZRKPREPRO_OP_IN in = {&s, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {&d};
  return (binary ? zrkprepro_binary_morph : zrkprepro_grey_morph)(&in, sizeof(in), &out,
                                                                  sizeof(out), h);
}

// Like run, with the masked record, which carries the mask and the use_mask value as well. The ROI
// is still filled in, because with use_mask 0 it is the region that counts.
int32_t run_masked(ZRKPREPRO_HANDLE* h, bool binary, PlaneU8& src, PlaneU8& dst, PlaneU8& mask,
                   cv::Rect roi, uint32_t use_mask = 1) {
  ZRK_IMAGE s = zrk_test::mono_image(src), d = zrk_test::mono_image(dst),
            m = zrk_test::mono_image(mask);
  ZRKPREPRO_OP_IN_MASKED in = {&s, roi.x, roi.y, roi.width, roi.height, &m, use_mask, 0};
  ZRKPREPRO_OP_OUT out = {&d};
  return (binary ? zrkprepro_binary_morph_masked : zrkprepro_grey_morph_masked)(
      &in, sizeof(in), &out, sizeof(out), h);
}

// The element comes from the library's own builder, so the OpenCV comparisons use the same pixels
// as the routine. Whether the builder itself is right is checked by ProfileElementRows and
// CrossAndProfileBuilders. A new cv::Mat has no gaps between rows, which suits a builder that is
// given no pitch.
cv::Mat strel(int shape, int kw, int kh) {
  cv::Mat k(kh, kw, CV_8U);
  ZRK_POINT a;
  zrkprepro_make_strel(k.data, shape, {kw, kh}, &a);
  return k;
}

// The general dilation reads the element reflected through its anchor.
cv::Mat ref_dilate(const cv::Mat& src, const cv::Mat& k, cv::Point anchor, int iters = 1) {
  // OpenCV's dilation reads the source at + offset, the general one at - offset. Turning the
  // element by 180 degrees and mirroring the anchor makes them agree: for width 4 and anchor 1 the
  // mirrored anchor is 4 - 1 - 1 = 2.
  cv::Mat kf, out;
  cv::flip(k, kf, -1);
  cv::dilate(src, out, kf, cv::Point(k.cols - 1 - anchor.x, k.rows - 1 - anchor.y), iters,
             cv::BORDER_REPLICATE);
  return out;
}
// Erosion reads at + offset in both, so element and anchor go in unchanged.
cv::Mat ref_erode(const cv::Mat& src, const cv::Mat& k, cv::Point anchor, int iters = 1) {
  cv::Mat out;
  cv::erode(src, out, k, anchor, iters, cv::BORDER_REPLICATE);
  return out;
}

// Every road places the element as the general routine does: anchor at the
// centre, rounded toward the top-left for even sides.
cv::Mat expected_grey(const cv::Mat& roi_src, int mode, int shape, int kw, int kh, int iters = 1) {
  // Modes 1 and 2 are dilation and erosion with iterations; 3 is opening, 4 closing, 5 source
  // minus opening and 6 closing minus source, each made of single passes. Subtracting 8-bit
  // matrices in OpenCV stops at 0 instead of wrapping.
  const cv::Mat k = strel(shape, kw, kh);
  const cv::Point anchor((kw - 1) / 2, (kh - 1) / 2);
  auto dil = [&](const cv::Mat& m, int n) { return ref_dilate(m, k, anchor, n); };
  auto ero = [&](const cv::Mat& m, int n) { return ref_erode(m, k, anchor, n); };
  switch (mode) {
    case 1: return dil(roi_src, iters);
    case 2: return ero(roi_src, iters);
    case 3: return dil(ero(roi_src, 1), 1);
    case 4: return ero(dil(roi_src, 1), 1);
    case 5: return roi_src - dil(ero(roi_src, 1), 1);
    default: return ero(dil(roi_src, 1), 1) - roi_src;
  }
}

// The destination starts with random bytes from another seed, so a pixel the routine fails to
// write is unlikely to look right.
struct Image {
  PlaneU8 src, dst;
  Image(int w, int h, uint32_t seed) : src(w, h), dst(w, h) {
    src.randomize(seed, 0, 255);
    dst.randomize(seed + 1, 0, 255);
  }
};

// The destination equals `roi_expected` inside the ROI and the source outside.
::testing::AssertionResult roi_result(PlaneU8& src, PlaneU8& dst, const cv::Rect& roi,
                                      const cv::Mat& roi_expected) {
  // Starting from a copy of the whole source means that the pixels outside the ROI are compared
  // too. src must still hold its original values here, so this check does not suit an in-place
  // call.
  cv::Mat want = src.clone_mat();
  roi_expected.copyTo(want(roi));
  return zrk_test::planes_equal(dst.mat(), want);
}

// A pair of sides. CompositionsRunInTheirNamedScratch also uses it for plane sizes.
struct Kernel {
  int kw, kh;
};
// Mixes odd, even, one-row and one-column elements with sides from 1 to 17, so that sizes with and
// without a centre pixel are covered.
const Kernel kAllSizes[] = {{1, 1}, {3, 3}, {4, 4}, {5, 3}, {2, 6}, {7, 7},  {9, 9},
                            {13, 13}, {15, 15}, {17, 17}, {1, 7}, {8, 1}, {6, 5}, {11, 11},
                            {5, 5}};
// The wide ROI ends at the image's last pixel, right before the guard page.
const cv::Rect kWideRoi(5, 4, 55, 44);
// Both sides are below the 32 bytes of an AVX2 register, while the width still holds one 16-byte
// SSE register.
const cv::Rect kNarrowRoi(1, 1, 20, 30);

// Runs each mode, shape and size on each road and compares with OpenCV on the ROI alone.
TEST(GreyMorph, DilateAndErodeEveryShapeMatchOpenCvOnEveryRoad) {
  MorphHandle h(60, 48);
  Image im(60, 48, 11);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (const cv::Rect& roi : {kWideRoi, kNarrowRoi})
      for (int mode : {1, 2})
        for (int shape = 0; shape <= 2; ++shape)
          for (const Kernel& k : kAllSizes) {
            set_block(h.grey(), mode, shape, k.kw, k.kh);
            ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, roi));
            // The ROI is cloned before OpenCV sees it. On a view into a larger matrix OpenCV would
            // read the real pixels around the ROI, while the routine repeats the ROI's own border.
            const cv::Mat want =
                expected_grey(im.src.clone_mat()(roi).clone(), mode, shape, k.kw, k.kh);
            ASSERT_TRUE(roi_result(im.src, im.dst, roi, want))
                << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape
                << " " << k.kw << "x" << k.kh << " roi " << roi.width << "x" << roi.height;
          }
  }
}

// Running passes at their edges: windows as long as the ROI side, blocks that
// divide it, and one pixel more.
TEST(GreyMorph, RunningPassEdgesMatchOpenCv) {
  // The ROI starts at (6, 6) and has side 34, so it ends at the last pixel of the 40 x 40 image.
  MorphHandle h(40, 40);
  Image im(40, 40, 19);
  const cv::Rect roi(6, 6, 34, 34);
  // 34 is the full side, 17 divides it into two blocks, 18 is one past that block and 33 one short
  // of the side. Both directions get them, alone and combined.
  const Kernel sizes[] = {{34, 1}, {17, 1}, {18, 1}, {1, 34}, {1, 17}, {1, 18},
                          {34, 34}, {17, 2}, {2, 17}, {33, 5}, {12, 12}, {16, 3}};
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (int mode : {1, 2})
      for (int shape : {0, 2})
        for (const Kernel& k : sizes) {
          set_block(h.grey(), mode, shape, k.kw, k.kh);
          ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, roi));
          const cv::Mat want =
              expected_grey(im.src.clone_mat()(roi).clone(), mode, shape, k.kw, k.kh);
          ASSERT_TRUE(roi_result(im.src, im.dst, roi, want))
              << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape << " "
              << k.kw << "x" << k.kh;
        }
  }
}

TEST(GreyMorph, CompositionsMatchMorphologyEx) {
  MorphHandle h(60, 48);
  Image im(60, 48, 23);
  // Indexed by mode. The three zeros fill the places of modes 0 to 2, which this test does not
  // run.
  const int ops[] = {0, 0, 0, cv::MORPH_OPEN, cv::MORPH_CLOSE, cv::MORPH_TOPHAT, cv::MORPH_BLACKHAT};
  // On odd sides OpenCV's default centre and the (k - 1) / 2 anchor are the same pixel. On even
  // sides they part: for 4 OpenCV takes 2 and this code 1, which is why even elements have a test
  // of their own.
  const Kernel odd[] = {{1, 1}, {3, 3}, {5, 5}, {7, 3}, {9, 9}, {15, 15}, {3, 11}};
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (const cv::Rect& roi : {kWideRoi, kNarrowRoi})
      for (int mode = 3; mode <= 6; ++mode)
        for (int shape = 0; shape <= 2; ++shape)
          for (const Kernel& k : odd) {
            // Iterations play no part in the compositions.
            set_block(h.grey(), mode, shape, k.kw, k.kh, 4);
            ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, roi));
            cv::Mat want;
            // Anchor (-1, -1) asks for OpenCV's centre. The iteration count is 1 although the
            // block says 4, since the compositions ignore that field.
            cv::morphologyEx(im.src.clone_mat()(roi).clone(), want, ops[mode], strel(shape, k.kw, k.kh),
                             cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            ASSERT_TRUE(roi_result(im.src, im.dst, roi, want))
                << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape
                << " " << k.kw << "x" << k.kh;
          }
  }
}

// Here expected_grey builds the composition from single passes with the routine's own anchor,
// because morphologyEx would centre even elements one pixel further on.
TEST(GreyMorph, EvenElementsGiveTheSameBytesOnEveryRoad) {
  MorphHandle h(60, 48);
  Image im(60, 48, 31);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (int mode = 3; mode <= 6; ++mode)
      for (int shape = 0; shape <= 2; ++shape)
        for (const Kernel& k : {Kernel{4, 4}, Kernel{6, 3}, Kernel{2, 8}}) {
          set_block(h.grey(), mode, shape, k.kw, k.kh);
          ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, kWideRoi));
          const cv::Mat want = expected_grey(im.src.clone_mat()(kWideRoi).clone(), mode,
                                             shape, k.kw, k.kh);
          ASSERT_TRUE(roi_result(im.src, im.dst, kWideRoi, want))
              << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape;
        }
  }
}

// Repeats the pass for even and odd counts, with square, even and uneven elements. The reference
// repeats it too, with the border replicated again in each pass.
TEST(GreyMorph, IterationsRepeatThePass) {
  MorphHandle h(60, 48);
  Image im(60, 48, 5);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (int mode : {1, 2})
      for (int shape = 0; shape <= 2; ++shape)
        for (const Kernel& k : {Kernel{3, 3}, Kernel{5, 5}, Kernel{4, 4}, Kernel{3, 5}})
          for (int n : {2, 3, 4, 7}) {
            set_block(h.grey(), mode, shape, k.kw, k.kh, n);
            ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, kWideRoi));
            const cv::Mat want = expected_grey(im.src.clone_mat()(kWideRoi).clone(),
                                               mode, shape, k.kw, k.kh, n);
            ASSERT_TRUE(roi_result(im.src, im.dst, kWideRoi, want))
                << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape
                << " " << k.kw << "x" << k.kh << " n " << n;
          }
  }
}

// A 3 x 3 pass reaches one pixel further on each side, so ten of them span 1 + 2 * 10 = 21 pixels.
TEST(GreyMorph, TenSquareDilationsEqualOneOf21AndZeroIterationsMakeOnePass) {
  MorphHandle h(60, 48);
  Image im(60, 48, 9);
  PlaneU8 other(60, 48);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    set_block(h.grey(), 1, 0, 3, 3, 10);
    ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, kWideRoi));
    set_block(h.grey(), 1, 0, 21, 21, 1);
    ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, other, kWideRoi));
    EXPECT_TRUE(zrk_test::planes_equal(im.dst.mat(), other.mat())) << zrk_test::cpu_level_name(road);
    for (const Kernel& k : {Kernel{3, 3}, Kernel{5, 5}}) {
      // Through the operation, 0 iterations of a grey erosion equal one pass. This differs from
      // the binary 3 x 3 square, which copies its source for 0.
      set_block(h.grey(), 2, 0, k.kw, k.kh, 0);
      ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, kWideRoi));
      set_block(h.grey(), 2, 0, k.kw, k.kh, 1);
      ASSERT_EQ(ZRK_OK, run(h.get(), false, im.src, other, kWideRoi));
      EXPECT_TRUE(zrk_test::planes_equal(im.dst.mat(), other.mat()));
    }
  }
}

TEST(GreyMorph, RejectedParametersLeaveTheDestinationUnchanged) {
  MorphHandle h(128, 64);
  Image im(128, 64, 3);
  // 120 x 40 inside 128 x 64, so that kernel sides 121 and 41 are each one past the ROI while the
  // ROI itself is valid.
  const cv::Rect roi(2, 2, 120, 40);
  // Each row breaks a limit: modes run from 1 to 6, shapes from 0 to 2, iterations from 0 to 10,
  // and kernel sides from 1 up to the ROI and the planned 51. The INT32_MIN rows probe that range
  // checks do not wrap around.
  struct Case {
    int mode, shape, kw, kh, iters;
  } cases[] = {
      {0, 0, 3, 3, 1},   {7, 0, 3, 3, 1},  {1, 3, 3, 3, 1},  {1, -1, 3, 3, 1},
      {1, 0, 3, 3, 11},  {1, 0, 3, 3, -1}, {1, 0, 121, 3, 1}, {1, 0, 3, 41, 1},
      {1, 0, 0, 3, 1},   {1, 0, 103, 3, 1},  // anchor 51
      {1, 0, 52, 3, 1},  {2, 0, 3, 52, 1},   // beyond the planned element
      {INT32_MIN, 0, 3, 3, 1}, {1, 0, INT32_MIN, 3, 1}, {1, 0, 3, INT32_MIN, 1},
  };
  // Taken once, before the loop. As no case may write, the same snapshot serves for the whole
  // list.
  const cv::Mat before = im.dst.clone_mat();
  for (bool binary : {false, true})
    for (const Case& c : cases) {
      // The same limits are checked for grey and binary morphology, each through its own parameter
      // block.
      set_block(binary ? h.binary() : h.grey(), c.mode, c.shape, c.kw, c.kh, c.iters);
      EXPECT_EQ(ZRK_ERR_PARAM, run(h.get(), binary, im.src, im.dst, roi))
          << binary << " " << c.mode << " " << c.shape << " " << c.kw << "x" << c.kh << " "
          << c.iters;
      ASSERT_TRUE(zrk_test::planes_equal(im.dst.mat(), before));
    }
  // The planned element size itself runs.
  set_block(h.grey(), 1, 0, 51, 40, 1);
  // 51 wide meets the planned element and 40 high meets the ROI, so both upper limits are shown to
  // be inclusive.
  EXPECT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, roi));
  // A kernel as large as the ROI is accepted.
  set_block(h.grey(), 2, 1, 20, 12, 1);
  // This ROI ends at column 120 and row 62, inside the 128 x 64 image, and has exactly the size of
  // the kernel.
  EXPECT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, cv::Rect(100, 50, 20, 12)));
}

// Wrong record sizes, a bad ROI and a destination that is too small each give an error of their
// own.
TEST(GreyMorph, RecordSizesAndRoi) {
  MorphHandle h(60, 48);
  Image im(60, 48, 4);
  ZRK_IMAGE s = zrk_test::mono_image(im.src), d = zrk_test::mono_image(im.dst);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, 10, 10};
  ZRKPREPRO_OP_OUT out = {&d};
  // The plain operation accepts a 24-byte input record and an 8-byte output record, as the calls
  // below show; the masked one refuses the 24 bytes.
  EXPECT_EQ(ZRK_ERR_IO_SIZE, zrkprepro_grey_morph(&in, 40, &out, 8, h.get()));
  EXPECT_EQ(ZRK_ERR_IO_SIZE, zrkprepro_grey_morph_masked(&in, 24, &out, 8, h.get()));
  EXPECT_EQ(ZRK_ERR_IO_SIZE, zrkprepro_binary_morph(&in, 24, &out, 4, h.get()));
  // One column more than the image is wide.
  in.roi_w = 61;
  EXPECT_EQ(ZRK_ERR_PARAM, zrkprepro_grey_morph(&in, 24, &out, 8, h.get()));
  in.roi_w = 0;
  EXPECT_EQ(ZRK_ERR_PARAM, zrkprepro_binary_morph(&in, 24, &out, 8, h.get()));
  PlaneU8 small(60, 47);
  ZRK_IMAGE sm = zrk_test::mono_image(small);
  // The ROI is made valid again first, so that the destination, one row shorter than the source,
  // is the only thing left to refuse.
  in.roi_w = 10;
  out.dst = &sm;
  EXPECT_EQ(ZRK_ERR_IMG_SIZE, zrkprepro_grey_morph(&in, 24, &out, 8, h.get()));
}

TEST(GreyMorph, EntriesCheckTheirArguments) {
  MorphHandle h(60, 48);
  PlaneU8 a(40, 40), b(40, 40);
  // A valid 3 x 3 request with one thread and no pool, so that each call below fails through the
  // one argument it changes.
  ZRKPREPRO_MORPH_PARAM p = {1, 1, 3, 3, 0, 1, 1, 1, nullptr};
  void* scr = h.get()->scratch;
  // The four entries share one signature, which lets a single loop hold them to the same error
  // codes.
  for (auto fn : {zrkprepro_grey_morph_scalar, zrkprepro_grey_morph_sse, zrkprepro_grey_morph_avx2,
                  zrkprepro_binary_morph_roi}) {
    EXPECT_EQ(ZRK_ERR_NULL, fn(nullptr, a.pitch(), b.data(), b.pitch(), {40, 40}, &p, scr));
    EXPECT_EQ(ZRK_ERR_NULL, fn(a.data(), a.pitch(), b.data(), b.pitch(), {40, 40}, &p, nullptr));
    EXPECT_EQ(ZRK_ERR_PLANE_SIZE, fn(a.data(), a.pitch(), b.data(), b.pitch(), {0, 40}, &p, scr));
    // Pitch 39 is one byte short of the 40-pixel row.
    EXPECT_EQ(ZRK_ERR_PLANE_PITCH, fn(a.data(), 39, b.data(), b.pitch(), {40, 40}, &p, scr));
    // A ROI 2 pixels wide is narrower than the 3 x 3 kernel, which counts as a parameter error and
    // not as a bad plane size.
    EXPECT_EQ(ZRK_ERR_PARAM, fn(a.data(), a.pitch(), b.data(), b.pitch(), {2, 40}, &p, scr));
  }
}

TEST(GreyMorph, MemSizes) {
  // n is reused by the calls below; a status check ahead of each comparison makes sure that a
  // fresh value is compared.
  uint64_t n = 0;
  // E = 128 (3 x 3), R = round128(100 * 10) = 1024, Q = 128 + 128 + 128.
  ASSERT_EQ(ZRK_OK, zrkprepro_grey_morph_mem_size({100, 10}, {1, 1}, &n));
  // 128 + 2048 + 384 + 1024 = 3584 bytes. The requested 1 x 1 element is planned as 3 x 3.
  EXPECT_EQ(128u + 2 * 1024 + 384 + 1024, n);  // + the staging plane
  ASSERT_EQ(ZRK_OK, zrkprepro_grey_morph_mem_size_simd({100, 10}, {3, 3}, &n));
  // The SIMD plan has four planes in its area instead of two: 128 + 4096 + 384 + 1024 = 5632
  // bytes.
  EXPECT_EQ(128u + 4 * 1024 + 384 + 1024, n);
  ASSERT_EQ(ZRK_OK, zrkprepro_binary_morph_mem_size({100, 10}, {3, 3}, &n));
  // The binary plan has two planes like the scalar grey one, but 256 bytes for its list instead of
  // 384: 3456 bytes in total.
  EXPECT_EQ(128u + 2 * 1024 + 256 + 1024, n);
  for (auto fn : {zrkprepro_grey_morph_mem_size, zrkprepro_grey_morph_mem_size_simd,
                  zrkprepro_binary_morph_mem_size}) {
    EXPECT_EQ(ZRK_ERR_PLANE_SIZE, fn({0, 10}, {3, 3}, &n));
    EXPECT_EQ(ZRK_ERR_PARAM, fn({10, 10}, {3, 0}, &n));
    EXPECT_EQ(ZRK_ERR_NULL, fn({10, 10}, {3, 3}, nullptr));
    // A plane of INT32_MAX by INT32_MAX takes almost 2^62 bytes, so the plan has to report that it
    // does not fit instead of wrapping around.
    EXPECT_EQ(ZRKPREPRO_ERR_MEM_PLAN, fn({INT32_MAX, INT32_MAX}, {51, 51}, &n));
  }
}

// Pins the profile builder by the number of set pixels in each row, from top to bottom.
TEST(GreyMorph, ProfileElementRows) {
  auto widths = [](int kw, int kh) {
    const cv::Mat k = strel(1, kw, kh);
    std::vector<int> w;
    for (int r = 0; r < kh; ++r) w.push_back(cv::countNonZero(k.row(r)));
    return w;
  };
  EXPECT_EQ((std::vector<int>{1, 3, 1}), widths(3, 3));
  EXPECT_EQ((std::vector<int>{1, 3, 7, 7, 9, 7, 7, 3, 1}), widths(9, 9));
  EXPECT_EQ((std::vector<int>{1, 3, 7, 9, 9, 11, 9, 9, 7, 3, 1}), widths(11, 11));
  // The anchor of a 4 x 4 element is (1, 1), so the figure sits in the top-left 3 x 3 pixels and
  // the last row stays empty.
  EXPECT_EQ((std::vector<int>{1, 3, 1, 0}), widths(4, 4));
  // Row 11 is the centre of 23 rows. It holds one pixel here, while the centre of the 21-row
  // element below has the full three.
  EXPECT_EQ(1, widths(3, 23)[11]);  // single-precision rounding of the centre row
  EXPECT_EQ(3, widths(3, 21)[10]);
  // The largest difference between the two elements is 0, so the 3 x 3 profile and cross are
  // identical.
  EXPECT_EQ(0, cv::norm(strel(1, 3, 3), strel(2, 3, 3), cv::NORM_INF));
}

// Runs the same blocks on a single-thread handle and on one with four threads, then calls the SSE
// entry directly around the height limit.
TEST(GreyMorph, PoolsGiveTheSingleThreadBytes) {
  MorphHandle one(64, 48, 1), many(64, 48, 4);
  // Without this check a handle that came without a pool would make the comparison below pass
  // while testing nothing.
  ASSERT_NE(nullptr, many.get()->pool);
  Image im(64, 48, 17);
  PlaneU8 other(64, 48);
  const cv::Rect roi(0, 0, 64, 48);
  for (CpuLevel road : {CpuLevel::Sse42, CpuLevel::Avx2Fma}) {
    ScopedCpuLevel level(road);
    for (int mode = 1; mode <= 6; ++mode)
      for (int shape = 0; shape <= 2; ++shape)
        for (const Kernel& k : {Kernel{3, 3}, Kernel{5, 5}, Kernel{4, 6}, Kernel{17, 9}}) {
          // The two handles have separate parameter blocks, so both must be set or the calls would
          // run different elements.
          set_block(one.grey(), mode, shape, k.kw, k.kh, 3);
          set_block(many.grey(), mode, shape, k.kw, k.kh, 3);
          ASSERT_EQ(ZRK_OK, run(one.get(), false, im.src, im.dst, roi));
          ASSERT_EQ(ZRK_OK, run(many.get(), false, im.src, other, roi));
          ASSERT_TRUE(zrk_test::planes_equal(im.dst.mat(), other.mat()))
              << zrk_test::cpu_level_name(road) << " mode " << mode << " shape " << shape;
        }
  }
  // 64 x 20 with a 5 x 5 element: 16 threads stay single-threaded, 15 take
  // the pool; a negative count is single-threaded.
  ScopedCpuLevel level(CpuLevel::Sse42);
  PlaneU8 a(64, 20), b(64, 20);
  a.randomize(2, 0, 255);
  std::vector<uint8_t> ref;
  // 16 + 5 = 21 is more than the 20 rows and 15 + 5 = 20 is not, so these counts fall on both
  // sides of the choice.
  for (int threads : {1, 16, 15, -3}) {
    // The pool is passed for each count, so the count and the height alone decide whether it is
    // used. The scratch of the larger 64 x 48 handle serves for these calls.
    ZRKPREPRO_MORPH_PARAM p = {2, 2, 5, 5, 0, 1, 1, threads, many.get()->pool};
    for (int shape = 0; shape <= 2; ++shape) {
      p.shape = shape;
      ASSERT_EQ(ZRK_OK, zrkprepro_grey_morph_sse(a.data(), a.pitch(), b.data(), b.pitch(), {64, 20},
                                                 &p, many.get()->scratch));
      cv::Mat got = b.clone_mat();
      // The anchor (2, 2) is the centre of the 5 x 5 element, the same one that p carries.
      const cv::Mat want = ref_dilate(a.clone_mat(), strel(shape, 5, 5), cv::Point(2, 2));
      ASSERT_TRUE(zrk_test::planes_equal(got, want)) << threads << " shape " << shape;
    }
  }
}

// Compares a call with one plane as source and destination against the same call with two planes.
// Writing a row before a later row has read it would make them differ.
TEST(GreyMorph, InPlaceCallsReadTheOriginalSource) {
  MorphHandle h(60, 48);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (bool binary : {false, true})
      for (int mode = 1; mode <= 6; ++mode)
        for (int shape = 0; shape <= 2; ++shape) {
          Image im(60, 48, 40 + mode);
          PlaneU8 copy(60, 48);
          // The view has the same size and type, so copyTo writes into the plane's own memory
          // instead of allocating a new matrix.
          im.src.mat().copyTo(copy.mat());
          // An even height and two iterations, so the reach above and below differs and a second
          // pass has to read the first one's output.
          set_block(binary ? h.binary() : h.grey(), mode, shape, 5, 4, 2);
          ASSERT_EQ(ZRK_OK, run(h.get(), binary, im.src, im.dst, kWideRoi));
          ASSERT_EQ(ZRK_OK, run(h.get(), binary, copy, copy, kWideRoi));
          ASSERT_TRUE(zrk_test::planes_equal(copy.mat(), im.dst.mat()))
              << binary << " mode " << mode << " shape " << shape;
        }
  }
}

// Masks whose set pixels do not span two rows and two columns are refused.
TEST(MorphMasked, RefusedMasks) {
  MorphHandle h(60, 48);
  Image im(60, 48, 8);
  PlaneU8 mask(60, 48);
  const cv::Mat before = im.dst.clone_mat();
  for (bool binary : {false, true}) {
    mask.mat().setTo(0);
    EXPECT_EQ(ZRK_ERR_PARAM, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 8, 8}));
    // 27 set pixels in one row give a box one pixel high, which is refused however wide it is.
    mask.mat().row(7).colRange(3, 30).setTo(9);
    EXPECT_EQ(ZRK_ERR_PARAM, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 8, 8}));
    mask.mat().setTo(0);
    // The same for a box one pixel wide; the mask is cleared first so that the earlier row does
    // not widen it.
    mask.mat().col(7).rowRange(3, 30).setTo(9);
    EXPECT_EQ(ZRK_ERR_PARAM, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 8, 8}));
    EXPECT_EQ(ZRK_ERR_PARAM, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 8, 8}, 2));
    EXPECT_TRUE(zrk_test::planes_equal(im.dst.mat(), before));
  }
}

TEST(MorphMasked, BoxOfTheMaskReplacesTheRoiAndZeroMaskKeepsTheSource) {
  MorphHandle h(60, 48);
  Image im(60, 48, 12);
  PlaneU8 mask(60, 48), plain(60, 48), full(60, 48);
  for (CpuLevel road : kRoads) {
    ScopedCpuLevel level(road);
    for (bool binary : {false, true})
      for (int mode = 1; mode <= 6; ++mode) {
        set_block(binary ? h.binary() : h.grey(), mode, 1, 5, 5);
        // A ring-shaped mask whose box is 40 x 36 at (12, 9); the record's ROI is ignored.
        mask.mat().setTo(0);
        cv::ellipse(mask.mat(), cv::Point(31, 26), cv::Size(19, 17), 0, 0, 360, cv::Scalar(200),
                    5);
        // The reference uses the box OpenCV finds in the drawn mask, so it stays right if the
        // ellipse is changed.
        const cv::Rect box = cv::boundingRect(mask.mat());
        ASSERT_EQ(ZRK_OK, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 9, 9}));
        // The plain operation on the box gives the values that the masked one has to produce
        // wherever the mask is set.
        ASSERT_EQ(ZRK_OK, run(h.get(), binary, im.src, plain, box));
        // Starts as the source and takes results only where the mask is nonzero, so pixels inside
        // the box but under a zero mask keep their source value.
        cv::Mat want = im.src.clone_mat();
        plain.mat().copyTo(want, mask.mat());
        ASSERT_TRUE(zrk_test::planes_equal(im.dst.mat(), want))
            << zrk_test::cpu_level_name(road) << " " << binary << " mode " << mode;
        // use_mask 0 is the plain operation on the record's ROI.
        ASSERT_EQ(ZRK_OK, run_masked(h.get(), binary, im.src, im.dst, mask, box, 0));
        // The mask still holds the ring here. With use_mask 0 it must have no influence, even
        // though it is passed.
        ASSERT_TRUE(zrk_test::planes_equal(im.dst.mat(), plain.mat()));
        // A mask set everywhere is the whole image, whatever the ROI.
        mask.mat().setTo(1);
        // Mask value 1 instead of 200: any nonzero byte counts as set.
        ASSERT_EQ(ZRK_OK, run_masked(h.get(), binary, im.src, im.dst, mask, {3, 3, 9, 9}));
        ASSERT_EQ(ZRK_OK, run(h.get(), binary, im.src, full, {0, 0, 60, 48}));
        ASSERT_TRUE(zrk_test::planes_equal(im.dst.mat(), full.mat()));
      }
  }
}

TEST(MorphMasked, InPlaceRestoresTheOriginalUnderAZeroMask) {
  MorphHandle h(60, 48);
  Image im(60, 48, 13);
  PlaneU8 mask(60, 48), copy(60, 48);
  mask.mat().setTo(0);
  cv::circle(mask.mat(), cv::Point(30, 24), 15, cv::Scalar(1), -1);
  // Cuts a 5 x 5 hole into the disc, so there are zero mask pixels well inside the box and not
  // just at its corners.
  mask.mat()(cv::Rect(20, 20, 5, 5)).setTo(0);
  for (bool binary : {false, true}) {
    // The top-hat of a random image differs from the source almost everywhere, so a pixel that is
    // not restored shows up.
    set_block(binary ? h.binary() : h.grey(), 5, 0, 7, 7);
    im.src.mat().copyTo(copy.mat());
    ASSERT_EQ(ZRK_OK, run_masked(h.get(), binary, im.src, im.dst, mask, {0, 0, 8, 8}));
    // The source is overwritten by this call, so the values under the hole must come from what it
    // held before. The two-plane result above serves as the expectation.
    ASSERT_EQ(ZRK_OK, run_masked(h.get(), binary, copy, copy, mask, {0, 0, 8, 8}));
    EXPECT_TRUE(zrk_test::planes_equal(copy.mat(), im.dst.mat())) << binary;
  }
}

// ---- binary morphology ------------------------------------------------------------------

cv::Mat set_of(const cv::Mat& m) {
  // An OpenCV comparison gives 0 or 255; dividing by 255 turns that into the 0 and 1 that the
  // binary routines write.
  cv::Mat b = (m != 0) / 255;
  return b;
}

// A random binary image in which set pixels hold set_value, with a destination full of unrelated
// bytes. Tests choose 1 or 255 because some binary paths work on the byte values and not just on
// zero against nonzero.
struct BinImage {
  PlaneU8 src, dst;
  BinImage(int w, int h, uint32_t seed, uint8_t set_value) : src(w, h), dst(w, h) {
    src.randomize(seed, 0, 255);
    // s is a view of the plane, so the setTo calls below change the plane itself.
    cv::Mat s = src.mat();
    // Marks the values 151 to 255, about 41 percent of the pixels. It has to be computed before
    // the plane is cleared.
    cv::Mat keep = s > 150;
    s.setTo(0);
    s.setTo(set_value, keep);
    dst.randomize(seed + 1, 0, 255);
  }
};

TEST(BinaryMorph, DilateAndErodeMatchOpenCvOnTheSet) {
  MorphHandle h(60, 48);
  for (const cv::Rect& roi : {kWideRoi, kNarrowRoi})
    for (int mode : {1, 2})
      for (int shape = 0; shape <= 2; ++shape)
        for (const Kernel& k : kAllSizes)
          for (int n : {1, 2}) {
            // The 3 x 3 square's erosion multiplies neighbours: 0/1 images stay 0/1.
            BinImage im(60, 48, 7 + n, mode == 1 ? 255 : 1);
            set_block(h.binary(), mode, shape, k.kw, k.kh, n);
            ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, im.dst, roi));
            // The reference works on the 0/1 set of the ROI, while roi_result still expects the
            // original bytes outside of it.
            const cv::Mat set = set_of(im.src.clone_mat()(roi).clone());
            const cv::Mat kk = strel(shape, k.kw, k.kh);
            const cv::Point a((k.kw - 1) / 2, (k.kh - 1) / 2);
            // Both references get the anchor explicitly, so even elements are compared as well.
            const cv::Mat want = mode == 1 ? ref_dilate(set, kk, a, n) : ref_erode(set, kk, a, n);
            ASSERT_TRUE(roi_result(im.src, im.dst, roi, want))
                << "mode " << mode << " shape " << shape << " " << k.kw << "x" << k.kh << " n "
                << n;
          }
}

TEST(BinaryMorph, CompositionsMatchMorphologyExOnTheSet) {
  MorphHandle h(60, 48);
  // With set value 1 the source already is its own 0/1 set, so it goes to OpenCV without set_of.
  BinImage im(60, 48, 21, 1);
  const int ops[] = {0, 0, 0, cv::MORPH_OPEN, cv::MORPH_CLOSE, cv::MORPH_TOPHAT, cv::MORPH_BLACKHAT};
  for (int mode = 3; mode <= 6; ++mode)
    for (int shape = 0; shape <= 2; ++shape)
      for (const Kernel& k : {Kernel{1, 1}, Kernel{3, 3}, Kernel{5, 5}, Kernel{7, 3}, Kernel{9, 9}}) {
        // Five iterations are asked for and must not matter, as the reference makes a single pass
        // of each kind.
        set_block(h.binary(), mode, shape, k.kw, k.kh, 5);
        ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, im.dst, kWideRoi));
        cv::Mat want;
        cv::morphologyEx(im.src.clone_mat()(kWideRoi).clone(), want, ops[mode], strel(shape, k.kw, k.kh),
                         cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        ASSERT_TRUE(roi_result(im.src, im.dst, kWideRoi, want))
            << "mode " << mode << " shape " << shape << " " << k.kw << "x" << k.kh;
      }
}

TEST(BinaryMorph, ValuesOfTheSquarePathsAndZeroIterations) {
  MorphHandle h(60, 48);
  PlaneU8 src(60, 48), dst(60, 48);
  const cv::Rect roi(10, 10, 20, 16);
  // A single set pixel: one iteration a 3 x 3 block, two a 5 x 5 block.
  src.mat().setTo(0);
  // cv::Mat::at takes the row first: this is x = 20, y = 18, which is column 10, row 8 of the ROI.
  // The value 200 shows whether a path keeps bytes or writes 1.
  src.mat().at<uint8_t>(18, 20) = 200;
  for (int n : {1, 2}) {
    set_block(h.binary(), 1, 0, 3, 3, n);
    ASSERT_EQ(ZRK_OK, run(h.get(), true, src, dst, roi));
    cv::Mat want = cv::Mat::zeros(48, 60, CV_8U);
    // For n = 1 the block is 3 x 3 from (19, 17), for n = 2 it is 5 x 5 from (18, 16). Outside the
    // ROI the source is 0, so the expected plane can start as zeros.
    want(cv::Rect(20 - n, 18 - n, 2 * n + 1, 2 * n + 1)).setTo(1);
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want)) << n;
  }
  // 0 iterations: the square copies (values kept), other elements make one pass.
  set_block(h.binary(), 1, 0, 3, 3, 0);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, src, dst, roi));
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), src.mat()));
  set_block(h.binary(), 1, 0, 5, 5, 0);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, src, dst, roi));
  // One pass of the 5 x 5 square turns the single pixel into 25, and the next check shows that the
  // original 200 has become 1.
  EXPECT_EQ(25, cv::countNonZero(dst.mat()));
  EXPECT_EQ(1, dst.mat().at<uint8_t>(18, 20));
  // An all-255 ROI: the square's erosion leaves 255 in the corners (255 x 255
  // has the low byte 1 elsewhere); a general element gives 1 everywhere.
  src.mat().setTo(255);
  set_block(h.binary(), 2, 0, 3, 3, 1);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, src, dst, roi));
  // Only the ROI is compared from here on, so the expected matrix has its size, 16 rows by 20
  // columns.
  cv::Mat want(16, 20, CV_8U, cv::Scalar(1));
  // 255 is -1 modulo 256, so a product of an even number of them ends in the byte 1 and one of an
  // odd number in 255. That is how the corners can differ from the rest.
  want.at<uint8_t>(0, 0) = want.at<uint8_t>(0, 19) = want.at<uint8_t>(15, 0) =
      want.at<uint8_t>(15, 19) = 255;
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat()(roi), want));
  set_block(h.binary(), 2, 1, 5, 5, 1);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, src, dst, roi));
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat()(roi), cv::Mat(16, 20, CV_8U, cv::Scalar(1))));
}

TEST(BinaryMorph, AnchorFieldsAreCheckedButNotUsed) {
  MorphHandle h(60, 48);
  BinImage im(60, 48, 4, 255);
  PlaneU8 ref(60, 48);
  set_block(h.binary(), 1, 2, 5, 5);
  // The reference run uses the anchor fields as the new handle has them; the runs below change
  // nothing but those fields.
  ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, ref, kWideRoi));
  h.binary().anchor_x = 40;
  h.binary().anchor_y = 40;
  ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, im.dst, kWideRoi));
  EXPECT_TRUE(zrk_test::planes_equal(im.dst.mat(), ref.mat()));
  // 40 was accepted and 51 is refused, although neither is used. The fields must stay in range
  // even so.
  h.binary().anchor_y = 51;
  EXPECT_EQ(ZRK_ERR_PARAM, run(h.get(), true, im.src, im.dst, kWideRoi));
  // Grey morphology computes its anchor and ignores the fields.
  h.grey().anchor_x = 77;
  // set_block does not touch the anchor, so 77 is still in place when the grey call runs.
  set_block(h.grey(), 1, 0, 3, 3);
  EXPECT_EQ(ZRK_OK, run(h.get(), false, im.src, im.dst, kWideRoi));
}

// ---- named routines: elements, bands, compositions, binary modes -----------------------------

// An element's offset table in its own storage.
struct Table {
  // Storage of the list that t refers to, so a Table has to outlive the calls that use it.
  std::vector<uint64_t> store;
  ZRKPREPRO_OFFSET_LIST* t = nullptr;
  Table(const cv::Mat& element, ZRK_POINT anchor, bool all) {
    const ZRK_SIZE k = {element.cols, element.rows};
    uint32_t bytes = 0;
    EXPECT_EQ(ZRK_OK, zrkprepro_strel_table_size(k, &bytes));
    // One word more than the whole number of words covers a byte count that is not a multiple of
    // 8: 100 bytes take 13 words, or 104 bytes.
    store.assign(bytes / 8 + 1, 0);
    // The all builder lists each pixel of the element's box, the nonzero one just the set pixels.
    // For a cross the first therefore acts like a rectangle.
    EXPECT_EQ(ZRK_OK, (all ? zrkprepro_strel_table_all : zrkprepro_strel_table_nonzero)(
                          element.data, k, anchor, store.data(), &t));
  }
};

// The general definition: the extreme over the entries of the source read at
// (x - dx, y - dy) for dilation, (x + dx, y + dy) for erosion, clamped.
cv::Mat ref_table(const cv::Mat& src, const ZRKPREPRO_OFFSET_LIST* t, bool erode) {
  // Goes straight from the list and knows nothing of shapes or bands, which makes it an
  // independent check on the banded routines.
  cv::Mat out(src.size(), CV_8U);
  const int sign = erode ? 1 : -1;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // Neutral start value. With an empty list it is also the result, which
      // TablesBeyondTheirWindowStayInsideThePlane expects of the routines.
      int v = erode ? 255 : 0;
      for (uint32_t i = 0; i < t->count; ++i) {
        // The list holds dx and dy in turn. A dilation at x = 1 with dx = 2 reads column -1, which
        // is clamped to 0.
        const int sx = std::min(std::max(x + sign * t->offsets[2 * i], 0), src.cols - 1);
        const int sy = std::min(std::max(y + sign * t->offsets[2 * i + 1], 0), src.rows - 1);
        const int p = src.at<uint8_t>(sy, sx);
        v = erode ? std::min(v, p) : std::max(v, p);
      }
      out.at<uint8_t>(y, x) = (uint8_t)v;
    }
  return out;
}

// The window size and anchor decide which rows belong to a band, the list decides which pixels are
// read, and the last two arguments cut the rows to a range.
typedef void (*BandFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE, ZRK_POINT,
                       const ZRKPREPRO_OFFSET_LIST*, int32_t, int32_t);

// Each band writes exactly its rows, with the general definition's values; a
// row range narrows it. The ROI ends at a guard page, so a read below or to
// the right of it faults.
TEST(GreyGeneral, BandsWriteTheirRowsWithTheGeneralValues) {
  // 23 x 19 is also the size of the largest element below, so there the top band has 9 rows, the
  // bottom band 9 and the middle just one.
  PlaneU8 src(23, 19), dst(23, 19);
  src.randomize(3, 0, 255);
  const int w = 23, h = 19;
  struct Case {
    int shape, kw, kh;
  } cases[] = {{0, 5, 3}, {1, 7, 7}, {2, 4, 6}, {1, 4, 4}, {0, 1, 7},
               {0, 8, 1}, {2, 23, 19}, {1, 22, 18}, {0, 1, 1}};
  for (const Case& c : cases)
    for (bool erode : {false, true})
      for (bool all : {true, false}) {
        const cv::Mat k = strel(c.shape, c.kw, c.kh);
        // The anchor that the elements of this file use, rounded to the top-left on even sides.
        const ZRK_POINT a = {(c.kw - 1) / 2, (c.kh - 1) / 2};
        const Table table(k, a, all);
        const cv::Mat want = ref_table(src.clone_mat(), table.t, erode);
        // Rows of the top and bottom bands.
        const int top = erode ? a.y : c.kh - 1 - a.y, bottom = erode ? c.kh - 1 - a.y : a.y;
        // The three bands share the rows without gap or overlap. For height 6 the anchor row is 2:
        // dilation has 3 top and 2 bottom rows, so its middle runs from 3 up to 17; erosion has 2
        // and 3.
        const int first[3] = {0, top, h - bottom}, end[3] = {top, h - bottom, h};
        // Erosion has separate _nf forms of the middle and bottom bands, which are paired with the
        // nonzero list here. The other bands serve both kinds of list.
        const BandFn bands[3] = {
            erode ? zrkprepro_grey_erode_top : zrkprepro_grey_dilate_top,
            erode ? (all ? zrkprepro_grey_erode_middle : zrkprepro_grey_erode_middle_nf)
                  : zrkprepro_grey_dilate_middle,
            erode ? (all ? zrkprepro_grey_erode_bottom : zrkprepro_grey_erode_bottom_nf)
                  : zrkprepro_grey_dilate_bottom};
        for (int b = 0; b < 3; ++b)
          for (int range = 0; range < 2; ++range) {
            // The second round cuts the rows to 2 up to 16, which trims the top and bottom bands
            // and may leave one of them with no rows.
            const int y0 = range ? 2 : 0, y1 = range ? h - 3 : h;
            // A fixed marker value, refilled for each call so that rows written by an earlier band
            // cannot pass for this one's.
            dst.fill(7);
            bands[b](src.data(), src.pitch(), dst.data(), dst.pitch(), {w, h}, {c.kw, c.kh}, a,
                     table.t, y0, y1);
            for (int y = 0; y < h; ++y) {
              // A row belongs to the call when it lies both in the band and in the range. Other
              // rows must still hold the marker across their full width.
              const bool mine = y >= std::max(first[b], y0) && y < std::min(end[b], y1);
              const cv::Mat row = dst.mat().row(y);
              const cv::Mat expect = mine ? want.row(y) : cv::Mat(1, w, CV_8U, cv::Scalar(7));
              ASSERT_TRUE(zrk_test::planes_equal(row, expect))
                  << "shape " << c.shape << " " << c.kw << "x" << c.kh << " erode " << erode
                  << " all " << all << " band " << b << " range " << range << " row " << y;
            }
          }
      }
}

// A table that reaches beyond the window it is given, or beyond the plane,
// is read clamped; the bare pass takes the table's own extent.
TEST(GreyGeneral, TablesBeyondTheirWindowStayInsideThePlane) {
  PlaneU8 src(9, 6), dst(9, 6);
  src.randomize(5, 0, 255);
  // A 5 x 5 square anchored at its corner, and one larger than the plane.
  for (const Kernel& k : {Kernel{5, 5}, Kernel{13, 9}})
    for (bool erode : {false, true}) {
      // Anchored at (0, 0), the 5 x 5 square has offsets from 0 to 4, and the 13 x 9 one reaches
      // past the 9 x 6 plane from its first pixel.
      const Table table(strel(0, k.kw, k.kh), {0, 0}, false);
      const cv::Mat want = ref_table(src.clone_mat(), table.t, erode);
      dst.fill(7);
      (erode ? zrkprepro_grey_erode_middle : zrkprepro_grey_dilate_middle)(
          src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), {1, 1}, {0, 0}, table.t,
          0, 6);
      EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want)) << k.kw << " " << erode;
      // The plane is refilled with the marker because the next pass writes rows 1 to 4 alone, and
      // rows 0 and 5 must still show it.
      dst.fill(7);
      (erode ? zrkprepro_grey_erode_pass : zrkprepro_grey_dilate_pass)(
          src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), table.t, 1, 5);
      EXPECT_TRUE(zrk_test::planes_equal(dst.mat().rowRange(1, 5), want.rowRange(1, 5)));
      EXPECT_EQ(0, cv::countNonZero(dst.mat().row(0) != 7));
      EXPECT_EQ(0, cv::countNonZero(dst.mat().row(5) != 7));
    }
  // An empty table: the neutral value.
  const Table none(cv::Mat::zeros(3, 3, CV_8U), {1, 1}, false);
  // Makes sure that the all-zero element really gave an empty list; otherwise the two passes below
  // would test something else.
  ASSERT_EQ(0u, none.t->count);
  zrkprepro_grey_dilate_pass(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), none.t,
                             0, 6);
  // Dilation over nothing gives 0 everywhere, and erosion over nothing gives 255.
  EXPECT_EQ(0, cv::countNonZero(dst.mat()));
  zrkprepro_grey_erode_pass(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), none.t,
                            0, 6);
  EXPECT_EQ(0, cv::countNonZero(dst.mat() != 255));
}

TEST(GreyMorphElements, CrossAndProfileBuilders) {
  auto widths = [](const cv::Mat& k) {
    std::vector<int> w;
    for (int r = 0; r < k.rows; ++r) w.push_back(cv::countNonZero(k.row(r)));
    return w;
  };
  for (const Kernel& k : {Kernel{5, 3}, Kernel{4, 6}, Kernel{1, 1}, Kernel{7, 1}, Kernel{1, 4}}) {
    // Filled with 9 beforehand, so the builders have to write the zeros as well as the ones. An
    // untouched byte would stay 9 and fail the comparison.
    cv::Mat cross(k.kh, k.kw, CV_8U, cv::Scalar(9)), profile = cross.clone();
    zrkprepro_strel_cross(cross.data, {k.kw, k.kh});
    zrkprepro_strel_profile(profile.data, {k.kw, k.kh});
    cv::Mat want = cv::Mat::zeros(k.kh, k.kw, CV_8U);
    want.row((k.kh - 1) / 2).setTo(1);
    want.col((k.kw - 1) / 2).setTo(1);
    EXPECT_TRUE(zrk_test::planes_equal(cross, want)) << k.kw << "x" << k.kh;
    // The direct builders must agree with the shape numbers of zrkprepro_make_strel: 2 is the
    // cross and 1 the profile.
    EXPECT_TRUE(zrk_test::planes_equal(cross, strel(2, k.kw, k.kh)));
    EXPECT_TRUE(zrk_test::planes_equal(profile, strel(1, k.kw, k.kh)));
  }
  // At 5 x 5 and 7 x 7 the profile is a plain diamond, growing by two pixels a row; at 9 x 9 it no
  // longer is.
  EXPECT_EQ((std::vector<int>{1, 3, 5, 3, 1}), widths(strel(1, 5, 5)));
  EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 5, 3, 1}), widths(strel(1, 7, 7)));
  // Height 1 holds only the anchor pixel.
  const cv::Mat flat = strel(1, 7, 1);
  EXPECT_EQ(1, cv::countNonZero(flat));
  // Column 3 is the anchor (7 - 1) / 2.
  EXPECT_EQ(1, flat.at<uint8_t>(0, 3));
  // Heights 24 and 46 share the single-precision shortfall of 23 and 45.
  EXPECT_EQ(7, widths(strel(1, 9, 24))[11]);
  EXPECT_EQ(7, widths(strel(1, 9, 45))[22]);
  // Row 10 is the centre of 21 rows and has the full width of 9, in contrast to the two heights
  // above.
  EXPECT_EQ(9, widths(strel(1, 9, 21))[10]);
  // Every byte of a rectangle is 1.
  EXPECT_EQ(6 * 4, cv::countNonZero(strel(0, 6, 4) == 1));
}

// General routine scratch of exactly the named size (guard page behind it).
struct Scratch {
  zrk_test::GuardBuffer buf;
  // The size is passed on without rounding, so a routine that needs more than its sizing function
  // named reads or writes past the end.
  explicit Scratch(uint64_t bytes) : buf((size_t)bytes, 128) {}
  void* get() { return buf.data(); }
};

// Takes the sizing function as a pointer, so one helper covers the grey sizing functions, and
// reports a failed query as a test failure instead of returning it.
uint64_t size_of(int32_t (*fn)(ZRK_SIZE, ZRK_SIZE, uint64_t*), ZRK_SIZE s, ZRK_SIZE k) {
  uint64_t n = 0;
  EXPECT_EQ(ZRK_OK, fn(s, k, &n));
  return n;
}

TEST(GreyGeneral, ShapesIterationsAndTheSquare) {
  PlaneU8 src(31, 27), a(31, 27), b(31, 27);
  src.randomize(8, 0, 255);
  const ZRK_SIZE size = src.size();
  // The descriptor stores the matrix's raw data pointer. That is why the lambda takes a reference
  // to a named matrix, which has to stay alive while the descriptor is used.
  auto desc = [](cv::Mat& k, int shape, int iters) {
    return ZRKPREPRO_STREL_DESC{k.data, k.cols, k.rows, (k.cols - 1) / 2, (k.rows - 1) / 2, shape,
                                iters};
  };
  // Three dilations with the 3 x 3 cross are one with the 7 x 7 diamond.
  {
    // Each pass with the cross adds one step up, down, left or right. Three passes reach the
    // points within three steps, which is the 7 x 7 diamond.
    cv::Mat c3 = strel(2, 3, 3), p7 = strel(1, 7, 7);
    const ZRKPREPRO_STREL_DESC d3 = desc(c3, 2, 3), d7 = desc(p7, 1, 1);
    Scratch s3(size_of(zrkprepro_grey_morph_scratch_size, size, {3, 3}));
    Scratch s7(size_of(zrkprepro_grey_morph_scratch_size, size, {7, 7}));
    zrkprepro_grey_dilate(src.data(), src.pitch(), a.data(), a.pitch(), size, &d3, s3.get());
    zrkprepro_grey_dilate(src.data(), src.pitch(), b.data(), b.pitch(), size, &d7, s7.get());
    EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));
  }
  // A bright pixel dilates into the reflected element, clipped at the border;
  // erosion of a dark pixel follows the element itself.
  for (const Kernel& k : {Kernel{4, 4}, Kernel{6, 3}, Kernel{5, 4}})
    for (int shape = 0; shape <= 2; ++shape)
      for (bool erode : {false, true}) {
        cv::Mat e = strel(shape, k.kw, k.kh);
        const ZRKPREPRO_STREL_DESC d = desc(e, shape, 1);
        const int ax = (k.kw - 1) / 2, ay = (k.kh - 1) / 2;
        Scratch s(size_of(zrkprepro_grey_morph_scratch_size, size, {k.kw, k.kh}));
        // One point inside the plane and two in opposite corners, bottom-left and top-right, so
        // that clipping is seen on all four sides.
        for (const cv::Point& p : {cv::Point(15, 13), cv::Point(0, 26), cv::Point(30, 0)}) {
          // A flat background with a single differing pixel turns the output into a picture of the
          // element's footprint.
          src.fill(erode ? 200 : 10);
          src.at(p.x, p.y) = erode ? 10 : 200;
          (erode ? zrkprepro_grey_erode : zrkprepro_grey_dilate)(src.data(), src.pitch(),
                                                                 a.data(), a.pitch(), size, &d,
                                                                 s.get());
          cv::Mat want(27, 31, CV_8U, cv::Scalar(erode ? 200 : 10));
          for (int r = 0; r < k.kh; ++r)
            for (int c = 0; c < k.kw; ++c) {
              if (!e.at<uint8_t>(r, c)) continue;
              // Output q takes p when p = q - d (dilation) or p = q + d (erosion).
              const int dx = c - ax, dy = r - ay;
              // For width 4 the anchor is 1 and dx runs from -1 to 2. A bright pixel at x = 15
              // then lights 14 to 17, and a dark one under erosion spreads to 13 to 16.
              const int qx = erode ? p.x - dx : p.x + dx, qy = erode ? p.y - dy : p.y + dy;
              if (qx >= 0 && qx < 31 && qy >= 0 && qy < 27)
                want.at<uint8_t>(qy, qx) = erode ? 10 : 200;
            }
          ASSERT_TRUE(zrk_test::planes_equal(a.mat(), want))
              << k.kw << "x" << k.kh << " shape " << shape << " erode " << erode;
        }
      }
  // The footprint checks left a flat plane behind, so the source gets random values again for the
  // comparisons below.
  src.randomize(9, 0, 255);
  // The scalar square: 0 iterations copy; its opening and closing equal the
  // general ones.
  Scratch one(size_of(zrkprepro_grey_morph_scratch_size, size, {1, 1}));
  zrkprepro_dilate_rect3_c(src.data(), src.pitch(), a.data(), a.pitch(), size, 0, one.get());
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), src.mat()));
  zrkprepro_erode_rect3_c(src.data(), src.pitch(), a.data(), a.pitch(), size, 0, one.get());
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), src.mat()));
  cv::Mat sq = strel(0, 3, 3);
  const ZRKPREPRO_STREL_DESC d = desc(sq, 0, 1);
  // Two planes of 31 * 27 = 837 bytes, each rounded up to 896. The square routines take no
  // element, so no room for an offset list is needed.
  Scratch two((uint64_t)2 * ((31 * 27 + 127) / 128 * 128));
  Scratch general(size_of(zrkprepro_grey_open_mem_size, size, {3, 3}));
  zrkprepro_grey_open3(src.data(), src.pitch(), a.data(), a.pitch(), size, two.get());
  zrkprepro_grey_open(src.data(), src.pitch(), b.data(), b.pitch(), size, &d, general.get());
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));
  // Reuses the two scratch areas of the opening, so the closing has to work whatever they were
  // left holding.
  zrkprepro_grey_close3(src.data(), src.pitch(), a.data(), a.pitch(), size, two.get());
  zrkprepro_grey_close(src.data(), src.pitch(), b.data(), b.pitch(), size, &d, general.get());
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));
}

TEST(GreyMorph, RoutineScratchSizes) {
  // R = round128(100 * 10) = 1024; the 5 x 7 element's table:
  // round128(140) + 128 + round128(280) = 256 + 128 + 384.
  const ZRK_SIZE s = {100, 10}, k = {5, 7};
  // R is one rounded plane and Q the offset table. The sums below are written in them to show how
  // many planes a routine plans for.
  const uint64_t R = 1024, Q = 768;
  EXPECT_EQ(R + Q, size_of(zrkprepro_grey_morph_scratch_size, s, k));
  // A single SIMD pass plans three planes where the scalar one has one: 3840 bytes against 1792.
  EXPECT_EQ(3 * R + Q, size_of(zrkprepro_grey_morph_scratch_size_simd, s, k));
  // Opening needs one plane more than a single pass in both plans, 2816 bytes here and 4864 for
  // SIMD. The hats need the same as the opening.
  EXPECT_EQ(2 * R + Q, size_of(zrkprepro_grey_open_mem_size, s, k));
  EXPECT_EQ(4 * R + Q, size_of(zrkprepro_grey_open_mem_size_simd, s, k));
  EXPECT_EQ(2 * R + Q, size_of(zrkprepro_grey_tophat_mem_size, s, k));
  EXPECT_EQ(4 * R + Q, size_of(zrkprepro_grey_tophat_mem_size_simd, s, k));
  // The operation's scratch: element buffer, the largest area, the staging plane.
  EXPECT_EQ(128 + 2 * R + Q + R, size_of(zrkprepro_grey_morph_mem_size, s, k));
  // 128 + 4864 + 1024 = 6016 bytes; the scalar plan above comes to 3968.
  EXPECT_EQ(128 + 4 * R + Q + R, size_of(zrkprepro_grey_morph_mem_size_simd, s, k));
  // A 1 x 1 element is planned as 3 x 3.
  EXPECT_EQ(size_of(zrkprepro_grey_morph_mem_size, s, {3, 3}),
            size_of(zrkprepro_grey_morph_mem_size, s, {1, 1}));
  uint64_t n = 0;
  for (auto fn : {zrkprepro_grey_morph_scratch_size, zrkprepro_grey_morph_scratch_size_simd,
                  zrkprepro_grey_open_mem_size, zrkprepro_grey_open_mem_size_simd,
                  zrkprepro_grey_tophat_mem_size, zrkprepro_grey_tophat_mem_size_simd}) {
    // The checks run per function, so the six sizing functions are held to the same codes for an
    // empty plane, an empty kernel and a missing output.
    EXPECT_EQ(ZRK_ERR_PLANE_SIZE, fn({10, 0}, k, &n));
    EXPECT_EQ(ZRK_ERR_PARAM, fn(s, {0, 3}, &n));
    EXPECT_EQ(ZRK_ERR_NULL, fn(s, k, nullptr));
  }
  // The largest plane, 2^62 - 2^32 + 1 bytes, fits once and twice, not three times.
  for (auto fn : {zrkprepro_grey_morph_scratch_size_simd, zrkprepro_grey_open_mem_size_simd,
                  zrkprepro_grey_tophat_mem_size_simd})
    EXPECT_EQ(ZRKPREPRO_ERR_MEM_PLAN, fn({INT32_MAX, INT32_MAX}, k, &n));
  // Twice the largest plane is just below 2^63 and three times is above it, so the scalar opening
  // with its two planes is accepted while the SIMD plans are refused.
  EXPECT_EQ(ZRK_OK, zrkprepro_grey_open_mem_size({INT32_MAX, INT32_MAX}, k, &n));
  // The layouts place the element, then the area, then the staging plane.
  ZRKPREPRO_MORPH_LAYOUT lay;
  // An address that is a multiple of 128 with no memory behind it. The layout functions are only
  // expected to compute positions from it.
  uint8_t* base = reinterpret_cast<uint8_t*>(0x10000);
  ASSERT_EQ(ZRK_OK, zrkprepro_grey_morph_layout(base, s, k, &lay));
  EXPECT_EQ(base, lay.element);
  EXPECT_EQ(base + 128, lay.area);
  // The staging plane starts 128 + 2816 = 2944 bytes after the base, right behind the area.
  EXPECT_EQ(base + 128 + 2 * R + Q, lay.stage);
  ASSERT_EQ(ZRK_OK, zrkprepro_grey_morph_layout_simd(base, s, k, &lay));
  // With the larger SIMD area it moves to 128 + 4864 = 4992.
  EXPECT_EQ(base + 128 + 4 * R + Q, lay.stage);
  EXPECT_EQ(ZRK_ERR_NULL, zrkprepro_grey_morph_layout(base, s, k, nullptr));
}

// The SIMD compositions take the pool first and the thread count last, like the drivers; the
// scalar type below has neither.
typedef void (*SimdComposition)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t,
                                ZRK_SIZE, const ZRKPREPRO_STREL_DESC*, void*, int32_t);
typedef void (*Composition)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                            const ZRKPREPRO_STREL_DESC*, void*);

// The compositions by name, each in a scratch of exactly its size, against
// OpenCV; wide enough for the SIMD drivers' passes and too narrow for them.
TEST(GreyMorph, CompositionsRunInTheirNamedScratch) {
  // Needed for its pool alone. The compositions are called by name with their own scratch and do
  // not go through the handle.
  MorphHandle pool_handle(64, 48, 4);
  const int ops[] = {cv::MORPH_OPEN, cv::MORPH_CLOSE, cv::MORPH_TOPHAT, cv::MORPH_BLACKHAT};
  // These tables and ops share the index m, so their order must stay the same: opening, closing,
  // top-hat, black-hat.
  const Composition scalar[] = {zrkprepro_grey_open, zrkprepro_grey_close, zrkprepro_grey_tophat,
                                zrkprepro_grey_blackhat};
  const SimdComposition sse[] = {zrkprepro_grey_open_sse, zrkprepro_grey_close_sse,
                                 zrkprepro_grey_tophat_sse, zrkprepro_grey_blackhat_sse};
  const SimdComposition avx2[] = {zrkprepro_grey_open_avx2, zrkprepro_grey_close_avx2,
                                  zrkprepro_grey_tophat_avx2, zrkprepro_grey_blackhat_avx2};
  // The routines are called directly here, so the test itself has to keep a processor without the
  // instructions away from them.
  const bool has_sse = zrk_test::cpu_level_available(CpuLevel::Sse42);
  const bool has_avx2 = zrk_test::cpu_level_available(CpuLevel::Avx2Fma);
  for (const Kernel& sz : {Kernel{64, 48}, Kernel{20, 30}}) {
    PlaneU8 src(sz.kw, sz.kh), dst(sz.kw, sz.kh);
    src.randomize(14, 0, 255);
    const ZRK_SIZE size = src.size();
    for (int shape = 0; shape <= 2; ++shape)
      for (const Kernel& k : {Kernel{3, 3}, Kernel{5, 5}, Kernel{9, 3}, Kernel{1, 1}}) {
        cv::Mat e = strel(shape, k.kw, k.kh);
        // Iterations play no part.
        const ZRKPREPRO_STREL_DESC d = {e.data, k.kw, k.kh, (k.kw - 1) / 2, (k.kh - 1) / 2, shape,
                                        3};
        for (int m = 0; m < 4; ++m) {
          cv::Mat want;
          cv::morphologyEx(src.clone_mat(), want, ops[m], e, cv::Point(-1, -1), 1,
                           cv::BORDER_REPLICATE);
          // A lambda, because the message is built only when an assertion fails and the loop runs
          // through many cases.
          const auto tag = [&] {
            return ::testing::Message() << sz.kw << "x" << sz.kh << " shape " << shape << " "
                                        << k.kw << "x" << k.kh << " op " << m;
          };
          // The opening's size also serves the closing, and the top-hat's size also serves the
          // black-hat, so m < 2 is enough to choose.
          Scratch s(size_of(m < 2 ? zrkprepro_grey_open_mem_size : zrkprepro_grey_tophat_mem_size,
                            size, {k.kw, k.kh}));
          scalar[m](src.data(), src.pitch(), dst.data(), dst.pitch(), size, &d, s.get());
          ASSERT_TRUE(zrk_test::planes_equal(dst.mat(), want)) << tag();
          Scratch v(size_of(m < 2 ? zrkprepro_grey_open_mem_size_simd
                                  : zrkprepro_grey_tophat_mem_size_simd,
                            size, {k.kw, k.kh}));
          // Both counts receive the same pool, so with 1 the pool is present but not asked for.
          for (int threads : {1, 4}) {
            if (has_sse) {
              sse[m](pool_handle.get()->pool, src.data(), src.pitch(), dst.data(), dst.pitch(),
                     size, &d, v.get(), threads);
              ASSERT_TRUE(zrk_test::planes_equal(dst.mat(), want)) << tag() << " sse " << threads;
            }
            if (has_avx2) {
              avx2[m](pool_handle.get()->pool, src.data(), src.pitch(), dst.data(), dst.pitch(),
                      size, &d, v.get(), threads);
              ASSERT_TRUE(zrk_test::planes_equal(dst.mat(), want)) << tag() << " avx2 " << threads;
            }
          }
        }
      }
  }
}

// ---- binary mode routines ---------------------------------------------------------------

TEST(BinaryMorph, ModeRoutinesRunInTheirScratch) {
  const ZRK_SIZE size = {37, 29};
  // 37 * 29 = 1073 bytes round up to 1152.
  const uint64_t R = (37 * 29 + 127) / 128 * 128;
  BinImage im(37, 29, 6, 1);
  // The source is used unchanged for the full test, while the destination is overwritten by each
  // call.
  PlaneU8& src = im.src;
  PlaneU8& dst = im.dst;
  const cv::Mat set = set_of(src.clone_mat());
  for (int shape = 0; shape <= 2; ++shape)
    for (const Kernel& k : {Kernel{5, 5}, Kernel{4, 3}, Kernel{3, 3}, Kernel{1, 6}}) {
      const cv::Mat e = strel(shape, k.kw, k.kh);
      const ZRK_POINT a = {(k.kw - 1) / 2, (k.kh - 1) / 2};
      uint32_t list = 0;
      ASSERT_EQ(ZRK_OK, zrkprepro_offset_list_size({k.kw, k.kh}, &list));
      // A single operation gets one plane and the list, a composition two planes and the list.
      // Both buffers are reused across calls without being cleared.
      Scratch work(R + list), composed(2 * R + list);
      for (int n : {0, 1, 2}) {
        ASSERT_EQ(ZRK_OK, zrkprepro_binary_dilate(src.data(), src.pitch(), dst.data(),
                                                  dst.pitch(), size, e.data, {k.kw, k.kh}, a,
                                                  work.get(), n));
        // For a general element 0 iterations mean one pass, so the reference count is raised to 1.
        // The 3 x 3 square routines further down copy instead.
        EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), ref_dilate(set, e, {a.x, a.y}, n ? n : 1)));
        ASSERT_EQ(ZRK_OK, zrkprepro_binary_erode(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                                 size, e.data, {k.kw, k.kh}, a, work.get(), n));
        EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), ref_erode(set, e, {a.x, a.y}, n ? n : 1)));
      }
      // The compositions take no iteration count, unlike the dilation and erosion above.
      typedef int32_t (*ModeFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                                const uint8_t*, ZRK_SIZE, ZRK_POINT, void*);
      const ModeFn modes[] = {zrkprepro_binary_open, zrkprepro_binary_close,
                              zrkprepro_binary_tophat, zrkprepro_binary_blackhat};
      // Even sides: the general windows, not OpenCV's centred ones.
      const cv::Point ca(a.x, a.y);
      // Opening is erosion followed by dilation, closing the reverse, both with the explicit
      // anchor.
      const cv::Mat opened = ref_dilate(ref_erode(set, e, ca), e, ca);
      const cv::Mat closed = ref_erode(ref_dilate(set, e, ca), e, ca);
      // Same order as modes. With set value 1 the differences stay within 0 and 1.
      const cv::Mat wants[] = {opened, closed, set - opened, closed - set};
      for (int m = 0; m < 4; ++m) {
        ASSERT_EQ(ZRK_OK, modes[m](src.data(), src.pitch(), dst.data(), dst.pitch(), size, e.data,
                                   {k.kw, k.kh}, a, composed.get()));
        const cv::Mat& want = wants[m];
        EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want))
            << "shape " << shape << " " << k.kw << "x" << k.kh << " mode " << m;
      }
    }
  // The built-in square: a copy with 0 iterations, the 3 x 3 square otherwise.
  Scratch plane(R);
  const cv::Mat sq = strel(0, 3, 3);
  for (int n : {0, 1, 3}) {
    zrkprepro_binary_dilate3x3(src.data(), src.pitch(), dst.data(), dst.pitch(), size,
                               plane.get(), n);
    // At n = 0 the comparison is with the raw source, since the square copies bytes and does not
    // reduce them to 0 and 1.
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), n ? ref_dilate(set, sq, {1, 1}, n) : src.mat()));
    zrkprepro_binary_erode3x3(src.data(), src.pitch(), dst.data(), dst.pitch(), size,
                              plane.get(), n);
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), n ? ref_erode(set, sq, {1, 1}, n) : src.mat()));
  }
  // An element the list builder refuses is reported and nothing is written.
  const cv::Mat before = dst.clone_mat();
  // 512 bytes stand in for the list. The sizing function cannot be asked, because the element
  // below is one that is refused.
  Scratch small(R + 512);
  // A kernel of width 0 is the refused element; the destination pointer is valid, so the final
  // comparison can show that nothing was written.
  EXPECT_EQ(ZRK_ERR_PARAM, zrkprepro_binary_dilate(src.data(), src.pitch(), dst.data(),
                                                   dst.pitch(), size, sq.data, {0, 3}, {0, 1},
                                                   small.get(), 1));
  // A null element must be reported through the composition as well, not just through the single
  // operations.
  EXPECT_EQ(ZRK_ERR_NULL, zrkprepro_binary_open(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                                size, nullptr, {3, 3}, {1, 1}, small.get()));
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), before));
}

// On 0/255 images the set operations keep byte semantics: the top-hat leaves
// 255 AND NOT 1 = 254 on every set pixel, the black-hat writes 1 where the
// closing added pixels.
TEST(BinaryMorph, HatsOfA0255Image) {
  MorphHandle h(60, 48);
  BinImage im(60, 48, 27, 255);
  const cv::Mat set = set_of(im.src.clone_mat()(kWideRoi).clone());
  const cv::Mat e = strel(0, 5, 5);
  cv::Mat opened, closed;
  cv::morphologyEx(set, opened, cv::MORPH_OPEN, e, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::morphologyEx(set, closed, cv::MORPH_CLOSE, e, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  set_block(h.binary(), 5, 0, 5, 5);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, im.dst, kWideRoi));
  // Set pixels that the opening keeps come out as 254, those it removes as 255, and unset pixels
  // stay 0.
  cv::Mat want = set * 255 - opened;  // 255 AND NOT 1 = 254, 255 AND NOT 0 = 255
  EXPECT_TRUE(roi_result(im.src, im.dst, kWideRoi, want));
  set_block(h.binary(), 6, 0, 5, 5);
  ASSERT_EQ(ZRK_OK, run(h.get(), true, im.src, im.dst, kWideRoi));
  // The complement is 255 on unset pixels and 0 on set ones, so the 1 of the closing survives just
  // where the source was 0.
  want = closed & ~(set * 255);
  EXPECT_TRUE(roi_result(im.src, im.dst, kWideRoi, want));
}

}  // namespace
