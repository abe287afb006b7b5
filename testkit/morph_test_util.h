#pragma once
// Helpers of the morphology tests: a plane butted against a PROT_NONE page on
// either side, the member table, a worker pool and the OpenCV reference.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/morph/zrk_morph.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace morph_test {

// w x h bytes at a pitch, mapped between two PROT_NONE pages. front = true puts
// pixel (0, 0) on the first byte after the leading guard page; otherwise the
// last pixel of the last row is the byte before the trailing guard page.
class GuardedPlane {
 public:
  GuardedPlane(int w, int h, int pitch, bool front) : w_(w), h_(h), pitch_(pitch) {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    bytes_ = (size_t)(h - 1) * (size_t)pitch + (size_t)w;
    const size_t body = (bytes_ + page_ - 1) / page_ * page_;
    map_bytes_ = body + 2 * page_;
    map_ = static_cast<uint8_t*>(
        mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map_ == MAP_FAILED) {
      map_ = nullptr;
      ADD_FAILURE() << "mmap failed";
      return;
    }
    mprotect(map_, page_, PROT_NONE);
    mprotect(map_ + page_ + body, page_, PROT_NONE);
    data_ = front ? map_ + page_ : map_ + page_ + body - bytes_;
    memset(data_, 0xA5, bytes_);
  }
  ~GuardedPlane() {
    if (map_) munmap(map_, map_bytes_);
  }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;

  uint8_t* data() { return data_; }
  uint8_t* row(int y) { return data_ + (ptrdiff_t)y * pitch_; }
  int pitch() const { return pitch_; }
  size_t bytes() const { return bytes_; }
  ZRK_SIZE size() const { return ZRK_SIZE{w_, h_}; }
  cv::Mat mat() { return cv::Mat(h_, w_, CV_8UC1, data_, (size_t)pitch_); }

 private:
  int w_, h_, pitch_;
  size_t page_ = 0, bytes_ = 0, map_bytes_ = 0;
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
};

typedef void (*KernelFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);
typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      int32_t);
typedef void (*BandFn)(void*, int32_t, int32_t, int32_t);

struct Member {
  const char* name;
  bool erode;
  bool cross;
  int k;
  bool avx2;
  KernelFn kernel;
  RunFn run;
  RunFn driver;
  BandFn band;
  int vector() const { return avx2 ? 32 : 16; }
  // Columns one step of the kernels writes.
  int step() const { return vector(); }
  // The value that never wins: neutral padding for the reference.
  uint8_t loser() const { return erode ? 255 : 0; }
  uint8_t winner() const { return erode ? 0 : 255; }
};

#define ZRK_MORPH_TEST_erode true
#define ZRK_MORPH_TEST_dilate false
#define ZRK_MORPH_TEST_cross true
#define ZRK_MORPH_TEST_rect false
#define ZRK_MORPH_TEST_avx2 true
#define ZRK_MORPH_TEST_sse false

inline const std::vector<Member>& members() {
  static const std::vector<Member> all = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                             \
  {#op "_" #shape #k "_" #lvl,                                                               \
   ZRK_MORPH_TEST_##op,                                                                      \
   ZRK_MORPH_TEST_##shape,                                                                   \
   k,                                                                                        \
   ZRK_MORPH_TEST_##lvl,                                                                     \
   zrkprepro_##op##_##shape##k##_##lvl,                                                      \
   zrkprepro_##op##_##shape##k##_##lvl##_run,                                                \
   zrkprepro_##op##_##shape##k##_##lvl##_##drv,                                              \
   zrkprepro_##op##_##shape##k##_##lvl##_band},
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
  };
  return all;
}

inline bool cpu_runs(const Member& m) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return m.avx2 ? avx >= 2 : sse >= 6;
}

// Clipped extreme over the element: OpenCV's default border for dilate and
// erode leaves pixels outside the image out of the window.
inline cv::Mat reference(const Member& m, const cv::Mat& src) {
  cv::Mat el = cv::getStructuringElement(m.cross ? cv::MORPH_CROSS : cv::MORPH_RECT,
                                         cv::Size(m.k, m.k));
  cv::Mat out;
  if (m.erode) {
    cv::erode(src, out, el);
  } else {
    cv::dilate(src, out, el);
  }
  return out;
}

inline ::testing::AssertionResult mats_equal(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (a.at<uint8_t>(y, x) != b.at<uint8_t>(y, x))
        return ::testing::AssertionFailure()
               << "first difference at (" << x << ", " << y << "): " << (int)a.at<uint8_t>(y, x)
               << " vs " << (int)b.at<uint8_t>(y, x);
  return ::testing::AssertionSuccess();
}

using Pool = zrk_test::Pool;

}  // namespace morph_test
