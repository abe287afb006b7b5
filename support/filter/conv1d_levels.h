/*
 * Declares the same five passes for each of the three levels, so that conv1d.cpp can call any of
 * them without seeing their vector code.
 */
#pragma once
// Per-level entry points of the correlation passes (suffix _c portable, _sse,
// _avx2), each compiled from conv1d_body.h with that level's flags.
#include <stdint.h>

// Names and parameters must agree with the definitions in conv1d_body.h. Callers ensure w, h and n
// are at least 1.
#define ZRK_CONV1D_LEVEL_DECLS(L)                                                        \
  void zrk_conv1d_rows_u8_f32_##L(const uint8_t* src, int32_t sp, float* dst, int32_t dp,  \
                                  int32_t w, int32_t h, const float* k, int32_t n);         \
  void zrk_conv1d_rows_u16_f32_##L(const uint16_t* src, int32_t sp, float* dst, int32_t dp, \
                                   int32_t w, int32_t h, const float* k, int32_t n);        \
  void zrk_conv1d_cols_f32_u8_##L(const float* src, int32_t sp, uint8_t* dst, int32_t dp,  \
                                  int32_t w, int32_t h, const float* k, int32_t n);         \
  void zrk_conv1d_rows_f32_##L(const float* src, int32_t sp, float* dst, int32_t dp,       \
                               int32_t w, int32_t h, const float* k, int32_t n);            \
  void zrk_conv1d_cols_f32_##L(const float* src, int32_t sp, float* dst, int32_t dp,       \
                               int32_t w, int32_t h, const float* k, int32_t n);

// The sse and avx2 sets may run only on a CPU with those instructions, hence the road query before
// a call.
ZRK_CONV1D_LEVEL_DECLS(c)
ZRK_CONV1D_LEVEL_DECLS(sse)
ZRK_CONV1D_LEVEL_DECLS(avx2)
