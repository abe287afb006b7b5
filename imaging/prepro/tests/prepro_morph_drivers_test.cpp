// SIMD-road dilation and erosion: the running maximum and minimum passes
// against a brute-force windowed extreme, the offset-table pass against the
// general pass, and the drivers against the general routine, on both levels,
// single-threaded and on a pool. Planes sit in a frame that the routines must
// neither read (it holds the value that would win) nor write, and end right
// before a guard page.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "testkit/morph_test_util.h"
#include "imaging/prepro/prepro_morph_simd.h"
#include "support/cpu/zrk_cpu.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using namespace zrkprepro;

// Common signature of the row, column and merge passes: source and pitch, destination and pitch,
// ROI size, kernel size, scratch. Because the single-thread and _mt forms share it, check_pass can
// choose between them in one conditional expression and the degenerate test can loop over them.
typedef void (*LineFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE,
                       const ZRKPREPRO_MORPH_SCRATCH*);
// A driver takes the pool first and the thread count last. StFn has neither, which is why
// run_driver needs a separate flag for that form.
typedef void (*DriverFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                         const ZRKPREPRO_STREL_DESC*, void*, int32_t);
typedef void (*StFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                     const ZRKPREPRO_STREL_DESC*, void*);
// The element arrives both as kernel size with anchor and as its offset list. The pool and thread
// count of the _mt form travel in the scratch record, so the single-thread form can be handed a
// null one.
typedef void (*ProfileFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE,
                          ZRK_POINT, const ZRKPREPRO_OFFSET_LIST*, const ZRKPREPRO_MORPH_SCRATCH*);
// A band has no scratch argument; its last two arguments are the first row and the row after the
// last.
typedef void (*BandFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE, ZRK_POINT,
                       const ZRKPREPRO_OFFSET_LIST*, int32_t, int32_t);

// One operation on one instruction level: the routines under test next to the facts the expected
// result is built from. The tests loop over these records, so a check written once covers erosion
// and dilation on both levels.
struct Family {
  const char* name;
  bool erode;
  bool avx2;
  DriverFn driver;
  StFn st;
  ProfileFn profile, profile_mt;
  BandFn top, middle, bottom;
  LineFn rows, cols, merge, rows_mt, cols_mt, merge_mt;
  // Pixels in one vector register, 32 bytes for AVX2 and 16 for SSE. Test widths sit just below,
  // at and just above multiples of it, where full vectors meet the leftover tail.
  int lanes() const { return avx2 ? 32 : 16; }
  // The extreme that no other pixel can beat. As the frame around a plane it turns a single stray
  // read into a wrong output pixel.
  uint8_t winner() const { return erode ? 0 : 255; }
  uint8_t pick(uint8_t a, uint8_t b) const { return erode ? std::min(a, b) : std::max(a, b); }
  // Window pixels ahead of the position.
  int before(int k) const { return erode ? (k - 1) / 2 : k / 2; }
};

// The family list hands op and lvl over as bare words. Pasting them behind ZRK_TEST_ selects one
// of these macros, so erode with avx2 fills the two flags of a record with true and true.
#define ZRK_TEST_erode true
#define ZRK_TEST_dilate false
#define ZRK_TEST_avx2 true
#define ZRK_TEST_sse false
// The initialisers match the members of Family by position alone. Many neighbours share a type, so
// swapping two of them, say rows and cols, would still compile and show up only as failing tests.
const Family kFamilies[] = {
#define ZRK_TEST_FAMILY(op, ext, lvl)                                                        \
  {#op "_" #lvl,                                                                             \
   ZRK_TEST_##op,                                                                            \
   ZRK_TEST_##lvl,                                                                           \
   zrkprepro_##op##_##lvl,                                                                   \
   zrkprepro_##op##_##lvl##_st,                                                              \
   zrkprepro_##op##_profile_##lvl,                                                           \
   zrkprepro_##op##_profile_##lvl##_mt,                                                      \
   zrkprepro_##op##_profile_top_##lvl,                                                       \
   zrkprepro_##op##_profile_middle_##lvl,                                                    \
   zrkprepro_##op##_profile_bottom_##lvl,                                                    \
   zrkprepro_##ext##_rows_##lvl,                                                             \
   zrkprepro_##ext##_cols_##lvl,                                                             \
   zrkprepro_##ext##_cols_merge_##lvl,                                                       \
   zrkprepro_##ext##_rows_##lvl##_mt,                                                        \
   zrkprepro_##ext##_cols_##lvl##_mt,                                                        \
   zrkprepro_##ext##_cols_merge_##lvl##_mt},
    ZRKPREPRO_MORPH_SIMD_FAMILIES(ZRK_TEST_FAMILY)
#undef ZRK_TEST_FAMILY
};

// Families the processor cannot execute have to be skipped, since calling them would stop the test
// program with an illegal instruction. Both levels start at 0, so a query that leaves its output
// alone counts as no support.
bool cpu_runs(const Family& f) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return f.avx2 ? avx >= 2 : sse >= 6;
}

