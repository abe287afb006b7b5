// Structuring-element tables (offset lists with or without values, flatness)
// and the binary 3x3 morphology passes.
#include <string.h>

#include "imaging/morph/zrk_morph.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"

namespace {

// Bytes set aside for the list record at the front of the block. The offsets start right after it,
// so block_size and build must both use this figure.
constexpr uint64_t kRecordBytes = 128;

// Rounds up to a multiple of 128: 0 stays 0, 128 stays 128, 200 becomes 256.
inline uint64_t round128(uint64_t x) { return (x + 127) & ~(uint64_t)127; }

// Entries of the element, or 0 when a side is below 1.
inline uint64_t entries(ZRK_SIZE k) {
  if (k.width < 1 || k.height < 1) return 0;
  // Widened before multiplying, since the product of two int32 sides can exceed 32 bits.
  return (uint64_t)k.width * (uint64_t)k.height;
}

// Adds up the record, two int32 offsets per entry and, if asked for, one uint32 value per entry,
// each array padded to 128 bytes. A 5x5 element has 25 entries: 128 + 256 = 384 bytes without
// values, 512 with them. After a parameter error *size is 0.
int32_t block_size(ZRK_SIZE k, bool with_values, uint32_t* size) {
  if (!size) return ZRK_ERR_NULL;
  *size = 0;
  const uint64_t n = entries(k);
  if (n == 0) return ZRK_ERR_PARAM;
  uint64_t total = kRecordBytes + round128(n * 8);
  if (with_values) total += round128(n * 4);
  if (total > 0x7fffffffu) return ZRK_ERR_PARAM;
  *size = (uint32_t)total;
  return ZRK_OK;
}

// Lays the record and its arrays out inside the caller's block and allocates nothing, so *list
// points at the start of block and is valid only as long as that memory. The layout must stay in
// step with block_size. *list is written on success only.
int32_t build(const uint8_t* element, ZRK_SIZE k, ZRK_POINT anchor, void* block, bool all,
              bool with_values, ZRKPREPRO_OFFSET_LIST** list) {
  if (!element || !block || !list) return ZRK_ERR_NULL;
  const uint64_t n = entries(k);
  if (n == 0 || kRecordBytes + round128(n * 8) + round128(n * 4) > 0x7fffffffu)
    return ZRK_ERR_PARAM;
  uint8_t* base = static_cast<uint8_t*>(block);
  ZRKPREPRO_OFFSET_LIST* rec = reinterpret_cast<ZRKPREPRO_OFFSET_LIST*>(base);
  memset(rec, 0, sizeof(*rec));
  rec->offsets = reinterpret_cast<int32_t*>(base + kRecordBytes);
  // Placed by n, the full entry count, rather than by the entries kept, so that the position
  // agrees with the sum in block_size. A list without values has a null pointer here.
  rec->values =
      with_values ? reinterpret_cast<uint32_t*>(base + kRecordBytes + round128(n * 8)) : nullptr;
  uint32_t count = 0;
  for (int32_t y = 0; y < k.height; ++y) {
    for (int32_t x = 0; x < k.width; ++x) {
      const uint8_t v = element[(size_t)y * (size_t)k.width + (size_t)x];
      // Skipped entries leave no gap, as count moves on only for kept ones. An element of zeros
      // alone ends with count 0 and still returns ZRK_OK.
      if (!all && v == 0) continue;
      // Offsets are x, y pairs relative to the anchor: with anchor (1, 1), the entry at column 0,
      // row 2 is stored as -1, 1.
      rec->offsets[2 * count] = (int32_t)((int64_t)x - anchor.x);
      rec->offsets[2 * count + 1] = (int32_t)((int64_t)y - anchor.y);
      if (with_values) rec->values[count] = v;
      ++count;
    }
  }
  rec->count = count;
  *list = rec;
  return ZRK_OK;
}

inline const uint8_t* row(const uint8_t* p, int32_t pitch, int32_t y) {
  return p + (ptrdiff_t)y * pitch;
}
inline uint8_t* row(uint8_t* p, int32_t pitch, int32_t y) { return p + (ptrdiff_t)y * pitch; }

inline bool valid(const void* a, const void* b, ZRK_SIZE s) {
  return a && b && s.width > 0 && s.height > 0;
}

}  // namespace

extern "C" int32_t zrkprepro_offset_list_size(ZRK_SIZE ksize, uint32_t* size) {
  return block_size(ksize, false, size);
}

extern "C" int32_t zrkprepro_strel_table_size(ZRK_SIZE ksize, uint32_t* size) {
  return block_size(ksize, true, size);
}

extern "C" int32_t zrkprepro_offset_list_nonzero(const uint8_t* element, ZRK_SIZE ksize,
                                                 ZRK_POINT anchor, void* block,
                                                 ZRKPREPRO_OFFSET_LIST** list) {
  return build(element, ksize, anchor, block, false, false, list);
}

extern "C" int32_t zrkprepro_strel_table_all(const uint8_t* element, ZRK_SIZE ksize,
                                             ZRK_POINT anchor, void* block,
                                             ZRKPREPRO_OFFSET_LIST** list) {
  return build(element, ksize, anchor, block, true, true, list);
}

extern "C" int32_t zrkprepro_strel_table_nonzero(const uint8_t* element, ZRK_SIZE ksize,
                                                 ZRK_POINT anchor, void* block,
                                                 ZRKPREPRO_OFFSET_LIST** list) {
  return build(element, ksize, anchor, block, false, true, list);
}

