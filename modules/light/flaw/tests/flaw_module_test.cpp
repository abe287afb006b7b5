// The flaw module library as the host loads it: parameters, model
// loading and its classes, solution data, and runs on the real
// segmentation v2 tool and CPU back end with a map model whose class
// planes follow the pixels.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testkit/module_library_check.h"
#include "testkit/light_module_rig.h"
#include "testkit/image_io.h"
#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "testkit/temp_name.h"

namespace {

using modu_rig::Input;
using modu_rig::Library;
using modu_rig::Module;
using modu_rig::Output;

// Checks the built CPU library through the calls a host makes, from single parameters to a full
// host run. Most tests load a model that MapModel builds, in which class a follows the pixel and
// class b its inverse, and run it on Scene's picture, dark on the left and bright on the right.
// The expected gray values and scores can therefore be worked out by hand. Each test creates its
// own modules, but ModuleLogFile names one log for the whole program, which the log test empties
// before reading.
const Library& Cpu() { return modu_rig::BuiltLibrary("libKORTCnnFlawModuC.so"); }

// Plane 1 reads the pixel, plane 2 (cln 3) 255 - pixel, plane 0 is 0.
zrk_test::Bytes MapModel(int32_t cln, const std::string& names = "") {
  const int32_t ch = 3;
  // Each weight is divided by the channel count, so three equal channels add up to the factor
  // itself: a pixel of 220 gives about 0.86 on plane 1 and 0.14 on plane 2.
  const float k[3] = {0.0f, 1.0f / 255.0f, -1.0f / 255.0f};
  std::vector<std::vector<float>> w;
  for (int32_t i = 0; i < cln; ++i) w.push_back(std::vector<float>((size_t)ch, k[i % 3] / (float)ch));
  // The small offsets keep planes 1 and 2 above 0 even at pixels 0 and 255, so plane 0 never has
  // the highest value.
  std::vector<float> b = {0.0f, 1e-4f, 1.0f + 1e-4f};
  // A two-class model keeps the first two offsets and so has no inverse plane.
  b.resize((size_t)cln);
  zrk_test::FlawModel m = zrk_test::flaw_plain_model(
      zrk_test::cnn_flaw_pointwise_net(ch, 64, 64, w, b), 4, 0, ch, cln);
  m.keys.push_back(zrk_test::flaw_int(":padszie:", 8));
  // The class text runs to the end of the buffer.
  if (!names.empty())
    m.keys.push_back(zrk_test::flaw_bytes(":class_name:", zrk_test::Bytes(names.begin(), names.end())));
  return zrk_test::flaw_model_bytes(m);
}

struct Scene {
  tool_test::ScratchDir dir;
  std::string model;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(96 * 80);
  Scene() {
    // The class text pairs each gray value with a name, so a is drawn as 10 and b as 20 in the
    // class image.
    model = dir.Write("flaw.bin", MapModel(3, "10:a/20:b"));
    // Columns 0 to 47 are 40 and columns 48 to 95 are 220. Tests probe columns 10 and 80, well
    // away from the edge between them.
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 96; ++x) pixels[(size_t)y * 96 + x] = (uint8_t)(x < 48 ? 40 : 220);
  }
};

// Pixel (x, 40) of a written 96 x 80 image.
uint8_t At(const std::vector<uint8_t>& img, int x) { return img.at((size_t)40 * 96 + x); }

