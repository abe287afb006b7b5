// ovhost end to end: the test module on a PNG, its JSON report read back,
// and parameters kept through a saved solution; the host's options
// over the test module and over tool modules; the PNG writer.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testkit/image_io.h"
#include "testkit/ovhost_json.h"
#include "testkit/zrkcnn_head_net.h"
#include "testkit/zrkcnn_inspect_net.h"
#include "tools/ovhost/ovhost_png.h"

namespace {

// An exit_code of -1 means that the program could not be started or did not exit normally.
struct Result {
  int exit_code = -1;
  std::string out;
};

// The command line goes through the shell: arguments with spaces or odd bytes need quotes inside
// args, and program may carry a prefix such as "timeout 60 " or a VAR=value assignment. Standard
// error is dropped, leaving only the answer in out.
Result run(const std::string& args, const std::string& program = OVHOST_BIN) {
  Result r;
  FILE* p = popen((program + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  // The pipe is read to its end first, so the child is not cut off while writing. pclose returns a
  // wait status rather than the exit code, hence the macros.
  const int st = pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

using zrk_test::Json;
using zrk_test::PyLine;
using zrk_test::PyRepr;
using zrk_test::PyStr;

// What `expr` prints for the parsed report `d`; nothing when the answer is
// not one JSON value.
using Expr = std::function<std::string(const Json& d)>;

// Text that does not parse gives "", so a row that expects anything else fails with its output
// shown instead of stopping the test.
std::string query(const std::string& json, const Expr& expr) {
  Json d;
  if (!zrk_test::ParseJson(json, &d)) return "";
  return expr(d);
}

// `key` in v: a member of an object, a part of a text.
bool contains(const Json& v, const std::string& key) {
  // Kinds other than object and text contain nothing and answer false.
  if (v.kind == Json::Obj) return v.has(key);
  return v.kind == Json::Str && v.s.find(key) != std::string::npos;
}

bool ends_with(const Json& v, const std::string& tail) {
  // The size test has to come first: with a tail longer than the text, the unsigned subtraction
  // below would wrap round.
  return v.kind == Json::Str && v.s.size() >= tail.size() &&
         v.s.compare(v.s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file that cannot be opened reads as empty text, so callers see a failed comparison and no
// exception.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing path answers false instead of throwing.
bool is_dir(const std::string& path) { return std::filesystem::is_directory(path); }

// Gives each test a temporary folder of its own, dir_, with a small PNG and a configuration file
// for the test module, and removes it afterwards. Tests put all their other files under dir_ too,
// so they can run side by side.
class OvHost : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ovhost_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::vector<uint8_t> px(40 * 30);
    // Of the 1200 pixels the 172 whose index divides by 7 are 200 and the other 1028 are 10, so
    // sum_ becomes 34400 + 10280 = 44680.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 7 == 0 ? 200 : 10);
    sum_ = 0;
    for (uint8_t v : px) sum_ += v;
    ASSERT_TRUE(zrk_test::write_png(dir_ + "/in.png", px.data(), 40, 30, 40));
    // Threshold 5 and Label "from file" are the values later tests expect as defaults. The unnamed
    // stream is destroyed at the end of the statement, so the file is complete before a run opens
    // it.
    std::ofstream(dir_ + "/FrameTestModuCAlgorithm.xml")
        << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
           "  <Param Name=\"Threshold\" Value=\"5\"/>\n"
           "  <Param Name=\"Label\" Value=\"from file\"/>\n</ModuleConfig>\n";
  }
  // The path goes to the shell unquoted, which works because the mkdtemp template holds no spaces
  // or special characters.
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  // The arguments shared by most runs; callers append more, starting with a space.
  std::string base() const {
    return std::string("--module ") + OVHOST_TEST_MODULE + " --config-dir " + dir_;
  }
  // A copy of ovhost in a folder of its own: the modules it runs log to
  // dir_/log/Module and read no ImageSourceTempPath.txt of the build.
  std::string own_host() {
    // The depth of host/bin matters: the tests look for the log folder two levels above the
    // binary's own, at dir_/log.
    const std::string bin = dir_ + "/host/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(OVHOST_BIN, bin + "/ovhost",
                               std::filesystem::copy_options::overwrite_existing);
    // Sets the mode outright, so the copy can be executed whatever permissions the built file had.
    chmod((bin + "/ovhost").c_str(), 0755);
    return bin + "/ovhost";
  }
  // Set by SetUp; the paths and arguments of the tests are built from it.
  std::string dir_;
  // Sum of the grey values of in.png, from which the expected mean is worked out.
  double sum_ = 0;
};

// One run and what to expect of it. Writing the check as a function that prints text lets a table
// hold rows that look at quite different members.
struct Row {
  std::string args;
  int exit_code;
  Expr expr;           // over the parsed answer d
  std::string expect;  // what it prints
};

// Uses EXPECT, so one failing row does not hide the rows after it; each message carries the
// arguments and the whole output.
void check_rows(const std::vector<Row>& rows, const std::string& host) {
  for (const Row& c : rows) {
    const Result r = run(c.args, host);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_EQ(query(r.out, c.expr), c.expect) << c.args << "\n" << r.out;
  }
}

// A PNG read back through libpng: depth, colour type and the samples,
// 16-bit ones in host order.
struct ReadBack {
  int width = 0, height = 0, depth = 0, type = -1;
  std::vector<uint16_t> samples;
};

// Samples are appended, so out must be a fresh ReadBack. The loop steps by depth / 8 bytes and
// therefore takes only depths of 8 and 16.
bool read_back(const std::string& path, ReadBack* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. It
  // must be set before the reading calls below, and its branch releases both structures and the
  // file, since the normal ending is skipped.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  // The identity transform leaves samples as the file stores them, so 16-bit ones arrive high byte
  // first.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->depth = png_get_bit_depth(png, info);
  out->type = png_get_color_type(png, info);
  const size_t row = png_get_rowbytes(png, info);
  // The row pointers belong to the libpng structures, so the samples have to be copied out before
  // those are destroyed.
  png_bytepp rows = png_get_rows(png, info);
  // Two bytes make one 16-bit sample: 0x03 0xE8 becomes 3 << 8 | 0xE8 = 1000. An 8-bit RGB row of
  // 3 pixels gives 9 samples.
  for (int y = 0; y < out->height; ++y)
    for (size_t i = 0; i < row; i += out->depth / 8)
      out->samples.push_back(out->depth == 16 ? static_cast<uint16_t>(rows[y][i] << 8 | rows[y][i + 1])
                                              : rows[y][i]);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return true;
}

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& text) {
  // Takes one whole sequence per round, moving on by its length n; empty text is valid.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length. A continuation byte in lead position, or a byte
    // from 0xF8 up, gives 0 and is refused, as is a sequence running past the end of the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. So C3 BF starts with 3 and ends as 3 << 6 | 0x3F = 0xFF.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes; entry 0 is only
    // padding. C0 80 decodes to 0, below 0x80, and is refused as an overlong form.
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The members of an answer, in order.
std::string members(const Json& d) {
  // Joined in stored order, so comparing the result with a fixed text checks the order of the
  // members as well as their names.
  std::string names;
  for (const auto& kv : d.o) names += (names.empty() ? "" : " ") + kv.first;
  return names;
}

// Two runs at once; their answers in order.
std::pair<Result, Result> run_pair(const std::string& a, const std::string& b,
                                   const std::string& program) {
  // Both processes are started before either is read; that is what makes them overlap.
  FILE* pa = popen((program + " " + a + " 2>/dev/null").c_str(), "r");
  FILE* pb = popen((program + " " + b + " 2>/dev/null").c_str(), "r");
  std::pair<Result, Result> r;
  // The first answer is read to its end before the second. The second process may wait meanwhile
  // on a full pipe, but loses no output. The pairs hold pointers, so the copies made by the
  // binding still write into r.
  for (auto [p, out] : {std::make_pair(pa, &r.first), std::make_pair(pb, &r.second)}) {
    if (p == nullptr) continue;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->out.append(buf, n);
    const int st = pclose(p);
    out->exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

}  // namespace

// One full run with two boxes, three repeats and two queries, the answer then checked member by
// member. The second box leaves out the fifth number, which is accepted.
TEST_F(OvHost, RunsTheModuleOnAPng) {
  const Result r = run(base() + " --module-id 9 --image " + dir_ +
                       "/in.png --roi-box 10,12,8,6,190 --roi-box 20,15,4,4 --repeat 3"
                       " --get Threshold --get Missing");
  // Stops here on failure: the checks below would only repeat it with empty members.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    return PyLine({PyStr(d["status"]), PyStr(d["last_error"]),
                                   PyStr(d["status_hex"])});
                  }),
            "0 0 0x00000000");
  char mean[64];
  // 44680 / 1200 gives 37.2333. Comparing text with four decimals leaves out differences too small
  // to show there.
  snprintf(mean, sizeof(mean), "%.4f", sum_ / 1200.0);
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    return zrk_test::PyFixed(d["outputs"]["MeanGrey"]["values"][0].num(), 4);
                  }),
            mean);
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    const Json& o = d["outputs"];
                    return PyLine({PyStr(o["ImageWidth"]["values"]),
                                   PyStr(o["ImageFormat"]["values"]),
                                   PyStr(o["ModuStatus"]["values"])});
                  }),
            "[40] [1] [1]");
  // The boxes come back in command-line order, the first number of each as its centre and the
  // third as its width.
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    const Json& o = d["outputs"];
                    return PyLine({PyStr(o["BoxCenterX"]["values"]),
                                   PyStr(o["BoxWidth"]["values"]), PyStr(o["BoxCenterX"]["kind"])});
                  }),
            "[10, 20] [8, 4] float");
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    const Json& o = d["outputs"];
                    return PyLine({PyStr(o["RoiMode"]["values"]), PyStr(o["Label"]["values"])});
                  }),
            "[2] ['from file']");
  // Asking for an unknown parameter does not fail the run: its entry holds a status in place of a
  // value, while Threshold keeps the 5 of the configuration file.
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    return PyLine({PyStr(d["get"]["Threshold"]),
                                   PyStr(contains(d["get"]["Missing"], "status"))});
                  }),
            "5 True");
  // One report for each of the three repeats. The time varies from run to run, so only its sign is
  // checked.
  EXPECT_EQ(query(r.out,
                  [](const Json& d) {
                    return PyLine({PyStr(d["runtime"]["reports"]),
                                   PyStr(d["runtime"]["algorithm_ms"].num() >= 0)});
                  }),
            "3 True");
}

