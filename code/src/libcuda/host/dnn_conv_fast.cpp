// The float forward roads on the CPU kernels: the depthwise kernels for one
// filter per channel, otherwise the columns of a band of output positions
// multiplied with the packed filter by the blocked SGEMM (or by host_sgemm
// where the processor lacks AVX2 and FMA). Winograd F(6x6, 3x3) is a road of
// its own, run only when asked for (see conv_fast_road). The calling thread's
// workers take the items; every road gives the same bits however many
// workers there are.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "cpukernels/gemm/zrk_gemm.h"
#include "cpukernels/winograd/zrk_winograd.h"
#include "libcuda/host/dnn_conv_core.h"
#include "libcuda/host/dnn_kept_filters.h"
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread_room.h"
#include "support/zrk_status.h"

namespace qdev {
namespace host_dnn {
namespace {

constexpr int64_t kColumnFloats = (8 << 20) / 4;  // one band of columns at most
constexpr int64_t kCopyItem = 1 << 15;            // floats an expansion item writes at least
// Copies (expansion, filter packing) of fewer floats run on the calling
// thread: a pool job costs a wake-up and a wait for its last item, which on a
// busy machine is worth more than a copy of a few hundred kilobytes.
constexpr int64_t kCopySplit = (int64_t)1 << 18;
// Cache sizes the Winograd blocking is planned for; fixed, so that the
// channel blocks, and with them the bits, are the same on every machine.
constexpr uint32_t kL1 = 32 << 10, kL2 = 256 << 10, kL3 = 2 << 20;

struct Workers {
  ZRKTHREAD_HANDLE pool;
  int32_t count;
};

// The calling thread's binding; none runs everything on this thread.
Workers bound_workers() {
  ZRKTHREAD_HANDLE pool = bind_workers(nullptr);
  bind_workers(pool);
  int32_t n = 1;
  if (!pool || ZRKTHREAD_GetThreadNum(pool, &n) != 0 || n < 2) return {nullptr, 1};
  return {pool, n};
}

template <class F>
void item_trampoline(void* ctx, int32_t index, int32_t worker) {
  (*static_cast<const F*>(ctx))(index, worker);
}

// Runs f(item, worker) for item in [0, n); worker < wk.count.
template <class F>
void run_items(const Workers& wk, int64_t n, const F& f) {
  if (n <= 0) return;
  if (wk.pool && n > 1 &&
      ZRKTHREAD_Run(wk.pool, &item_trampoline<F>, const_cast<F*>(&f), (int32_t)n) == 0)
    return;
  for (int64_t i = 0; i < n; ++i) f((int32_t)i, 0);
}

// Buffers of the calling thread, grown as problems need and kept.
struct Scratch {
  std::vector<float> col, packed, slices, u, m, v, out, taps, zeros, lanes, planes;
};
thread_local Scratch t_scratch;

float* grow(std::vector<float>& b, uint64_t floats) {
  if (b.size() < floats) b.assign((size_t)floats, 0.0f);
  return b.data();
}

bool packed_gemm_available() {
  const detail::host_levels l = detail::host_cpu_levels();
  return l.avx >= 2 && l.fma == 1;
}

struct Plane2d {
  int32_t C, K, H, W, OH, OW, kh, kw, sh, sw, ph, pw, dh, dw;
};

Plane2d plane_of(const ConvProblem& p) {
  Plane2d g;
  g.C = p.x->dims[1];
  g.K = p.y->dims[1];
  g.H = p.x->dims[2];
  g.W = p.x->dims[3];
  g.OH = p.y->dims[2];
  g.OW = p.y->dims[3];
  g.kh = p.w->dims[2];
  g.kw = p.w->dims[3];
  g.sh = p.conv->strides[0];
  g.sw = p.conv->strides[1];
  g.ph = p.conv->pads[0];
  g.pw = p.conv->pads[1];
  g.dh = p.conv->dilations[0];
  g.dw = p.conv->dilations[1];
  return g;
}

// The second engine's rule, whose layers pad 3x3 kernels by 1; the driver
// takes pads of 0 as well.
bool winograd_fits(const ConvProblem& p, const Plane2d& g) {
  if (p.groups != 1 || g.ph < 0 || g.ph > 1 || g.pw < 0 || g.pw > 1) return false;
  ZRKCNN_WINO_KIND_PARAM k{};
  k.H = g.H;
  k.W = g.W;
  k.kernel_h = g.kh;
  k.kernel_w = g.kw;
  k.stride_h = g.sh;
  k.stride_w = g.sw;
  k.pad_h = 1;
  k.pad_w = 1;
  k.dilation_h = g.dh;
  k.dilation_w = g.dw;
  k.group = 1;
  return zrkcnn_wino_select_kind(&k) == ZRKCNN_CONV_KIND_WINOGRAD;
}

// ---- Columns ----------------------------------------------------------------

// First output x of a row whose input x = ox * s + off lies in [0, W), and
// the end of that run.
void valid_run(int32_t W, int32_t OW, int32_t s, int64_t off, int32_t* lo, int32_t* hi) {
  int64_t a = off >= 0 ? 0 : (-off + s - 1) / s;
  int64_t b = W - 1 - off < 0 ? 0 : (W - 1 - off) / s + 1;
  if (a > OW) a = OW;
  if (b > OW) b = OW;
  if (b < a) b = a;
  *lo = (int32_t)a;
  *hi = (int32_t)b;
}

// Column row r = (c, i, j) of output positions [q0, q0 + len) of one
// image's group, whose first channel plane is `image`.
void expand_row(const Plane2d& g, const float* image, int64_t r, int64_t q0, int64_t len,
                float* row) {
  const int64_t taps = (int64_t)g.kh * g.kw;
  const int64_t c = r / taps, i = r % taps / g.kw, j = r % g.kw;
  const float* plane = image + c * g.H * g.W;
  const int64_t xoff = j * g.dw - g.pw;
  int32_t lo = 0, hi = 0;
  valid_run(g.W, g.OW, g.sw, xoff, &lo, &hi);
  int64_t q = q0;
  const int64_t end = q0 + len;
  while (q < end) {
    const int64_t oy = q / g.OW, ox0 = q % g.OW;
    const int64_t ox1 = std::min<int64_t>(g.OW, ox0 + (end - q));
    float* dst = row + (q - q0);
    const int64_t iy = oy * g.sh - g.ph + i * g.dh;
    if (iy < 0 || iy >= g.H) {
      std::memset(dst, 0, (size_t)(ox1 - ox0) * 4);
    } else {
      // Zeros left of the valid run, the run, zeros right of it.
      const float* src = plane + iy * g.W;
      const int64_t a = std::min<int64_t>(std::max<int64_t>(lo, ox0), ox1);
      const int64_t b = std::max<int64_t>(std::min<int64_t>(hi, ox1), a);
      std::memset(dst, 0, (size_t)(a - ox0) * 4);
      if (g.sw == 1 && b > a)
        std::memcpy(dst + (a - ox0), src + xoff + a, (size_t)(b - a) * 4);
      else
        for (int64_t ox = a; ox < b; ++ox) dst[ox - ox0] = src[xoff + ox * g.sw];
      std::memset(dst + (b - ox0), 0, (size_t)(ox1 - b) * 4);
    }
    q += ox1 - ox0;
  }
}

// Columns [q0, q0 + len) of one image's group, expanded on demand.
struct Columns {
  const Plane2d* g;
  const float* image;
  int64_t q0, len;
  float* col;  // K x len

