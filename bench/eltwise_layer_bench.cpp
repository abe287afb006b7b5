// The engine's element-wise layers (ReLU, leaky ReLU, PReLU, Sigmoid,
// BatchNorm, Scale, Eltwise sum, Dropout), driven through their slots on a
// 1 x 64 x 112 x 112 tensor, against the same one-layer net in cv::dnn and
// against a memcpy of the tensor's bytes, in the same run; InnerProduct
// 1024 -> 1000 on one row and on a batch of 8 likewise; the measurement behind the size
// above which the maps split over the pool; and, where the first engine's host back end is
// linked (ZRK_BENCH_CNN_HOST), its int8 vec4 Eltwise sum.
// Counters: ratio_vs_cvdnn, cvdnn_ms, ratio_vs_memcpy, memcpy_ms; with the
// load, ratio_vs_1thread, cvdnn_vs_1thread and loadavg (zrk_bench::LoadedMode).
// Arguments: layer, threads (our pool and cv::setNumThreads alike), load.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/layer_bench.h"
#include "testkit/pool.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#if ZRK_BENCH_CNN_HOST
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_workers.h"
#endif

namespace {

// The product is widened to size_t at its first factor. It comes to 64 * 112 * 112 = 802816
// floats, or 3211264 bytes per tensor.
constexpr int kC = 64, kH = 112, kW = 112;
constexpr size_t kCount = (size_t)kC * kH * kW;

// Table of entry points that lets one Layer drive different layer types. Both size queries come
// before their create call, and the model is created before the instance, which reaches it through
// desc.model_data. A status of 0 means success.
struct Slots {
  int32_t (*model_mem_size)(const char*, const void*, ZRKCNN_LAYER_DESC*, ZRK_MEM_TAB*);
  int32_t (*model_create)(const char*, const void*, ZRKCNN_LAYER_DESC*, ZRKCNN_POOL*, void**);
  int32_t (*layer_mem_size)(ZRKCNN_LAYER*, ZRK_MEM_TAB*);
  int32_t (*layer_create)(ZRKCNN_LAYER*, ZRKCNN_POOL*, void**);
  int32_t (*reshape)(void*, ZRKCNN_LAYER*);
  int32_t (*forward)(void*, ZRKCNN_LAYER*);
};
// Builds the table by pasting the layer prefix into six function names, so SLOTS(relu) starts with
// zrkcnn_relu_model_mem_size. Initialisation is by position and must follow the field order of
// Slots. reshape and forward have the same signature, so swapping those two would still compile.
#define SLOTS(p)                                                                        \
  Slots {                                                                               \
    zrkcnn_##p##_model_mem_size, zrkcnn_##p##_model_create, zrkcnn_##p##_layer_mem_size, \
        zrkcnn_##p##_layer_create, zrkcnn_##p##_reshape, zrkcnn_##p##_forward            \
  }

using zrk_bench::Block;
using zrk_bench::mat_of;
using zrk_bench::random_values;

// One layer over `bottoms` tensors of 1 x 64 x 112 x 112.
struct Layer {
  // desc points into hyper and section, while layer points at desc, cpu and bottoms in this same
  // object. A Layer must therefore stay where it was built: copying or moving it would leave those
  // pointers aimed at the old object.
  Slots slots;
  std::string hyper;
  std::vector<uint8_t> section;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottoms[2] = {};
  ZRKCNN_CPU_INFO cpu = {};
  std::vector<std::unique_ptr<Block>> blocks;
  int32_t status = 0;

  // Appends one parameter blob: a 16-byte shape of four int32 values, then the raw floats. The
  // values are described as a flat run of c channels whatever their real layout, so the 1024 x
  // 1000 InnerProduct weights go in as 1 x 1024000 x 1 x 1.
  void add_blob(const std::vector<float>& v, int c) {
    const int32_t shape[4] = {1, c, 1, 1};
    auto put = [this](const void* p, size_t n) { zrk_bench::append_bytes(section, p, n); };
    put(shape, 16);
    put(v.data(), v.size() * 4);
  }

