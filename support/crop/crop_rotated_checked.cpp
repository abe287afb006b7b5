// Checked rotated crop: the bilinear kind on a vector road with direct pixel
// moves, giving the same crop as zrkcnn_crop_rotated bit for bit. The runs
// of several rows go side by side (eight on AVX2, four on SSE4.2).
#include <string.h>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/crop/crop_rotated_internal.h"

namespace zrkcnn_crop {

namespace {

inline bool is_unit(float v) { return v == 1.0f || v == -1.0f; }

// A whole-pixel coordinate in [0, hi] (hi: the sampler's clamp bound).
inline bool whole_in(float v, float hi) {
  return v >= 0.0f && v <= hi && (float)(int32_t)v == v;
}

}  // namespace

bool lanes_fit(const Source& s) {
  const int64_t last = (int64_t)(s.height - 1) * s.pitch + s.width;
  return s.width >= 2 && s.height >= 2 && s.pitch >= s.width && last < ((int64_t)1 << 31);
}

RunScratch carve_scratch(void* scratch, ZRK_SIZE src_size) {
  uint64_t bytes = 0;
  zrkcnn_crop_rotated_mem_size(src_size, &bytes);
  const uintptr_t base = (uintptr_t)scratch;
  const uintptr_t aligned = (base + 15) & ~(uintptr_t)15;
  int64_t cap = (int64_t)((bytes - (aligned - base)) / (2 * sizeof(float)));
  if (cap > 1024) cap = 1024;
  static_assert(ZRKCNN_CROP_ROWS_SCRATCH >= 1024 * 2 * sizeof(float) + 15, "rows scratch");
  cap &= ~(int64_t)3;
  RunScratch rs;
  rs.xs = reinterpret_cast<float*>(aligned);
  rs.ys = rs.xs + cap;
  rs.capacity = cap;
  return rs;
}

// The samples of row j are s_j, s_j + u, s_j + u + u, ... in single precision.
// When one component of u is exactly ±1 and adding the other to s_j leaves
// s_j unchanged, every sample of the row is the whole pixel s_j + i·(±1 along
// that axis), where the bilinear weights are exactly 1 and 0: the row is a
// pixel move. The rows whose start is not a whole pixel are sampled.
int64_t crop_inside_moves(const Source& s, const Plan& p, uint8_t* dst, RunFn run, void* ctx,
                          Rows rows, LanesFn lanes) {
  // Whole coordinates step exactly by 1 only below 2^24.
  const bool exact = s.width <= (1 << 24) && s.height <= (1 << 24);
  const bool along_x = exact && is_unit(p.ux);
  const bool along_y = exact && !along_x && is_unit(p.uy);
  const int64_t last = p.ow - 1;
  int64_t moved = 0;
  RunBatch sampled(s, p.ux, p.uy, 1, run, ctx, lanes);
  float sx = p.corner[0].x, sy = p.corner[0].y;
  for (int64_t j = 0; j < rows.first; ++j) {
    sx += p.vx;
    sy += p.vy;
  }
  for (int64_t j = rows.first; j < rows.end; ++j) {
    uint8_t* row = dst + j * p.ow;
    bool move = false;
    if ((along_x || along_y) && whole_in(sx, s.hi_x) && whole_in(sy, s.hi_y)) {
      const int64_t x0 = (int64_t)sx, y0 = (int64_t)sy;
      if (along_x) {
        const int64_t d = p.ux > 0 ? 1 : -1, xe = x0 + d * last;
        move = sy + p.uy == sy && xe >= 0 && (float)xe <= s.hi_x;
        if (move) {
          const uint8_t* r = s.data + y0 * s.pitch + x0;
          if (d > 0)
            memcpy(row, r, (size_t)p.ow);
          else
            for (int64_t i = 0; i <= last; ++i) row[i] = r[-i];
        }
      } else {
        const int64_t d = p.uy > 0 ? 1 : -1, ye = y0 + d * last;
        move = sx + p.ux == sx && ye >= 0 && (float)ye <= s.hi_y;
        if (move) {
          const uint8_t* c = s.data + y0 * s.pitch + x0;
          const ptrdiff_t step = d * s.pitch;
          for (int64_t i = 0; i <= last; ++i) row[i] = c[i * step];
        }
      }
    }
    if (move)
      ++moved;
    else
      sampled.add(sx, sy, p.ow, row);
    sx += p.vx;
    sy += p.vy;
  }
  return moved;
}

}  // namespace zrkcnn_crop

using namespace zrkcnn_crop;

namespace {

// The bilinear run's set, chosen once from the levels: none below SSE4.2, the
// 256-bit lanes on AVX2.
enum : uint32_t { kNoVectors, kSse, kAvx2 };
zrkutil::CpuChoice g_bilinear_set;

uint32_t bilinear_set() {
  return g_bilinear_set.get([] {
    int32_t sse = 0, avx = 0;
    zrkutil_sse_level(&sse);
    zrkutil_avx_level(&avx);
    return sse < 6 ? kNoVectors : avx == 2 ? kAvx2 : kSse;
  });
}

}  // namespace

extern "C" void zrkcnn_crop_rotated_checked_rows(const uint8_t* src, int32_t src_pitch,
                                                 ZRK_SIZE src_size, uint8_t* dst,
                                                 ZRKCNN_CROP_SIZE* out_size,
                                                 ZRK_ROTATED_RECT rect, int32_t kind,
                                                 int32_t border_mode, int32_t fill_value,
                                                 int32_t* border_flag, void* scratch,
                                                 int64_t row0, int64_t row1) {
  const float cx = rect.center_x, cy = rect.center_y;
  const bool centre_on_plane = cx >= 0.0f && cx <= (float)(src_size.width - 1) && cy >= 0.0f &&
                               cy <= (float)(src_size.height - 1);
  const Kind k = kind_of(kind);
  const uint32_t set = bilinear_set();
  if (centre_on_plane && k == kBilinear && scratch != nullptr && set != kNoVectors) {
    RunScratch rs = carve_scratch(scratch, src_size);
    LanesFn lanes = set == kAvx2 ? lanes_avx2_bilinear : lanes_sse_bilinear;
    if (src == nullptr || !lanes_fit(make_source(src, src_pitch, src_size, kBilinear)))
      lanes = nullptr;
    crop_with(src, src_pitch, src_size, dst, out_size, rect, kBilinear, border_mode, fill_value,
              border_flag, run_sse_bilinear, &rs, row0, row1, true, nullptr, lanes);
    return;
  }
  const RunFn run = k == kNearest   ? run_scalar_nearest
                    : k == kBicubic ? run_scalar_bicubic
                                    : run_scalar_bilinear;
  crop_with(src, src_pitch, src_size, dst, out_size, rect, k, border_mode, fill_value,
            border_flag, run, nullptr, row0, row1);
}

extern "C" void zrkcnn_crop_rotated_checked(const uint8_t* src, int32_t src_pitch,
                                            ZRK_SIZE src_size, uint8_t* dst,
                                            ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                            int32_t kind, int32_t border_mode,
                                            int32_t fill_value, int32_t* border_flag,
                                            void* scratch) {
  zrkcnn_crop_rotated_checked_rows(src, src_pitch, src_size, dst, out_size, rect, kind,
                                   border_mode, fill_value, border_flag, scratch, 0, INT64_MAX);
}
