#pragma once
// Every vector operation is inlined into its caller: the files of one body are
// built with different instruction-set flags, and an out-of-line copy kept by
// the linker could give a caller of one level the code of another.
#define ZRK_SIMD_OP static inline __attribute__((always_inline))
