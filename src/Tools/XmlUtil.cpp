/*
 * Turns parameter descriptions into CXmlParam lists and back. Reading goes from the root to its
 * Param elements, settles a parameter's kind and bounds, then runs its texts through ParseValue,
 * the same check that later single values get. Writing uses FormatValue, whose texts ParseValue
 * accepts for values in range. Numbers of every kind travel as double, which holds any int32_t
 * exactly.
 */
#include "src/Tools/XmlUtil.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <tinyxml2.h>

#include "dispatcher/tql_algorithm.h"

namespace {

// Indexed by CXmlParam::Kind for writing and searched to get the kind when reading, so the order
// must match the enum.
const char* const kKindNames[] = {"int", "float", "bool", "enum"};

// A whole-text number; false for empty text, trailing bytes or overflow.
bool parse_double(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  const double v = strtod(text, &end);
  // strtod accepts "nan" and "inf"; isfinite refuses them.
  if (errno != 0 || end == text || *end != '\0' || !isfinite(v)) return false;
  *out = v;
  return true;
}

bool parse_int(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  // Read as 64 bits and then narrowed, so 99999999999 converts without error and is refused by the
  // INT32_MAX test. "3.0" stops at the point and fails the end test.
  if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = (double)v;
  return true;
}

bool parse_bool(const char* text, double* out) {
  if (!text) return false;
  if (!strcasecmp(text, "true") || !strcmp(text, "1")) return *out = 1, true;
  if (!strcasecmp(text, "false") || !strcmp(text, "0")) return *out = 0, true;
  return false;
}

bool kind_from_name(const char* name, CXmlParam::Kind* kind) {
  if (!name) return false;
  for (int i = 0; i < 4; ++i)
    if (!strcmp(name, kKindNames[i])) return *kind = (CXmlParam::Kind)i, true;
  return false;
}

// A bound attribute of the given kind; absent gives `fallback`.
bool read_bound(const tinyxml2::XMLElement* e, const char* attr, CXmlParam::Kind kind,
                double fallback, double* out) {
  const char* text = e->Attribute(attr);
  if (!text) return *out = fallback, true;
  // An int parameter needs whole bounds: Min="0.5" fails here.
  return kind == CXmlParam::kFloat ? parse_double(text, out) : parse_int(text, out);
}

// Both ends are included, so with 1 to 10 the values 1 and 10 pass. An enum ignores min and max
// and must equal an item's number.
bool in_range(const CXmlParam& p, double v) {
  if (p.kind == CXmlParam::kEnum) {
    for (const auto& item : p.items)
      if (item.second == v) return true;
    return false;
  }
  return v >= p.min && v <= p.max;
}

bool read_param(const tinyxml2::XMLElement* e, CXmlParam* p) {
  const char* name = e->Attribute("Name");
  if (!name || !*name || !kind_from_name(e->Attribute("Type"), &p->kind)) return false;
  p->name = name;
  switch (p->kind) {
    case CXmlParam::kBool:
      // Sets the range that in_range tests, since the default max of 0 would refuse True.
      p->min = 0, p->max = 1;
      break;
    case CXmlParam::kEnum:
      for (const tinyxml2::XMLElement* item = e->FirstChildElement("Item"); item;
           item = item->NextSiblingElement("Item")) {
        const char* item_name = item->Attribute("Name");
        double number;
        if (!item_name || !*item_name || !parse_int(item->Attribute("Value"), &number))
          return false;
        p->items.emplace_back(item_name, (int32_t)number);
      }
      // Without items no default could ever match.
      if (p->items.empty()) return false;
      break;
    default:
      // Covers int and float. A missing float bound becomes infinite, a missing int bound the
      // int32_t limit, so in_range needs no special case for open ends.
      if (!read_bound(e, "Min", p->kind, p->kind == CXmlParam::kInt ? INT32_MIN : -HUGE_VAL,
                      &p->min) ||
          !read_bound(e, "Max", p->kind, p->kind == CXmlParam::kInt ? INT32_MAX : HUGE_VAL,
                      &p->max) ||
          !read_bound(e, "Step", CXmlParam::kFloat, 0, &p->step) || p->min > p->max ||
          p->step < 0)
        return false;
  }
  // Comes last because ParseValue needs the kind, bounds and items set above. Default is required,
  // as a null text is refused; a missing Value takes the default. With Min 1 and Max 3, a default
  // of 4 refuses the parameter.
  return CXmlUtil::ParseValue(*p, e->Attribute("Default"), &p->def) == 0 &&
         CXmlUtil::ParseValue(*p, e->Attribute("Value") ? e->Attribute("Value")
                                                        : e->Attribute("Default"),
                              &p->value) == 0;
}

}  // namespace

