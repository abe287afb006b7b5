// Geometric operations of the pre-processing library against their OpenCV
// peers on 1920x1080 and 4096x3000 8-bit planes, at 1, 4 and 15 threads on
// both sides (the handle's create record and cv::setNumThreads matched):
// rotation by 17 degrees vs cv::warpAffine of the same inverse map, rotated
// crop vs cv::warpAffine of the same rectangle, polar unwrap and lens
// undistortion vs cv::remap with fixed-point maps built once outside the
// timing (the lens map of the handle is built by a first call, also outside).
// Each case times ZRKPREPRO_Process as a user calls it and, beside it, the
// operation's kernel called directly over the same pool (kernel_ms), so that
// the entry's checks and set-up show. ratio_vs_opencv is our time over
// OpenCV's (below 1 we are faster). Quiet and loaded (last argument;
// zrk_bench::LoadedMode: ratio_vs_1thread, opencv_vs_1thread, loadavg).
// Ten repetitions (read the medians); ZRK_BENCH_BRIEF=1 keeps 1080p at 1
// and 15 threads, quiet, one repetition.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/prepro_handle.h"
#include "imaging/leaf/leaf_bands.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "imaging/prepro/zrkprepro.h"

namespace {

using namespace zrkprepro;

constexpr float kDeg = 0.017453292f;
constexpr int kSizes[2][2] = {{1920, 1080}, {4096, 3000}};

// The smoothed noise plane of a size, made once.
const cv::Mat& source(int w, int h) {
  static cv::Mat planes[2];
  cv::Mat& src = planes[w == kSizes[0][0] ? 0 : 1];
  if (src.empty()) {
    cv::Mat noise(h, w, CV_8U);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
  }
  return src;
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && v[0] && v[0] != '0';
}

using zrk_bench::mono;
using Handle = zrk_bench::PreproHandle;

// Times ZRKPREPRO_Process(op) against `peer`, then `kernel` (the operation's
// routine under the handle's pool) as many times; `dst` is restored before
// each call (the operations write its size and pitch).
template <class In, class Peer, class Kernel>
void run_pair(benchmark::State& state, zrk_bench::LoadedMode& mode, Handle& h, uint32_t op,
              const In& in, cv::Mat& dst_buf, ZRK_SIZE out_size, const cv::Mat& ref, Peer&& peer,
              Kernel&& kernel) {
  ZRK_IMAGE dst = mono(dst_buf);
  dst.width = out_size.width;
  dst.height = out_size.height;
  dst.pitch[0] = out_size.width;
  const ZRK_IMAGE dst0 = dst;
  ZRKPREPRO_OP_OUT out = {&dst};
  // Untimed first call: builds cached maps and shows a refusal early.
  int32_t status = ZRKPREPRO_Process(h.get(), op, &in, sizeof(in), &out, sizeof(out));
  if (status != ZRK_OK) {
    state.SkipWithError(("operation refused the case, status " + std::to_string(status)).c_str());
    return;
  }
  const zrk_bench::PairTimes t = zrk_bench::time_pair(
      state, "opencv",
      [&] {
        dst = dst0;
        status |= ZRKPREPRO_Process(h.get(), op, &in, sizeof(in), &out, sizeof(out));
      },
      peer);
  if (status != ZRK_OK) state.SkipWithError("operation failed inside the timing");
  mode.finish(state, "opencv", t);
  {
    const zrkprepro_geom::PoolScope scope(h->pool, h->threads);
    const auto k0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < t.iterations; ++i) {
      kernel();
      benchmark::ClobberMemory();
    }
    const double ks = std::chrono::duration<double>(std::chrono::steady_clock::now() - k0).count();
    state.counters["kernel_ms"] = t.iterations ? 1e3 * ks / (double)t.iterations : 0;
  }
  state.counters["ours_ms"] = t.iterations ? 1e3 * t.ours_s / (double)t.iterations : 0;
  state.counters["handle_threads"] = h->threads;
  // Share of pixels more than 1 apart from the peer's: both did the same work.
  if (ref.size() == dst_buf.size()) {
    cv::Mat diff;
    cv::absdiff(dst_buf, ref, diff);
    state.counters["off_by_2plus"] = (double)cv::countNonZero(diff > 1) / (double)diff.total();
  }
}

// state.range(0): the size (0 1080p, 1 4096x3000); range(1): the threads;
// range(2): the load, set here.
struct Setup {
  int w, h, threads;
  Setup(benchmark::State& state, zrk_bench::LoadedMode& mode)
      : w(kSizes[state.range(0)][0]), h(kSizes[state.range(0)][1]), threads((int)state.range(1)) {
    mode.start(state);
    cv::setNumThreads(threads);
  }
};