// One pool for every test. The thread count of a call sets the split (up to
// 15 chunks); four workers take the chunks, which keeps the machine free.
ZRKTHREAD_HANDLE pool() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // handle stays valid across tests and no threads start if no test asks for them.
  static morph_test::Pool workers(4);
  return workers.get();
}

// A w x h ROI at (m, m) of a plane whose pitch adds 5 bytes, so that the ROI's
// last pixel is the byte before the guard page; everything else holds `frame`.
class Framed {
 public:
  // The frame is m rows above and m columns to the left; on the right it is the 5 padding bytes of
  // the pitch. For a 40 x 30 ROI and m = 3 the plane is 43 x 33 with pitch 48.
  Framed(int w, int h, uint8_t frame, int m = 3)
      : w_(w), h_(h), m_(m), frame_(frame), plane_(w + m, h + m, w + m + 5) {
    // Fills the padding between rows as well, but stops at the last pixel, because the byte after
    // it belongs to the guard page.
    memset(plane_.data(), frame, span());
  }
  uint8_t* roi() { return plane_.row(m_) + m_; }
  int pitch() const { return plane_.pitch(); }
  ZRK_SIZE size() const { return {w_, h_}; }
  uint8_t& at(int x, int y) { return roi()[(ptrdiff_t)y * pitch() + x]; }
  // A linear congruential generator on wrapping 32-bit arithmetic, so a seed gives the same plane
  // on every run. The low 8 bits are shifted out because they repeat after short periods. Both
  // ends are included: lo 1 and hi 255 take the remainder by 255, 0 to 254, and add 1.
  void randomize(uint32_t seed, int lo, int hi) {
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        s = s * 1664525u + 1013904223u;
        at(x, y) = (uint8_t)(lo + (int)((s >> 8) % (uint32_t)(hi - lo + 1)));
      }
  }
  // Packs the rows without padding, so pixel (x, y) is at y * w + x. window_ref and same index
  // their vectors on that assumption.
  std::vector<uint8_t> values() {
    std::vector<uint8_t> v((size_t)w_ * h_);
    for (int y = 0; y < h_; ++y) memcpy(&v[(size_t)y * w_], roi() + (ptrdiff_t)y * pitch(), w_);
    return v;
  }
  // Every byte outside the ROI still holds the frame value.
  bool frame_intact() {
    const uint8_t* p = plane_.data();
    const uint8_t* r = roi();
    // Classifies a byte by its offset from the first ROI pixel. With pitch 48 and width 40, the
    // byte just left of ROI row 1 has offset 47, which gives row 0 and column 47; the column is
    // past 40, so the byte counts as frame.
    for (size_t i = 0; i < span(); ++i) {
      const ptrdiff_t off = (p + i) - r;
      // Integer division rounds toward zero, so offset -1 would land in row 0. Bytes ahead of the
      // ROI are therefore set apart before dividing.
      const ptrdiff_t y = off >= 0 ? off / pitch() : -1, x = off >= 0 ? off % pitch() : -1;
      const bool inside = off >= 0 && y < h_ && x < w_;
      if (!inside && p[i] != frame_) return false;
    }
    return true;
  }

 private:
  // The last row counts without its padding. For 40 x 30 with m = 3 that is 32 * 48 + 43 = 1579
  // bytes; a full 33 rows of 48 would run into the guard page.
  size_t span() const { return (size_t)(h_ + m_ - 1) * plane_.pitch() + (w_ + m_); }
  int w_, h_, m_;
  uint8_t frame_;
  zrk_test::PlaneU8 plane_;
};

