#pragma once
// Image records over test planes for the text-line algorithm's tests.
#include <string.h>

#include "support/zrk_types.h"
#include "testkit/plane.h"

namespace ocr_test {

// A grey record over a plane (its own pitch).
inline ZRK_IMAGE mono_record(zrk_test::Plane<uint8_t>& p) {
  ZRK_IMAGE im;
  memset(&im, 0, sizeof(im));
  im.format = ZRK_IMG_MONO8;
  im.width = p.width();
  im.height = p.height();
  im.pitch[0] = p.pitch();
  im.plane[0] = p.data();
  return im;
}

}  // namespace ocr_test
