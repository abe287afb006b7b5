// Parameter descriptions come from callers' configuration files: any bytes
// must parse or be refused, and what parses must write and read back alike.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "src/Tools/XmlUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t id = 0;
  std::vector<CXmlParam> params;
  if (CXmlUtil::ReadParams(reinterpret_cast<const char*>(data), size, &id, &params) != 0) return 0;
  const std::string text = CXmlUtil::WriteParams(id, params);
  int32_t id2 = 0;
  std::vector<CXmlParam> again;
  if (CXmlUtil::ReadParams(text.data(), text.size(), &id2, &again) != 0 || id2 != id ||
      again.size() != params.size())
    abort();
  for (size_t i = 0; i < params.size(); ++i) {
    const CXmlParam& a = params[i];
    const CXmlParam& b = again[i];
    if (a.name != b.name || a.kind != b.kind || a.value != b.value || a.def != b.def ||
        a.items != b.items)
      abort();
    double v = 0;
    // Every value the list holds reads back through its own text.
    if (CXmlUtil::ParseValue(a, CXmlUtil::FormatValue(a, a.value).c_str(), &v) != 0 || v != a.value)
      abort();
  }
  return 0;
}
