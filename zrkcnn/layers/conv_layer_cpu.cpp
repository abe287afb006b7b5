// Convolution layer, CPU build: instance slots. Two kinds: Winograd F(6x6,
// 3x3) for 3x3 stride-1 pad-1 single-group layers on planes of more than 80
// pixels, else im2col and a matrix product per group — the packed FMA
// multiply split over the worker pool when the processor and the OS allow
// AVX2 and FMA, else OpenBLAS. Within the matrix-product kind, a layer whose
// group equals its channel count runs on the depthwise kernels. The in-place
// maps that follow the layer can run on each piece of the top inside the
// product's own items.
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "cpukernels/gemm/zrk_gemm.h"
#include "cpukernels/winograd/zrk_winograd.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/cpu/conv_im2col.h"
#include "zrkcnn/cpu/zrkcnn_blas.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/layers/conv_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if !ZRK_WITH_CUDA

namespace {

constexpr uint64_t kInstanceBytes = 768;

struct ConvCpu {
  const ZRKCNN_CONV_PARAM* model;
  ZRKCNN_BLOB col;  // host; laid for the matrix-product kind unless pointwise
  int32_t is_tf;
  int32_t conv_mode;  // kind of the current forward: 4 Winograd, 5 matrix product
  int32_t laid_mode;  // kind the buffers were laid for at creation
  int32_t packed_laid;
  ZRKCNN_CONV_SHAPE shape;
  ZRKCNN_CONV_KERNELS table;  // filled at creation from the net's CPU record
  int32_t lanes;              // the table's lane count
  float slope;  // of the fused finish: the negative slope with relu_term, else 1.0
  float* wino_v;
  float* wino_u;
  float* wino_m;
  uint64_t wino_v_cap, wino_u_cap, wino_m_cap;  // floats
  float* zero_bias;
  float* packed;
  uint8_t* workspace;
  uint64_t workspace_bytes;
  uint64_t top_cap, col_cap;  // floats
  ZRKCNN_CONV_DW* dw;         // laid when the depthwise kernels run the layer
};
static_assert(sizeof(ConvCpu) <= kInstanceBytes, "the instance record fits its 768 bytes");

// What the layer lays for one shape; sizes rounded up to 128.
struct Plan {
  ZRKCNN_CONV_SHAPE shape;
  int32_t mode;
  int32_t packed;
  uint64_t top_bytes, col_bytes, ws_bytes;
  ZRKCNN_WINO_SIZES wino;
  uint64_t packed_bytes, zero_bias_bytes;
  int32_t dw;
  uint64_t dw0_bytes, dw1_bytes;
};

bool packed_path(const ZRKCNN_LAYER* layer) { return zrkcnn_cpu_packed_path(layer) != 0; }

// The column matrix holds one group's rows: the groups are expanded one
// after the other, each just before its product.
uint64_t col_floats(const ZRKCNN_CONV_SHAPE& sh) {
  return (uint64_t)sh.col_rows * (uint64_t)sh.out_h * (uint64_t)sh.out_w;
}

int32_t threads_of(const ZRKCNN_LAYER* layer) { return layer->threads > 1 ? layer->threads : 1; }

// What a forward lays and cuts its work for, from one reading of the pool:
// `threads` workers' slices, and the `runners` a job gets now, which the
// pieces are cut for (any cut gives the same bits). Both are one when the
// pool would give a job no worker (every processor busy), since pieces cut
// for idle workers would then run one after another here.
struct ForwardCut {
  int32_t threads, runners;
};

ForwardCut forward_cut(const ZRKCNN_LAYER* layer) {
  const int32_t T = threads_of(layer);
  if (T <= 1 || !layer->pool) return {1, 1};
  const int32_t R = zrkcnn_layer_runners(layer);
  return R < 2 ? ForwardCut{1, 1} : ForwardCut{T, R};
}

// A chain of in-place maps over the top run by the product's output hook:
// hook row r, column x is element base + r·ld + x of the top.
// The maps run in the floating-point mode of the forward's caller, on
// whichever thread wrote the piece.
struct MapHook {
  const ZRKCNN_CHANNEL_MAP* maps;
  int32_t n;
  ZRKCNN_CHAIN_ROWS_FN rows;
  int64_t base, ld;
  unsigned csr;
};

void map_rows(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols) {
  const MapHook& h = *static_cast<const MapHook*>(ctx);
  const unsigned was = _mm_getcsr();
  if (was != h.csr) _mm_setcsr(h.csr);
  const int64_t first = h.base + row0 * h.ld + col0;
  if (col0 == 0 && cols == h.ld) {
    h.rows(h.maps, h.n, first, 1, rows * h.ld, rows * h.ld);
  } else {
    h.rows(h.maps, h.n, first, rows, h.ld, cols);
  }
  if (was != h.csr) _mm_setcsr(was);
}

uint64_t count_of_weights(const ZRKCNN_CONV_PARAM* p) {
  const ZRKCNN_BLOB& b = p->weights;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

int32_t kind_rule(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE& s) {
  ZRKCNN_WINO_KIND_PARAM k = {};
  k.H = s.in_h;
  k.W = s.in_w;
  k.kernel_h = p->kernel_h;
  k.kernel_w = p->kernel_w;
  k.stride_h = p->stride_h;
  k.stride_w = p->stride_w;
  k.pad_h = p->pad_h;
  k.pad_w = p->pad_w;
  k.dilation_h = p->dilation_h;
  k.dilation_w = p->dilation_w;
  k.group = p->group;
  k.is_tf = p->is_tf;
  return zrkcnn_wino_select_kind(&k);
}

int32_t make_plan(const ZRKCNN_CONV_PARAM* p, ZRKCNN_LAYER* layer, Plan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  int32_t s = zrkcnn_conv_compute_shape(p, layer, &plan->shape);
  if (s != 0) return s;
  const ZRKCNN_CONV_SHAPE& sh = plan->shape;
  plan->mode = kind_rule(p, sh);
  if (!zrk_round128(zrkcnn_conv_top_count(&sh) * 4, &plan->top_bytes)) return ZRKCNN_ERR_VALUE;
  if (plan->mode == ZRKCNN_CONV_KIND_WINOGRAD) {
    s = zrkcnn_wino_work_sizes(sh.in_c, p->num_output, sh.in_h, sh.in_w, p->kernel_h, p->kernel_w,
                               p->stride_h, p->stride_w, &plan->wino);
    if (s != 0) return ZRKCNN_ERR_VALUE;
    return 0;
  }
  if (zrkcnn_conv_dw_fits(p, &sh)) {
    plan->dw = 1;
    return zrkcnn_conv_dw_needs(p, &sh, threads_of(layer), &plan->dw0_bytes, &plan->dw1_bytes);
  }
  if (!sh.pointwise) plan->col_bytes = zrk_round128_u(col_floats(sh) * 4);
  plan->packed = packed_path(layer) ? 1 : 0;
  if (plan->packed) {
    plan->packed_bytes = zrk_round128_u(count_of_weights(p) * 4);
    if (!p->bias_term) plan->zero_bias_bytes = zrk_round128_u((uint64_t)p->num_output * 4);
    int64_t total = 0;
    zrkcnn_gemm_workspace_size(sh.out_h * sh.out_w, sh.col_rows, threads_of(layer), &total,
                               nullptr);
    plan->ws_bytes = (uint64_t)total;
  }
  return 0;
}

// Shapes for the current input into the instance, with the kind and the
// checks that the buffers laid at creation hold what this input needs.
int32_t reshape_instance(ConvCpu* in, ZRKCNN_LAYER* layer) {
  const ZRKCNN_CONV_PARAM* p = in->model;
  ZRKCNN_CONV_SHAPE sh;
  int32_t s = zrkcnn_conv_compute_shape(p, layer, &sh);
  if (s != 0) return s;
  int32_t mode = kind_rule(p, sh);
  // Inputs are never larger than the creation shape, so only the plane-size
  // condition can flip the rule, from Winograd to the matrix product, whose
  // buffers a Winograd layer has not laid. Both compute the same
  // convolution: the kind laid at creation is kept.
  if (mode != in->laid_mode) mode = in->laid_mode;
  if (zrkcnn_conv_top_count(&sh) > in->top_cap) return ZRKCNN_ERR_VALUE;
  if (mode == ZRKCNN_CONV_KIND_WINOGRAD) {
    ZRKCNN_WINO_SIZES w;
    if (zrkcnn_wino_work_sizes(sh.in_c, p->num_output, sh.in_h, sh.in_w, 3, 3, 1, 1, &w) != 0 ||
        w.v_floats > in->wino_v_cap || w.u_floats > in->wino_u_cap || w.m_floats > in->wino_m_cap) {
      return ZRKCNN_ERR_VALUE;
    }
  } else if (in->dw) {
    if (!zrkcnn_conv_dw_fits(p, &sh)) return ZRKCNN_ERR_VALUE;
  } else if (!sh.pointwise && col_floats(sh) > in->col_cap) {
    return ZRKCNN_ERR_VALUE;
  }
  in->shape = sh;
  in->conv_mode = mode;
  in->col.ndim = 4;
  in->col.n = in->col.c = 1;
  in->col.h = sh.col_rows;
  in->col.w = sh.out_h * sh.out_w;
  return 0;
}

// Fills the Winograd table from the net's flags (the OS-aware levels are
// checked inside) and publishes its lane count in the CPU record.
void fill_table(ConvCpu* in, ZRKCNN_LAYER* layer) {
  ZRKCNN_CPU_INFO* cpu = layer->cpu;
  in->lanes = zrkcnn_conv_kernels_init((int32_t)cpu->sse42, (int32_t)cpu->avx,
                                       (int32_t)cpu->avx2, (int32_t)cpu->fma, &in->table);
  cpu->conv_lanes = (uint32_t)in->lanes;
}

// im2col of one image, split over the pool by input channels (each fills its
// own rows of the column matrix) or, with fewer channels than items wanted,
// by channel and band of output rows.
struct Im2colJob {
  const ZRKCNN_CONV_PARAM* p;
  const ZRKCNN_CONV_SHAPE* sh;
  const float* image;
  float* col;
  int32_t band_rows;  // output rows per band of the row split
};

void im2col_channels(void* ctx, int32_t first, int32_t count, int32_t /*worker*/) {
  const Im2colJob& j = *static_cast<const Im2colJob*>(ctx);
  const ZRKCNN_CONV_PARAM* p = j.p;
  const ZRKCNN_CONV_SHAPE* sh = j.sh;
  const int64_t plane = (int64_t)sh->in_h * sh->in_w;
  const int64_t rows = (int64_t)p->kernel_h * p->kernel_w * sh->out_h * sh->out_w;
  zrkcnn_im2col(j.image + first * plane, count, sh->in_h, sh->in_w, p->kernel_h, p->kernel_w,
                sh->pad_top, sh->pad_left, p->stride_h, p->stride_w, p->dilation_h, p->dilation_w,
                sh->out_h, sh->out_w, j.col + first * rows);
}

void im2col_band(void* ctx, int32_t channel, int32_t band, int32_t /*worker*/) {
  const Im2colJob& j = *static_cast<const Im2colJob*>(ctx);
  const ZRKCNN_CONV_PARAM* p = j.p;
  const ZRKCNN_CONV_SHAPE* sh = j.sh;
  const int64_t plane = (int64_t)sh->in_h * sh->in_w;
  const int64_t rows = (int64_t)p->kernel_h * p->kernel_w * sh->out_h * sh->out_w;
  const int32_t row0 = band * j.band_rows;
  zrkcnn_im2col_rows(j.image + channel * plane, 1, sh->in_h, sh->in_w, p->kernel_h, p->kernel_w,
                     sh->pad_top, sh->pad_left, p->stride_h, p->stride_w, p->dilation_h,
                     p->dilation_w, sh->out_h, sh->out_w, row0, row0 + j.band_rows,
                     j.col + channel * rows);
}

// Least bytes of column matrix per band: about a microsecond of copying,
// several times what claiming a pool item costs.
constexpr int64_t kIm2colBandBytes = 16 << 10;

// `channels` input channels from `image` on, cut for `runners` (from
// forward_cut).
void run_im2col(ZRKCNN_LAYER* layer, const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE& sh,
                const float* image, int32_t channels, float* col, int32_t runners) {
  Im2colJob job = {p, &sh, image, col, sh.out_h};
  const int32_t T = runners;
  if (layer->pool && T > 1 && channels >= 2 * T) {
    const int32_t chunk = (channels + 2 * T - 1) / (2 * T);
    if (ZRKTHREAD_ParallelFor(layer->pool, im2col_channels, &job, channels, chunk) == 0) return;
  } else if (layer->pool && T > 1 && channels > 0) {
    const int64_t row_bytes = (int64_t)p->kernel_h * p->kernel_w * sh.out_w * 4;
    const int64_t want = (2 * T + channels - 1) / channels;
    int64_t least = (kIm2colBandBytes + row_bytes - 1) / row_bytes;
    if (least < 1) least = 1;
    int64_t band = (sh.out_h + want - 1) / want;
    if (band < least) band = least;
    const int64_t bands = (sh.out_h + band - 1) / band;
    if (bands * channels > 1) {
      job.band_rows = (int32_t)band;
      if (ZRKTHREAD_ParallelFor2D(layer->pool, im2col_band, &job, channels, (int32_t)bands) == 0)
        return;
    }
  }
  im2col_channels(&job, 0, channels, 0);
}

// The tiled road of a packed product over a column matrix, or over the input
// itself for a pointwise layer: pool items take tiles of row parts x column
// bands. Bands start on a multiple of 16 columns
// and row parts on a multiple of the micro-kernel's row group, so every
// output meets the panels and K blocks it has in the whole product: the same
// bits. With one row part each item expands its own band's columns, a piece
// at a time just before multiplying it, so the columns stay in the worker's
// cache; with several, the parts of a band would share its columns, which
// are expanded first in a job of their own.
struct TileJob {
  const ZRKCNN_CONV_PARAM* p;
  const ZRKCNN_CONV_SHAPE* sh;
  const float* image;  // the group's first input channel; null: B is the input itself
  float* col;
  ZRKCNN_GEMM_TASK* task;
  int32_t parts, bands;    // row parts x column bands
  int32_t groups, panels;  // row groups and 16-column panels of the product
};

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

void conv_tile(void* ctx, int32_t item, int32_t worker) {
  const TileJob& j = *static_cast<const TileJob*>(ctx);
  const ZRKCNN_GEMM_TASK& t = *j.task;
  const int32_t part = item / j.bands, band = item % j.bands;
  const int64_t p0 = (int64_t)band * j.panels / j.bands;
  const int64_t p1 = (int64_t)(band + 1) * j.panels / j.bands;
  const int32_t c0 = (int32_t)(p0 * 16), c1 = (int32_t)(p1 * 16 < t.N ? p1 * 16 : t.N);
  // Pieces that fit the worker's slice, whatever the band's width.
  if (j.parts == 1) {
    const ZRKCNN_CONV_PARAM* p = j.p;
    const ZRKCNN_CONV_SHAPE* sh = j.sh;
    for (int32_t s = c0, w = 0; s < c1; s += w) {
      w = zrkcnn_gemm_next_piece(c1 - s, t.piece);
      if (j.image)
        zrkcnn_im2col_cols(j.image, sh->in_c_per_group, sh->in_h, sh->in_w, p->kernel_h,
                           p->kernel_w, sh->pad_top, sh->pad_left, p->stride_h, p->stride_w,
                           p->dilation_h, p->dilation_w, sh->out_h, sh->out_w, s, s + w, j.col);
      zrkcnn_conv_gemm_task(j.task, s, w, worker);
    }
    return;
  }
  const int64_t g0 = (int64_t)part * j.groups / j.parts;
  const int64_t g1 = (int64_t)(part + 1) * j.groups / j.parts;
  const int32_t r0 = (int32_t)(g0 * ZRKCNN_GEMM_ROW_GROUP);
  const int32_t r1 = (int32_t)(g1 * ZRKCNN_GEMM_ROW_GROUP < t.M ? g1 * ZRKCNN_GEMM_ROW_GROUP : t.M);
  float* slice = (float*)(t.workspace + (int64_t)worker * t.slice_bytes);
  // As the pool tasks of the column split run their products.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
  // The hook (map_rows) runs in the mode it was set up in.
  for (int32_t s = c0, w = 0; s < c1; s += w) {
    w = zrkcnn_gemm_next_piece(c1 - s, t.piece);
    zrkcnn_sgemm_blocked_rows_hooked(t.M, r0, r1 - r0, w, t.K, t.packed_a, t.b + s, t.ldb, 0,
                                     t.c + s, t.ldc, t.bias, t.slope, ZRKCNN_GEMM_FINISH_LEAKY,
                                     slice, t.hook, s);
  }
  _mm_setcsr(saved);
}

// True when the tiled road ran the product; false when it does not apply
// (one thread, no pool, a product that splits by rows, a workspace laid too
// small for this input, too little work for two tiles) and nothing was
// written. A null image: B is the pointwise layer's input, read in place.
bool run_tiled(ConvCpu* in, ZRKCNN_LAYER* layer, const float* image, float* col,
               ZRKCNN_GEMM_TASK* t) {
  const ZRKCNN_CONV_SHAPE& sh = in->shape;
  const ForwardCut cut = forward_cut(layer);
  const int32_t T = cut.threads, R = cut.runners;
  int32_t workers = 0;
  if (T <= 1 || !layer->pool || ZRKTHREAD_GetThreadNum(layer->pool, &workers) != 0 ||
      workers < 1 || workers > T)
    return false;
  const int32_t M = t->M, N = t->N, K = t->K;
  if (M <= 0 || N <= 0 || K <= 0 || zrkcnn_gemm_row_item_groups(M, N, K, R) != 0) return false;
  int64_t total = 0, slice = 0;
  zrkcnn_gemm_workspace_size(N, K, T, &total, &slice);
  if ((uint64_t)total > in->workspace_bytes) return false;
  int32_t parts = 0, bands = 0;
  const int32_t sharing = image ? ZRKCNN_GEMM_EXPANDED_B : 0;
  if (!zrkcnn_gemm_plan_tiles(M, N, K, R, sharing, &parts, &bands)) return false;
  if (parts > 1 && image) run_im2col(layer, in->model, sh, image, sh.in_c_per_group, col, R);
  t->workspace = in->workspace;
  t->slice_bytes = slice;
  t->piece = zrkcnn_gemm_chunk_width(N, T);
  TileJob job = {in->model, &sh, image, col, t, parts, bands,
                 (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP, (N + 15) / 16};
  if (ZRKTHREAD_Run(layer->pool, conv_tile, &job, parts * bands) == 0) return true;
  t->piece = 0;
  // The pool refused the job: the columns are expanded again by the caller.
  return false;
}

// maps (may be null): the hook's chain, run on each piece of the top.
int32_t forward_gemm(ConvCpu* in, ZRKCNN_LAYER* layer, const float* input, float* output,
                     MapHook* maps) {
  const ZRKCNN_CONV_PARAM* p = in->model;
  const ZRKCNN_CONV_SHAPE& sh = in->shape;
  const int32_t M = sh.out_c_per_group, N = sh.out_h * sh.out_w, K = sh.col_rows;
  const int64_t in_plane = (int64_t)sh.in_h * sh.in_w;
  const int64_t in_image = (int64_t)sh.in_c * in_plane;
  const int64_t out_image = (int64_t)sh.out_c * N;
  const float* weights = static_cast<const float*>(p->weights.host);
  const float* bias = p->bias_term ? static_cast<const float*>(p->bias.host) : nullptr;
  if (!weights || (p->bias_term && !bias)) return ZRKCNN_ERR_NULL;
  // Decided at creation: the processor's levels do not change under a net.
  const bool packed = in->packed_laid != 0;
  float* col = static_cast<float*>(in->col.host);
  if (!sh.pointwise && !col) return ZRKCNN_ERR_NULL;
  if (maps && !packed) return ZRKCNN_ERR_VALUE;  // OpenBLAS hands over no pieces
  const ZRKCNN_OUTPUT_HOOK hook = {map_rows, maps};
  for (int32_t n = 0; n < sh.batch; ++n) {
    const float* image = input + n * in_image;
    float* top = output + n * out_image;
    for (int32_t g = 0; g < p->group; ++g) {
      const int64_t a_off = (int64_t)g * M * K, c_off = (int64_t)g * M * N;
      // The group's K rows: its input channels as they lie (pointwise), or
      // their columns.
      const float* B = image + (int64_t)g * sh.in_c_per_group * in_plane;
      if (packed) {
        ZRKCNN_GEMM_TASK t = {};
        t.M = M;
        t.N = N;
        t.K = K;
        t.ldb = t.ldc = N;
        t.packed_a = in->packed + a_off;
        t.b = sh.pointwise ? B : col;
        t.c = top + c_off;
        t.bias = (bias ? bias : in->zero_bias) + (int64_t)g * M;
        t.slope = in->slope;
        if (maps) {
          maps->base = n * out_image + c_off;
          maps->ld = N;
          t.hook = &hook;
        }
        if (!sh.pointwise) {
          if (run_tiled(in, layer, B, col, &t)) continue;
          run_im2col(layer, p, sh, B, sh.in_c_per_group, col, forward_cut(layer).runners);
        } else if (run_tiled(in, layer, nullptr, nullptr, &t)) {
          continue;
        }
        const int32_t s =
            zrkcnn_cpu_packed_product(layer, &t, 1, in->workspace, in->workspace_bytes);
        if (s != 0) return s;
      } else {
        if (!sh.pointwise) {
          run_im2col(layer, p, sh, B, sh.in_c_per_group, col, forward_cut(layer).runners);
          B = col;
        }
        zrkcnn_blas_sgemm(layer, 0, 0, M, N, K, weights + a_off, K, B, N, top + c_off, N);
      }
    }
    if (!packed) {
      zrkcnn_conv_bias_act(top, bias, p->relu_term, p->relu_term_negative_slope, sh.out_c, N);
    }
  }
  return 0;
}

int32_t forward_winograd(ConvCpu* in, ZRKCNN_LAYER* layer, const float* input, float* output,
                         MapHook* maps) {
  const ZRKCNN_CONV_PARAM* p = in->model;
  const ZRKCNN_CONV_SHAPE& sh = in->shape;
  const float* weights = static_cast<const float*>(p->weights.host);
  const float* bias = p->bias_term ? static_cast<const float*>(p->bias.host) : nullptr;
  if (!weights || (p->bias_term && !bias)) return ZRKCNN_ERR_NULL;
  if (!in->wino_u || !in->wino_v || !in->wino_m) return ZRKCNN_ERR_NULL;
  const int32_t lanes = in->lanes;
  ZRKCNN_WINO_ARGS a = {};
  a.C = sh.in_c;
  a.K = p->num_output;
  a.N = sh.batch;
  a.slope = p->relu_term_negative_slope;
  a.W = sh.in_w;
  a.H = sh.in_h;
  a.pad_w = p->pad_w;
  a.pad_h = p->pad_h;
  a.kernel_w = p->kernel_w;
  a.kernel_h = p->kernel_h;
  a.ow = sh.out_w;
  a.oh = sh.out_h;
  a.input = input;
  a.weights = weights;
  a.bias = bias;
  a.output = output;
  a.U = in->wino_u;
  a.M = in->wino_m;
  a.V = in->wino_v;
  ZRKCNN_OUTPUT_HOOK hook = {map_rows, maps};
  if (maps) {
    maps->base = 0;
    maps->ld = sh.out_w;
    a.hook = &hook;
  }
  const ZRKCNN_CPU_INFO* cpu = layer->cpu;
  zrkcnn_wino_forward(&a, 8, 8, zrkcnn_wino_input_of(&in->table), zrkcnn_wino_kernel_of(&in->table),
                      zrkcnn_wino_output_of(&in->table, bias != nullptr, p->relu_term), lanes,
                      cpu->l1_share, cpu->l2_share, cpu->l3_share, &in->table, layer->pool);
  return 0;
}

ConvCpu* instance_of(void* instance_data) {
  ConvCpu* in = static_cast<ConvCpu*>(instance_data);
  return in && in->model ? in : nullptr;
}

int32_t run_forward(ConvCpu* in, ZRKCNN_LAYER* layer, MapHook* maps) {
  const float* input = static_cast<const float*>(layer->bottoms[0]->host);
  float* output = static_cast<float*>(layer->tops[0].host);
  if (!input || !output) return ZRKCNN_ERR_NULL;
  if (layer->bottoms[0]->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  // The table was filled at creation; the record shows the lanes of the
  // layer that ran last.
  layer->cpu->conv_lanes = (uint32_t)in->lanes;
  if (in->conv_mode == ZRKCNN_CONV_KIND_WINOGRAD)
    return forward_winograd(in, layer, input, output, maps);
  if (in->dw) {
    ZRKCNN_OUTPUT_HOOK hook = {map_rows, maps};
    if (maps) {
      maps->base = 0;
      maps->ld = in->shape.out_w;
    }
    return zrkcnn_conv_dw_forward(in->dw, layer->bottoms[0], &layer->tops[0], layer->pool,
                                  maps ? &hook : nullptr);
  }
  return forward_gemm(in, layer, input, output, maps);
}

int32_t forward_with(void* instance_data, ZRKCNN_LAYER* layer, MapHook* maps) {
  if (!layer) return ZRKCNN_ERR_NULL;
  ConvCpu* in = instance_of(instance_data);
  if (!in || !layer->cpu) return ZRKCNN_ERR_NULL;
  const int32_t s = reshape_instance(in, layer);
  if (s != 0) return s;
  return run_forward(in, layer, maps);
}

}  // namespace

extern "C" {

int32_t zrkcnn_cpu_packed_path(const ZRKCNN_LAYER* layer) {
  if (!layer || !layer->cpu || layer->cpu->avx2 != 1 || layer->cpu->fma != 1) return 0;
  const ZRKCNN_CPU_LEVELS lv = zrkcnn_cpu_levels();
  return lv.avx >= 2 && lv.fma == 1;
}

int32_t zrkcnn_cpu_packed_product(ZRKCNN_LAYER* layer, ZRKCNN_GEMM_TASK* t, int32_t conv,
                                  uint8_t* workspace, uint64_t workspace_bytes) {
  if (!layer || !t || !workspace) return ZRKCNN_ERR_NULL;
  const ZRKTHREAD_RANGE_FN task = conv ? zrkcnn_conv_gemm_task : zrkcnn_deconv_gemm_task;
  const int32_t N = t->N, K = t->K;
  if (N <= 0 || t->M <= 0) return 0;
  const ForwardCut cut = forward_cut(layer);
  const int32_t T = cut.threads, R = cut.runners;
  int64_t total = 0, slice = 0;
  zrkcnn_gemm_workspace_size(N, K, T, &total, &slice);
  t->workspace = workspace;
  if ((uint64_t)total <= workspace_bytes) {
    t->slice_bytes = slice;
    if (T == 1) {
      if (conv) {
        // The hook (map_rows) gets pieces of whole row groups of each column
        // block while they are in the cache, in the mode it was set up in.
        zrkcnn_sgemm_blocked_rows_hooked(t->M, 0, t->M, N, K, t->packed_a, t->b, t->ldb, 0, t->c,
                                         t->ldc, t->bias, t->slope, ZRKCNN_GEMM_FINISH_LEAKY,
                                         (float*)workspace, t->hook, 0);
      } else {
        task(t, 0, N, 0);
      }
      return 0;
    }
    int64_t whole = 0;
    int32_t workers = 0;
    zrkcnn_gemm_workspace_size(N, K, 1, &whole, nullptr);
    const int32_t chunk = zrkcnn_gemm_chunk_width(N, T);
    const int32_t groups = zrkcnn_gemm_row_item_groups(t->M, N, K, R);
    if (groups > 0 && layer->pool && ZRKTHREAD_GetThreadNum(layer->pool, &workers) == 0 &&
        workers >= 1 && workers <= T) {
      // Few columns against many rows: the workers take row groups, each over
      // all columns in pieces that fit its slice.
      t->piece = chunk;
      const int32_t all = (t->M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
      return ZRKTHREAD_ParallelFor(layer->pool,
                                   conv ? zrkcnn_conv_gemm_row_task : zrkcnn_deconv_gemm_row_task,
                                   t, all, groups);
    }
    // Below the split threshold the task runs over all columns here (the
    // same bits as its chunks), when the workspace holds a whole-N block.
    if (!zrkcnn_gemm_split_worth(t->M, N, K, R) && (uint64_t)whole <= workspace_bytes) {
      t->slice_bytes = whole;
      task(t, 0, N, 0);
      return 0;
    }
    if (layer->pool && zrkcnn_gemm_split_worth(t->M, N, K, R) &&
        ZRKTHREAD_GetThreadNum(layer->pool, &workers) == 0 && workers >= 1 && workers <= T) {
      // Items of several pieces where the pieces are small.
      t->piece = chunk;
      return ZRKTHREAD_ParallelFor(layer->pool, task, t, N, zrkcnn_gemm_item_width(t->M, N, K, R));
    }
    // No pool, one with more workers than slices, or a small product whose
    // whole-N block does not fit: the same chunks in order.
    for (int32_t s = 0; s < N; s += chunk) task(t, s, N - s < chunk ? N - s : chunk, 0);
    return 0;
  }
  // The block rule is not monotone in N, so a smaller input can need a larger
  // workspace than the one laid for the creation shape: run chunks narrow
  // enough for it, in order on the calling thread.
  int32_t kb = 0;
  zrkcnn_sgemm_block_sizes(t->M, N, K, nullptr, nullptr, &kb);
  if (kb < 1) return ZRKCNN_ERR_VALUE;
  uint64_t width = workspace_bytes / (4 * (uint64_t)kb) / 16 * 16;
  if (width > 496) width = 496;  // below 512 a chunk is a single N block
  if (width < 16) return ZRKCNN_ERR_POOL;
  t->slice_bytes = 0;
  const int32_t w = (int32_t)width;
  for (int32_t s = 0; s < N; s += w) task(t, s, N - s < w ? N - s : w, 0);
  return 0;
}

int32_t zrkcnn_conv_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  ConvCpu* in = instance_of(instance_data);
  if (in) return reshape_instance(in, layer);
  // Sizing: no instance yet, shapes only.
  if (!layer->desc || !layer->desc->model_data) return ZRKCNN_ERR_NULL;
  ZRKCNN_CONV_SHAPE sh;
  return zrkcnn_conv_compute_shape(static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data),
                                   layer, &sh);
}

int32_t zrkcnn_conv_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc || !layer->desc->model_data || !layer->cpu) {
    return ZRKCNN_ERR_NULL;
  }
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data);
  Plan plan;
  const int32_t s = make_plan(p, layer, &plan);
  if (s != 0) return s;
  const uint64_t host0 =
      kInstanceBytes + plan.packed_bytes + plan.zero_bias_bytes + plan.dw0_bytes;
  const uint64_t host1 = plan.top_bytes + plan.col_bytes + plan.wino.v_bytes + plan.wino.u_bytes +
                         plan.wino.m_bytes + plan.ws_bytes + plan.dw1_bytes;
  zrkcnn_set_mem_need(&needs[0], host0, 128, 1, ZRK_MEM_HOST);
  zrkcnn_set_mem_need(&needs[1], host1, 128, 1, ZRK_MEM_HOST);
  return 0;
}

