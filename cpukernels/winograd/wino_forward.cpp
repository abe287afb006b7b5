// Winograd F(6x6, 3x3) convolution driver: per image and input-channel block
// the kernel transforms (V), the input transforms (U) and the products per
// position group (M); per image the output transforms. Every stage is one
// tile-parallel pool call whose tasks write disjoint parts of their buffer
// (the products of all position groups of an output-channel block are one
// call), and the tiles are the same for any worker count, so results never
// depend on it.
#include "cpukernels/winograd/wino_tasks.h"
#include "cpukernels/winograd/zrk_winograd.h"

namespace {

using Stage = ZRKCNN_WINO_STAGE;

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace

extern "C" {

// Area K x clen in tiles of nr x 1: x0 is an output-channel block start.
void zrkcnn_wino_kernel_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t) {
  const Stage& s = *static_cast<const Stage*>(ctx);
  const ptrdiff_t stride = (ptrdiff_t)s.clen * s.K * s.vw * 4;
  const int32_t o_b = x0, n_o = w;
  for (int32_t c = y0; c < y0 + h; ++c)
    for (int32_t o = o_b; o < o_b + n_o; ++o) {
      const float* g = s.weights + ((ptrdiff_t)o * s.C + s.c0 + c) * 9;
      float* dst = s.V + ((ptrdiff_t)o_b * s.clen + (ptrdiff_t)c * n_o + (o - o_b)) * s.vw;
      s.kernel(g, dst, 3, stride, 3, 3, 0, 0);
    }
}

// Area clen x T in tiles of 1 x mr: channel x0 … and tiles y0 ….
void zrkcnn_wino_input_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t) {
  const Stage& s = *static_cast<const Stage*>(ctx);
  const ptrdiff_t stride = (ptrdiff_t)s.clen * s.T * s.vw * 4;
  for (int32_t c = x0; c < x0 + w; ++c) {
    const float* plane = s.in + (ptrdiff_t)(s.c0 + c) * s.H * s.W;
    for (int32_t t = y0; t < y0 + h; ++t) {
      const int32_t ty = t / s.tiles_x, tx = t % s.tiles_x;
      const int32_t oy = 6 * ty, ox = 6 * tx;
      const int32_t top = oy < s.pad_h ? s.pad_h - oy : 0;
      const int32_t ys = oy > s.pad_h ? min32(oy - s.pad_h, s.H) : 0;
      const int32_t rows = min32(8 - top, s.H - ys);
      const int32_t left = ox < s.pad_w ? s.pad_w - ox : 0;
      const int32_t xs = ox > s.pad_w ? min32(ox - s.pad_w, s.W) : 0;
      const int32_t cols = min32(8 - left, s.W - xs);
      const int32_t t_b = t / s.mr * s.mr, n_t = min32(s.mr, s.T - t_b);
      float* dst = s.U + ((ptrdiff_t)t_b * s.clen + (ptrdiff_t)c * n_t + (t - t_b)) * s.vw;
      s.input(plane + (ptrdiff_t)ys * s.W + xs, dst, s.W, stride, rows, cols, top, left);
    }
  }
}

// Area T x n_len in tiles of mc x nr: tiles x0 … x0+w−1 (a tile block of M),
// output channels o0+y0 … (an output-channel block), position group g.
void zrkcnn_wino_gemm_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t) {
  const Stage& s = *static_cast<const Stage*>(ctx);
  const int32_t vw = s.vw, mr = s.mr, m0 = x0, m_len = w, o_b = s.o0 + y0, n_o = h;
  const float* a = s.U + (ptrdiff_t)s.g * s.clen * s.T * vw + (ptrdiff_t)m0 * s.clen * vw;
  const float* b = s.V + (ptrdiff_t)s.g * s.clen * s.K * vw + (ptrdiff_t)o_b * s.clen * vw;
  float* c = s.M + (ptrdiff_t)s.g * s.T * s.K * vw +
             ((ptrdiff_t)m0 * s.K + (ptrdiff_t)o_b * m_len) * vw;
  const int32_t ldc = n_o * vw;
  int32_t rest = m_len;
  if (n_o == s.nr) {
    for (; rest >= mr; rest -= mr) {
      s.block(s.clen, s.accumulate, a, b, c, ldc);
      a += (ptrdiff_t)mr * s.clen * vw;
      c += (ptrdiff_t)mr * n_o * vw;
    }
  }
  while (rest > 0) {
    const int32_t mm = min32(mr, rest);
    s.edge(mm, n_o, s.clen, s.accumulate, a, b, c, ldc);
    a += (ptrdiff_t)mm * s.clen * vw;
    c += (ptrdiff_t)mm * n_o * vw;
    rest -= mm;
  }
}

