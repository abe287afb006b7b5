// The MobileNet-like network of net_bench (15 convolutions, seven with group
// equal to their channels, each followed by batch normalisation, scale and
// ReLU; average pooling over the plane, InnerProduct 1024 -> 1000, Softmax)
// written in the first engine's container and run through ZNANN_ on the host
// back end, beside the same weights in cv::dnn and in the second engine. The
// first engine's BN layer carries the second engine's BatchNorm and Scale
// (gamma = scale, beta = bias, its mean and variance), the same arithmetic.
// cv::setNumThreads, the instance's worker count and the second engine's
// thread count are matched. Counters: ratio_vs_cvdnn and ratio_vs_zrkcnn (our
// time over the peer's; below 1 we are faster), max_abs_diff against cv::dnn,
// ratio_vs_1thread and cvdnn_vs_1thread (ours and cv::dnn's time over their
// own one-thread time at the same size and load), loadavg.
// A second case runs the ZNANN_ forward right after an OpenCV call, and a
// third the largest detection net testkit writes for the code reader's
// pipeline through ZNANN_ alone, at 1 thread and every processor.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/layer_bench.h"
#include "bench/opencv_before.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cnn_classic_net.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/zrkcnn_model_writer.h"
#include "testkit/zrkcnn_test_util.h"

namespace {

using zrk_bench::mat_of;
using zrk_bench::random_values;

// The three networks, built layer by layer from the same values.
struct Nets {
  zrk_test::CnnModel ours;
  zrk_test::ModelWriter second;
  cv::dnn::Net peer;
  std::string last = "out", second_last = "data";
  int channels = 3, hw;
  uint32_t seed = 1;

  explicit Nets(int size) : second(core_test::writer(size, size)), hw(size) {
    ours = zrk_test::cnn_input_dropout_model(1, 3, size, size);
    second.layer(core_test::layer("in", "Input", {}, {"data"}));
  }

  void conv(const std::string& name, int out, int kernel, int stride, bool depthwise) {
    const int group = depthwise ? channels : 1;
    const int cin = channels / group;
    const float bound = std::sqrt(3.0f / (float)(cin * kernel * kernel));
    const std::vector<float> w =
        random_values((size_t)out * cin * kernel * kernel, seed++, -bound, bound);
    const std::vector<float> b = random_values((size_t)out, seed++, -0.1f, 0.1f);
    const int pad = kernel / 2;
    const std::string common = "num_output:" + std::to_string(out) +
                               " kernel_size:" + std::to_string(kernel) +
                               " stride:" + std::to_string(stride) + " pad:" + std::to_string(pad) +
                               " group:" + std::to_string(group);
    zrk_test::LayerSpec l =
        core_test::layer(name, "Convolution", {second_last}, {name}, common.c_str());
    l.blobs = {{out, cin, kernel, kernel, w}, {1, out, 1, 1, b}};
    second.layer(l);
    std::string hyper = common;
    std::replace(hyper.begin(), hyper.end(), ' ', ',');
    zrk_test::CnnLayer c = zrk_test::cnn_chain_layer(name, "Convolution", last, hyper);
    c.blobs = {{{out, cin, kernel, kernel}, w}, {{out, 1, 1, 1}, b}};
    ours.layers.push_back(c);
    cv::dnn::LayerParams lp;
    lp.set("kernel_size", kernel);
    lp.set("pad", pad);
    lp.set("stride", stride);
    lp.set("num_output", out);
    lp.set("group", group);
    lp.set("bias_term", true);
    lp.blobs = {mat_of({out, cin, kernel, kernel}, w), mat_of({out, 1}, b)};
    peer.addLayerToPrev(name, "Convolution", lp);
    channels = out;
    hw = (hw + 2 * pad - kernel) / stride + 1;
    last = name;
    second_last = name;
    batch_norm_scale_relu(name);
  }

