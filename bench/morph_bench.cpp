// Grey dilation and erosion members against cv::dilate / cv::erode on a
// 1920x1080 plane: sides 3, 7 and 13, square and cross, SSE and AVX2, one
// thread and 15 (OpenCV with the same thread count). ratio_vs_opencv is our
// time over OpenCV's (below 1 we are faster).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "imaging/morph/zrk_morph.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"

namespace {

typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      int32_t);

struct Entry {
  const char* name;
  bool erode, cross, avx2;
  int k;
  RunFn run;
};

#define ZRK_MORPH_BENCH_erode true
#define ZRK_MORPH_BENCH_dilate false
#define ZRK_MORPH_BENCH_cross true
#define ZRK_MORPH_BENCH_rect false
#define ZRK_MORPH_BENCH_avx2 true
#define ZRK_MORPH_BENCH_sse false

const Entry kAll[] = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)                                          \
  {#op "_" #shape #k "_" #lvl, ZRK_MORPH_BENCH_##op, ZRK_MORPH_BENCH_##shape,             \
   ZRK_MORPH_BENCH_##lvl, k, zrkprepro_##op##_##shape##k##_##lvl##_run},
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_MEMBER
};

struct PoolHolder {
  explicit PoolHolder(int n) {
    int32_t size = 0, align = 0;
    if (ZRKTHREAD_GetMemSize(n, &size, &align) != 0) return;
    mem = aligned_alloc(128, ((size_t)size + 127) / 128 * 128);
    if (mem && ZRKTHREAD_Create(n, mem, size, align, &h) != 0) h = nullptr;
  }
  ~PoolHolder() {
    if (h) ZRKTHREAD_Destroy(h);
    free(mem);
  }
  void* mem = nullptr;
  ZRKTHREAD_HANDLE h = nullptr;
};

ZRKTHREAD_HANDLE pool15() {
  static PoolHolder p(15);
  return p.h;
}

void run_case(benchmark::State& state, const Entry& e, int threads) {
  const int w = 1920, h = 1080;
  cv::Mat src(h, w, CV_8UC1), ours(h, w, CV_8UC1), theirs;
  cv::randu(src, 0, 256);
  const cv::Mat el = cv::getStructuringElement(e.cross ? cv::MORPH_CROSS : cv::MORPH_RECT,
                                               cv::Size(e.k, e.k));
  ZRKTHREAD_HANDLE pool = threads > 1 ? pool15() : nullptr;
  const int cv_threads = cv::getNumThreads();
  cv::setNumThreads(threads);
  zrk_bench::time_pair(
      state, "opencv",
      [&] {
        e.run(pool, src.data, (int32_t)src.step, ours.data, (int32_t)ours.step,
              ZRK_SIZE{w, h}, threads);
      },
      [&] {
        if (e.erode) {
          cv::erode(src, theirs, el);
        } else {
          cv::dilate(src, theirs, el);
        }
      });
  cv::setNumThreads(cv_threads);
  state.SetBytesProcessed(state.iterations() * (int64_t)w * h * 2);
}

bool cpu_runs(const Entry& e) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return e.avx2 ? avx >= 2 : sse >= 6;
}

int register_all() {
  for (const Entry& e : kAll) {
    if ((e.k != 3 && e.k != 7 && e.k != 13) || !cpu_runs(e)) continue;
    for (int t : {1, 15}) {
      const std::string name = std::string(e.name) + "/threads:" + std::to_string(t);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&e, t](benchmark::State& s) { run_case(s, e, t); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return 0;
}

const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
