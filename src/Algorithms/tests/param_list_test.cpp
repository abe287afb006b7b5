// Run parameters by name and the parameter descriptions as text.
#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "src/Algorithms/tests/test_algorithm.h"

namespace {

// Folds value and status into one string, so a single EXPECT can compare either: status 0 gives
// the value, a failure gives "error " and the decimal status.
std::string get(CTQL_BaseAlgorithm& a, const char* name) {
  char value[256];
  const int32_t s = a.GetValueByString(name, sizeof(value), value);
  return s == 0 ? std::string(value) : "error " + std::to_string(s);
}

std::string save(CTQL_BaseAlgorithm& a) {
  std::string text(8192, '\0');
  // Starting at -1 makes a save that fails without writing a length end as an empty string, not as
  // 8192 zero bytes.
  int32_t length = -1;
  EXPECT_EQ(a.SaveConfigData(text.data(), (int32_t)text.size(), &length), 0);
  text.resize(length > 0 ? (size_t)length : 0);
  return text;
}

int32_t load(CTQL_BaseAlgorithm& a, const std::string& xml) {
  return a.LoadConfigData(xml.data(), (int32_t)xml.size());
}

// Every compiled-in description: its parameter count and the default of
// each parameter as the getter reports it.
TEST(TqlParamList, DescriptionsHoldTheParametersOfEachAlgorithm) {
  const std::map<std::string, std::string> box = {
      {"AngleEnable", "False"}, {"StartAngle", "-180"}, {"EndAngle", "180"},
      {"WidthEnable", "False"}, {"MinWidth", "1"},      {"MaxWidth", "4000"},
      {"HeightEnable", "False"}, {"MinHeight", "1"},    {"MaxHeight", "4000"},
      {"OrderType", "3"}};
  // Takes its map by value, so each caller extends its own copy. Since insert leaves existing keys
  // alone, an algorithm's own default would win over the shared one.
  auto with_box = [&](std::map<std::string, std::string> m) {
    m.insert(box.begin(), box.end());
    return m;
  };
  const std::map<std::string, std::string> seg = {
      {"SampleInterval", "2"}, {"ImgPadType", "0"}, {"AlgRunMode", "1"}};
  auto seg_v2 = seg;
  seg_v2["MinScore"] = "60";
  // Ids 101, 104 and 107 have a description without parameters: a list must still come back, with
  // count 0. Ids 100 and 111, checked at the end, give no list at all.
  const std::map<int32_t, std::map<std::string, std::string>> expected = {
      {101, {}},
      {102, with_box({{"MaxObjNum", "1"}, {"MinScore", "0.5"}, {"MaxOverlap", "0.5"},
                      {"OutFilterEnable", "False"}, {"MaxCoverage", "1"},
                      {"OutFilterScore", "1"}, {"DiffClassNMSEnable", "False"}})},
      {103, with_box({{"MaxObjNum", "1"}, {"MinScore", "0.3"}, {"MaxOverlap", "0.3"},
                      {"LinkThreshold", "0.5"}, {"OutFilterEnable", "True"},
                      {"OutFilterScore", "1"}, {"BoxScore", "0.3"}})},
      {104, {}},
      {105, seg},
      {106, {{"MinSimilarity", "0.7"}, {"TopNum", "1"}}},
      {107, {}},
      {108, seg_v2},
      {109, {{"MaxObjNum", "1"}, {"MinScore", "0.5"}, {"MaxOverlap", "0.5"},
             {"MaskThresh", "0.5"}, {"OutFilterEnable", "False"}, {"OutFilterScore", "1"}}},
      {110, {{"MinScore", "0.5"}, {"TopN", "10"}}},
  };
  for (const auto& [id, params] : expected) {
    auto list = CTQL_ParamList::FromDescription(id);
    ASSERT_TRUE(list) << id;
    EXPECT_EQ(list->Id(), id);
    // The count and the lookups work together: with equal counts and every expected name found,
    // the list can hold no extra parameter.
    EXPECT_EQ(list->Count(), params.size()) << id;
    for (const auto& [name, value] : params) {
      char text[64];
      ASSERT_EQ(list->Get(name.c_str(), sizeof(text), text), 0) << id << " " << name;
      EXPECT_EQ(std::string(text), value) << id << " " << name;
    }
  }
  EXPECT_EQ(CTQL_ParamList::FromDescription(100), nullptr);
  EXPECT_EQ(CTQL_ParamList::FromDescription(111), nullptr);
}

// The ranges that callers hit first: maximum counts, float steps, angle limits.
TEST(TqlParamList, SetChecksEachParameterAgainstItsRange) {
  struct Case {
    int32_t id;
    const char* name;
    const char* value;
    int32_t status;
  };
  // OrderType takes a name as well as a number: "Score" is accepted, while 4 is out of range. Text
  // that is not a whole number, such as "1.5" for TopNum, gives the unknown-name status instead of
  // the range status. The lower-case "true" is accepted although the getter reports booleans
  // capitalised.
  const Case cases[] = {
      {102, "MaxObjNum", "1000", 0},  {102, "MaxObjNum", "1001", TQL_ALGO_E_RANGE},
      {103, "MaxObjNum", "100", 0},   {103, "MaxObjNum", "101", TQL_ALGO_E_RANGE},
      {109, "MaxObjNum", "255", 0},   {109, "MaxObjNum", "0", TQL_ALGO_E_RANGE},
      {102, "StartAngle", "-181", TQL_ALGO_E_RANGE}, {102, "MaxWidth", "2147483647", 0},
      {102, "MinScore", "0.01", 0},   {102, "MinScore", "0.001", TQL_ALGO_E_RANGE},
      {109, "MaskThresh", "0", 0},    {102, "OrderType", "Score", 0},
      {102, "OrderType", "4", TQL_ALGO_E_RANGE}, {105, "SampleInterval", "7", TQL_ALGO_E_RANGE},
      {105, "ImgPadType", "ReflectPad", 0}, {108, "MinScore", "255", 0},
      {108, "MinScore", "256", TQL_ALGO_E_RANGE}, {110, "TopN", "11", TQL_ALGO_E_RANGE},
      {106, "TopNum", "1.5", TQL_ALGO_E_UNKNOWN_NAME}, {102, "AngleEnable", "true", 0},
  };
  for (const Case& c : cases) {
    auto list = CTQL_ParamList::FromDescription(c.id);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Set(c.name, c.value), c.status) << c.id << " " << c.name << "=" << c.value;
  }
}