  void batch_norm_scale_relu(const std::string& top) {
    const size_t c = (size_t)channels;
    const std::vector<float> mean = random_values(c, seed++, -0.2f, 0.2f);
    const std::vector<float> var = random_values(c, seed++, 0.5f, 1.5f);
    const std::vector<float> factor = {1.0f};
    const std::vector<float> scale = random_values(c, seed++, 0.5f, 1.5f);
    const std::vector<float> bias = random_values(c, seed++, -0.1f, 0.1f);
    zrk_test::LayerSpec bn = core_test::layer(top + "/bn", "BatchNorm", {top}, {top}, "eps:1e-5");
    bn.blobs = {{1, channels, 1, 1, mean}, {1, channels, 1, 1, var}, {1, 1, 1, 1, factor}};
    second.layer(bn);
    zrk_test::LayerSpec sc = core_test::layer(top + "/scale", "Scale", {top}, {top},
                                              "axis:1 num_axes:1 bias_term:1");
    sc.blobs = {{1, channels, 1, 1, scale}, {1, channels, 1, 1, bias}};
    second.layer(sc);
    second.layer(core_test::layer(top + "/relu", "ReLU", {top}, {top}));

    zrk_test::CnnLayer b = zrk_test::cnn_chain_layer(top + "_bn", "BN", last, "eps:1e-5");
    b.blobs = {{{1, channels, 1, 1}, scale},
               {{1, channels, 1, 1}, bias},
               {{1, channels, 1, 1}, mean},
               {{1, channels, 1, 1}, var}};
    ours.layers.push_back(b);
    ours.layers.push_back(zrk_test::cnn_chain_layer(top + "_relu", "ReLU", top + "_bn", ""));
    last = top + "_relu";

    cv::dnn::LayerParams p;
    p.set("eps", 1e-5f);
    p.set("has_weight", false);
    p.set("has_bias", false);
    p.set("use_global_stats", true);
    p.blobs = {mat_of({1, channels}, mean), mat_of({1, channels}, var), mat_of({1, 1}, factor)};
    peer.addLayerToPrev(top + "/bn", "BatchNorm", p);
    cv::dnn::LayerParams s;
    s.set("axis", 1);
    s.set("bias_term", true);
    s.blobs = {mat_of({1, channels}, scale), mat_of({1, channels}, bias)};
    peer.addLayerToPrev(top + "/scale", "Scale", s);
    cv::dnn::LayerParams r;
    peer.addLayerToPrev(top + "/relu", "ReLU", r);
  }

