// A MobileNet-like network (15 convolutions, seven of them with group equal
// to their channels, each followed by BatchNorm, Scale and ReLU; global
// average pooling, InnerProduct 1024 -> 1000, Softmax) through the engine's
// entry points, against the same network with the same weights in cv::dnn;
// and the engine's forward right after an OpenCV call.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/layer_bench.h"
#include "bench/opencv_before.h"
#include "support/thread/zrk_thread_internal.h"
#include "testkit/zrkcnn_model_writer.h"
#include "testkit/zrkcnn_test_util.h"

namespace {

using zrk_bench::mat_of;
using zrk_bench::random_values;

// Both networks, built layer by layer from the same values.
struct Nets {
  zrk_test::ModelWriter writer;
  cv::dnn::Net peer;
  std::string last = "data";
  int channels = 3;
  uint32_t seed = 1;

  explicit Nets(int hw) : writer(core_test::writer(hw, hw)) {
    writer.layer(core_test::layer("in", "Input", {}, {"data"}));
  }

  void conv(const std::string& name, int out, int kernel, int stride, bool depthwise) {
    const int group = depthwise ? channels : 1;
    const int cin = channels / group;
    const float bound = std::sqrt(3.0f / (float)(cin * kernel * kernel));
    const std::vector<float> w =
        random_values((size_t)out * cin * kernel * kernel, seed++, -bound, bound);
    const std::vector<float> b = random_values((size_t)out, seed++, -0.1f, 0.1f);
    const int pad = kernel / 2;
    const std::string hyper = "num_output:" + std::to_string(out) + " kernel_size:" +
                              std::to_string(kernel) + " stride:" + std::to_string(stride) +
                              " pad:" + std::to_string(pad) + " group:" + std::to_string(group);
    zrk_test::LayerSpec l = core_test::layer(name, "Convolution", {last}, {name}, hyper.c_str());
    l.blobs = {{out, cin, kernel, kernel, w}, {1, out, 1, 1, b}};
    writer.layer(l);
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
    last = name;
    batch_norm_scale_relu(name);
  }

  // In place on the convolution's top, as a converted model has them.
  void batch_norm_scale_relu(const std::string& top) {
    const size_t c = (size_t)channels;
    const std::vector<float> mean = random_values(c, seed++, -0.2f, 0.2f);
    const std::vector<float> var = random_values(c, seed++, 0.5f, 1.5f);
    const std::vector<float> factor = {1.0f};
    const std::vector<float> scale = random_values(c, seed++, 0.5f, 1.5f);
    const std::vector<float> bias = random_values(c, seed++, -0.1f, 0.1f);
    zrk_test::LayerSpec bn = core_test::layer(top + "/bn", "BatchNorm", {top}, {top}, "eps:1e-5");
    bn.blobs = {{1, channels, 1, 1, mean}, {1, channels, 1, 1, var}, {1, 1, 1, 1, factor}};
    writer.layer(bn);
    zrk_test::LayerSpec sc = core_test::layer(top + "/scale", "Scale", {top}, {top},
                                              "axis:1 num_axes:1 bias_term:1");
    sc.blobs = {{1, channels, 1, 1, scale}, {1, channels, 1, 1, bias}};
    writer.layer(sc);
    writer.layer(core_test::layer(top + "/relu", "ReLU", {top}, {top}));

    cv::dnn::LayerParams b;
    b.set("eps", 1e-5f);
    b.set("has_weight", false);
    b.set("has_bias", false);
    b.set("use_global_stats", true);
    b.blobs = {mat_of({1, channels}, mean), mat_of({1, channels}, var), mat_of({1, 1}, factor)};
    peer.addLayerToPrev(top + "/bn", "BatchNorm", b);
    cv::dnn::LayerParams s;
    s.set("axis", 1);
    s.set("bias_term", true);
    s.blobs = {mat_of({1, channels}, scale), mat_of({1, channels}, bias)};
    peer.addLayerToPrev(top + "/scale", "Scale", s);
    cv::dnn::LayerParams r;
    peer.addLayerToPrev(top + "/relu", "ReLU", r);
  }

