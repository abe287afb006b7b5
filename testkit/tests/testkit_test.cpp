/*
 * Checks the helpers that other tests lean on: guarded buffers, planes with padded rows, image
 * files, and the JSON reader with its Python-style printing. The tests share no state and can run
 * in any order. The image tests go through real files under /tmp, while the JSON tests parse
 * literal text and compare the printed result with what Python would show.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "testkit/guard_buffer.h"
#include "testkit/image_io.h"
#include "testkit/ovhost_json.h"
#include "testkit/plane.h"

using namespace zrk_test;

TEST(GuardBuffer, ByteAfterEndFaults) {
  GuardBuffer b(1000);
  b.data()[999] = 1;  // last byte is writable
  // EXPECT_DEATH runs the write in a child process, so the fault does not end the test run. The
  // volatile pointer keeps the compiler from dropping a store whose result is never read.
  EXPECT_DEATH({ volatile uint8_t* p = b.data(); p[1000] = 1; }, "");
}

TEST(GuardBuffer, AlignedStartStillEndsAtGuard) {
  // 1024 is a multiple of 128, so an aligned start and an end flush against the guard are possible
  // together; a size of 1000 could not have both.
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
  // 5 x 3 = 15 visible pixels carry the fill value. The three padding bytes of each row keep their
  // 0xA5 marker, which lets a test notice writes past the row width.
  EXPECT_EQ(cv::countNonZero(m == 7), 15);
  EXPECT_EQ(p.row(1)[5], 0xA5);  // padding left alone
}

TEST(ImageIo, PgmAndPngRoundTrip) {
  PlaneU8 p(13, 4);
  p.randomize(3, 0, 255);
  char tmpl[] = "/tmp/zrk_io_XXXXXX";
  // mkstemp reserves a unique name by creating an empty file. The image paths add a suffix to that
  // name, so the placeholder has to be removed separately at the end.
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
    // The image read back has packed rows of 13 bytes, whatever pitch the source plane had.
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

// The report reader: the printed forms the module tests compare against.
TEST(OvHostJson, FloatsPrintInTheirShortestForm) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{0.5, "0.5"},        {123.0, "123.0"},   {-2.5, "-2.5"},
               {0.1 + 0.2, "0.30000000000000004"},    {1e-4, "0.0001"},
               {1e-5, "1e-05"},     {1e16, "1e+16"},    {1.5e300, "1.5e+300"},
               {0.0, "0.0"},        {123456789.25, "123456789.25"}};
  // The expected text is the shortest that reads back as the same double, with an exponent below
  // 1e-4 and from 1e16 upwards.
  for (const auto& c : cases) EXPECT_EQ(zrk_test::PyFloat(c.v), c.text) << c.v;
  // Ties go to the even neighbour: 2.5 gives 2, while 3.5 gives 4.
  EXPECT_EQ(zrk_test::PyRound(2.5), 2);
  EXPECT_EQ(zrk_test::PyRound(3.5), 4);
  EXPECT_EQ(zrk_test::PyRound(-0.5), 0);
  EXPECT_EQ(zrk_test::PyRound(0.12345, 4), "0.1235");
  EXPECT_EQ(zrk_test::PyRound(30.00001, 3), "30.0");
}

TEST(OvHostJson, ReadsNestedReportsAndPrintsThem) {
  zrk_test::Json d;
  ASSERT_TRUE(zrk_test::ParseJson(
      " {\"status\": 0, \"stage\": \"process\", \"n\": null, \"ok\": true,"
      " \"outputs\": {\"Text\": {\"values\": [\"a\\u00e9\", \"it's\"]},"
      " \"X\": {\"values\": [1.0, -2, 3.25e2]}}} \n",
      &d));
  EXPECT_EQ(zrk_test::PyStr(d["stage"]), "process");
  EXPECT_EQ(zrk_test::PyStr(d["n"]), "None");
  // An absent key prints just like an explicit null.
  EXPECT_EQ(zrk_test::PyStr(d["missing"]), "None");
  EXPECT_EQ(zrk_test::PyStr(d["ok"]), "True");
  // Text is put in single quotes unless it holds a single quote and no double quote, as with it's.
  EXPECT_EQ(zrk_test::PyRepr(d["outputs"]["Text"]["values"]), "['a\xc3\xa9', \"it's\"]");
  EXPECT_EQ(zrk_test::PyRepr(d["outputs"]["X"]["values"]), "[1.0, -2, 325.0]");
  // Control characters as the scripting tools escape them.
  EXPECT_EQ(zrk_test::PyQuote("a\tb\r\n\x01\x7f\"c"), "'a\\tb\\r\\n\\x01\\x7f\"c'");
  EXPECT_EQ(zrk_test::PyRound(d["outputs"]["X"]["values"][1], 3), "-2");
  EXPECT_EQ(zrk_test::PySorted(d["outputs"]["Text"]["values"]), "['a\xc3\xa9', \"it's\"]");
  // Sorting goes by value, while each number keeps its own integer or float form.
  EXPECT_EQ(zrk_test::PySorted(d["outputs"]["X"]["values"]), "[-2, 1.0, 325.0]");
  zrk_test::Json e;
  ASSERT_TRUE(zrk_test::ParseJson("{\"outputs\": {\"X\": {\"values\": [1, -2.0, 325]},"
                                  " \"Text\": {\"values\": [\"a\\u00e9\", \"it's\"]}}}",
                                  &e));
  // Equality ignores key order and the integer or float spelling: 1.0 matches 1, and 3.25e2
  // matches 325.
  EXPECT_TRUE(zrk_test::JsonEqual(d["outputs"], e["outputs"]));
  e = zrk_test::Json();
  ASSERT_TRUE(zrk_test::ParseJson("{\"outputs\": {\"X\": {\"values\": [1, -2.0]}}}", &e));
  EXPECT_FALSE(zrk_test::JsonEqual(d["outputs"], e["outputs"]));
  // Besides broken tokens, this covers a trailing comma and a second value after a complete one.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"open", "1 2", "tru"}) {
    zrk_test::Json v;
    EXPECT_FALSE(zrk_test::ParseJson(bad, &v)) << bad;
  }
}
