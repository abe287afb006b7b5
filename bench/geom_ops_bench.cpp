// Geometric operations of the pre-processing library against their OpenCV
// peers on a 1920x1080 8-bit plane, one thread and 15 threads on both sides
// (the handle's create record and cv::setNumThreads matched): rotation by 17
// degrees vs cv::warpAffine of the same inverse map, rotated crop vs
// cv::warpAffine of the same rectangle, polar unwrap and lens undistortion vs
// cv::remap with maps built once outside the timing (the lens map of the
// handle is built by a first call, also outside). ratio_vs_opencv is our time
// over OpenCV's (below 1 we are faster).
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "imaging/prepro/zrkprepro.h"

namespace {

using namespace zrkprepro;

constexpr int kW = 1920, kH = 1080;
constexpr float kDeg = 0.017453292f;

const cv::Mat& source() {
  static cv::Mat src;
  if (src.empty()) {
    cv::Mat noise(kH, kW, CV_8U);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
  }
  return src;
}

ZRK_IMAGE mono(const cv::Mat& m) {
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  img.format = ZRK_IMG_MONO8;
  img.width = m.cols;
  img.height = m.rows;
  img.pitch[0] = (int32_t)m.step;
  img.plane[0] = m.data;
  return img;
}

// A handle over host blocks, created with `threads` workers of its own.
class Handle {
 public:
  Handle(uint32_t flags, uint32_t threads) {
    ZRKPREPRO_CREATE_PARAM p;
    memset(&p, 0, sizeof(p));
    p.max_w = kW;
    p.max_h = kH;
    p.flags = flags;
    p.size2_w = kW;
    p.size2_h = kH;
    p.threads = threads;
    memset(tabs_, 0, sizeof(tabs_));
    status_ = ZRKPREPRO_GetMemSize(&p, tabs_);
    if (status_ == ZRK_OK) status_ = zrk_memtab_alloc_host(tabs_, ZRK_MEM_TAB_COUNT);
    if (status_ == ZRK_OK) allocated_ = true, status_ = ZRKPREPRO_Create(&p, tabs_, &h_);
    if (status_ != ZRK_OK) h_ = nullptr;
  }
  ~Handle() {
    if (h_) ZRKPREPRO_Destroy(h_);
    if (allocated_) zrk_memtab_free_host(tabs_, ZRK_MEM_TAB_COUNT);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int32_t status() const { return status_; }
  ZRKPREPRO_HANDLE* operator->() { return h_; }
  ZRKPREPRO_HANDLE* get() { return h_; }

 private:
  ZRK_MEM_TAB tabs_[ZRK_MEM_TAB_COUNT];
  ZRKPREPRO_HANDLE* h_ = nullptr;
  int32_t status_ = -1;
  bool allocated_ = false;
};

// Times ZRKPREPRO_Process(op) against `peer`; `reset` restores the output
// record before each call (the operations write its size and pitch).
template <class In, class Peer>
void run_pair(benchmark::State& state, Handle& h, uint32_t op, const In& in, cv::Mat& dst_buf,
              ZRK_SIZE out_size, const cv::Mat& ref, Peer&& peer) {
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
  zrk_bench::time_pair(
      state, "opencv",
      [&] {
        dst = dst0;
        status |= ZRKPREPRO_Process(h.get(), op, &in, sizeof(in), &out, sizeof(out));
      },
      peer);
  if (status != ZRK_OK) state.SkipWithError("operation failed inside the timing");
  state.counters["handle_threads"] = h->threads;
  // Share of pixels more than 1 apart from the peer's: both did the same work.
  if (ref.size() == dst_buf.size()) {
    cv::Mat diff;
    cv::absdiff(dst_buf, ref, diff);
    state.counters["off_by_2plus"] = (double)cv::countNonZero(diff > 1) / (double)diff.total();
  }
}

void BM_Rotate17(benchmark::State& state) {
  const int threads = (int)state.range(0);
  cv::setNumThreads(threads);
  Handle h(ZRKPREPRO_FLAG_GEOMETRY, (uint32_t)threads);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  h->params.geometry.rotate_angle = 1700;
  h->params.geometry.geom_interp = 2;
  h->params.geometry.geom_mode = 1;
  const cv::Mat& src = source();
  ZRK_IMAGE s = mono(src);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, kW, kH};
  const float a = 1700 * 0.00017453292f;
  const ZRK_SIZE o = zrkprepro_rotated_size(ZRK_SIZE{kW, kH}, a);
  cv::Mat dst(o.height, o.width, CV_8U), ref;
  // The inverse map of the general path, as the tests derive it.
  const float c = cosf(a), sn = sinf(a);
  const float cxo = (o.width - 1) * 0.5f, cyo = (o.height - 1) * 0.5f;
  const float cxs = kW * cxo / o.width, cys = kH * cyo / o.height;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << c, sn, cxs - cxo * c - cyo * sn, -sn, c,
                     cys + cxo * sn - cyo * c);
  run_pair(state, h, ZRKPREPRO_OP_ROTATE, in, dst, o, ref, [&] {
    cv::warpAffine(src, ref, m, cv::Size(o.width, o.height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
  });
}

void BM_CropRotated(benchmark::State& state) {
  const int threads = (int)state.range(0);
  cv::setNumThreads(threads);
  Handle h(ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP, (uint32_t)threads);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const cv::Mat& src = source();
  ZRK_IMAGE s = mono(src);
  const float cx = 960, cy = 540, w = 1200, hh = 700, deg = 17;
  ZRKPREPRO_CROP_IN in = {&s, cx, cy, w, hh, deg, 1, 1};
  const float a = deg * kDeg, c = cosf(a), sn = sinf(a);
  const float x0 = cx - c * w / 2 + sn * hh / 2, y0 = cy - sn * w / 2 - c * hh / 2;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << c, -sn, x0, sn, c, y0);
  cv::Mat dst((int)hh, (int)w, CV_8U), ref;
  run_pair(state, h, ZRKPREPRO_OP_CROP_ROTATED_RECT, in, dst, ZRK_SIZE{(int)w, (int)hh}, ref, [&] {
    cv::warpAffine(src, ref, m, cv::Size((int)w, (int)hh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  });
}

void BM_PolarUnwrap(benchmark::State& state) {
  const int threads = (int)state.range(0);
  cv::setNumThreads(threads);
  Handle h(ZRKPREPRO_FLAG_POLAR, (uint32_t)threads);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const cv::Mat& src = source();
  ZRK_IMAGE s = mono(src);
  const float cx = 960, cy = 540, ri = 100, ro = 500, start = -180, range = 360;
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
  cv::Mat dst(o.height, o.width, CV_8U), ref;
  run_pair(state, h, ZRKPREPRO_OP_POLAR_UNWRAP, in, dst, o, ref, [&] {
    cv::remap(src, ref, m1, m2, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  });
  state.counters["out_w"] = o.width;
  state.counters["out_h"] = o.height;
}

void BM_LensUndistort(benchmark::State& state) {
  const int threads = (int)state.range(0);
  cv::setNumThreads(threads);
  Handle h(ZRKPREPRO_FLAG_LENS, (uint32_t)threads);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const int32_t D = 2000, Z = 0;
  h->params.lens.distortion = D;
  h->params.lens.zoom = Z;
  const cv::Mat& src = source();
  ZRK_IMAGE s = mono(src);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, kW, kH};
  // The same map in OpenCV's fixed-point form; no-source entries fall outside.
  float k, q;
  zrkprepro_lens_model(Z * 0.01f, D * 0.01f, &k, &q);
  std::vector<uint16_t> xm((size_t)kW * kH), ym(xm.size());
  zrkprepro_lens_map16_build(xm.data(), ym.data(), kW, kH, k, q);
  cv::Mat mx(kH, kW, CV_32F), my(kH, kW, CV_32F), m1, m2;
  for (size_t i = 0; i < xm.size(); ++i) {
    const bool none = xm[i] == 0xFFFF;
    ((float*)mx.data)[i] = none ? -100.0f : xm[i] / 16.0f;
    ((float*)my.data)[i] = none ? -100.0f : ym[i] / 16.0f;
  }
  cv::convertMaps(mx, my, m1, m2, CV_16SC2);
  cv::Mat dst(kH, kW, CV_8U), ref;
  run_pair(state, h, ZRKPREPRO_OP_LENS_UNDISTORT, in, dst, ZRK_SIZE{kW, kH}, ref, [&] {
    cv::remap(src, ref, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  });
}

void Threads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads"})->Unit(benchmark::kMillisecond);
  for (int t : {1, 15}) b->Args({t});
}

BENCHMARK(BM_Rotate17)->Apply(Threads);
BENCHMARK(BM_CropRotated)->Apply(Threads);
BENCHMARK(BM_PolarUnwrap)->Apply(Threads);
BENCHMARK(BM_LensUndistort)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
