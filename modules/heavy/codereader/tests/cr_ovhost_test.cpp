// The test build of the module library in ovhost: sample images read with
// the detection script placing the truth quad, and the size limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/frame/roi_geometry.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"
#include "testkit/code1d_reference_encoder.h"
#include "testkit/ovhost_json.h"
#include "testkit/recg_long_qr.h"
#include "testkit/znann_script.h"

// The build names the scripted module library and the host program.
#if !defined(CR_MODULE_SCRIPT_LIB) || !defined(OVHOST_BIN)
#error "CR_MODULE_SCRIPT_LIB and OVHOST_BIN must be defined by the build"
#endif
#include "testkit/ovhost_run.h"

namespace {

using zrk_test::Json;
using zrk_test::PyLine;
using zrk_test::PyRepr;
using zrk_test::PyStr;

const std::string kSet = zrk_test::codegen_samples_dir();

std::string ScratchDir() {
  char tmpl[] = "/tmp/cr_ovhost_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

void WriteModelsBesideLibrary() {
  std::string lib = CR_MODULE_SCRIPT_LIB;
  const std::string dir = lib.substr(0, lib.rfind('/')) + "/Models";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (int i = 0; i < 15; ++i) {
    std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
    std::ofstream(dir + "/zna_idr_model_" + std::to_string(i) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
}

std::vector<zrk_test::CodeTruth> Truths(const std::string& prefix, int n) {
  std::vector<zrk_test::CodeTruth> out;
  std::ifstream in(kSet + "/expected.tsv");
  std::string line;
  while (std::getline(in, line) && (int)out.size() < n) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t) && t.file.rfind(prefix, 0) == 0) out.push_back(t);
  }
  return out;
}

// sum(list): the numbers added in order.
double Sum(const Json& list) {
  double s = 0;
  for (const Json& v : list.a) s += v.num();
  return s;
}

// status, CodeNum and CodeType as one printed line.
std::string Head(const Json& d) {
  const Json& o = d["outputs"];
  return PyLine({PyStr(d["status"]), PyRepr(o["CodeNum"]["values"]),
                 PyRepr(o["CodeType"]["values"])});
}

TEST(CodeRecgModuOvHost, SampleQrImagesMatchTheTruth) {
  WriteModelsBesideLibrary();
  const std::string dir = ScratchDir();
  const auto truths = Truths("nominal/qr/", 3);
  ASSERT_FALSE(truths.empty()) << "sample set missing: " << kSet;
  for (const auto& t : truths) {
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png));
    // A ROI away from the origin: the crop's offset must come back in the corners.
    const RoiBox box{png.width / 2.0f + 3, png.height / 2.0f + 3, png.width - 6.0f,
                     png.height - 6.0f, 0};
    ZRK_RECT crop{};
    RoiBox_GetBoundingRect(&box, {png.width, png.height}, &crop);
    ASSERT_GT(crop.x, 0);
    std::string row;
    double mx = 0, my = 0;
    for (int k = 0; k < 4; ++k) {
      row += std::to_string((t.symbol.quad.x[k] - crop.x) / crop.width) + " " +
             std::to_string((t.symbol.quad.y[k] - crop.y) / crop.height) + " ";
      mx += t.symbol.quad.x[k] / 4;
      my += t.symbol.quad.y[k] / 4;
    }
    char roi[128];
    snprintf(roi, sizeof(roi), "%g,%g,%g,%g", box.fCenterX, box.fCenterY, box.fWidth,
             box.fHeight);
    // The script row travels in the environment of this one run.
    setenv("CR_SCRIPT_ROW", row.c_str(), 1);
    const light_test::HostRun r = light_test::RunOvHost(
        "--module " + std::string(CR_MODULE_SCRIPT_LIB) + " --image " + kSet + "/" + t.file +
        " --roi-box " + roi + " --temp-dir " + dir);
    unsetenv("CR_SCRIPT_ROW");
    ASSERT_EQ(r.exit_code, 0) << r.json;
    const Json d = light_test::ParseReport(r.json);
    const Json& o = d["outputs"];
    EXPECT_EQ(Head(d), "0 [1] [102]") << t.file;
    EXPECT_EQ(PyStr(o["CodeStr"]["values"][0]), t.text) << t.file;
    const double ppm = o["PPM"]["values"][0].num();
    EXPECT_NEAR(ppm, t.module_px, 0.5) << t.file;
    const double cx = Sum(o["CodePosX"]["values"]) / 4;
    const double cy = Sum(o["CodePosY"]["values"]) / 4;
    EXPECT_NEAR(cx, mx, 2.0) << t.file;
    EXPECT_NEAR(cy, my, 2.0) << t.file;
  }
}