  void head(int classes) {
    writer.layer(core_test::layer("pool", "Pooling", {last}, {"pool"},
                                  "pool:AVE global_pooling:1 kernel_size:0 stride:1"));
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    p.set("global_pooling", true);
    peer.addLayerToPrev("pool", "Pooling", p);
    const std::vector<float> w = random_values((size_t)classes * channels, seed++, -0.05f, 0.05f);
    const std::vector<float> b = random_values((size_t)classes, seed++, -0.1f, 0.1f);
    const std::string hyper = "num_output:" + std::to_string(classes);
    zrk_test::LayerSpec ip = core_test::layer("fc", "InnerProduct", {"pool"}, {"fc"}, hyper.c_str());
    ip.blobs = {{classes, channels, 1, 1, w}, {1, classes, 1, 1, b}};
    writer.layer(ip);
    cv::dnn::LayerParams f;
    f.set("num_output", classes);
    f.set("bias_term", true);
    f.blobs = {mat_of({classes, channels}, w), mat_of({1, classes}, b)};
    peer.addLayerToPrev("fc", "InnerProduct", f);
    writer.layer(core_test::layer("prob", "Softmax", {"fc"}, {"prob"}));
    cv::dnn::LayerParams s;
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

// With ZRK_NET_LAYER_TIMES set, once per case: every layer's reshape and
// forward run here one by one (so each in-place map makes its own pass over
// its blob, where a forward runs consecutive maps in one), 50 passes, and
// printed to stderr with the median time and how many worker passes (hook
// calls) the layer's pool jobs made; then the whole forward's median and
// worker passes. With ZRK_NET_LAYER_AGAIN also set, each convolution runs a
// second time at once, so that its time with its data already in place shows
// beside its time in the chain. The peer's per-layer times follow.
std::atomic<int> g_passes{0};
void count_pass(int32_t) { g_passes.fetch_add(1, std::memory_order_relaxed); }

double median(std::vector<double>* v) {
  if (v->empty()) return 0;
  std::nth_element(v->begin(), v->begin() + (ptrdiff_t)(v->size() / 2), v->end());
  return (*v)[v->size() / 2];
}

double micros_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

template <typename Run>
void print_layer_times(ZRKCNN_NET* net, int hw, int threads, Run run) {
  constexpr int kPasses = 50;
  const bool again = std::getenv("ZRK_NET_LAYER_AGAIN") != nullptr;
  const size_t layers = (size_t)net->layer_count;
  std::vector<std::vector<double>> first(layers), second(layers);
  std::vector<int> passes(layers, 0);
  zrkthread_set_pass_hook(count_pass);
  for (int p = 0; p < kPasses; ++p) {
    for (size_t i = 1; i < layers; ++i) {
      ZRKCNN_LAYER* l = &net->layers[i];
      g_passes.store(0);
      auto t0 = std::chrono::steady_clock::now();
      l->reshape(l->instance_data, l);
      l->forward(l->instance_data, l);
      first[i].push_back(micros_since(t0));
      passes[i] = g_passes.load();
      if (again && std::string(l->desc->type) == "Convolution") {
        t0 = std::chrono::steady_clock::now();
        l->forward(l->instance_data, l);
        second[i].push_back(micros_since(t0));
      }
    }
  }
  std::vector<double> whole;
  int whole_passes = 0;
  for (int p = 0; p < kPasses; ++p) {
    g_passes.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    run();
    whole.push_back(micros_since(t0));
    whole_passes = g_passes.load();
  }
  zrkthread_set_pass_hook(nullptr);
  double total = 0;
  for (size_t i = 1; i < layers; ++i) {
    const double t = median(&first[i]);
    total += t;
    std::fprintf(stderr, "hw %d T %2d  %-12s %-13s %8.1f us  passes %2d  again %8.1f us\n", hw,
                 threads, net->layers[i].desc->name, net->layers[i].desc->type, t, passes[i],
                 median(&second[i]));
  }
  std::fprintf(stderr, "hw %d T %2d  sum of medians %8.1f us\n", hw, threads, total);
  std::fprintf(stderr, "hw %d T %2d  whole forward %8.1f us  passes %d\n", hw, threads,
               median(&whole), whole_passes);
}

// The peer's own per-layer times over 50 forwards (medians), beside ours: it
// folds BatchNorm, Scale and ReLU into the convolution before them, so those
// show 0 and the convolution carries them.
void print_peer_layer_times(cv::dnn::Net* peer, const cv::Mat& blob, int hw, int threads) {
  constexpr int kPasses = 50;
  std::vector<std::vector<double>> t;
  std::vector<double> timings;
  const double us_per_tick = 1e6 / cv::getTickFrequency();
  for (int p = 0; p < kPasses; ++p) {
    peer->setInput(blob);
    peer->forward();
    peer->getPerfProfile(timings);
    if (t.size() < timings.size()) t.resize(timings.size());
    for (size_t i = 0; i < timings.size(); ++i) t[i].push_back(timings[i] * us_per_tick);
  }
  const std::vector<cv::String> names = peer->getLayerNames();
  double total = 0;
  for (size_t i = 0; i < t.size() && i < names.size(); ++i) {
    const double m = median(&t[i]);
    total += m;
    if (m > 0)
      std::fprintf(stderr, "hw %d T %2d  peer %-12s %8.1f us\n", hw, threads, names[i].c_str(), m);
  }
  std::fprintf(stderr, "hw %d T %2d  peer sum of medians %8.1f us\n", hw, threads, total);
}

// Sets the case's load (`mode`), builds both networks and the engine's net at
// the case's thread count; false, the case skipped, when the net fails.
bool start_case(benchmark::State& state, zrk_bench::LoadedMode* mode, Nets* nets,
                std::unique_ptr<core_test::Model>* model, std::unique_ptr<core_test::Net>* net) {
  mode->start(state);
  build(nets);
  const int threads = (int)state.range(1);
  if (core_test::make_model(nets->writer.build(), model) == 0 &&
      core_test::make_net(core_test::create_param((*model)->model, {{-1, 0}}, threads), net) == 0)
    return true;
  state.SkipWithError("engine net");
  return false;
}

zrk_bench::LoadedMode g_mode(1, 2);

void BM_MobileNetLike(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int threads = (int)state.range(1);
  Nets nets(hw);
  std::unique_ptr<core_test::Model> model;
  std::unique_ptr<core_test::Net> net;
  if (!start_case(state, &g_mode, &nets, &model, &net)) return;
  const std::vector<float> input = random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f);
  core_test::Inputs io;
  io.add(1, 3, hw, hw, input);
  nets.peer.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  nets.peer.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(threads);
  const cv::Mat blob = mat_of({1, 3, hw, hw}, input);
  cv::Mat peer_out;
  auto ours = [&] { return io.run(net->net); };
  auto theirs = [&] {
    nets.peer.setInput(blob);
    peer_out = nets.peer.forward();
  };
  if (ours() != 0 || io.out.count != 1) {
    state.SkipWithError("process");
    return;
  }
  theirs();
  const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
  double diff = 0;
  const size_t count = std::min(peer_out.total(), (size_t)o.n * o.c * o.h * o.w);
  for (size_t i = 0; i < count; ++i)
    diff = std::max(diff, (double)std::fabs(o.data[i] - peer_out.ptr<float>()[i]));
  static int printed_hw = 0, printed_threads = 0;
  if (std::getenv("ZRK_NET_LAYER_TIMES") && (hw != printed_hw || threads != printed_threads)) {
    printed_hw = hw;
    printed_threads = threads;
    print_layer_times(net->net, hw, threads, ours);
    print_peer_layer_times(&nets.peer, blob, hw, threads);
  }
  const zrk_bench::PairTimes t = zrk_bench::time_pair(state, "cvdnn", ours, theirs);
  state.counters["max_abs_diff"] = diff;
  g_mode.finish(state, "cvdnn", t);
}

// Quiet (load 0), then with half (1) and all (2) of the processors kept busy
// by a second process that the benchmark starts and stops itself; the
// one-thread case of each size and load runs first, so that ratio_vs_1thread
// (ours) and cvdnn_vs_1thread (the peer's) compare with it. ZRK_BENCH_LOADS
// (or ZRK_NET_LOADS; e.g. "0" or "1,2") keeps some of the load levels.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"hw", "threads", "load"});
  if (zrk_bench::brief_run()) {
    b->Iterations(2)->Args({112, 1, 0});
    return;
  }
  b->Iterations(10)->Repetitions(10)->ReportAggregatesOnly(true);
  std::vector<std::vector<int64_t>> rows;
  for (int hw : {224, 112})
    for (int threads : zrk_bench::thread_counts()) rows.push_back({hw, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_MobileNetLike)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each forward right after an OpenCV call on OpenCV's pool (bench/opencv_before.h),
// cv::setNumThreads matched to the thread count; the same cases. Its
// ratio_vs_1thread compares the forwards alone.
zrk_bench::LoadedMode g_after_mode(1, 2);

void BM_MobileNetLikeAfterOpenCV(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int threads = (int)state.range(1);
  Nets nets(hw);
  std::unique_ptr<core_test::Model> model;
  std::unique_ptr<core_test::Net> net;
  if (!start_case(state, &g_after_mode, &nets, &model, &net)) return;
  core_test::Inputs io;
  io.add(1, 3, hw, hw, random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f));
  cv::setNumThreads(threads);
  bool ok = io.run(net->net) == 0;
  zrk_bench::time_after_opencv(state, &g_after_mode, [&] { ok = io.run(net->net) == 0 && ok; });
  if (!ok) state.SkipWithError("process");
}

BENCHMARK(BM_MobileNetLikeAfterOpenCV)
    ->Apply(Cases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same net at two worker counts in one case, their forwards after the
// OpenCV call taken in turn (bench/opencv_before.h): more_vs_fewer is the
// ratio of their medians on the same machine state.
void BM_MobileNetLikeAfterOpenCVCounts(benchmark::State& state) {
  const int hw = (int)state.range(0);
  const int fewer = (int)state.range(1), more = (int)state.range(2);
  zrk_bench::background_load().set((int)state.range(4));
  Nets nets(hw);
  build(&nets);
  std::unique_ptr<core_test::Model> model;
  std::unique_ptr<core_test::Net> net_a, net_b;
  if (core_test::make_model(nets.writer.build(), &model) != 0 ||
      core_test::make_net(core_test::create_param(model->model, {{-1, 0}}, fewer), &net_a) != 0 ||
      core_test::make_net(core_test::create_param(model->model, {{-1, 0}}, more), &net_b) != 0) {
    state.SkipWithError("engine net");
    return;
  }
  core_test::Inputs io_a, io_b;
  const std::vector<float> input = random_values((size_t)3 * hw * hw, 99, -1.0f, 1.0f);
  io_a.add(1, 3, hw, hw, input);
  io_b.add(1, 3, hw, hw, input);
  bool ok = true;
  zrk_bench::time_counts_after_opencv(
      state, (int)state.range(3), fewer, [&] { ok = io_a.run(net_a->net) == 0 && ok; }, more,
      [&] { ok = io_b.run(net_b->net) == 0 && ok; });
  if (!ok) state.SkipWithError("process");
}

BENCHMARK(BM_MobileNetLikeAfterOpenCVCounts)
    ->Apply([](benchmark::internal::Benchmark* b) { zrk_bench::add_count_pairs(b, 112); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
