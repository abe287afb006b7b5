#pragma once
// Internals shared by the plain crop and the checked (vector) crop, so that
// both walk the same grid with the same tests. Everything here is defined in
// crop_rotated.cpp or crop_rotated_checked.cpp (compiled without extra
// instruction sets) unless named with its level's file; nothing is inline, so
// no body is shared between translation units of different levels.
#include <stddef.h>
#include <stdint.h>

#include "support/crop/crop_rotated.h"

namespace zrkcnn_crop {

enum Kind { kNearest, kBilinear, kBicubic };

Kind kind_of(int32_t kind);

// Source plane and the clamp bounds of the samplers: a sample position is
// first clamped into [lo, hi_x] × [lo, hi_y], which keeps every pixel the
// sampler reads on the plane even when accumulated positions drift past the
// tested area. Positions inside the tested areas are never changed.
struct Source {
  const uint8_t* data;
  ptrdiff_t pitch;
  int32_t width;
  int32_t height;
  float lo;    // 0 (nearest, bilinear) or 1 (bicubic)
  float hi_x;  // nearest: W - 1; bilinear: largest float below W - 1; bicubic: below W - 2
  float hi_y;
};

Source make_source(const uint8_t* data, int32_t pitch, ZRK_SIZE size, Kind kind);

// Crop geometry: size, corners, steps, and whether the fast test passed.
struct Plan {
  int64_t ow;
  int64_t oh;
  bool empty;  // refused size: 0 × 0, nothing written
  ZRK_POINT_F corner[4];
  float ux, uy;  // u = (cos a, sin a)
  float vx, vy;  // v = (-sin a, cos a)
  float ex, ey;  // right end of row 0: corner 0 + (OW - 1)·u
  bool inside;   // every corner in the kind's safe area
};

Plan make_plan(const ZRK_ROTATED_RECT& rect, Kind kind, ZRK_SIZE src_size);

// Samples n positions p, p + u, p + u + u, ... into dst, dst + step, ...
// (step +1 walking right, -1 walking left with u negated).
typedef void (*RunFn)(const Source& s, float x, float y, float ux, float uy, int64_t n,
                      uint8_t* dst, ptrdiff_t step, void* ctx);

// Up to eight bilinear runs side by side: run l (l < count, count 1 .. 8)
// samples n positions p_l, p_l + u, ... from p_l = (xs[l], ys[l]) into
// dst[l], dst[l] + step, ... (step ±1), the same bytes as run_scalar_bilinear
// run by run; (xs[l], ys[l]) is left at p_l + n·u, the chain's next position.
typedef void (*LanesFn)(const Source& s, float* xs, float* ys, uint8_t* const* dst,
                        ptrdiff_t step, int count, float ux, float uy, int64_t n);
constexpr int kMaxLanes = 8;

void run_scalar_nearest(const Source& s, float x, float y, float ux, float uy, int64_t n,
                        uint8_t* dst, ptrdiff_t step, void* ctx);
void run_scalar_bilinear(const Source& s, float x, float y, float ux, float uy, int64_t n,
                         uint8_t* dst, ptrdiff_t step, void* ctx);
void run_scalar_bicubic(const Source& s, float x, float y, float ux, float uy, int64_t n,
                        uint8_t* dst, ptrdiff_t step, void* ctx);

// One bilinear sample (with the clamp of Source); the vector road uses it for
// its tails so that both roads share the arithmetic.
uint8_t sample_bilinear(const Source& s, float x, float y);

// Output rows [first, end) of a crop, already clipped to [0, OH). Every
// routine below reaches row `first` by adding the row step `first` times, the
// additions one pass makes, so any split into bands gives the bytes of one pass.
struct Rows {
  int64_t first;
  int64_t end;
};

// Rows [row0, row1) clipped to [0, oh) (empty when row1 <= row0).
Rows clip_rows(int64_t row0, int64_t row1, int64_t oh);

// Border routine: per row, border values at both ends while the
// samples lie outside the kind's area, the inside run sampled by `run` from
// both ends towards the middle.
void crop_border(const Source& s, const Plan& p, Kind kind, int32_t border_mode, uint8_t fill,
                 uint8_t* dst, RunFn run, void* ctx, Rows rows, LanesFn lanes = nullptr);

// All-inside routine: every row sampled by `run` from its start.
void crop_inside(const Source& s, const Plan& p, uint8_t* dst, RunFn run, void* ctx, Rows rows);

// The crop of one kind with the given run sampler, rows [row0, row1) of it
// (dst still points at row 0); writes the size pair and the flag of the whole
// crop. With `moves`, the all-inside case goes through crop_inside_moves and
// *moved_rows (when given) receives its count. `lanes` (bilinear only) takes
// the runs in groups (RunBatch). Returns OH.
int32_t crop_with(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                  ZRKCNN_CROP_SIZE* out_size, const ZRK_ROTATED_RECT& rect, Kind kind,
                  int32_t border_mode, int32_t fill_value, int32_t* border_flag, RunFn run,
                  void* ctx, int64_t row0, int64_t row1, bool moves = false,
                  int64_t* moved_rows = nullptr, LanesFn lanes = nullptr);

// Positions buffer of the vector road, carved from the checked crop's scratch
// (zrkcnn_crop_rotated_mem_size bytes).
struct RunScratch {
  float* xs;
  float* ys;
  int64_t capacity;  // positions per chunk, a multiple of 4, at least 12
};
RunScratch carve_scratch(void* scratch, ZRK_SIZE src_size);

// Vector bilinear run (crop_rotated_checked_sse.cpp, SSE4.2). ctx is a RunScratch.
void run_sse_bilinear(const Source& s, float x, float y, float ux, float uy, int64_t n,
                      uint8_t* dst, ptrdiff_t step, void* ctx);

// The side-by-side runs take 32-bit pixel offsets: sources of at least
// 2 x 2 pixels whose last byte's offset is below 2^31.
bool lanes_fit(const Source& s);
// AVX2 (crop_rotated_lanes_avx2.cpp) and SSE4.2 (crop_rotated_lanes_sse.cpp).
void lanes_avx2_bilinear(const Source& s, float* xs, float* ys, uint8_t* const* dst,
                         ptrdiff_t step, int count, float ux, float uy, int64_t n);
void lanes_sse_bilinear(const Source& s, float* xs, float* ys, uint8_t* const* dst,
                        ptrdiff_t step, int count, float ux, float uy, int64_t n);

// Runs of one step u and one direction gathered for the lanes, in groups of
// kMaxLanes: each group goes to `lanes` for the length of its shortest run,
// all groups a piece of kBatchPiece samples at a time so that their rows
// share the source lines in the cache; the rest of every run goes to `run`
// from where the chain stopped. Without lanes every run goes to `run` at
// once. The destructor sends what is left.
class RunBatch {
 public:
  RunBatch(const Source& s, float ux, float uy, ptrdiff_t step, RunFn run, void* ctx,
           LanesFn lanes);
  ~RunBatch();
  RunBatch(const RunBatch&) = delete;
  RunBatch& operator=(const RunBatch&) = delete;
  void add(float x, float y, int64_t n, uint8_t* dst);
  void flush();

 private:
  const Source& s_;
  float ux_, uy_;
  ptrdiff_t step_;
  RunFn run_;
  void* ctx_;
  LanesFn lanes_;
  static constexpr int kRuns = 4 * kMaxLanes;
  static constexpr int64_t kBatchPiece = 64;
  int count_ = 0;
  float xs_[kRuns], ys_[kRuns];
  int64_t n_[kRuns];
  uint8_t* dst_[kRuns];
};

// Checked road for the bilinear kind, all-inside case: rows whose samples fall
// on whole pixels are moved, the others sampled by `lanes` in groups (by
// `run` one by one without it). Returns the number of rows moved (for tests).
int64_t crop_inside_moves(const Source& s, const Plan& p, uint8_t* dst, RunFn run, void* ctx,
                          Rows rows, LanesFn lanes = nullptr);

}  // namespace zrkcnn_crop
