#pragma once
// Processor feature levels, read from CPUID (and XGETBV for the OS-enabled
// register state) on every call; nothing is cached here (a library caches its
// own choice against zrkutil_cpu_probe_generation).
#include <stdint.h>

#include "support/zrk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// AVX level: 0 none, 1 AVX, 2 AVX and AVX2 (only when the OS saves the
// wide-register state).
void zrkutil_avx_level(int32_t* level);
// 1 when the AVX level is above 0 and the processor has FMA3.
void zrkutil_has_fma(int32_t* flag);
// SSE level: 0 none, 1 SSE, 2 SSE2, 3 SSE3, 4 SSSE3, 5 SSE4.1, 6 SSE4.2.
void zrkutil_sse_level(int32_t* level);

int32_t ZRKUTIL_GetAvxLevel(int32_t* level);
int32_t ZRKUTIL_GetFmaSupport(int32_t* flag);
int32_t ZRKUTIL_GetSseLevel(int32_t* level);

// 256-byte feature table, byte i = 1 when feature i is present.
enum {
  ZRK_CPU_MMX = 1, ZRK_CPU_SSE = 2, ZRK_CPU_SSE2 = 3, ZRK_CPU_SSE3 = 4, ZRK_CPU_SSSE3 = 5,
  ZRK_CPU_SSE41 = 6, ZRK_CPU_SSE42 = 7, ZRK_CPU_POPCNT = 8, ZRK_CPU_AVX = 10,
  ZRK_CPU_AVX2 = 11, ZRK_CPU_FMA3 = 12, ZRK_CPU_AVX512F = 13, ZRK_CPU_AVX512BW = 14,
  ZRK_CPU_AVX512CD = 15, ZRK_CPU_AVX512DQ = 16, ZRK_CPU_AVX512ER = 17,
  ZRK_CPU_AVX512IFMA = 18, ZRK_CPU_AVX512PF = 19, ZRK_CPU_AVX512VBMI = 20,
  ZRK_CPU_AVX512VL = 21,
};
void zrkutil_cpu_feature_table(uint8_t table[256]);

// Packed query: bits 0-4 lowest bit, 5-9 width - 1, 10-11 register
// (EAX, EBX, ECX, EDX), 12-19 subleaf, 20-27 low byte of the leaf, 28-31 the
// leaf's top four bits.
uint32_t zrkutil_cpuid_field(uint32_t query);
uint32_t zrkutil_cpuid_field_of(const uint32_t regs[4], uint32_t query);
uint32_t zrkutil_cpuid_query(uint32_t leaf, uint32_t subleaf, uint32_t reg, uint32_t lowest_bit,
                             uint32_t width);

// Where the levels come from. Tests replace it to force the scalar, SSE, AVX
// and FMA roads (testkit/cpu_override.h); NULL restores the processor.
typedef struct ZRKUTIL_CPU_PROBE {
  void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
  uint64_t (*xgetbv)(uint32_t index);  // called only when OSXSAVE is reported
} ZRKUTIL_CPU_PROBE;
void zrkutil_cpu_set_probe(const ZRKUTIL_CPU_PROBE* probe);
// Counts the calls of zrkutil_cpu_set_probe (installing or removing a probe),
// so that a library that picks its kernels once from the levels can keep its
// pick until the count moves. A probe is installed before the count moves.
uint32_t zrkutil_cpu_probe_generation(void);
// The hardware probe, for overrides that narrow what the processor reports.
void zrkutil_cpu_hw_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
uint64_t zrkutil_cpu_hw_xgetbv(uint32_t index);
// The SSE and AVX levels and the FMA flag of the processor itself, whatever
// probe is installed (NULL outs are skipped): what a test may run while it
// narrows the levels that the code under test sees.
void zrkutil_cpu_hw_levels(int32_t* sse, int32_t* avx, int32_t* fma);

#ifdef __cplusplus
}
#endif
