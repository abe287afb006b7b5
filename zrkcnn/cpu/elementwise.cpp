// Element-wise maps: the scalar road, the road choice from the layer's CPU
// record and the split over the layer's pool.
#include <cstdint>

#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_room.h"
#include "zrkcnn/cpu/elementwise_body.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"

namespace {

// Elements per pool item: large enough that an item's call is cheap next to
// its work, small enough to balance 15 workers on a 64 x 112 x 112 tensor.
constexpr int64_t kItemElements = 16384;

// Any value other than kSse or kAvx ends up on the width-1 functions, so a new road needs a branch
// in each chooser that tests these names.
enum Road { kScalar, kSse, kAvx };

// A null layer or a layer without a CPU record gives the scalar road. A flag counts only when it
// equals 1, and AVX is tested first, so a processor with both flags set runs the 256-bit road.
Road road_of(const ZRKCNN_LAYER* layer) {
  const ZRKCNN_CPU_INFO* cpu = layer ? layer->cpu : nullptr;
  if (!cpu) return kScalar;
  if (cpu->avx == 1) return kAvx;
  return cpu->sse42 == 1 ? kSse : kScalar;
}

// A job over elements [0, count): Ctx holds `count` and runs any range.
template <typename Ctx>
void run_items(void* ctx, int32_t first, int32_t count, int32_t /*worker*/) {
  const Ctx& c = *static_cast<const Ctx*>(ctx);
  // The item number is widened before the multiplication: item 131072 starts at element 2^31,
  // which an int32_t cannot hold.
  const int64_t begin = (int64_t)first * kItemElements;
  int64_t end = (int64_t)(first + count) * kItemElements;
  // The last item is usually short. For 40000 elements there are 3 items, and the third covers
  // 32768 to 40000, not 49152; the spans refuse a range past their count outright, so without this
  // cut its elements would stay unmapped.
  if (end > c.count) end = c.count;
  c(begin, end);
}

// The whole job, split over the layer's pool when it moves at least
// split_bytes, else (or when the pool refuses it) on the calling thread.
template <typename Ctx>
void run(const Ctx& c, const ZRKCNN_LAYER* layer, uint64_t bytes, uint64_t split_bytes) {
  if (c.count <= 0) return;
  // Rounds up, so 16385 elements make two items and the second holds a single element.
  const int64_t items = (c.count + kItemElements - 1) / kItemElements;
  // The pool is asked for its room only by a map that may split.
  const int32_t threads =
      bytes >= split_bytes && items > 1 && items <= INT32_MAX ? zrkcnn_layer_runners(layer) : 1;
  // More than one runner is reported only for a layer with a pool, so layer->pool can be read here
  // without another null check.
  if (threads > 1) {
    // One chunk per runner, rounded up: 10 items on 4 threads give chunks of 3, 3, 3 and 1.
    const int32_t chunk = (int32_t)((items + threads - 1) / threads);
    // A nonzero return must mean that no item has run. The call below then covers the whole range,
    // and since channel maps write over their own input, an element already done would be mapped
    // twice.
    if (ZRKTHREAD_ParallelFor(layer->pool, run_items<Ctx>, const_cast<Ctx*>(&c), (int32_t)items,
                              chunk) == 0) {
      return;
    }
  }
  c(0, c.count);
}

// Ties a map to the span function of the chosen road, so that run and run_items see just a count
// and a callable range.
template <typename Map>
struct MapJob {
  const Map* map;
  void (*span)(const Map*, int64_t, int64_t);
  int64_t count;
  void operator()(int64_t begin, int64_t end) const { span(map, begin, end); }
};

template <typename Map>
void run_map(const Map* m, const ZRKCNN_LAYER* layer, uint64_t bytes, uint64_t split_bytes,
             void (*span)(const Map*, int64_t, int64_t)) {
  if (!m) return;
  run(MapJob<Map>{m, span, m->count}, layer, bytes, split_bytes);
}

// The counterpart of MapJob for several maps over one tensor; count is that of the first map,
// which the caller has checked against the others.
struct Chain {
  const ZRKCNN_CHANNEL_MAP* maps;
  int32_t n;
  void (*span)(const ZRKCNN_CHANNEL_MAP*, int32_t, int64_t, int64_t);
  int64_t count;
  void operator()(int64_t begin, int64_t end) const { span(maps, n, begin, end); }
};

using ChannelSpan = void (*)(const ZRKCNN_CHANNEL_MAP*, int64_t, int64_t);
using ChainSpan = void (*)(const ZRKCNN_CHANNEL_MAP*, int32_t, int64_t, int64_t);

ChannelSpan channel_span_of(const ZRKCNN_LAYER* layer) {
  const Road r = road_of(layer);
  return r == kAvx ? zrkcnn_channel_map_span_avx
         : r == kSse ? zrkcnn_channel_map_span_sse
                     : zrkcnn_channel_map_span;
}

ChainSpan chain_span_of(const ZRKCNN_LAYER* layer) {
  const Road r = road_of(layer);
  return r == kAvx ? zrkcnn_channel_map_chain_span_avx
         : r == kSse ? zrkcnn_channel_map_chain_span_sse
                     : zrkcnn_channel_map_chain_span;
}

}  // namespace

