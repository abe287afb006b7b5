// Two handles graded on two threads at once give, byte for byte, the records
// that the same handles give one after the other: nothing a grade depends on
// is shared between handles.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "grading/proc3/symverify_proc3_stage.h"
#include "testkit/proc2_grade_rig.h"
#include "grading/tests/grading_rig.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

using grading_test::Handle;
using zrk_test::DegradeScene;

// A job owns everything a grade reads and is shared read-only by both threads, so GradeAll copies
// whatever the grader writes.
struct Job {
  uint32_t kind = 0;
  zrk_test::GrayImage image;
  ZRK_POINT corner[4];
  int modules = 0;              // Data Matrix side
  std::vector<int32_t> values;  // 1-D: Code 128 symbol values, Code 39 written by the grader
  std::string text;
};

// The record takes whole pixels, so the rendered corners are rounded to the nearest one, in the
// order the quad gives them.
void SetCorners(const zrk_test::CodeQuad& q, ZRK_POINT* c) {
  for (int k = 0; k < 4; ++k) c[k] = ZRK_POINT{(int32_t)lround(q.x[k]), (int32_t)lround(q.y[k])};
}

// A text that cannot be encoded returns the job without its image, and the test asserts a positive
// width before it grades anything.
Job DataMatrixJob(const std::string& text, double px, double angle, double noise, double growth) {
  Job j;
  DegradeScene sc;
  if (!zrk_test::codegen_dm_matrix(text, &sc.matrix)) return j;
  sc.module_w = sc.module_h = px;
  sc.angle = angle;
  sc.quiet = 5;
  sc.noise = noise;
  sc.growth = growth;
  // The seed comes from the text alone, so a job renders the same noise in every run.
  sc.seed = (uint32_t)text.size();
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  j.kind = ZRKSYMBOLVERIFY_KIND_DM;
  j.image = img.image;
  j.modules = sc.matrix.rows;
  SetCorners(img.quad, j.corner);
  return j;
}

// Bars drawn from our own element widths, so that the values match the bars.
Job LinearJob(uint32_t kind, const std::string& text, double px, double noise) {
  // The position of a character in this table is its Code 39 index, 0 to 42. Index 43, just past
  // the end, is the start and stop character.
  static const char kTable39[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  Job j;
  j.kind = kind;
  j.text = text;
  std::vector<int> elements;
  if (kind == ZRKSYMBOLVERIFY_KIND_C128) {
    // Code set B starts with value 104, which also opens the check sum. Each character adds its
    // value times its position from 1: "AB" gives 104 + 1 * 33 + 2 * 34 = 205, and 205 % 103 = 102
    // is the check value. Characters must be printable ASCII, since the value is the code minus
    // 32.
    int sum = 104;
    j.values.push_back(104);
    for (size_t i = 0; i < text.size(); ++i) {
      j.values.push_back(text[i] - 32);
      sum += (int)(i + 1) * (text[i] - 32);
    }
    j.values.push_back(sum % 103);
    j.values.push_back(106);
    for (int32_t v : j.values) {
      const uint8_t* w = symverify_code128_widths(v);
      // The stop pattern 106 has a seventh element, the closing bar, while the other patterns have
      // six.
      for (int k = 0; k < (v == 106 ? 7 : 6); ++k) elements.push_back(w[k]);
    }
  } else {
    std::vector<int> idx{43};
    // Callers pass only characters from the table, because the result of strchr goes straight into
    // the subtraction.
    for (char ch : text) idx.push_back((int)(strchr(kTable39, ch) - kTable39));
    idx.push_back(43);
    for (size_t c = 0; c < idx.size(); ++c) {
      const uint32_t mask = symverify_code39_wide_mask(idx[c]);
      // Bit b of the mask stands for element b, and a set bit makes it three modules wide instead
      // of one.
      for (int b = 0; b < 9; ++b) elements.push_back((mask >> b) & 1u ? 3 : 1);
      // A narrow gap separates two characters, with none after the last. Nine elements plus the
      // gap make ten, so each character again starts on an even index and therefore on a bar.
      if (c + 1 < idx.size()) elements.push_back(1);
    }
    // There is one slot per character plus two for start and stop. The -1 marks them as not yet
    // written, since the grader fills them in.
    j.values.assign(text.size() + 2, -1);
  }
  DegradeScene sc;
  int cols = 0;
  for (int w : elements) cols += w;
  sc.matrix.rows = 12;
  sc.matrix.cols = cols;
  sc.matrix.dark.assign((size_t)12 * cols, 0);
  int at = 0;
  for (size_t e = 0; e < elements.size(); ++e) {
    // Even elements are bars and odd ones spaces, drawn over all 12 rows. at is the column where
    // the current element begins.
    for (int k = 0; k < elements[e]; ++k)
      for (int r = 0; r < 12; ++r) sc.matrix.dark[(size_t)r * cols + at + k] = e % 2 == 0;
    at += elements[e];
  }
  sc.module_w = sc.module_h = px;
  sc.quiet = 12;
  sc.noise = noise;
  sc.samples = 4;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  j.image = img.image;
  SetCorners(img.quad, j.corner);
  return j;
}

// The order is part of the test: the three Data Matrix jobs come first, and entries 0 and 3 are
// the clean symbols whose grade bytes are looked up by offset.
std::vector<Job> Jobs() {
  std::vector<Job> v;
  v.push_back(DataMatrixJob("GRADE ME 2026", 6, 0, 0, 0));
  v.push_back(DataMatrixJob("THREADS", 5, 7, 6, 0));
  v.push_back(DataMatrixJob("0123456789012345678901234567890123456789", 5, -11, 3, 0.6));
  v.push_back(LinearJob(ZRKSYMBOLVERIFY_KIND_C128, "ABCDEFGH", 3, 0));
  v.push_back(LinearJob(ZRKSYMBOLVERIFY_KIND_C128, "TWO HANDLES", 4, 8));
  v.push_back(LinearJob(ZRKSYMBOLVERIFY_KIND_C39, "CODE39", 3, 5));
  v.push_back(LinearJob(ZRKSYMBOLVERIFY_KIND_C39, "THREAD-1", 4, 0));
  return v;
}

// 1-D defaults, set in full so the handle does not depend on create-time values.
void ConfigOneD(void* h) {
  // The position in this table selects the parameter, counted up from 0xE0100, so the last entry
  // goes to 0xE0122. Inserting or dropping a value would shift all those after it.
  const uint32_t defaults[35] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  62, 50, 37,
                                 25, 15, 20, 25, 30, 50, 50, 50, 50, 15, 15, 15,
                                 15, 70, 60, 50, 40, 70, 55, 40, 20, 0,  3};
  ZRKSYMBOLVERIFY_PARAM_LIST list;
  memset(&list, 0, sizeof(list));
  list.count = 35;
  for (uint32_t i = 0; i < 35; ++i) list.pair[i] = {0xE0100 + i, defaults[i]};
  ZRKSYMBOLVERIFY_Config(h, ZRKSYMBOLVERIFY_CFG_LIST, &list, sizeof(list));
}