// Area K x T in tiles of nr x mr: output channels x0 …, tiles y0 ….
void zrkcnn_wino_output_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t) {
  const Stage& s = *static_cast<const Stage*>(ctx);
  const ptrdiff_t stride = (ptrdiff_t)s.T * s.K * s.vw * 4;
  for (int32_t o = x0; o < x0 + w; ++o) {
    const int32_t o_b = o / s.nr * s.nr, n_o = min32(s.nr, s.K - o_b);
    float* plane = s.out + (ptrdiff_t)o * s.oh * s.ow;
    const float* bias = s.bias ? s.bias + o : nullptr;
    for (int32_t t = y0; t < y0 + h; ++t) {
      const int32_t m_b = t / s.mc * s.mc, m_len = min32(s.mc, s.T - m_b);
      const float* m = s.M + ((ptrdiff_t)m_b * s.K + (ptrdiff_t)o_b * m_len +
                              (ptrdiff_t)(t - m_b) * n_o + (o - o_b)) * s.vw;
      const int32_t ty = t / s.tiles_x, tx = t % s.tiles_x;
      s.output(m, plane + (ptrdiff_t)6 * ty * s.ow + 6 * tx, bias, stride, s.ow,
               min32(6, s.oh - 6 * ty), min32(6, s.ow - 6 * tx), s.slope);
    }
    if (!s.hook) continue;
    // The channel's tiles, one run of a tile row at a time.
    const int64_t plane_row = ((int64_t)s.image * s.K + o) * s.oh;
    for (int32_t t = y0; t < y0 + h;) {
      const int32_t ty = t / s.tiles_x, tx = t % s.tiles_x;
      const int32_t run = min32(s.tiles_x - tx, y0 + h - t);
      const int32_t x1 = min32(6 * (tx + run), s.ow);
      zrkcnn_output_hook_call(s.hook, plane_row + 6 * ty, min32(6, s.oh - 6 * ty), 6 * tx,
                              x1 - 6 * tx);
      t += run;
    }
  }
}

}  // extern "C"

namespace {

// One stage: on the pool, or the same tiles in the pool's order on this thread.
void run(ZRKTHREAD_HANDLE pool, ZRKTHREAD_TILE_FN task, void* s, int32_t width, int32_t height,
         int32_t tw, int32_t th) {
  if (pool && ZRKTHREAD_ParallelForTiles(pool, task, s, width, height, tw, th) == 0) return;
  const int32_t across = (int32_t)(((int64_t)width + tw - 1) / tw);
  const int32_t down = (int32_t)(((int64_t)height + th - 1) / th);
  for (int32_t i = 0; i < across; ++i)
    for (int32_t j = 0; j < down; ++j) {
      const int32_t x0 = i * tw, y0 = j * th;
      task(s, x0, y0, min32(tw, width - x0), min32(th, height - y0), 0);
    }
}

// The products of one tile of the gemm area for every position group in
// turn (the groups write disjoint parts of M): one pool call per
// output-channel block instead of one per group.
struct GroupsStage {
  const Stage* s;
  int32_t groups;
};

void gemm_groups_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t worker) {
  const GroupsStage& gs = *static_cast<const GroupsStage*>(ctx);
  Stage local = *gs.s;
  for (int32_t g = 0; g < gs.groups; ++g) {
    local.g = g;
    zrkcnn_wino_gemm_task(&local, x0, y0, w, h, worker);
  }
}

bool in_slots(const ZRKCNN_CONV_KERNELS* t, ZRKCNN_KERNEL_FN f, int first, int last) {
  for (int p = first; p <= last; ++p)
    if (t->slot[p - 1] == f) return true;
  return false;
}

}  // namespace

