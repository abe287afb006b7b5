/*
 * Runs zrkutil_check_plane_u8 over a table of plane, pitch and size cases and compares each
 * returned status; rows that break two rules at once pin down which check comes first.
 */
#include <gtest/gtest.h>

#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace {

TEST(PlaneCheckU8, StatusesInOrder) {
  // Only the address matters: pitch 9 with two rows would reach past these four bytes if pixels
  // were read.
  uint8_t pixels[4] = {};
  const struct {
    const uint8_t* plane;
    int32_t pitch;
    ZRK_SIZE size;
    int32_t status;
  } cases[] = {
      {pixels, 2, {2, 2}, 0},
      {pixels, 9, {2, 2}, 0},
      {pixels, 1, {1, 1}, 0},
      {nullptr, 2, {2, 2}, ZRK_ERR_NULL},
      {nullptr, 0, {0, 0}, ZRK_ERR_NULL},  // null before size
      {pixels, 2, {0, 2}, ZRK_ERR_PLANE_SIZE},
      {pixels, 2, {2, 0}, ZRK_ERR_PLANE_SIZE},
      {pixels, 2, {-3, 2}, ZRK_ERR_PLANE_SIZE},
      {pixels, -5, {0, 2}, ZRK_ERR_PLANE_SIZE},  // size before pitch
      {pixels, 1, {2, 2}, ZRK_ERR_PLANE_PITCH},
      {pixels, -2, {2, 2}, ZRK_ERR_PLANE_PITCH},
      {pixels, INT32_MAX - 1, {INT32_MAX, 1}, ZRK_ERR_PLANE_PITCH},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zrkutil_check_plane_u8(c.plane, c.pitch, c.size), c.status)
        << "pitch " << c.pitch << " size " << c.size.width << " x " << c.size.height;
}

}  // namespace