// Source values never equal the winner, so a frame pixel read shows up.
void fill_source(Framed& p, const Family& f, uint32_t seed) {
  // Erosion draws from 1 to 255 because its winner is 0; dilation draws from 0 to 254 because its
  // winner is 255.
  if (f.erode)
    p.randomize(seed, 1, 255);
  else
    p.randomize(seed, 0, 254);
}

// Brute-force extreme over the window of length k, along rows or columns.
std::vector<uint8_t> window_ref(const Family& f, const std::vector<uint8_t>& s, int w, int h,
                                int k, bool along_rows) {
  std::vector<uint8_t> out(s.size());
  // Splits the other k - 1 window pixels around the position. For k = 4 dilation looks 2 back and
  // 1 ahead, erosion 1 back and 2 ahead, because dilation reads the element reflected. Odd lengths
  // split evenly for both.
  const int lo = f.before(k), hi = k - 1 - lo;
  const int n = along_rows ? w : h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = along_rows ? x : y;
      // Starts from the neutral value, which the first pixel read replaces or equals.
      uint8_t v = f.erode ? 255 : 0;
      // Cutting the window at the line's ends gives the same extreme as repeating the border
      // pixel: a window that sticks out still contains the end pixel, and repeating a value
      // changes neither minimum nor maximum.
      for (int q = std::max(0, p - lo); q <= std::min(n - 1, p + hi); ++q)
        v = f.pick(v, along_rows ? s[(size_t)y * w + q] : s[(size_t)q * w + x]);
      out[(size_t)y * w + x] = v;
    }
  return out;
}

::testing::AssertionResult same(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                int w) {
  // The loop length comes from want, so got must hold at least as many values. The width w serves
  // to turn the index back into a column and row for the message.
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "first difference at (" << i % w << ", " << i / w
                                           << "): " << (int)got[i] << " vs " << (int)want[i];
  return ::testing::AssertionSuccess();
}

// G and H planes of exactly the bytes a pass may use.
struct RunAreas {
  // Two separate buffers, so that running past the end of either one hits its own guard page
  // instead of spilling into the other.
  zrk_test::GuardBuffer g, h;
  ZRKPREPRO_MORPH_SCRATCH s;
  RunAreas(size_t bytes, ZRKTHREAD_HANDLE pool, int32_t threads) : g(bytes), h(bytes) {
    // The first and fourth areas stay null, since the run passes are given G and H alone. A pass
    // that used another area would fault here.
    s = {nullptr, g.data(), h.data(), nullptr, threads, pool};
  }
};

// With pool false a null handle is passed, whatever the count says. check_pass takes the _mt form
// as soon as there is a pool or the count is not 1.
struct Threads {
  bool pool;
  int32_t threads;
};
// Single-thread forms first (index 0), then the _mt forms at 2 .. 15 threads,
// and the counts that must stay on the calling thread.
std::vector<Threads> thread_variants() {
  std::vector<Threads> v = {{false, 1}};
  for (int t = 2; t <= 15; ++t) v.push_back({true, t});
  v.push_back({false, 4});
  v.push_back({true, -3});
  v.push_back({true, 1});
  return v;
}

// Lengths around the block structure of a line of n pixels. For n = 24 the divisors 2, 3, 4, 8 and
// 12 are taken with their successors; 6 is dropped, as it is above 4 and 3 * 6 is below 24. The
// result is 1, 2, 3, 4, 5, 8, 9, 12, 13, 24, 25, 51.
std::vector<int> lengths_for(int n) {
  std::vector<int> k = {1, 2, 3, 4, 5, 8, n, n + 1, 2 * n + 3};
  for (int d = 2; d <= n / 2; ++d) {
    if (n % d == 0 && (d <= 4 || d * 3 >= n)) {
      k.push_back(d);
      k.push_back(d + 1);
    }
  }
  // std::unique removes neighbouring duplicates only, so the list has to be sorted first.
  std::sort(k.begin(), k.end());
  k.erase(std::unique(k.begin(), k.end()), k.end());
  return k;
}

