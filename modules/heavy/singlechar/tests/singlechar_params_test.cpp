// Parameter texts of the single-character module, the font-filter codes and
// the character verification.
#include <gtest/gtest.h>

#include <string>

#include "modules/heavy/singlechar/tests/singlechar_rig.h"

namespace {

using sc_test::Rig;

// Drives the module's parameters as the host does, by name and text, and calls the font-filter and
// verification functions directly. Most tests run a table of cases against a Rig, whose Set and
// Get reach SetParam and GetParam and whose Get can also take a buffer length and give back the
// status. Where a case needs construction defaults, it gets a rig of its own, so that no earlier
// value leaks in.
TEST(SingleCharParams, TextRulesOfEachKind) {
  struct Case {
    const char* name;
    const char* value;  // null: read the construction default
    // The text read back, which may differ in form from the one set: "0.29" returns as "0.290000".
    const char* read;
  };
  const Case cases[] = {
      {"AlogrithmVersion", nullptr, "V1.0.0"},
      {"MinScore", nullptr, "0.500000"},
      {"MaxOverlap", nullptr, "0.500000"},
      {"MinEdgeScore", nullptr, "1.000000"},
      {"ResizeType", nullptr, "3"},
      {"MaxWidth", nullptr, "4000"},
      {"SortObjectMode", nullptr, "3"},
      {"OutRoiFilterEnable", nullptr, "True"},
      {"NumLimitEnable", nullptr, "False"},
      {"LoadModelPath", nullptr, ""},
      // Only "False" turns these off ...
      {"NumLimitEnable", "false", "True"},
      {"ScoreLimitEnable", "0", "True"},
      {"WidthEnable", "False", "False"},
      {"SaveModelDataEnable", "yes", "True"},
      // ... and only "True" turns these on.
      {"FontFilterEnable", "true", "False"},
      {"FontFilterEnable", "True", "True"},
      {"NumVerifyEnable", "True", "True"},
      {"BigAlphabetVerify", "TRUE", "False"},
      {"UserStringVerify", "True", "True"},
      {"MaxObjNum", "17", "17"},
      {"MinScore", "0.29", "0.290000"},
      {"ScoreLimitLow", "-2.5", "-2.500000"},
      {"NumLimitHigh", "42", "42"},
      {"FontFilterNum", "5", "5"},
      {"FontFilterInfo", "1,2,3", "1,2,3"},
      {"UserString", "AB", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "<default>"));
    Rig rig;
    if (c.value != nullptr) {
      // Spellings such as "false", "0" or "TRUE" are accepted with status 0 too; they merely count
      // as neither "False" nor "True".
      EXPECT_EQ(rig.Set(c.name, c.value), 0);
    }
    EXPECT_EQ(rig.Get(c.name), c.read);
  }
}

