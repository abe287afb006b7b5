// The first engine's recurrent layers on its host back end (T 64, B 1,
// hidden 256, one direction): the ERNN recurrence (both biases) against a
// cv::dnn LSTM layer, and the dnn-library LSTM inference that Curnn runs (2
// layers, no bias) against two stacked cv::dnn LSTM layers, all on the same
// weights. cv::setNumThreads matches our worker count.
// Counter ratio_vs_opencv: our time over OpenCV's (below 1: we are faster);
// differs: the outputs disagree beyond 1e-4. Arguments: workers (0: every
// processor), load (zrk_bench::LoadedMode). ZRK_BENCH_BRIEF=1 runs each case
// briefly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "libcnn/layers_cuda/ernn_layer_cuda.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

// Both benchmarks follow one path: seeded random weights and input, an engine context built in a
// caller-owned block, the same weights loaded into OpenCV LSTM layers, then one untimed run of
// each side whose outputs are compared before the pair is timed. CvLstm and to_ifog serve the
// two-layer case, where the packed weight buffer has to be cut up and its gate blocks reordered
// for the peer. Input width equals hidden width (H) throughout, so input and recurrent matrices
// have the same shape and one layer's output can feed the next. The context is released on each
// path that leaves after its creation.
constexpr int T = 64, B = 1, H = 256;

// The generator is seeded per call, so the same seed and length give the same values on each run;
// callers pass different seeds to keep the matrices unrelated.
std::vector<float> randoms(size_t n, unsigned seed, double scale) {
  std::vector<float> v(n);
  cv::RNG rng(seed);
  for (auto& x : v) x = (float)rng.uniform(-scale, scale);
  return v;
}

// The arguments are the positions of workers and load in the benchmark's argument list, as named
// in Cases.
zrk_bench::LoadedMode g_ernn_mode(0, 1);

void BM_Ernn(benchmark::State& state) {
  g_ernn_mode.start(state);
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  // A null pool leaves the default workers in place. The scope lives to the end of the function,
  // so the warm-up and the timed runs use the same workers.
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);

  // With H = 256 this is 0.0625. A sum of 256 products of such weights with inputs in -1..1 then
  // has a spread of about 1/3, which keeps the gates away from saturation.
  const double s = 1.0 / std::sqrt((double)H);
  std::vector<float> x = randoms((size_t)T * B * H, 1, 1.0), W = randoms(4u * H * H, 2, s),
                     U = randoms(4u * H * H, 3, s), b = randoms(4u * H, 4, s),
                     zero_b(4u * H, 0.0f), h0((size_t)B * H, 0.0f), c0((size_t)B * H, 0.0f),
                     y((size_t)T * B * H), C((size_t)T * B * H), gx(4u * H * T), gh(4u * H * T);
  mem_tab t{};
  QORCUDA_GetMemSize(&t);
  std::vector<uint8_t> block(t.size + 128);
  // The 128 spare bytes pay for rounding the start up to a 128-byte boundary: at most 127 bytes
  // are skipped, so t.size bytes still fit. The vector must outlive the context placed in it.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block.data()) + 127) & ~uintptr_t(127);
  t.base = reinterpret_cast<void*>(at);
  cuda_handle* ctx = nullptr;
  if (QORCUDA_Create(&t, &ctx) != 1) {
    state.SkipWithError("context");
    return;
  }
  int32_t status = 1;
  auto ours = [&] {
    status = CNN_ERNN_cuda(x.data(), c0.data(), h0.data(), y.data(), W.data(), U.data(), b.data(),
                           zero_b.data(), C.data(), gx.data(), gh.data(), 1, 1, B, T, H, nullptr,
                           ctx->cublas_handle.cublas_handle);
  };

  // The peer's gates are in the same order (i, f, o, g); its one bias is ours.
  cv::dnn::LayerParams lp;
  // OpenCV takes the recurrent matrix first and the input matrix second. Both are 4H x H here, so
  // a swap would pass the shape checks and show up only as differing outputs. clone() is needed
  // for an owned copy, since a Mat built on a pointer only refers to it.
  lp.blobs.push_back(cv::Mat(4 * H, H, CV_32F, U.data()).clone());
  lp.blobs.push_back(cv::Mat(4 * H, H, CV_32F, W.data()).clone());
  lp.blobs.push_back(cv::Mat(1, 4 * H, CV_32F, b.data()).clone());
  lp.blobs.push_back(cv::Mat::zeros(B, H, CV_32F));  // h0
  lp.blobs.push_back(cv::Mat::zeros(B, H, CV_32F));  // c0
  lp.name = "lstm";
  lp.type = "LSTM";
  // Driven as a layer: a one-layer net does not route a 3-D input here.
  cv::Ptr<cv::dnn::LSTMLayer> layer = cv::dnn::LSTMLayer::create(lp);
  const int isz[3] = {T, B, H};
  // This Mat only wraps x, so both sides read the same input memory.
  std::vector<cv::Mat> ins{cv::Mat(3, isz, CV_32F, x.data())}, outs, internals;
  std::vector<cv::dnn::MatShape> in_shapes{cv::dnn::shape(ins[0])}, out_shapes, internal_shapes;
  // Without a net around the layer, the caller does the net's work: ask for the shapes, allocate
  // outputs and internals, then finalize before the first forward.
  layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
  for (const auto& sh : out_shapes) outs.emplace_back(sh, CV_32F);
  for (const auto& sh : internal_shapes) internals.emplace_back(sh, CV_32F);
  layer->finalize(cv::_InputArray(ins), cv::_OutputArray(outs));
  auto theirs = [&] { layer->forward(ins, outs, internals); };
  ours();
  theirs();
  if (status != 1) {
    state.SkipWithError("CNN_ERNN_cuda failed");
    QORCUDA_Release(ctx);
    return;
  }
  const cv::Mat& ref = outs.at(0);
  const float* r = ref.ptr<float>();
  if (ref.total() != y.size()) state.counters["differs"] = 1;
  // The bound on both sizes keeps the loop inside the shorter output when the totals differ. The
  // negated <= also catches NaN, for which a plain > would be false.
  for (size_t i = 0; i < y.size() && i < ref.total(); ++i)
    if (!(std::fabs(y[i] - r[i]) <= 1e-4f)) {
      state.counters["differs"] = 1;
      break;
    }
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_ernn_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  // An item is one time step of one sequence, so an iteration counts 64.
  state.SetItemsProcessed(n * (int64_t)T * B);
  QORCUDA_Release(ctx);
}

