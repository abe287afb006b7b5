// ovhost end to end: the test module on a PNG, JSON checked by Python's
// parser, and parameters kept through a saved solution.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "testkit/image_io.h"

namespace {

struct Result {
  int exit_code = -1;
  std::string out;
};

Result run(const std::string& args) {
  Result r;
  FILE* p = popen((std::string(OVHOST_BIN) + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Evaluates a Python expression over the parsed JSON object `d`.
std::string query(const std::string& json, const std::string& expr, const std::string& dir) {
  const std::string jf = dir + "/out.json", pf = dir + "/q.py";
  std::ofstream(jf) << json;
  std::ofstream(pf) << "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(" << expr << ")\n";
  Result r;
  FILE* p = popen(("/usr/bin/python3 " + pf + " " + jf).c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  if (p) pclose(p);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

class OvHost : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovhost_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::vector<uint8_t> px(40 * 30);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 7 == 0 ? 200 : 10);
    sum_ = 0;
    for (uint8_t v : px) sum_ += v;
    ASSERT_TRUE(zrk_test::write_png(dir_ + "/in.png", px.data(), 40, 30, 40));
    std::ofstream(dir_ + "/FrameTestModuCAlgorithm.xml")
        << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
           "  <Param Name=\"Threshold\" Value=\"5\"/>\n"
           "  <Param Name=\"Label\" Value=\"from file\"/>\n</ModuleConfig>\n";
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string base() const {
    return std::string("--module ") + OVHOST_TEST_MODULE + " --config-dir " + dir_;
  }
  std::string dir_;
  double sum_ = 0;
};

}  // namespace

TEST_F(OvHost, RunsTheModuleOnAPng) {
  const Result r = run(base() + " --module-id 9 --image " + dir_ +
                       "/in.png --roi-box 10,12,8,6,190 --roi-box 20,15,4,4 --repeat 3"
                       " --get Threshold --get Missing");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(query(r.out, "d['status'], d['last_error'], d['status_hex']", dir_),
            "0 0 0x00000000");
  char mean[64];
  snprintf(mean, sizeof(mean), "%.4f", sum_ / 1200.0);
  EXPECT_EQ(query(r.out, "'%.4f' % d['outputs']['MeanGrey']['values'][0]", dir_), mean);
  EXPECT_EQ(query(r.out, "d['outputs']['ImageWidth']['values'], d['outputs']['ImageFormat']"
                         "['values'], d['outputs']['ModuStatus']['values']",
                  dir_),
            "[40] [1] [1]");
  EXPECT_EQ(query(r.out, "d['outputs']['BoxCenterX']['values'], d['outputs']['BoxWidth']"
                         "['values'], d['outputs']['BoxCenterX']['kind']",
                  dir_),
            "[10, 20] [8, 4] float");
  EXPECT_EQ(query(r.out, "d['outputs']['RoiMode']['values'], d['outputs']['Label']['values']",
                  dir_),
            "[2] ['from file']");
  EXPECT_EQ(query(r.out, "d['get']['Threshold'], 'status' in d['get']['Missing']", dir_),
            "5 True");
  EXPECT_EQ(query(r.out, "d['runtime']['reports'], d['runtime']['algorithm_ms'] >= 0", dir_),
            "3 True");
}

TEST_F(OvHost, SaveAndLoadKeepTheParameters) {
  const std::string sol = dir_ + "/module.sol";
  const Result save = run(base() + " --param Threshold=42 --param-file Label=" + dir_ +
                          "/label.txt --save-solution " + sol);
  // The label file does not exist yet: a clean argument failure.
  EXPECT_EQ(save.exit_code, 2) << save.out;
  EXPECT_EQ(query(save.out, "d['stage']", dir_), "arguments");

  std::ofstream(dir_ + "/label.txt") << "line \"one\"\ttwo";
  const Result saved = run(base() + " --image " + dir_ + "/in.png --param Threshold=42" +
                           " --param-file Label=" + dir_ + "/label.txt --save-solution " + sol);
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  EXPECT_EQ(query(saved.out, "d['saved_solution'] == '" + sol + "'", dir_), "True");

  // Cause 2 applies no defaults: the values come from the solution alone.
  const Result loaded =
      run(base() + " --cause 2 --image " + dir_ + "/in.png --load-solution " + sol +
          " --get Threshold --get Label");
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
  EXPECT_EQ(query(loaded.out, "d['get']['Threshold'], repr(d['get']['Label'])", dir_),
            "42 'line \"one\"\\ttwo'");
  const Result fresh = run(base() + " --cause 2 --image " + dir_ + "/in.png --get Threshold");
  EXPECT_EQ(query(fresh.out, "d['get']['Threshold']", dir_), "0");
}

TEST_F(OvHost, FailuresAreReportedAsJson) {
  struct Case {
    std::string args;
    int exit_code;
    std::string expect;
  } cases[] = {
      {"", 2, "arguments"},
      {"--module /nonexistent/libX.so", 1, "load"},
      {base() + " --roi-box 1,2", 2, "arguments"},
      {base() + " --bogus 1", 2, "arguments"},
      {base() + " --param Threshold=abc", 1, "param Threshold"},
      {base() + " --image " + dir_ + "/FrameTestModuCAlgorithm.xml", 1, "image"},
      {base() + " --load-solution " + dir_ + "/FrameTestModuCAlgorithm.xml", 1, "load-solution"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_EQ(query(r.out, "d['stage']", dir_), c.expect) << c.args << "\n" << r.out;
  }
  // No image: the module's own reader fails and the status says so.
  const Result r = run(base());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(query(r.out, "d['stage'], d['status_hex']", dir_), "process 0xE000031B");
}