  // Builds model and instance in one go. A failing step leaves its code in status and returns
  // early, so callers must test status before run(). data must hold at least `inputs` vectors, at
  // most two because of bottoms, and they must outlive the Layer.
  Layer(Slots s, std::string text, const std::vector<std::vector<float>>& blobs, int inputs,
        std::vector<float>* data, int threads, int c = kC, int h = kH, int w = kW, int n = 1)
      : slots(s), hyper(std::move(text)) {
    const int32_t count = (int32_t)blobs.size();
    // The section starts with the blob count, also when it is 0. For PReLU with 64 slopes the full
    // section is 4 + 16 + 256 = 276 bytes.
    section.resize(4);
    std::memcpy(section.data(), &count, 4);
    for (const auto& b : blobs) add_blob(b, (int)b.size());
    // These pointers are taken only after the last append, since growing section may move its
    // storage and leave desc.blobs dangling.
    desc.hyper = hyper.c_str();
    desc.blobs = section.data();
    desc.blobs_size = (uint32_t)section.size();
    desc.bottom_count = inputs;
    desc.top_count = 1;
    ZRK_MEM_TAB needs[3] = {};
    ZRKCNN_POOL pools[3];
    if ((status = slots.model_mem_size(desc.hyper, desc.blobs, &desc, needs)) != 0) return;
    zrk_bench::pools_for(blocks, needs, pools);
    if ((status = slots.model_create(desc.hyper, desc.blobs, &desc, pools, &desc.model_data)) != 0)
      return;
    zrkcnn_detect_cpu_features(&cpu);
    for (int i = 0; i < inputs; ++i) {
      ZRKCNN_BLOB& b = bottoms[i];
      b.ndim = 4;
      b.n = n;
      b.c = c;
      b.h = h;
      b.w = w;
      b.data_type = ZRKCNN_DT_F32;
      // The tensor is not copied: the layer works directly on the caller's vector, which is also
      // the memory wrapped by the OpenCV input in BM_EltwiseLayer.
      b.host = data[i].data();
      layer.bottoms[i] = &b;
    }
    layer.desc = &desc;
    layer.bottom_count = inputs;
    layer.top_count = 1;
    layer.cpu = &cpu;
    layer.threads = threads;
    ZRK_MEM_TAB lneeds[3] = {};
    // The instance size query receives the layer with its shapes, CPU features and thread count
    // already filled in, so those assignments have to stay above it.
    if ((status = slots.layer_mem_size(&layer, lneeds)) != 0) return;
    zrk_bench::pools_for(blocks, lneeds, pools);
    // A single thread gets no pool. The pool is attached before layer_create, so the instance is
    // created with the same setting it later runs with.
    layer.pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
    status = slots.layer_create(&layer, pools, &layer.instance_data);
  }