// A cv::dnn LSTM layer over (T, B, H) driven directly.
struct CvLstm {
  cv::Ptr<cv::dnn::LSTMLayer> layer;
  // Allocated once in the constructor and reused by each run; outs[0] is what a following layer
  // reads.
  std::vector<cv::Mat> ins, outs, internals;
  // W, U: 4H x H, gates i, f, o, g; b: 4H.
  CvLstm(const float* W, const float* U, const float* b, const cv::Mat& input) {
    cv::dnn::LayerParams lp;
    // The const_cast only satisfies the Mat constructor; clone() copies the values, so the
    // caller's weights are not written.
    lp.blobs.push_back(cv::Mat(4 * H, H, CV_32F, const_cast<float*>(U)).clone());
    lp.blobs.push_back(cv::Mat(4 * H, H, CV_32F, const_cast<float*>(W)).clone());
    lp.blobs.push_back(cv::Mat(1, 4 * H, CV_32F, const_cast<float*>(b)).clone());
    lp.blobs.push_back(cv::Mat::zeros(B, H, CV_32F));
    lp.blobs.push_back(cv::Mat::zeros(B, H, CV_32F));
    lp.name = "lstm";
    lp.type = "LSTM";
    layer = cv::dnn::LSTMLayer::create(lp);
    // Copies the Mat header, not the data: the caller's buffer must stay alive while the layer
    // runs.
    ins = {input};
    std::vector<cv::dnn::MatShape> in_shapes{cv::dnn::shape(input)}, out_shapes, internal_shapes;
    layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
    for (const auto& sh : out_shapes) outs.emplace_back(sh, CV_32F);
    for (const auto& sh : internal_shapes) internals.emplace_back(sh, CV_32F);
    layer->finalize(cv::_InputArray(ins), cv::_OutputArray(outs));
  }
  void run() { layer->forward(ins, outs, internals); }
};

// Rows of gate blocks i, f, g, o reordered to i, f, o, g.
std::vector<float> to_ifog(const float* m, int cols) {
  std::vector<float> r((size_t)4 * H * cols);
  // Entry g is the source block for output block g, so the last two blocks trade places. With cols
  // = 256 a block is 65536 floats, and output block 2 is read from offset 196608.
  const int from[4] = {0, 1, 3, 2};
  for (int g = 0; g < 4; ++g)
    std::copy(m + (size_t)from[g] * H * cols, m + (size_t)(from[g] + 1) * H * cols,
              r.begin() + (size_t)g * H * cols);
  return r;
}

zrk_bench::LoadedMode g_curnntwolayers_mode(0, 1);