int32_t zrkcnn_conv_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc || !layer->desc->model_data ||
      !layer->cpu) {
    return ZRKCNN_ERR_NULL;
  }
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(layer->desc->model_data);
  auto* in = static_cast<ConvCpu*>(zrkcnn_pool_alloc(&pools[0], kInstanceBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  Plan plan;
  int32_t s = make_plan(p, layer, &plan);
  if (s != 0) return s;
  in->model = p;
  in->is_tf = p->is_tf;
  in->laid_mode = plan.mode;
  in->slope = p->relu_term ? p->relu_term_negative_slope : 1.0f;

  if (plan.packed) {
    in->packed = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], plan.packed_bytes, 128, 0));
    if (!in->packed) return ZRKCNN_ERR_POOL;
    if (plan.zero_bias_bytes) {
      in->zero_bias =
          static_cast<float*>(zrkcnn_pool_alloc(&pools[0], plan.zero_bias_bytes, 128, 1));
      if (!in->zero_bias) return ZRKCNN_ERR_POOL;
    }
  }
  if (plan.dw) {
    s = zrkcnn_conv_dw_lay(p, &plan.shape, threads_of(layer), pools, &in->dw);
    if (s != 0) return s;
  }
  s = zrkcnn_blob_alloc(&layer->tops[0], &pools[1], nullptr, 128, 128);
  if (s != 0) return s;
  in->top_cap = zrkcnn_conv_top_count(&plan.shape);
  if (plan.col_bytes) {
    in->col.ndim = 4;
    in->col.n = in->col.c = 1;
    in->col.h = plan.shape.col_rows;
    in->col.w = plan.shape.out_h * plan.shape.out_w;
    in->col.data_type = ZRKCNN_DT_F32;
    s = zrkcnn_blob_alloc(&in->col, &pools[1], nullptr, 128, 128);
    if (s != 0) return s;
    in->col_cap = col_floats(plan.shape);
  }
  if (plan.mode == ZRKCNN_CONV_KIND_WINOGRAD) {
    in->wino_v = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], plan.wino.v_bytes, 128, 0));
    in->wino_u = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], plan.wino.u_bytes, 128, 0));
    in->wino_m = static_cast<float*>(zrkcnn_pool_alloc(&pools[1], plan.wino.m_bytes, 128, 0));
    if (!in->wino_v || !in->wino_u || !in->wino_m) return ZRKCNN_ERR_POOL;
    in->wino_v_cap = plan.wino.v_floats;
    in->wino_u_cap = plan.wino.u_floats;
    in->wino_m_cap = plan.wino.m_floats;
  }
  if (plan.ws_bytes) {
    in->workspace = static_cast<uint8_t*>(zrkcnn_pool_alloc(&pools[1], plan.ws_bytes, 128, 0));
    if (!in->workspace) return ZRKCNN_ERR_POOL;
    in->workspace_bytes = plan.ws_bytes;
  }
  if (plan.packed) {
    const float* w = static_cast<const float*>(p->weights.host);
    if (!w) return ZRKCNN_ERR_NULL;
    const int32_t M = plan.shape.out_c_per_group, K = plan.shape.col_rows;
    for (int32_t g = 0; g < p->group; ++g) {
      const int64_t off = (int64_t)g * M * K;
      zrkcnn_sgemm_pack_a(M, K, w + off, K, 0, in->packed + off);
    }
    in->packed_laid = 1;
  }
  fill_table(in, layer);
  s = reshape_instance(in, layer);
  if (s != 0) return s;
  *instance_data = in;
  // forward_mapped stays unset: on the MobileNet-like net the maps run on
  // the pieces gained at 15 threads but lost at one and four (the chain is
  // bound by its division, which the cache does not help).
  return 0;
}