// RowsInPlace is the row pass with one plane as source and destination. Merge is the column pass
// that also keeps the better of its result and what the destination held before.
enum class Pass { Rows, RowsInPlace, Cols, Merge };

// Runs one pass on a fresh pair of planes and compares it with window_ref. A failed ASSERT here
// leaves this function but not the test, so the callers ask HasFatalFailure after each call.
void check_pass(const Family& f, Pass pass, int w, int h, int k, const Threads& t) {
  SCOPED_TRACE(::testing::Message() << f.name << " pass " << (int)pass << " " << w << "x" << h
                                    << " k " << k << " threads " << t.threads << " pool "
                                    << t.pool);
  const bool rows = pass == Pass::Rows || pass == Pass::RowsInPlace;
  const bool mt = t.pool || t.threads != 1;
  // The destination has the winner as its frame too, because the merge pass reads the destination
  // and a read outside the ROI has to show there as well.
  Framed src(w, h, f.winner()), dst(w, h, f.winner());
  // Seeds computed from the case itself make a failure repeatable, and the two different formulas
  // keep source and destination from holding the same pattern.
  fill_source(src, f, (uint32_t)(w * 131 + h * 7 + k));
  fill_source(dst, f, (uint32_t)(w + h * 31 + k * 3));
  // Both snapshots must be taken before the call: s because the in-place pass overwrites its
  // source, before because the merge result depends on the old destination.
  const std::vector<uint8_t> s = src.values(), before = dst.values();
  // The single-thread row pass uses one line of G and H.
  const size_t area = rows && !mt ? (size_t)w : (size_t)w * h;
  RunAreas a(area, t.pool ? pool() : nullptr, t.threads);
  // The other side of the kernel is 3 although the reference ignores it. A pass that looked at the
  // wrong side would disagree for lengths other than 3.
  const ZRK_SIZE kernel = rows ? ZRK_SIZE{k, 3} : ZRK_SIZE{3, k};
  std::vector<uint8_t> want = window_ref(f, s, w, h, k, rows);
  switch (pass) {
    case Pass::Rows:
      (mt ? f.rows_mt : f.rows)(src.roi(), src.pitch(), dst.roi(), dst.pitch(), src.size(), kernel,
                                &a.s);
      break;
    case Pass::RowsInPlace:
      (mt ? f.rows_mt : f.rows)(src.roi(), src.pitch(), src.roi(), src.pitch(), src.size(), kernel,
                                &a.s);
      break;
    case Pass::Cols:
      (mt ? f.cols_mt : f.cols)(src.roi(), src.pitch(), dst.roi(), dst.pitch(), src.size(), kernel,
                                &a.s);
      break;
    case Pass::Merge:
      (mt ? f.merge_mt : f.merge)(src.roi(), src.pitch(), dst.roi(), dst.pitch(), src.size(),
                                  kernel, &a.s);
      // The merge result is the windowed extreme combined with the old destination pixel, so the
      // expectation is folded the same way.
      for (size_t i = 0; i < want.size(); ++i) want[i] = f.pick(want[i], before[i]);
      break;
  }
  Framed& out = pass == Pass::RowsInPlace ? src : dst;
  ASSERT_TRUE(same(out.values(), want, w));
  ASSERT_TRUE(src.frame_intact());
  ASSERT_TRUE(dst.frame_intact());
  if (pass != Pass::RowsInPlace) {
    ASSERT_TRUE(same(src.values(), s, w));
  }
}

// Five rows are enough here because rows are independent; the widths put the end of the line
// before, at and behind the vector boundaries.
TEST(MorphDriversRuns, RowPassesMatchTheWindowedExtreme) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    const int L = f.lanes();
    for (int w : {1, 2, L - 1, L, L + 1, 2 * L - 1, 2 * L + 3, 3 * L, 3 * L + 5})
      for (int k : lengths_for(w))
        for (const Threads& t : thread_variants())
          for (Pass p : {Pass::Rows, Pass::RowsInPlace}) {
            check_pass(f, p, w, 5, k, t);
            if (HasFatalFailure()) return;
          }
  }
}

