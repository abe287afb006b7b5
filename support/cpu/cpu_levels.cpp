/*
 * Reads CPUID and XCR0 and turns them into an SSE level (0 to 6), an AVX level (0 to 2), an FMA
 * flag, a byte table of features and single packed bit fields. Queries go through a Source, which
 * stands for the installed probe or the processor, and decode the registers it returns. Installing
 * or removing a probe moves a generation counter, by which a caller that keeps a result can tell
 * that it must ask again.
 */
#include <cpuid.h>
#include <string.h>

#include <atomic>

#include "support/cpu/zrk_cpu.h"
#include "support/zrk_status.h"

namespace {

// Positions in a four-word register array; the register field of a packed query uses the same
// numbering.
enum { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

// Null stands for the processor itself. Only the pointer is kept, so a probe must stay alive while
// it is installed.
std::atomic<const ZRKUTIL_CPU_PROBE*> g_probe{nullptr};
std::atomic<uint32_t> g_generation{0};

const ZRKUTIL_CPU_PROBE kHardware = {zrkutil_cpu_hw_cpuid, zrkutil_cpu_hw_xgetbv};

// Where one query reads from: the installed probe, or the processor itself.
// A query takes it once, so a probe swapped mid-query cannot mix two sources.
struct Source {
  const ZRKUTIL_CPU_PROBE* p;

  static Source installed() {
    const ZRKUTIL_CPU_PROBE* p = g_probe.load(std::memory_order_acquire);
    return Source{p ? p : &kHardware};
  }
  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    // Either callback of a probe may be null; that reading then comes from the processor while the
    // other stays with the probe.
    if (p->cpuid) {
      p->cpuid(leaf, subleaf, r);
    } else {
      zrkutil_cpu_hw_cpuid(leaf, subleaf, r);
    }
  }
  uint64_t xgetbv(uint32_t index) const {
    return p->xgetbv ? p->xgetbv(index) : zrkutil_cpu_hw_xgetbv(index);
  }
};

inline bool bit(uint32_t v, int b) { return (v >> b) & 1u; }

void leaf7(const Source& src, uint32_t r[4]) {
  uint32_t l0[4];
  src.cpuid(0, 0, l0);
  // Past the highest basic leaf, which leaf 0 gives in EAX, Intel processors answer with another
  // leaf's data. Zeros make such a processor read as having none of the leaf 7 features.
  if (l0[EAX] >= 7) {
    src.cpuid(7, 0, r);
  } else {
    memset(r, 0, 16);
  }
}

// The OS must have enabled saving of the SSE (bit 1) and AVX (bit 2) state in
// XCR0; the processor's own list of what it could save is not enough.
bool os_saves_avx_state(const Source& src, const uint32_t l1[4]) {
  // XGETBV faults as an invalid opcode unless OSXSAVE is set, so this test must stay ahead of the
  // read.
  if (!bit(l1[ECX], 27)) return false;  // OSXSAVE
  return (src.xgetbv(0) & 0x6) == 0x6;
}

int32_t avx_level(const Source& src) {
  uint32_t l1[4];
  src.cpuid(1, 0, l1);
  int32_t candidate = 0;
  if (bit(l1[ECX], 28)) {
    uint32_t l7[4];
    leaf7(src, l7);
    candidate = bit(l7[EBX], 5) ? 2 : 1;
  }
  // A missing OS state drops the result straight to 0, from 2 as well as from 1.
  return (candidate && os_saves_avx_state(src, l1)) ? candidate : 0;
}

int32_t has_fma(const Source& src) {
  // FMA instructions use the AVX register state, so their CPUID bit counts only once AVX itself is
  // usable.
  if (avx_level(src) == 0) return 0;
  uint32_t l1[4];
  src.cpuid(1, 0, l1);
  return bit(l1[ECX], 12) ? 1 : 0;
}

// A ladder: the first missing bit ends the climb and higher bits cannot raise the result. With
// everything up to SSE4.1 set and SSE4.2 clear it returns 5.
int32_t sse_level(const Source& src) {
  uint32_t l1[4];
  src.cpuid(1, 0, l1);
  const uint32_t c = l1[ECX], d = l1[EDX];
  if (!bit(d, 25)) return 0;
  if (!bit(d, 26)) return 1;
  if (!bit(c, 0)) return 2;
  if (!bit(c, 9)) return 3;
  if (!bit(c, 19)) return 4;
  return bit(c, 20) ? 6 : 5;
}

}  // namespace

extern "C" {

void zrkutil_cpu_hw_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  r[EAX] = a;
  r[EBX] = b;
  r[ECX] = c;
  r[EDX] = d;
}

uint64_t zrkutil_cpu_hw_xgetbv(uint32_t index) {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return ((uint64_t)hi << 32) | lo;
}