TEST(TqlParamList, GetSetSaveAndLoadThroughTheAlgorithm) {
  auto a = tql_test::make(TQL_DEVICE_CPU, 1, 106);
  ASSERT_TRUE(a);
  const std::string defaults = save(*a);
  ASSERT_FALSE(defaults.empty());

  ASSERT_EQ(a->SetValueByString("TopNum", "4"), 0);
  ASSERT_EQ(a->SetValueByString("MinSimilarity", "0.25"), 0);
  EXPECT_EQ(get(*a, "TopNum"), "4");
  EXPECT_EQ(get(*a, "MinSimilarity"), "0.25");
  EXPECT_EQ(a->Params()->Int("TopNum", -1), 4);
  EXPECT_FLOAT_EQ(a->Params()->Float("MinSimilarity", -1), 0.25f);

  // A failed set leaves the value.
  EXPECT_EQ(a->SetValueByString("TopNum", "0"), TQL_ALGO_E_RANGE);
  // Null is refused by SetValueByString before the list sees it, hence the argument status and not
  // the range status.
  EXPECT_EQ(a->SetValueByString("TopNum", nullptr), TQL_ALGO_E_ARG);
  EXPECT_EQ(get(*a, "TopNum"), "4");

  // The saved text carries the current values and loads back into them.
  const std::string changed = save(*a);
  // A load replaces the whole list: TopNum goes from 4 to 1 with the defaults and back to 4 with
  // the changed text, so the later checks cannot pass on leftover values.
  ASSERT_EQ(load(*a, defaults), 0);
  EXPECT_EQ(get(*a, "TopNum"), "1");
  ASSERT_EQ(load(*a, changed), 0);
  EXPECT_EQ(get(*a, "TopNum"), "4");
  EXPECT_EQ(get(*a, "MinSimilarity"), "0.25");

  // A description of another size, or no description, keeps the old one.
  const std::string three = "<AlgorithmParam Id=\"106\">"
      "<Param Name=\"TopNum\" Type=\"int\" Min=\"1\" Max=\"10\" Default=\"9\"/>"
      "<Param Name=\"MinSimilarity\" Type=\"float\" Min=\"0\" Max=\"1\" Default=\"0.9\"/>"
      "<Param Name=\"Extra\" Type=\"bool\" Default=\"True\"/></AlgorithmParam>";
  // This text is complete but holds three parameters against the two of description 106. Its
  // defaults 9 and 0.9 differ from the current 4 and 0.25, so a list swapped in by mistake would
  // show in the checks below.
  EXPECT_EQ(load(*a, three), TQL_ALGO_E_PARAM_COUNT);
  // The text breaks off inside a tag, so the parser's own status is returned before any counts are
  // compared.
  EXPECT_EQ(load(*a, "<AlgorithmParam><Param Name=\"TopNum\""), TQL_ALGO_E_UNKNOWN_NAME);
  EXPECT_EQ(get(*a, "TopNum"), "4");
  EXPECT_EQ(get(*a, "Extra"), "error " + std::to_string(TQL_ALGO_E_ARG));
  EXPECT_EQ(save(*a), changed);

  // Too small a buffer: the status and the size that is needed.
  char small[16];
  int32_t length = 0;
  EXPECT_EQ(a->SaveConfigData(small, sizeof(small), &length), TQL_ALGO_E_BUFFER);
  // The terminator needs room too, hence one more than the text; a successful save reports the
  // length without it.
  EXPECT_EQ(length, (int32_t)changed.size() + 1);
  EXPECT_EQ(a->SaveConfigData(nullptr, 100, &length), TQL_ALGO_E_ARG);
  // The value "4" takes two bytes with its terminator, so size 1 is too small, whereas size 0
  // counts as a bad argument.
  EXPECT_EQ(a->GetValueByString("TopNum", 1, small), TQL_ALGO_E_BUFFER);
  EXPECT_EQ(a->GetValueByString("TopNum", 0, small), TQL_ALGO_E_ARG);
}

TEST(TqlParamList, AlgorithmsWithoutDescriptionAnswerTheirCodes) {
  // Id 0 makes Init skip the parameter list. Get and set by name then answer with the
  // no-parameters status, save and load with the argument status. The missing list is noticed
  // before the XML is parsed, so the content of the text does not matter.
  auto a = tql_test::make(TQL_DEVICE_CPU, 1, 0);
  ASSERT_TRUE(a);
  char text[64];
  int32_t length = 0;
  EXPECT_EQ(a->GetValueByString("TopNum", sizeof(text), text), TQL_ALGO_E_NO_PARAMS);
  EXPECT_EQ(a->SetValueByString("TopNum", "1"), TQL_ALGO_E_NO_PARAMS);
  EXPECT_EQ(a->SaveConfigData(text, sizeof(text), &length), TQL_ALGO_E_ARG);
  EXPECT_EQ(load(*a, "<AlgorithmParam/>"), TQL_ALGO_E_ARG);
}

}  // namespace