TEST(FlawModule, ParameterTable) {
  ASSERT_TRUE(Cpu().ok()) << Cpu().error();
  Module m(Cpu());
  ASSERT_NE(m.get(), nullptr);
  // The rows run in order on one module, so each sees what earlier rows set: MinScore starts at 60
  // and reads 75 after its second row. The third column is the code expected from the write, the
  // last the text read back afterwards. "a//b/" shows that a split keeps an empty part in the
  // middle and drops the one at the end.
  const modu_rig::ParamRow rows[] = {
      {"DeepLearnModelType", nullptr, 0, "0"},
      {"SampleInterval", nullptr, 0, "2"},
      {"ImgPadType", nullptr, 0, "0"},
      {"AlgRunMode", nullptr, 0, "1"},
      {"MinScore", nullptr, 0, "60"},
      {"MinScore", "75", 0, "75"},
      {"SampleInterval", "3", 0, "3"},
      {"ImgPadType", "1", 0, "1"},
      {"AlgRunMode", "0", 0, "0"},
      {"AllFlawClassInfo", nullptr, 0, ""},
      {"LoadModelPath", nullptr, 0, ""},
      {"SaveModelDataEnable", "false", 0, "True"},
      {"SaveModelDataEnable", "False", 0, "False"},
      {"SaveModelDataEnable", "", 0, "True"},
      {"FlawNameOfDisplayScoreImg", "a", 0, "a"},
      {"NeedOutputFlawName", "b/a", 0, "b/a"},
      {"NeedOutputFlawName", "a//b/", 0, "a//b"},
      {"NeedOutputFlawName", "", 0, ""},
      {"DeepLearnModelType", "3", (int32_t)0xE000030D, "0"},
      {"AllFlawClassInfo", "a/b", (int32_t)0xE000030D, ""},
      {"AlogrithmVersion", "1", (int32_t)0xE0000007, "<code e0000007>"},
      {"Unknown", "1", (int32_t)0xE000030D, "<code e000030d>"},
  };
  for (const modu_rig::ParamRow& r : rows) modu_rig::ExpectParamRow(m, r);
  // Known contents show that reading RoiSelect succeeds without touching the buffer.
  char buf[8] = "keep";
  uint32_t len = 0;
  EXPECT_EQ(m.set("RoiSelect", "9"), 0);
  EXPECT_EQ(m->GetParam("RoiSelect", buf, sizeof(buf), &len), 0);
  EXPECT_STREQ(buf, "keep");
  // Answers that do not fit give 0xE0000012 and write nothing.
  ASSERT_EQ(m.set("NeedOutputFlawName", "b/a"), 0);
  // Three characters and the terminator need 4 bytes, so 3 is one too few. In the same way "75"
  // needs 3 and "True" needs 5.
  EXPECT_EQ(m.get("NeedOutputFlawName", 3), "<code e0000012>");
  EXPECT_EQ(m.get("NeedOutputFlawName", 4), "b/a");
  EXPECT_EQ(m.get("MinScore", 2), "<code e0000012>");
  EXPECT_EQ(m.get("SaveModelDataEnable", 4), "<code e0000012>");
  // The algorithm checks the run parameters' values; the module passes its code on.
  EXPECT_NE(m.set("SampleInterval", "9"), 0);
  // The refused 9 leaves the 3 that the table set.
  EXPECT_EQ(m.get("SampleInterval"), "3");
  // Null arguments are turned away before the name is looked at.
  EXPECT_EQ(m->SetParam("MinScore", nullptr, 0), (int32_t)0xE0000001);
  EXPECT_EQ(m->GetParam(nullptr, buf, 8, &len), (int32_t)0xE0000001);
}