// Every job through one handle: statuses, grade records and the values the
// grader writes, back to back.
std::vector<uint8_t> GradeAll(void* h, const std::vector<Job>& jobs) {
  // Each job appends its status, then its grade record and, for 1-D, its values. The test walks
  // the bytes by this layout, so both must change together.
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    out.insert(out.end(), b, b + n);
  };
  std::vector<uint8_t> store(sizeof(ZRKSYMBOLVERIFY_CODE_2D));
  for (const Job& j : jobs) {
    ZRK_IMAGE image{};
    image.format = ZRK_IMG_MONO8;
    image.width = j.image.width;
    image.height = j.image.height;
    // Rows are packed without padding, so the pitch equals the width.
    image.pitch[0] = j.image.width;
    // Both threads point at the same pixels, which works only as long as grading just reads the
    // image.
    image.plane[0] = const_cast<uint8_t*>(j.image.pixels.data());
    int32_t st;
    if (j.kind == ZRKSYMBOLVERIFY_KIND_DM) {
      const ZRKSYMBOLVERIFY_PARAM_PAIR pairs[] = {
          {0xE0001, 0}, {0xE0002, (uint32_t)j.modules}, {0xE0003, (uint32_t)j.modules}};
      // These settings stay in the handle, so every Data Matrix job sets its own module count
      // again before it is graded.
      for (const auto& pr : pairs) ZRKSYMBOLVERIFY_Config(h, ZRKSYMBOLVERIFY_CFG_PARAM, &pr, sizeof(pr));
      ZRKSYMBOLVERIFY_CODE_2D* code = (ZRKSYMBOLVERIFY_CODE_2D*)store.data();
      memset(code, 0, sizeof(*code));
      code->kind = ZRKSYMBOLVERIFY_KIND_DM;
      // The size index counts from 1 in steps of two modules: 10 modules give 1 and 16 give 4.
      code->size = (uint32_t)(j.modules - 8) / 2;
      code->region.form = 1;
      for (int k = 0; k < 4; ++k) code->region.shape.corner[k] = j.corner[k];
      ZRKSYMBOLVERIFY_GRADE_2D g;
      // The whole struct is compared, padding included. A fixed fill makes bytes the grader leaves
      // alone equal in every run.
      memset(&g, 0xEE, sizeof(g));
      ZRKSYMBOLVERIFY_PROC_IN in{&image, code, 1, 1, 1, 0};
      ZRKSYMBOLVERIFY_PROC_OUT pout{&g, 0, 0};
      st = ZRKSYMBOLVERIFY_Process(h, 1, &in, sizeof(in), &pout, 16);
      put(&st, sizeof(st));
      put(&g, sizeof(g));
    } else {
      // Writing into the job itself would let the two threads race on one buffer and would carry
      // values over into the next run.
      std::vector<int32_t> values = j.values;  // the grader writes Code 39 values
      ZRKSYMBOLVERIFY_CODE_1D code;
      memset(&code, 0, sizeof(code));
      for (int k = 0; k < 4; ++k) code.region.shape.corner[k] = j.corner[k];
      code.region.form = 1;
      code.kind = j.kind;
      memcpy(code.text, j.text.data(), j.text.size());
      code.values = values.data();
      // Code 128 counts start, check and stop values as well, so "TWO HANDLES" has length 14. Code
      // 39 counts the text only, so "CODE39" has length 6 although values has 8 slots.
      code.length = j.kind == ZRKSYMBOLVERIFY_KIND_C128 ? (int32_t)values.size() : (int32_t)j.text.size();
      ZRKSYMBOLVERIFY_GRADE_1D g;
      memset(&g, 0xEE, sizeof(g));
      ZRKSYMBOLVERIFY_PROC_IN in{&image, &code, 1, 3, 1, 0};
      // The output record for key 3 is 56 bytes, against 16 for key 1. Only its grades pointer is
      // set and the rest stays zero.
      uint8_t out_rec[56];
      memset(out_rec, 0, sizeof(out_rec));
      ((ZRKSYMBOLVERIFY_PROC_OUT*)out_rec)->grades = &g;
      st = ZRKSYMBOLVERIFY_Process(h, 3, &in, sizeof(in), out_rec, 56);
      put(&st, sizeof(st));
      put(&g, sizeof(g));
      put(values.data(), values.size() * sizeof(int32_t));
    }
  }
  return out;
}