// Parameters set in one process must come back in another through the solution file alone.
TEST_F(OvHost, SaveAndLoadKeepTheParameters) {
  const std::string sol = dir_ + "/module.sol";
  const Result save = run(base() + " --param Threshold=42 --param-file Label=" + dir_ +
                          "/label.txt --save-solution " + sol);
  // The label file does not exist yet: a clean argument failure.
  EXPECT_EQ(save.exit_code, 2) << save.out;
  EXPECT_EQ(query(save.out, [](const Json& d) { return PyStr(d["stage"]); }), "arguments");

  // The quotes and the tab must survive the value file, the solution and the escaping of the JSON
  // answer.
  std::ofstream(dir_ + "/label.txt") << "line \"one\"\ttwo";
  const Result saved = run(base() + " --image " + dir_ + "/in.png --param Threshold=42" +
                           " --param-file Label=" + dir_ + "/label.txt --save-solution " + sol);
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  EXPECT_EQ(query(saved.out,
                  [&](const Json& d) {
                    return PyStr(d["saved_solution"].kind == Json::Str && d["saved_solution"].s == sol);
                  }),
            "True");

  // Cause 2 applies no defaults: the values come from the solution alone.
  const Result loaded =
      run(base() + " --cause 2 --image " + dir_ + "/in.png --load-solution " + sol +
          " --get Threshold --get Label");
  // Without a loaded solution the query below would have nothing to show, so the test ends here.
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
  EXPECT_EQ(query(loaded.out,
                  [](const Json& d) {
                    return PyLine({PyStr(d["get"]["Threshold"]), PyRepr(d["get"]["Label"])});
                  }),
            "42 'line \"one\"\\ttwo'");
  // The control run: with cause 2 and no solution Threshold is 0, neither the file's 5 nor 42, so
  // the 42 above can only have come from the solution.
  const Result fresh = run(base() + " --cause 2 --image " + dir_ + "/in.png --get Threshold");
  EXPECT_EQ(query(fresh.out, [](const Json& d) { return PyStr(d["get"]["Threshold"]); }), "0");
}

