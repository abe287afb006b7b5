// Element-wise maps: the scalar road, the road choice and the split over the
// workers.
#include "libcuda/host/host_elementwise.h"

#include <atomic>
#include <cmath>

#include "libcuda/host/host_elementwise_body.h"
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_launch.h"

namespace qdev {
namespace detail {

// A map streams its values once, so it is held by memory bandwidth and the
// workers' wake-up: it splits over them from 2^16 values in blocks of 2^14.
// A layer's output lies in the caches of the workers that computed it; read
// back on the calling thread alone, a batch normalisation after a split
// convolution took 2 to 4 times its one-thread time. In the MobileNet-like
// net of znann_net_bench at 224 and 8 workers (load under 2), splits from
// 2^16 instead of 2^22 took the forward from 8.9 to 5.8 ms. They had lost
// under load 31-38 (23.5 -> 29.6 ms) before the pool gave a job no more
// runners than the free processors.
const int64_t kEwSplitElements = (int64_t)1 << 16;

namespace {
std::atomic<int64_t> g_split{kEwSplitElements};
}  // namespace

int64_t ew_set_split_elements(int64_t values) { return g_split.exchange(values); }

int64_t ew_split_elements() { return g_split.load(std::memory_order_relaxed); }

namespace {

constexpr int64_t kEwBlock = (int64_t)1 << 14;
// Maps below this many values run the scalar body (the same bits): set when
// the road cost a processor query, about 1 us, which is what the vector body
// saves on 2^10 values.
constexpr int64_t kEwReadRoad = (int64_t)1 << 10;

void ew_body_scalar_act(const ew_act& op, const float* x, float* y, int64_t n) {
  ew_body::act<ew_body::Scalar>(op, x, y, n);
}

host_road map_road() { return host_cpu_levels().map_road; }

bool map_has_fma() { return host_cpu_levels().map_fma; }

ew_act_fn act_on(host_road road) {
  switch (road) {
    case host_road::scalar: return &ew_act_scalar;
    case host_road::sse42: return &ew_act_sse;
    default: return &ew_act_avx;
  }
}

ew_axpby_fn axpby_on(host_road road) {
  switch (road) {
    case host_road::scalar: return &ew_axpby_scalar;
    case host_road::sse42: return &ew_axpby_sse;
    default: return &ew_axpby_avx;
  }
}

struct act_job {
  ew_act_fn fn;
  const ew_act* op;
  const float* x;
  float* y;
  int64_t n;
};

void act_blocks(const void* p, uint64_t first, uint64_t count) {
  const act_job& j = *static_cast<const act_job*>(p);
  const int64_t b = (int64_t)first * kEwBlock;
  int64_t e = (int64_t)(first + count) * kEwBlock;
  if (e > j.n) e = j.n;
  j.fn(*j.op, j.x + b, j.y + b, e - b);
}

struct axpby_job {
  ew_axpby_fn fn;
  const ew_axpby* op;
  const float* a;
  int a_step;
  int64_t channels;
  float* c;
  int64_t plane;
  int64_t planes_per_block;
  int64_t planes;
};

void axpby_planes(const axpby_job& j, int64_t p0, int64_t p1) {
  for (int64_t p = p0; p < p1; ++p) {
    const float* a = j.a_step ? j.a + p * j.plane : j.a + p % j.channels;
    j.fn(*j.op, a, j.a_step, j.c + p * j.plane, j.plane);
  }
}

void axpby_blocks(const void* p, uint64_t first, uint64_t count) {
  const axpby_job& j = *static_cast<const axpby_job*>(p);
  const int64_t b = (int64_t)first * j.planes_per_block;
  int64_t e = (int64_t)(first + count) * j.planes_per_block;
  if (e > j.planes) e = j.planes;
  if (j.plane == 1 && j.channels == 1)  // flat: planes of one value
    j.fn(*j.op, j.a_step ? j.a + b : j.a, j.a_step, j.c + b, e - b);
  else
    axpby_planes(j, b, e);
}

}  // namespace

void ew_act_scalar(const ew_act& op, const float* x, float* y, int64_t n) {
  ew_body_scalar_act(op, x, y, n);
}

void ew_axpby_scalar(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n) {
  ew_body::axpby<ew_body::Scalar>(op, a, a_step, c, n);
}

void ew_bias_act_scalar(const float* x, float* y, int64_t n, float b, bool add_bias,
                        int32_t act, float slope) {
  ew_body::bias_act<ew_body::Scalar>(x, y, n, b, add_bias, act, slope);
}

void ew_bias_act_rows_scalar(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                             int32_t act) {
  ew_body::bias_act_rows<ew_body::Scalar>(c, ldc, rows, n, bias, act);
}

ew_bias_act_rows_fn ew_bias_act_rows_road() {
  switch (map_road()) {
    case host_road::scalar: return &ew_bias_act_rows_scalar;
    case host_road::sse42: return &ew_bias_act_rows_sse;
    default: return &ew_bias_act_rows_avx;
  }
}

void ew_fma_scalar(const float* x, float* y, int64_t n, float s, float b) {
  // fmaf(x, s, -0) is x * s exactly: the library call only for another b.
  if (b == 0.0f && std::signbit(b)) {
    for (int64_t i = 0; i < n; ++i) y[i] = x[i] * s;
    return;
  }
  for (int64_t i = 0; i < n; ++i) y[i] = std::fmaf(x[i], s, b);
}

void ew_fma_relu_scalar(const float* x, float* y, int64_t n, float s, float b) {
  ew_fma_scalar(x, y, n, s, b);
  ew_act_scalar(kReluKeepingNan, y, y, n);
}

void ew_act_run(const ew_act& op, const float* x, float* y, int64_t n) {
  if (n <= 0) return;
  // Every road gives the same bits: small maps skip reading the processor.
  if (n < kEwReadRoad) {
    ew_act_scalar(op, x, y, n);
    return;
  }
  const act_job j{act_on(map_road()), &op, x, y, n};
  if (n < g_split.load(std::memory_order_relaxed) || launch_workers() <= 1) {
    j.fn(op, x, y, n);
    return;
  }
  run_blocks(nullptr, (uint64_t)((n + kEwBlock - 1) / kEwBlock), &act_blocks, &j);
}

void ew_axpby_run(const ew_axpby& op, const float* a, int a_step, int64_t channels, float* c,
                  int64_t planes, int64_t plane) {
  if (planes <= 0 || plane <= 0) return;
  const int64_t n = planes * plane;
  const ew_axpby_fn fn = n < kEwReadRoad ? &ew_axpby_scalar : axpby_on(map_road());
  // One a for all, or a value per value: a flat run in blocks of kEwBlock.
  const bool flat = a_step != 0 || channels <= 1;
  int64_t per = flat ? kEwBlock : kEwBlock / plane;
  if (per < 1) per = 1;
  const axpby_job j{fn, &op, a, a_step, channels < 1 ? 1 : channels, c,
                    flat ? 1 : plane, per, flat ? n : planes};
  if (n < g_split.load(std::memory_order_relaxed) || j.planes < 2 || launch_workers() <= 1) {
    if (flat)
      fn(op, a, a_step, c, n);
    else
      axpby_planes(j, 0, planes);
    return;
  }
  run_blocks(nullptr, (uint64_t)((j.planes + per - 1) / per), &axpby_blocks, &j);
}

}  // namespace detail

host_fma_map_fn host_fma_map_road(int64_t values) {
  // Without the instruction the library's fmaf is the only exact form; it
  // costs a call per value, so the road is worth reading from a few values.
  return values >= 64 && detail::map_has_fma() ? &detail::ew_fma_fma : &detail::ew_fma_scalar;
}

host_fma_map_fn host_fma_relu_map_road(int64_t values) {
  return values >= 64 && detail::map_has_fma() ? &detail::ew_fma_relu_fma
                                               : &detail::ew_fma_relu_scalar;
}

host_bias_act_map_fn host_bias_act_map_road(int64_t values) {
  if (values < detail::kEwReadRoad) return &detail::ew_bias_act_scalar;
  switch (detail::map_road()) {
    case detail::host_road::scalar: return &detail::ew_bias_act_scalar;
    case detail::host_road::sse42: return &detail::ew_bias_act_sse;
    default: return &detail::ew_bias_act_avx;
  }
}

}  // namespace qdev