TEST(GradingThreads, TwoHandlesAtOnceGradeAsOneAfterTheOther) {
  const std::vector<Job> jobs = Jobs();
  // The handles are created for the largest width and height over all jobs, so one handle can take
  // each image in turn.
  int w = 64, ht = 64;
  for (const Job& j : jobs) {
    ASSERT_GT(j.image.width, 0);
    w = std::max(w, j.image.width);
    ht = std::max(ht, j.image.height);
  }
  Handle a(w, ht, 7), b(w, ht, 7);
  ASSERT_EQ(a.status, ZRK_OK);
  ASSERT_EQ(b.status, ZRK_OK);
  ConfigOneD(a.h);
  ConfigOneD(b.h);

  // The reference comes from one handle with no other thread running. The second handle must match
  // it before any thread starts, so a later mismatch does not come from a plain difference between
  // the handles.
  const std::vector<uint8_t> want = GradeAll(a.h, jobs);
  ASSERT_EQ(GradeAll(b.h, jobs), want);
  // The list is worth comparing: everything graded, clean symbols graded A.
  size_t at = 0;
  for (const Job& j : jobs) {
    int32_t st;
    memcpy(&st, &want[at], sizeof(st));
    EXPECT_EQ(st, ZRK_OK) << j.kind << " " << j.text;
    // The first byte of a grade record is the overall grade, from 0 to 4 with 4 for A. A byte
    // still holding the 0xEE fill would fail the check.
    const uint8_t overall = want[at + sizeof(st)];
    EXPECT_LE(overall, 4);
    // The step repeats the layout written by GradeAll, where only 1-D jobs append their values.
    at += sizeof(st) + (j.kind == ZRKSYMBOLVERIFY_KIND_DM ? sizeof(ZRKSYMBOLVERIFY_GRADE_2D)
                                                          : sizeof(ZRKSYMBOLVERIFY_GRADE_1D) +
                                                                j.values.size() * sizeof(int32_t));
  }
  // Three statuses and three 2-D records come before the first 1-D job.
  const size_t first_1d = sizeof(int32_t) * 3 + 3 * sizeof(ZRKSYMBOLVERIFY_GRADE_2D);
  EXPECT_EQ(want[sizeof(int32_t)], 4);          // clean Data Matrix
  EXPECT_EQ(want[first_1d + sizeof(int32_t)], 4);  // clean Code 128

  // A clash between threads shows only under some timings, hence the repeats. Each result vector
  // is written by one thread and read after both joins.
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> got_a, got_b;
    std::thread ta([&] { got_a = GradeAll(a.h, jobs); });
    std::thread tb([&] { got_b = GradeAll(b.h, jobs); });
    ta.join();
    tb.join();
    ASSERT_EQ(got_a, want) << "round " << round;
    ASSERT_EQ(got_b, want) << "round " << round;
  }
}

