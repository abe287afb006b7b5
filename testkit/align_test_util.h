#pragma once
// Test handles of the alignment library in exactly-sized blocks: each block
// ends right before a guard page, so a write past the planned size faults.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imaging/align/zrkalign.h"
#include "testkit/guard_buffer.h"

namespace align_test {

inline ZRKALIGN_CREATE_PARAM create_param(uint32_t flags, int32_t count = 16, int32_t threads = 1,
                                          ZRKTHREAD_HANDLE pool = nullptr) {
  ZRKALIGN_CREATE_PARAM p{};
  p.flags = flags;
  p.count = count;
  p.threads = threads;
  p.pool = pool;
  return p;
}

// A handle in guard-page blocks of exactly the sizes the query asks for.
class Handle {
 public:
  explicit Handle(uint32_t flags, int32_t count = 16) : param_(create_param(flags, count)) {
    EXPECT_EQ(ZRKALIGN_GetMemSize(&param_, tab_), 0);
    for (int i = 0; i < 2; ++i) {
      if (tab_[i].size == 0) continue;
      blocks_[i] = std::make_unique<zrk_test::GuardBuffer>((size_t)tab_[i].size, 128);
      tab_[i].base = blocks_[i]->data();
    }
    status_ = ZRKALIGN_Create(&param_, tab_, &h_);
  }
  int32_t status() const { return status_; }
  ZRKALIGN_HANDLE* get() { return h_; }
  const ZRK_MEM_TAB* tab() const { return tab_; }

 private:
  ZRKALIGN_CREATE_PARAM param_;
  ZRK_MEM_TAB tab_[8]{};
  std::unique_ptr<zrk_test::GuardBuffer> blocks_[2];
  ZRKALIGN_HANDLE* h_ = nullptr;
  int32_t status_ = -1;
};

template <typename In, typename Out>
int32_t run(ZRKALIGN_HANDLE* h, int32_t key, In* in, Out* out) {
  return ZRKALIGN_Process(h, key, in, sizeof(In), out, sizeof(Out));
}

inline ZRKALIGN_POSE pose(float x, float y, float angle_deg, float sx = 1.0f, float sy = 1.0f) {
  ZRKALIGN_POSE p{};
  p.x = x;
  p.y = y;
  p.angle = angle_deg;
  p.scale_x = sx;
  p.scale_y = sy;
  return p;
}

// The point transform of keys 1 to 7 as a 2x3 matrix (double precision):
// rotation by the angle difference about the reference position, per-axis
// scale ratios (mode 6), then the reference moved onto the current position.
inline void pose_matrix(const ZRKALIGN_POSE& r, const ZRKALIGN_POSE& c, bool scaled, double m[6]) {
  const double d = ((double)c.angle - (double)r.angle) * M_PI / 180.0;
  const double kx = scaled ? (double)c.scale_x / r.scale_x : 1.0;
  const double ky = scaled ? (double)c.scale_y / r.scale_y : 1.0;
  const double cs = std::cos(d), sn = std::sin(d);
  m[0] = kx * cs;
  m[1] = -kx * sn;
  m[2] = c.x - (m[0] * r.x + m[1] * r.y);
  m[3] = ky * sn;
  m[4] = ky * cs;
  m[5] = c.y - (m[3] * r.x + m[4] * r.y);
}

}  // namespace align_test
