// The vector roads keep the tables of the last size in the work buffer and
// reuse them on the next call of that size. Every call must give the bytes of
// a call on a fresh buffer: on repeated calls, when one buffer serves other
// sizes, filters and roads in between, and when the caller changed the table
// regions between two calls.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/resize/tests/resize_test_util.h"
#include "testkit/plane.h"

namespace {

using namespace resize_test;

struct Case {
  int sw, sh, dw, dh;
};

// Halving and other power-of-two factors (the integer road), a factor of 3,
// odd and tiny sizes, enlargements, one-row planes.
const Case kCases[] = {{200, 60, 100, 30},  {201, 61, 100, 30}, {150, 90, 50, 30},
                       {97, 201, 1000, 13}, {35, 9, 17, 5},     {33, 17, 66, 34},
                       {1000, 1, 500, 1},   {64, 64, 33, 33},   {321, 241, 160, 120},
                       {40, 3, 160, 12}};
const int kTypes[] = {ZRK_RESIZE_BOX, ZRK_RESIZE_LINEAR, ZRK_RESIZE_CUBIC, ZRK_RESIZE_LANCZOS2,
                      ZRK_RESIZE_LANCZOS3, 3};

PlaneU8 source(const Case& c, int pad) {
  PlaneU8 src(c.sw, c.sh, c.sw + pad);
  src.randomize(c.sw * 5 + c.sh * 3 + pad, 0, 255);
  return src;
}

PlaneU8 run(const VersionU8& v, const PlaneU8& src, const Case& c, int type, void* work,
            int pad) {
  PlaneU8 dst(c.dw, c.dh, c.dw + pad);
  v.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ZRK_SIZE{c.dw, c.dh}, type,
       work);
  return dst;
}

PlaneU8 fresh(const VersionU8& v, const PlaneU8& src, const Case& c, int type, int pad) {
  GuardBuffer work = work_u8(src.size(), ZRK_SIZE{c.dw, c.dh});
  return run(v, src, c, type, work.data(), pad);
}

::testing::AssertionResult same(const PlaneU8& a, const PlaneU8& b) {
  return zrk_test::planes_equal(a.clone_mat(), b.clone_mat());
}

TEST(ResizeReuse, RepeatedCallsGiveTheBytesOfAFreshBuffer) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  for (const auto& v : vector_versions())
    for (const auto& c : kCases)
      for (int type : kTypes)
        for (int pad : {0, 13}) {
          const PlaneU8 src = source(c, pad);
          const PlaneU8 want = fresh(v, src, c, type, pad);
          GuardBuffer work = work_u8(src.size(), ZRK_SIZE{c.dw, c.dh});
          for (int call = 0; call < 2; ++call)
            ASSERT_TRUE(same(run(v, src, c, type, work.data(), pad), want))
                << v.name << " call " << call << " filter " << type << " pad " << pad << " "
                << size_name(src.size(), ZRK_SIZE{c.dw, c.dh});
        }
}

// One buffer, large enough for every case, passes through every size, filter
// and road twice over; the tables left by one call are never taken for
// another's.
TEST(ResizeReuse, OneBufferSharedBySizesFiltersAndRoads) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  const auto versions = vector_versions();
  uint64_t most = 0;
  for (const auto& c : kCases) {
    const uint64_t b = mem_size_u8(ZRK_SIZE{c.sw, c.sh}, ZRK_SIZE{c.dw, c.dh});
    most = b > most ? b : most;
  }
  GuardBuffer shared(most);
  for (int round = 0; round < 2; ++round)
    for (const auto& c : kCases)
      for (int type : kTypes)
        for (size_t k = 0; k < versions.size(); k += 3) {
          // Same size and filter on two roads in a row, then the next filter.
          for (size_t i = k; i < k + 2 && i < versions.size(); ++i) {
            const auto& v = versions[i];
            const PlaneU8 src = source(c, 0);
            ASSERT_TRUE(same(run(v, src, c, type, shared.data(), 0), fresh(v, src, c, type, 0)))
                << v.name << " round " << round << " filter " << type << " "
                << size_name(src.size(), ZRK_SIZE{c.dw, c.dh});
          }
        }
}