// Key 2: QR Code and Data Matrix records, clean and degraded, through two
// handles at once.
struct Key2Job {
  zrk_test::GrayImage image;
  // The code record is kept as raw bytes of exactly its size and viewed through a cast when it is
  // filled and graded.
  std::vector<uint8_t> code = std::vector<uint8_t>(sizeof(ZRKSYMBOLVERIFY_CODE_2D));
};

// If no symbol can be built, the job comes back without an image and the test stops at its width
// check.
Key2Job Key2Symbol(bool qr, int size, double px, double growth, double angle, double noise) {
  Key2Job j;
  DegradeScene sc;
  std::string text;
  const bool ok = qr ? proc2_rig::qr_symbol(size, size % 4, &sc.matrix, &text)
                     : proc2_rig::dm_symbol(size, &sc.matrix, &text);
  if (!ok) return j;
  sc.module_w = sc.module_h = px;
  sc.growth = growth;
  sc.angle = angle;
  sc.noise = noise;
  sc.quiet = 6;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  j.image = img.image;
  proc2_rig::code_record((ZRKSYMBOLVERIFY_CODE_2D*)j.code.data(), qr, size, img.quad, 0, 0, 0);
  return j;
}

std::vector<uint8_t> GradeKey2(void* h, const std::vector<Key2Job>& jobs) {
  std::vector<uint8_t> out;
  for (const Key2Job& j : jobs) {
    ZRKSYMBOLVERIFY_GRADE_2D g;
    memset(&g, 0xEE, sizeof(g));
    // The argument that alternates between 1 and 2 depends only on how many bytes are already
    // collected, so a job gets the same value in every run and the byte compare stays fair.
    const int32_t st = proc2_rig::grade(h, j.image, (const ZRKSYMBOLVERIFY_CODE_2D*)j.code.data(), 1,
                                        1 + (uint32_t)(out.size() / 60) % 2, 1, &g);
    out.insert(out.end(), (const uint8_t*)&st, (const uint8_t*)&st + sizeof(st));
    out.insert(out.end(), (const uint8_t*)&g, (const uint8_t*)&g + sizeof(g));
  }
  return out;
}

TEST(GradingThreads, KeyTwoOnTwoHandlesGradesAsOneAfterTheOther) {
  // The first two entries have no growth, angle or noise, and the grade A checks below rely on
  // their being at indices 0 and 1.
  const std::vector<Key2Job> jobs = {
      Key2Symbol(true, 2, 8, 0, 0, 0),       Key2Symbol(false, 16, 10, 0, 0, 0),
      Key2Symbol(true, 7, 6, 1, 3, 4),       Key2Symbol(false, 22, 8, 1, -6, 3),
      Key2Symbol(true, 10, 5, 0, -8, 2),     Key2Symbol(false, 10, 12, -1, 12, 0),
  };
  int w = 64, ht = 64;
  for (const Key2Job& j : jobs) {
    ASSERT_GT(j.image.width, 0);
    w = std::max(w, j.image.width);
    ht = std::max(ht, j.image.height);
  }
  proc2_rig::Grader a(w, ht, 7), b(w, ht, 7);
  ASSERT_EQ(a.status, ZRK_OK);
  ASSERT_EQ(b.status, ZRK_OK);
  // Both handles need the same configuration before the reference run, or their records could
  // differ without any threading.
  ASSERT_EQ(a.configure(0, 0), ZRK_OK);
  ASSERT_EQ(b.configure(0, 0), ZRK_OK);
  const std::vector<uint8_t> want = GradeKey2(a.h, jobs);
  ASSERT_EQ(GradeKey2(b.h, jobs), want);
  // All records here have one fixed length, so job i starts at i * rec.
  const size_t rec = sizeof(int32_t) + sizeof(ZRKSYMBOLVERIFY_GRADE_2D);
  for (size_t i = 0; i < jobs.size(); ++i) {
    int32_t st;
    memcpy(&st, &want[i * rec], sizeof(st));
    EXPECT_EQ(st, ZRK_OK) << i;
  }
  // The two clean symbols grade A, so the records are worth comparing.
  EXPECT_EQ(want[sizeof(int32_t)], 4);
  EXPECT_EQ(want[rec + sizeof(int32_t)], 4);
  for (int round = 0; round < 10; ++round) {
    std::vector<uint8_t> got_a, got_b;
    std::thread ta([&] { got_a = GradeKey2(a.h, jobs); });
    std::thread tb([&] { got_b = GradeKey2(b.h, jobs); });
    ta.join();
    tb.join();
    ASSERT_EQ(got_a, want) << "round " << round;
    ASSERT_EQ(got_b, want) << "round " << round;
  }
}

}  // namespace