// A number whose whole text is not one is refused as the detection
// algorithms refuse theirs, and the value in use stays.
TEST(SingleCharParams, NumbersThatDoNotParseAreRefusedAndKeepTheValue) {
  // The texts cover trailing characters, empty text, a fraction for an integer, a value beyond 32
  // bits and "nan".
  const struct {
    const char* name;
    std::string value;
    // The construction default, since the rig is new for each case.
    const char* kept;
  } cases[] = {
      {"MinScore", "abc", "0.500000"},     {"MinScore", "", "0.500000"},
      {"MinScore", "0.3\x01", "0.500000"}, {"MinScore", "0.3 ", "0.500000"},
      {"MaxObjNum", "1.5", "1"},           {"MaxObjNum", "many", "1"},
      {"MaxObjNum", "", "1"},              {"MaxObjNum", "7\x7f", "1"},
      {"MaxObjNum", "99999999999", "1"},   {"MaxWidth", "12abc", "4000"},
      {"TopNum", "\x02", "1"},             {"MaxOverlap", "nan", "0.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Rig rig;
    // The number parser's own status, which SetParam returns unchanged.
    EXPECT_EQ(rig.Set(c.name, c.value), (int32_t)0x80100008);
    EXPECT_EQ(rig.Get(c.name), c.kept);
  }
  Rig rig;
  // Negative numbers and exponents are whole numbers of text too, and SetParam sets no narrower
  // range.
  EXPECT_EQ(rig.Set("MaxObjNum", "-3"), 0);
  EXPECT_EQ(rig.Get("MaxObjNum"), "-3");
  EXPECT_EQ(rig.Set("MinScore", "2.5e-1"), 0);
  EXPECT_EQ(rig.Get("MinScore"), "0.250000");
}

// Four switches write to one word, so a careless assignment in place of a bit operation would lose
// the others.
TEST(SingleCharParams, ClassSwitchesShareOneFlagWord) {
  Rig rig;
  for (const char* n : {"NumVerifyEnable", "SmallAlphabetVerify", "BigAlphabetVerify",
                        "SpecialCharVerify"})
    ASSERT_EQ(rig.Set(n, "True"), 0);
  // Clears one bit from the middle; the three around it must still read True.
  ASSERT_EQ(rig.Set("SmallAlphabetVerify", "False"), 0);
  EXPECT_EQ(rig.Get("NumVerifyEnable") + rig.Get("SmallAlphabetVerify") +
                rig.Get("BigAlphabetVerify") + rig.Get("SpecialCharVerify"),
            "TrueFalseTrueTrue");
}

TEST(SingleCharParams, StatusesAndBounds) {
  Rig rig;
  EXPECT_EQ(rig.Set("AlogrithmVersion", "V2"), (int32_t)0xE0000007);
  EXPECT_EQ(rig.Set("NoSuchName", "1"), (int32_t)0xE000030D);
  // Null names and null texts are refused before any name is compared.
  EXPECT_EQ(rig.module->SetParam(nullptr, "1", 1), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module->SetParam("MaxObjNum", nullptr, 0), (int32_t)0xE0000001);
  char small[8];
  uint32_t len = 0;
  EXPECT_EQ(rig.module->GetParam(nullptr, small, 8, &len), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module->GetParam("MaxObjNum", nullptr, 8, &len), (int32_t)0xE0000001);
  int32_t status = 0;
  rig.Get("NoSuchName", 64, &status);
  // A name unknown to the module goes on to the base, whose status comes back.
  EXPECT_EQ(status, (int32_t)0xE000030D);
  EXPECT_EQ(rig.Set("RoiSelect", "anything"), 0);
  // The eight 0x7f bytes are the rig's fill coming back: GetParam returned 0 without writing to
  // the buffer.
  EXPECT_EQ(rig.Get("RoiSelect", 8, &status), "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f");
  EXPECT_EQ(status, 0);

  // Texts are cut to the caller's buffer, never written past it.
  EXPECT_EQ(rig.Get("AlogrithmVersion", 3), "V1");
  EXPECT_EQ(rig.Get("MinScore", 4), "0.5");
  EXPECT_EQ(rig.Get("OutRoiFilterEnable", 3), "Tr");

  // FontFilterInfo must fit whole with its terminator.
  ASSERT_EQ(rig.Set("FontFilterInfo", "1,1,7,3"), 0);
  // Seven characters and a terminator need 8 bytes; unlike the texts above, this one is refused,
  // not cut.
  rig.Get("FontFilterInfo", 7, &status);
  EXPECT_EQ(status, (int32_t)0xE0000012);
  EXPECT_EQ(rig.Get("FontFilterInfo", 8), "1,1,7,3");

  // UserString keeps 255 characters.
  ASSERT_EQ(rig.Set("UserString", std::string(300, 'x')), 0);
  EXPECT_EQ(rig.Get("UserString", 1024), std::string(255, 'x'));
  // A shorter text after a long one must leave none of the old characters behind.
  ASSERT_EQ(rig.Set("UserString", "AB"), 0);
  EXPECT_EQ(rig.Get("UserString"), "AB");
}

// Follows the model path through a good file, refusals and removal, watching path and size
// together.
TEST(SingleCharParams, ModelPathLengthsAndFiles) {
  sc_test::Scratch scratch;
  const std::string model = scratch.Model(sc_test::PlantedSpec());
  Rig rig;
  ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
  // Setting the path already reads the file, so the size is known and the flag is raised before
  // any run.
  EXPECT_EQ(rig.module->ReloadFlag(), 1u);
  EXPECT_GT(rig.module->ModelSize(), 0u);
  const uint32_t size = rig.module->ModelSize();

  // 780 characters are still a path (that names no file); 781 are refused.
  std::string p780 = "/" + std::string(779, 'a');
  EXPECT_EQ(rig.Set("LoadModelPath", p780), (int32_t)0xE0000201);
  EXPECT_EQ(rig.Set("LoadModelPath", p780 + "a"), (int32_t)0xE0000001);
  // An empty file is refused; either refusal keeps the model in use.
  const std::string empty = scratch.dir.Write("empty.bin", {});
  EXPECT_EQ(rig.Set("LoadModelPath", empty), (int32_t)0xE0000204);
  EXPECT_EQ(rig.Get("LoadModelPath"), model);
  EXPECT_EQ(rig.module->ModelSize(), size);

  int32_t status = 0;
  // A buffer as long as the path has no room for the terminator; the status here is 0xE0000001,
  // not the 0xE0000012 that FontFilterInfo gives.
  rig.Get("LoadModelPath", static_cast<int32_t>(model.size()), &status);
  EXPECT_EQ(status, (int32_t)0xE0000001);
  EXPECT_EQ(rig.Get("LoadModelPath", static_cast<int32_t>(model.size()) + 1), model);

  // An empty path is no error: it drops the model and its bytes.
  ASSERT_EQ(rig.Set("LoadModelPath", ""), 0);
  EXPECT_EQ(rig.Get("LoadModelPath"), "");
  EXPECT_EQ(rig.module->ModelSize(), 0u);
}

// Init reads defaults from an XML file in the host's folder, but not when the module is created
// for loading a solution.
TEST(SingleCharParams, DefaultsFromTheHostFileUnlessCreatedForALoad) {
  tool_test::ScratchDir cfg;
  // The file is named after the program that holds the module code here.
  const std::string xml = WideToUtf8(GetAlgorithmXmlName().c_str());
  std::ofstream(cfg.path() + "/" + xml)
      << "<ModuleConfig><Param Name=\"MaxObjNum\" Value=\"9\"/>"
         "<Param Name=\"FontFilterEnable\" Value=\"True\"/>"
         "<Param Name=\"AlogrithmVersion\" Value=\"V9\"/></ModuleConfig>";
  struct Case {
    int32_t cause;
    const char* dir;
    const char* maxObj;
  };
  // Cause 1 with the file gives 9; cause 2, the load, and a folder that does not exist both keep
  // the built-in 1.
  const Case cases[] = {{1, cfg.path().c_str(), "9"}, {2, cfg.path().c_str(), "1"}, {1, "/no/such", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cause) + " " + c.dir);
    Rig rig(7, c.cause, c.dir);
    // SetParam refuses the file's AlogrithmVersion as read-only, yet Init still succeeds and the
    // other entries count.
    EXPECT_EQ(rig.init, 0);  // a refused entry is not looked at
    EXPECT_EQ(rig.Get("MaxObjNum"), c.maxObj);
    EXPECT_EQ(rig.Get("FontFilterEnable"), c.maxObj[0] == '9' ? "True" : "False");
    EXPECT_EQ(rig.Get("AlogrithmVersion"), "V1.0.0");
  }
  // The host's answers are the host's: an id it cannot give ends Init.
  void* handle = OvHost_CreateModuleHandle(7, 1, nullptr);
  // Built without a rig, so that Init can be called by hand after a failure has been planted.
  singlechar::CMyAlgorithmManager m;
  m.m_hModule = handle;
  OvHost_InjectStatus("OV_M_GetModuleId", nullptr, 1, (int32_t)0xE0000001);
  EXPECT_EQ(m.Init(), (int32_t)0xE0000001);
  // A cause that cannot be had, unlike the id, does not stop Init.
  OvHost_InjectStatus("OV_M_GetCreateModuleCause", nullptr, 1, (int32_t)0xE0000001);
  EXPECT_EQ(m.Init(), 0);
  OvHost_ClearInjections();
  OvHost_DestroyModuleHandle(handle);
}