int32_t zrkcnn_conv_select_kind(void* instance_data, ZRKCNN_LAYER* layer) {
  ConvCpu* in = instance_of(instance_data);
  if (!in || !layer) return ZRKCNN_CONV_KIND_GEMM;
  if (reshape_instance(in, layer) != 0) return ZRKCNN_CONV_KIND_GEMM;
  return in->conv_mode;
}

int32_t zrkcnn_conv_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer) {
  return forward_with(instance_data, layer, nullptr);
}

int32_t zrkcnn_conv_forward_mapped(void* instance_data, ZRKCNN_LAYER* layer,
                                   const ZRKCNN_CHANNEL_MAP* maps, int32_t n) {
  if (!layer || !maps) return ZRKCNN_ERR_NULL;
  ConvCpu* in = instance_of(instance_data);
  if (!in || !layer->cpu) return ZRKCNN_ERR_NULL;
  if (n < 1 || n > ZRKCNN_MAP_CHAIN_MAX) return 0;
  if (in->conv_mode != ZRKCNN_CONV_KIND_WINOGRAD && !in->dw && !in->packed_laid) return 0;
  int32_t s = reshape_instance(in, layer);
  if (s != 0) return s;
  const ZRKCNN_BLOB& top = layer->tops[0];
  const int64_t count = (int64_t)zrkcnn_conv_top_count(&in->shape);
  for (int32_t k = 0; k < n; ++k) {
    if (maps[k].data != top.host || maps[k].count != count) return 0;
  }
  MapHook hook = {maps, n, zrkcnn_channel_map_chain_rows_of(layer), 0, 0, _mm_getcsr()};
  s = forward_with(instance_data, layer, &hook);
  return s == 0 ? 1 : s;
}

int32_t zrkcnn_conv_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  return zrkcnn_conv_forward_cpu(instance_data, layer);
}

}  // extern "C"

#endif  // !ZRK_WITH_CUDA
