#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/cr_text.h"
#include "modules/heavy/codereader/standin/symbol_verify_standin.h"
#include "modules/heavy/frame/alg_common.h"
#include "vendor/ovmodule/ov_host_api.h"

using namespace code_recg_modu;

namespace {

// A module with host handles and result pools laid as the run lays them.
struct Fixture {
  // Declared first and so destroyed last, after the destructor body has released its buffers and
  // the host handles.
  CMyAlgorithmManager m;
  void* module = OvHost_CreateModuleHandle(7, 0, nullptr);
  void* out = OvHost_CreateOutput();
  Fixture() {
    m.m_hModule = module;
    auto& b = m.m_stRecgBuf;
    // The pools come from the module's own allocator because DeleteModuBuf, called by the
    // destructor, releases them.
    b.text_pool = static_cast<char*>(AlgCommon_MemMalloc(kModuTextPoolBytes, 128));
    b.element_pool = static_cast<uint8_t*>(AlgCommon_MemMalloc(kModuElementPoolBytes, 128));
    b.results = static_cast<CodeRecgResult*>(AlgCommon_MemMalloc(kModuResultTableBytes, 128));
    b.debug_pool = static_cast<uint8_t*>(AlgCommon_MemMalloc(kModuDebugPoolBytes, 128));
    memset(b.text_pool, 0, kModuTextPoolBytes);
    memset(b.results, 0, kModuResultTableBytes);
    for (int i = 0; i < kModuMaxCodes; ++i) {
      // Each code has 256 bytes of text, which is 255 characters and a terminator, and 1024 bytes
      // of symbols, which is room for 256 values. Code 3, for example, has its text at byte 768
      // and its symbols at byte 3072.
      b.results[i].text = b.text_pool + 256 * i;
      b.results[i].symbols = reinterpret_cast<int32_t*>(b.element_pool + 1024 * i);
    }
  }
  // The buffers go first, then the memory count is read while the module handle still exists.
  ~Fixture() {
    m.DeleteModuBuf(&m.m_stRecgBuf, &m.m_stGradeBuf);
    EXPECT_EQ(OvHost_OutstandingAlgMemory(module), 0);
    OvHost_DestroyOutput(out);
    OvHost_DestroyModuleHandle(module);
  }
  // Fills slot i with a code in an upright box 40 wide and 20 high, its corners running round from
  // x0,y0. The text is copied to wherever the slot's pointer leads, with no length check, so it
  // must fit there with its terminator. Only the fields set here change; symbol_count, for
  // instance, is left to the test.
  void Add(int i, int kind, const char* text, int x0 = 10, int y0 = 20) {
    CodeRecgResult& r = m.m_stRecgBuf.results[i];
    r.kind = kind;
    strcpy(r.text, text);
    r.text_length = (int32_t)strlen(text);
    r.corner[0] = {x0, y0};
    r.corner[1] = {x0 + 40, y0};
    r.corner[2] = {x0 + 40, y0 + 20};
    r.corner[3] = {x0, y0 + 20};
    r.angle = 3;
    r.module_10 = 25;
  }
  int32_t Int(const char* name, int idx) {
    // A value no test expects, so a read that wrote nothing cannot pass as a result.
    int32_t v = -999;
    EXPECT_EQ(OvHost_OutputGetInt(out, name, idx, &v), 0) << name << "[" << idx << "]";
    return v;
  }
  float Float(const char* name, int idx) {
    float v = -999;
    EXPECT_EQ(OvHost_OutputGetFloat(out, name, idx, &v), 0) << name << "[" << idx << "]";
    return v;
  }
  std::string Str(const char* name, int idx) {
    const char* t = nullptr;
    EXPECT_EQ(OvHost_OutputGetString(out, name, idx, &t), 0) << name;
    return t ? t : "";
  }
  bool Has(const char* name) {
    OvHostOutputInfo info{};
    return OvHost_OutputFind(out, name, &info) == 0;
  }
};

// The two checks differ in one row: a three-byte sequence cut off after two bytes fails the strict
// check and passes the lax one. Both accept the five-byte form that starts with F8, and both
// refuse FE and a lone continuation byte.
TEST(CodeRecgModuText, Utf8TestsTable) {
  const struct {
    const char* text;
    bool strict, lax;
  } cases[] = {
      {"plain", true, true},         {"\xC3\xA9t\xC3\xA9", true, true},
      {"\xE9t\xE9", false, false},   {"ab\xE2\x82", false, true},
      {"\xF8\x80\x80\x80\x80", true, true}, {"\xFE", false, false},
      {"\x80", false, false},        {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUtf8TextStrict(c.text), c.strict) << c.text;
    EXPECT_EQ(IsUtf8Text(c.text), c.lax) << c.text;
  }
}

// The code page is not tied to a module object, so a change would reach later tests. The test
// therefore ends by going back to the default.
TEST(CodeRecgModuText, AnsiCodePageSetting) {
  std::string out;
  EXPECT_STREQ(CodeRecgModu_GetAnsiCodePage(), "WINDOWS-1252");
  EXPECT_EQ(AnsiToUtf8("\x80 caf\xE9", &out), 0);
  // Byte 80 is the euro sign in Windows-1252, three bytes in UTF-8, and E9 is an accented e, two
  // bytes.
  EXPECT_EQ(out, "\xE2\x82\xAC caf\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8("a\x81z", &out), 0);  // undefined in the page
  // A byte with no meaning in the page becomes the replacement character U+FFFD, and the call
  // still succeeds.
  EXPECT_EQ(out, "a\xEF\xBF\xBDz");
  EXPECT_EQ(CodeRecgModu_SetAnsiCodePage("ISO-8859-1"), 0);
  EXPECT_EQ(AnsiToUtf8("\x80", &out), 0);
  // The same byte 80 is the control character U+0080 in ISO-8859-1, so the result shows that the
  // new page is in use.
  EXPECT_EQ(out, "\xC2\x80");
  EXPECT_EQ(CodeRecgModu_SetAnsiCodePage("NO-SUCH-PAGE"), (int32_t)0xE0000001);
  // A refused name must leave the page set before it in force.
  EXPECT_STREQ(CodeRecgModu_GetAnsiCodePage(), "ISO-8859-1");
  // Null selects the default page again.
  EXPECT_EQ(CodeRecgModu_SetAnsiCodePage(nullptr), 0);
  EXPECT_STREQ(CodeRecgModu_GetAnsiCodePage(), "WINDOWS-1252");
}

// Two separate judgements meet in the module status. The count limit affects the status alone: one
// code against limits left unset gives status 0 while its verdict stays 1. The text check gives a
// verdict for each code, and one failed code is enough to clear the status. With the check enabled
// but no character class or string chosen, every code fails.
TEST(CodeRecgModuJudge, LimitsAndFiltersTable) {
  const struct {
    const char* what;
    // Unused pairs are null, and the loop that sets the parameters skips them.
    const char* params[6][2];
    const char* texts[2];
    int n;
    uint32_t status;
    uint8_t verdict[2];
  } cases[] = {
      {"no limits", {}, {"AB12", "x"}, 2, 1, {1, 1}},
      {"count limit 0..0", {{"NumLimitEnable", "True"}}, {"AB12"}, 1, 0, {1}},
      {"count limit 1..2",
       {{"NumLimitEnable", "True"}, {"NumLimitLow", "1"}, {"NumLimitHigh", "2"}},
       {"AB12", "x"}, 2, 1, {1, 1}},
      {"no class bit", {{"VerifyEnable", "True"}}, {"AB12", "x"}, 2, 0, {0, 0}},
      {"digits and upper",
       {{"VerifyEnable", "True"}, {"NumVerifyEnable", "True"}, {"BigAlphabetVerify", "True"}},
       {"AB12", "x"}, 2, 0, {1, 0}},
      {"user string",
       {{"VerifyEnable", "True"}, {"UserStringVerify", "True"}, {"UserString", "x"}},
       {"AB12", "x"}, 2, 0, {0, 1}},
      {"Latin-1 judged converted",
       {{"VerifyEnable", "True"}, {"UserStringVerify", "True"}, {"UserString", "caf\xC3\xA9"}},
       {"caf\xE9"}, 1, 1, {1}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& p : c.params)
      if (p[0]) {
        ASSERT_EQ(f.m.SetParam(p[0], p[1], (int32_t)strlen(p[1])), 0);
      }
    for (int i = 0; i < c.n; ++i) f.Add(i, 2, c.texts[i]);
    // The status starts as good, so a 0 afterwards is the work of LimitJudge.
    f.m.m_nModuStatus = 1;
    _CODE_RECG_MODU_OUTPUT o{c.n, 1, 0, 0.f};
    // A code that fails its limits is a normal outcome, not an error, so the call returns 0 in
    // every row.
    EXPECT_EQ(f.m.LimitJudge(&o), 0);
    EXPECT_EQ(f.m.m_nModuStatus, c.status) << c.what;
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(f.m.m_stRecgBuf.verdict[i], c.verdict[i]) << c.what;
  }
}

TEST(CodeRecgModuOutput, CodeOutputs) {
  Fixture f;
  f.Add(0, 2, "caf\xE9");   // Latin-1: converted
  f.Add(1, 128, "12345", 100, 200);
  f.Add(2, 77, "?");
  f.m.m_nModuStatus = 1;
  _CODE_RECG_MODU_OUTPUT o{3, 1, 0, 12.5f};
  // The judgement has to run before the output step, which publishes the verdicts and the status
  // it leaves behind.
  ASSERT_EQ(f.m.LimitJudge(&o), 0);
  ASSERT_EQ(f.m.ProcessRecgOutput(nullptr, &o, f.out), 0);
  EXPECT_EQ(f.Int("ModuStatus", 0), 1);
  EXPECT_EQ(f.Int("CodeNum", 0), 3);
  EXPECT_EQ(f.Str("CodeStr", 0), "caf\xC3\xA9");
  EXPECT_EQ(f.Str("CodeStr", 1), "12345");
  // The host sees its own type numbers: kind 2 becomes 102, kind 128 becomes 10, and a kind
  // without a mapping, here 77, becomes 0.
  EXPECT_EQ(f.Int("CodeType", 0), 102);
  EXPECT_EQ(f.Int("CodeType", 1), 10);
  EXPECT_EQ(f.Int("CodeType", 2), 0);
  // Code 1 spans x from 100 to 140 and y from 200 to 220, hence the centre 120,210 and the size 40
  // by 20.
  EXPECT_FLOAT_EQ(f.Float("CenterX", 1), 120.f);
  EXPECT_FLOAT_EQ(f.Float("CenterY", 1), 210.f);
  EXPECT_FLOAT_EQ(f.Float("BoxWidth", 1), 40.f);
  EXPECT_FLOAT_EQ(f.Float("BoxHeight", 1), 20.f);
  // The record holds ten times the module size, so 25 is published as 2.5.
  EXPECT_FLOAT_EQ(f.Float("PPM", 0), 2.5f);
  EXPECT_FLOAT_EQ(f.Float("CodeAngle", 0), 3.f);
  OvHostOutputInfo info{};
  ASSERT_EQ(OvHost_OutputFind(f.out, "CodePosX", &info), 0);
  // Corners are written one after another, four for each code, so three codes give 12 values.
  // Index 5 is corner 1 of code 1 with x 140, and index 6 is corner 2 with y 220.
  EXPECT_EQ(info.count, 12);
  EXPECT_EQ(f.Int("CodePosX", 5), 140);
  EXPECT_EQ(f.Int("CodePosY", 6), 220);
  EXPECT_FALSE(f.Has("DebugInfoAddr"));
  OvModuleRuntimeInfo rt{};
  int32_t reports = 0;
  OvHost_GetRuntimeInfo(f.module, &rt, &reports);
  // The time in the last field of the run's summary is also reported to the host.
  EXPECT_FLOAT_EQ(rt.fAlgorithmTimeMs, 12.5f);
}

// A result whose true length passes the 255 bytes of its slot carries a cut
// text: the code and the module status say it is not a good read, the text
// output holds what arrived.
TEST(CodeRecgModuOutput, CutTextIsNeverAGoodRead) {
  const struct {
    int32_t length;
    uint8_t verdict;
  } cases[] = {{255, 1}, {256, 0}, {600, 0}, {2000, 0}};
  const std::string kept(255, 'Q');
  for (const auto& c : cases) {
    Fixture f;
    f.Add(0, 2, kept.c_str());
    f.Add(1, 1, "whole");
    // Add set the length from the copied text, which is 255, so the true length must be written
    // after it. From 256 on it exceeds what the slot can hold.
    f.m.m_stRecgBuf.results[0].text_length = c.length;
    f.m.m_nModuStatus = 1;
    _CODE_RECG_MODU_OUTPUT o{2, 1, 0, 0.f};
    ASSERT_EQ(f.m.LimitJudge(&o), 0);
    ASSERT_EQ(f.m.ProcessRecgOutput(nullptr, &o, f.out), 0);
    EXPECT_EQ(f.Int("CodeStatus", 0), c.verdict) << c.length;
    EXPECT_EQ(f.Int("CodeStatus", 1), 1) << c.length;
    // One cut text clears the status of the whole module, although the other code is still a good
    // read.
    EXPECT_EQ(f.Int("ModuStatus", 0), c.verdict) << c.length;
    EXPECT_EQ(f.Str("CodeStr", 0), kept) << c.length;
  }
}

// A slot of the module's whole-text room holds texts past 255 bytes whole:
// a good read with the whole text in the output.
TEST(CodeRecgModuOutput, WholeLongTextIsAGoodRead) {
  // The last length is the largest that leaves room for the terminator in a slot of this size.
  for (const int32_t length : {256, 600, 2000, kModuWholeTextSlot - 1}) {
    Fixture f;
    std::string text(length, 'Q');
    // The characters run from ! to z and repeat every 90, so a shifted or shortened text would not
    // compare equal.
    for (int32_t k = 0; k < length; ++k) text[k] = (char)('!' + k % 90);
    CodeRecgResult& r = f.m.m_stRecgBuf.results[0];
    // The pointer has to be moved before Add, which copies through it; the normal slot holds only
    // 255 characters.
    r.text = f.m.m_stRecgBuf.text_pool + (size_t)kModuWholeTextSlot * (kModuMaxCodes - 1);
    f.Add(0, 2, text.c_str());
    f.m.m_nModuStatus = 1;
    _CODE_RECG_MODU_OUTPUT o{1, 1, 0, 0.f};
    ASSERT_EQ(f.m.LimitJudge(&o), 0);
    ASSERT_EQ(f.m.ProcessRecgOutput(nullptr, &o, f.out), 0);
    EXPECT_EQ(f.Int("CodeStatus", 0), 1) << length;
    EXPECT_EQ(f.Int("ModuStatus", 0), 1) << length;
    EXPECT_EQ(f.Str("CodeStr", 0), text) << length;
  }
}

// With no codes the count is still written and the outputs for single codes are absent. The debug
// outputs do not depend on the count and appear because the flag is on.
TEST(CodeRecgModuOutput, DebugOutputsAndEmptyRun) {
  Fixture f;
  f.m.SetParam("DebugFlag", "True", 4);
  f.m.m_stRecgBuf.debug_state = 42;
  _CODE_RECG_MODU_OUTPUT o{0, 0, 0, 0.f};
  ASSERT_EQ(f.m.ProcessRecgOutput(nullptr, &o, f.out), 0);
  EXPECT_EQ(f.Int("CodeNum", 0), 0);
  EXPECT_FALSE(f.Has("CodeStr"));
  EXPECT_EQ(f.Int("DebugInfoState", 0), 42);
  EXPECT_EQ(f.Int("DebugInfoSize", 0), 409600);
  // The address of the debug pool is passed to the host as decimal text.
  EXPECT_EQ(f.Str("DebugInfoAddr", 0),
            std::to_string((long long)(intptr_t)f.m.m_stRecgBuf.debug_pool));
}

// Shows the order of writing: the code status goes out before the failing text and stays in the
// output, while the centre comes later and is never written. The host's own error code is returned
// unchanged.
TEST(CodeRecgModuOutput, HostFailureStopsOutputs) {
  Fixture f;
  f.Add(0, 2, "A");
  _CODE_RECG_MODU_OUTPUT o{1, 1, 0, 0.f};
  OvHost_InjectStatus("OV_M_SetString", "CodeStr", 1, (int32_t)0xE0000012);
  EXPECT_EQ(f.m.ProcessRecgOutput(nullptr, &o, f.out), (int32_t)0xE0000012);
  OvHost_ClearInjections();
  EXPECT_TRUE(f.Has("CodeStatus"));
  EXPECT_FALSE(f.Has("CenterX"));
}

// Reads one 32-bit word at a byte offset in the machine's byte order. The copy avoids an unaligned
// access; the caller must make sure that four bytes exist at that offset.
uint32_t Word(const std::vector<uint8_t>& d, size_t at) {
  uint32_t v;
  memcpy(&v, d.data() + at, 4);
  return v;
}

// Grades two 2-D codes and one 1-D code in two passes, then compares the recorded calls with the
// expected sequence, and last checks how the grades line up with the codes in the output. The Code
// 93 record is never handed to grading, so that its output entry can be checked too.
TEST(CodeRecgModuGrade, RoadAgainstStandin) {
  symbol_verify_standin_reset();
  Fixture f;
  f.m.SetParam("GradeFlag", "True", 4);
  f.m.SetParam("Mirror", "1", 1);
  f.m.SetParam("EdgeFeature", "1", 1);
  f.m.SetParam("ClassificationType", "3", 1);
  f.Add(0, 2, "QR-A");
  f.Add(1, 1, "DM-B");
  f.Add(2, 128, "C128");
  f.m.m_stRecgBuf.results[2].symbol_count = 11;
  f.Add(3, 93, "C93");
  _ALGORITHM_BASE_MODU_INPUT in;
  in.stImage.format = 1;
  in.stImage.width = 640;
  in.stImage.height = 480;
  _TDGRADE_MODU_OUTPUT g{};
  f.m.m_nModuStatus = 1;
  // Grading does not walk the results itself: this table names the entries to grade, and the count
  // passed to ProcessGradeAlg says how many of its places are valid.
  f.m.m_stGradeBuf.index[0] = 0;
  f.m.m_stGradeBuf.index[1] = 1;
  ASSERT_EQ(f.m.ProcessGradeAlg(&in, &g, 2, CODE_DIMENSION_2D), 0);
  EXPECT_EQ(OvHost_OutstandingAlgMemory(f.module), 0);  // block 1 returned
  f.m.m_stGradeBuf.index[0] = 2;
  // The second pass uses the same output structure, so the 2-D grades from the first pass must
  // survive it.
  ASSERT_EQ(f.m.ProcessGradeAlg(&in, &g, 1, CODE_DIMENSION_1D), 0);
  EXPECT_EQ(OvHost_OutstandingAlgMemory(f.module), 0);
  EXPECT_EQ(g.count_2d, 2u);
  EXPECT_EQ(g.count_1d, 1u);
  EXPECT_EQ(f.m.m_nModuStatus, 1u);

  const auto& calls = symbol_verify_standin().calls;
  // 2-D: size, create, list, (list, process) x 2; 1-D: create, list, process.
  std::vector<std::string> names;
  for (const auto& c : calls) names.push_back(c.function);
  EXPECT_EQ(names, (std::vector<std::string>{"GetMemSize", "Create", "Config", "Config", "Process",
                                             "Config", "Process", "Create", "Config", "Process"}));
  const auto& create = calls[0].data;
  EXPECT_EQ(Word(create, 0), 640u);
  EXPECT_EQ(Word(create, 8), 7u);
  EXPECT_EQ(Word(create, 12), 1u);
  // Three memory blocks in host memory are handed over at creation; the other five places of the
  // table stay empty.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(calls[1].tab_base[k], nullptr);
    EXPECT_EQ(calls[1].tab_space[k], (uint32_t)ZRK_MEM_HOST);
  }
  for (int k = 3; k < 8; ++k) EXPECT_EQ(calls[1].tab_base[k], nullptr);
  // The list is a count followed by pairs of key and value, eight bytes each. The key of entry k
  // is at 4 + 8k and its value four bytes later, so the value of entry 6 is at byte 56. The 2052
  // bytes would hold 256 pairs, of which 44 are in use.
  const auto& list = calls[2].data;
  ASSERT_EQ(calls[2].size, 2052);
  EXPECT_EQ(Word(list, 0), 44u);
  EXPECT_EQ(Word(list, 4), 0xE0001u);
  EXPECT_EQ(Word(list, 4 + 3 * 8 + 4), 1u);     // the fixed value
  EXPECT_EQ(Word(list, 4 + 6 * 8 + 4), 400u);   // standard aperture
  EXPECT_EQ(Word(list, 4 + 43 * 8), 0xE0122u);
  // QR: key 2, Mirror and EdgeFeature 0; Data Matrix: its classification key, both kept.
  EXPECT_EQ(Word(calls[3].data, 4 + 5 * 8 + 4), 0u);
  EXPECT_EQ(Word(calls[3].data, 4 + 8 * 8 + 4), 0u);
  EXPECT_EQ(calls[4].key, 2);
  EXPECT_EQ(Word(calls[5].data, 4 + 5 * 8 + 4), 1u);
  EXPECT_EQ(Word(calls[5].data, 4 + 8 * 8 + 4), 1u);
  EXPECT_EQ(calls[6].key, 3);
  ASSERT_EQ(calls[4].data.size(), 32u);
  EXPECT_EQ(Word(calls[4].data, 16), 1u);
  EXPECT_EQ(Word(calls[4].data, 20), 1u);  // standard type
  // The 2-D input carries the code's kind at byte 40 and its text at byte 72. The 1-D input
  // checked further down is laid out differently, with the text at byte 48 and the symbol count at
  // byte 568.
  EXPECT_EQ(Word(calls[4].input, 40), 2u);
  EXPECT_EQ(std::string((const char*)calls[4].input.data() + 72), "QR-A");
  EXPECT_EQ(Word(calls[6].input, 40), 1u);
  EXPECT_EQ(calls[9].key, 3);
  EXPECT_EQ(Word(calls[9].data, 20), 3u);
  EXPECT_EQ(Word(calls[9].input, 40), 3u);
  EXPECT_EQ(Word(calls[9].input, 568), 11u);
  EXPECT_EQ(std::string((const char*)calls[9].input.data() + 48), "C128");

  // Grade order: the two 2-D codes, the Code 128, then OverQuality 0 for the rest.
  _CODE_RECG_MODU_OUTPUT o{4, 1, 0, 0.f};
  ASSERT_EQ(f.m.ProcessGradeOutput(&in, &g, &o, f.out), 0);
  EXPECT_EQ(f.Int("OverQuality", 0), 1);   // first process call
  EXPECT_EQ(f.Int("OverQuality", 1), 2);
  EXPECT_EQ(f.Int("RmGrade", 1), 12);
  EXPECT_FLOAT_EQ(f.Float("RmScore", 1), 28.f);
  // A grade that does not apply to a code's dimension is written as 0 and not left out, so an
  // index means the same code in each of these outputs. The same holds for RmGrade of the 1-D code
  // below.
  EXPECT_EQ(f.Int("QuietZone", 1), 0);
  EXPECT_EQ(f.Int("OverQuality", 2), 3);
  EXPECT_EQ(f.Int("QuietZone", 2), 12);
  EXPECT_FLOAT_EQ(f.Float("QzScore", 2), 37.f);
  EXPECT_EQ(f.Int("RmGrade", 2), 0);
  EXPECT_EQ(f.Int("OverQuality", 3), 0);
}

// Failures of the memory query, the creation and the configuration come back as the library's own
// code. A failed process call concerns a single code, so the function still returns 0 and only the
// cleared module status tells of it. In each case the host memory must have been given back.
TEST(CodeRecgModuGrade, FailuresClearStatusAndReturnBlock) {
  const struct {
    const char* what;
    int fn;
    int nth;
    int32_t want;
  } cases[] = {
      {"memory query", 0, 0, 0x10000013},
      {"create", 1, 0, 0x10000015},
      {"config", 2, 0, 0x1010D002},
      {"first of two process calls", 3, 1, 0},
  };
  for (const auto& c : cases) {
    symbol_verify_standin_reset();
    // For the process case the injected code differs from the expected return value, which is 0.
    symbol_verify_standin().fail_status[c.fn] = c.fn == 3 ? 0x10000000 : c.want;
    symbol_verify_standin().fail_on_call = c.nth;
    Fixture f;
    f.Add(0, 2, "A");
    f.Add(1, 2, "B");
    _ALGORITHM_BASE_MODU_INPUT in;
    in.stImage.width = in.stImage.height = 100;
    _TDGRADE_MODU_OUTPUT g{};
    f.m.m_nModuStatus = 1;
    f.m.m_stGradeBuf.index[0] = 0;
    f.m.m_stGradeBuf.index[1] = 1;
    EXPECT_EQ(f.m.ProcessGradeAlg(&in, &g, 2, CODE_DIMENSION_2D), c.want) << c.what;
    EXPECT_EQ(f.m.m_nModuStatus, 0u) << c.what;
    EXPECT_EQ(OvHost_OutstandingAlgMemory(f.module), 0) << c.what;
  }
  // An image below the library's minimum fails its memory query.
  symbol_verify_standin_reset();
  Fixture f;
  _ALGORITHM_BASE_MODU_INPUT in;
  in.stImage.width = 32;
  in.stImage.height = 32;
  _TDGRADE_MODU_OUTPUT g{};
  // Even with no codes to grade, the size of the image is put to the library and its refusal is
  // returned.
  EXPECT_EQ(f.m.ProcessGradeAlg(&in, &g, 0, CODE_DIMENSION_2D), 0x10000013);
}

// Refuses first the allocation and then the release of the host memory. Either refusal must be
// returned and clear the status, and the next run on the same module must work as if nothing had
// happened.
TEST(CodeRecgModuGrade, RefusedHostBlockThenGoodRun) {
  symbol_verify_standin_reset();
  Fixture f;
  f.Add(0, 128, "A1");
  _ALGORITHM_BASE_MODU_INPUT in;
  in.stImage.width = in.stImage.height = 100;
  f.m.m_stGradeBuf.index[0] = 0;
  for (const char* fn : {"OV_M_AllocateAlgMemory", "OV_M_ReleaseAlgMemory"}) {
    _TDGRADE_MODU_OUTPUT g{};
    f.m.m_nModuStatus = 1;
    ASSERT_EQ(OvHost_InjectStatus(fn, nullptr, 1, (int32_t)0xE0000002), 0);
    EXPECT_EQ(f.m.ProcessGradeAlg(&in, &g, 1, CODE_DIMENSION_1D), (int32_t)0xE0000002) << fn;
    OvHost_ClearInjections();
    EXPECT_EQ(f.m.m_nModuStatus, 0u) << fn;
    // The refused run cleared the status. It is set again by hand, because the good run is
    // expected to keep it, not to raise it.
    f.m.m_nModuStatus = 1;
    EXPECT_EQ(f.m.ProcessGradeAlg(&in, &g, 1, CODE_DIMENSION_1D), 0) << fn;
    EXPECT_EQ(f.m.m_nModuStatus, 1u) << fn;
    // The refused and the good run share one output structure, and the count must still be 1, not
    // 2.
    EXPECT_EQ(g.count_1d, 1u);
  }
}

}  // namespace