  // Reshape goes before forward on every call, so its cost is part of our measured time. If it
  // fails, forward is skipped and its status is returned.
  int32_t run() {
    const int32_t s = slots.reshape(layer.instance_data, &layer);
    return s != 0 ? s : slots.forward(layer.instance_data, &layer);
  }
};

// The values index kNames and are also the benchmark's first argument, so both lists must keep the
// same order. kKinds stays last because Cases uses it as the loop bound.
enum Kind { kRelu, kLeaky, kPrelu, kSigmoid, kBatchNorm, kScale, kEltwiseSum, kDropout, kKinds };
const char* const kNames[] = {"ReLU",      "ReLU_slope", "PReLU",      "Sigmoid",
                              "BatchNorm", "Scale",      "Eltwise_sum", "Dropout"};

// The two numbers are the positions of the threads and load arguments in the benchmark's argument
// list. Reordering the arguments in Cases means changing them here too.
zrk_bench::LoadedMode g_eltwiselayer_mode(1, 2);

void BM_EltwiseLayer(benchmark::State& state) {
  g_eltwiselayer_mode.start(state);
  const Kind kind = (Kind)state.range(0);
  const int threads = (int)state.range(1);
  state.SetLabel(kNames[kind]);
  // Repeated in-place runs stay bounded and away from denormals: slopes
  // below -0.5 turn negatives positive once, scale factors are +-1.
  std::vector<float> data[2] = {random_values(kCount, 1, -2.0f, 2.0f),
                                random_values(kCount, 2, -2.0f, 2.0f)};
  // With a slope of -1.5 an input of -2 becomes 3, and further passes leave it at 3.
  const std::vector<float> slopes = random_values(kC, 3, -1.5f, -0.5f);
  const std::vector<float> mean = random_values(kC, 4, -0.01f, 0.01f);
  const std::vector<float> var = random_values(kC, 5, 0.9f, 1.1f);
  std::vector<float> scale = random_values(kC, 6, -1.0f, 1.0f);
  for (float& s : scale) s = s < 0 ? -1.0f : 1.0f;
  // With factors of +-1 and no offset, a pass can only flip signs. A nonzero bias would add up
  // over repeated passes on channels whose factor is 1.
  const std::vector<float> bias(kC, 0.0f);

  // Held by pointer because the arguments depend on the kind and the object cannot be moved after
  // construction.
  std::unique_ptr<Layer> ours;
  cv::dnn::LayerParams lp;
  std::string type;
  int inputs = 1;
  switch (kind) {
    case kRelu:
      ours = std::make_unique<Layer>(SLOTS(relu), "", std::vector<std::vector<float>>{}, 1, data,
                                     threads);
      type = "ReLU";
      break;
    // Leaky ReLU uses the same slots as plain ReLU and differs only in the hyper text. The slope
    // is written once for each side, and both must be equal for the comparison to hold.
    case kLeaky:
      ours = std::make_unique<Layer>(SLOTS(relu), "negative_slope:-0.75",
                                     std::vector<std::vector<float>>{}, 1, data, threads);
      type = "ReLU";
      lp.set("negative_slope", -0.75f);
      break;
    case kPrelu:
      ours = std::make_unique<Layer>(SLOTS(prelu), "", std::vector<std::vector<float>>{slopes}, 1,
                                     data, threads);
      type = "PReLU";
      lp.blobs = {mat_of({kC}, slopes)};
      break;
    case kSigmoid:
      ours = std::make_unique<Layer>(SLOTS(sigmoid), "", std::vector<std::vector<float>>{}, 1,
                                     data, threads);
      type = "Sigmoid";
      break;
    case kBatchNorm:
      // The third blob is the factor by which the stored mean and variance are normalised; 1
      // leaves them as given. eps appears again in the OpenCV parameters and must match.
      ours = std::make_unique<Layer>(SLOTS(batch_norm), "eps:1e-5",
                                     std::vector<std::vector<float>>{mean, var, {1.0f}}, 1, data,
                                     threads);
      type = "BatchNorm";
      lp.set("eps", 1e-5f);
      // Without these two flags set to false OpenCV would look for scale and shift blobs, which
      // are not supplied here. Global statistics make it use the given mean and variance instead
      // of computing them from the input.
      lp.set("has_weight", false);
      lp.set("has_bias", false);
      lp.set("use_global_stats", true);
      lp.blobs = {mat_of({1, kC}, mean), mat_of({1, kC}, var), mat_of({1, 1}, {1.0f})};
      break;
    case kScale:
      // Axis 1 with one axis means one factor and one bias per channel, hence the kC entries in
      // both blobs.
      ours = std::make_unique<Layer>(SLOTS(scale), "axis:1 num_axes:1 bias_term:1",
                                     std::vector<std::vector<float>>{scale, bias}, 1, data,
                                     threads);
      type = "Scale";
      lp.set("axis", 1);
      lp.set("bias_term", true);
      lp.blobs = {mat_of({1, kC}, scale), mat_of({1, kC}, bias)};
      break;
    // The only kind with two inputs. Setting inputs to 2 also selects the named-input wiring of
    // the OpenCV net and the second setInput call below.
    case kEltwiseSum:
      ours = std::make_unique<Layer>(SLOTS(eltwise), "operation:1",
                                     std::vector<std::vector<float>>{}, 2, data, threads);
      type = "Eltwise";
      lp.set("operation", "sum");
      inputs = 2;
      break;
    default:
      ours = std::make_unique<Layer>(SLOTS(dropout), "", std::vector<std::vector<float>>{}, 1,
                                     data, threads);
      type = "Dropout";
      break;
  }
  // The order of the test matters: run() is reached only if construction succeeded, as
  // instance_data is not ready otherwise. This first run also keeps first-use costs out of the
  // timing.
  if (ours->status != 0 || ours->run() != 0) {
    state.SkipWithError("layer");
    return;
  }
  cv::dnn::Net net;
  const int shape[4] = {1, kC, kH, kW};
  // Both matrices are headers over the vectors in data, with no copy, so data must live as long as
  // the net is used.
  cv::Mat in0(4, shape, CV_32F, data[0].data()), in1(4, shape, CV_32F, data[1].data());
  if (inputs == 2) {
    // addLayerToPrev wires just one input, so the sum is connected by hand. Layer id 0 is the
    // net's input layer, and its outputs 0 and 1 are "a" and "b" in the order named here.
    net.setInputsNames({"a", "b"});
    const int id = net.addLayer("layer", type, lp);
    net.connect(0, 0, id, 0);
    net.connect(0, 1, id, 1);
  } else {
    net.addLayerToPrev("layer", type, lp);
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  // This setting is global to the process, so each benchmark sets it again instead of relying on
  // what an earlier case left.
  cv::setNumThreads(threads);
  cv::Mat out;
  auto theirs = [&] {
    if (inputs == 2) {
      net.setInput(in0, "a");
      net.setInput(in1, "b");
    } else {
      net.setInput(in0);
    }
    out = net.forward();
  };
  // An untimed first forward lets OpenCV do its allocation and layer set-up before measurement
  // starts.
  theirs();
  auto run_ours = [&] { ours->run(); };
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "cvdnn", run_ours, theirs);
  g_eltwiselayer_mode.finish(state, "cvdnn", pair);
  // The same bytes copied: the memory-speed bound of a one-input layer.
  zrk_bench::memcpy_bound(state, data[0].data(), kCount * 4);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"layer", "threads", "load"});
  // hardware_concurrency may return 0 when the count is unknown. The clamp turns 0 into 2, keeps
  // 16 as 16 and cuts 128 to 64.
  const int all = std::max(2, std::min(64, (int)std::thread::hardware_concurrency()));
  std::vector<std::vector<int64_t>> rows;
  // A fixed count: the peer runs as many times as ours, and Dropout's
  // forward does nothing, so a timed count would run the peer for ever.
  if (std::getenv("ZRK_BENCH_BRIEF")) {
    b->Iterations(3);
    // Rows carry only layer and threads; add_loaded supplies the third argument, load.
    for (int k = 0; k < kKinds; ++k) rows.push_back({k, 1});
    zrk_bench::add_loaded(b, rows);
    return;
  }
  // Each case runs 200 iterations ten times over, and only the aggregates of the ten repetitions
  // are reported.
  b->Iterations(200)->Repetitions(10)->ReportAggregatesOnly(true);
  for (int k = 0; k < kKinds; ++k)
    for (int threads : {1, 4, 8, all}) rows.push_back({k, threads});
  zrk_bench::add_loaded(b, rows);
}

