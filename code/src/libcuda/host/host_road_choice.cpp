// The back end's one reading of the processor levels: made once and kept
// until a test installs or removes a probe (the generation moves), since a
// CPUID costs about a microsecond under a hypervisor and a small forward
// asks for the road in every layer.
#include "libcuda/host/host_internal.h"
#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"

namespace qdev {
namespace detail {

namespace {

// The element-wise maps' road from one CPUID leaf: AVX with the OS saving
// its registers, else SSE4.2, else scalar; the fused map with FMA on it.
void read_map_road(host_road* road, bool* fma) {
  const uint32_t ecx = zrkutil_cpuid_field(zrkutil_cpuid_query(1, 0, 2, 0, 32));
  const bool osxsave = (ecx >> 27) & 1u, avx = (ecx >> 28) & 1u;
  if (avx && osxsave && (zrkutil_cpu_hw_xgetbv(0) & 0x6) == 0x6)
    *road = host_road::avx;
  else
    *road = (ecx >> 20) & 1u ? host_road::sse42 : host_road::scalar;
  *fma = *road == host_road::avx && ((ecx >> 12) & 1u);
}

host_levels read_levels() {
  host_levels l{};
  zrkutil_sse_level(&l.sse);
  zrkutil_avx_level(&l.avx);
  zrkutil_has_fma(&l.fma);
  if (l.avx >= 2 && l.fma == 1)
    l.road = host_road::avx2_fma;
  else if (l.avx >= 1)
    l.road = host_road::avx;
  else
    l.road = l.sse >= 6 ? host_road::sse42 : host_road::scalar;
  read_map_road(&l.map_road, &l.map_fma);
  return l;
}

uint32_t pack(const host_levels& l) {
  return (uint32_t)(l.sse & 7) | ((uint32_t)(l.avx & 3) << 3) | ((uint32_t)(l.fma & 1) << 5) |
         ((uint32_t)l.road << 6) | ((uint32_t)l.map_road << 8) | ((uint32_t)l.map_fma << 10);
}

host_levels unpack(uint32_t w) {
  host_levels l;
  l.sse = (int32_t)(w & 7);
  l.avx = (int32_t)((w >> 3) & 3);
  l.fma = (int32_t)((w >> 5) & 1);
  l.road = (host_road)((w >> 6) & 3);
  l.map_road = (host_road)((w >> 8) & 3);
  l.map_fma = (w >> 10) & 1;
  return l;
}

zrkutil::CpuChoice g_choice;

}  // namespace

host_levels host_cpu_levels() {
  return unpack(g_choice.get([] { return pack(read_levels()); }));
}

host_road current_road() { return host_cpu_levels().road; }

}  // namespace detail
}  // namespace qdev
