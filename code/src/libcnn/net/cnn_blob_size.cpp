// Blob sizes and small predicates. Counts are computed in 64 bits; shapes that
// cannot describe data (negative dimensions or pads, ndims above 5) give -1
// as a count and UINT64_MAX as a byte size, so they never fit a carved block.
#include <climits>

#include "libcnn/net/cnn_base.h"

namespace {

// Larger than any valid result, so one upper-bound comparison rejects both oversized and invalid
// shapes.
constexpr uint64_t kBad = UINT64_MAX;
constexpr uint64_t kLimit = uint64_t(1) << 62;  // far beyond any block, no overflow below

// Negative ndims count as 0, and the product of no dimensions is 1, so such a blob has one
// element.
int dims_of(const cnn_blob* b) { return b->ndims <= 0 ? 0 : b->ndims; }

// Product of the dimensions [first, last), with extra added twice per padded
// axis; kBad for a negative factor or a product beyond kLimit.
uint64_t product(const cnn_blob* b, int first, int last, bool padded) {
  uint64_t p = 1;
  for (int i = first; i < last; ++i) {
    int64_t d = b->shape[i];
    // Pads belong to fixed axis positions: a 1x8x10x10 blob with pad_h and pad_w of 1 gives 8 * 12
    // * 12 = 1152.
    if (padded) {
      if (i == 2) d += 2 * (int64_t)b->pad.pad_h;
      if (i == 3) d += 2 * (int64_t)b->pad.pad_w;
      if (i == 4) d += 2 * (int64_t)b->pad.pad_l;
    }
    if (d < 0) return kBad;
    // Tested by division before multiplying, so p itself cannot overflow. A zero dimension makes p
    // 0, but the loop goes on and a later negative one still gives kBad.
    if (d != 0 && p > kLimit / (uint64_t)d) return kBad;
    p *= (uint64_t)d;
  }
  return p;
}

// Must hold before product is called up to ndims, since product indexes shape without a bound of
// its own.
bool valid_dims(const cnn_blob* b) { return b->ndims <= 5; }

uint64_t mul_size(uint64_t count, uint64_t elem) {
  if (count == kBad) return kBad;
  return count * elem;  // count <= 2^62, elem <= 4
}

}  // namespace

