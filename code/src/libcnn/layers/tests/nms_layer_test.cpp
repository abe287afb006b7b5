// Nms and NmsAttribute through their registry entries on the host back end:
// suppression against cv::dnn::NMSBoxes per class, across classes and per
// group, the sort and threshold edge cases, key and shape refusals, rows
// staged from the device, two instances on two threads, and random tables
// that never write past the top.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "libcnn/layers/tests/nms_test_util.h"

namespace {

using nms_test::Det;
using nms_test::det_rows;
using nms_test::rows_of;
using nms_test::TBlob;

// Runs one Nms layer over rows given in host data; returns the status.
int32_t run_nms(const std::string& text, const std::vector<float>& rows, std::vector<float>* out,
                const std::string& type = "Nms", int32_t cols = 7) {
  // A refused model returns at once, so callers see the status of whichever step failed first, and
  // out is written only on full success.
  direct_rig::Layer l;
  const int32_t st = l.model(type, text);
  if (st != 1) return st;
  // The row count follows from the vector's length, so cols must match how the rows were laid out.
  const int32_t n = (int32_t)(rows.size() / cols);
  auto in = TBlob::floats({n, cols, 1, 1}, rows, true);
  int32_t r = l.create({&in->b});
  if (r == 1) r = l.run();
  if (r == 1 && out != nullptr) *out = rows_of(l.out());
  return r;
}

// The survivors cv::dnn::NMSBoxes keeps, visited as the layer visits them:
// image by image, then per class (mode 2), all classes (mode 1) or per group
// (mode 3), best score first.
std::vector<float> expected(const std::vector<Det>& d, int mode, float thresh,
                            const std::vector<std::vector<int>>& groups = {},
                            const std::vector<float>& gthresh = {}) {
  // An ordered map visits images by ascending index. The results are compared as whole row lists,
  // so this order matters as much as the set of survivors. Indexes are cut to int, so the input
  // must hold whole numbers.
  std::map<int, std::vector<int>> images;
  for (int i = 0; i < (int)d.size(); ++i) images[(int)d[i].image].push_back(i);
  std::vector<Det> keep;
  // Copies the selected boxes and scores into short lists. cv_keep answers with positions in those
  // lists, so idx[k] leads back to d: with idx {4, 7, 9}, position 2 means d[9]. inclusive counts
  // both edge pixels in a box's width and height.
  auto pick = [&](const std::vector<int>& idx, float t, bool inclusive) {
    std::vector<std::array<float, 4>> b;
    std::vector<float> s;
    for (int i : idx) {
      b.push_back(d[i].box);
      s.push_back(d[i].score);
    }
    for (int k : nms_test::cv_keep(b, s, t, inclusive)) keep.push_back(d[idx[k]]);
  };
  for (auto& [image, idx] : images) {
    if (mode == 1) {
      pick(idx, thresh, true);
    } else if (mode == 3) {
      // groups needs at least as many entries as gthresh. A class listed in several groups is
      // picked in each of them, so one detection can appear more than once in the result.
      for (size_t g = 0; g < gthresh.size(); ++g) {
        std::vector<int> sel;
        for (int i : idx)
          if (std::find(groups[g].begin(), groups[g].end(), (int)d[i].cls) != groups[g].end())
            sel.push_back(i);
        pick(sel, gthresh[g], false);
      }
    } else {
      // Classes are also visited in ascending order within their image.
      std::map<int, std::vector<int>> classes;
      for (int i : idx) classes[(int)d[i].cls].push_back(i);
      for (auto& [c, sel] : classes) pick(sel, thresh, true);
    }
  }
  return det_rows(keep);
}

// Scores are distinct because the layer's sort may reorder equal ones, and a tie could then differ
// from the reference without a real error.
std::vector<Det> random_dets(std::mt19937& g, int n, int images, int classes, int size) {
  const std::vector<float> s = nms_test::distinct_scores(g, n);
  std::vector<Det> d;
  // Braces evaluate left to right, so class, box and image are drawn from g in a fixed order and a
  // seed gives the same table each time.
  for (int i = 0; i < n; ++i)
    d.push_back({(float)(g() % classes), s[i], nms_test::random_box(g, size), (float)(g() % images)});
  return d;
}

TEST(NmsLayer, MatchesNMSBoxesInEveryMode) {
  std::mt19937 g(7);
  const std::vector<Det> d = random_dets(g, 300, 3, 4, 160);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    std::vector<float> out;
    ASSERT_EQ(run_nms("nms_mod:" + std::to_string(mode) + ",nms_thresh:0.45", det_rows(d), &out), 1);
    EXPECT_EQ(out, expected(d, mode, 0.45f));
  }
  // Groups suppress with continuous widths.
  std::vector<float> out;
  // Bars separate groups and colons separate labels: classes 0 and 1 share the threshold 0.4,
  // classes 2 and 3 share 0.3.
  ASSERT_EQ(run_nms("nms_mod:3,nms_group_thresh:0.4,0.3,nms_group_index:0:1|2:3", det_rows(d),
                    &out),
            1);
  // The single threshold is passed as 0 because mode 3 reads the group thresholds instead.
  EXPECT_EQ(out, expected(d, 3, 0, {{0, 1}, {2, 3}}, {0.4f, 0.3f}));
}