extern "C" int32_t zrkprepro_strel_is_flat(const uint8_t* element, ZRK_SIZE ksize,
                                           uint32_t* flag) {
  if (!element || !flag) return ZRK_ERR_NULL;
  const uint64_t n = entries(ksize);
  if (n == 0) return ZRK_ERR_PARAM;
  uint32_t flat = 1;
  // Compares with the first entry and stops at the first difference. A one-entry element is flat,
  // and so is one filled with zeros.
  for (uint64_t i = 1; i < n && flat; ++i) flat = element[i] == element[0];
  *flag = flat;
  return ZRK_OK;
}

// Horizontal 3-tap dilation by scattering: each nonzero source pixel writes 1 to itself and its
// neighbours in the row, whatever its own value. A row 0, 7, 0, 0 gives 1, 1, 1, 0.
extern "C" void zrkprepro_binmorph_mark(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                        ZRK_SIZE size) {
  if (!valid(src, dst, size)) return;
  // Only ones are written below, so the plane has to be cleared first. This also means that dst
  // must not overlap src.
  zrkutil_set_u8(0, dst, dp, size);
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = row(src, sp, y);
    uint8_t* d = row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) {
      if (!s[x]) continue;
      if (x > 0) d[x - 1] = 1;
      d[x] = 1;
      if (x + 1 < w) d[x + 1] = 1;
    }
  }
}

// The vertical counterpart of zrkprepro_binmorph_mark: a set pixel marks the rows above and below
// in its column, where they exist. Rows y - 1 and y + 1 of dst are touched while row y is read, so
// the clear must cover the whole plane beforehand.
extern "C" void zrkprepro_binmorph_mark2(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                         ZRK_SIZE size) {
  if (!valid(src, dst, size)) return;
  zrkutil_set_u8(0, dst, dp, size);
  const int32_t h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = row(src, sp, y);
    for (int32_t x = 0; x < size.width; ++x) {
      if (!s[x]) continue;
      if (y > 0) row(dst, dp, y - 1)[x] = 1;
      row(dst, dp, y)[x] = 1;
      if (y + 1 < h) row(dst, dp, y + 1)[x] = 1;
    }
  }
}

// A neighbour outside the plane counts as set (1), so a border pixel takes
// its in-plane neighbour alone; a 1-pixel side keeps the centre's own value.
extern "C" void zrkprepro_binmorph_gate(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                        ZRK_SIZE size) {
  if (!valid(src, dst, size)) return;
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = row(src, sp, y);
    uint8_t* d = row(dst, dp, y);
    if (w == 1) {
      d[0] = s[0];
      continue;
    }
    // For 0/1 input the row 1, 1, 1, 0, 1 becomes 1, 1, 0, 0, 0: the last pixel is set, but its
    // only neighbour is clear.
    d[0] = s[0] ? s[1] : 0;
    // Branch-free so that it vectorises: set pixels keep the product.
    for (int32_t x = 1; x < w - 1; ++x)
      d[x] = (uint8_t)(-(uint8_t)(s[x] != 0) & (uint8_t)(s[x - 1] * s[x + 1]));
    d[w - 1] = s[w - 1] ? s[w - 2] : 0;
  }
}

extern "C" void zrkprepro_binmorph_gate2(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                         ZRK_SIZE size) {
  if (!valid(src, dst, size)) return;
  const int32_t h = size.height, w = size.width;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = row(src, sp, y);
    uint8_t* d = row(dst, dp, y);
    // A single row has no neighbour, and the y + 1 fallback below would point outside the plane,
    // so it is copied as it is.
    if (h == 1) {
      memcpy(d, c, (size_t)w);
      continue;
    }
    // The first and last rows take their one neighbour; branch-free loops.
    const uint8_t* a = row(src, sp, y > 0 ? y - 1 : y + 1);
    // On the first row a and b are both row 1, and on the last row both are row h - 2. The border
    // loop therefore reads a alone, without multiplying the neighbour by itself.
    const uint8_t* b = row(src, sp, y < h - 1 ? y + 1 : y - 1);
    if (y == 0 || y == h - 1)
      for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)(-(uint8_t)(c[x] != 0) & a[x]);
    else
      for (int32_t x = 0; x < w; ++x)
        d[x] = (uint8_t)(-(uint8_t)(c[x] != 0) & (uint8_t)(a[x] * b[x]));
  }
}

// Keeps what is set in a and clear in b, bit by bit, and overwrites b with it: 1 against 0 gives
// 1, while 255 against 1 gives 254.
extern "C" void zrkprepro_binmorph_diff_into_b(const uint8_t* a, int32_t ap, uint8_t* b,
                                               int32_t bp, ZRK_SIZE size) {
  if (!valid(a, b, size)) return;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = row(a, ap, y);
    uint8_t* d = row(b, bp, y);
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(s[x] & ~d[x]);
  }
}

// Computes the same a & ~b as zrkprepro_binmorph_diff_into_b, but the result replaces a and b is
// left unchanged. The operands do not swap roles with the destination.
extern "C" void zrkprepro_binmorph_diff_into_a(uint8_t* a, int32_t ap, const uint8_t* b,
                                               int32_t bp, ZRK_SIZE size) {
  if (!valid(a, b, size)) return;
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* d = row(a, ap, y);
    const uint8_t* s = row(b, bp, y);
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(d[x] & ~s[x]);
  }
}
