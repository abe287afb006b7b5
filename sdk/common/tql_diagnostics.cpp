#include "sdk/common/tql_diagnostics.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/win/zrk_win_text.h"

namespace {

bool debug_output_enabled() {
  const char* v = getenv("TQL_DEBUG_OUTPUT");
  return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

}  // namespace

void TQLDebugPrint(const char* format, ...) {
  if (format == nullptr || !debug_output_enabled()) return;
  char buffer[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // Wide on the home platform; the round trip keeps malformed bytes visible.
  const std::string text = zrk_win_wide_to_utf8(zrk_win_utf8_to_wide(buffer));
  fputs(text.c_str(), stderr);
}

void TQLPerfMonitorAccumulate(const char* name, int32_t, double* accumulated, uint32_t* count,
                              float ms) {
  if (accumulated == nullptr || count == nullptr) return;
  if (*count >= 1 && *count <= 100) {
    *accumulated += ms;
    if (*count == 100) {
      TQLDebugPrint("TQL_PERFORMANCE_MONITOR: %s process accumulated time = %0.3fms\r\n",
                    name ? name : "", *accumulated);
      *accumulated = 0;
      *count = 1;
      return;
    }
  }
  *count += 1;
}