// Each code becomes two masks. The first has 62 bits: digits at 0 to 9, then two runs of 26
// letters at 10 to 35 and 36 to 61. The second has 33 bits for the remaining characters.
TEST(SingleCharFontFilter, Codes) {
  struct Case {
    const char* code;
    int32_t status;
    uint64_t chars, classes;
  };
  // After "6:" stands a hexadecimal mask of up to 32 digits. Bits 0 to 61 go straight to the first
  // mask, as A = 1010 gives bits 1 and 3. Higher bits go to the second in an order of their own:
  // 62 lands at 12, 63 at 21, 64 at 5.
  const Case cases[] = {
      {"0", 0, 0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},
      {"1", 0, 0x3FF, 0},
      {"2", 0, 0x3FFFFFFFFFFFFC00ull, 0},
      {"3", 0, 0xFFFFFFC00ull, 0},
      {"4", 0, 0x3FFFFFF000000000ull, 0},
      {"5", 0, 0, 0x1FFFFFFFFull},
      {"7", 0, 0, 1},
      {"6:1", 0, 1, 0},                           // the digit "0" only
      {"6:A", 0, 1ull << 1 | 1ull << 3, 0},       // "1" and "3"
      {"6:4000000000000000", 0, 0, 1ull << 12},   // bit 62: "!"
      {"6:8000000000000001", 0, 1, 1ull << 21},   // bit 63: '"'
      {"6:1" "0000000000000000", 0, 0, 1ull << 5},          // bit 64: "#"
      {"6:20000000" "0000000000000000", 0, 0, 1ull << 32},  // bit 93: "~"
      {"6:zz", 0, 0, 0},                          // unreadable: nothing
      {"6", (int32_t)0xE0000001, 0, 0},
      {"6:" "123456789abcdef0123456789abcdef01", (int32_t)0xE0000001, 0, 0},
      {"8", (int32_t)0xE0000001, 0, 0},
      {"", (int32_t)0xE0000001, 0, 0},
      {"11", (int32_t)0xE0000001, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The odd starting value shows that a good code sets both masks outright instead of adding
    // bits to what was there.
    uint64_t chars = 77, classes = 77;
    EXPECT_EQ(singlechar::ConvertToFontFilter(c.code, &chars, &classes), c.status);
    // The masks are not checked after a refusal, so callers should not count on their content
    // then.
    if (c.status != 0) continue;
    EXPECT_EQ(chars, c.chars);
    EXPECT_EQ(classes, c.classes);
  }
  uint64_t a = 0, b = 0;
  EXPECT_EQ(singlechar::ConvertToFontFilter(nullptr, &a, &b), (int32_t)0xE0000001);
}

// The last 16 digits form bits 0 to 63 and the 16 before them bits 64 and up, so a wrong split
// would move "#" to another place.
TEST(SingleCharFontFilter, ThirtyTwoDigitsSplitIntoHighAndLowHalves) {
  uint64_t chars = 0, classes = 0;
  // High half 1 (bit 64, "#"), low half with bits 0 and 62 ("0" and "!").
  ASSERT_EQ(singlechar::ConvertToFontFilter("6:00000000000000014000000000000001", &chars,
                                            &classes),
            0);
  EXPECT_EQ(chars, 1u);
  EXPECT_EQ(classes, (1ull << 5) | (1ull << 12));
}

// Runs nine characters, two per class and three others, through the check and writes the verdicts
// as a row of 0 and 1.
TEST(SingleCharVerify, CharacterVerdicts) {
  struct Case {
    uint32_t enable, flags;
    const char* user;
    // One digit per character in order: "110011000" passes 0, 9, A and Z and fails the rest.
    const char* good;  // of "09azAZ-# "
  };
  // The flags are 0x1 for digits, 0x10 for small letters, 0x100 for capitals, 0x1000 for the
  // others including the space, and 0x10000 for the user list.
  const Case cases[] = {
      {0, 0, "", "111111111"},           // off: everything passes
      {2, 0, "", "111111111"},           // only 1 turns it on
      {1, 0, "", "000000000"},           // on without classes: nothing passes
      {1, 0x1, "", "110000000"},
      {1, 0x10, "", "001100000"},
      {1, 0x100, "", "000011000"},
      {1, 0x1000, "", "000000111"},
      {1, 0x1 | 0x100, "", "110011000"},
      {1, 0x10000 | 0x1, "AZ", "000011000"},  // the user list alone decides
      {1, 0x10000 | 0x1, "", "110000000"},    // an empty list falls back to the classes
      {1, 0x1, "AZ", "110000000"},            // a list without its switch is not used
  };
  const std::string chars = "09azAZ-# ";
  for (const Case& c : cases) {
    // Starts zeroed, so the copy below, one byte short of the array, is always terminated.
    singlechar::VerifyRecord r{};
    r.nEnable = c.enable;
    r.nClassFlags = c.flags;
    strncpy(r.szUserString, c.user, sizeof(r.szUserString) - 1);
    std::string got;
    for (char ch : chars) got += singlechar::CheckCharByFontFilter(ch, &r) ? '1' : '0';
    EXPECT_EQ(got, c.good) << c.enable << " " << std::hex << c.flags << " " << c.user;
  }
}

}  // namespace
