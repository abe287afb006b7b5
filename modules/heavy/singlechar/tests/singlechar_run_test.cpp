// Runs of the single-character module on planted character nets: the run
// road, the keys that reach the task module, font filters, judgement and
// the output indices.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "modules/heavy/singlechar/tests/singlechar_rig.h"

namespace {

using sc_test::PlantedSpec;
using sc_test::Rig;
using sc_test::Scratch;

// A rig with the planted net loaded and a 128 x 64 image.
struct Loaded {
  explicit Loaded(const zrk_test::CharNetSpec& spec = PlantedSpec()) {
    // A constructor cannot use gtest's fatal ASSERT macros, so a failed load is recorded here and
    // the test body still runs.
    EXPECT_EQ(rig.Set("LoadModelPath", scratch.Model(spec)), 0);
    rig.SetImage(128, 64);
  }
  // Members are built in order and destroyed in reverse: the temporary folder is set before the
  // module is created, and the module is gone before the scratch folder is.
  Scratch scratch;
  Rig rig;
};

// Looks a key up in the list the module last sent and gives the first match. The -999 for an
// absent key differs from the values expected in the cases below, so a missing key fails the
// comparison.
int32_t KeyValue(const singlechar::CMyAlgorithmManager& m, int32_t key) {
  const ZRKCNN_CHAR_DETECT_KEY_LIST& l = m.LastKeys();
  for (int32_t k = 0; k < l.count; ++k)
    if (l.pairs[k].key == key) return l.pairs[k].value;
  return -999;
}

TEST(SingleCharRun, PlantedLineComesOut) {
  Loaded t;
  ASSERT_EQ(t.rig.Run(), 0);
  EXPECT_EQ(t.rig.OutInt("ModuStatus"), 1);
  EXPECT_EQ(t.rig.OutInt("TextLineNum"), 1);  // MaxObjNum 1
  // The net plants four lines of eight characters, but only one line is admitted, so 8 entries
  // come out and not 32.
  EXPECT_EQ(t.rig.OutCount("Text"), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(t.rig.OutText("Text", k), "2");
    // 0.9 is the third entry of class_probs, the class that is read as "2".
    EXPECT_NEAR(t.rig.OutFloat("CharConf", k), 0.9f, 1e-5);
    // Eight characters over 128 pixels are 16 apart, with the first centre at 8; k = 3 gives 56.
    EXPECT_NEAR(t.rig.OutFloat("StringCenterX", k), 8 + 16 * k, 0.5);
    EXPECT_EQ(t.rig.OutInt("MarkStatus", k), 1);
  }
  EXPECT_EQ(t.rig.OutText("RoiSeq"), "1-1");
  EXPECT_EQ(t.rig.OutText("StringInfo"), "22222222");
  EXPECT_EQ(t.rig.OutInt("CharNum"), 8);
  EXPECT_NEAR(t.rig.OutFloat("TextConf"), 0.9f, 1e-5);
  EXPECT_EQ(t.rig.OutInt("TextLineStatus"), 1);
  // The middle of the first and last character centres, (8 + 120) / 2 = 64.
  EXPECT_NEAR(t.rig.OutFloat("TextBoxCenterX"), 64, 1.0);
  // Box outputs have one entry per line, unlike Text, which has one per character.
  EXPECT_EQ(t.rig.OutCount("TextBoxCenterX"), 1);
  // The runtime record carries the elapsed time.
  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  OvHost_GetRuntimeInfo(t.rig.handle, &info, &reports);
  EXPECT_EQ(reports, 1);
  EXPECT_GE(info.fAlgorithmTimeMs, 0.0f);
}

TEST(SingleCharRun, ImageSizesAndMissingInputsOrModel) {
  struct Case {
    int32_t w, h, status;
  };
  // 64 is accepted in both directions and 63 in neither, while 200 x 90 shows that the image need
  // not have the net's own input size. The casts are needed because the codes do not fit a signed
  // 32-bit value and braces refuse the narrowing.
  const Case cases[] = {{64, 64, 0}, {63, 64, (int32_t)0xE0000502}, {64, 63, (int32_t)0xE0000502},
                        {200, 90, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Loaded t;
    t.rig.SetImage(c.w, c.h);
    EXPECT_EQ(t.rig.Run(), c.status);
    // A failed run writes nothing.
    EXPECT_EQ(t.rig.OutCount("ModuStatus"), c.status == 0 ? 1 : 0);
  }
  for (int missing = 0; missing < 2; ++missing) {
    // With an input state of 0 the module still answers: status 0, no lines.
    SCOPED_TRACE(missing == 0 ? "no image" : "no ROI");
    Loaded t;
    // A full run comes first, so the model is already built and a zero result below can only come
    // from the input states.
    ASSERT_EQ(t.rig.Run(), 0);
    _ALGORITHM_BASE_MODU_INPUT in;
    in.stImage.format = 1;
    in.stImage.width = 128;
    in.stImage.height = 64;
    // Each pass clears just one of the two states, so either one alone must be enough to end
    // without lines.
    in.nImageInputStatus = missing == 0 ? 0 : 1;
    in.nROIInputStatus = missing == 0 ? 1 : 0;
    // Drops the eight characters of the first run, so the Text count of 0 below speaks for this
    // call alone.
    OvHost_ClearOutput(t.rig.output);
    EXPECT_EQ(t.rig.module->Process(t.rig.input, t.rig.output, &in), 0);
    EXPECT_EQ(t.rig.OutInt("ModuStatus"), 0);
    EXPECT_EQ(t.rig.OutInt("TextLineNum"), 0);
    EXPECT_EQ(t.rig.OutCount("Text"), 0);
    // The three pointers are nulled one at a time, with the other two valid, and each must give
    // the same argument error.
    EXPECT_EQ(t.rig.module->Process(nullptr, t.rig.output, &in), (int32_t)0xE0000001);
    EXPECT_EQ(t.rig.module->Process(t.rig.input, nullptr, &in), (int32_t)0xE0000001);
    EXPECT_EQ(t.rig.module->Process(t.rig.input, t.rig.output, nullptr), (int32_t)0xE0000001);
  }
  {
    Rig rig;
    rig.SetImage(128, 64);
    EXPECT_EQ(rig.Run(), (int32_t)0xE0001101);
    Loaded t;
    ASSERT_EQ(t.rig.Run(), 0);
    // An empty path is accepted and takes the model away: the next run ends with the same code as
    // in a module that never had one, although an earlier run succeeded.
    ASSERT_EQ(t.rig.Set("LoadModelPath", ""), 0);
    EXPECT_EQ(t.rig.Run(), (int32_t)0xE0001101);
  }
}

TEST(SingleCharRun, InstanceIsBuiltOnceAndRebuiltOnANewSizeOrModel) {
  Loaded t;
  ASSERT_EQ(t.rig.Run(), 0);
  // A reference to the module's live record, so the checks after later runs see its current state;
  // first and model are copies taken after the first run to compare against.
  const singlechar::SingleCharModuBuf& b = t.rig.module->ModuBuf();
  ZRKCNN_CHAR_DETECT* first = b.alg_handle;
  ZRKCNN_MODEL* model = b.pModel;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(t.rig.module->ReloadFlag(), 0u);
  EXPECT_EQ(t.rig.module->ModelSize(), 0u);  // the bytes go once the model is built
  ASSERT_EQ(t.rig.Run(), 0);
  // The same two addresses after a second run with nothing changed show that neither the instance
  // nor the model was built again.
  EXPECT_EQ(b.alg_handle, first);
  EXPECT_EQ(b.pModel, model);
  t.rig.SetImage(160, 80);
  ASSERT_EQ(t.rig.Run(), 0);
  // Only the recorded size is compared after the change. A different address is not demanded,
  // since a rebuilt instance may land on memory that was just freed.
  EXPECT_EQ(b.nWidth, 160);
  EXPECT_EQ(b.nHeight, 80);
  zrk_test::CharNetSpec other = PlantedSpec();
  // Class 1 now leads with 0.8, so the same planted line must read as ones once the new model is
  // in use.
  other.class_probs = {0.1f, 0.8f, 0.2f};
  ASSERT_EQ(t.rig.Set("LoadModelPath", t.scratch.Model(other, "other.bin")), 0);
  ASSERT_EQ(t.rig.Run(), 0);
  EXPECT_EQ(t.rig.OutText("StringInfo"), "11111111");
  EXPECT_EQ(t.rig.module->ReloadFlag(), 0u);
}

TEST(SingleCharRun, ModelSubtypes) {
  struct Case {
    int32_t subtype, status;
  };
  // Of the subtypes tried, three are accepted; the rest load without error and are refused only
  // when a run tries to build the model.
  const Case cases[] = {{0x40002, 0},
                        {0x40003, 0},
                        {0x40005, 0},
                        {0x40001, 0x1000002A},
                        {0x40004, 0x1000002A},
                        {0x50001, 0x1000002A},
                        {0x60001, 0x1000002A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    zrk_test::CharNetSpec spec = PlantedSpec();
    spec.subtype = c.subtype;
    Loaded t(spec);
    EXPECT_EQ(t.rig.Run(), c.status);
    if (c.status != 0) {
      // Refused every time, and the bytes stay for the next try.
      EXPECT_EQ(t.rig.Run(), c.status);
      EXPECT_GT(t.rig.module->ModelSize(), 0u);
      EXPECT_EQ(t.rig.module->ModuBuf().pModel, nullptr);
    }
  }
}

TEST(SingleCharRun, SettingsReachTheTaskModuleAsKeys) {
  struct Case {
    const char* name;
    const char* value;
    int32_t key, sent, status;
  };
  // Scores are sent as whole hundredths with the remainder cut off, not rounded. The float nearest
  // 0.29 lies just below it and gives 28, the one nearest 0.55 lies just above and gives 55, and
  // 0.004 ends as 0, which is refused.
  const Case cases[] = {
      {"MinScore", "0.29", 0x1040102, 28, 0},
      {"MinScore", "0.004", 0x1040102, 0, 0x10204017},
      {"MaxOverlap", "0.7", 0x1040103, 69, 0},  // 0.7f is just below 0.7
      {"TopNum", "11", 0x104010A, 11, 0x1020401F},
      {"MaxObjNum", "0", 0x1040101, 0, 0x10204016},
      {"WidthEnable", "yes", 0x1040108, 1, 0},
      {"MinHeight", "3", 0x1040106, 3, 0},
      {"SortObjectMode", "4", 0x104010B, 4, 0x10204020},
      {"OutRoiFilterEnable", "False", 0x104010C, 0, 0},
      {"MinEdgeScore", "0.55", 0x104010D, 55, 0},
      {"ResizeType", "9", 0x104010A, 1, 0},  // kept only: TopNum stays 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Loaded t;
    ASSERT_EQ(t.rig.Set(c.name, c.value), 0);  // nothing is checked when set
    EXPECT_EQ(t.rig.Run(), c.status);
    const ZRKCNN_CHAR_DETECT_KEY_LIST& l = t.rig.module->LastKeys();
    ASSERT_EQ(l.count, 13);
    // Changing one setting still sends the whole list: 13 keys in rising order without gaps,
    // 0x1040101 to 0x104010D.
    for (int32_t k = 0; k < 13; ++k) EXPECT_EQ(l.pairs[k].key, 0x1040101 + k);
    // The list is kept even when it was refused, so the value sent can be checked for the failing
    // cases too.
    EXPECT_EQ(KeyValue(*t.rig.module, c.key), c.sent);
    // A refused list ends the run before any output.
    if (c.status != 0) {
      EXPECT_EQ(t.rig.OutCount("ModuStatus"), 0);
    }
  }
}

TEST(SingleCharRun, FontFilterEntries) {
  struct Case {
    const char* info;
    int32_t status, count;
  };
  // One filter entry is expected per code, repeats included. Text that is not a number is refused,
  // and so is 6, a number that is no accepted code.
  const Case cases[] = {{"1,1,7,3", 0, 4}, {"1,x", (int32_t)0xE0000001, 0}, {"6", (int32_t)0xE0000001, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Loaded t;
    ASSERT_EQ(t.rig.Set("FontFilterEnable", "True"), 0);
    ASSERT_EQ(t.rig.Set("FontFilterInfo", c.info), 0);
    // The filter text is taken as it is when set; a bad entry shows up only as the status of the
    // run.
    EXPECT_EQ(t.rig.Run(), c.status);
    if (c.status != 0) continue;
    const ZRKCNN_CHAR_DETECT_PROC_IN& in = t.rig.module->LastProcIn();
    ASSERT_EQ(in.filter_count, c.count);
    // Code 1 sets the ten lowest bits, and the repeated code fills a second position instead of
    // being merged with the first.
    EXPECT_EQ(in.filters[0].word0, 0x3FFu);
    EXPECT_EQ(in.filters[1].word0, 0x3FFu);
    EXPECT_EQ(in.filters[2].word0, 0u);
    // Code 7 sets a single bit, bit 33 of the second word, and leaves the first word empty.
    EXPECT_EQ(in.filters[2].word1, 0x200000000u);
    // Code 3 sets bits 10 to 31, so it shares no bit with code 1.
    EXPECT_EQ(in.filters[3].word0, 0xFFFFFFC00u);
    EXPECT_EQ(in.filters[3].word1, 0u);
  }
  // More codes than positions: the first 100 are used.
  Loaded t;
  std::string many = "1";
  // Builds 130 codes in all, 30 more than are used; the surplus is dropped without an error.
  for (int k = 1; k < 130; ++k) many += ",2";
  ASSERT_EQ(t.rig.Set("FontFilterEnable", "True"), 0);
  ASSERT_EQ(t.rig.Set("FontFilterInfo", many), 0);
  ASSERT_EQ(t.rig.Run(), 0);
  EXPECT_EQ(t.rig.module->LastProcIn().filter_count, 100);
  // Filters off: none sent, whatever the text.
  ASSERT_EQ(t.rig.Set("FontFilterEnable", "False"), 0);
  ASSERT_EQ(t.rig.Run(), 0);
  // The 130 codes are still stored at this point, so the count of 0 comes from the switch alone.
  EXPECT_EQ(t.rig.module->LastProcIn().filter_count, 0);
}

TEST(SingleCharRun, JudgementOfLinesAndCharacters) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    int32_t status, lineStatus, mark;
  };
  // The three numbers are the module status, the line status and the character mark. Verification
  // with no class chosen admits nothing, and a user list overrules the digit switch. A line count
  // out of range fails only the module status: one line against limits 2 to 3 gives 0, 1, 1.
  const Case cases[] = {
      {"no limits", {}, 1, 1, 1},
      {"verify without classes", {{"VerifyEnable", "True"}}, 0, 0, 0},
      {"verify digits", {{"VerifyEnable", "True"}, {"NumVerifyEnable", "True"}}, 1, 1, 1},
      {"verify capitals", {{"VerifyEnable", "True"}, {"BigAlphabetVerify", "True"}}, 0, 0, 0},
      {"user list decides",
       {{"VerifyEnable", "True"}, {"NumVerifyEnable", "True"}, {"UserStringVerify", "True"},
        {"UserString", "AB"}},
       0, 0, 0},
      {"user list admits",
       {{"VerifyEnable", "True"}, {"UserStringVerify", "True"}, {"UserString", "12"}}, 1, 1, 1},
      {"score inside",
       {{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.5"}, {"ScoreLimitHigh", "1"}}, 1, 1, 1},
      {"score below",
       {{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.95"}, {"ScoreLimitHigh", "1"}}, 0, 0, 0},
      {"score above",
       {{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0"}, {"ScoreLimitHigh", "0.85"}}, 0, 0, 0},
      {"count outside",
       {{"NumLimitEnable", "True"}, {"NumLimitLow", "2"}, {"NumLimitHigh", "3"}}, 0, 1, 1},
      {"count inside",
       {{"NumLimitEnable", "True"}, {"NumLimitLow", "1"}, {"NumLimitHigh", "1"}}, 1, 1, 1},
      {"font filter refuses",
       {{"FontFilterEnable", "True"}, {"FontFilterInfo", "3,3,3,3,3,3,3,3"}}, 0, 0, 0},
      {"font filter admits",
       {{"FontFilterEnable", "True"}, {"FontFilterInfo", "1,1,1,1,1,1,1,1"}}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded t;
    for (const auto& p : c.params) ASSERT_EQ(t.rig.Set(p.first, p.second), 0) << p.first;
    // A failed judgement is not a failed run: the call returns 0 and the verdict is found in the
    // outputs alone.
    ASSERT_EQ(t.rig.Run(), 0);
    EXPECT_EQ(t.rig.OutInt("ModuStatus"), c.status);
    EXPECT_EQ(t.rig.OutInt("TextLineStatus"), c.lineStatus);
    // The characters of a judged line are output whatever the verdict.
    EXPECT_EQ(t.rig.OutCount("Text"), 8);
    if (c.mark >= 0) {
      EXPECT_EQ(t.rig.OutInt("MarkStatus", 0), c.mark);
    }
  }
}

TEST(SingleCharRun, ScoreExactlyAtEitherLimitPasses) {
  Loaded t;
  ASSERT_EQ(t.rig.Run(), 0);
  char score[32];
  // The limit has to travel as text. Six decimals are enough here: 0.9f prints as 0.900000, which
  // parses back to the same float, so limit and score meet exactly.
  snprintf(score, sizeof(score), "%f", t.rig.OutFloat("TextConf"));
  for (const char* end : {"ScoreLimitLow", "ScoreLimitHigh"}) {
    SCOPED_TRACE(end);
    Loaded u;
    ASSERT_EQ(u.rig.Set("ScoreLimitEnable", "True"), 0);
    // Only the end under test gets the measured score. The other stays at 0 or 1, so it cannot
    // decide the result.
    ASSERT_EQ(u.rig.Set("ScoreLimitLow", strcmp(end, "ScoreLimitLow") == 0 ? score : "0"), 0);
    ASSERT_EQ(u.rig.Set("ScoreLimitHigh", strcmp(end, "ScoreLimitHigh") == 0 ? score : "1"), 0);
    ASSERT_EQ(u.rig.Run(), 0);
    EXPECT_EQ(u.rig.OutInt("TextLineStatus"), 1);
  }
}

TEST(SingleCharRun, OutputIndicesOverLinesAndCandidates) {
  Loaded t;
  ASSERT_EQ(t.rig.Set("MaxObjNum", "2"), 0);
  ASSERT_EQ(t.rig.Set("TopNum", "3"), 0);
  // Below the smallest class probability, 0.1, so all three candidates of a line stay in.
  ASSERT_EQ(t.rig.Set("MinScore", "0.05"), 0);
  ASSERT_EQ(t.rig.Set("SortObjectMode", "2"), 0);
  ASSERT_EQ(t.rig.Run(), 0);
  ASSERT_EQ(t.rig.OutInt("TextLineNum"), 2);
  EXPECT_EQ(t.rig.OutCount("Text"), 16);  // characters run on over the lines
  EXPECT_NEAR(t.rig.OutFloat("StringCenterY", 0), 8, 0.5);
  // Index 8 is the first character of the second line. Four lines over 64 pixels are 16 high, so
  // the centres are at 8 and 24.
  EXPECT_NEAR(t.rig.OutFloat("StringCenterY", 8), 24, 0.5);
  EXPECT_EQ(t.rig.OutCount("RoiSeq"), 6);
  // The index is line * TopNum + candidate, both from 0: the second line's third candidate, "2-3",
  // is at 1 * 3 + 2 = 5.
  const char* seq[] = {"1-1", "1-2", "1-3", "2-1", "2-2", "2-3"};
  // Candidates are ranked by probability: 0.9 for "2", 0.2 for "1" and 0.1 for "0".
  const char* info[] = {"22222222", "11111111", "00000000"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(t.rig.OutText("RoiSeq", k), seq[k]);
    EXPECT_EQ(t.rig.OutText("StringInfo", k), info[k % 3]);
    EXPECT_EQ(t.rig.OutInt("CharNum", k), 8);
  }
  EXPECT_EQ(t.rig.OutCount("TextBoxCenterY"), 2);
  EXPECT_NEAR(t.rig.OutFloat("TextBoxCenterY", 1), 24, 1.0);

  // Candidates below MinScore leave their indices unwritten.
  ASSERT_EQ(t.rig.Set("MinScore", "0.15"), 0);
  ASSERT_EQ(t.rig.Run(), 0);
  // 0.15 removes only the 0.1 candidate. The second line still starts at index 3, so the gaps are
  // at 2 and 5 and the entries do not close up.
  EXPECT_EQ(t.rig.OutText("RoiSeq", 3), "2-1");
  EXPECT_EQ(t.rig.OutText("RoiSeq", 4), "2-2");
  EXPECT_EQ(t.rig.OutText("RoiSeq", 5), "<none>");
  EXPECT_EQ(t.rig.OutText("RoiSeq", 2), "<none>");
}

TEST(SingleCharRun, ModelsLoadedWhileRunsGoOn) {
  Loaded t;
  zrk_test::CharNetSpec other = PlantedSpec();
  other.class_probs = {0.1f, 0.8f, 0.2f};
  const std::string paths[2] = {t.scratch.Model(PlantedSpec(), "a.bin"),
                                t.scratch.Model(other, "b.bin")};
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  // The thread works on this function's locals by reference, so it has to be joined before they go
  // out of scope.
  std::thread loader([&] {
    for (int k = 0; !stop; ++k) {
      EXPECT_EQ(t.rig.Set("LoadModelPath", paths[k % 2]), 0);
      ++loads;
      std::this_thread::yield();
    }
  });
  // Runs go on until both models were loaded at least once among them.
  for (int k = 0; k < 30 || loads < 2; ++k) {
    ASSERT_EQ(t.rig.Run(), 0);
    const std::string text = t.rig.OutText("StringInfo");
    // Each run must read wholly from one model; a mixture of digits would mean that the model
    // changed in the middle of a run.
    EXPECT_TRUE(text == "22222222" || text == "11111111") << text;
  }
  stop = true;
  loader.join();
  // The last model loaded is the one the next run uses.
  const std::string last = t.rig.Get("LoadModelPath");
  ASSERT_EQ(t.rig.Run(), 0);
  EXPECT_EQ(t.rig.OutText("StringInfo"), last == paths[1] ? "11111111" : "22222222");
}

TEST(SingleCharRun, NoLineFoundEndsWithStatusZero) {
  zrk_test::CharNetSpec spec = PlantedSpec();
  spec.class_probs = {0.1f, 0.2f, 0.3f};  // nothing above the 0.5 threshold
  Loaded t(spec);
  ASSERT_EQ(t.rig.Run(), 0);
  // Finding nothing is a completed run: the status and a line count of 0 are written, whereas a
  // failed run leaves the outputs empty.
  EXPECT_EQ(t.rig.OutInt("ModuStatus"), 0);
  EXPECT_EQ(t.rig.OutInt("TextLineNum"), 0);
  EXPECT_EQ(t.rig.OutCount("Text"), 0);
}

}  // namespace
