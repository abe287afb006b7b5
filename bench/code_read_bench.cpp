// Code reading: read rate and median time per image by category, our readers
// and the peers on the same images in the same run (cases in code_read_*.cpp).
// ZRK_BENCH_BRIEF=1 reads every image once.
#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::printf(
      "Data Matrix: our figures start from given quads (the truth quads, corners jittered by up "
      "to a module); libdmtx and zxing-cpp search the whole image.\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
