/*
 * Checks depthwise convolution calls, sizes their buffers and runs their channels. A kernel first
 * calls zrkcnn_dw_geometry, which turns the blobs, the parameters and the state into one checked
 * record; zrkcnn_dw_drive then fills the tap table and hands each channel of each image to a task,
 * on the pool or on the calling thread. zrkcnn_dw_sizes applies the same shape limits ahead of
 * time to tell how much memory such calls need. The tap table and work area belong to the state
 * and are rewritten during a call, so calls sharing a state must not overlap.
 */
#include "cpukernels/depthwise/dw_common.h"

#include <string.h>

#include "support/thread/zrk_thread_room.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

int64_t blob_count64(const ZRKCNN_DW_TENSOR* b) {
  // The callers test for a count below the one they need, so -1 refuses a blob with a negative
  // dimension.
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return -1;
  return (int64_t)b->n * b->c * b->h * b->w;  // each factor below 2^31: no overflow
}

// Padded extent left after the first window, in 64 bits: negative when the
// window is larger than the padded input.
int64_t span_of(int64_t in, int64_t k, int64_t s, int64_t p, int64_t d) {
  (void)s;
  // Input 5, kernel 3, pad 1, dilation 1: 5 + 2 - 3 = 4, and with stride 2 out_extent gives 4 / 2
  // + 1 = 3.
  return in + 2 * p - (d * (k - 1) + 1);
}
// The layer's output extent: truncating division, so a span in (-s, 0) still
// gives 1 (a window reaching past the padded input).
int64_t out_extent(int64_t in, int64_t k, int64_t s, int64_t p, int64_t d) {
  // Input 2, kernel 4, stride 3, no pad: the span is -2, -2 / 3 truncates to 0 and the extent is
  // 1. With stride 1 it is -1, which the callers refuse.
  return span_of(in, k, s, p, d) / s + 1;
}

bool round_bytes(uint64_t floats, uint64_t* bytes) {
  uint64_t b = 0;
  return zrk_mul_u64(floats, 4, &b) && zrk_round128(b, bytes);
}

}  // namespace