void BM_Rotate17(benchmark::State& state) {
  static zrk_bench::LoadedMode mode(1, 2);
  const Setup u(state, mode);
  Handle h(ZRKPREPRO_FLAG_GEOMETRY, (uint32_t)u.threads, u.w, u.h);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  h->params.geometry.rotate_angle = 1700;
  h->params.geometry.geom_interp = 2;
  h->params.geometry.geom_mode = 1;
  const cv::Mat& src = source(u.w, u.h);
  ZRK_IMAGE s = mono(src);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, u.w, u.h};
  const float a = 1700 * 0.00017453292f;
  const ZRK_SIZE sz = {u.w, u.h};
  const ZRK_SIZE o = zrkprepro_rotated_size(sz, a);
  cv::Mat dst(o.height, o.width, CV_8U), ref, kout(o.height, o.width, CV_8U);
  // The inverse map of the general path, as the tests derive it.
  const float c = cosf(a), sn = sinf(a);
  const float cxo = (o.width - 1) * 0.5f, cyo = (o.height - 1) * 0.5f;
  const float cxs = u.w * cxo / o.width, cys = u.h * cyo / o.height;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << c, sn, cxs - cxo * c - cyo * sn, -sn, c,
                     cys + cxo * sn - cyo * c);
  run_pair(
      state, mode, h, ZRKPREPRO_OP_ROTATE, in, dst, o, ref,
      [&] {
        cv::warpAffine(src, ref, m, cv::Size(o.width, o.height),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
      },
      [&] {
        zrkprepro_rotate_u8(src.data, (int32_t)src.step, sz, kout.data, o.width, o, a, 255, 2);
      });
}

void BM_CropRotated(benchmark::State& state) {
  static zrk_bench::LoadedMode mode(1, 2);
  const Setup u(state, mode);
  Handle h(ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP, (uint32_t)u.threads, u.w, u.h);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const cv::Mat& src = source(u.w, u.h);
  ZRK_IMAGE s = mono(src);
  // A rectangle of 5/8 x 2/3 of the image about its centre.
  const float cx = u.w / 2, cy = u.h / 2, w = u.w * 5 / 8, hh = u.h * 2 / 3, deg = 17;
  ZRKPREPRO_CROP_IN in = {&s, cx, cy, w, hh, deg, 1, 1};
  const float a = deg * kDeg, c = cosf(a), sn = sinf(a);
  const float x0 = cx - c * w / 2 + sn * hh / 2, y0 = cy - sn * w / 2 - c * hh / 2;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << c, -sn, x0, sn, c, y0);
  cv::Mat dst((int)hh, (int)w, CV_8U), ref, kout((int)hh, (int)w, CV_8U);
  const ZRKPREPRO_CROP_RECT rect = {cx, cy, w, hh, a, 1, 1};
  const ZRKPREPRO_CROP_BLOCK& cb = h->params.crop;
  const ZRKPREPRO_CROP_OPT opt = {cb.crop_interp, cb.crop_border, cb.crop_fill};
  run_pair(
      state, mode, h, ZRKPREPRO_OP_CROP_ROTATED_RECT, in, dst, ZRK_SIZE{(int)w, (int)hh}, ref,
      [&] {
        cv::warpAffine(src, ref, m, cv::Size((int)w, (int)hh),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      },
      [&] {
        ZRK_SIZE got;
        zrkprepro_crop_u8(src.data, (int32_t)src.step, ZRK_SIZE{u.w, u.h}, &rect, kout.data,
                          kout.total(), &got, &opt, h->scratch, scratch_capacity(h.get()));
      });
}