TEST(NmsLayer, AttributeRowsMatchAndKeepTheirValues) {
  std::mt19937 g(11);
  const std::vector<Det> d = random_dets(g, 200, 2, 3, 120);
  const int32_t cols = 10;
  // Attribute rows run image, box, score, class, then three extra values. Those are derived from
  // the row number i as i, -i and i / 2, so a surviving row tells where it came from.
  std::vector<float> rows;
  for (size_t i = 0; i < d.size(); ++i)
    rows.insert(rows.end(), {d[i].image, d[i].box[0], d[i].box[1], d[i].box[2], d[i].box[3],
                             d[i].score, d[i].cls, (float)i, -(float)i, 0.5f * (float)i});
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    std::vector<float> out;
    ASSERT_EQ(run_nms("nms_mod:" + std::to_string(mode) + ",nms_thresh:0.5", rows, &out,
                      "NmsAttribute", cols),
              1);
    const std::vector<float> want = expected(d, mode, 0.5f);
    // Equal row counts have to be settled before the loop indexes both tables.
    ASSERT_EQ(out.size() / cols, want.size() / 7);
    for (size_t r = 0; r < want.size() / 7; ++r) {
      const float* o = &out[r * cols];
      const int src = (int)o[7];
      EXPECT_EQ(o[8], -(float)src);
      EXPECT_EQ(o[9], 0.5f * (float)src);
      const float* w = &want[r * 7];
      // Puts the columns into the order of plain rows: class, score, box, image.
      EXPECT_EQ((std::vector<float>{o[6], o[5], o[1], o[2], o[3], o[4], o[0]}),
                (std::vector<float>(w, w + 7)));
    }
  }
}

TEST(NmsLayer, AttributePlaceholderRow) {
  // Rows without a proposal (class below 0) only: one row, class -1.
  const std::vector<float> rows = {0, 1, 2, 3, 4, 0.5f, -1, 7, 8, 9, 1, 1, 2, 3, 4, 0.6f, -2, 7, 8, 9};
  std::vector<float> out;
  ASSERT_EQ(run_nms("nms_mod:2", rows, &out, "NmsAttribute", 10), 1);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 0, -1, 0, 0, 0}));
}