TEST(FlawModule, ModelLoadsAtOnceWithItsClasses) {
  Scene s;
  Module m(Cpu());
  // Set before the load so that the checks below can show the load clearing them.
  ASSERT_EQ(m.set("NeedOutputFlawName", "a"), 0);
  ASSERT_EQ(m.set("FlawNameOfDisplayScoreImg", "a"), 0);
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  EXPECT_EQ(m.get("DeepLearnModelType"), "3");
  EXPECT_EQ(m.get("AllFlawClassInfo"), "a/b");
  // A new model has new classes: the output names are emptied.
  EXPECT_EQ(m.get("NeedOutputFlawName"), "");
  EXPECT_EQ(m.get("FlawNameOfDisplayScoreImg"), "");
  char buf[4] = "xyz";
  uint32_t len = 0;
  // One byte short: the call fails and leaves the buffer alone, yet still reports the length.
  EXPECT_EQ(m->GetParam("AllFlawClassInfo", buf, 3, &len), (int32_t)0xE0000012);
  EXPECT_EQ(len, 3u);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(m->GetParam("AllFlawClassInfo", buf, 4, &len), 0);
  EXPECT_STREQ(buf, "a/b");

  // Refusals keep the model in use.
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(s.model);
  // Too long for the path check, which runs before the stored path is cleared; the missing file
  // below is refused at the same point.
  EXPECT_EQ(m.set("LoadModelPath", modu_rig::LongPath(s.dir.path(), 780, bytes)), (int32_t)0xE0000001);
  EXPECT_EQ(m.set("LoadModelPath", s.dir.path() + "/none.bin"), (int32_t)0xE0001101);
  EXPECT_EQ(m.get("LoadModelPath"), s.model);
  EXPECT_EQ(m.get("DeepLearnModelType"), "3");
  // The size equals the path length and leaves no room for the terminator.
  EXPECT_EQ(m.get("LoadModelPath", (int32_t)s.model.size()), "<code e0000001>");
  // 779 characters pass the module's rule; the tool's own path limit is shorter.
  const std::string p779 = modu_rig::LongPath(s.dir.path(), 779, bytes);
  // This one fails inside the tool's load, after the path and type were cleared, so the earlier
  // model is gone.
  EXPECT_EQ((uint32_t)m.set("LoadModelPath", p779), 0x8010000Du);
  EXPECT_EQ(m.get("LoadModelPath"), "");
  EXPECT_EQ(m.get("DeepLearnModelType"), "0");

  // A file the tool cannot read leaves no model.
  const std::string junk = s.dir.Write("junk.bin", std::vector<uint8_t>(64, 7));
  // A good model is loaded first, so the empty path below can come just from the failed load.
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  EXPECT_NE(m.set("LoadModelPath", junk), 0);
  EXPECT_EQ(m.get("LoadModelPath"), "");
  Input in(96, 80, s.pixels);
  Output out;
  // With no stored path the run stops in ProcessAlg, before the first output is written.
  EXPECT_EQ(m->Process(in.get(), out.get()), (int32_t)0xE0000001);
  EXPECT_FALSE(out.has("ModuStatus"));

  // One class: a model of kind 2 with the score image of "Flaw" only.
  const std::string one = s.dir.Write("one.bin", MapModel(2, "1:dent"));
  ASSERT_EQ(m.set("LoadModelPath", one), 0);
  EXPECT_EQ(m.get("DeepLearnModelType"), "2");
  // No names are listed for this type, so the score image comes from the class looked up as
  // "Flaw".
  EXPECT_EQ(m.get("AllFlawClassInfo"), "");
  out.clear();
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ModuStatus"), 1);
  const std::vector<uint8_t> score = out.image("ScoreImage");
  ASSERT_EQ(score.size(), 96u * 80u);
  EXPECT_EQ(out.i("ScoreImageWidth"), 96);
  EXPECT_EQ(out.i("ScoreImageHeight"), 80);
  EXPECT_EQ(out.i("ScoreImagePixelFormat"), 17301505);
  EXPECT_LT(At(score, 10), At(score, 80));  // plane 1 follows the pixels
  for (const char* absent : {"ClassImage", "ScoreHistogram", "MinScore", "ClassName", "GrayValue"}) {
    EXPECT_FALSE(out.has(absent)) << absent;
  }
  // The region box is the last output step, so finding it shows that the whole sequence ran.
  EXPECT_TRUE(out.has("DetectAngle"));
  // A reset clears the path and kind, and runs fail until a new model.
  ASSERT_EQ(m.set("LoadModelPath", ""), 0);
  EXPECT_EQ(m.get("DeepLearnModelType"), "0");
  out.clear();
  EXPECT_EQ(m->Process(in.get(), out.get()), (int32_t)0xE0000001);
}