int32_t CXmlUtil::ReadParams(const char* xml, size_t length, int32_t* id,
                             std::vector<CXmlParam>* params) {
  if (!xml || !id || !params) return TQL_ALGO_E_ARG;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml, length) != tinyxml2::XML_SUCCESS) return TQL_ALGO_E_UNKNOWN_NAME;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("AlgorithmParam");
  if (!root) return TQL_ALGO_E_UNKNOWN_NAME;
  double number = 0;
  // Id may be absent, which gives 0, but a present one must be a whole number.
  if (root->Attribute("Id") && !parse_int(root->Attribute("Id"), &number))
    return TQL_ALGO_E_UNKNOWN_NAME;
  // Gathered locally and moved out at the end, so a failure halfway leaves the caller's id and
  // list untouched.
  std::vector<CXmlParam> list;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Param"); e;
       e = e->NextSiblingElement("Param")) {
    CXmlParam p;
    // The bool result hides why a parameter failed, so a default out of range is reported here as
    // an unknown name, not as a range error.
    if (!read_param(e, &p)) return TQL_ALGO_E_UNKNOWN_NAME;
    // Lookups by name stop at the first match, so a second parameter of the same name could not be
    // reached.
    for (const CXmlParam& q : list)
      if (q.name == p.name) return TQL_ALGO_E_UNKNOWN_NAME;
    list.push_back(std::move(p));
  }
  *id = (int32_t)number;
  *params = std::move(list);
  return TQL_ALGO_OK;
}

std::string CXmlUtil::WriteParams(int32_t id, const std::vector<CXmlParam>& params) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("AlgorithmParam");
  doc.InsertEndChild(root);
  root->SetAttribute("Id", id);
  for (const CXmlParam& p : params) {
    tinyxml2::XMLElement* e = doc.NewElement("Param");
    root->InsertEndChild(e);
    e->SetAttribute("Name", p.name.c_str());
    e->SetAttribute("Type", kKindNames[p.kind]);
    if (p.kind == CXmlParam::kInt || p.kind == CXmlParam::kFloat) {
      // An open bound is left out, as it was read.
      if (isfinite(p.min)) e->SetAttribute("Min", FormatValue(p, p.min).c_str());
      if (isfinite(p.max)) e->SetAttribute("Max", FormatValue(p, p.max).c_str());
      // The step is read as a float even for an int parameter; formatting it with p would cut a
      // step of 0.5 to 0.
      CXmlParam real;
      real.kind = CXmlParam::kFloat;
      if (p.step > 0) e->SetAttribute("Step", FormatValue(real, p.step).c_str());
    }
    e->SetAttribute("Default", FormatValue(p, p.def).c_str());
    e->SetAttribute("Value", FormatValue(p, p.value).c_str());
    for (const auto& item : p.items) {
      tinyxml2::XMLElement* ie = doc.NewElement("Item");
      e->InsertEndChild(ie);
      ie->SetAttribute("Name", item.first.c_str());
      ie->SetAttribute("Value", item.second);
    }
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return std::string(printer.CStr());
}

std::string CXmlUtil::FormatValue(const CXmlParam& param, double value) {
  char text[64];
  switch (param.kind) {
    case CXmlParam::kBool:
      return value != 0 ? "True" : "False";
    case CXmlParam::kFloat:
      // Shortest text that reads back as the same float.
      for (int digits = 1; digits <= 17; ++digits) {
        // 0.7 stops at one digit, while 0.3f widened to double needs 17, which is enough for any
        // finite double.
        snprintf(text, sizeof(text), "%.*g", digits, value);
        if (strtod(text, nullptr) == value) break;
      }
      return text;
    default:
      snprintf(text, sizeof(text), "%lld", (long long)value);
      return text;
  }
}

int32_t CXmlUtil::ParseValue(const CXmlParam& param, const char* text, double* value) {
  if (!text || !value) return TQL_ALGO_E_UNKNOWN_NAME;
  double v = 0;
  bool ok = false;
  switch (param.kind) {
    case CXmlParam::kInt:
      ok = parse_int(text, &v);
      break;
    case CXmlParam::kFloat:
      ok = parse_double(text, &v);
      break;
    case CXmlParam::kBool:
      ok = parse_bool(text, &v);
      break;
    case CXmlParam::kEnum:
      // The number is tried before the names, so an item whose name is itself a number cannot be
      // picked by that name unless the number matches it. With items 0 and 1, "2" parses and then
      // fails the range test, while a text matching no name does not parse at all.
      ok = parse_int(text, &v);
      for (size_t i = 0; !ok && i < param.items.size(); ++i)
        if (param.items[i].first == text) v = param.items[i].second, ok = true;
      break;
  }
  if (!ok) return TQL_ALGO_E_UNKNOWN_NAME;
  // Both failures return before *value is written, so callers can keep their old value.
  if (!in_range(param, v)) return TQL_ALGO_E_RANGE;
  *value = v;
  return TQL_ALGO_OK;
}
