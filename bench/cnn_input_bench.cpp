// The first engine's input stage on its host back end (8-bit planes to
// float with the model's channel means and scale) against
// cv::dnn::blobFromImage with the same mean and scale on the same image
// (interleaved, as OpenCV takes it). Two forms of ours:
//   BM_SubMean:  the launcher alone (8-bit planes already in device memory);
//   BM_Process:  a whole ZNANN_Process of an Input -> Dropout net (copy in,
//                the launcher, the fp32 copy out).
// cv::setNumThreads matches our worker count. Counter ratio_vs_opencv: our
// time over OpenCV's (below 1: we are faster). Arguments: width, height,
// workers (0: every processor, the engine's default), load
// (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/pool.h"

namespace {

constexpr float kMean[3] = {104.0f, 117.0f, 123.0f};
constexpr float kScale = 0.017f;

struct Image {
  Image(int w, int h) : hwc(h, w, CV_8UC3) {
    cv::randu(hwc, 0, 256);
    std::vector<cv::Mat> planes;
    cv::split(hwc, planes);
    for (const cv::Mat& p : planes) chw.insert(chw.end(), p.datastart, p.dataend);
  }
  cv::Mat hwc;
  std::vector<uint8_t> chw;
};

int workers_of(const benchmark::State& state) {
  const int w = (int)state.range(2);
  return w > 0 ? w : ZRKTHREAD_GetProcessorCount();
}

cv::Mat peer(const cv::Mat& img) {
  return cv::dnn::blobFromImage(img, kScale, cv::Size(), cv::Scalar(kMean[0], kMean[1], kMean[2]),
                                false, false, CV_32F);
}

zrk_bench::LoadedMode g_submean_mode(2, 3);

void BM_SubMean(benchmark::State& state) {
  g_submean_mode.start(state);
  const int w = (int)state.range(0), h = (int)state.range(1);
  const int threads = workers_of(state);
  const Image img(w, h);
  std::vector<float> out((size_t)3 * w * h);
  // The process-wide pool holds every processor: that is the default road.
  qdev::workers_scope scope(state.range(2) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);
  cv::Mat blob;
  auto ours = [&] {
    CNN_sub_mean_channel_cuda(out.data(), img.chw.data(), CNN_DT_INT8, kMean, kScale, 3, 1, w * h,
                              nullptr);
  };
  auto theirs = [&] { blob = peer(img.hwc); };
  ours();
  theirs();
  if (std::memcmp(blob.ptr<float>(), out.data(), out.size() * 4) != 0)
    state.counters["differs"] = 1;
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_submean_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * (int64_t)w * h);
}

zrk_bench::LoadedMode g_process_mode(2, 3);

void BM_Process(benchmark::State& state) {
  g_process_mode.start(state);
  const int w = (int)state.range(0), h = (int)state.range(1);
  const int threads = workers_of(state);
  const Image img(w, h);
  zrk_test::CnnModel m = zrk_test::cnn_input_dropout_model(1, 3, h, w);
  m.mean_value = std::vector<float>(kMean, kMean + 3);
  m.scale = kScale;
  const zrk_test::Bytes file = zrk_test::cnn_plain_model(m);

  std::vector<void*> blocks;
  auto grant = [&blocks](mem_tab* tab) {
    for (int i = 0; i < ZNANN_MEM_TAB_NUM; ++i)
      if (tab[i].size) blocks.push_back(tab[i].base = aligned_alloc(128, tab[i].size));
  };
  ZNANN_MODEL_PARAM mp{};
  mp.size = (uint32_t)file.size();
  mp.data = file.data();
  mp.model_type = 30;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  void* model = nullptr;
  void* net = nullptr;
  ZNANN_CREATE_PARAM cp{};
  cp.input_num = 1;
  ZNANN_BLOB_DESC& d = cp.inputs[0];
  d.ndims = 4;
  d.size[2] = h;
  d.size[3] = w;
  d.dims[0] = 1;
  d.dims[1] = 3;
  d.dims[2] = h;
  d.dims[3] = w;
  d.data_type = ZNANN_TYPE_U8;
  d.mem_kind = ZNANN_MEM_HOST;
  d.format = ZNANN_FORMAT_PLANAR;
  cp.output_num = 1;
  cp.output_sel[0][0] = -1;
  cp.output_sel[0][1] = -1;
  cp.item_num = 1;
  cp.items[0].kind = ZNANN_ITEM_MODEL;
  if (state.range(2) > 0) {
    cp.item_num = 2;
    cp.items[1].kind = ZNANN_ITEM_WORKERS;
    cp.items[1].value = threads;
  }
  bool ok = ZNANN_GetModelMemSize(&mp, tab) == 1;
  if (ok) grant(tab);
  ok = ok && ZNANN_CreateModel(&mp, tab, &model) == 1;
  cp.items[0].ptr = model;
  ok = ok && ZNANN_GetMemSize(&cp, tab) == 1;
  if (ok) grant(tab);
  ok = ok && ZNANN_Create(&cp, tab, &net) == 1;
  if (!ok) {
    state.SkipWithError("engine set-up");
  } else {
    ZNANN_PROC_IN in{};
    in.blob_num = 1;
    in.blobs[0] = d;
    in.blobs[0].data = const_cast<uint8_t*>(img.chw.data());
    in.last_layer = -1;
    ZNANN_PROC_OUT out{};
    cv::setNumThreads(threads);
    cv::Mat blob;
    auto ours = [&] { ZNANN_Process(net, 0, &in, sizeof(in), &out, sizeof(out)); };
    auto theirs = [&] { blob = peer(img.hwc); };
    ours();
    theirs();
    if (std::memcmp(blob.ptr<float>(), out.blobs[0].data, blob.total() * 4) != 0)
      state.counters["differs"] = 1;
    const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
    g_process_mode.finish(state, "opencv", pair);
    const int64_t n = pair.iterations;
    state.SetItemsProcessed(n * (int64_t)w * h);
  }
  if (net) ZNANN_Release(net);
  if (model) ZNANN_ReleaseModel(model);
  for (void* b : blocks) free(b);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "workers", "load"});
  zrk_bench::add_loaded(b, {{1920, 1080, 1}, {1920, 1080, 0}});
}

BENCHMARK(BM_SubMean)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_Process)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