TEST(NmsLayer, EdgeCases) {
  // Counted inclusively, A is 10 x 10 and B is 10 x 5, lying inside A. far1 and far2 touch neither
  // of them nor each other.
  const std::array<float, 4> A{0, 0, 9, 9}, B{0, 0, 9, 4}, far1{50, 50, 60, 60},
      far2{100, 100, 110, 110};
  struct Case {
    const char* name;
    std::string text;
    std::vector<Det> in;
    std::vector<Det> want;
  };
  // In the sort case, far2 with 0.9 trades places with A at the front, which leaves far1 ahead of
  // A although both score 0.5. A and B overlap by exactly 0.5, so suppression needs an overlap
  // above the threshold: 0.5 keeps both and 0.49 drops B. With a cap of 2, the candidate scoring
  // 0.5 is cut although it overlaps nothing. Det lists class first and image last, so the
  // fractional case tests a class of 0.5 and an image of 1.5.
  const std::vector<Case> cases = {
      {"negative classes give the placeholder", "nms_mod:2", {{-1, 0.9f, A, 0}, {-2, 0.8f, B, 0}},
       {{-1, 0, {0, 0, 0, 0}, 0}}},
      {"exchange sort is not stable", "nms_mod:2",
       {{0, 0.5f, A, 0}, {0, 0.5f, far1, 0}, {0, 0.9f, far2, 0}},
       {{0, 0.9f, far2, 0}, {0, 0.5f, far1, 0}, {0, 0.5f, A, 0}}},
      // Inclusive IoU of A and B is 50 / 100.
      {"overlap equal to the threshold keeps both", "nms_mod:2,nms_thresh:0.5",
       {{0, 0.9f, A, 0}, {0, 0.8f, B, 0}}, {{0, 0.9f, A, 0}, {0, 0.8f, B, 0}}},
      {"overlap above the threshold", "nms_mod:2,nms_thresh:0.49",
       {{0, 0.9f, A, 0}, {0, 0.8f, B, 0}}, {{0, 0.9f, A, 0}}},
      {"across classes labels survive", "nms_mod:1,nms_thresh:0.3",
       {{3, 0.7f, A, 0}, {1, 0.8f, B, 0}}, {{1, 0.8f, B, 0}}},
      {"cap on candidates", "nms_mod:2,pre_nms_top_n:2",
       {{0, 0.5f, A, 0}, {0, 0.6f, far1, 0}, {0, 0.7f, far2, 0}},
       {{0, 0.7f, far2, 0}, {0, 0.6f, far1, 0}}},
      {"fractional image or class dropped", "nms_mod:2",
       {{0.5f, 0.9f, A, 0}, {0, 0.8f, far1, 1.5f}, {0, 0.7f, far2, 1}}, {{0, 0.7f, far2, 1}}},
      {"large indexes visited as they occur", "nms_mod:2",
       {{2e9f, 0.9f, A, 1e9f}, {0, 0.8f, far1, 0}}, {{0, 0.8f, far1, 0}, {2e9f, 0.9f, A, 1e9f}}},
      {"a group without thresholds visits nothing", "nms_mod:3,nms_group_index:0:1",
       {{0, 0.9f, A, 0}}, {{-1, 0, {0, 0, 0, 0}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    // Inputs without a usable detection still succeed and return the placeholder row.
    ASSERT_EQ(run_nms(c.text, det_rows(c.in), &out), 1);
    EXPECT_EQ(out, det_rows(c.want));
  }
}

TEST(NmsLayer, GroupsSharingAClassNeverOverrunTheTop) {
  std::mt19937 g(3);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 1 + (int)(g() % 60);
    std::vector<Det> d = random_dets(g, n, 2, 3, 200);
    std::vector<float> out;
    // Class 1 in every group: its rows are copied three times.
    ASSERT_EQ(run_nms("nms_mod:3,nms_group_thresh:0.9,0.9,0.9,nms_group_index:1|1:0|1:2",
                      det_rows(d), &out),
              1);
    // The output can have more rows than the input: a single class 1 detection survives in all
    // three groups and comes out three times.
    EXPECT_EQ(out, expected(d, 3, 0, {{1}, {1, 0}, {1, 2}}, {0.9f, 0.9f, 0.9f}));
  }
}

TEST(NmsLayer, StagesRowsWithoutHostData) {
  std::mt19937 g(5);
  const std::vector<Det> d = random_dets(g, 50, 2, 2, 100);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Nms", "nms_mod:2,nms_thresh:0.5"), 1);
  // Passing false leaves host_data null, so the layer has to fetch the rows from device memory.
  auto in = TBlob::floats({50, 7, 1, 1}, det_rows(d), false);
  ASSERT_EQ(l.create({&in->b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(rows_of(l.out()), expected(d, 2, 0.5f));
  // The staged copy must stay with the layer and not be attached to the caller's blob.
  EXPECT_EQ(in->b.host_data, nullptr);
}

TEST(NmsLayer, TwoInstancesOnTwoThreads) {
  std::mt19937 g(9);
  const std::vector<Det> d = random_dets(g, 400, 2, 3, 200);
  direct_rig::Layer a, b;
  ASSERT_EQ(a.model("Nms", "nms_mod:2,nms_thresh:0.4"), 1);
  // b borrows a's model description instead of building its own, so a.model must have succeeded
  // first. The two instances then share one model while they run, which is what the test puts
  // under load.
  b.desc = a.desc;
  b.reg = a.reg;
  auto ia = TBlob::floats({400, 7, 1, 1}, det_rows(d), true);
  auto ib = TBlob::floats({400, 7, 1, 1}, det_rows(d), true);
  ASSERT_EQ(a.create({&ia->b}), 1);
  ASSERT_EQ(b.create({&ib->b}), 1);
  // Each thread writes its own status and stops at the first failing run, so an early error is not
  // hidden by a later success.
  int32_t sa = 0, sb = 0;
  std::thread ta([&] {
    for (int k = 0; k < 10 && (sa = a.run()) == 1; ++k) {
    }
  });
  std::thread tb([&] {
    for (int k = 0; k < 10 && (sb = b.run()) == 1; ++k) {
    }
  });
  // Joining first makes it valid to read sa, sb and both outputs without further locking.
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  const std::vector<float> want = expected(d, 2, 0.4f);
  EXPECT_EQ(rows_of(a.out()), want);
  EXPECT_EQ(rows_of(b.out()), want);
}

TEST(NmsLayer, RefusesBadKeysAndShapes) {
  const std::string nine = "nms_group_thresh:0.5,nms_group_index:0,1,2,3,4,5,6,7,8";
  std::string seventeen = "nms_group_thresh:";
  // Each threshold brings its own comma, so the list also ends with the comma that must separate
  // it from the next key.
  for (int i = 0; i < 17; ++i) seventeen += "0.5,";
  seventeen += "nms_group_index:0";
  // Starts with group 0 and appends 1 to 12, which makes 13 groups for one threshold.
  std::string thirteen = "nms_group_thresh:0.5,nms_group_index:0";
  for (int i = 1; i < 13; ++i) thirteen += "|" + std::to_string(i);
  struct Case {
    const char* name;
    std::string type, text;
    std::vector<int32_t> shape;
    int32_t type_code, tops, status;
  };
  // Unreadable values and counts over the limit give 0x80000031, while the missing comma between
  // keys gives 0x80000002. The attribute type is tried with 6 and 41 columns, both outside what it
  // accepts.
  const std::vector<Case> cases = {
      {"unreadable mode", "Nms", "nms_mod:x", {2, 7, 1, 1}, CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"unreadable threshold", "Nms", "nms_thresh:,", {2, 7, 1, 1}, CNN_DT_FLT32, 1,
       (int32_t)0x80000031},
      {"threshold without comma", "Nms", "nms_group_thresh:0.5 nms_group_index:0:1", {2, 7, 1, 1},
       CNN_DT_FLT32, 1, (int32_t)0x80000002},
      {"unreadable group label", "Nms", "nms_group_thresh:0.5,nms_group_index:0:a", {2, 7, 1, 1},
       CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"17 thresholds", "Nms", seventeen, {2, 7, 1, 1}, CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"13 groups", "Nms", thirteen, {2, 7, 1, 1}, CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"9 labels", "Nms", nine, {2, 7, 1, 1}, CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"two tops", "Nms", "", {2, 7, 1, 1}, CNN_DT_FLT32, 2, (int32_t)0x80000031},
      {"fp16 rows", "Nms", "", {2, 7, 1, 1}, CNN_DT_FLT16, 1, (int32_t)0x86004E21},
      {"rows shorter than 7", "Nms", "", {2, 5, 1, 1}, CNN_DT_FLT32, 1, (int32_t)0x80000031},
      {"attribute rows of 41", "NmsAttribute", "", {2, 41, 1, 1}, CNN_DT_FLT32, 1,
       (int32_t)0x80000031},
      {"attribute rows of 6", "NmsAttribute", "", {2, 6, 1, 1}, CNN_DT_FLT32, 1,
       (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct_rig::Layer l;
    int32_t st = l.model(c.type, c.text);
    // Bad keys may already fail in the model step, and then no instance is created. The other
    // cases get their status from create.
    if (st == 1) {
      // 82 values cover the widest shape, 2 rows of 41; the narrower shapes need fewer.
      auto in = TBlob::floats(c.shape, std::vector<float>(2 * 41, 0.0f), true);
      in->b.type = c.type_code;
      st = l.create({&in->b}, c.tops);
    }
    EXPECT_EQ(st, c.status);
  }
}

TEST(NmsLayer, ReadsGroupsAsWritten) {
  // Two groups {0, 1} at 0.5 and {2, 3, 4} at 0.3: 2 and 4 overlap at 1/3
  // (continuous), 0 and 1 too, and 1 with 2 (different groups) stays.
  const std::array<float, 4> a{0, 0, 10, 10}, b{5, 0, 15, 10};
  // a and b share 5 x 10 = 50 of a union of 150, an overlap of 1/3. That stays under 0.5, so
  // classes 0 and 1 both survive, but exceeds 0.3, so class 4 falls to class 2. Class 2 has the
  // same box as class 0 and survives because they are in different groups.
  const std::vector<Det> d = {{0, 0.9f, a, 0}, {1, 0.8f, b, 0}, {2, 0.7f, a, 0}, {4, 0.6f, b, 0}};
  std::vector<float> out;
  ASSERT_EQ(run_nms("nms_mod:3,nms_group_thresh:0.5,0.3,nms_group_index:0:1|2:3:4", det_rows(d),
                    &out),
            1);
  EXPECT_EQ(out, det_rows({d[0], d[1], d[2]}));
}

}  // namespace
