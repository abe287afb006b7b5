// The run road through ovhost on the module stand-in library, read back from
// the JSON report it prints.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/frame/tests/heavy_host_rig.h"
#include "testkit/image_io.h"
#include "testkit/ovhost_json.h"

namespace {

using zrk_test::PyLine;
using zrk_test::PyRound;
using zrk_test::PyStr;

// Returns what the command wrote to stdout, less its trailing newlines. A child that did not exit
// by itself, for example one ended by a signal, gives exit code -1. If popen fails, the text is
// empty and exit_code keeps the value the caller gave it.
std::string run_command(const std::string& command, int* exit_code) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (exit_code != nullptr) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives a test its own temporary directory with one image and two ROI messages. The helpers build
// pieces of a command line, and run() overwrites json_ and d_, so references taken from an earlier
// run read the newest report.
class HeavyOvhost : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/heavy_ovhost_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::vector<uint8_t> px(W * H);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(zrk_test::write_png(dir_ + "/in.png", px.data(), W, H, W));
    // Fractions of the image: on 160x120 this is a box of 64x36 pixels centred at (80, 60), turned
    // by 20 degrees.
    write(dir_ + "/roi.bin", msg_box(0.5f, 0.5f, 0.4f, 0.3f, 20));
    // In pixels the triangle is (72, 54), (88, 54), (80, 66), which lies inside the box above.
    write(dir_ + "/shields.bin", msg_polygon(4, {{0.45f, 0.45f}, {0.55f, 0.45f}, {0.5f, 0.55f}}));
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs ovhost; its report is json_, parsed into d_.
  const zrk_test::Json& run(const std::string& args, int* exit_code = nullptr) {
    // The arguments are pasted into a shell line, so a caller has to escape blanks inside a value.
    // Dropping stderr leaves the JSON report alone on the stream that is parsed.
    json_ = run_command(std::string(HEAVY_OVHOST_BIN) + " --module " + HEAVY_TEST_MODULE + " " +
                            args + " 2>/dev/null",
                        exit_code);
    // Text that does not parse leaves an empty report instead of the previous run's; the tests
    // print json_ on a mismatch.
    if (!zrk_test::ParseJson(json_, &d_)) d_ = zrk_test::Json();
    return d_;
  }
  // The first value of an output, as printed.
  const zrk_test::Json& v(const char* name) const { return d_["outputs"][name]["values"][0]; }
  std::string vs(const char* name) const { return zrk_test::PyStr(v(name)); }
  std::string at(const char* group, const char* name) const {
    return zrk_test::PyStr(d_[group][name]);
  }
  std::string image() const { return " --image " + dir_ + "/in.png"; }
  std::string roi() const {
    return " --param-file RoiType=" + dir_ + "/roi.bin --param-file ExternRoiType=" + dir_ +
           "/shields.bin";
  }
  // The expected fractions below depend on this size, for example 90 / 160 = 0.5625.
  static constexpr int W = 160, H = 120;
  std::string dir_, json_;
  zrk_test::Json d_;
};

}  // namespace

// The ROI files are given and just the image is left out. The recorder writes TestImageWidth on
// each call, so its absence shows that the module's own Process was not reached.
TEST_F(HeavyOvhost, MissingImageStopsBeforeTheModule) {
  int code = 0;
  const zrk_test::Json& d = run(roi(), &code);
  EXPECT_EQ(PyLine({PyStr(d["status_hex"]), PyStr(d["stage"]),
                    PyStr(d["outputs"].has("TestImageWidth"))}),
            "0xE0000510 process False")
      << json_;
  EXPECT_EQ(code, 1);
}

