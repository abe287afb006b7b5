// Generated Data Matrix, QR Code and Code 128 samples read and graded by the
// scripted test build of the module in ovhost, on the real grading library.
//
// Scripted (the engine's nets only): the detection net answers the quad the
// sample was drawn in; the kind nets a fixed class (2-D) or the true module
// size (1-D); the other 2-D nets answer nothing the pipeline can use, so the
// classic branches read those codes; the Code 128 reading nets answer the
// symbol values of the text the test chose, so the Code 128 TEXT is scripted.
// Real: everything between the nets on the image -- the Data Matrix and QR
// texts are decoded from the pixels, the 1-D strip is cut and its module
// width measured from them -- and every grade, which the grading library
// measures from the pixels against what the reader hands it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/code1d_reference_encoder.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"
#include "testkit/image_io.h"
#include "testkit/ovhost_json.h"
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

// Sides are multiples of 32: the detection nets see the canvas unpadded, so
// the script row means the drawn quad.
constexpr int kW = 512, kH = 448, kAt = 64;

std::string ScratchDir() {
  char tmpl[] = "/tmp/cr_grade_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

void WriteModelsBesideLibrary() {
  const std::string lib = CR_MODULE_SCRIPT_LIB;
  const std::string dir = lib.substr(0, lib.rfind('/')) + "/Models";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (int i = 0; i < 15; ++i) {
    std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
    std::ofstream(dir + "/zna_idr_model_" + std::to_string(i) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
}

enum class Family { kDm, kQr, kCode128 };

struct Sample {
  const char* name;
  Family family;
  std::string text;
  double module_px;
  int dark = 20, light = 230;
  std::string scripted_text;  // Code 128: the text the reading nets answer (empty: the printed one)
};

// A run's extras: the 2-D matrix drawn reflected left to right, further
// --param settings after the usual ones.
struct Extra {
  bool mirrored = false;
  std::string params;
};

const char* FamilyName(Family f) {
  return f == Family::kDm ? "Data Matrix, text decoded from the pixels"
         : f == Family::kQr ? "QR Code, text decoded from the pixels"
                            : "Code 128, text from the scripted reading nets";
}

struct Drawn {
  std::string file;
  zrk_test::CodeQuad quad;
  int modules = 0;  // 2-D matrix side
};

// The symbol drawn upright, sharp and noiseless at kAt on a plain canvas.
bool Draw(const Sample& s, const std::string& dir, Drawn* d, const Extra& x = Extra()) {
  zrk_test::PlacedSymbol sym;
  bool ok = false;
  double bar_height = 0;
  switch (s.family) {
    case Family::kDm:
      ok = zrk_test::codegen_dm_matrix(s.text, &sym.matrix);
      break;
    case Family::kQr:
      ok = zrk_test::codegen_qr_matrix(s.text, 1, &sym.matrix);
      break;
    case Family::kCode128:
      ok = zrk_test::codegen_linear_matrix(zrk_test::LinearKind::kCode128, s.text, &sym.matrix);
      bar_height = 20 * s.module_px;
      break;
  }
  if (!ok) return false;
  if (x.mirrored)
    for (int r = 0; r < sym.matrix.rows; ++r)
      std::reverse(sym.matrix.dark.begin() + (size_t)r * sym.matrix.cols,
                   sym.matrix.dark.begin() + (size_t)(r + 1) * sym.matrix.cols);
  d->modules = sym.matrix.rows;
  sym.quad = zrk_test::codegen_quad(sym.matrix, kAt, kAt, s.module_px, 0, 0, bar_height);
  d->quad = sym.quad;
  zrk_test::CodeScene scene;
  scene.width = kW;
  scene.height = kH;
  scene.dark = s.dark;
  scene.light = s.light;
  scene.symbols.push_back(sym);
  const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
  d->file = dir + "/" + s.name + ".png";
  return zrk_test::write_png(d->file, img.pixels.data(), img.width, img.height, img.width);
}

// The script for one run, in the environment ovhost inherits.
void SetScript(const Sample& s, const Drawn& d) {
  const zrk_test::CodeQuad& q = d.quad;
  std::string row;
  for (int k = 0; k < 4; ++k)
    row += std::to_string(q.x[k] / kW) + " " + std::to_string(q.y[k] / kH) + " ";
  setenv("CR_SCRIPT_ROW", row.c_str(), 1);
  if (s.family != Family::kCode128) return;
  // The kind net's class: the module size in tenths on the patch the quad's
  // longer side is scaled to (even, 48..192 pixels, read at 96).
  const double a = hypot(q.x[1] - q.x[0], q.y[1] - q.y[0]) + hypot(q.x[2] - q.x[3], q.y[2] - q.y[3]);
  const double b = hypot(q.x[3] - q.x[0], q.y[3] - q.y[0]) + hypot(q.x[2] - q.x[1], q.y[2] - q.y[1]);
  const int len = std::min(std::max(std::max((int)a / 4, (int)b / 4), 48), 192) & ~1;
  const int kind = std::min(std::max((int)lround(s.module_px * 10 * 96 / len), 1), 100);
  std::string classes;
  const std::string& said = s.scripted_text.empty() ? s.text : s.scripted_text;
  for (uint32_t v : code1d_test::code128_values(said)) classes += std::to_string(v) + " ";
  setenv("CR_SCRIPT_KIND", std::to_string(kind).c_str(), 1);
  setenv("CR_SCRIPT_CLASSES", classes.c_str(), 1);
}

void ClearScript() {
  unsetenv("CR_SCRIPT_ROW");
  unsetenv("CR_SCRIPT_KIND");
  unsetenv("CR_SCRIPT_CLASSES");
}

struct Graded {
  int exit_code = -1;
  std::string head;  // status, CodeNum, CodeType, ModuStatus
  std::string text;
  std::string grades;  // the family's grade outputs in the order of kGrades2d / kGrades1d
  std::string key;     // OverQuality, Decode, SymbolContrast
  double sc_score = -1, extra_score = -1;  // ScScore; UecScore (2-D) or MinrScore (1-D)
  std::string json;
};

const std::vector<const char*> kGrades2d = {
    "OverQuality", "Decode", "SymbolContrast", "Modulation", "FixedPatternDamage", "Axial",
    "Grid", "UnusedErrorCorrection", "PrintGrowthHor", "PrintGrowthVer", "RmGrade"};
const std::vector<const char*> kGrades1d = {
    "OverQuality", "Decode", "EdgeDetermination", "SymbolContrast", "MinReflectance",
    "MinEdgeContrast", "Modulation", "Decodability", "Defects", "QuietZone"};

// An output's first value; null when the output is missing or has none.
const Json& First(const Json& outputs, const char* name) {
  const Json* out = outputs.find(name);
  if (out == nullptr) return Json::none();
  const Json& values = (*out)["values"];
  return values.a.empty() ? Json::none() : values.a[0];
}

Graded RunHost(const Sample& s, const std::string& dir, const Extra& x = Extra()) {
  Graded g;
  Drawn d;
  EXPECT_TRUE(Draw(s, dir, &d, x)) << s.name;
  if (d.file.empty()) return g;
  SetScript(s, d);
  const char* mask = s.family == Family::kDm ? "128" : s.family == Family::kQr ? "64" : "2";
  std::string params = " --param CodeType=" + std::string(mask) +
                       " --param GradeFlag=True --param StandardType=1 --param VerifyLabelType=1"
                       " --param ClassificationType=1 --param Polarity=0";
  // SymbolCols and SymbolRows take 10 to 26.
  if (s.family == Family::kDm && d.modules <= 26)
    params += " --param SymbolCols=" + std::to_string(d.modules) +
              " --param SymbolRows=" + std::to_string(d.modules);
  params += x.params;
  char roi[96];
  snprintf(roi, sizeof(roi), "%g,%g,%d,%d", kW / 2.0, kH / 2.0, kW, kH);
  const light_test::HostRun r =
      light_test::RunOvHost("--module " + std::string(CR_MODULE_SCRIPT_LIB) + " --image " +
                            d.file + " --roi-box " + roi + " --temp-dir " + dir + params);
  ClearScript();
  g.exit_code = r.exit_code;
  g.json = r.json;
  if (r.exit_code != 0) return g;
  const bool two_d = s.family != Family::kCode128;
  const Json rep = light_test::ParseReport(r.json);
  const Json& o = rep["outputs"];
  const auto v = [&](const char* n) { return PyStr(First(o, n)); };
  g.head = PyLine({PyStr(rep["status"]), PyRepr(o["CodeNum"]["values"]),
                   PyRepr(o["CodeType"]["values"]), v("ModuStatus")});
  g.text = v("CodeStr");
  std::vector<std::string> grades;
  for (const char* n : two_d ? kGrades2d : kGrades1d) grades.push_back(PyRepr(First(o, n)));
  g.grades = zrk_test::PyList(grades);
  g.key = PyLine({v("OverQuality"), v("Decode"), v("SymbolContrast")});
  g.sc_score = First(o, "ScScore").num();
  g.extra_score = First(o, two_d ? "UecScore" : "MinrScore").num();
  return g;
}

std::string Fours(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += i ? ", 4" : "4";
  return s + "]";
}

class CodeRecgModuGradeOvHost : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteModelsBesideLibrary();
    dir_ = ScratchDir();
  }
  std::string dir_;
};

// Clean prints read and graded A in every grade: Data Matrix by key 1
// (ClassificationType 1), QR Code by key 2, Code 128 by key 3. The 2-D texts
// are decoded from the pixels; the Code 128 text is the script's (the reading
// nets answer the printed symbol values), its grades measured on the bars.
TEST_F(CodeRecgModuGradeOvHost, CleanSamplesReadAndGradeA) {
  const struct {
    Sample s;
    const char* head;  // status, CodeNum, CodeType, ModuStatus
    int grades;
    double extra, tol;  // UecScore (2-D) or MinrScore (1-D)
  } cases[] = {
      {{"dm", Family::kDm, "GRADE ME 2026", 5, 20, 230, ""}, "0 [1] [101] 1", 11, 1.0, 1e-6},
      {{"qr", Family::kQr, "QH GRADE QR", 4, 20, 230, ""}, "0 [1] [102] 1", 11, 1.0, 1e-6},
      {{"c128", Family::kCode128, "GRADE-A1", 3, 20, 230, ""}, "0 [1] [10] 1", 10, 20 / 230.0,
       0.005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FamilyName(c.s.family));
    const Graded g = RunHost(c.s, dir_);
    ASSERT_EQ(g.exit_code, 0) << g.json;
    EXPECT_EQ(g.head, c.head);
    EXPECT_EQ(g.text, c.s.text);
    EXPECT_EQ(g.grades, Fours(c.grades)) << g.json;
    EXPECT_NEAR(g.sc_score, 210 / 255.0, c.s.family == Family::kCode128 ? 0.006 : 0.02);
    EXPECT_NEAR(g.extra_score, c.extra, c.tol);
  }
}

// The grades come from the image, not from the reading: prints of lower
// contrast (110 / 255, a C) lose their contrast grade and with it the
// overall one, and a Code 128 whose scripted values are not the printed ones
// is read as scripted but fails the grader's decode.
TEST_F(CodeRecgModuGradeOvHost, GradesFollowThePrintNotTheScript) {
  const Sample low[] = {{"dm_low", Family::kDm, "GRADE ME 2026", 5, 80, 190, ""},
                        {"qr_low", Family::kQr, "QH GRADE QR", 4, 80, 190, ""},
                        {"c128_low", Family::kCode128, "GRADE-A1", 3, 40, 150, ""}};
  for (const Sample& s : low) {
    const Graded g = RunHost(s, dir_);
    ASSERT_EQ(g.exit_code, 0) << g.json;
    SCOPED_TRACE(FamilyName(s.family));
    EXPECT_EQ(g.text, s.text);
    EXPECT_EQ(g.key, "2 4 2") << g.json;
    EXPECT_NEAR(g.sc_score, 110 / 255.0, s.family == Family::kCode128 ? 0.006 : 0.02);
  }
  const Sample s{"c128_wrong", Family::kCode128, "GRADE-A1", 3, 20, 230, "GRADE-B1"};
  const Graded g = RunHost(s, dir_);
  ASSERT_EQ(g.exit_code, 0) << g.json;
  EXPECT_EQ(g.head, "0 [1] [10] 1");
  EXPECT_EQ(g.text, "GRADE-B1");
  EXPECT_EQ(g.key.substr(0, 4), "0 0 ") << g.json;
}

// A Data Matrix drawn mirrored, read with MirrorMode 2 and graded by key 2
// (ClassificationType 2): the reader hands the grader its corners as it has
// them, and the grader finds the mirror state itself (Mirror 2) or is told
// it (Mirror 1), so the print grades A throughout, as the same symbol
// unmirrored does.
TEST_F(CodeRecgModuGradeOvHost, MirroredDataMatrixGradesThroughTheModule) {
  // The reader looks for mirrored symbols with MirrorMode 2; the grader by Mirror.
  const std::string key2 = " --param ClassificationType=2 --param MirrorMode=2";
  const struct {
    Sample s;
    Extra x;
  } cases[] = {
      {{"dm_plain", Family::kDm, "GRADE ME 2026", 8, 20, 230, ""}, {false, key2 + " --param Mirror=2"}},
      {{"dm_mirror", Family::kDm, "GRADE ME 2026", 8, 20, 230, ""}, {true, key2 + " --param Mirror=2"}},
      {{"dm_mirror1", Family::kDm, "GRADE ME 2026", 8, 20, 230, ""}, {true, key2 + " --param Mirror=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.name);
    const Graded g = RunHost(c.s, dir_, c.x);
    ASSERT_EQ(g.exit_code, 0) << g.json;
    EXPECT_EQ(g.head, "0 [1] [101] 1");
    EXPECT_EQ(g.text, c.s.text);
    EXPECT_EQ(g.grades, Fours(11)) << g.json;
  }
}

// Codes read but outside what the grading procedures grade -- a QR Code of
// version 11 (procedure 2 grades 1 to 10) and a 32 x 32 Data Matrix (both
// 2-D procedures grade up to 26 x 26) -- are reported as not graded: the
// overall grade 0 and no other grade output, as for a kind never graded,
// instead of a row of measured-looking F grades.
TEST_F(CodeRecgModuGradeOvHost, CodesOutsideTheProceduresAreReportedNotGraded) {
  std::string qr_text, dm_text;
  for (int i = 0; i < 33; ++i) qr_text += "NOT GRADED";  // 330 alphanumerics: above version 10
  for (int i = 0; i < 110; ++i) dm_text += (char)('0' + (i * 7) % 10);  // 55 codewords: 32 x 32
  const struct {
    Sample s;
    int modules;  // the procedures grade up to this side
    const char* head;
  } cases[] = {
      {{"qr_v11", Family::kQr, qr_text, 3, 20, 230, ""}, 57, "0 [1] [102] 1"},
      {{"dm_32", Family::kDm, dm_text, 5, 20, 230, ""}, 26, "0 [1] [101] 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.name);
    Drawn d;
    ASSERT_TRUE(Draw(c.s, dir_, &d));
    ASSERT_GT(d.modules, c.modules);
    const Graded g = RunHost(c.s, dir_);
    ASSERT_EQ(g.exit_code, 0) << g.json;
    EXPECT_EQ(g.head, c.head);
    EXPECT_EQ(g.text, c.s.text);
    std::string want = "[0";
    for (size_t k = 1; k < kGrades2d.size(); ++k) want += ", None";
    EXPECT_EQ(g.grades, want + "]") << g.json;
  }
}

}  // namespace