extern "C" {

int32_t zrkcnn_dw_geometry(const ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                           const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param,
                           float* out_data, ZRKCNN_DW_GEOM* g) {
  if (!state || !input || !output || !out_data || !g) return 0;
  if (!param) param = state->param;
  if (!param || !state->taps || !input->data) return 0;
  const int32_t N = input->n, C = input->c, H = input->h, W = input->w;
  if (N < 1 || C < 1 || H < 1 || W < 1) return 0;
  // Only the shape of the output blob is read; results go to out_data.
  if (output->n != N || output->c != C) return 0;
  const int32_t kh = param->weight.h, kw = param->weight.w;
  const int32_t sh = param->stride_h, sw = param->stride_w;
  const int32_t dh = param->dilation_h, dw = param->dilation_w;
  const int32_t ph = param->pad_h, pw = param->pad_w;
  if (kh < 1 || kw < 1 || sh < 1 || sw < 1 || dh < 1 || dw < 1 || ph < 0 || pw < 0) return 0;
  const int64_t oh = out_extent(H, kh, sh, ph, dh), ow = out_extent(W, kw, sw, pw, dw);
  if (oh < 1 || ow < 1 || oh != output->h || ow != output->w) return 0;
  // A window that does not fit is recorded, not refused: the generic kernel clips it, while
  // zrkcnn_dw_drive returns without running.
  const int32_t fits = span_of(H, kh, sh, ph, dh) >= 0 && span_of(W, kw, sw, pw, dw) >= 0;

  const int64_t taps = (int64_t)kh * kw;
  if (!param->weight.data || blob_count64(&param->weight) < (int64_t)C * taps) return 0;
  const float* bias = nullptr;
  // Kernels add a bias unconditionally, so a layer without one reads zeros. The length of
  // zero_bias is not checked here: it must hold C floats.
  if (param->bias_term == 1) {
    if (!param->bias.data || blob_count64(&param->bias) < C) return 0;
    bias = static_cast<const float*>(param->bias.data);
  } else {
    if (!state->zero_bias) return 0;
    bias = state->zero_bias;
  }

  // Padded plane and its tap offsets (up to kh + 3 rows) must fit 32-bit
  // entries; the generic table's reach must too.
  const int64_t wp = (int64_t)W + 2 * pw, hp = (int64_t)H + 2 * ph;
  if (wp > INT32_MAX || hp > INT32_MAX) return 0;
  // Row kh + 2 is the last of kh + 3 tap rows. For a 3x3 kernel with W 112 and pad 1, wp is 114
  // and the bound is 5 * 114 + 3 = 573.
  if (((int64_t)kh + 2) * wp + kw > INT32_MAX) return 0;
  if ((int64_t)(kh - 1) * dh * W + (int64_t)(kw - 1) * dw > INT32_MAX) return 0;
  // Dividing keeps the test itself from overflowing; wp is at least 1 because W is.
  if (hp > (INT64_MAX - ZRKCNN_DW_PLANE_SLACK) / wp) return 0;

  g->N = N;
  g->C = C;
  g->H = H;
  g->W = W;
  g->OH = (int32_t)oh;
  g->OW = (int32_t)ow;
  g->kh = kh;
  g->kw = kw;
  g->sh = sh;
  g->sw = sw;
  g->ph = ph;
  g->pw = pw;
  g->dh = dh;
  g->dw = dw;
  g->WP = (int32_t)wp;
  g->HP = (int32_t)hp;
  g->plane_floats = hp * wp + ZRKCNN_DW_PLANE_SLACK;
  g->weights = static_cast<const float*>(param->weight.data);
  g->bias = bias;
  g->slope = state->slope;
  g->input = static_cast<const float*>(input->data);
  g->output = out_data;
  g->window_fits = fits;
  return 1;
}

int32_t zrkcnn_dw_thread_count(ZRKTHREAD_HANDLE pool) {
  int32_t t = 0;
  if (!pool || ZRKTHREAD_GetThreadNum(pool, &t) != 0 || t < 1) return 1;
  return t;
}

void zrkcnn_dw_copy_plane(const float* src, int32_t H, int32_t W, float* plane, int32_t WP,
                          int32_t ph, int32_t pw) {
  float* dst = plane + (int64_t)ph * WP + pw;
  for (int32_t y = 0; y < H; ++y)
    memcpy(dst + (int64_t)y * WP, src + (int64_t)y * W, (size_t)W * sizeof(float));
}

void zrkcnn_dw_fill_plane(const float* src, int32_t H, int32_t W, float* plane, int32_t WP,
                          int32_t ph, int32_t pw) {
  // Row y's right pad and row y + 1's left pad lie together: one clear each.
  float* p = plane;
  // The walk never skips a float, so WP must equal W + 2 * pw. With H 2, W 3 and both pads 1, it
  // writes 6 zeros, 3 floats, 2 zeros, 3 floats and 6 zeros: the 20 floats of a 4 x 5 plane.
  const int64_t lead = (int64_t)ph * WP + pw;
  memset(p, 0, (size_t)lead * sizeof(float));
  p += lead;
  for (int32_t y = 0; y < H; ++y) {
    memcpy(p, src + (int64_t)y * W, (size_t)W * sizeof(float));
    p += W;
    const int64_t gap = y + 1 < H ? 2 * (int64_t)pw : lead;
    memset(p, 0, (size_t)gap * sizeof(float));
    p += gap;
  }
}

namespace {

// A channel task followed by the hook over the channel's output plane.
struct HookedJob {
  ZRKCNN_DWCONV_JOB job;  // first: the task's context
  ZRKTHREAD_INDEX_FN task;
  const ZRKCNN_OUTPUT_HOOK* hook;
  int64_t row0;  // the image's first output row
};

// Runs on the thread that computed the channel, once its plane is complete. Rows are numbered
// through the whole batch: with C 2 and OH 3, channel 1 of image 1 starts at row 6 + 3 = 9.
void hooked_channel(void* ctx, int32_t c, int32_t worker) {
  HookedJob& h = *static_cast<HookedJob*>(ctx);
  h.task(&h.job, c, worker);
  zrkcnn_output_hook_call(h.hook, h.row0 + (int64_t)c * h.job.OH, h.job.OH, 0, h.job.OW);
}

}  // namespace

void zrkcnn_dw_drive(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_GEOM* g,
                     const float* set_weights, int32_t tap_rows, ZRKTHREAD_INDEX_FN task) {
  // Expects a record filled by a successful zrkcnn_dw_geometry, which also checked state->taps.
  if (!state || !g || !set_weights || !task || !state->work || !g->window_fits) return;
  const uint64_t plane = (uint64_t)g->plane_floats;
  if (state->work_floats < plane) return;
  ZRKTHREAD_HANDLE pool = state->pool;
  int32_t T = zrkcnn_dw_thread_count(pool);
  // A pool larger than the work area was laid for runs on the calling thread:
  // the results are the same, only slower. So do small images, faster.
  const uint64_t image_bytes =
      ((uint64_t)g->H * (uint64_t)g->W + (uint64_t)g->OH * (uint64_t)g->OW) * (uint64_t)g->C * 4;
  // So does a pool whose job would find no processor free besides this
  // thread's: its channels would run here one after another, each filling
  // the borders of its plane again.
  if ((uint64_t)T > state->work_floats / plane || image_bytes < kDwSplitBytes ||
      (pool && zrkthread_job_room(pool) < 2)) {
    // Clearing the pool also selects plane 0 and the single border clear below. A 16 x 16 plane in
    // and out with 32 channels is 512 * 32 * 4 = 65536 bytes and stays here; 64 channels reach
    // 131072, which is not below the limit.
    pool = nullptr;
    T = 1;
  }
  // Must come before any task starts, since all workers read this one table. The table needs room
  // for tap_rows * kw entries.
  zrkcnn_dw_fill_taps_padded(state->taps, tap_rows, g->kw, g->WP);
  // On the calling thread one clear serves every channel; pool workers fill
  // their own planes, which stay in their caches.
  if (!pool) memset(state->work, 0, (size_t)(plane * sizeof(float)));

  HookedJob hooked;
  ZRKCNN_DWCONV_JOB& job = hooked.job;
  hooked.task = task;
  hooked.hook = state->hook;
  // The context is the HookedJob in both cases; a plain task can read it as a ZRKCNN_DWCONV_JOB
  // only because job is its first member.
  if (state->hook) task = hooked_channel;
  void* ctx = &hooked;
  job.work = state->work;
  job.bias = g->bias;
  job.weights = set_weights;
  job.taps = state->taps;
  job.W = g->W;
  job.H = g->H;
  job.pad_h = g->ph;
  job.pad_w = g->pw;
  job.OH = g->OH;
  job.OW = g->OW;
  job.slope = g->slope;
  job.WP = g->WP;
  job.plane_floats = g->plane_floats;
  job.fill_border = pool ? 1 : 0;
  const int64_t in_image = (int64_t)g->C * g->H * g->W;
  const int64_t out_image = (int64_t)g->C * g->OH * g->OW;
  for (int32_t n = 0; n < g->N; ++n) {
    // The job is shared and changed for each image, so every channel of one image must have
    // finished before the next turn of the loop.
    job.input = g->input + n * in_image;
    job.output = g->output + n * out_image;
    hooked.row0 = (int64_t)n * g->C * g->OH;
    // If the pool refuses the job, the channels run below with fill_border still 1, which they
    // need because plane 0 was not cleared.
    if (pool && ZRKTHREAD_Run(pool, task, ctx, g->C) == 0) continue;
    for (int32_t c = 0; c < g->C; ++c) task(ctx, c, 0);
  }
}

int32_t zrkcnn_dw_sizes(int32_t N, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                        int32_t sh, int32_t sw, int32_t ph, int32_t pw, int32_t dh, int32_t dw,
                        int32_t threads, ZRKCNN_DW_SIZES* out) {
  if (!out) return ZRK_ERR_NULL;
  // Any later failure leaves zeros in *out, as the results are gathered in a local record and
  // copied only at the end.
  memset(out, 0, sizeof(*out));
  if (N < 1 || C < 1 || H < 1 || W < 1 || kh < 1 || kw < 1 || sh < 1 || sw < 1 || dh < 1 ||
      dw < 1 || ph < 0 || pw < 0 || threads < 1)
    return ZRK_ERR_PARAM;
  const int64_t oh = out_extent(H, kh, sh, ph, dh), ow = out_extent(W, kw, sw, pw, dw);
  if (oh < 1 || ow < 1 || oh > INT32_MAX || ow > INT32_MAX) return ZRK_ERR_PARAM;
  const int64_t wp = (int64_t)W + 2 * pw, hp = (int64_t)H + 2 * ph;
  // These limits mirror zrkcnn_dw_geometry; change both together, or buffers may be sized for
  // shapes that the call refuses.
  if (wp > INT32_MAX || hp > INT32_MAX || ((int64_t)kh + 2) * wp + kw > INT32_MAX ||
      (int64_t)(kh - 1) * dh * W + (int64_t)(kw - 1) * dw > INT32_MAX)
    return ZRK_ERR_PARAM;
  ZRKCNN_DW_SIZES s;
  memset(&s, 0, sizeof(s));
  s.out_h = (int32_t)oh;
  s.out_w = (int32_t)ow;
  uint64_t plane = 0, taps = 0, weights = 0, out_plane = 0;
  // The first failed step stops the chain. The work area gets one plane per thread, and the weight
  // copies 8 or 4 floats per weight, one vector for each tap.
  bool ok = zrk_mul_u64((uint64_t)hp, (uint64_t)wp, &plane) &&
            zrk_add_u64(plane, ZRKCNN_DW_PLANE_SLACK, &plane) && plane <= (uint64_t)INT64_MAX &&
            zrk_mul_u64(plane, (uint64_t)threads, &s.work_floats) &&
            zrk_mul_u64((uint64_t)kh + 3, (uint64_t)kw, &taps) &&
            zrk_mul_u64((uint64_t)kh * (uint64_t)kw, (uint64_t)C, &weights) &&
            zrk_mul_u64(weights, 8, &s.fma_weight_floats) &&
            zrk_mul_u64(weights, 4, &s.sse_weight_floats) &&
            zrk_mul_u64((uint64_t)oh, (uint64_t)ow, &out_plane) &&
            zrk_mul_u64(out_plane, (uint64_t)C * (uint64_t)N, &s.output_floats);
  s.plane_floats = (int64_t)plane;
  s.tap_entries = taps;
  s.ones_floats = out_plane;
  // Tap entries are int32_t, 4 bytes like a float, so round_bytes serves them too.
  ok = ok && round_bytes(s.work_floats, &s.work_bytes) && round_bytes(taps, &s.tap_bytes) &&
       round_bytes(s.fma_weight_floats, &s.fma_weight_bytes) &&
       round_bytes(s.sse_weight_floats, &s.sse_weight_bytes) &&
       round_bytes(out_plane, &s.ones_bytes) && round_bytes((uint64_t)C, &s.zero_bias_bytes) &&
       round_bytes(s.output_floats, &s.output_bytes);
  if (!ok) return ZRK_ERR_PARAM;
  *out = s;
  return ZRK_OK;
}

// Repeats each weight across a vector, so a kernel loads a tap's weight with one load: weights a,
// b with 4 lanes become a a a a b b b b. dst must hold count * lanes floats.
void zrkcnn_dw_broadcast_weights(const float* weights, uint64_t count, int32_t lanes, float* dst) {
  if (!weights || !dst || lanes < 1) return;
  for (uint64_t i = 0; i < count; ++i)
    for (int32_t l = 0; l < lanes; ++l) dst[i * (uint64_t)lanes + (uint64_t)l] = weights[i];
}

// Offsets from a window's first float in the padded plane, without dilation: with kw 3 and wp 114,
// row 2 holds 228, 229, 230. Rows past the kernel's height serve blocks of several output rows.
void zrkcnn_dw_fill_taps_padded(int32_t* taps, int32_t rows, int32_t kw, int32_t wp) {
  if (!taps) return;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t j = 0; j < kw; ++j) taps[r * kw + j] = r * wp + j;
}

// Offsets in the unpadded image, valid only for windows wholly inside it. A 3x3 kernel with
// dilation 2 and width 10 ends at 2 * 2 * 10 + 2 * 2 = 44.
void zrkcnn_dw_fill_taps_generic(int32_t* taps, int32_t kh, int32_t kw, int32_t dh, int32_t dw,
                                 int32_t width) {
  if (!taps) return;
  for (int32_t i = 0; i < kh; ++i)
    for (int32_t j = 0; j < kw; ++j) taps[i * kw + j] = i * dh * width + j * dw;
}

}  // extern "C"
