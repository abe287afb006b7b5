// Grey dilation and erosion members against cv::dilate / cv::erode: every side
// (3 to 13; 3, 7 and 13 in the brief run), square and cross, on 640x480,
// 1920x1080, 4096x3000 (also at a pitch of 4160), 8192x8192 and 1923x1081 with
// a padded pitch, at 1, 4 and 15 threads (our run selector on a pool of that
// size), quiet and loaded (load:0 quiet, 1 and 2 half and all processors kept
// busy by a second process; ZRK_BENCH_LOADS, see bench_pair.h; the brief run
// stays quiet). Peers, timed for as many calls as ours:
//   opencv          cv::dilate / cv::erode on one thread
//   opencv_striped  the same cut into one stripe per thread with cv::parallel_for_
//   memcpy          a copy of the plane
// ratio_vs_<peer> is our time over the peer's (below 1 we are faster);
// ours_ms and <peer>_ms are the times per call; ratio_vs_1thread and
// opencv_striped_vs_1thread compare with the same case at one thread and the
// same load (zrk_bench::LoadedMode), loadavg beside. Ten repetitions, aggregates
// only (read the medians). ZRK_BENCH_BRIEF=1 (scripts/bench.sh --brief) keeps
// 640x480 and 1923x1081, 1 and 15 threads, sides 3, 7 and 13, one repetition.
//
// The AVX2 members run against OpenCV as loaded. The SSE4.2 members run in a
// second process of this program, started with OPENCV_CPU_DISABLE naming
// OpenCV's AVX-family features (read once when OpenCV loads), so that their
// peer is OpenCV's own SSE4.x code; that process checks that OpenCV reports
// AVX2 off and also times OpenCV with cv::setUseOptimized(false) (peer
// opencv_unoptimized: every dispatched level off, its SSE2 baseline build).
// --sse_peer=0 keeps the first process alone.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "imaging/morph/zrk_morph.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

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

struct Shape {
  const char* name;
  int w, h;
  bool padded;  // pitch rounded up to 64 bytes past the width
};

const Shape kShapes[] = {{"640x480", 640, 480, false},
                         {"1920x1080", 1920, 1080, false},
                         {"4096x3000", 4096, 3000, false},
                         {"4096x3000_padded", 4096, 3000, true},
                         {"8192x8192", 8192, 8192, false},
                         {"1923x1081_padded", 1923, 1081, true}};

// The OpenCV features the second process turns off, leaving its SSE4.x code.
const char kCvDisable[] = "AVX2,FMA3,AVX,FP16";
const char kCvDisableVar[] = "OPENCV_CPU_DISABLE";

// True in the process whose OpenCV was loaded with AVX2 off.
bool sse_process() {
  const char* v = getenv(kCvDisableVar);
  return v && strcmp(v, kCvDisable) == 0;
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && *v && strcmp(v, "0") != 0;
}


// A plane at a pitch; the bytes past the width hold `pad`.
struct Plane {
  std::vector<uint8_t> buf;
  cv::Mat mat;  // w x h header over buf, at the pitch; no parent past the width
  Plane(int w, int h, int pitch, uint8_t pad) : buf((size_t)pitch * h, pad) {
    mat = cv::Mat(h, w, CV_8UC1, buf.data(), (size_t)pitch);
  }
  int32_t pitch() const { return (int32_t)mat.step; }
};

struct Planes {
  int w, h, pitch;
  Plane src, ours, theirs, striped, copy;
  Planes(const Shape& s)
      : w(s.w), h(s.h), pitch(s.padded ? (s.w + 64) / 64 * 64 : s.w),
        src(w, h, pitch, 0x80), ours(w, h, pitch, 0), theirs(w, h, pitch, 0),
        striped(w, h, pitch, 0), copy(w, h, pitch, 0) {
    cv::randu(src.mat, 0, 256);
  }
};

Planes& planes_of(int shape) {
  static std::map<int, std::unique_ptr<Planes>> cache;
  auto& p = cache[shape];
  if (!p) p = std::make_unique<Planes>(kShapes[shape]);
  return *p;
}