ZRKUTIL_RESIZE_WORK layout(const PlaneU8& src, ZRK_SIZE ds, void* work) {
  ZRKUTIL_RESIZE_WORK w;
  zrkutil_resize_layout_u8(src.size(), ds, work, &w);
  return w;
}

template <typename T>
void fill(T* p, size_t n, T v) {
  for (size_t i = 0; i < n; ++i) p[i] = v;
}

// Between two calls of one size the caller writes into the table regions, or
// hands the buffer to the scalar member or the float member of the same
// sizes, which lay their own tables there: the next call builds again.
TEST(ResizeReuse, TablesChangedBetweenCallsAreBuiltAgain) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  struct Change {
    const char* name;
    void (*apply)(const PlaneU8& src, ZRK_SIZE ds, int type, void* work);
  };
  // The first entries of a table: the taps of its first outputs.
  constexpr size_t kEntries = 64;
  const Change changes[] = {
      {"horizontal indices",
       [](const PlaneU8& s, ZRK_SIZE d, int, void* w) {
         fill<int32_t>(layout(s, d, w).index, kEntries, 0);
       }},
      {"horizontal weights",
       [](const PlaneU8& s, ZRK_SIZE d, int, void* w) {
         fill<float>(layout(s, d, w).weight, kEntries, 0.375f);
       }},
      {"vertical indices",
       [](const PlaneU8& s, ZRK_SIZE d, int, void* w) {
         fill<int32_t>(layout(s, d, w).scratch_index, kEntries, 0);
       }},
      {"vertical weights",
       [](const PlaneU8& s, ZRK_SIZE d, int, void* w) {
         fill<float>(layout(s, d, w).scratch_weight, kEntries, 0.375f);
       }},
      {"whole buffer",
       [](const PlaneU8& s, ZRK_SIZE d, int, void* w) {
         memset(w, 0x3C, (size_t)mem_size_u8(s.size(), d));
       }},
      {"scalar member",
       [](const PlaneU8& s, ZRK_SIZE d, int type, void* w) {
         PlaneU8 out(d.width, d.height, d.width);
         zrkutil_resize_u8(s.data(), s.pitch(), s.size(), out.data(), out.pitch(), d, type, w);
       }},
      {"float member",
       [](const PlaneU8& s, ZRK_SIZE d, int type, void* w) {
         Plane<float> in(s.width(), s.height()), out(d.width, d.height);
         for (int y = 0; y < s.height(); ++y)
           for (int x = 0; x < s.width(); ++x) in.at(x, y) = (float)(255 - s.at(x, y));
         zrkutil_resize_f32(in.data(), in.pitch(), in.size(), out.data(), out.pitch(), d, type, w);
       }},
  };
  for (const auto& v : vector_versions())
    for (const Case& c : {Case{200, 60, 100, 30}, Case{150, 90, 50, 30}, Case{97, 201, 1000, 13}})
      for (int type : {ZRK_RESIZE_LINEAR, ZRK_RESIZE_CUBIC})
        for (const auto& change : changes) {
          const ZRK_SIZE ds{c.dw, c.dh};
          const PlaneU8 src = source(c, 3);
          const PlaneU8 want = fresh(v, src, c, type, 3);
          GuardBuffer work = work_u8(src.size(), ds);
          run(v, src, c, type, work.data(), 3);
          change.apply(src, ds, type, work.data());
          ASSERT_TRUE(same(run(v, src, c, type, work.data(), 3), want))
              << v.name << " after a change of the " << change.name << ", filter " << type << " "
              << size_name(src.size(), ds);
        }
}

}  // namespace