  // The whole band into col, in items of whole rows.
  void expand(const Workers& wk, int64_t K) const {
    const int64_t rows_per = std::max<int64_t>(1, kCopyItem / len);
    const Workers run = K * len >= kCopySplit ? wk : Workers{nullptr, 1};
    run_items(run, (K + rows_per - 1) / rows_per, [&](int32_t item, int32_t) {
      const int64_t r1 = std::min<int64_t>(K, (item + 1) * rows_per);
      for (int64_t r = item * rows_per; r < r1; ++r)
        expand_row(*g, image, r, q0, len, col + r * len);
    });
  }
};

struct Product {
  int32_t M, N, K;
  const float* packed_a;  // null: host_sgemm on a
  const float* a;
  const float* b;
  int32_t ldb;
  float* c;
  int32_t ldc;
  const ConvFinish* finish;  // null: the sums stand
  int64_t k0;                // output channel of row 0
  float* then_c;             // C's place in the finish's then_out, if it has one
  const Columns* columns;    // null: b is B; else B is expanded into b first
};

// Rows of a block whose row r is output channel k0 + r, at c (and z, the
// same place in then_out) with stride ld.
void finish_block(const ConvFinish& f, float* c, float* z, int64_t ld, int64_t k0, int64_t rows,
                  int64_t cols, bool bias_done = false) {
  if (rows <= 0 || cols <= 0) return;
  if (f.bias && !bias_done) f.rows(c, ld, rows, cols, f.bias + k0, f.act);
  if (!f.scale) return;
  for (int64_t r = 0; r < rows; ++r)
    f.then(c + r * ld, z + r * ld, cols, f.scale[k0 + r], f.shift[k0 + r]);
}

// The finish of rows [r0, r1), columns [c0, c1) of C, whose sums are whole
// (with the bias in when bias_done).
void finish_rows(const Product& pr, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                 bool bias_done = false) {
  if (!pr.finish) return;
  const int64_t at = r0 * pr.ldc + c0;
  finish_block(*pr.finish, pr.c + at, pr.then_c ? pr.then_c + at : nullptr, pr.ldc, pr.k0 + r0,
               r1 - r0, c1 - c0, bias_done);
}

// The part of a product's finish the packed kernel takes on: the bias and
// the rectifier of the first step, in the map's own operations.
int32_t kernel_finish(const Product& pr) {
  if (!pr.finish || !pr.finish->bias || pr.finish->act < 0 || pr.finish->act > 1)
    return ZRKCNN_GEMM_FINISH_NONE;
  return pr.finish->act == 1 ? ZRKCNN_GEMM_FINISH_BIAS_RELU : ZRKCNN_GEMM_FINISH_BIAS;
}

// The rest of a tile's finish as the product kernel hands over its rows:
// rows from r_base in the product's C.
struct TileFinish {
  const Product* pr;
  int64_t r_base;
  bool bias_done;
};

void finish_tile_rows(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols) {
  const TileFinish& t = *static_cast<const TileFinish*>(ctx);
  finish_rows(*t.pr, t.r_base + row0, t.r_base + row0 + rows, col0, col0 + cols, t.bias_done);
}

// The packed kernel's finish and bias for a call whose row 0 is row r_base
// of the product, and the hook for what is left (null: nothing).
struct KernelFinish {
  int32_t mode;
  const float* bias;
  TileFinish tile;
  ZRKCNN_OUTPUT_HOOK hook_of;