void cv_morph(const Entry& e, const cv::Mat& src, cv::Mat& dst, const cv::Mat& el) {
  if (e.erode) {
    cv::erode(src, dst, el);
  } else {
    cv::dilate(src, dst, el);
  }
}

// One stripe of rows per thread. A row range of a plane keeps its parent, so
// OpenCV takes the rows above and below the stripe from the plane itself and
// the stripes join exactly; nested parallel regions run serially inside.
void cv_morph_striped(const Entry& e, const cv::Mat& src, cv::Mat& dst, const cv::Mat& el,
                      int stripes) {
  const int h = src.rows;
  cv::parallel_for_(
      cv::Range(0, stripes),
      [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
          const int y0 = (int)((int64_t)h * s / stripes);
          const int y1 = (int)((int64_t)h * (s + 1) / stripes);
          if (y0 >= y1) continue;
          cv::Mat out = dst.rowRange(y0, y1);
          cv_morph(e, src.rowRange(y0, y1), out, el);
        }
      },
      stripes);
}

// Times `peer` for `iterations` calls after the pair timing; same counters as
// zrk_bench::time_pair.
template <class Peer>
double time_peer(benchmark::State& state, const std::string& name, double ours_s,
                 int64_t iterations, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    peer();
    benchmark::ClobberMemory();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["ratio_vs_" + name] = s > 0 ? ours_s / s : 0;
  state.counters[name + "_ms"] = iterations ? 1e3 * s / (double)iterations : 0;
  return s;
}

struct Case {
  const Entry* e;
  int shape, threads, load;
  bool checked = false;
};

zrk_bench::LoadedMode g_mode;

void run_case(benchmark::State& state, Case& c) {
  zrk_bench::background_load().set(c.load);
  const Entry& e = *c.e;
  Planes& p = planes_of(c.shape);
  const int t = c.threads;
  const cv::Mat el = cv::getStructuringElement(e.cross ? cv::MORPH_CROSS : cv::MORPH_RECT,
                                               cv::Size(e.k, e.k));
  // One pool per thread count for the whole run (with one thread the selector
  // takes the single-thread kernel).
  ZRKTHREAD_HANDLE pool = zrk_test::shared_pool(t);
  if (t > 1 && !pool) {
    state.SkipWithError("no worker pool");
    return;
  }
  const ZRK_SIZE size{p.w, p.h};
  auto ours = [&] {
    e.run(pool, p.src.mat.data, p.src.pitch(), p.ours.mat.data, p.ours.pitch(), size, t);
  };
  const int cv_threads = cv::getNumThreads();
  if (!c.checked) {
    // The peers must compute the same plane, or the ratios mean nothing.
    ours();
    cv::setNumThreads(1);
    cv_morph(e, p.src.mat, p.theirs.mat, el);
    bool same = cv::norm(p.ours.mat, p.theirs.mat, cv::NORM_INF) == 0;
    if (sse_process()) {
      cv::setUseOptimized(false);
      cv_morph(e, p.src.mat, p.theirs.mat, el);
      cv::setUseOptimized(true);
      same = same && cv::norm(p.ours.mat, p.theirs.mat, cv::NORM_INF) == 0;
    }
    cv::setNumThreads(t);
    cv_morph_striped(e, p.src.mat, p.striped.mat, el, t);
    cv::setNumThreads(cv_threads);
    if (!same || cv::norm(p.ours.mat, p.striped.mat, cv::NORM_INF) != 0) {
      state.SkipWithError("results differ from OpenCV's");
      return;
    }
    c.checked = true;
  }
  cv::setNumThreads(1);
  const zrk_bench::PairTimes pt = zrk_bench::time_pair(
      state, "opencv", ours, [&] { cv_morph(e, p.src.mat, p.theirs.mat, el); });
  if (sse_process()) {
    // OpenCV's own switch for its optimised code: every dispatched level off,
    // its SSE2 baseline build of the filters.
    cv::setUseOptimized(false);
    time_peer(state, "opencv_unoptimized", pt.ours_s, pt.iterations,
              [&] { cv_morph(e, p.src.mat, p.theirs.mat, el); });
    cv::setUseOptimized(true);
  }
  cv::setNumThreads(t);
  const double striped_s = time_peer(state, "opencv_striped", pt.ours_s, pt.iterations,
                                     [&] { cv_morph_striped(e, p.src.mat, p.striped.mat, el, t); });
  cv::setNumThreads(cv_threads);
  const size_t bytes = p.src.buf.size();
  time_peer(state, "memcpy", pt.ours_s, pt.iterations,
            [&] { memcpy(p.copy.buf.data(), p.src.buf.data(), bytes); });
  state.counters["ours_ms"] = pt.iterations ? 1e3 * pt.ours_s / (double)pt.iterations : 0;
  state.SetBytesProcessed(state.iterations() * (int64_t)p.w * p.h * 2);
  const double calls = (double)std::max<int64_t>(pt.iterations, 1);
  g_mode.report(state, {(int64_t)(c.e - kAll), c.shape}, t, c.load, "opencv_striped",
                pt.iterations, pt.ours_s / calls, striped_s / calls);
}