// Wide lines under windows between the lane width and the line: every
// power-of-two step of the row pass, both pairs at and off a power of two,
// windows one pixel short of, equal to and past the line.
TEST(MorphDriversRuns, WideRowsUnderMidWindowsMatchTheWindowedExtreme) {
  // Four threads over three rows also makes the split meet fewer rows than threads.
  const Threads one = {false, 1}, four = {true, 4};
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    for (int w : {257, 1000})
      for (int k : {6, 7, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 127, 128, 129, 200, w - 1, w,
                    w + 1, 2 * w - 1, 2 * w})
        for (const Threads& t : {one, four})
          for (Pass p : {Pass::Rows, Pass::RowsInPlace}) {
            check_pass(f, p, w, 3, k, t);
            if (HasFatalFailure()) return;
          }
  }
}

// Heights 24 and 36 have many divisors for the block lengths, while 7 and 17 are prime and leave
// only the fixed lengths of lengths_for.
TEST(MorphDriversRuns, ColumnPassesMatchTheWindowedExtreme) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    const int L = f.lanes();
    for (int w : {1, L - 1, L, 2 * L + 3, 3 * L + 5})
      for (int h : {1, 2, 7, 17, 24, 36})
        for (int k : lengths_for(h))
          for (const Threads& t : thread_variants())
            for (Pass p : {Pass::Cols, Pass::Merge}) {
              check_pass(f, p, w, h, k, t);
              if (HasFatalFailure()) return;
            }
  }
}

// Empty sizes, window lengths below 1 and missing areas write nothing.
TEST(MorphDriversRuns, DegenerateArgumentsWriteNothing) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    Framed src(40, 30, f.winner()), dst(40, 30, f.winner());
    fill_source(src, f, 3);
    fill_source(dst, f, 4);
    const std::vector<uint8_t> before = dst.values();
    // Sized for the full 40 x 30 planes, so that the refused argument is the sole reason for a
    // call to write nothing.
    RunAreas a((size_t)40 * 30, pool(), 4);
    // In order, the five calls pass a zero kernel, a zero width, a negative height, no scratch and
    // no source.
    for (LineFn fn : {f.rows, f.cols, f.merge, f.rows_mt, f.cols_mt, f.merge_mt}) {
      fn(src.roi(), src.pitch(), dst.roi(), dst.pitch(), {40, 30}, {0, 0}, &a.s);
      fn(src.roi(), src.pitch(), dst.roi(), dst.pitch(), {0, 30}, {3, 3}, &a.s);
      fn(src.roi(), src.pitch(), dst.roi(), dst.pitch(), {40, -1}, {3, 3}, &a.s);
      fn(src.roi(), src.pitch(), dst.roi(), dst.pitch(), {40, 30}, {3, 3}, nullptr);
      fn(nullptr, src.pitch(), dst.roi(), dst.pitch(), {40, 30}, {3, 3}, &a.s);
    }
    EXPECT_TRUE(same(dst.values(), before, 40)) << f.name;
    EXPECT_TRUE(dst.frame_intact());
  }
}

// ---- offset-table pass ------------------------------------------------------------------

struct Element {
  // Shape 0 is the full rectangle, 1 the profile and 2 the cross.
  int shape, kw, kh;
};

// The table of an element as the pass by shape lists it.
struct Table {
  // block is the storage the list is built in, so it has to live and stay in place as long as list
  // is used.
  std::vector<uint8_t> element, block;
  ZRKPREPRO_OFFSET_LIST* list = nullptr;
  ZRK_POINT anchor{};
  Table(int shape, int kw, int kh) : element((size_t)kw * kh) {
    zrkprepro_make_strel(element.data(), shape, {kw, kh}, &anchor);
    uint32_t bytes = 0;
    EXPECT_EQ(ZRK_OK, zrkprepro_strel_table_size({kw, kh}, &bytes));
    // The 128 extra bytes leave room to move the start up to the next boundary. A start 48 bytes
    // past a boundary moves by 80, and one already on it moves by 0.
    block.resize(bytes + 128);
    // The builder wants a 128-aligned block.
    void* p = block.data() + (128 - (uintptr_t)block.data() % 128) % 128;
    EXPECT_EQ(ZRK_OK, zrkprepro_strel_table_nonzero(element.data(), {kw, kh}, anchor, p, &list));
  }
};