  void head(int classes) {
    second.layer(core_test::layer("pool", "Pooling", {second_last}, {"pool"},
                                  "pool:AVE global_pooling:1 kernel_size:0 stride:1"));
    // The whole plane in one window: the global average.
    const std::string window =
        "kernel_size:" + std::to_string(hw) + ",stride:1,pool:ave";
    ours.layers.push_back(zrk_test::cnn_chain_layer("pool", "Pooling", last, window));
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    p.set("global_pooling", true);
    peer.addLayerToPrev("pool", "Pooling", p);
    const std::vector<float> w = random_values((size_t)classes * channels, seed++, -0.05f, 0.05f);
    const std::vector<float> b = random_values((size_t)classes, seed++, -0.1f, 0.1f);
    const std::string hyper = "num_output:" + std::to_string(classes);
    zrk_test::LayerSpec ip = core_test::layer("fc", "InnerProduct", {"pool"}, {"fc"}, hyper.c_str());
    ip.blobs = {{classes, channels, 1, 1, w}, {1, classes, 1, 1, b}};
    second.layer(ip);
    zrk_test::CnnLayer f = zrk_test::cnn_chain_layer("fc", "InnerProduct", "pool", hyper);
    f.blobs = {{{classes, channels, 1, 1}, w}, {{classes, 1, 1, 1}, b}};
    ours.layers.push_back(f);
    cv::dnn::LayerParams fp;
    fp.set("num_output", classes);
    fp.set("bias_term", true);
    fp.blobs = {mat_of({classes, channels}, w), mat_of({1, classes}, b)};
    peer.addLayerToPrev("fc", "InnerProduct", fp);
    second.layer(core_test::layer("prob", "Softmax", {"fc"}, {"prob"}));
    ours.layers.push_back(zrk_test::cnn_chain_layer("prob", "Softmax", "fc", "axis:1"));
    cv::dnn::LayerParams s;
    s.set("axis", 1);
    peer.addLayerToPrev("prob", "Softmax", s);
  }
};

void build(Nets* n) {
  n->conv("conv1", 32, 3, 2, false);
  struct Block {
    int out, stride;
  };
  const Block blocks[] = {{64, 1}, {128, 2}, {128, 1}, {256, 2}, {256, 1}, {512, 2}, {1024, 2}};
  int i = 0;
  for (const Block& b : blocks) {
    ++i;
    n->conv("dw" + std::to_string(i), n->channels, 3, b.stride, true);
    n->conv("pw" + std::to_string(i), b.out, 1, 1, false);
  }
  n->head(1000);
}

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

ZNANN_BLOB_DESC planar(int32_t type, int c, int h, int w, const void* data) {
  ZNANN_BLOB_DESC d{};
  d.ndims = 4;
  d.size[2] = h;
  d.size[3] = w;
  d.dims[0] = 1;
  d.dims[1] = c;
  d.dims[2] = h;
  d.dims[3] = w;
  d.data_type = type;
  d.mem_kind = ZNANN_MEM_HOST;
  d.data = const_cast<void*>(data);
  d.format = ZNANN_FORMAT_PLANAR;
  return d;
}

// A model and an instance of the first engine through ZNANN_.
struct Znann {
  Blocks model_mem, net_mem;
  void* model = nullptr;
  void* inst = nullptr;
  ZNANN_PROC_IN in{};
  ZNANN_PROC_OUT out{};
  ~Znann() {
    if (inst) ZNANN_Release(inst);
    if (model) ZNANN_ReleaseModel(model);
  }
  int32_t type = ZNANN_TYPE_F32;
  bool make(const zrk_test::Bytes& file, int c, int h, int w, int threads) {
    ZNANN_MODEL_PARAM mp{};
    mp.size = (uint32_t)file.size();
    mp.data = file.data();
    mp.model_type = 1;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    if (ZNANN_GetModelMemSize(&mp, tab) != 1) return false;
    model_mem.grant(tab);
    if (ZNANN_CreateModel(&mp, tab, &model) != 1) return false;
    ZNANN_CREATE_PARAM cp{};
    cp.input_num = 1;
    cp.inputs[0] = planar(type, c, h, w, nullptr);
    cp.output_num = 1;
    cp.output_sel[0][0] = -1;
    cp.output_sel[0][1] = -1;
    cp.items[cp.item_num].kind = ZNANN_ITEM_MODEL;
    cp.items[cp.item_num++].ptr = model;
    cp.items[cp.item_num].kind = ZNANN_ITEM_WORKERS;
    cp.items[cp.item_num++].value = threads;
    if (ZNANN_GetMemSize(&cp, tab) != 1) return false;
    net_mem.grant(tab);
    if (ZNANN_Create(&cp, tab, &inst) != 1) return false;
    in.blob_num = 1;
    in.last_layer = -1;
    return true;
  }
  bool run(int c, int h, int w, const void* data) {
    in.blobs[0] = planar(type, c, h, w, data);
    return ZNANN_Process(inst, 0, &in, sizeof(in), &out, sizeof(out)) == 1 && out.blob_num == 1;
  }
};

int all_threads() {
  return std::max(2, std::min<int>(ZNANN_MAX_WORKERS, (int)std::thread::hardware_concurrency()));
}

zrk_bench::LoadedMode g_mode(1, 2);

void BM_ZnannMobileNetLike(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int threads = (int)state.range(1);
  g_mode.start(state);
  Nets nets(hw);
  build(&nets);
  const zrk_test::Bytes ours_file = zrk_test::cnn_plain_model(nets.ours);
  const zrk_test::Bytes second_file = nets.second.build();
  Znann z;
  if (!z.make(ours_file, 3, hw, hw, threads)) {
    state.SkipWithError("first engine net");
    return;
  }
  std::unique_ptr<core_test::Model> model;
  std::unique_ptr<core_test::Net> net;
  if (core_test::make_model(second_file, &model) != 0 ||
      core_test::make_net(core_test::create_param(model->model, {{-1, 0}}, threads), &net) != 0) {
    state.SkipWithError("second engine net");
    return;
  }
  const std::vector<float> input = random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f);
  core_test::Inputs io;
  io.add(1, 3, hw, hw, input);
  nets.peer.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  nets.peer.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(threads);
  const cv::Mat blob = mat_of({1, 3, hw, hw}, input);
  cv::Mat peer_out;
  bool ok = true;
  auto ours = [&] { ok = z.run(3, hw, hw, input.data()) && ok; };
  auto cvdnn = [&] {
    nets.peer.setInput(blob);
    peer_out = nets.peer.forward();
  };
  auto second = [&] { io.run(net->net); };
  ours();
  cvdnn();
  if (!ok) {
    state.SkipWithError("process");
    return;
  }
  const float* y = static_cast<const float*>(z.out.blobs[0].data);
  double diff = 0;
  for (size_t i = 0; i < peer_out.total(); ++i)
    diff = std::max(diff, (double)std::fabs(y[i] - peer_out.ptr<float>()[i]));
  const zrk_bench::PairTimes a = zrk_bench::time_pair(state, "cvdnn", ours, cvdnn);
  // The second engine as many times again, on the same machine state.
  zrk_bench::settle();
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < a.iterations; ++i) {
    second();
    benchmark::ClobberMemory();
  }
  const double second_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ratio_vs_zrkcnn"] = second_s > 0 ? a.ours_s / second_s : 0;
  state.counters["zrkcnn_ms"] = a.iterations ? 1e3 * second_s / (double)a.iterations : 0;
  state.counters["max_abs_diff"] = diff;
  g_mode.finish(state, "cvdnn", a);
  if (!ok) state.SkipWithError("process");
}

