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

# OpenBLAS: cblas_* and openblas_set_num_threads.
find_path(ZRK_OPENBLAS_INCLUDE cblas.h
  PATHS /usr/include/x86_64-linux-gnu/openblas-pthread /usr/include/openblas NO_DEFAULT_PATH)
find_path(ZRK_OPENBLAS_INCLUDE cblas.h)
find_library(ZRK_OPENBLAS_LIB openblas)
if(NOT ZRK_OPENBLAS_INCLUDE OR NOT ZRK_OPENBLAS_LIB)
  message(FATAL_ERROR "OpenBLAS not found: run scripts/setup.sh")
endif()
add_library(zrk_openblas INTERFACE)
target_include_directories(zrk_openblas SYSTEM INTERFACE ${ZRK_OPENBLAS_INCLUDE})
target_link_libraries(zrk_openblas INTERFACE ${ZRK_OPENBLAS_LIB})

# libFuzzer targets (clang only): built when ZRK_FUZZ is on, run for a bounded time by CTest.
option(ZRK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(ZRK_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzzer runs under CTest")
if(ZRK_FUZZ)
  # Coverage feedback from the libraries themselves, not only from the harnesses.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>")
endif()
