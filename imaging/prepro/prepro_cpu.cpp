// The pre-processing library's one reading of the processor levels.
#include "imaging/prepro/prepro_cpu.h"

#include "support/cpu/zrk_cpu_choice.h"

namespace zrkprepro {

namespace {

zrkutil::CpuLevelChoice g_levels;

}  // namespace

CpuLevels cpu_levels() {
  const zrkutil::CpuLevels l = g_levels.get();
  return CpuLevels{l.sse, l.avx};
}

}  // namespace zrkprepro
