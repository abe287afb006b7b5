#include "tools/ovhost/ovhost_json.h"

#include <math.h>
#include <stdio.h>

std::string OvHostJsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string OvHostJsonFloat(double v) {
  if (!isfinite(v)) return "null";
  char buf[40];
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}

std::string OvHostHex(int32_t status) {
  char buf[16];
  snprintf(buf, sizeof(buf), "\"0x%08X\"", static_cast<uint32_t>(status));
  return buf;
}