// Wall time is needed because pool workers do part of the work, which the calling thread's CPU
// time would not show.
BENCHMARK(BM_EltwiseLayer)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

// InnerProduct 1024 -> 1000 on one row (the head of the network benchmark:
// the vector product) and on a batch of 8 (the blocked SGEMM) against
// cv::dnn's layer; memcpy of the weights is its memory-speed bound.
zrk_bench::LoadedMode g_innerproduct_mode(0, 2);

void BM_InnerProduct(benchmark::State& state) {
  g_innerproduct_mode.start(state);
  const int threads = (int)state.range(0), batch = (int)state.range(1);
  constexpr int K = 1024, O = 1000;
  // An array of one vector, because Layer takes a pointer to its input vectors.
  std::vector<float> x[1] = {random_values((size_t)batch * K, 11, -1.0f, 1.0f)};
  const std::vector<float> w = random_values((size_t)O * K, 12, -0.05f, 0.05f);
  const std::vector<float> b = random_values(O, 13, -0.1f, 0.1f);
  // The row length goes in as channels and the batch as n, giving a batch x 1024 x 1 x 1 bottom.
  // The 1000 in the text must agree with O, which sizes the weights and the OpenCV layer.
  Layer ours(SLOTS(ip), "num_output:1000", {w, b}, 1, x, threads, K, 1, 1, batch);
  if (ours.status != 0 || ours.run() != 0) {
    state.SkipWithError("layer");
    return;
  }
  cv::dnn::LayerParams lp;
  lp.set("num_output", O);
  lp.set("bias_term", true);
  lp.blobs = {mat_of({O, K}, w), mat_of({1, O}, b)};
  cv::dnn::Net net;
  net.addLayerToPrev("ip", "InnerProduct", lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(threads);
  const cv::Mat in = mat_of({batch, K, 1, 1}, x[0]);
  cv::Mat out;
  auto theirs = [&] {
    net.setInput(in);
    out = net.forward();
  };
  theirs();
  double diff = 0;
  // Compares the outputs of the two untimed runs over the whole batch, 1000 values for one row and
  // 8000 for eight, and keeps the largest absolute difference.
  const float* y = static_cast<const float*>(ours.layer.tops[0].host);
  for (int i = 0; i < batch * O; ++i)
    diff = std::max(diff, (double)std::fabs(y[i] - out.ptr<float>()[i]));
  auto run_ours = [&] { ours.run(); };
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "cvdnn", run_ours, theirs);
  g_innerproduct_mode.finish(state, "cvdnn", pair);
  state.counters["max_abs_diff"] = diff;
  // A forward has to read the full weight matrix, 1024000 floats or 4096000 bytes, which is why
  // the weights and not the input set the bound.
  zrk_bench::memcpy_bound(state, w.data(), w.size() * 4);
}

void IpCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "batch", "load"});
  const int all = std::max(2, std::min(64, (int)std::thread::hardware_concurrency()));
  if (std::getenv("ZRK_BENCH_BRIEF")) {
    b->Iterations(3);
    zrk_bench::add_loaded(b, {{1, 1}, {1, 8}});
    return;
  }
  b->Iterations(200)->Repetitions(10)->ReportAggregatesOnly(true);
  std::vector<std::vector<int64_t>> rows;
  for (int batch : {1, 8})
    for (int threads : {1, 4, 8, all}) rows.push_back({threads, batch});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_InnerProduct)->Apply(IpCases)->UseRealTime()->Unit(benchmark::kMillisecond);

// The split threshold: a leaky ReLU map of `bytes` (read and written) on
// the calling thread against the same map split over `threads` workers.
// Counter ratio_vs_one_thread below 1: the split gains at that size; both
// sides run under the case's load (its last argument), loadavg beside.
void BM_SplitThreshold(benchmark::State& state) {
  // The load is set directly, since this benchmark has no LoadedMode object to do it.
  zrk_bench::background_load().set((int)state.range(2));
  // Each float counts as 4 bytes read and 4 written, so an argument of 1 MiB gives 131072 floats.
  const size_t count = (size_t)state.range(0) / 8;
  const int threads = (int)state.range(1);
  std::vector<float> data = random_values(count, 9, -2.0f, 2.0f);
  const float slope = -0.75f;
  ZRKCNN_CPU_INFO cpu = {};
  zrkcnn_detect_cpu_features(&cpu);
  // Two bare layer records stand in for real layers: the map is called directly, with just the CPU
  // features, thread count and pool filled in. They differ only in threads and pool.
  ZRKCNN_LAYER one = {}, many = {};
  one.cpu = many.cpu = &cpu;
  one.threads = 1;
  many.threads = threads;
  many.pool = zrk_test::shared_pool(threads);
  // The map treats the array as a single channel. It keeps pointers to data and slope, so both
  // must outlive the timed calls, and both sides work on the same array.
  const ZRKCNN_CHANNEL_MAP m = {ZRKCNN_MAP_LEAKY, 1, data.data(), &slope, nullptr,
                                (int64_t)count, (int64_t)count};
  auto split = [&] { zrkcnn_channel_map_run_split(&m, &many, 0); };
  auto single = [&] { zrkcnn_channel_map_run_split(&m, &one, 0); };
  // The split side is passed first, so it is the numerator: 20 us split against 50 us single gives
  // 0.4.
  zrk_bench::time_pair(state, "one_thread", split, single);
  state.counters["loadavg"] = zrk_bench::load_average();
}

void ThresholdCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "threads", "load"});
  const int all = std::max(2, std::min(64, (int)std::thread::hardware_concurrency()));
  if (std::getenv("ZRK_BENCH_BRIEF")) {
    zrk_bench::add_loaded(b, {{1 << 20, 4}});
    return;
  }
  b->Repetitions(10)->ReportAggregatesOnly(true);
  std::vector<std::vector<int64_t>> rows;
  for (int threads : {4, all})
    for (int64_t bytes = 64 << 10; bytes <= (16 << 20); bytes *= 2) rows.push_back({bytes, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_SplitThreshold)->Apply(ThresholdCases)->UseRealTime()->Unit(benchmark::kMicrosecond);

#if ZRK_BENCH_CNN_HOST
// The first engine's int8 Eltwise sum (two inputs, vec4 packing, one factor
// per input) on its host back end, on the same 1 x 64 x 112 x 112 tensor,
// against cv::dnn's float Eltwise sum: what the CPU builds pay for the int8
// form. Workers 1 and every processor (cv::setNumThreads alike). Counters
// as above.
zrk_bench::LoadedMode g_cnnint8eltwisesum_mode(0, 1);

void BM_CnnInt8EltwiseSum(benchmark::State& state) {
  g_cnnint8eltwisesum_mode.start(state);
  const int threads = (int)state.range(0);
  // The scope object ties the worker pool to this function, so it must stay a named local that
  // lives until the timing is over. Unlike the layers above, this path asks for a pool even with
  // one thread.
  qdev::workers_scope scope(zrk_test::shared_pool(threads));
  cv::setNumThreads(threads);
  std::vector<int8_t> a(kCount), b(kCount), out(kCount);
  const std::vector<float> fa = random_values(kCount, 11, -100.0f, 100.0f);
  const std::vector<float> fb = random_values(kCount, 12, -100.0f, 100.0f);
  for (size_t i = 0; i < kCount; ++i) {
    // The cast drops the fraction, so 99.7 becomes 99 and -0.6 becomes 0. The range of +-100 stays
    // within int8. OpenCV receives the unrounded floats, and the two outputs are not compared.
    a[i] = (int8_t)fa[i];
    b[i] = (int8_t)fb[i];
  }
  const void* inputs[2] = {a.data(), b.data()};
  const float factors[2] = {0.5f, 0.25f};
  // Success is 1 here, not 0 as with the layer slots. The checked call comes before timing, and
  // the timed lambda ignores the result.
  if (cnn_eltwise_sum_forward_cuda(inputs, out.data(), factors, 1, kC, kH, kW, 2, nullptr,
                                   CNN_VEC_ALIGN_4, 0) != 1) {
    state.SkipWithError("cnn_eltwise_sum_forward_cuda");
    return;
  }
  auto ours = [&] {
    cnn_eltwise_sum_forward_cuda(inputs, out.data(), factors, 1, kC, kH, kW, 2, nullptr,
                                 CNN_VEC_ALIGN_4, 0);
  };
  cv::dnn::LayerParams lp;
  lp.set("operation", "sum");
  cv::dnn::Net net;
  net.setInputsNames({"a", "b"});
  const int id = net.addLayer("layer", "Eltwise", lp);
  net.connect(0, 0, id, 0);
  net.connect(0, 1, id, 1);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int shape[4] = {1, kC, kH, kW};
  // The Mat constructor takes a non-const pointer, hence the cast; the matrices serve only as net
  // inputs.
  cv::Mat in0(4, shape, CV_32F, const_cast<float*>(fa.data()));
  cv::Mat in1(4, shape, CV_32F, const_cast<float*>(fb.data()));
  cv::Mat res;
  auto theirs = [&] {
    net.setInput(in0, "a");
    net.setInput(in1, "b");
    res = net.forward();
  };
  theirs();
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "cvdnn", ours, theirs);
  g_cnnint8eltwisesum_mode.finish(state, "cvdnn", pair);
}

void CnnCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "load"});
  if (std::getenv("ZRK_BENCH_BRIEF")) {
    b->Iterations(3);
    zrk_bench::add_loaded(b, {{1}});
    return;
  }
  const int all = std::max(2, std::min(64, (int)std::thread::hardware_concurrency()));
  b->Iterations(200)->Repetitions(10)->ReportAggregatesOnly(true);
  // Each row holds just the thread count, and add_loaded supplies the load argument.
  zrk_bench::add_loaded(b, {{1}, {all}});
}

BENCHMARK(BM_CnnInt8EltwiseSum)->Apply(CnnCases)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
