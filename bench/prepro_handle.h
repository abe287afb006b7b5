#pragma once
// The pre-processing handle the prepro benchmarks time through: created over
// host blocks with a thread count, as a user creates it, plus the image
// record of an 8-bit cv::Mat and the timed filter call on a cached handle.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <opencv2/core.hpp>

#include "bench/bench_pair.h"
#include "testkit/prepro_test_util.h"
#include "imaging/prepro/zrkprepro.h"
#include "support/zrk_memtab.h"

namespace zrk_bench {

// A one-plane 8-bit image record over `m`'s pixels.
inline ZRK_IMAGE mono(const cv::Mat& m) {
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  img.format = ZRK_IMG_MONO8;
  img.width = m.cols;
  img.height = m.rows;
  img.pitch[0] = (int32_t)m.step;
  img.plane[0] = m.data;
  return img;
}

// A handle for `flags` on w x h planes over host blocks, `threads` workers.
class PreproHandle {
 public:
  PreproHandle(uint32_t flags, uint32_t threads, int w, int h) {
    const ZRKPREPRO_CREATE_PARAM p = prepro_test::make_param(flags, w, h, 0, threads);
    memset(tabs_, 0, sizeof(tabs_));
    status_ = ZRKPREPRO_GetMemSize(&p, tabs_);
    if (status_ == ZRK_OK) status_ = zrk_memtab_alloc_host(tabs_, ZRK_MEM_TAB_COUNT);
    if (status_ == ZRK_OK) allocated_ = true, status_ = ZRKPREPRO_Create(&p, tabs_, &h_);
    if (status_ != ZRK_OK) h_ = nullptr;
  }
  ~PreproHandle() {
    if (h_) ZRKPREPRO_Destroy(h_);
    if (allocated_) zrk_memtab_free_host(tabs_, ZRK_MEM_TAB_COUNT);
  }
  PreproHandle(const PreproHandle&) = delete;
  PreproHandle& operator=(const PreproHandle&) = delete;
  int32_t status() const { return status_; }
  ZRKPREPRO_HANDLE* operator->() { return h_; }
  ZRKPREPRO_HANDLE* get() { return h_; }

 private:
  ZRK_MEM_TAB tabs_[ZRK_MEM_TAB_COUNT];
  ZRKPREPRO_HANDLE* h_ = nullptr;
  int32_t status_ = -1;
  bool allocated_ = false;
};

// One filter handle for 4096x3000 planes per thread count, kept for the run:
// created once, as a user does. Null when creation failed.
inline ZRKPREPRO_HANDLE* filter_handle(int threads) {
  static std::map<int, std::unique_ptr<PreproHandle>> cache;
  auto& h = cache[threads];
  if (!h) h = std::make_unique<PreproHandle>(ZRKPREPRO_FLAG_FILTER, (uint32_t)threads, 4096, 3000);
  return h->get();
}

// Times the filter operation over the whole of `src` into `dst` on the
// cached handle for `threads` (OpenCV on as many), against `peer`; `set`
// fills the handle's filter block first.
template <class SetBlock, class Peer>
PairTimes time_filter_process(benchmark::State& state, cv::Mat& src, cv::Mat& dst, int threads,
                         SetBlock&& set, Peer&& peer) {
  cv::setNumThreads(threads);
  ZRKPREPRO_HANDLE* h = filter_handle(threads);
  if (!h) {
    state.SkipWithError("handle not created");
    return {};
  }
  set(h->params.filter);
  ZRK_IMAGE si = mono(src), di = mono(dst);
  ZRKPREPRO_OP_IN in = {&si, 0, 0, src.cols, src.rows};
  ZRKPREPRO_OP_OUT out = {&di};
  int32_t status = 0;
  const PairTimes t = time_pair(
      state, "opencv",
      [&] { status |= ZRKPREPRO_Process(h, ZRKPREPRO_OP_FILTER, &in, sizeof(in), &out, sizeof(out)); },
      peer);
  if (status != 0) state.SkipWithError("operation refused");
  return t;
}

}  // namespace zrk_bench