extern "C" {

// Never returns more than layer->threads, and returns less when the pool reports less room.
// Callers split only on a result above 1.
int32_t zrkcnn_layer_runners(const ZRKCNN_LAYER* layer) {
  if (!layer || layer->threads <= 1 || !layer->pool) return 1;
  const int32_t room = zrkthread_job_room(layer->pool);
  return room < layer->threads ? room : layer->threads;
}

// All n maps are applied to maps[0].data; the data pointers of the later maps are not read. An n
// outside 1 to ZRKCNN_MAP_CHAIN_MAX writes nothing.
void zrkcnn_channel_map_chain_span(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                   int64_t end) {
  zrkcnn_elementwise::chain_span<zrkcnn_elementwise::Scalar>(maps, n, begin, end);
}

// Row r starts at begin + r * ld. With more than one row, ld must be at least cols, since
// overlapping rows would be mapped twice; otherwise nothing is written.
void zrkcnn_channel_map_chain_rows(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                   int32_t rows, int64_t ld, int64_t cols) {
  zrkcnn_elementwise::chain_rows<zrkcnn_elementwise::Scalar>(maps, n, begin, rows, ld, cols);
}

// A range reaching outside 0 to count is rejected whole, not clipped.
void zrkcnn_channel_map_span(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::channel_map_span<zrkcnn_elementwise::Scalar>(m, begin, end);
}

void zrkcnn_eltwise_map_span(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::eltwise_map_span<zrkcnn_elementwise::Scalar>(m, begin, end);
}

void zrkcnn_channel_map_run_split(const ZRKCNN_CHANNEL_MAP* m, const ZRKCNN_LAYER* layer,
                                  uint64_t split_bytes) {
  // Eight bytes per element: one float read and one written back in place. The null test is needed
  // here because the arguments are evaluated before run_map makes its own.
  run_map(m, layer, m ? (uint64_t)m->count * 8 : 0, split_bytes, channel_span_of(layer));
}

void zrkcnn_channel_map_run(const ZRKCNN_CHANNEL_MAP* m, const ZRKCNN_LAYER* layer) {
  zrkcnn_channel_map_run_split(m, layer, ZRKCNN_MAP_SPLIT_BYTES);
}

void zrkcnn_eltwise_map_run_split(const ZRKCNN_ELTWISE_MAP* m, const ZRKCNN_LAYER* layer,
                                  uint64_t split_bytes) {
  const Road r = road_of(layer);
  auto span = r == kAvx ? zrkcnn_eltwise_map_span_avx
              : r == kSse ? zrkcnn_eltwise_map_span_sse
                          : zrkcnn_eltwise_map_span;
  // Every input and the output count four bytes per element, so two inputs of 1000 elements make
  // 12000 bytes.
  const uint64_t bytes = m ? (uint64_t)m->count * 4 * (uint64_t)(m->inputs + 1) : 0;
  run_map(m, layer, bytes, split_bytes, span);
}

void zrkcnn_eltwise_map_run(const ZRKCNN_ELTWISE_MAP* m, const ZRKCNN_LAYER* layer) {
  zrkcnn_eltwise_map_run_split(m, layer, ZRKCNN_ELTWISE_SPLIT_BYTES);
}

void zrkcnn_channel_map_chain_run_split(const ZRKCNN_CHANNEL_MAP* maps, int32_t n,
                                        const ZRKCNN_LAYER* layer, uint64_t split_bytes) {
  if (!maps || n < 1) return;
  // Interleaving is valid only when all maps work on the same elements, so both data and count
  // must equal those of the first map. Planes and channels may differ, since chain_rows cuts at
  // the plane ends of each map.
  bool shared = true;
  for (int32_t k = 1; k < n; ++k) {
    shared = shared && maps[k].data == maps[0].data && maps[k].count == maps[0].count;
  }
  // A chain longer than ZRKCNN_MAP_CHAIN_MAX must take this path: the chain spans hold their
  // constants in arrays of that size and return without writing for a larger n.
  if (!shared || n == 1 || n > ZRKCNN_MAP_CHAIN_MAX) {
    for (int32_t k = 0; k < n; ++k) zrkcnn_channel_map_run_split(&maps[k], layer, split_bytes);
    return;
  }
  const int64_t count = maps[0].count;
  // The chain loads and stores each element once however many maps it holds, so the bytes do not
  // grow with n.
  run(Chain{maps, n, chain_span_of(layer), count}, layer, (uint64_t)count * 8, split_bytes);
}

void zrkcnn_channel_map_chain_run(const ZRKCNN_CHANNEL_MAP* maps, int32_t n,
                                  const ZRKCNN_LAYER* layer) {
  zrkcnn_channel_map_chain_run_split(maps, n, layer, ZRKCNN_MAP_SPLIT_BYTES);
}

// The returned function works on the calling thread; dividing the rows among threads is left to
// the caller.
ZRKCNN_CHAIN_ROWS_FN zrkcnn_channel_map_chain_rows_of(const ZRKCNN_LAYER* layer) {
  const Road r = road_of(layer);
  return r == kAvx ? zrkcnn_channel_map_chain_rows_avx
         : r == kSse ? zrkcnn_channel_map_chain_rows_sse
                     : zrkcnn_channel_map_chain_rows;
}

}  // extern "C"
