/*
 * Turns a homogeneous triple X, Y, W into a position by rounding division plus the offsets of the
 * cell. qr_transform_point builds the triple in wrapping arithmetic and hands it to
 * qr_transform_divide, which also serves callers that step the triple themselves.
 */
#include "codereader/qr/qr_map.h"

namespace {

// Rounded X / W for W > 0, plus the offset, saturated to 32 bits.
int32_t divide(int32_t num, int32_t w, int32_t offset) {
  // The half is added in 64 bits, so it cannot overflow: 8 / 5 becomes (8 + 2) / 5 = 2, and -8 / 5
  // becomes -2.
  const int64_t half = w / 2;
  const int64_t q = num >= 0 ? (static_cast<int64_t>(num) + half) / w
                             : (static_cast<int64_t>(num) - half) / w;
  const int64_t v = q + offset;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

}  // namespace

bool qr_transform_divide(const QrRegionTransform* t, int32_t X, int32_t Y, int32_t W, int32_t* x,
                         int32_t* y) {
  if (W == 0) {
    *x = X >= 0 ? INT32_MAX : INT32_MIN;
    *y = Y >= 0 ? INT32_MAX : INT32_MIN;
    return false;
  }
  // divide needs a positive W, so a negative one is turned by flipping the signs of all three.
  if (W < 0) {
    X = negate(X);
    Y = negate(Y);
    W = negate(W);
    if (W < 0) W = INT32_MAX;  // -INT32_MIN has no 32-bit value
  }
  *x = divide(X, W, t->w[9]);
  *y = divide(Y, W, t->w[10]);
  return true;
}

bool qr_transform_point(const QrRegionTransform* t, int32_t a, int32_t b, int32_t* x, int32_t* y) {
  const int32_t* w = t->w;
  const int32_t da = qr_wrap_sub(a, w[11]);
  const int32_t db = qr_wrap_sub(b, w[12]);
  const int32_t X = qr_wrap_add(qr_wrap_add(qr_wrap_mul(w[0], da), qr_wrap_mul(w[1], db)), w[2]);
  const int32_t Y = qr_wrap_add(qr_wrap_add(qr_wrap_mul(w[3], da), qr_wrap_mul(w[4], db)), w[5]);
  const int32_t W = qr_wrap_add(qr_wrap_add(qr_wrap_mul(w[6], da), qr_wrap_mul(w[7], db)), w[8]);
  return qr_transform_divide(t, X, Y, W, x, y);
}