// The reference is the general pass over packed copies; the single-thread form, the pooled form
// and the three bands must then each give the same bytes for the full height.
TEST(MorphDriversProfile, PassBandsAndPoolMatchTheGeneralPass) {
  const Element elements[] = {{1, 5, 5}, {1, 4, 4}, {1, 9, 7}, {1, 3, 1}, {1, 1, 6},
                              {2, 6, 3}, {0, 2, 2}, {1, 11, 11}, {1, 13, 5}};
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    const int L = f.lanes();
    for (const Element& e : elements) {
      Table t(e.shape, e.kw, e.kh);
      ASSERT_NE(nullptr, t.list);
      for (int w : {1, 2, L - 1, L, L + 1, L + e.kw - 2, 2 * L + 3, 3 * L + 5})
        for (int h : {1, 3, 9, 20}) {
          SCOPED_TRACE(::testing::Message() << f.name << " shape " << e.shape << " " << e.kw
                                            << "x" << e.kh << " roi " << w << "x" << h);
          Framed src(w, h, f.winner());
          fill_source(src, f, (uint32_t)(w * 17 + h));
          std::vector<uint8_t> ref((size_t)w * h);
          (f.erode ? zrkprepro_grey_erode_pass : zrkprepro_grey_dilate_pass)(
              src.values().data(), w, ref.data(), w, src.size(), t.list, 0, h);
          const ZRK_SIZE k = {e.kw, e.kh};
          // Each call gets a new destination filled with 0x5A, so neither an earlier result nor an
          // untouched pixel can easily pass for a correct one.
          auto run = [&](auto call) {
            Framed dst(w, h, 0x5A);
            call(dst);
            EXPECT_TRUE(same(dst.values(), ref, w));
            EXPECT_TRUE(dst.frame_intact());
          };
          run([&](Framed& d) {
            f.profile(src.roi(), src.pitch(), d.roi(), d.pitch(), src.size(), k, t.anchor, t.list,
                      nullptr);
          });
          for (int threads : {2, 7, 15}) {
            // The areas are null: the pooled form gets just the thread count and the pool through
            // this record.
            ZRKPREPRO_MORPH_SCRATCH a = {nullptr, nullptr, nullptr, nullptr, threads, pool()};
            run([&](Framed& d) {
              f.profile_mt(src.roi(), src.pitch(), d.roi(), d.pitch(), src.size(), k, t.anchor,
                           t.list, &a);
            });
          }
          // Every band is exact over any rows, whatever the element reaches.
          for (BandFn band : {f.top, f.middle, f.bottom})
            run([&](Framed& d) {
              band(src.roi(), src.pitch(), d.roi(), d.pitch(), src.size(), k, t.anchor, t.list, 0,
                   h);
            });
          ASSERT_TRUE(src.frame_intact());
        }
    }
  }
}

// ---- drivers ----------------------------------------------------------------------------

uint64_t round128(uint64_t v) { return (v + 127) / 128 * 128; }

// T, G and H planes and the element's table, nothing more.
uint64_t driver_scratch(ZRK_SIZE size, int kw, int kh) {
  // For 64 x 20 one plane is 1280 bytes, already a multiple of 128, so the total is 3840 plus the
  // table.
  uint32_t table = 0;
  EXPECT_EQ(ZRK_OK, zrkprepro_strel_table_size({kw, kh}, &table));
  return 3 * round128((uint64_t)size.width * size.height) + table;
}

// d points into element, so a copied Desc would still refer to the bytes of the one it was copied
// from. The callers pass it by reference.
struct Desc {
  std::vector<uint8_t> element;
  ZRKPREPRO_STREL_DESC d;
  Desc(int shape, int kw, int kh, int iterations) : element((size_t)kw * kh) {
    ZRK_POINT a;
    zrkprepro_make_strel(element.data(), shape, {kw, kh}, &a);
    d = {element.data(), kw, kh, a.x, a.y, shape, iterations};
  }
};