// The module log of this test program: its path less three folders, then
// log/Module.
std::string ModuleLogFile() {
  // readlink adds no terminator; the returned length sets the end of the string, and a failure
  // gives an empty one.
  char exe[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string dir(exe, n > 0 ? static_cast<size_t>(n) : 0);
  // Each pass cuts the last part, the program's own name first: /r/a/b/test becomes /r. The path
  // needs at least three slashes, since resize throws when rfind finds none.
  for (int i = 0; i < 3; ++i) dir.resize(dir.rfind('/'));
  return dir + "/log/Module/KORTCnnFlawModuC.log";
}

// Bytes appended to a model file: the class names end with their text, and
// what reaches the log is escaped.
TEST(FlawModule, AppendedBytesStayOutOfTheClassNamesAndTheLog) {
  tool_test::ScratchDir dir;
  Module first(Cpu());  // the library's logger exists; the file is written appending
  // Emptied so that the checks at the end see this test's entries and not those of earlier tests.
  ASSERT_EQ(truncate(ModuleLogFile().c_str(), 0), 0);
  std::vector<uint8_t> junk;
  // The values run from 1 to 255 and start again, so no zero byte can end an unterminated name by
  // chance.
  for (int k = 0; k < 40000; ++k) junk.push_back(static_cast<uint8_t>(1 + k % 255));
  const struct {
    const char* name;
    bool terminated;
    size_t tail;
    const char* classes;  // null: the last name runs to the buffer's end
  } cases[] = {
      {"as written", true, 0, "a/b"},
      {"1000 bytes appended", true, 1000, "a/b"},
      {"40000 bytes appended", true, 40000, "a/b"},
      {"unterminated text, 1000 bytes appended", false, 1000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without names, because the class key is appended by hand below to control how its text
    // ends and what follows it.
    zrk_test::Bytes model = MapModel(3);
    const zrk_test::FlawKey key =
        c.terminated ? zrk_test::flaw_class_names("10:a/20:b")
                     : zrk_test::flaw_bytes(":class_name:", zrk_test::Bytes{'1', '0', ':', 'a',
                                                                            '/', '2', '0', ':', 'b'});
    model.insert(model.end(), key.key.begin(), key.key.end());
    model.insert(model.end(), key.value.begin(), key.value.end());
    model.insert(model.end(), junk.begin(), junk.begin() + static_cast<long>(c.tail));
    const std::string path = dir.Write("appended.bin", model);
    // A new module for each case keeps one model's classes from passing for the next one's.
    Module m(Cpu());
    ASSERT_EQ(m.set("LoadModelPath", path), 0);
    EXPECT_EQ(m.get("DeepLearnModelType"), "3");
    const std::string classes = m.get("AllFlawClassInfo");
    if (c.classes != nullptr) {
      EXPECT_EQ(classes, c.classes);
    } else {
      // Searching backwards from position 0 tests for a prefix: the last name has taken in the
      // appended bytes, beginning with 1, 2 and 3.
      EXPECT_EQ(classes.rfind("a/b\x01\x02\x03", 0), 0u);
    }
  }
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(ModuleLogFile());
  const std::string log(bytes.begin(), bytes.end());
  EXPECT_NE(log.find("name[b]"), std::string::npos);
  // The doubled backslashes look for the escape as visible text, not for the control byte itself.
  EXPECT_NE(log.find("name[b\\x01\\x02\\x03"), std::string::npos) << log;
  size_t raw = 0;
  // Counts control bytes other than line ends. Values from 0x80 up are not counted.
  for (uint8_t ch : bytes) raw += ch != '\n' && ch != '\r' && (ch < 0x20 || ch == 0x7f);
  EXPECT_EQ(raw, 0u);
}

TEST(FlawModule, RunWritesClassAndScoreImages) {
  Scene s;
  Module m(Cpu());
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  // Set after the load, and read back below as an output of the run.
  ASSERT_EQ(m.set("MinScore", "75"), 0);
  Input in(96, 80, s.pixels);
  Output out;
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ModuStatus"), 1);
  const std::vector<uint8_t> classes = out.image("ClassImage");
  ASSERT_EQ(classes.size(), 96u * 80u);
  // At pixel 40 class b scores 215 against 40 for a, so its gray value 20 is drawn. At pixel 220
  // it is 35 against 220, and a's 10 is drawn.
  EXPECT_EQ(At(classes, 10), 20);  // dark: b (255 - pixel) wins
  EXPECT_EQ(At(classes, 80), 10);  // bright: a (pixel) wins
  EXPECT_EQ(out.i("ClassImageWidth"), 96);
  EXPECT_EQ(out.i("ClassImageHeight"), 80);
  EXPECT_EQ(out.i("ClassImagePixelFormat"), 17301505);
  EXPECT_EQ(out.count("ScoreHistogram"), 256);
  EXPECT_EQ(out.i("MinScore"), 75);
  EXPECT_EQ(out.s("ClassName", 0), "a");
  EXPECT_EQ(out.s("ClassName", 1), "b");
  EXPECT_EQ(out.i("GrayValue", 0), 10);
  EXPECT_EQ(out.i("GrayValue", 1), 20);
  // A type 3 model writes this image just for a chosen display name, and the load left that name
  // empty.
  EXPECT_FALSE(out.has("ScoreImage"));
  EXPECT_FLOAT_EQ(out.f("DetectWidth"), 96);

  // Output names in list order; the display name's image again as "ScoreImage".
  ASSERT_EQ(m.set("NeedOutputFlawName", "b/a"), 0);
  ASSERT_EQ(m.set("FlawNameOfDisplayScoreImg", "a"), 0);
  out.clear();
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  // Flaw1 is b, the first name in the list: 255 - 40 = 215. Flaw2 is a and gives the pixel itself,
  // 40.
  EXPECT_EQ(At(out.image("Flaw1ScoreImage"), 10), 215);
  EXPECT_EQ(At(out.image("Flaw2ScoreImage"), 10), 40);
  EXPECT_EQ(At(out.image("ScoreImage"), 10), 40);
  EXPECT_EQ(out.i("Flaw2ScoreImageWidth"), 96);
  EXPECT_EQ(out.i("Flaw1ScoreImagePixelFormat"), 17301505);
  // The display name alone, outside the list.
  ASSERT_EQ(m.set("NeedOutputFlawName", ""), 0);
  ASSERT_EQ(m.set("FlawNameOfDisplayScoreImg", "b"), 0);
  out.clear();
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_FALSE(out.has("Flaw1ScoreImage"));
  // Class b at a bright pixel: 255 - 220 = 35.
  EXPECT_EQ(At(out.image("ScoreImage"), 80), 35);

  // A name the model does not know, or an empty one, ends the output step
  // with the tool's code after what was written before it.
  struct Case {
    const char* list;
    const char* written;
    const char* absent;
  };
  // "c" fails at the first list entry, after the histogram. "a//b" writes a's image and then fails
  // on the empty second entry.
  const Case cases[] = {{"c", "ScoreHistogram", "Flaw1ScoreImage"},
                        {"a//b", "Flaw1ScoreImage", "Flaw2ScoreImage"}};
  for (const Case& c : cases) {
    ASSERT_EQ(m.set("NeedOutputFlawName", c.list), 0);
    out.clear();
    const int32_t status = m->Process(in.get(), out.get());
    EXPECT_NE(status, 0) << c.list;
    EXPECT_TRUE(out.has(c.written)) << c.list;
    EXPECT_FALSE(out.has(c.absent)) << c.list;
    // Class names come after the score images, so neither case reaches them.
    EXPECT_FALSE(out.has("ClassName")) << c.list;
  }
}

TEST(FlawModule, EachFailingOutputStopsTheRest) {
  Scene s;
  Module m(Cpu());
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  // A list of one name brings the Flaw1 steps into the sequence.
  ASSERT_EQ(m.set("NeedOutputFlawName", "a"), 0);
  Input in(96, 80, s.pixels);
  // The steps stand in the order ProcessOutput takes them, each with the host call that writes it.
  // Moving an output in ProcessOutput means moving it here as well.
  const std::vector<modu_rig::OutputStep> order = {
      {"OV_M_BatchSetInt", "ModuStatus"},   {"OV_M_SetImage", "ClassImage"},
      {"OV_M_SetInt", "ClassImageWidth"},   {"OV_M_SetInt", "ClassImagePixelFormat"},
      {"OV_M_BatchSetInt", "ScoreHistogram"}, {"OV_M_BatchSetInt", "MinScore"},
      {"OV_M_SetImage", "Flaw1ScoreImage"}, {"OV_M_SetInt", "Flaw1ScoreImageHeight"},
      {"OV_M_SetString", "ClassName"},      {"OV_M_BatchSetInt", "GrayValue"},
      {"OV_M_BatchSetFloat", "DetectCenterX"}, {"OV_M_BatchSetFloat", "DetectAngle"},
  };
  // A value of its own, so the code that comes back can be told from the module's codes.
  const int32_t code = (int32_t)0xE000C0DE;
  // The region box was written by the base already (batch writes, failed
  // at their first call); the gray values follow the names that were written.
  modu_rig::FailingOutputs how;
  how.code = code;
  how.box_names = 3;
  how.box_call = 1;
  how.empty_is_absent = true;
  // The exception to stopping at once: after a failed class name, ProcessOutput still writes the
  // gray values for the names before it and then returns the name's code.
  how.failing_with = "ClassName";
  how.written_anyway = "GrayValue";
  modu_rig::ExpectEachFailingOutputStopsTheRest(m, in, order, how);
}

TEST(FlawModule, SolutionCarriesTheModel) {
  Scene s;
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(s.model);
  modu_rig::SaveRecord save;
  // The saving module lives on: the base's blocks point into it.
  Module m(Cpu(), 31);
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  modu_rig::SaveRecord off;
  // Saved before the option is switched on: the record reports data but has no model block.
  ASSERT_EQ(m->SaveModuleData(off.p), 0);
  EXPECT_EQ(off.p->bHasData, 1u);
  EXPECT_EQ(off.block("ModelBinaryData"), nullptr);
  ASSERT_EQ(m.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(m->SaveModuleData(save.p), 0);
  EXPECT_EQ(m->SaveModuleData(nullptr), (int32_t)0xE0000001);
  // A fatal check inside a helper ends just the helper; this wrapper ends the test too, so the
  // record is not loaded after a bad block.
  ASSERT_NO_FATAL_FAILURE(modu_rig::ExpectModelBlock(save, bytes));
  Module r(Cpu(), 32);
  ASSERT_EQ(r.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(r->LoadModuleData(save.p), 0);
  // The restored module uses a temporary file written from the block, not the original path, and
  // the file name carries its own number, 32.
  EXPECT_TRUE(zrk_test::IsTempFileName(r.get("LoadModelPath"),
                                       modu_rig::TempFolder() + "/CnnFlawModel_32_", ".bin"))
      << r.get("LoadModelPath");
  EXPECT_EQ(r.get("DeepLearnModelType"), "3");
  EXPECT_EQ(r.get("AllFlawClassInfo"), "a/b");
  Input in(96, 80, s.pixels);
  Output out;
  ASSERT_EQ(r->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("GrayValue", 1), 20);
  EXPECT_EQ(r->LoadModuleData(nullptr), (int32_t)0xE0000001);

  modu_rig::ExpectGoneModelFailsTheSave(Cpu(), 33, s.dir, bytes);
}

TEST(FlawModule, ParametersFromAnotherThreadWaitForTheRun) {
  Scene s;
  // A second file with the same classes, so each reload is a real change of path while the
  // expected answers stay the same.
  const std::string other = s.dir.Write("other.bin", MapModel(3, "10:a/20:b"));
  Module m(Cpu());
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  Input in(96, 80, s.pixels);
  // Atomic because one thread writes it while the other reads it.
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Ends when the runs are finished or after 200 rounds, whichever comes first.
    for (int k = 0; !done && k < 200; ++k) {
      EXPECT_EQ(m.set("MinScore", k % 2 ? "70" : "80"), 0);
      EXPECT_EQ(m.set("LoadModelPath", k % 2 ? other : s.model), 0);
      EXPECT_EQ(m.get("AllFlawClassInfo"), "a/b");
    }
  });
  for (int k = 0; k < 20; ++k) {
    Output out;
    // A load empties the path for a while, and a run that saw this would return an error. It does
    // not, because the load and the run both hold m_mtxTool.
    EXPECT_EQ(m->Process(in.get(), out.get()), 0);
    EXPECT_EQ(out.i("GrayValue", 1), 20);
  }
  done = true;
  // Must come before the locals go out of scope: the thread uses the module and paths by
  // reference, and destroying a joinable thread ends the program.
  setter.join();
}

TEST(FlawModule, GpuTwinNeedsADevice) {
  modu_rig::ExpectGpuTwinNeedsDeviceOrSkip("libKORTCnnFlawModu.so");
}

TEST(FlawModule, OvHostRunGivesThePlantedClasses) {
  Scene s;
  ASSERT_TRUE(zrk_test::write_png(s.dir.path() + "/in.png", s.pixels.data(), 96, 80, 96));
  // The model and parameters go in as command options, so this run also covers the path from text
  // options to SetParam.
  const std::string json = modu_rig::RunOnPng(
      "libKORTCnnFlawModuC.so", s.dir.path() + "/in.png", s.model,
      " --param NeedOutputFlawName=b --param MinScore=70 --out-dir " + s.dir.path());
  const std::string classes = s.dir.path() + "/ClassImage_0.png";
  using namespace zrk_test;
  const Json d = light_test::ParseReport(json);
  const Json& o = d["outputs"];
  // The values are joined into one text so that a mismatch shows them all together. 7680 is 96 x
  // 80 at one byte per pixel.
  EXPECT_EQ(PyList({PyRepr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["ClassName"]["values"]), PyRepr(o["GrayValue"]["values"]),
                    PyRepr(o["ClassImage"]["values"][0]["bytes"]),
                    PyRepr(o["ClassImageWidth"]["values"]),
                    PyStr(o["ScoreHistogram"]["values"].size()), PyRepr(o["MinScore"]["values"]),
                    PyRepr(o["Flaw1ScoreImage"]["values"][0]["bytes"])}),
            "[0, [1], ['a', 'b'], [10, 20], 7680, [96], 256, [70], 7680]")
      << json;
  // The image file is read back to check the pixels themselves, as the report is compared just by
  // byte count.
  zrk_test::GrayImage png;
  ASSERT_TRUE(zrk_test::read_png(classes, &png));
  ASSERT_EQ(png.width, 96);
  const std::vector<uint8_t>& image = png.pixels;
  ASSERT_EQ(image.size(), 96u * 80u);
  // The same planted result as in the direct run: b on the dark side, a on the bright side.
  EXPECT_EQ(At(image, 10), 20);
  EXPECT_EQ(At(image, 80), 10);
}

}  // namespace
