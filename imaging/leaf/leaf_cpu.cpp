// The leaf library's one reading of the processor levels.
#include "imaging/leaf/leaf_cpu.h"

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"

namespace {

zrkutil::CpuChoice g_levels;

}  // namespace

ZrkLeafLevels zrk_leaf_levels() {
  const uint32_t w = g_levels.get([] {
    int32_t sse = 0, avx = 0;
    zrkutil_sse_level(&sse);
    zrkutil_avx_level(&avx);
    return (uint32_t)(sse & 0xFF) | ((uint32_t)(avx & 0xFF) << 8);
  });
  return ZrkLeafLevels{(int32_t)(w & 0xFF), (int32_t)((w >> 8) & 0xFF)};
}