TEST_F(HeavyOvhost, FixtureRunMovesAndStoresTheRoi) {
  // Shift by (10, -5) and a turn of 30 degrees about the init point.
  const std::string fixture = " --fixture 80,60,0,1,1,90,55,30,1,1";
  const zrk_test::Json& d = run(image() + roi() + fixture + " --get FixtureInfo --get TestStoredRoi");
  // The box centre (80, 60) is also the init point, so the turn leaves it in place and the shift
  // takes it to (90, 55). Stored as fractions that is 90 / 160 = 0.5625 and 55 / 120 = 0.458333,
  // with the angle 20 + 30 = 50. The run pose has become the init pose.
  EXPECT_EQ(PyLine({PyStr(d["status"]), vs("TestImageWidth"), vs("TestMaskValid"),
                    vs("TestShapeKind"), PyRound(v("DetectCenterX"), 3),
                    PyRound(v("DetectCenterY"), 3), PyRound(v("DetectAngle"), 3),
                    at("get", "FixtureInfo"), at("get", "TestStoredRoi")}),
            "0 160 1 1 90 55 50 Init 90.000000 55.000000 30.000000 1.000000 1.000000 "
            "0.5625 0.458333 0.4 0.3 50 kind 2 mode 0")
      << json_;
  // The mask: the rotated box less the shield; its pixel count is repeatable.
  run(image() + roi() + fixture);
  // Copied into a string before the next run, which replaces d_.
  const std::string count = PyLine({vs("TestMaskCount"), vs("TestMaskSum")});
  run(image() + roi() + fixture);
  EXPECT_EQ(PyLine({vs("TestMaskCount"), vs("TestMaskSum")}), count);
  // An empty mask would make the line start with "0 ".
  EXPECT_NE(count.substr(0, 2), "0 ");
}

// The box from the command line has no angle, so the fixture turns it from 0 to 30; the stored
// box, at 20 degrees, would have given 50.
TEST_F(HeavyOvhost, RoiFromInputsKeepsTheStoredRoi) {
  const zrk_test::Json& d = run(image() + roi() +
                                " --roi-box 40,30,20,10 --fixture 80,60,0,1,1,90,55,30,1,1"
                                " --get TestStoredRoi");
  EXPECT_EQ(PyLine({PyStr(d["status"]), at("get", "TestStoredRoi"),
                    PyRound(v("DetectAngle"), 3)}),
            "0 0.5 0.5 0.4 0.3 20 kind 2 mode 0 30.0")
      << json_;
}

TEST_F(HeavyOvhost, FailingModuleStillUpdatesItsRoi) {
  int code = 0;
  const zrk_test::Json& d = run(image() + roi() +
                                " --param TestStatus=5 --fixture 80,60,0,1,1,100,60,0,1,1"
                                " --get TestStoredRoi",
                                &code);
  // The run point lies 20 pixels right of the init point, so the stored centre moves to 0.5 + 20 /
  // 160 = 0.625 although the module returned 5.
  EXPECT_EQ(PyLine({PyStr(d["status"]), at("get", "TestStoredRoi")}),
            "5 0.625 0.5 0.4 0.3 20 kind 2 mode 0")
      << json_;
  EXPECT_EQ(code, 1);
}

TEST_F(HeavyOvhost, SolutionKeepsRoiAndShields) {
  const std::string saved = dir_ + "/solution.bin";
  // Without an image the run stops, the parameters are saved all the same.
  const zrk_test::Json& d = run(roi() + " --param FixtureInfo=Init\\ 1\\ 2\\ 3 --save-solution " + saved);
  ASSERT_EQ(PyLine({PyStr(d["status_hex"]),
                    PyStr(d.has("saved_solution") && !d["saved_solution"].is_null())}),
            "0xE0000510 True")
      << json_;
  // This run gets no ROI files, so the values read back come from the solution. d refers to d_ and
  // now shows this second report.
  run(" --load-solution " + saved + image() + " --get TestStoredRoi --get FixtureInfo");
  EXPECT_EQ(PyLine({PyStr(d["status"]), vs("TestMaskValid"), at("get", "TestStoredRoi"),
                    at("get", "FixtureInfo")}),
            "0 1 0.5 0.5 0.4 0.3 20 kind 2 mode 0 Init 1.000000 2.000000 3.000000 1.000000 "
            "1.000000")
      << json_;
}