// Data Matrix and Code 128 samples, each set on a canvas of its own ground
// (at an offset that must come back in the corners) and read with the ROI
// on the whole canvas: the canvas sides are multiples of 32, so the
// detection nets of both passes see it without padding and the one script
// row means the same quad in each. A 1-D run scripts the kind net with the true
// module size and the reading nets with the true class sequence.
TEST(CodeRecgModuOvHost, SampleDataMatrixAndCode128ImagesMatchTheTruth) {
  WriteModelsBesideLibrary();
  const std::string dir = ScratchDir();
  const struct {
    const char* prefix;
    const char* param;
    int type;  // 0: the mask lacks the symbology, nothing is read
  } cases[] = {{"nominal/datamatrix/", "DMCode=True", 101},
               {"nominal/datamatrix/", "CodeType=128", 101},
               {"nominal/datamatrix/", "CodeType=66", 0},
               {"nominal/code128/", "CODE128=True", 10},
               {"nominal/code128/", "CodeType=192", 0}};
  constexpr int w = 512, h = 448, kPad = 64;
  for (const auto& c : cases) {
    const auto truths = Truths(c.prefix, 3);
    ASSERT_FALSE(truths.empty()) << "sample set missing: " << kSet;
    for (const auto& t : truths) {
      zrk_test::GrayImage png;
      ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png));
      ASSERT_LE(png.width + kPad, w);
      ASSERT_LE(png.height + kPad, h);
      std::vector<uint8_t> px((size_t)w * h, png.pixels[0]);
      for (int r = 0; r < png.height; ++r)
        memcpy(&px[(size_t)(r + kPad) * w + kPad], &png.pixels[(size_t)r * png.width],
               (size_t)png.width);
      const std::string file = dir + "/canvas.png";
      ASSERT_TRUE(zrk_test::write_png(file, px.data(), w, h, w));
      std::string row;
      double qx[4], qy[4], mx = 0, my = 0;
      for (int k = 0; k < 4; ++k) {
        qx[k] = t.symbol.quad.x[k] + kPad;
        qy[k] = t.symbol.quad.y[k] + kPad;
        row += std::to_string(qx[k] / w) + " " + std::to_string(qy[k] / h) + " ";
        mx += qx[k] / 4;
        my += qy[k] / 4;
      }
      setenv("CR_SCRIPT_ROW", row.c_str(), 1);
      if (t.family == "code128") {
        // The kind net's class is the module size in tenths on the patch
        // the quad's longer side is scaled to (even, 48..192 pixels, read at 96).
        const double a = hypot(qx[1] - qx[0], qy[1] - qy[0]) + hypot(qx[2] - qx[3], qy[2] - qy[3]);
        const double b = hypot(qx[3] - qx[0], qy[3] - qy[0]) + hypot(qx[2] - qx[1], qy[2] - qy[1]);
        const int len = std::min(std::max(std::max((int)a / 4, (int)b / 4), 48), 192) & ~1;
        const int kind = std::min(std::max((int)lround(t.module_px * 10 * 96 / len), 1), 100);
        std::string classes;
        for (int v : code1d_test::code128_values(t.text)) classes += std::to_string(v) + " ";
        setenv("CR_SCRIPT_KIND", std::to_string(kind).c_str(), 1);
        setenv("CR_SCRIPT_CLASSES", classes.c_str(), 1);
      }
      char roi[128];
      snprintf(roi, sizeof(roi), "%g,%g,%d,%d", w / 2.0, h / 2.0, w, h);
      const light_test::HostRun r = light_test::RunOvHost(
          "--module " + std::string(CR_MODULE_SCRIPT_LIB) + " --image " + file + " --roi-box " +
          roi + " --temp-dir " + dir + " --param " + c.param);
      unsetenv("CR_SCRIPT_ROW");
      unsetenv("CR_SCRIPT_KIND");
      unsetenv("CR_SCRIPT_CLASSES");
      ASSERT_EQ(r.exit_code, 0) << r.json;
      const Json d = light_test::ParseReport(r.json);
      const Json& o = d["outputs"];
      if (c.type == 0) {
        EXPECT_EQ(PyLine({PyStr(d["status"]), PyRepr(o["CodeNum"]["values"])}), "0 [0]")
            << t.file << " " << c.param;
        continue;
      }
      EXPECT_EQ(Head(d), "0 [1] [" + std::to_string(c.type) + "]") << t.file << " " << c.param;
      if (PyStr(o["CodeNum"]["values"][0]) != "1") continue;
      EXPECT_EQ(PyStr(o["CodeStr"]["values"][0]), t.text) << t.file;
      EXPECT_NEAR(o["PPM"]["values"][0].num(), t.module_px, 0.5) << t.file;
      EXPECT_NEAR(Sum(o["CodePosX"]["values"]) / 4, mx, 2.0) << t.file;
      EXPECT_NEAR(Sum(o["CodePosY"]["values"]) / 4, my, 2.0) << t.file;
    }
  }
}