// Scratch at a 128-byte boundary whose end is the guard page.
struct Scratch {
  // Rounding the size up keeps the aligned start and the end at the guard page compatible: 3841
  // bytes become 3968.
  zrk_test::GuardBuffer buf;
  explicit Scratch(uint64_t bytes) : buf((size_t)round128(bytes), 128) {}
  void* get() { return buf.data(); }
};

// The general routine's result, n passes.
std::vector<uint8_t> general(const Family& f, Framed& src, const Desc& desc) {
  const ZRK_SIZE size = src.size();
  std::vector<uint8_t> out((size_t)size.width * size.height);
  Scratch s(driver_scratch(size, desc.d.kernel_w, desc.d.kernel_h));
  ZRKPREPRO_STREL_DESC d = desc.d;
  // A descriptor with 0 iterations is raised to one pass here, so this reference does not describe
  // the copy that the drivers make for 0.
  d.iterations = std::max(d.iterations, 1);
  (f.erode ? zrkprepro_grey_erode : zrkprepro_grey_dilate)(src.roi(), src.pitch(), out.data(),
                                                           size.width, size, &d, s.get());
  return out;
}

// Runs the driver, or its _st form when st is set, into a framed plane and returns the packed
// pixels. The _st form ignores pool and threads.
std::vector<uint8_t> run_driver(const Family& f, Framed& src, const Desc& desc,
                                ZRKTHREAD_HANDLE pool, int32_t threads, bool st = false) {
  Framed dst(src.size().width, src.size().height, 0x5A);
  Scratch s(driver_scratch(src.size(), desc.d.kernel_w, desc.d.kernel_h));
  if (st)
    f.st(src.roi(), src.pitch(), dst.roi(), dst.pitch(), src.size(), &desc.d, s.get());
  else
    f.driver(pool, src.roi(), src.pitch(), dst.roi(), dst.pitch(), src.size(), &desc.d, s.get(),
             threads);
  EXPECT_TRUE(dst.frame_intact());
  return dst.values();
}

TEST(MorphDrivers, EveryShapeSizeAndIterationMatchesTheGeneralRoutine) {
  const Element elements[] = {{0, 1, 1},  {0, 2, 2}, {0, 3, 3},   {0, 4, 4},   {0, 5, 3},
                              {0, 6, 5},  {0, 7, 7}, {0, 8, 1},   {0, 1, 9},   {0, 13, 13},
                              {0, 15, 15}, {0, 12, 7}, {2, 3, 3}, {2, 4, 4},   {2, 5, 5},
                              {2, 6, 3},  {2, 11, 11}, {2, 15, 15}, {2, 1, 7}, {1, 3, 3},
                              {0, 17, 17}, {2, 17, 17},
                              {1, 5, 5},  {1, 4, 6}, {1, 9, 9},   {1, 14, 13}, {1, 1, 1}};
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    const int L = f.lanes();
    // The sizes put one side or both at the lane count or one past it. In 64 x 20 the height is
    // below the 32 lanes of AVX2 but above the 16 of SSE.
    const ZRK_SIZE rois[] = {{L, 100}, {L + 1, 100}, {100, L + 1}, {L + 1, L + 1}, {64, 20}};
    for (const ZRK_SIZE& roi : rois) {
      Framed src(roi.width, roi.height, f.winner());
      fill_source(src, f, (uint32_t)(roi.width * 3 + roi.height));
      for (const Element& e : elements)
        for (int n = 1; n <= 4; ++n) {
          SCOPED_TRACE(::testing::Message() << f.name << " roi " << roi.width << "x" << roi.height
                                            << " shape " << e.shape << " " << e.kw << "x" << e.kh
                                            << " n " << n);
          const Desc desc(e.shape, e.kw, e.kh, n);
          // Computed once per case and compared with four runs: no pool, the _st form, and the
          // pool with 3 and with 15 threads.
          const std::vector<uint8_t> want = general(f, src, desc);
          ASSERT_TRUE(same(run_driver(f, src, desc, nullptr, 1), want, roi.width));
          ASSERT_TRUE(same(run_driver(f, src, desc, nullptr, 1, true), want, roi.width));
          for (int threads : {3, 15})
            ASSERT_TRUE(same(run_driver(f, src, desc, pool(), threads), want, roi.width));
          ASSERT_TRUE(src.frame_intact());
        }
    }
  }
}

