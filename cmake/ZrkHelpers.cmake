# zrk_add_simd_source(<target> <source> <level>): compile one translation unit with the
# flags of one instruction-set level (SSE, AVX, AVX2, FMA).
function(zrk_add_simd_source target source level)
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "${ZRK_FLAGS_${level}}")
endfunction()

# zrk_add_test(<name> SOURCES ... LIBS ... LABELS ...): one GoogleTest binary, registered with CTest.
function(zrk_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zrk_testkit GTest::gtest GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900)
endfunction()

# zrk_add_bench(<name> SOURCES ... LIBS ...): one Google Benchmark program.
function(zrk_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# zrk_support_group(<group> [DEPS <group>...] [TEST_LIBS <lib>...]): one file group of the
# support library, built from every .cpp in the calling folder. Files ending in _sse, _avx,
# _avx2 or _fma get that instruction set's flags; tests/*.cpp form support_<group>_tests.
function(zrk_support_group group)
  cmake_parse_arguments(G "" "" "DEPS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib zrk_support_${group})
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(s ${srcs})
    foreach(level SSE AVX AVX2 FMA)
      string(TOLOWER ${level} suffix)
      if(s MATCHES "_${suffix}\\.cpp$")
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS "${ZRK_FLAGS_${level}}")
      endif()
    endforeach()
  endforeach()
  set(deps zrk_support_common)
  foreach(d ${G_DEPS})
    list(APPEND deps zrk_support_${d})
  endforeach()
  target_link_libraries(${lib} PUBLIC ${deps})
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tsrcs)
    zrk_add_test(support_${group}_tests SOURCES ${tsrcs} LIBS ${lib} ${G_TEST_LIBS}
                 LABELS unit reference)
  endif()
endfunction()

# zrk_glob_sources(<out> <dir>): the .cpp files of a folder, SIMD suffixes getting their
# instruction-set flags (see zrk_support_group).
function(zrk_glob_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(s ${srcs})
    foreach(level SSE AVX AVX2 FMA)
      string(TOLOWER ${level} suffix)
      if(s MATCHES "_${suffix}\\.cpp$")
        set_source_files_properties(${s} DIRECTORY ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
          PROPERTIES COMPILE_OPTIONS "${ZRK_FLAGS_${level}}")
      endif()
    endforeach()
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# zrk_folder_tests(<name> <dir> LIBS ...): tests/*.cpp of a folder as one GoogleTest binary.
function(zrk_folder_tests name dir)
  cmake_parse_arguments(F "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB tsrcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tsrcs)
    if(NOT F_LABELS)
      set(F_LABELS unit)
    endif()
    zrk_add_test(${name} SOURCES ${tsrcs} LIBS ${F_LIBS} LABELS ${F_LABELS})
  endif()
endfunction()

# zrk_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS <dir>]): a libFuzzer target and a bounded
# CTest run of it (label fuzz). Only with ZRK_FUZZ.
function(zrk_add_fuzzer name)
  if(NOT ZRK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(Z "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  if(NOT TARGET zrk_fuzzers)
    add_custom_target(zrk_fuzzers)
  endif()
  add_dependencies(zrk_fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${Z_LIBS})
  set(corpus_dir ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${corpus_dir})
  set(seed_dirs)
  if(Z_CORPUS)
    list(APPEND seed_dirs ${Z_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${ZRK_FUZZ_SECONDS} -rss_limit_mb=4096
           ${corpus_dir} ${seed_dirs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# zrk_add_nehalem_run(<test target>): the same GoogleTest binary once more on an
# emulated processor without AVX (qemu-user), so no AVX instruction hides on a road
# that an SSE-only processor takes. Skipped under the sanitizers.
function(zrk_add_nehalem_run target)
  find_program(ZRK_QEMU_X86_64 qemu-x86_64)
  if(NOT ZRK_QEMU_X86_64 OR ZRK_SANITIZE)
    return()
  endif()
  add_test(NAME ${target}_nehalem
           COMMAND ${ZRK_QEMU_X86_64} -cpu Nehalem $<TARGET_FILE:${target}> --gtest_brief=1)
  set_tests_properties(${target}_nehalem PROPERTIES LABELS "unit;nehalem" TIMEOUT 1500
                       ENVIRONMENT "ZRK_EXPECT_CPU=nehalem")
endfunction()