// Exit code 2 stands for a refused command line and 1 for a stage that failed later; the answer is
// JSON in both cases, with the stage named. The configuration file doubles as a regular file that
// is neither an image nor a solution.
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
    // Runs the built binary directly, since these rows do not look at the log folder.
    const Result r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_EQ(query(r.out, [](const Json& d) { return PyStr(d["stage"]); }), c.expect)
        << c.args << "\n" << r.out;
  }
  // No image: the module's own reader fails and the status says so.
  const Result r = run(base());
  // The arguments are valid here, so the exit code is 1 and the stage is the processing itself.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(query(r.out,
                  [](const Json& d) { return PyLine({PyStr(d["stage"]), PyStr(d["status_hex"])}); }),
            "process 0xE000031B");
}

// Runs a private copy of ovhost, because some rows name the exact path of the log file, which
// depends on where the binary lies.
TEST_F(OvHost, HostOptions) {
  const std::string host = own_host();
  const std::string big = dir_ + "/big.txt", limit = dir_ + "/limit.txt";
  std::ofstream(big).close();
  std::ofstream(limit).close();
  // truncate sets the size without writing data. The two files lie on either side of the limit: 64
  // << 20 bytes must be accepted and one byte more refused.
  ASSERT_EQ(truncate(big.c_str(), (64 << 20) + 1), 0);
  ASSERT_EQ(truncate(limit.c_str(), 64 << 20), 0);
  // Single quotes inside a row are for the shell: the folder "a b" has to arrive as one argument
  // for ovhost itself to refuse it.
  const std::vector<Row> rows = {
      // Value files are regular files of up to 64 MiB.
      {base() + " --param-file Label=/dev/zero", 2,
       [](const Json& d) {
         return PyLine({PyStr(d["stage"]), PyStr(ends_with(d["error"], "not a regular file"))});
       },
       "arguments True"},
      {base() + " --param-file Label=" + big, 2,
       [](const Json& d) {
         // "longer than 64 MiB" has 18 characters, so just the ending is compared; a shorter error
         // is printed whole, which keeps a mismatch readable.
         const std::string& e = d["error"].s;
         return PyLine({PyStr(d["stage"]), e.size() > 18 ? e.substr(e.size() - 18) : e});
       },
       "arguments longer than 64 MiB"},
      {base() + " --param-file Label=" + limit + " --list-params", 0,
       [](const Json& d) { return PyStr(d["status"]); }, "0"},
      // A failure names its status and where the module logs.
      {base() + " --param Threshold=abc", 1,
       [](const Json& d) {
         return PyLine({PyStr(d["status_name"]), PyStr(d["stage"]), PyStr(d["log_file"])});
       },
       "OV_M_ERR_NULL param Threshold " + dir_ + "/log/Module/FrameTestModuC.log"},
      {base() + " --image " + dir_ + "/in.png", 0,
       [](const Json& d) { return PyLine({PyStr(d["status_name"]), PyStr(d["log_line"])}); },
       "OK None"},
      // The module's list, with the values it had before this run's parameters.
      {base() + " --list-params --param Threshold=42 --get Threshold", 0,
       [](const Json& d) {
         // Builds the text of a list of tuples. The list shows Threshold with the default 5 while
         // --get in the same run shows 42, so the list must be taken before --param is applied.
         std::vector<std::string> params;
         for (const Json& p : d["params"].a)
           params.push_back("(" + PyRepr(p["name"]) + ", " + PyRepr(p["type"]) + ", " +
                            PyRepr(p["default"]) + ")");
         return PyLine({zrk_test::PyList(params), PyStr(d["get"]["Threshold"])});
       },
       "[('Threshold', 'int', '5'), ('Label', 'text', 'from file')] 42"},
      // Output and temporary folders: made when missing, refused when they cannot be.
      {base() + " --image " + dir_ + "/in.png --out-dir " + dir_ + "/new/out", 0,
       [&](const Json&) { return PyStr(is_dir(dir_ + "/new/out")); }, "True"},
      {base() + " --out-dir " + dir_ + "/in.png", 2, [](const Json& d) { return PyStr(d["stage"]); }, "arguments"},
      {base() + " --image " + dir_ + "/in.png --temp-dir " + dir_ + "/new/temp", 0,
       [&](const Json&) { return PyStr(is_dir(dir_ + "/new/temp")); }, "True"},
      {base() + " --temp-dir '" + dir_ + "/a b'", 2, [](const Json& d) { return PyStr(d["stage"]); }, "arguments"},
  };
  // Each expression is evaluated after its run has ended, so the is_dir rows see folders which
  // that run had to make.
  check_rows(rows, host);
  // The usage as plain text, naming the log folder.
  for (const char* help : {"--help", "-h"}) {
    // The usage is not JSON, so the raw output is searched instead of going through query.
    const Result r = run(help, host);
    EXPECT_EQ(r.exit_code, 0) << help << "\n" << r.out;
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    EXPECT_EQ(r.out.rfind("usage: ovhost --module LIB.so", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  " + dir_ + "/log/Module/<library name less lib and .so>.log\n"),
              std::string::npos)
        << r.out;
    for (const char* text : {"at most 64 MiB", "at most 256 MiB", "at most 1 GiB",
                             "a --config-dir holding"})
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

// Files ovhost reads itself are regular files read up to a limit: a FIFO,
// a device or a folder is refused at once (never waited on or read without
// end), as is a solution beyond the limit.
TEST_F(OvHost, OwnInputsMustBeRegularFiles) {
  // A private copy keeps the logs of these failing runs inside dir_.
  const std::string host = own_host();
  const std::string fifo = dir_ + "/in.fifo";
  // Nobody opens the writing end, so a plain blocking open for reading would wait for ever; the
  // rows using this path show that ovhost does not.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_ + "/big.sol";
  std::ofstream(big).close();
  // One byte beyond 1 GiB, made by setting the size, so the test need not write that much data.
  ASSERT_EQ(truncate(big.c_str(), (1ll << 30) + 1), 0);
  struct Case {
    std::string args;
    int exit_code;
    std::string stage;
    std::string why;  // the error's ending
  } cases[] = {
      {base() + " --param-file Label=" + fifo, 2, "arguments", "not a regular file"},
      {base() + " --param-file Label=" + dir_, 2, "arguments", "not a regular file"},
      {base() + " --load-solution " + fifo, 1, "load-solution", "not a regular file"},
      {base() + " --load-solution /dev/zero", 1, "load-solution", "not a regular file"},
      {base() + " --load-solution " + big, 1, "load-solution", "longer than 1 GiB"},
      {base() + " --image " + fifo, 1, "image", "not a regular file"},
      {base() + " --image /dev/zero", 1, "image", "not a regular file"},
      {"--module " + fifo, 1, "load", "not a regular file"},
      {"--module /dev/zero", 1, "load", "not a regular file"},
  };
  // The timeout only turns a run stuck in open() into a failed row.
  for (const Case& c : cases) {
    // The prefix works because run hands the whole line to the shell. On expiry timeout exits with
    // 124, which matches no row.
    const Result r = run(c.args, "timeout 60 " + host);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_EQ(query(r.out,
                    [&](const Json& d) {
                      // Only the ending of the error is compared, so the text before it is free to
                      // change.
                      return PyLine({PyStr(d["stage"]), PyStr(ends_with(d["error"], c.why))});
                    }),
              c.stage + " True")
        << c.args << "\n"
        << r.out;
  }
}

// Whatever bytes the names hold, the answer is strict UTF-8 (a stray byte
// comes back as the character of its value), and every answer, success or
// failure at any stage, has the same members; a failed --get names its
// status too.
TEST_F(OvHost, AnswersAreUtf8WithTheSameMembers) {
  // The odd bytes end up in the answers, and with the private copy any log written for them stays
  // inside dir_.
  const std::string host = own_host();
  // The full member list in order. Adding, removing or moving a member of the answer means
  // changing this text too.
  const std::string all =
      "status status_hex status_name stage error last_error last_error_hex outputs runtime get "
      "params saved_solution log_file log_line log_level";
  const std::string image = " --image " + dir_ + "/in.png";
  // The byte FF must come back as U+00FF, in UTF-8 C3 BF, and FE as C3 BE. The quotes carry the
  // raw bytes through the shell unchanged.
  const std::vector<Row> rows = {
      {base() + image + " --param 'Min\xff" "Score=1'", 1,
       [](const Json& d) { return PyStr(d["stage"]); }, "param Min\xc3\xbf" "Score"},
      {"--module '" + dir_ + "/lib\xfe.so'", 1,
       [&](const Json& d) { return PyStr(ends_with(d["error"], dir_ + "/lib\xc3\xbe.so")); },
       "True"},
      {base() + image + " --get 'Min\xc3'", 0,
       [](const Json& d) {
         // The name was given with the single byte C3; in the answer it is the character U+00C3,
         // written C3 83, so the key has to be looked up in that form. The run still exits with 0
         // although this query failed.
         const Json& g = d["get"]["Min\xc3\x83"];
         return PyLine({PyStr(g["status_name"].kind == Json::Str && !g["status_name"].s.empty()),
                        PyStr(g.has("status_hex"))});
       },
       "True True"},
      {"--bogus 1", 2, [](const Json& d) { return PyStr(d["stage"]); }, "arguments"},
      {base() + image, 0, [](const Json& d) { return PyStr(d["status_name"]); }, "OK"},
  };
  for (const Row& c : rows) {
    const Result r = run(c.args, host);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    // Checked on the raw output, so it does not depend on how the parser treats malformed bytes.
    EXPECT_TRUE(valid_utf8(r.out)) << c.args << "\n" << r.out;
    EXPECT_EQ(query(r.out, c.expr), c.expect) << c.args << "\n" << r.out;
    // Applied to failures and successes alike, so a reader of the report can rely on each member
    // being present.
    EXPECT_EQ(query(r.out, members), all) << c.args << "\n" << r.out;
  }
}

// A solution keeps the run's parameters without a configuration file,
// names the module kind that saved it and carries a checksum; a file of the
// first form, without either, still loads.
TEST_F(OvHost, SolutionsKeepTheRunAndAreChecked) {
  const std::string host = own_host();
  // Without --config-dir, so the saved values can come only from the --param arguments.
  const std::string module = std::string("--module ") + OVHOST_TEST_MODULE;
  const std::string sol = dir_ + "/run.sol";
  const Result saved =
      run(module + " --image " + dir_ + "/in.png --param Threshold=42 --param Label=kept"
          " --save-solution " + sol, host);
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  const std::string bytes = file_text(sol);
  // Makes sure there is a real file to damage; the rows below alter its middle and cut its end.
  ASSERT_GT(bytes.size(), 20u);
  // Writes content in full, zero bytes included, since a std::string is written by its length. The
  // stream is closed when the path is returned, so the file can be used at once.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  };
  std::string flipped = bytes;
  // Changes one bit and keeps the length, so the damage has to be found by the checksum and not by
  // a short read.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  // OVSOL1: one parameter Threshold = 17, no block.
  std::string first("OVSOL1\n\x01\0\0\0\x09\0\0\0Threshold\x02\0\0\0" "17\0\0\0\0", 34);
  // The same library under another module's name.
  const std::string other = dir_ + "/libOtherModuC.so";
  // The module kind follows the library's file name: libOtherModuC.so is reported as OtherModu,
  // although the code inside is the same.
  std::filesystem::copy_file(OVHOST_TEST_MODULE, other);
  // Cause 2 applies no defaults, so what --get shows has come from the loaded solution.
  const std::string get = " --cause 2 --image " + dir_ + "/in.png --get Threshold --get Label";
  // The write calls run while the table is being built, so the files exist before the first row
  // starts.
  const std::vector<Row> rows = {
      {module + " --load-solution " + sol + get, 0,
       [](const Json& d) { return PyLine({PyStr(d["get"]["Threshold"]), PyStr(d["get"]["Label"])}); },
       "42 kept"},
      {module + " --load-solution " + write("first.sol", first) + get, 0,
       [](const Json& d) { return PyStr(d["get"]["Threshold"]); }, "17"},
      {module + " --load-solution " + write("flipped.sol", flipped) + get, 1,
       [](const Json& d) {
         return PyLine({PyStr(d["stage"]), PyStr(contains(d["error"], "checksum differs"))});
       },
       "load-solution True"},
      {module + " --load-solution " + write("cut.sol", bytes.substr(0, bytes.size() - 1)) + get, 1,
       [](const Json& d) { return PyStr(d["stage"]); }, "load-solution"},
      {"--module " + other + " --load-solution " + sol + get, 1,
       [](const Json& d) {
         // The error names both kinds, the one that saved the solution and the one trying to load
         // it.
         return PyLine({PyStr(d["stage"]),
                        PyStr(ends_with(d["error"], "a solution of module FrameTestModu, not of "
                                                    "OtherModu"))});
       },
       "load-solution True"},
  };
  check_rows(rows, host);
}

#if defined(OVHOST_CLASSIFY_MODULE) && defined(OVHOST_INSPECT_MODULE) && defined(OVHOST_CODE_MODULE)
// Built only when the three tool modules are configured. It first saves a classifier solution,
// then uses it in rows about temporary folders, next to rows on image outputs and the code
// reader's log.
TEST_F(OvHost, ToolModuleRows) {
  const std::string host = own_host();
  // Writes raw bytes, for the generated models, and returns the path once the stream is closed.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir_ + "/" + name;
  };
  std::vector<uint8_t> px(64 * 48);
  // A ramp from left to right, the same in each row: column 0 is 0 and column 63 is 189.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i % 64) * 3);
  ASSERT_TRUE(zrk_test::write_png(dir_ + "/sample.png", px.data(), 64, 48, 64));
  const std::string inspect = write("inspect.bin", zrk_test::inspect_net(zrk_test::InspectNetSpec{}));
  zrk_test::HeadNetInput in;
  in.channels = 3;
  const std::string classify = write(
      "classify.bin", zrk_test::classify_head_net(in, {0.5f, 2.0f}, {"ok", "scratch"}));
  // Restoring a solution writes the model into the temporary folder; the
  // configuration file turns the restore on.
  std::ofstream(dir_ + "/KORTCnnClassifyModuCAlgorithm.xml")
      << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
         "  <Param Name=\"SaveModelDataEnable\" Value=\"1\"/>\n</ModuleConfig>\n";
  // The module id 7 comes back in the name of the restored model file, which the --temp-dir row
  // checks.
  const std::string cls = std::string("--module ") + OVHOST_CLASSIFY_MODULE + " --module-id 7" +
                          " --config-dir " + dir_;
  const std::string sol = dir_ + "/classify.sol";
  const Result saved = run(cls + " --image " + dir_ + "/sample.png --param LoadModelPath=" +
                               classify + " --save-solution " + sol,
                           host);
  // Later rows load this solution, so nothing after this point makes sense without it.
  ASSERT_EQ(saved.exit_code, 0) << saved.out;

  // Neither folder exists yet; the runs that are given them have to make them.
  const std::string out = dir_ + "/missing/out", temp = dir_ + "/temp";
  // A folder others may write, with the old fixed name planted by another
  // user; a folder in the way of an image output.
  const std::string shared = dir_ + "/shared", planted = shared + "/CnnClassifyModel_7.bin";
  // The mode passed to mkdir is reduced by the umask, so the chmod after it is what really opens
  // the folder to others.
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  std::ofstream(planted).close();
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  // Only root may give a file to another owner. For other users the file stays their own and the
  // remaining checks still run.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }
  const std::string blocked = dir_ + "/blocked";
  // A folder bearing the output file's name makes the write fail even for root, whom file
  // permissions would not stop.
  std::filesystem::create_directories(blocked + "/ResidualImage_0.png");
  // The file's ending, its PNG signature, and the header's width, height,
  // depth and colour type.
  const Expr png_check = [](const Json& d) {
    // The path is taken from the answer, so the check also shows that the reported file is the one
    // written.
    const std::string f = d["outputs"]["ResidualImage"]["values"][0]["file"].s;
    const std::string bytes = file_text(f);
    const bool signature = bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0;
    // Reads a big-endian number, counting bytes past the end as 0. After the 8-byte signature and
    // the 8 bytes of chunk length and type, the width is at 16, the height at 20, the depth at 24
    // and the colour type at 25.
    auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | (at + k < bytes.size() ? (uint8_t)bytes[at + k] : 0u);
      return std::to_string(v);
    };
    auto byte = [&](size_t at) { return std::to_string(at < bytes.size() ? (uint8_t)bytes[at] : 0); };
    // For the 64 by 48 grey sample this prints ('.png', True, (64, 48, 8, 0)).
    return "(" + zrk_test::PyQuote(f.size() >= 4 ? f.substr(f.size() - 4) : f) + ", " +
           PyStr(signature) + ", (" + be32(16) + ", " + be32(20) + ", " + byte(24) + ", " +
           byte(25) + "))";
  };
  const std::vector<Row> rows = {
      // An image output into a folder that did not exist, as an 8-bit grey PNG.
      {std::string("--module ") + OVHOST_INSPECT_MODULE + " --image " + dir_ +
           "/sample.png --param LoadModelPath=" + inspect + " --out-dir " + out,
       0, png_check, "('.png', True, (64, 48, 8, 0))"},
      // The restored model goes to --temp-dir under a name of its own, and
      // is gone once the module is.
      {cls + " --load-solution " + sol + " --temp-dir " + temp + " --get LoadModelPath", 1,
       [&](const Json& d) {
         // The run exits with 1 and still answers --get, which is how the name of the restored
         // file becomes known.
         const std::string& path = d["get"]["LoadModelPath"].s;
         const std::string stem = temp + "/CnnClassifyModel_7_";
         // The ten characters after the stem are six that vary and ".bin". By the time this is
         // evaluated the process has ended, so the file must be gone and the folder empty.
         const bool named = path.size() == stem.size() + 10 && path.compare(0, stem.size(), stem) == 0 &&
                            path.compare(path.size() - 4, 4, ".bin") == 0;
         return PyLine({PyStr(named), PyStr(std::filesystem::exists(path)),
                        PyStr(std::filesystem::is_empty(temp))});
       },
       "True False True"},
      // A temporary folder others may write is refused, given as --temp-dir
      // or by the host's variable; the planted file is left alone.
      {cls + " --load-solution " + sol + " --temp-dir " + shared, 2,
       [](const Json& d) { return PyStr(d["stage"]); }, "arguments"},
      // An output that cannot be written fails the run and leaves nothing.
      {std::string("--module ") + OVHOST_INSPECT_MODULE + " --image " + dir_ +
           "/sample.png --param LoadModelPath=" + inspect + " --out-dir " + blocked,
       1,
       [&](const Json& d) {
         // Counts the entries of the folder. The expected 1 is the obstructing folder itself, so
         // no partial or temporary file was left beside it.
         const auto entries = std::distance(std::filesystem::directory_iterator(blocked),
                                            std::filesystem::directory_iterator());
         return PyLine({PyStr(d["stage"]), PyStr(d["status"].num() != 0),
                        PyStr(d["outputs"]["ResidualImage"]["values"][0].has("error")),
                        std::to_string(entries)});
       },
       "out-dir True True 1"},
      // The code reader names the model files it looked for, and where.
      {std::string("--module ") + OVHOST_CODE_MODULE + " --image " + dir_ +
           "/sample.png --roi-box 32,24,60,40",
       1,
       [](const Json& d) {
         // The log is found through the answer's own log_file member and read after the run has
         // ended.
         const std::string log = file_text(d["log_file"].s);
         return PyLine({PyStr(d["status_hex"]), PyStr(d["status_name"]),
                        PyStr(log.find("zna_idr_model_0.bin not found") != std::string::npos),
                        PyStr(log.find("/Models,") != std::string::npos),
                        PyStr(ends_with(d["log_line"], "error nRet = 0XE0001100")),
                        PyStr(d["log_level"])});
       },
       "0xE0001100 kModuErrModelFile True True True error"},
  };
  check_rows(rows, host);
  // The shell takes the leading assignment as an environment variable for this run only. No
  // --temp-dir is given, so the shared folder reaches the module through the variable, and the
  // refusal comes at load-solution with exit code 1 instead of 2.
  const Result r = run(cls + " --image " + dir_ + "/sample.png --load-solution " + sol,
                       "ZRK_IMAGE_SOURCE_TEMP_PATH=" + shared + " " + host);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The planted file was created empty; a size of 0 afterwards shows that no model was written
  // into it.
  EXPECT_EQ(query(r.out,
                  [&](const Json& d) {
                    return PyLine({PyStr(d["status_hex"]), PyStr(d["stage"]),
                                   std::to_string(std::filesystem::file_size(planted))});
                  }),
            "0xE0000200 load-solution 0")
      << r.out;
}

// The modules' log file is shared by every process: each answer's line is
// one its own run wrote, at the level it was written, however many runs
// log at the same time.
TEST_F(OvHost, LogLineIsThisRunsOwn) {
  // Both processes of a pair use this one copy and therefore the same log folder, which is the
  // situation under test.
  const std::string host = own_host();
  std::vector<uint8_t> px(64 * 48, 90);
  ASSERT_TRUE(zrk_test::write_png(dir_ + "/sample.png", px.data(), 64, 48, 64));
  zrk_test::HeadNetInput in;
  in.channels = 3;
  const std::vector<uint8_t> net = zrk_test::classify_head_net(in, {0.5f, 2.0f}, {"ok", "scratch"});
  std::ofstream(dir_ + "/classify.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(net.data()), static_cast<std::streamsize>(net.size()));
  // Only the module id differs between the two runs; it is what tells their log lines apart.
  auto args = [&](int id) {
    return std::string("--module ") + OVHOST_CLASSIFY_MODULE + " --module-id " +
           std::to_string(id) + " --image " + dir_ + "/sample.png --param LoadModelPath=" + dir_ +
           "/classify.bin";
  };
  // Keeps the line up to and including the first bracket, such as "[ModuId:101]". Without a
  // bracket npos + 1 wraps to 0 and the text is empty, which fails the comparison.
  const Expr line = [](const Json& d) {
    const std::string& text = d["log_line"].s;
    return PyLine({PyStr(d["status"]), text.substr(0, text.find(']') + 1), PyStr(d["log_level"])});
  };
  // How the two runs interleave changes from round to round, so the pair is repeated; the trace
  // adds the round number to a failure message.
  for (int k = 0; k < 25; ++k) {
    SCOPED_TRACE(k);
    const auto both = run_pair(args(101), args(202), host);
    EXPECT_EQ(query(both.first.out, line), "0 [ModuId:101] info") << both.first.out;
    EXPECT_EQ(query(both.second.out, line), "0 [ModuId:202] info") << both.second.out;
  }
}
#endif

// Writes with OvHostWritePng and reads back through libpng, so the writer is checked by an
// independent reader.
TEST(OvHostPng, WritesGreyRgbAndSixteenBitGrey) {
  char tmpl[] = "/tmp/ovhost_png_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/out.png";
  const uint8_t grey[6] = {0, 10, 20, 30, 40, 250};
  const uint8_t rgb[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 255};
  // Values whose two bytes differ show a wrong byte order at once: 1 would come back as 256 and
  // 256 as 1.
  const uint16_t wide[6] = {0, 1, 256, 1000, 40000, 65535};
  // Each case is an image 3 wide and 2 high, so one channel needs 6 samples and three channels
  // need 18.
  struct Case {
    const void* pixels;
    int channels, depth, type;
    std::vector<uint16_t> samples;
  } cases[] = {
      {grey, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 10, 20, 30, 40, 250}},
      {rgb, 3, 8, PNG_COLOR_TYPE_RGB, std::vector<uint16_t>(rgb, rgb + 18)},
      {wide, 1, 16, PNG_COLOR_TYPE_GRAY, {0, 1, 256, 1000, 40000, 65535}},
  };
  for (const Case& c : cases) {
    std::string error;
    // The same path serves each case, so from the second on this also shows that an existing file
    // is replaced.
    ASSERT_TRUE(OvHostWritePng(file, c.pixels, 3, 2, c.channels, c.depth, &error)) << error;
    // Fresh in each round, because read_back appends its samples.
    ReadBack b;
    ASSERT_TRUE(read_back(file, &b));
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.depth, c.depth);
    EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(b.samples, c.samples) << c.channels << " " << c.depth;
  }
  std::string error;
  // Three refusals that must return false: 16 bits with three channels, a width of zero, and a
  // folder that does not exist.
  EXPECT_FALSE(OvHostWritePng(file, rgb, 3, 2, 3, 16, &error));
  EXPECT_FALSE(OvHostWritePng(file, grey, 0, 2, 1, 8, &error));
  EXPECT_FALSE(OvHostWritePng(std::string(tmpl) + "/no/such/out.png", grey, 3, 2, 1, 8, &error));
  ASSERT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
}