  KernelFinish(const Product& pr, int64_t r_base)
      : mode(kernel_finish(pr)),
        bias(mode != ZRKCNN_GEMM_FINISH_NONE ? pr.finish->bias + pr.k0 + r_base : nullptr),
        tile{&pr, r_base, mode != ZRKCNN_GEMM_FINISH_NONE},
        hook_of{&finish_tile_rows, &tile} {}
  KernelFinish(const KernelFinish&) = delete;

  const ZRKCNN_OUTPUT_HOOK* hook() const {
    const ConvFinish* f = tile.pr->finish;
    return f && (f->scale || (f->bias && !tile.bias_done)) ? &hook_of : nullptr;
  }
};

// Packs each group's M x K filter as zrkcnn_sgemm_pack_a does, cut into
// items of whole row groups within one K block: a group of rows lies at the
// same place in the packed block whoever packs it, and a large filter packed
// on one thread would hold the workers back.
void pack_filters(const Workers& wk, int64_t groups, int64_t M, int64_t K, const float* w,
                  float* packed, bool split) {
  int32_t kb = 0;
  zrkcnn_sgemm_block_sizes((int32_t)M, 0, (int32_t)K, nullptr, nullptr, &kb);
  const int64_t kblocks = (K + kb - 1) / kb;
  const int64_t row_groups = (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
  // Packed for a product's tiles, the items are smaller: the tiles wait for
  // the last of them.
  const int64_t least = split ? kCopyItem / 8 : kCopyItem;
  const int64_t per = std::max<int64_t>(
      1, std::min(row_groups, least / ((int64_t)kb * ZRKCNN_GEMM_ROW_GROUP)));
  const int64_t chunks = (row_groups + per - 1) / per;
  const int64_t items = groups * kblocks * chunks;
  const Workers run = split || groups * M * K >= kCopySplit ? wk : Workers{nullptr, 1};
  run_items(run, items, [&](int32_t item, int32_t) {
    const int64_t chunk = item % chunks, kblock = item / chunks % kblocks,
                  grp = item / (chunks * kblocks);
    const int64_t k0 = kblock * kb, kc = std::min<int64_t>(kb, K - k0);
    const int64_t r0 = chunk * per * ZRKCNN_GEMM_ROW_GROUP;
    const int64_t r1 = std::min<int64_t>(M, r0 + per * ZRKCNN_GEMM_ROW_GROUP);
    const float* src = w + grp * M * K;
    zrkcnn_sgemm_pack_a_n((int32_t)kc, (int32_t)(r1 - r0), src + r0 * K + k0, (int32_t)K,
                          packed + grp * M * K + k0 * M + r0 * kc);
  });
}

// Every group's packed filter, packed the first time a product needs all of
// it: a product cut into row parts alone packs its rows in its tiles instead,
// in the cache of the worker that multiplies them.
struct Filters {
  const Workers* wk;
  int64_t groups, M, K;
  const float* w;
  float* packed;  // where need() packs
  bool ready;

  void need(bool split) {
    if (ready) return;
    pack_filters(*wk, groups, M, K, w, packed, split);
    ready = true;
  }
};

void pack_kept(void* ctx, float* dst) {
  const Filters& f = *static_cast<const Filters*>(ctx);
  pack_filters(*f.wk, f.groups, f.M, f.K, f.w, dst, false);
}

// Rows of A a tile packs itself at most: 1 MiB, so that they stay in its
// worker's cache beside B's slice.
constexpr int64_t kOwnRowsFloats = (int64_t)1 << 18;
// Columns a tile expands at a time at most (256 KiB), multiplied while they
// are in its worker's cache.
constexpr int64_t kOwnColumnFloats = (int64_t)1 << 16;

void run_product(const Workers& wk, const Product& pr, Filters* filters) {
  if (!pr.packed_a) {
    if (pr.columns) pr.columns->expand(wk, pr.K);
    detail::host_sgemm(true, false, false, pr.M, pr.N, pr.K, 1.0f, pr.a, pr.K, pr.b, pr.ldb, 0.0f,
                       pr.c, pr.ldc);
    finish_rows(pr, 0, pr.M, 0, pr.N);
    return;
  }
  // A product too small for two tiles runs here, whole. Any cut into row
  // groups and 16-column panels gives the bits of the whole product, so the
  // plan follows the runners the pool would give it now: on a busy machine
  // tiles cut for idle workers would run one after another here, each
  // packing its own operands again.
  int32_t parts = 0, bands = 0;
  const int32_t runners = wk.pool ? std::min(wk.count, zrkthread_job_room(wk.pool)) : 1;
  const bool split = runners > 1 &&
                     zrkcnn_gemm_plan_tiles(pr.M, pr.N, pr.K, runners,
                                            (filters->ready ? 0 : ZRKCNN_GEMM_UNPACKED_A) |
                                                (pr.columns ? ZRKCNN_GEMM_EXPANDED_B : 0),
                                            &parts, &bands);
  if (!split) {
    if (pr.columns) pr.columns->expand(wk, pr.K);
    filters->need(false);
    int32_t kb = 0, nb = 0;
    zrkcnn_sgemm_block_sizes(pr.M, pr.N, pr.K, nullptr, &nb, &kb);
    float* ws = grow(t_scratch.slices, (uint64_t)kb * nb + 32);
    const KernelFinish kf(pr, 0);
    zrkcnn_sgemm_blocked_rows_hooked(pr.M, 0, pr.M, pr.N, pr.K, pr.packed_a, pr.b, pr.ldb, 0,
                                     pr.c, pr.ldc, kf.bias, 0.0f, kf.mode, ws, kf.hook(), 0);
    return;
  }
  const int64_t groups = (pr.M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
  const int64_t panels = (pr.N + 15) / 16;
  const int64_t most_rows = (groups + parts - 1) / parts * ZRKCNN_GEMM_ROW_GROUP;
  const bool own_rows =
      bands == 1 && parts > 1 && !filters->ready && most_rows * pr.K <= kOwnRowsFloats;
  if (!own_rows) filters->need(true);
  // One row part: each tile expands its own columns, a piece at a time just
  // before multiplying it. Several share them, expanded first.
  const bool own_columns = pr.columns && parts == 1;
  if (pr.columns && !own_columns) pr.columns->expand(wk, pr.K);
  const int64_t piece = std::max<int64_t>(16, kOwnColumnFloats / pr.K / 16 * 16);
  // A band's packed B takes kb(K) x nb(width) floats; nb(w) is w below 512
  // columns and at most 512 above.
  const int64_t widest = (panels + bands - 1) / bands * 16;
  int32_t kb = 0;
  zrkcnn_sgemm_block_sizes(pr.M, pr.N, pr.K, nullptr, nullptr, &kb);
  const int64_t slice_b = ((int64_t)kb * std::min<int64_t>(widest, 512) + 32 + 31) / 32 * 32;
  const int64_t slice = slice_b + (own_rows ? (most_rows * pr.K + 31) / 32 * 32 : 0) +
                        (own_columns ? (std::min(piece, widest) * pr.K + 31) / 32 * 32 : 0);
  float* slices = grow(t_scratch.slices, (uint64_t)(slice * wk.count));
  // Each tile finishes its own outputs, in pieces of whole row groups, while
  // they are in its worker's cache.
  run_items(wk, (int64_t)parts * bands, [&](int32_t item, int32_t worker) {
    const int64_t part = item / bands, band = item % bands;
    const int64_t c0 = band * panels / bands * 16;
    const int64_t c1 = std::min<int64_t>((band + 1) * panels / bands * 16, pr.N);
    const int64_t r0 = part * groups / parts * ZRKCNN_GEMM_ROW_GROUP;
    const int64_t r1 =
        std::min<int64_t>((part + 1) * groups / parts * ZRKCNN_GEMM_ROW_GROUP, pr.M);
    if (c1 <= c0 || r1 <= r0) return;
    float* ws = slices + slice * worker;
    if (own_rows) {
      // Those rows alone, packed as a filter of r1 - r0 rows: the same
      // blocks as they have in the whole.
      float* rows = ws + slice_b;
      zrkcnn_sgemm_pack_a((int32_t)(r1 - r0), pr.K, pr.a + r0 * pr.K, pr.K, 0, rows);
      const KernelFinish kf(pr, r0);
      zrkcnn_sgemm_blocked_rows_hooked((int32_t)(r1 - r0), 0, (int32_t)(r1 - r0),
                                       (int32_t)(c1 - c0), pr.K, rows, pr.b + c0, pr.ldb, 0,
                                       pr.c + r0 * pr.ldc + c0, pr.ldc, kf.bias, 0.0f, kf.mode, ws,
                                       kf.hook(), (int32_t)c0);
    } else if (own_columns) {
      const Columns& cs = *pr.columns;
      float* col = ws + slice_b;
      for (int64_t s0 = c0; s0 < c1; s0 += piece) {
        const int64_t w = std::min(piece, c1 - s0);
        for (int64_t r = 0; r < pr.K; ++r)
          expand_row(*cs.g, cs.image, r, cs.q0 + s0, w, col + r * w);
        const KernelFinish kf(pr, 0);
        zrkcnn_sgemm_blocked_rows_hooked(pr.M, 0, pr.M, (int32_t)w, pr.K, pr.packed_a, col,
                                         (int32_t)w, 0, pr.c + s0, pr.ldc, kf.bias, 0.0f, kf.mode,
                                         ws, kf.hook(), (int32_t)s0);
      }
    } else {
      // One row part is rows 0 .. M of the whole.
      const KernelFinish kf(pr, 0);
      zrkcnn_sgemm_blocked_rows_hooked(pr.M, (int32_t)r0, (int32_t)(r1 - r0), (int32_t)(c1 - c0),
                                       pr.K, pr.packed_a, pr.b + c0, pr.ldb, 0, pr.c + c0,
                                       pr.ldc, kf.bias, 0.0f, kf.mode, ws, kf.hook(), (int32_t)c0);
    }
  });
}

void run_columns(const ConvProblem& p, const float* x, const float* w, float* out,
                 const ConvFinish* finish) {
  const Plane2d g = plane_of(p);
  const Workers wk = bound_workers();
  const int64_t M = p.kg, K = p.cg * p.taps, N = p.out_count;
  const int64_t plane = (int64_t)g.H * g.W;
  const bool pointwise = p.taps == 1 && g.sh == 1 && g.sw == 1 && g.ph == 0 && g.pw == 0;
  Filters filters{&wk, p.groups, M, K, w, nullptr, false};
  // A kept filter's packed form is made once and shared; any other is packed
  // here, by the first product that needs it.
  host_dnn::KeptPacked kept;
  const float* packed = nullptr;
  if (packed_gemm_available()) {
    kept = kept_packed_filter(w, p.groups, M, K, &pack_kept, &filters);
    filters.ready = kept != nullptr;
    filters.packed = kept ? nullptr : grow(t_scratch.packed, (uint64_t)(p.k * K));
    packed = kept ? kept->data() : filters.packed;
  }
  int64_t band = N;
  if (!pointwise) {
    band = std::max<int64_t>(16, kColumnFloats / K / 16 * 16);
    band = std::min(band, N);
  }
  float* col = pointwise ? nullptr : grow(t_scratch.col, (uint64_t)(K * band));
  for (int64_t n = 0; n < p.n; ++n)
    for (int64_t grp = 0; grp < p.groups; ++grp) {
      const float* image = x + (n * p.c + grp * p.cg) * plane;
      float* dst = out + (n * p.k + grp * M) * N;
      for (int64_t q0 = 0; q0 < N; q0 += band) {
        const int64_t len = std::min(band, N - q0);
        Product pr{(int32_t)M,
                   (int32_t)len,
                   (int32_t)K,
                   packed ? packed + grp * M * K : nullptr,
                   w + grp * M * K,
                   image + q0,
                   (int32_t)N,
                   dst + q0,
                   (int32_t)N,
                   finish,
                   grp * M,
                   finish && finish->scale ? finish->then_out + (dst - out) + q0 : nullptr,
                   nullptr};
        const Columns columns{&g, image, q0, len, col};
        if (!pointwise) {
          pr.columns = &columns;
          pr.b = col;
          pr.ldb = (int32_t)len;
        }
        run_product(wk, pr, &filters);
      }
    }
}

// ---- Depthwise ----------------------------------------------------------------

// The depthwise kernels' sizes for a problem with one filter per channel.
bool depthwise_sizes(const ConvProblem& p, const Plane2d& g, int32_t threads, ZRKCNN_DW_SIZES* z) {
  return zrkcnn_dw_sizes((int32_t)p.n, g.C, g.H, g.W, g.kh, g.kw, g.sh, g.sw, g.ph, g.pw, g.dh,
                         g.dw, threads, z) == ZRK_OK &&
         z->out_h == g.OH && z->out_w == g.OW;
}

// `floats` floats starting on a multiple of `align` bytes within b.
float* grow_aligned(std::vector<float>& b, uint64_t floats, size_t align) {
  float* base = grow(b, floats + align / 4);
  const uintptr_t a = (reinterpret_cast<uintptr_t>(base) + align - 1) & ~(uintptr_t)(align - 1);
  return reinterpret_cast<float*>(a);
}

// The finish of output planes as the depthwise kernels hand them over:
// rows (image * C + channel) * OH + y.
struct PlaneFinish {
  const ConvFinish* f;
  float* out;
  int64_t C, OH, OW;
};

void finish_planes(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols) {
  const PlaneFinish& pf = *static_cast<const PlaneFinish*>(ctx);
  for (int64_t r = row0, end = row0 + rows; r < end;) {
    const int64_t q = r / pf.OH, stop = std::min(end, (q + 1) * pf.OH);
    float* c = pf.out + r * pf.OW + col0;
    float* z = pf.f->scale ? pf.f->then_out + r * pf.OW + col0 : nullptr;
    if (col0 == 0 && cols == pf.OW) {  // whole rows: one run
      finish_block(*pf.f, c, z, 0, q % pf.C, 1, (stop - r) * pf.OW);
    } else {
      for (int64_t i = 0; i < stop - r; ++i)
        finish_block(*pf.f, c + i * pf.OW, z ? z + i * pf.OW : nullptr, 0, q % pf.C, 1, cols);
    }
    r = stop;
  }
}

// The kernels of the second engine's depthwise layer on the record they
// read, laid in this thread's buffers: no bias (zeros) and no rectifier.
// Each channel is one worker's, so the bits do not depend on the workers.
// The finish runs on each plane as the kernels hand it over.
void run_depthwise(const ConvProblem& p, const float* x, const float* w, float* out,
                   const ConvFinish* finish) {
  const Plane2d g = plane_of(p);
  const Workers wk = bound_workers();
  ZRKCNN_DW_SIZES z;
  if (!depthwise_sizes(p, g, wk.count, &z)) {  // the work area for these workers does not fit
    run_columns(p, x, w, out, finish);
    return;
  }
  ZRKCNN_DWCONV_PARAM prm{};
  prm.weight = zrkcnn_dw_tensor(const_cast<float*>(w), g.C, 1, g.kh, g.kw);
  prm.num_output = g.C;
  prm.pad_h = g.ph;
  prm.pad_w = g.pw;
  prm.kernel_h = g.kh;
  prm.kernel_w = g.kw;
  prm.stride_h = g.sh;
  prm.stride_w = g.sw;
  prm.dilation_h = g.dh;
  prm.dilation_w = g.dw;
  prm.in_h = g.H;
  prm.in_w = g.W;
  prm.in_c = g.C;
  prm.out_h = g.OH;
  prm.out_w = g.OW;
  prm.out_c = g.C;
  prm.kernel_area = g.kh * g.kw;
  ZRKCNN_DWCONV_STATE st{};
  st.param = &prm;
  st.taps = reinterpret_cast<int32_t*>(grow(t_scratch.taps, z.tap_entries));
  st.zero_bias = grow(t_scratch.zeros, (uint64_t)g.C);
  std::fill(st.zero_bias, st.zero_bias + g.C, 0.0f);
  const uint64_t weights = (uint64_t)g.C * prm.kernel_area;
  const int32_t set = zrkcnn_dw_probe_set();
  if (set == ZRKCNN_DW_SET_FMA) {
    st.fma_weights = grow_aligned(t_scratch.lanes, z.fma_weight_floats, 32);
    zrkcnn_dw_broadcast_weights(w, weights, ZRKCNN_DW_FMA_LANES, st.fma_weights);
  } else if (set == ZRKCNN_DW_SET_SSE) {
    st.sse_weights = grow_aligned(t_scratch.lanes, z.sse_weight_floats, 16);
    zrkcnn_dw_broadcast_weights(w, weights, ZRKCNN_DW_SSE_LANES, st.sse_weights);
  }
  st.work = grow(t_scratch.planes, z.work_floats);
  st.work_floats = z.work_floats;
  const ZRKCNN_DW_TENSOR in = zrkcnn_dw_tensor(const_cast<float*>(x), (int32_t)p.n, g.C, g.H, g.W);
  const ZRKCNN_DW_TENSOR o = zrkcnn_dw_tensor(out, (int32_t)p.n, g.C, g.OH, g.OW);
  const PlaneFinish pf{finish, out, g.C, g.OH, g.OW};
  const ZRKCNN_OUTPUT_HOOK hook{&finish_planes, const_cast<PlaneFinish*>(&pf)};
  if (finish) st.hook = &hook;
  // The kernels keep a small image on the calling thread themselves.
  zrkcnn_dw_forward(&st, &in, &o, wk.pool);
}

// ---- Winograd -----------------------------------------------------------------

void run_winograd(const ConvProblem& p, const float* x, const float* w, float* out) {
  const Plane2d g = plane_of(p);
  const Workers wk = bound_workers();
  const detail::host_levels lv = detail::host_cpu_levels();
  ZRKCNN_CONV_KERNELS table;
  const int32_t vw = zrkcnn_conv_kernels_init(lv.sse >= 6, lv.avx >= 1, lv.avx >= 2, lv.fma, &table);
  ZRKCNN_WINO_SIZES sz;
  zrkcnn_wino_work_sizes(g.C, g.K, g.H, g.W, 3, 3, 1, 1, &sz);
  ZRKCNN_WINO_ARGS a{};
  a.C = g.C;
  a.K = g.K;
  a.N = (int32_t)p.n;
  a.W = g.W;
  a.H = g.H;
  a.pad_w = g.pw;
  a.pad_h = g.ph;
  a.kernel_w = 3;
  a.kernel_h = 3;
  a.ow = g.OW;
  a.oh = g.OH;
  a.input = x;
  a.weights = w;
  a.output = out;
  a.U = grow(t_scratch.u, sz.u_floats);
  a.M = grow(t_scratch.m, sz.m_floats);
  a.V = grow(t_scratch.v, sz.v_floats);
  zrkcnn_wino_forward(&a, 8, 8, zrkcnn_wino_input_of(&table), zrkcnn_wino_kernel_of(&table),
                      zrkcnn_wino_output_of(&table, 0, 0), vw, kL1, kL2, kL3, &table, wk.pool);
}

}  // namespace

bool tensor_dense(const cudnnTensorStruct& d) {
  int64_t s = 1;
  for (int i = d.nbDims - 1; i >= 0; --i) {
    if (d.dims[i] > 1 && d.strides[i] != s) return false;
    s *= d.dims[i];
  }
  return true;
}

ConvRoad conv_fast_road(const ConvProblem& p) {
  if (p.spatial != 2 || p.x->dataType != CUDNN_DATA_FLOAT || p.conv->mode != CUDNN_CROSS_CORRELATION ||
      !tensor_dense(*p.x))
    return ConvRoad::Reference;
  if (p.n > INT32_MAX || p.out_count > INT32_MAX || p.cg * p.taps > INT32_MAX)
    return ConvRoad::Reference;
  const Plane2d g = plane_of(p);
  // Winograd is not taken on its own: its rounding depends on where an
  // output falls in its tile, so a plane cut into strips (the flaw module's
  // device budget) would not give the bytes of the whole plane.
  ZRKCNN_DW_SIZES z;
  if (p.cg == 1 && p.kg == 1 && depthwise_sizes(p, g, 1, &z)) return ConvRoad::Depthwise;
  return ConvRoad::Columns;
}

bool conv_fast_allows(const ConvProblem& p, ConvRoad road) {
  const ConvRoad best = conv_fast_road(p);
  if (best == ConvRoad::Reference) return road == ConvRoad::Reference;
  switch (road) {
    case ConvRoad::Columns:
    case ConvRoad::Reference:
      return true;
    case ConvRoad::Winograd:
      return winograd_fits(p, plane_of(p));
    case ConvRoad::Depthwise: {
      ZRKCNN_DW_SIZES z;
      return p.cg == 1 && p.kg == 1 && depthwise_sizes(p, plane_of(p), 1, &z);
    }
  }
  return false;
}

void conv_fast_run(const ConvProblem& p, ConvRoad road, const float* x, const float* w,
                   float* out, const ConvFinish* finish) {
  switch (road) {
    case ConvRoad::Winograd:
      run_winograd(p, x, w, out);
      break;
    case ConvRoad::Depthwise:
      run_depthwise(p, x, w, out, finish);
      return;
    case ConvRoad::Columns:
      run_columns(p, x, w, out, finish);
      return;
    case ConvRoad::Reference:
      return;
  }
  if (!finish) return;
  for (int64_t n = 0; n < p.n; ++n) {
    const int64_t at = n * p.k * p.out_count;
    finish_block(*finish, out + at, finish->scale ? finish->then_out + at : nullptr, p.out_count,
                 0, p.k, p.out_count);
  }
}

float* conv_fast_scratch(size_t floats) { return grow(t_scratch.out, floats); }

}  // namespace host_dnn
}  // namespace qdev
