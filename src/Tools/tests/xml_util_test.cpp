/*
 * Exercises the description reader, writer and value texts through the public CXmlUtil calls. The
 * cases pin down the statuses for refused input, that outputs stay untouched on failure, and that
 * written text reads back to equal fields. Helpers build the XML and supply a throwaway id where a
 * test does not need one.
 */
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatcher/tql_algorithm.h"
#include "src/Tools/XmlUtil.h"

namespace {

// Passes the string's exact size, so the tests do not depend on a terminator.
int32_t read(const std::string& xml, std::vector<CXmlParam>* out, int32_t* id = nullptr) {
  int32_t local = 0;
  return CXmlUtil::ReadParams(xml.data(), xml.size(), id ? id : &local, out);
}

// The fixed Id of 7 is what the first test expects back.
std::string wrap(const std::string& body) {
  return "<AlgorithmParam Id=\"7\">" + body + "</AlgorithmParam>";
}

TEST(CXmlUtil, ReadsEachKindWithItsBoundsAndValue) {
  std::vector<CXmlParam> p;
  int32_t id = 0;
  // The parameters differ on purpose: N has both bounds and a value apart from its default, S has
  // no Value, B spells true in lower case, and E gives its value as an item name.
  ASSERT_EQ(read(wrap(R"(<Param Name="N" Type="int" Min="-180" Max="180" Default="-180" Value="5"/>
      <Param Name="S" Type="float" Min="0.01" Max="1" Step="0.01" Default="0.5"/>
      <Param Name="B" Type="bool" Default="False" Value="true"/>
      <Param Name="E" Type="enum" Default="3" Value="CoordY">
        <Item Name="CoordX" Value="1"/><Item Name="CoordY" Value="2"/><Item Name="Score" Value="3"/>
      </Param>)"), &p, &id), 0);
  EXPECT_EQ(id, 7);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].kind, CXmlParam::kInt);
  EXPECT_EQ(p[0].min, -180);
  EXPECT_EQ(p[0].value, 5);
  EXPECT_EQ(p[0].def, -180);
  EXPECT_EQ(p[1].kind, CXmlParam::kFloat);
  EXPECT_DOUBLE_EQ(p[1].step, 0.01);
  EXPECT_DOUBLE_EQ(p[1].value, 0.5);  // no Value: the default
  EXPECT_EQ(p[2].value, 1);
  // CoordY is not a number, so the parser falls back to the names and finds item number 2.
  EXPECT_EQ(p[3].value, 2);  // an enum value may be given by its item's name
  EXPECT_EQ(p[3].items.size(), 3u);
}

TEST(CXmlUtil, RefusesMalformedDescriptionsWhole) {
  // Each text breaks one rule: the XML itself, the root element, the Id, a name, the type, a
  // bound, the step, a default, the enum items or the uniqueness of names. Defaults out of range
  // are here too, because the reader reports them with the same status as malformed text.
  const char* const bad[] = {
      "",
      "not xml",
      "<Other/>",
      "<AlgorithmParam Id=\"x\"/>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\" Default=\"1\"",  // cut off
      "<AlgorithmParam><Param Type=\"int\" Default=\"1\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"\" Type=\"int\" Default=\"1\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"long\" Default=\"1\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\" Min=\"1\" Max=\"3\" Default=\"4\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\" Min=\"3\" Max=\"1\" Default=\"2\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\" Min=\"0.5\" Default=\"2\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"float\" Max=\"nan\" Default=\"2\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"float\" Step=\"-1\" Default=\"2\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"bool\" Default=\"maybe\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"enum\" Default=\"1\"/></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"enum\" Default=\"2\"><Item Name=\"X\" Value=\"1\"/></Param></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"enum\" Default=\"1\"><Item Value=\"1\"/></Param></AlgorithmParam>",
      "<AlgorithmParam><Param Name=\"A\" Type=\"int\" Default=\"1\"/><Param Name=\"A\" Type=\"int\" Default=\"1\"/></AlgorithmParam>",
  };
  for (const char* xml : bad) {
    // A list with a marked entry goes in, so a reader that cleared or partly filled it before
    // failing would be caught.
    std::vector<CXmlParam> p(1);
    p[0].name = "kept";
    EXPECT_EQ(read(xml, &p), TQL_ALGO_E_UNKNOWN_NAME) << xml;
    ASSERT_EQ(p.size(), 1u) << xml;  // the caller's list is untouched
    EXPECT_EQ(p[0].name, "kept");
  }
}

TEST(CXmlUtil, ReadsOnlyTheGivenLength) {
  const std::string xml = wrap("<Param Name=\"A\" Type=\"int\" Default=\"1\"/>");
  // The tail would break the parse if the reader went past the given length.
  const std::string padded = xml + "<garbage";
  std::vector<CXmlParam> p;
  int32_t id = 0;
  EXPECT_EQ(CXmlUtil::ReadParams(padded.data(), xml.size(), &id, &p), 0);
  EXPECT_EQ(p.size(), 1u);
  // One byte less cuts the closing bracket of the root's end tag, so the text is no longer well
  // formed.
  EXPECT_NE(CXmlUtil::ReadParams(padded.data(), xml.size() - 1, &id, &p), 0);
}

TEST(CXmlUtil, ParsesValueTextsByKind) {
  CXmlParam i;
  i.kind = CXmlParam::kInt, i.min = 1, i.max = 10;
  CXmlParam f;
  f.kind = CXmlParam::kFloat, f.min = 0.01, f.max = 1;
  CXmlParam b;
  // min stays at its default 0, giving the 0 to 1 range that the reader sets for bool.
  b.kind = CXmlParam::kBool, b.max = 1;
  CXmlParam e;
  // min and max stay 0, yet the value 1 is accepted below, since an enum is checked against its
  // items only.
  e.kind = CXmlParam::kEnum, e.items = {{"ZeroPad", 0}, {"ReflectPad", 1}};
  struct Case {
    const CXmlParam* param;
    const char* text;
    int32_t status;
    double value;
  };
  // Separates the two failures: "11" is a number beyond the maximum and gives the range status,
  // while "3.0", "4 " and the empty text are no int at all. Enum names are case-sensitive, unlike
  // True and False.
  const Case cases[] = {
      {&i, "10", 0, 10},        {&i, "1", 0, 1},           {&i, "0", TQL_ALGO_E_RANGE, 0},
      {&i, "11", TQL_ALGO_E_RANGE, 0},  {&i, "3.0", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&i, "", TQL_ALGO_E_UNKNOWN_NAME, 0},   {&i, "4 ", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&i, "99999999999", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&f, "0.01", 0, 0.01},    {&f, "1", 0, 1},           {&f, "1.01", TQL_ALGO_E_RANGE, 0},
      {&f, "0", TQL_ALGO_E_RANGE, 0},   {&f, "nan", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&f, "inf", TQL_ALGO_E_UNKNOWN_NAME, 0}, {&f, "0.5x", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&b, "True", 0, 1},       {&b, "FALSE", 0, 0},       {&b, "1", 0, 1},
      {&b, "yes", TQL_ALGO_E_UNKNOWN_NAME, 0},
      {&e, "ReflectPad", 0, 1}, {&e, "0", 0, 0},           {&e, "2", TQL_ALGO_E_RANGE, 0},
      {&e, "reflectpad", TQL_ALGO_E_UNKNOWN_NAME, 0},
  };
  for (const Case& c : cases) {
    // No case expects -99, so finding it afterwards proves that a failed parse wrote nothing.
    double v = -99;
    EXPECT_EQ(CXmlUtil::ParseValue(*c.param, c.text, &v), c.status) << c.text;
    EXPECT_EQ(v, c.status == 0 ? c.value : -99) << c.text;
  }
  double v = 0;
  // A null text is what a missing attribute yields, so it must be refused without being read.
  EXPECT_NE(CXmlUtil::ParseValue(i, nullptr, &v), 0);
}

TEST(CXmlUtil, WritesWhatItReadsBack) {
  CXmlParam a;
  a.name = "A<&\"'>";  // markup characters survive the round trip
  // 0.01, 0.7 and 0.33 have no exact binary form, so they come back equal only if enough digits
  // are written.
  a.kind = CXmlParam::kFloat, a.min = 0.01, a.max = 1, a.step = 0.01, a.def = 0.7, a.value = 0.33;
  CXmlParam n;
  n.name = "Open";
  // Infinite bounds are left out of the text and must return as the same infinities from the
  // reader's fallbacks.
  n.kind = CXmlParam::kFloat, n.min = -HUGE_VAL, n.max = HUGE_VAL, n.def = -2.5, n.value = 1e30;
  CXmlParam e;
  e.name = "E";
  // An enum's min and max are not written; they compare equal below because both sides keep the
  // default 0.
  e.kind = CXmlParam::kEnum, e.items = {{"X", 1}, {"Y", 2}}, e.def = 1, e.value = 2;
  CXmlParam b;
  b.name = "B";
  // max is set to 1 because the reader fills that in for a bool, and the comparison below includes
  // it.
  b.kind = CXmlParam::kBool, b.max = 1, b.value = 1;
  const std::vector<CXmlParam> in = {a, n, e, b};
  const std::string xml = CXmlUtil::WriteParams(42, in);
  std::vector<CXmlParam> out;
  int32_t id = 0;
  ASSERT_EQ(read(xml, &out, &id), 0) << xml;
  EXPECT_EQ(id, 42);
  ASSERT_EQ(out.size(), in.size());
  for (size_t k = 0; k < in.size(); ++k) {
    EXPECT_EQ(out[k].name, in[k].name);
    EXPECT_EQ(out[k].kind, in[k].kind);
    // Compared exactly, not within a tolerance, since the float text is meant to give back the
    // same double.
    EXPECT_EQ(out[k].min, in[k].min) << in[k].name;
    EXPECT_EQ(out[k].max, in[k].max) << in[k].name;
    EXPECT_EQ(out[k].step, in[k].step);
    EXPECT_EQ(out[k].def, in[k].def);
    EXPECT_EQ(out[k].value, in[k].value);
    EXPECT_EQ(out[k].items, in[k].items);
  }
}

TEST(CXmlUtil, FormatsValuesAsTheyAreSetByName) {
  CXmlParam f;
  f.kind = CXmlParam::kFloat;
  EXPECT_EQ(CXmlUtil::FormatValue(f, 0.7), "0.7");
  EXPECT_EQ(CXmlUtil::FormatValue(f, 1), "1");
  // Widening 0.3f gives a double other than 0.3, so the shorter "0.3" would read back as a
  // different value and the long form is right.
  EXPECT_EQ(CXmlUtil::FormatValue(f, (double)0.3f), "0.30000001192092896");
  // The default kind is int, which prints without a point or exponent up to the int32_t maximum.
  CXmlParam i;
  EXPECT_EQ(CXmlUtil::FormatValue(i, -180), "-180");
  EXPECT_EQ(CXmlUtil::FormatValue(i, 2147483647), "2147483647");
  CXmlParam b;
  b.kind = CXmlParam::kBool;
  EXPECT_EQ(CXmlUtil::FormatValue(b, 0), "False");
  EXPECT_EQ(CXmlUtil::FormatValue(b, 1), "True");
}

}  // namespace
