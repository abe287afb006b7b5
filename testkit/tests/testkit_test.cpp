#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "testkit/guard_buffer.h"
#include "testkit/image_io.h"
#include "testkit/plane.h"

using namespace zrk_test;

TEST(GuardBuffer, ByteAfterEndFaults) {
  GuardBuffer b(1000);
  b.data()[999] = 1;  // last byte is writable
  EXPECT_DEATH({ volatile uint8_t* p = b.data(); p[1000] = 1; }, "");
}

TEST(GuardBuffer, AlignedStartStillEndsAtGuard) {
  GuardBuffer b(1024, 128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 128, 0u);
  EXPECT_DEATH({ volatile uint8_t* p = b.data(); p[1024] = 1; }, "");
}

TEST(Plane, PaddedPitchAndView) {
  PlaneU8 p(5, 3, 8);
  p.fill(7);
  EXPECT_EQ(p.pitch(), 8);
  cv::Mat m = p.mat();
  EXPECT_EQ(m.step[0], 8u);
  EXPECT_EQ(cv::countNonZero(m == 7), 15);
  EXPECT_EQ(p.row(1)[5], 0xA5);  // padding left alone
}

TEST(ImageIo, PgmAndPngRoundTrip) {
  PlaneU8 p(13, 4);
  p.randomize(3, 0, 255);
  char tmpl[] = "/tmp/zrk_io_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string base = tmpl;
  for (int png = 0; png < 2; ++png) {
    std::string path = base + (png ? ".png" : ".pgm");
    ASSERT_TRUE(png ? write_png(path, p.data(), 13, 4, p.pitch())
                    : write_pgm(path, p.data(), 13, 4, p.pitch()));
    GrayImage g;
    ASSERT_TRUE(png ? read_png(path, &g) : read_pgm(path, &g));
    ASSERT_EQ(g.width, 13);
    ASSERT_EQ(g.height, 4);
    EXPECT_TRUE(planes_equal(cv::Mat(4, 13, CV_8UC1, g.pixels.data()), p.mat()));
    std::remove(path.c_str());
  }
  std::remove(tmpl);
}

TEST(ImageIo, RejectsMissingAndMalformed) {
  GrayImage g;
  EXPECT_FALSE(read_pgm("/nonexistent/x.pgm", &g));
  EXPECT_FALSE(read_png("/nonexistent/x.png", &g));
  EXPECT_FALSE(write_pgm("/tmp/x.pgm", nullptr, 1, 1, 1));
}