void zrkutil_cpu_set_probe(const ZRKUTIL_CPU_PROBE* probe) {
  // The pointer goes in before the counter moves, so a reader that sees the new generation cannot
  // still load the previous probe. In the other order it could file an old answer under the new
  // number.
  g_probe.store(probe, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t zrkutil_cpu_probe_generation(void) {
  return g_generation.load(std::memory_order_acquire);
}

void zrkutil_avx_level(int32_t* level) { *level = avx_level(Source::installed()); }

void zrkutil_has_fma(int32_t* flag) { *flag = has_fma(Source::installed()); }

void zrkutil_sse_level(int32_t* level) { *level = sse_level(Source::installed()); }

void zrkutil_cpu_hw_levels(int32_t* sse, int32_t* avx, int32_t* fma) {
  // Built directly on the hardware source, so g_probe is neither read nor changed.
  const Source hw{&kHardware};
  if (sse) *sse = sse_level(hw);
  if (avx) *avx = avx_level(hw);
  if (fma) *fma = has_fma(hw);
}

int32_t ZRKUTIL_GetAvxLevel(int32_t* level) {
  if (!level) return ZRK_ERR_NULL;
  zrkutil_avx_level(level);
  return ZRK_OK;
}

int32_t ZRKUTIL_GetFmaSupport(int32_t* flag) {
  if (!flag) return ZRK_ERR_NULL;
  zrkutil_has_fma(flag);
  return ZRK_OK;
}

int32_t ZRKUTIL_GetSseLevel(int32_t* level) {
  if (!level) return ZRK_ERR_NULL;
  zrkutil_sse_level(level);
  return ZRK_OK;
}

void zrkutil_cpu_feature_table(uint8_t t[256]) {
  memset(t, 0, 256);
  const Source src = Source::installed();
  uint32_t l1[4];
  src.cpuid(1, 0, l1);
  // EAX bits 8 to 11 are the base family; below 6 the table stays all zero.
  if (((l1[EAX] >> 8) & 0xF) < 6) return;
  uint32_t l7[4];
  leaf7(src, l7);
  const uint32_t c = l1[ECX], d = l1[EDX], b7 = l7[EBX], c7 = l7[ECX];
  t[ZRK_CPU_MMX] = bit(d, 23);
  t[ZRK_CPU_SSE] = bit(d, 25);
  t[ZRK_CPU_SSE2] = bit(d, 26);
  t[ZRK_CPU_SSE3] = bit(c, 0);
  t[ZRK_CPU_SSSE3] = bit(c, 9);
  t[ZRK_CPU_SSE41] = bit(c, 19);
  t[ZRK_CPU_SSE42] = bit(c, 20);
  t[ZRK_CPU_POPCNT] = bit(c, 23);
  t[ZRK_CPU_AVX] = bit(c, 28) && bit(c, 27);
  t[ZRK_CPU_AVX2] = bit(b7, 5);
  t[ZRK_CPU_FMA3] = bit(c, 12);
  t[ZRK_CPU_AVX512F] = bit(b7, 16);
  t[ZRK_CPU_AVX512BW] = bit(b7, 30);
  t[ZRK_CPU_AVX512CD] = bit(b7, 28);
  t[ZRK_CPU_AVX512DQ] = bit(b7, 17);
  t[ZRK_CPU_AVX512ER] = bit(b7, 27);
  t[ZRK_CPU_AVX512IFMA] = bit(b7, 21);
  t[ZRK_CPU_AVX512PF] = bit(b7, 26);
  t[ZRK_CPU_AVX512VBMI] = bit(c7, 1);
  t[ZRK_CPU_AVX512VL] = bit(b7, 31);
}

uint32_t zrkutil_cpuid_field_of(const uint32_t regs[4], uint32_t q) {
  uint32_t low = q & 31, width = ((q >> 5) & 31) + 1, reg = (q >> 10) & 3;
  uint32_t v = regs[reg] >> low;
  // Shifting a 32-bit one by 32 is undefined, so a full-width field skips the mask.
  return width >= 32 ? v : (v & ((1u << width) - 1));
}

uint32_t zrkutil_cpuid_field(uint32_t q) {
  // The low byte of the leaf sits in bits 20 to 27 and its top nibble stays in place: leaf
  // 0x80000004 is packed as 0x80400000 and comes back whole.
  uint32_t leaf = ((q >> 20) & 0xFF) | ((q >> 28) << 28);
  uint32_t subleaf = (q >> 12) & 0xFF;
  uint32_t r[4];
  Source::installed().cpuid(leaf, subleaf, r);
  return zrkutil_cpuid_field_of(r, q);
}

// The width is stored less one so that 1 to 32 fits five bits; a width of 0 wraps to 31 and reads
// as 32. Leaf bits 8 to 27 and subleaf bits above 7 are dropped.
uint32_t zrkutil_cpuid_query(uint32_t leaf, uint32_t subleaf, uint32_t reg, uint32_t lowest_bit,
                             uint32_t width) {
  return (lowest_bit & 31) | (((width - 1) & 31) << 5) | ((reg & 3) << 10) |
         ((subleaf & 0xFF) << 12) | ((leaf & 0xFF) << 20) | (leaf & 0xF0000000u);
}

}  // extern "C"