void BM_CurnnTwoLayers(benchmark::State& state) {
  g_curnntwolayers_mode.start(state);
  using namespace qdev;
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);
  mem_tab t{};
  QORCUDA_GetMemSize(&t);
  std::vector<uint8_t> block(t.size + 128);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block.data()) + 127) & ~uintptr_t(127);
  t.base = reinterpret_cast<void*>(at);
  cuda_handle* ctx = nullptr;
  if (QORCUDA_Create(&t, &ctx) != 1) {
    state.SkipWithError("context");
    return;
  }
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  const std::vector<int> lengths(B, T);
  size_t wbytes = 0, work = 0;
  // Order matters: the size queries read the RNN descriptor, and the work size also the input
  // descriptor, so these must be set first. The && chain stops at the first failure.
  bool ok = cudnnSetDropoutDescriptor(h.curnn_dropoutDesc, h.cudnn_handle, 0.0f, nullptr, 0,
                                      1337) == CUDNN_STATUS_SUCCESS &&
            cudnnSetRNNDescriptor_v8(h.curnn_rnnDesc, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM,
                                     CUDNN_RNN_NO_BIAS, CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT,
                                     CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, H, H,
                                     H, 2, h.curnn_dropoutDesc, 0) == CUDNN_STATUS_SUCCESS &&
            cudnnSetRNNDataDescriptor(h.curnn_xData, CUDNN_DATA_FLOAT,
                                      CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED, T, B, H,
                                      lengths.data(), nullptr) == CUDNN_STATUS_SUCCESS &&
            cudnnSetRNNDataDescriptor(h.curnn_yData, CUDNN_DATA_FLOAT,
                                      CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED, T, B, H,
                                      lengths.data(), nullptr) == CUDNN_STATUS_SUCCESS &&
            cudnnGetRNNWeightSpaceSize(h.cudnn_handle, h.curnn_rnnDesc, &wbytes) ==
                CUDNN_STATUS_SUCCESS &&
            cudnnGetRNNTempSpaceSizes(h.cudnn_handle, h.curnn_rnnDesc, CUDNN_FWD_MODE_INFERENCE,
                                      h.curnn_xData, &work, nullptr) == CUDNN_STATUS_SUCCESS;
  if (!ok) {
    state.SkipWithError("descriptors");
    QORCUDA_Release(ctx);
    return;
  }
  const double s = 1.0 / std::sqrt((double)H);
  // The +1 covers a byte count that is not a multiple of 4: 10 bytes give 3 floats, or 12 bytes.
  // zero_b stands in for the bias that the peer takes and this RNN lacks.
  std::vector<float> w = randoms(wbytes / 4, 5, s), x = randoms((size_t)T * B * H, 6, 1.0),
                     y((size_t)T * B * H), ws(work / 4 + 1), zero_b(4u * H, 0.0f);
  cudnnStatus_t status = CUDNN_STATUS_SUCCESS;
  auto ours = [&] {
    // Null initial states mean zeros, matching the peer's zero h0 and c0; the null final states
    // are not returned.
    status = cudnnRNNForward(h.cudnn_handle, h.curnn_rnnDesc, CUDNN_FWD_MODE_INFERENCE,
                             lengths.data(), h.curnn_xData, x.data(), h.curnn_yData, y.data(),
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, wbytes,
                             w.data(), work, ws.data(), 0, nullptr);
  };
  // Packed per layer: input rows then recurrent rows, gates i, f, g, o.
  const size_t m = (size_t)4 * H * H;
  // m is 262144 floats, so layer 0 starts at 0 and layer 1 at 2m = 524288, each with its recurrent
  // part m further on.
  const auto W0 = to_ifog(w.data(), H), U0 = to_ifog(w.data() + m, H);
  const auto W1 = to_ifog(w.data() + 2 * m, H), U1 = to_ifog(w.data() + 3 * m, H);
  const int isz[3] = {T, B, H};
  CvLstm first(W0.data(), U0.data(), zero_b.data(), cv::Mat(3, isz, CV_32F, x.data()));
  first.run();
  CvLstm second(W1.data(), U1.data(), zero_b.data(), first.outs.at(0));
  auto theirs = [&] {
    first.run();
    // Hands over the header of the first layer's current output without copying its data, so the
    // peer's time includes no extra copy.
    second.ins[0] = first.outs.at(0);
    second.run();
  };
  ours();
  theirs();
  if (status != CUDNN_STATUS_SUCCESS) {
    state.SkipWithError("cudnnRNNForward failed");
    QORCUDA_Release(ctx);
    return;
  }
  // Only the top layer's output is compared; an error in the first layer shows through it.
  const cv::Mat& ref = second.outs.at(0);
  const float* r = ref.ptr<float>();
  if (ref.total() != y.size()) state.counters["differs"] = 1;
  for (size_t i = 0; i < y.size() && i < ref.total(); ++i)
    if (!(std::fabs(y[i] - r[i]) <= 1e-4f)) {
      state.counters["differs"] = 1;
      break;
    }
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_curnntwolayers_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * (int64_t)T * B);
  QORCUDA_Release(ctx);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"workers", "load"});
  // The rows hold the workers value alone; add_loaded supplies the load argument.
  zrk_bench::add_loaded(b, {{1}, {0}});
  // Only the variable's presence is tested, so any value, even 0, selects the short runs.
  b->MinTime(std::getenv("ZRK_BENCH_BRIEF") ? 0.05 : 0.5);
}

// Wall time is used because work done on pool threads would not appear in the main thread's CPU
// time.
BENCHMARK(BM_Ernn)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurnnTwoLayers)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
