# Compiler settings shared by every target.
option(ZRK_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)

find_program(ZRK_CCACHE ccache)
if(ZRK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZRK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZRK_CCACHE})
  set(CMAKE_CUDA_COMPILER_LAUNCHER ${ZRK_CCACHE})
endif()

# Bit-exact agreement between scalar and vector roads needs unfused arithmetic;
# FMA kernels use explicit intrinsics.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-ffp-contract=off>")

if(ZRK_SANITIZE)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=address,undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=undefined>")
  add_link_options(-fsanitize=address,undefined)
endif()

# Per-level flags for translation units that hold one instruction set's kernels.
set(ZRK_FLAGS_SSE  -msse4.2 -mpopcnt)
set(ZRK_FLAGS_AVX  -mavx)
set(ZRK_FLAGS_AVX2 -mavx2)
set(ZRK_FLAGS_FMA  -mavx2 -mfma)
