#pragma once
// Tables of the last size, kept in the caller's work buffer across calls.
//
// Building both axis tables and their derived plans costs about a quarter of
// a 1080p halving on one thread, and more than half of the call at 4 threads,
// where it runs on the calling thread alone. The tables already live in their
// regions after a call; a small record at the end of the kept-tap region
// (past the run marks, which need at most a quarter of it) names the sizes
// they were built for and holds a 64-bit hash over the record, the tables and
// the marks. A call of the same sizes whose hash still matches reuses them;
// anything else (other sizes, a buffer the caller used for something else in
// between) rebuilds. The bytes of the region are exactly those a rebuild
// would write, so reuse changes no result.
// Internal linkage: included by units built with other instruction sets.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/resize/resize_u8_halve.h"

namespace {
namespace resize_u8_cache {

constexpr int32_t kRecordBytes = 128;
constexpr uint32_t kMagic = 0x52735a31u;

// The words of a record, the hash last.
enum : int32_t {
  kWMagic,
  kWSrcW,
  kWSrcH,
  kWDstW,
  kWDstH,
  kWType,
  kWHalfRoad,
  kWHTaps,
  kWVTaps,
  kWVShift,
  kWHalfOn,
  kWHalfShift,
  kWHalfHShift,
  kWHalfC,
  kWHalfPairs,
  kWHalfLo,
  kWHalfHi,
  kWHalfNarrow,
  kWHalfK,  // kMaxPairs * 2 words
  kWHashLo = kWHalfK + 2 * resize_u8_halve::kMaxPairs,
  kWHashHi,
  kWords
};
static_assert(kWords * 4 <= kRecordBytes, "record outgrew its room");

// A 4-lane multiply-rotate hash; 48 KB of 1080p halving tables take about
// 4 us, against about 60 us to build them.
class Hasher {
 public:
  void add(const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; bytes >= 32; bytes -= 32, p += 32)
      for (int k = 0; k < 4; ++k) lane_[k] = round(lane_[k], load(p + 8 * k));
    for (; bytes >= 8; bytes -= 8, p += 8) lane_[0] = round(lane_[0], load(p));
    if (bytes) {
      uint64_t w = 0;
      memcpy(&w, p, bytes);
      lane_[1] = round(lane_[1], w ^ ((uint64_t)bytes << 56));
    }
  }
  uint64_t value() const {
    uint64_t h = rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) + rotl(lane_[3], 18);
    for (int k = 0; k < 4; ++k) h = (h ^ round(0, lane_[k])) * kP1 + kP4;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
  }

 private:
  static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                            kP3 = 0x165667B19E3779F9ull, kP4 = 0x85EBCA77C2B2AE63ull;
  static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
  }
  static uint64_t round(uint64_t acc, uint64_t in) { return rotl(acc + in * kP2, 31) * kP1; }
  uint64_t lane_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
};

// Where the tables of one call live, and their extents.
struct Tables {
  const int32_t* hindex;
  const float* hweight;
  int64_t hentries;  // grouped: every group, the last partial one at full stride
  const int32_t* vindex;
  const float* vweight;
  int64_t ventries;
  const int32_t* marks;
  int64_t mark_count;  // 0 on the integer road, which reads none
};

inline uint64_t hash_of(const int32_t* record, const Tables& t) {
  Hasher h;
  h.add(record, (size_t)kWHashLo * 4);
  h.add(t.hindex, (size_t)t.hentries * 4);
  h.add(t.hweight, (size_t)t.hentries * 4);
  h.add(t.vindex, (size_t)t.ventries * 4);
  h.add(t.vweight, (size_t)t.ventries * 4);
  h.add(t.marks, (size_t)t.mark_count * 4);
  return h.value();
}