TEST(CodeRecgModuOvHost, LargestImageRunsOneMoreColumnDoesNot) {
  WriteModelsBesideLibrary();
  const std::string dir = ScratchDir();
  const struct {
    int w, h;
    const char* status;
  } cases[] = {{7936, 5888, "0"}, {7937, 16, "-536869630"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> px((size_t)c.w * c.h, 200);
    const std::string file = dir + "/big.png";
    ASSERT_TRUE(zrk_test::write_png(file, px.data(), c.w, c.h, c.w));
    char roi[96];
    snprintf(roi, sizeof(roi), "%g,%g,%d,%d", c.w / 2.0, c.h / 2.0, c.w, c.h);
    const light_test::HostRun r = light_test::RunOvHost(
        "--module " + std::string(CR_MODULE_SCRIPT_LIB) + " --image " + file + " --roi-box " +
        roi + " --temp-dir " + dir);
    EXPECT_EQ(PyStr(light_test::ParseReport(r.json)["status"]), c.status) << c.w << "x" << c.h;
  }
}

// QR texts past 255 bytes through the host: the module hands the algorithm
// text slots of its whole-text room, so the code comes back whole and read.
TEST(CodeRecgModuOvHost, LongQrTextArrivesWhole) {
  WriteModelsBesideLibrary();
  const std::string dir = ScratchDir();
  constexpr int kSide = 800;
  for (const size_t n : {256u, 600u}) {
    const std::string text = recg_test::long_text(n);
    zrk_test::GrayImage g;
    zrk_test::CodeQuad quad{};
    ASSERT_TRUE(recg_test::long_qr_image(text, kSide, 48, 6, &g, &quad)) << n;
    const std::string file = dir + "/long.png";
    ASSERT_TRUE(zrk_test::write_png(file, g.pixels.data(), kSide, kSide, kSide));
    std::string row;
    for (int k = 0; k < 4; ++k)
      row += std::to_string(quad.x[k] / kSide) + " " + std::to_string(quad.y[k] / kSide) + " ";
    setenv("CR_SCRIPT_ROW", row.c_str(), 1);
    char roi[96];
    snprintf(roi, sizeof(roi), "%g,%g,%d,%d", kSide / 2.0, kSide / 2.0, kSide, kSide);
    const light_test::HostRun r = light_test::RunOvHost(
        "--module " + std::string(CR_MODULE_SCRIPT_LIB) + " --image " + file + " --roi-box " +
        roi + " --temp-dir " + dir);
    unsetenv("CR_SCRIPT_ROW");
    ASSERT_EQ(r.exit_code, 0) << r.json;
    const Json d = light_test::ParseReport(r.json);
    const Json& o = d["outputs"];
    ASSERT_EQ(Head(d), "0 [1] [102]") << n;
    EXPECT_EQ(PyLine({PyRepr(o["CodeStatus"]["values"]), PyRepr(o["ModuStatus"]["values"])}),
              "[1] [1]")
        << n;
    EXPECT_EQ(PyStr(o["CodeStr"]["values"][0]), text) << n;
  }
}

}  // namespace