void BM_PolarUnwrap(benchmark::State& state) {
  static zrk_bench::LoadedMode mode(1, 2);
  const Setup u(state, mode);
  Handle h(ZRKPREPRO_FLAG_POLAR, (uint32_t)u.threads, u.w, u.h);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const cv::Mat& src = source(u.w, u.h);
  ZRK_IMAGE s = mono(src);
  // An annulus about the centre reaching to 0.46 of the height.
  const float cx = u.w / 2, cy = u.h / 2, ri = u.h * 0.09f, ro = u.h * 0.46f, start = -180,
              range = 360;
  ZRKPREPRO_POLAR_IN in = {&s, cx, cy, ri, ro, start, range};
  const ZRKPREPRO_POLAR_PARAM p = {cx, cy, ri, ro, start * kDeg, range * kDeg};
  const ZRK_SIZE o = polar_out_size(p);
  // The unwrap grid (direction 1, row order 1: inner radius first).
  cv::Mat mx(o.height, o.width, CV_32F), my(o.height, o.width, CV_32F), m1, m2;
  const float step = p.range / o.width;
  for (int k = 0; k < o.height; ++k) {
    const float r = p.r_inner + 1 + k;
    float ang = p.start;
    for (int j = 0; j < o.width; ++j, ang += step) {
      mx.at<float>(k, j) = p.cx + r * cosf(ang);
      my.at<float>(k, j) = p.cy - r * sinf(ang);
    }
  }
  cv::convertMaps(mx, my, m1, m2, CV_16SC2);
  cv::Mat dst(o.height, o.width, CV_8U), ref, kout(o.height, o.width, CV_8U);
  const ZRKPREPRO_POLAR_OPT opt = {1, 1, 2};
  run_pair(
      state, mode, h, ZRKPREPRO_OP_POLAR_UNWRAP, in, dst, o, ref,
      [&] { cv::remap(src, ref, m1, m2, cv::INTER_LINEAR, cv::BORDER_REPLICATE); },
      [&] {
        ZRK_SIZE got;
        zrkprepro_polar_u8_sse(src.data, (int32_t)src.step, ZRK_SIZE{u.w, u.h}, &p, kout.data,
                               &got, &opt, h->scratch, scratch_capacity(h.get()));
      });
  state.counters["out_w"] = o.width;
  state.counters["out_h"] = o.height;
}

void BM_LensUndistort(benchmark::State& state) {
  static zrk_bench::LoadedMode mode(1, 2);
  const Setup u(state, mode);
  Handle h(ZRKPREPRO_FLAG_LENS, (uint32_t)u.threads, u.w, u.h);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const int32_t D = 2000, Z = 0;
  h->params.lens.distortion = D;
  h->params.lens.zoom = Z;
  const cv::Mat& src = source(u.w, u.h);
  ZRK_IMAGE s = mono(src);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, u.w, u.h};
  // The same map in OpenCV's fixed-point form; no-source entries fall outside.
  float k, q;
  zrkprepro_lens_model(Z * 0.01f, D * 0.01f, &k, &q);
  const size_t n = (size_t)u.w * u.h;
  std::vector<int32_t> xm(n), ym(n);
  zrkprepro_lens_map32_build(xm.data(), ym.data(), u.w, u.h, k, q);
  cv::Mat mx(u.h, u.w, CV_32F), my(u.h, u.w, CV_32F), m1, m2;
  for (size_t i = 0; i < n; ++i) {
    const bool none = xm[i] < 0;
    ((float*)mx.data)[i] = none ? -100.0f : xm[i] / 16.0f;
    ((float*)my.data)[i] = none ? -100.0f : ym[i] / 16.0f;
  }
  cv::convertMaps(mx, my, m1, m2, CV_16SC2);
  cv::Mat dst(u.h, u.w, CV_8U), ref, kout(u.h, u.w, CV_8U);
  const float zd[2] = {Z * 0.01f, D * 0.01f};
  run_pair(
      state, mode, h, ZRKPREPRO_OP_LENS_UNDISTORT, in, dst, ZRK_SIZE{u.w, u.h}, ref,
      [&] { cv::remap(src, ref, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0); },
      [&] {
        ZRKPREPRO_LENS_MAP* map = static_cast<ZRKPREPRO_LENS_MAP*>(h->lens_map);
        (map->bits == 16 ? zrkprepro_lens_u8_map16 : zrkprepro_lens_u8_map32)(
            src.data, (int32_t)src.step, kout.data, u.w, ZRK_SIZE{u.w, u.h}, zd, map);
      });
}

void Matrix(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "threads", "load"})->Unit(benchmark::kMillisecond)->UseRealTime();
  std::vector<std::vector<int64_t>> rows;
  if (brief()) {
    for (int t : {1, 15}) rows.push_back({0, t});
    zrk_bench::add_loaded(b, rows);
    return;
  }
  for (int sz : {0, 1})
    for (int t : {1, 4, 15}) rows.push_back({sz, t});
  zrk_bench::add_loaded(b, rows);
  b->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Rotate17)->Apply(Matrix);
BENCHMARK(BM_CropRotated)->Apply(Matrix);
BENCHMARK(BM_PolarUnwrap)->Apply(Matrix);
BENCHMARK(BM_LensUndistort)->Apply(Matrix);

}  // namespace

BENCHMARK_MAIN();
