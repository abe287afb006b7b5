// The leaf library's one reading of the processor levels.
#include "imaging/leaf/leaf_cpu.h"

#include "support/cpu/zrk_cpu_choice.h"

namespace {

zrkutil::CpuLevelChoice g_levels;

}  // namespace

ZrkLeafLevels zrk_leaf_levels() {
  const zrkutil::CpuLevels l = g_levels.get();
  return ZrkLeafLevels{l.sse, l.avx};
}
