// A small classification net (3 x 128 x 128; Convolution 3 -> 16, ReLU, max
// pooling; Convolution 16 -> 32, ReLU, average pooling; InnerProduct 32768 ->
// 10; Softmax) through the ZNANN_ calls on the first engine's host back end,
// from an 8-bit planar image, against the same net with the same weights in
// cv::dnn from blobFromImage of the same image. cv::setNumThreads matches
// our worker count. Counter ratio_vs_opencv: our time over OpenCV's (below
// 1: we are faster); differs: the probabilities disagree beyond 1e-4.
// Arguments: workers (0: every processor), load (zrk_bench::LoadedMode).
// ZRK_BENCH_BRIEF=1 runs each case for a shorter time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "bench/bench_pair.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cnn_classic_net.h"

namespace {

constexpr int32_t H = 128, W = 128;

// Entries of a ZNANN_ size query, each given an aligned block of its size.
struct Blocks {
  std::vector<std::vector<uint8_t>> bufs;
  void grant(mem_tab* tab) {
    for (int i = 0; i < ZNANN_MEM_TAB_NUM; ++i) {
      if (tab[i].size == 0) continue;
      bufs.emplace_back(tab[i].size + 128);
      const uintptr_t p = reinterpret_cast<uintptr_t>(bufs.back().data());
      tab[i].base = reinterpret_cast<void*>((p + 127) & ~uintptr_t(127));
    }
  }
};

ZNANN_BLOB_DESC u8_planar(const void* data) {
  ZNANN_BLOB_DESC d{};
  d.ndims = 4;
  d.size[2] = H;
  d.size[3] = W;
  d.dims[0] = 1;
  d.dims[1] = 3;
  d.dims[2] = H;
  d.dims[3] = W;
  d.data_type = ZNANN_TYPE_U8;
  d.mem_kind = ZNANN_MEM_HOST;
  d.data = const_cast<void*>(data);
  d.format = ZNANN_FORMAT_PLANAR;
  return d;
}

zrk_bench::LoadedMode g_classicnet_mode(0, 1);

void BM_ClassicNet(benchmark::State& state) {
  g_classicnet_mode.start(state);
  const int threads = state.range(0) > 0
                          ? (int)state.range(0)
                          : std::min<int>(ZNANN_MAX_WORKERS, ZRKTHREAD_GetProcessorCount());
  cv::setNumThreads(threads);

  zrk_test::ClassicNet net = zrk_test::cnn_classic_net(zrk_test::ClassicNetShape{});
  const zrk_test::Bytes file = zrk_test::cnn_plain_model(net.model);

  cv::Mat img(H, W, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Mat> planes;
  cv::split(img, planes);
  std::vector<uint8_t> data;
  for (const cv::Mat& p : planes) data.insert(data.end(), p.datastart, p.dataend);

  Blocks model_mem, net_mem;
  ZNANN_MODEL_PARAM mp{};
  mp.size = (uint32_t)file.size();
  mp.data = file.data();
  mp.model_type = 30;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  void* model = nullptr;
  if (ZNANN_GetModelMemSize(&mp, tab) != 1) {
    state.SkipWithError("model size");
    return;
  }
  model_mem.grant(tab);
  if (ZNANN_CreateModel(&mp, tab, &model) != 1) {
    state.SkipWithError("model");
    return;
  }
  ZNANN_CREATE_PARAM cp{};
  cp.input_num = 1;
  cp.inputs[0] = u8_planar(nullptr);
  cp.output_num = 1;
  cp.output_sel[0][0] = -1;
  cp.output_sel[0][1] = -1;
  cp.items[cp.item_num].kind = ZNANN_ITEM_MODEL;
  cp.items[cp.item_num++].ptr = model;
  cp.items[cp.item_num].kind = ZNANN_ITEM_WORKERS;
  cp.items[cp.item_num++].value = threads;
  void* inst = nullptr;
  if (ZNANN_GetMemSize(&cp, tab) != 1 || (net_mem.grant(tab), ZNANN_Create(&cp, tab, &inst)) != 1) {
    state.SkipWithError("instance");
    ZNANN_ReleaseModel(model);
    return;
  }

  ZNANN_PROC_IN in{};
  in.blob_num = 1;
  in.blobs[0] = u8_planar(data.data());
  in.last_layer = -1;
  ZNANN_PROC_OUT out{};
  int32_t status = 1;
  auto ours = [&] { status = ZNANN_Process(inst, 0, &in, sizeof(in), &out, sizeof(out)); };
  cv::Mat ref;
  auto theirs = [&] {
    net.twin.setInput(net.twin_input(img));
    ref = net.twin.forward();
  };
  ours();
  theirs();
  if (status != 1 || out.blob_num != 1) {
    state.SkipWithError("forward failed");
  } else {
    const float* y = static_cast<const float*>(out.blobs[0].data);
    const float* r = ref.ptr<float>();
    for (size_t i = 0; i < ref.total(); ++i)
      if (!(std::fabs(y[i] - r[i]) <= 1e-4f)) {
        state.counters["differs"] = 1;
        break;
      }
    const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
    g_classicnet_mode.finish(state, "opencv", pair);
    state.counters["workers"] = threads;
  }
  ZNANN_Release(inst);
  ZNANN_ReleaseModel(model);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"workers", "load"});
  zrk_bench::add_loaded(b, {{1}, {0}});
  b->MinTime(std::getenv("ZRK_BENCH_BRIEF") ? 0.05 : 0.5);
}

BENCHMARK(BM_ClassicNet)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