bool cpu_runs(const Entry& e) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return e.avx2 ? avx >= 2 : sse >= 6;
}

// Each process runs one level's members: AVX2 with OpenCV as loaded, SSE4.2
// with OpenCV restricted to SSE4.x.
bool runs_here(const Entry& e) { return e.avx2 != sse_process(); }

int register_all() {
  const bool quick = brief();
  if (sse_process() && cv::checkHardwareSupport(CV_CPU_AVX2)) {
    fprintf(stderr, "OpenCV ignored %s=%s; no SSE4.2 cases\n", kCvDisableVar, kCvDisable);
    return 0;
  }
  const std::vector<int> shapes =
      quick ? std::vector<int>{0, 5} : std::vector<int>{0, 1, 2, 3, 4, 5};
  const std::vector<int> thread_counts =
      quick ? std::vector<int>{1, 15} : std::vector<int>{1, 4, 15};
  const int reps = quick ? 1 : 10;
  static std::vector<std::unique_ptr<Case>> cases;
  for (int load : zrk_bench::load_levels())
    for (const Entry& e : kAll) {
      if ((quick && e.k != 3 && e.k != 7 && e.k != 13) || !cpu_runs(e) || !runs_here(e)) continue;
      for (int s : shapes)
        for (int t : thread_counts) {
          cases.push_back(std::make_unique<Case>(Case{&e, s, t, load}));
          Case* c = cases.back().get();
          const std::string name = std::string(e.name) + "/" + kShapes[s].name + "/threads:" +
                                   std::to_string(t) + "/load:" + std::to_string(load);
          auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                                 [c](benchmark::State& st) { run_case(st, *c); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->Repetitions(reps);
          if (reps > 1) b->ReportAggregatesOnly(true);
        }
    }
  return 0;
}

// Runs this program again with OpenCV restricted to SSE4.x and the same
// arguments; returns its exit status.
int run_sse_process(char** argv) {
  // The environment is built before the fork: the child only execs.
  const std::string var = std::string(kCvDisableVar) + "=" + kCvDisable;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, kCvDisableVar, sizeof(kCvDisableVar) - 1) != 0 ||
        (*e)[sizeof(kCvDisableVar) - 1] != '=')
      env.push_back(*e);
  env.push_back(const_cast<char*>(var.c_str()));
  env.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execve("/proc/self/exe", argv, env.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --sse_peer=0 (before Google Benchmark sees the arguments) skips the second process.
  bool second = !sse_process();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--sse_peer=0") == 0) {
      second = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  argc = kept;
  // Listing and help stay in one process.
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--benchmark_list_tests", 22) == 0 || strcmp(argv[i], "--help") == 0)
      second = false;
  // Google Benchmark takes its flags out of argv; the second process gets them all.
  std::vector<char*> args(argv, argv + argc + 1);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The second process runs its own loads.
  zrk_bench::quiet();
  return second ? run_sse_process(args.data()) : 0;
}