// Quiet (load 0), then with half (1) and all (2) of the processors kept busy
// by a second process the benchmark starts and stops itself; the one-thread
// case of each size and load runs first, for the *_vs_1thread counters.
// ZRK_BENCH_LOADS (or ZRK_NET_LOADS; e.g. "0" or "1,2") keeps some of the
// load levels.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"hw", "threads", "load"});
  if (zrk_bench::brief_run()) {
    b->Iterations(2)->Args({112, 1, 0});
    return;
  }
  b->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
  std::vector<std::vector<int64_t>> rows;
  for (int hw : {224, 112})
    for (int threads : {1, 4, 8, all_threads()}) rows.push_back({hw, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_ZnannMobileNetLike)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each ZNANN_ forward right after an OpenCV call on OpenCV's pool
// (bench/opencv_before.h), cv::setNumThreads matched to the worker count; the
// same cases. Its ratio_vs_1thread compares the forwards alone.
zrk_bench::LoadedMode g_after_mode(1, 2);

void BM_ZnannMobileNetLikeAfterOpenCV(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int threads = (int)state.range(1);
  g_after_mode.start(state);
  Nets nets(hw);
  build(&nets);
  Znann z;
  if (!z.make(zrk_test::cnn_plain_model(nets.ours), 3, hw, hw, threads)) {
    state.SkipWithError("first engine net");
    return;
  }
  const std::vector<float> input = random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f);
  cv::setNumThreads(threads);
  bool ok = z.run(3, hw, hw, input.data());
  zrk_bench::time_after_opencv(state, &g_after_mode,
                               [&] { ok = z.run(3, hw, hw, input.data()) && ok; });
  if (!ok) state.SkipWithError("process");
}

BENCHMARK(BM_ZnannMobileNetLikeAfterOpenCV)
    ->Apply(Cases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same net at two worker counts in one case, their forwards after the
// OpenCV call taken in turn (bench/opencv_before.h): more_vs_fewer is the
// ratio of their medians on the same machine state.
void BM_ZnannMobileNetLikeAfterOpenCVCounts(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int fewer = (int)state.range(1), more = (int)state.range(2);
  zrk_bench::background_load().set((int)state.range(4));
  Nets nets(hw);
  build(&nets);
  Znann a, b;
  const zrk_test::Bytes file = zrk_test::cnn_plain_model(nets.ours);
  if (!a.make(file, 3, hw, hw, fewer) || !b.make(file, 3, hw, hw, more)) {
    state.SkipWithError("first engine net");
    return;
  }
  const std::vector<float> input = random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f);
  bool ok = true;
  zrk_bench::time_counts_after_opencv(
      state, (int)state.range(3), fewer, [&] { ok = a.run(3, hw, hw, input.data()) && ok; }, more,
      [&] { ok = b.run(3, hw, hw, input.data()) && ok; });
  if (!ok) state.SkipWithError("process");
}

BENCHMARK(BM_ZnannMobileNetLikeAfterOpenCVCounts)
    ->Apply([](benchmark::internal::Benchmark* b) { zrk_bench::add_count_pairs(b, 112); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The largest first-engine net testkit writes (the classic net, 8-bit
// 3 x 128 x 128 input) through ZNANN_ alone: for before-and-after figures.
void BM_ZnannClassicNet(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? (int)state.range(0) : all_threads();
  zrk_bench::quiet();
  const zrk_test::ClassicNetShape shape;
  zrk_test::ClassicNet net = zrk_test::cnn_classic_net(shape);
  Znann z;
  z.type = ZNANN_TYPE_U8;
  if (!z.make(zrk_test::cnn_plain_model(net.model), 3, shape.h, shape.w, threads)) {
    state.SkipWithError("first engine net");
    return;
  }
  const std::vector<float> v = random_values((size_t)3 * shape.h * shape.w, 7, 0.0f, 255.0f);
  const std::vector<uint8_t> image(v.begin(), v.end());
  bool ok = true;
  for (auto _ : state) {
    ok = z.run(3, shape.h, shape.w, image.data()) && ok;
    benchmark::ClobberMemory();
  }
  if (!ok) state.SkipWithError("process");
  state.counters["workers"] = threads;
}

BENCHMARK(BM_ZnannClassicNet)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->MinTime(0.5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