extern "C" void zrkcnn_wino_forward(const ZRKCNN_WINO_ARGS* args, int32_t tile_w,
                                    int32_t tile_h, ZRKCNN_WINO_TRANSFORM_FN input,
                                    ZRKCNN_WINO_TRANSFORM_FN kernel,
                                    ZRKCNN_WINO_OUTPUT_FN output, int32_t vw, uint32_t l1,
                                    uint32_t l2, uint32_t l3, const ZRKCNN_CONV_KERNELS* table,
                                    ZRKTHREAD_HANDLE pool) {
  if (!args || !table || !input || !kernel || !output || tile_w != 8 || tile_h != 8) return;
  const ZRKCNN_WINO_ARGS& a = *args;
  if (a.C < 1 || a.K < 1 || a.N < 1 || a.H < 1 || a.W < 1 || a.kernel_h != 3 ||
      a.kernel_w != 3 || a.pad_h < 0 || a.pad_h > 1 || a.pad_w < 0 || a.pad_w > 1 ||
      a.oh < 1 || a.ow < 1 || (int64_t)a.oh != (int64_t)a.H + 2 * a.pad_h - 2 ||
      (int64_t)a.ow != (int64_t)a.W + 2 * a.pad_w - 2)
    return;
  if (!a.input || !a.weights || !a.output || !a.U || !a.M || !a.V) return;
  // The buffers' layout follows the set's width: the kernels must be the table's.
  if (vw < 1 || zrkcnn_conv_kernels_lanes(table) != vw ||
      !in_slots(table, (ZRKCNN_KERNEL_FN)input, ZRKCNN_WINO_POS_INPUT, ZRKCNN_WINO_POS_INPUT_B) ||
      !in_slots(table, (ZRKCNN_KERNEL_FN)kernel, ZRKCNN_WINO_POS_KERNEL, ZRKCNN_WINO_POS_KERNEL) ||
      !in_slots(table, (ZRKCNN_KERNEL_FN)output, ZRKCNN_WINO_POS_OUTPUT,
                ZRKCNN_WINO_POS_OUTPUT_LEAKY))
    return;
  ZRKCNN_WINO_BLOCKING blk;
  if (zrkcnn_wino_blocking(vw, table->mr, table->nr, l1, l2, l3, &blk) != 0) return;
  const int64_t tiles_x = ((int64_t)a.ow + 5) / 6, tiles_y = ((int64_t)a.oh + 5) / 6;
  const int64_t T = tiles_x * tiles_y;
  if (T > INT32_MAX) return;

  Stage s{};
  s.C = a.C;
  s.K = a.K;
  s.H = a.H;
  s.W = a.W;
  s.pad_h = a.pad_h;
  s.pad_w = a.pad_w;
  s.oh = a.oh;
  s.ow = a.ow;
  s.vw = vw;
  s.mr = table->mr;
  s.nr = table->nr;
  s.mc = blk.mc;
  s.T = (int32_t)T;
  s.tiles_x = (int32_t)tiles_x;
  s.weights = a.weights;
  s.bias = a.bias;
  s.slope = a.slope;
  s.U = a.U;
  s.M = a.M;
  s.V = a.V;
  s.input = input;
  s.kernel = kernel;
  s.output = output;
  s.block = table->gemm_block;
  s.edge = table->gemm_edge;
  s.hook = a.hook;

  const int32_t groups = 64 / vw;
  for (int32_t n = 0; n < a.N; ++n) {
    s.image = n;
    s.in = a.input + (ptrdiff_t)n * a.C * a.H * a.W;
    s.out = a.output + (ptrdiff_t)n * a.K * a.oh * a.ow;
    for (int32_t c0 = 0; c0 < a.C; c0 += blk.kc) {
      s.c0 = c0;
      s.clen = min32(blk.kc, a.C - c0);
      s.accumulate = c0;
      run(pool, zrkcnn_wino_kernel_task, &s, a.K, s.clen, s.nr, 1);
      run(pool, zrkcnn_wino_input_task, &s, s.clen, s.T, 1, s.mr);
      for (int32_t o0 = 0; o0 < a.K; o0 += blk.nc) {
        s.o0 = o0;
        GroupsStage gs = {&s, groups};
        run(pool, gemm_groups_task, &gs, s.T, min32(blk.nc, a.K - o0), blk.mc, s.nr);
      }
      if (a.C - c0 <= blk.kc) break;  // c0 + kc would pass C (and may not fit 32 bits)
    }
    run(pool, zrkcnn_wino_output_task, &s, a.K, s.T, s.nr, s.mr);
  }
}