extern "C" {

// Bytes per element for type codes 0, 1 and 2. Other types give 0, which the size functions turn
// into a size of 0.
int32_t cnn_blob_elem_size(int32_t type) {
  static const int32_t sizes[3] = {1, 4, 2};
  return type >= 0 && type <= 2 ? sizes[type] : 0;
}

int32_t cnn_blob_count(const cnn_blob* blob) {
  if (blob == nullptr || !valid_dims(blob)) return -1;
  const uint64_t p = product(blob, 0, dims_of(blob), false);
  return p > (uint64_t)INT32_MAX ? -1 : (int32_t)p;
}

// Negative positions count from the end: for 2x3x4x5, first 1 and last -1 cover 3 * 4 = 12. An
// empty range gives 1, and bad input gives 0 here, not the -1 of cnn_blob_count.
int32_t cnn_blob_count_range(const cnn_blob* blob, int32_t first, int32_t last) {
  if (blob == nullptr || !valid_dims(blob)) return 0;
  const int32_t nd = dims_of(blob);
  if (first < 0) first += nd;
  if (last < 0) last += nd;
  if (last > nd) last = nd;
  if (first < 0 || last < 0 || first > last) return 0;
  const uint64_t p = product(blob, first, last, false);
  return p > (uint64_t)INT32_MAX ? 0 : (int32_t)p;
}

uint64_t cnn_blob_size_by_type(const cnn_blob* blob) {
  if (blob == nullptr) return 0;
  const int32_t elem = cnn_blob_elem_size(blob->type);
  if (elem == 0) return 0;
  if (!valid_dims(blob)) return kBad;
  return mul_size(product(blob, 0, dims_of(blob), false), (uint64_t)elem);
}

// Channels are rounded up to the packing step and spatial pads are ignored. A 2x30x8x8 blob takes
// 2 * 32 * 64 = 4096 bytes in vec32.
uint64_t cnn_blob_int8_size(const cnn_blob* blob, int32_t vec_align) {
  if (blob == nullptr) return 0;
  if (!valid_dims(blob)) return kBad;
  const int nd = dims_of(blob);
  const uint64_t n = product(blob, 0, nd < 1 ? 0 : 1, false);
  int64_t c = nd >= 2 ? blob->shape[1] : 1;
  if (n == kBad || c < 0) return kBad;
  const int64_t step = vec_align == CNN_VEC_ALIGN_32 ? 32 : 4;
  c = (c + step - 1) / step * step;
  // With fewer than two dimensions the range is empty and the factor is 1.
  const uint64_t rest = product(blob, nd < 2 ? nd : 2, nd, false);
  if (rest == kBad) return kBad;
  const uint64_t nc = n * (uint64_t)c;
  if (nc > kLimit || (rest != 0 && nc > kLimit / rest)) return kBad;
  return nc * rest;
}

// For int8 this is the channel-rounded size without pads, while the float types add pads and do
// not round.
uint64_t cnn_blob_padded_count(const cnn_blob* blob) {
  if (blob == nullptr) return 0;
  if (blob->type == CNN_DT_INT8) return cnn_blob_int8_size(blob, blob->vec_align);
  if (blob->type != CNN_DT_FLT32 && blob->type != CNN_DT_FLT16) return 0;
  if (!valid_dims(blob)) return kBad;
  return product(blob, 0, dims_of(blob), true);
}

uint64_t cnn_blob_data_size(const cnn_blob* blob) {
  if (blob == nullptr) return 0;
  // Returned directly because an int8 element is one byte; this also keeps the channel rounding.
  if (blob->type == CNN_DT_INT8) return cnn_blob_int8_size(blob, blob->vec_align);
  const int32_t elem = cnn_blob_elem_size(blob->type);
  if (elem == 0) return 0;
  return mul_size(cnn_blob_padded_count(blob), (uint64_t)elem);
}

void* cnn_blob_ptr_at(const cnn_blob* blob, int32_t n, int32_t c, int32_t h, int32_t w) {
  if (blob == nullptr || blob->host_data == nullptr) return nullptr;
  const int64_t elem = cnn_blob_elem_size(blob->type);
  if (elem == 0) return nullptr;
  const int32_t* s = blob->shape;
  if (n < 0 || n >= s[0] || c < 0 || c >= s[1]) return nullptr;
  char* base = static_cast<char*>(blob->host_data);
  if (blob->ndims == 4) {
    if (h < 0 || h >= s[2] || w < 0 || w >= s[3]) return nullptr;
    // Plain row-major order without pads: in 2x3x4x5, position (1, 2, 3, 4) gives ((1 * 3 + 2) * 4
    // + 3) * 5 + 4 = 119, the last of 120 elements.
    const int64_t at = (((int64_t)n * s[1] + c) * s[2] + h) * (int64_t)s[3] + w;
    return base + at * elem;
  }
  if (blob->ndims == 5) {
    // In 5-D only the start of a channel's volume can be addressed, so h and w must be 0.
    if (h != 0 || w != 0) return nullptr;
    const uint64_t plane = product(blob, 2, 5, false);
    if (plane == kBad) return nullptr;
    return base + ((int64_t)n * s[1] + c) * (int64_t)plane * elem;
  }
  return nullptr;
}

int32_t CNN_BASE_get_vec_align(int32_t hw_type) { return hw_type == 2 ? 2 : 1; }

// Yields 2 for a setting of 2 and 1 otherwise, so the result is never 0.
int32_t CNN_BASE_is_half(int32_t setting) { return CNN_BASE_get_vec_align(setting); }

// Plain NCHW is accepted too, so true does not prove that the data is packed.
bool cnn_is_vec_format(int32_t format) {
  return format == CNN_FORMAT_NCHW || format == CNN_FORMAT_NCHW_ZIP ||
         format == CNN_FORMAT_NCHW_VEC;
}

int32_t cnn_is_int8_or_half(int32_t code) { return code == 0 || code == 2 ? 1 : 0; }

int32_t cnn_return_ok(void) { return 1; }

}  // extern "C"