// 64 x 20 with a 5 x 5 element: 16 threads stay on the calling thread
// (16 + 5 > 20), 15 take the pool; the bytes are the same.
TEST(MorphDrivers, PoolChoiceAtTheHeightLimitKeepsTheResult) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f) || f.avx2) continue;  // 20 rows take the general routine on AVX2
    Framed src(64, 20, f.winner());
    fill_source(src, f, 5);
    for (int shape = 0; shape <= 2; ++shape) {
      const Desc desc(shape, 5, 5, 3);
      const std::vector<uint8_t> want = general(f, src, desc);
      // The counts -2 and 0 are passed together with a live pool and must not change the bytes
      // either.
      for (int threads : {15, 16, -2, 0})
        EXPECT_TRUE(same(run_driver(f, src, desc, pool(), threads), want, 64))
            << f.name << " shape " << shape << " threads " << threads;
    }
  }
}

TEST(MorphDrivers, EvenWindowsSitAsTheGeneralRoutinesPlaceThem) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    // 40 rows: the SIMD passes on both levels.
    Framed src(64, 40, f.winner());
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) src.at(x, y) = f.erode ? 200 : 10;
    // One winning column on a flat plane, so the columns that change show directly where the
    // window sits.
    for (int y = 0; y < 40; ++y) src.at(20, y) = f.erode ? 3 : 250;
    for (int shape : {0, 2}) {
      // With height 1 the rectangle and the cross are the same four pixels, so both shapes share
      // one expectation.
      const Desc desc(shape, 4, 1, 1);
      const std::vector<uint8_t> got = run_driver(f, src, desc, nullptr, 1);
      // Dilation lights 19 .. 22, erosion darkens 18 .. 21.
      const int first = f.erode ? 18 : 19;
      // Dilation reads x - 2 to x + 1 and so meets column 20 for x from 19 to 22. Erosion reads x
      // - 1 to x + 2 and meets it for x from 18 to 21.
      for (int x = 0; x < 64; ++x)
        EXPECT_EQ(x >= first && x <= first + 3, got[(size_t)7 * 64 + x] == (f.erode ? 3 : 250))
            << f.name << " shape " << shape << " column " << x;
    }
  }
}

TEST(MorphDrivers, IterationIdentities) {
  for (const Family& f : kFamilies) {
    if (!cpu_runs(f)) continue;
    Framed src(70, 50, f.winner());
    fill_source(src, f, 77);
    SCOPED_TRACE(f.name);
    // 15 x 15 rectangle = 3 x 3 rectangle seven times.
    EXPECT_TRUE(same(run_driver(f, src, Desc(0, 15, 15, 1), nullptr, 1),
                     run_driver(f, src, Desc(0, 3, 3, 7), nullptr, 1), 70));
    // Same identity on the pool: each 3 x 3 pass widens the reach by one pixel per side, so seven
    // passes give 1 + 2 * 7 = 15.
    EXPECT_TRUE(same(run_driver(f, src, Desc(0, 15, 15, 1), pool(), 6),
                     run_driver(f, src, Desc(0, 3, 3, 7), pool(), 6), 70));
    // The 3 x 3 profile is the 3 x 3 cross.
    EXPECT_TRUE(same(run_driver(f, src, Desc(1, 3, 3, 2), nullptr, 1),
                     run_driver(f, src, Desc(2, 3, 3, 2), nullptr, 1), 70));
    // Iterations 0 copy the ROI.
    EXPECT_TRUE(same(run_driver(f, src, Desc(1, 5, 5, 0), pool(), 4), src.values(), 70));
    EXPECT_TRUE(same(run_driver(f, src, Desc(0, 4, 4, 0), nullptr, 1), src.values(), 70));
  }
}

}  // namespace
