#pragma once
// Reading and writing an algorithm's parameter description: an XML text of
// one <AlgorithmParam> element holding one <Param> element per run parameter.
//
//   <AlgorithmParam Id="102">
//     <Param Name="MinScore" Type="float" Min="0.01" Max="1" Step="0.01" Default="0.5" Value="0.5"/>
//     <Param Name="OrderType" Type="enum" Default="3" Value="3">
//       <Item Name="CoordX" Value="1"/> ...
//     </Param>
//   </AlgorithmParam>
//
// Types: int, float, bool (value True or False), enum (value an item's number).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct CXmlParam {
  enum Kind { kInt, kFloat, kBool, kEnum };
  std::string name;
  Kind kind = kInt;
  double min = 0;
  double max = 0;
  double step = 0;  // 0: any value in range
  double def = 0;
  double value = 0;
  std::vector<std::pair<std::string, int32_t>> items;  // enum items, name and number
};

class CXmlUtil {
 public:
  // Parses a description of `length` bytes (it need not be zero-terminated).
  // 0, or 0x80100008 for text that is not a well-formed description (a bad
  // number, a value outside [Min, Max], an unknown type, duplicate names).
  static int32_t ReadParams(const char* xml, size_t length, int32_t* id,
                            std::vector<CXmlParam>* params);
  // The description as XML text; ReadParams of it gives the same list.
  static std::string WriteParams(int32_t id, const std::vector<CXmlParam>& params);

  // Value texts: int and enum decimal, float shortest round-trip, bool True/False.
  static std::string FormatValue(const CXmlParam& param, double value);
  // Parses a value text for param: 0, 0x80100008 when it does not parse,
  // 0x80100005 when it lies outside the parameter's range. Bool takes
  // True/False/1/0 in any case; enum an item's number or its name.
  static int32_t ParseValue(const CXmlParam& param, const char* text, double* value);
};