// The record's place: the last kRecordBytes of the kept-tap region, when the
// run marks of `groups` vectorised groups leave them free; else null.
inline int32_t* slot(int32_t* kept, const void* region_end, int32_t groups) {
  const ptrdiff_t bytes = static_cast<const uint8_t*>(region_end) -
                          reinterpret_cast<const uint8_t*>(kept);
  if (bytes < kRecordBytes + 4 * (ptrdiff_t)groups) return nullptr;
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(kept) + bytes - kRecordBytes);
}

// What a record stands for besides the tables themselves.
struct Entry {
  int32_t src_w, src_h, dst_w, dst_h, type, half_road;
  int32_t htaps, vtaps, vshift;
  resize_u8_halve::Plan half;
};

inline void fill(int32_t* w, const Entry& e) {
  memset(w, 0, (size_t)kWords * 4);
  w[kWMagic] = (int32_t)kMagic;
  w[kWSrcW] = e.src_w;
  w[kWSrcH] = e.src_h;
  w[kWDstW] = e.dst_w;
  w[kWDstH] = e.dst_h;
  w[kWType] = e.type;
  w[kWHalfRoad] = e.half_road;
  w[kWHTaps] = e.htaps;
  w[kWVTaps] = e.vtaps;
  w[kWVShift] = e.vshift;
  w[kWHalfOn] = e.half.on ? 1 : 0;
  w[kWHalfShift] = e.half.shift;
  w[kWHalfHShift] = e.half.hshift;
  w[kWHalfC] = e.half.c;
  w[kWHalfPairs] = e.half.pairs;
  w[kWHalfLo] = e.half.ylo;
  w[kWHalfHi] = e.half.yhi;
  w[kWHalfNarrow] = e.half.narrow ? 1 : 0;
  for (int32_t i = 0; i < 2 * resize_u8_halve::kMaxPairs; ++i) w[kWHalfK + i] = e.half.k[i];
}

// Writes the record of freshly built tables.
inline void store(int32_t* record, const Entry& e, const Tables& t) {
  int32_t w[kWords];
  fill(w, e);
  const uint64_t h = hash_of(w, t);
  w[kWHashLo] = (int32_t)(uint32_t)h;
  w[kWHashHi] = (int32_t)(uint32_t)(h >> 32);
  memcpy(record, w, sizeof w);
}

// The sizes and the road of a call, then the extents its tables would have
// (from the record's tap counts); true when the record is for this call and
// the tables and marks are as written, with *e filled from it.
template <class Extents>
bool load(const int32_t* record, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h,
          int32_t type, int32_t half_road, Extents extents, Entry* e) {
  int32_t w[kWords];
  memcpy(w, record, sizeof w);
  if ((uint32_t)w[kWMagic] != kMagic || w[kWSrcW] != src_w || w[kWSrcH] != src_h ||
      w[kWDstW] != dst_w || w[kWDstH] != dst_h || w[kWType] != type ||
      w[kWHalfRoad] != half_road)
    return false;
  e->src_w = src_w;
  e->src_h = src_h;
  e->dst_w = dst_w;
  e->dst_h = dst_h;
  e->type = type;
  e->half_road = half_road;
  e->htaps = w[kWHTaps];
  e->vtaps = w[kWVTaps];
  e->vshift = w[kWVShift];
  e->half.on = w[kWHalfOn] != 0;
  e->half.shift = w[kWHalfShift];
  e->half.hshift = w[kWHalfHShift];
  e->half.c = w[kWHalfC];
  e->half.pairs = w[kWHalfPairs];
  e->half.ylo = w[kWHalfLo];
  e->half.yhi = w[kWHalfHi];
  e->half.narrow = w[kWHalfNarrow] != 0;
  for (int32_t i = 0; i < 2 * resize_u8_halve::kMaxPairs; ++i)
    e->half.k[i] = (int16_t)w[kWHalfK + i];
  Tables t;
  if (!extents(*e, &t)) return false;
  const uint64_t h = hash_of(w, t);
  return (uint32_t)w[kWHashLo] == (uint32_t)h && (uint32_t)w[kWHashHi] == (uint32_t)(h >> 32);
}

}  // namespace resize_u8_cache
}  // namespace
