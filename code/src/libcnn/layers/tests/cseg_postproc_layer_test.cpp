// CsegPostproc: run-length rows decode to the resized masks (cv::resize on
// masks free of edge effects), the overlap filters follow the pixel counts,
// keep_max_area keeps cv::connectedComponentsWithStats' largest 4-connected
// part; ordering, run limits, empty results and the refusals.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kMemFail = (int32_t)0x80000001;
constexpr int32_t kModelErr = (int32_t)0x80000031;
// Raster and mask sizes. Ho and Wo must agree with img_max_h:40 and img_max_w:48 written as text
// in CsegRun, so change them together.
constexpr int Ho = 40, Wo = 48, Hm = 8, Wm = 8;

// One detection as the tests describe it. A class of -1 marks an empty row, which the layer drops
// whatever its score.
struct Det {
  float cls, score;
  int x, y;                // box corner; boxes are 2 x the mask size
  std::vector<float> mask;  // Hm x Wm, 0 or 1, constant on its two outer rings
};

// The upper bounds are excluded: rect_mask(2, 2, 6, 5) sets columns 2 to 5 and rows 2 to 4, 12
// pixels. Coordinates are not clipped, so they must stay inside the 8 x 8 mask.
std::vector<float> rect_mask(int x0, int y0, int x1, int y1) {
  std::vector<float> m(Hm * Wm, 0.0f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m[y * Wm + x] = 1.0f;
  return m;
}

// The raster of one detection: its mask resized into its box.
std::vector<uint8_t> raster_of(const Det& d) {
  // Wraps the mask without copying; the const_cast is harmless because resize just reads its
  // source.
  cv::Mat src(Hm, Wm, CV_32F, const_cast<float*>(d.mask.data())), dst;
  // The box is twice the mask size, so the resize target is a fixed 16 x 16.
  cv::resize(src, dst, cv::Size(2 * Wm, 2 * Hm), 0, 0, cv::INTER_LINEAR);
  std::vector<uint8_t> r(Ho * Wo, 0);
  // Parts past the right or lower border are cut off. The corner itself must not be negative, as
  // that side is not tested.
  for (int y = 0; y < 2 * Hm; ++y)
    for (int x = 0; x < 2 * Wm; ++x)
      if (d.y + y < Ho && d.x + x < Wo) r[(d.y + y) * Wo + d.x + x] = dst.at<float>(y, x) > 0.5f;
  return r;
}

// A row holds L run lengths and then, at index L, the number of runs in use. Runs alternate from
// background, so even runs give 0 and odd runs give 1. Runs 0, 1, 19 decode to one foreground
// pixel followed by 19 clear ones.
std::vector<uint8_t> decode(const float* rle, int L) {
  std::vector<uint8_t> r;
  const int runs = (int)rle[L];
  for (int i = 0; i < runs; ++i) r.insert(r.end(), (size_t)rle[i], (uint8_t)(i % 2));
  return r;
}

// Owns a CsegPostproc layer with its three inputs and reads back its outputs. The layer is created
// with pointers to the blob members and follows them when it runs, so the blobs have to live as
// long as the layer.
struct CsegRun {
  direct_rig::Layer l;
  direct_rig::Blob info, dets, masks;
  // Statuses are stored for the tests to check, because GoogleTest's ASSERT macros cannot be used
  // in a constructor. Zero means the step was not reached.
  int32_t model_st = 0, create_st = 0;
  // Run limit of a row. It is needed again to find rows and their trailing values in the output.
  int L;
  CsegRun(const std::string& extra, const std::vector<Det>& ds, int L_ = 40, int Cm = 2,
          std::vector<float> image = {Ho, Wo})
      : L(L_) {
    model_st = l.model("CsegPostproc",
                       "max_rle_length:" + std::to_string(L) +
                           ",sample_h:1,sample_w:1,img_max_h:40,img_max_w:48" + extra,
                       3, 3);
    // Without a valid model there is nothing to create; create_st stays 0 and the blobs stay
    // empty.
    if (model_st != 1) return;
    info = direct_rig::Blob::floats({1, 2, 1, 1}, image);
    // The layer reads the image size and the rows from host memory, so the host pointer is set to
    // the buffer the blob already has. The masks get no host pointer.
    info.b.host_data = info.b.gpu_data;
    std::vector<float> rows, planes;
    for (const Det& d : ds) {
      // Row layout: class, score, left, top, right, bottom and a last value. The far corner is the
      // near one plus 16, twice the mask size.
      rows.insert(rows.end(), {d.cls, d.score, (float)d.x, (float)d.y, (float)(d.x + 2 * Wm),
                               (float)(d.y + 2 * Hm), 3.0f});
      // The mask is repeated in every channel, so the result does not depend on which channel a
      // class selects.
      for (int c = 0; c < Cm; ++c)
        planes.insert(planes.end(), d.mask.begin(), d.mask.end());
    }
    dets = direct_rig::Blob::floats({(int)ds.size(), 7, 1, 1}, rows);
    dets.b.host_data = dets.b.gpu_data;
    masks = direct_rig::Blob::floats({(int)ds.size(), Cm, Hm, Wm}, planes);
    create_st = l.create({&info.b, &dets.b, &masks.b}, 3);
  }
  int kept() const { return l.layer.output_blobs[1].shape[0]; }
  // Rows are L + 4 floats apart: L runs, then run count, width, height and area. With L = 40 row 1
  // starts at float 44.
  const float* rle(int i) const {
    return static_cast<const float*>(l.layer.output_blobs[1].host_data) + (size_t)i * (L + 4);
  }
  // Kept detections come back as rows of seven floats, in the same order as the run-length rows.
  const float* det(int i) const {
    return static_cast<const float*>(l.layer.output_blobs[2].host_data) + (size_t)i * 7;
  }
  const float* map() const { return static_cast<const float*>(l.layer.output_blobs[0].host_data); }
};

TEST(CsegPostprocForward, RunsDecodeToResizedMasksInScoreOrder) {
  const std::vector<Det> ds = {{0, 0.6f, 4, 4, rect_mask(2, 2, 6, 5)},
                               {-1, 0.99f, 0, 0, rect_mask(2, 2, 6, 6)},  // empty row
                               {1, 0.9f, 24, 10, rect_mask(2, 3, 5, 6)},
                               {0, 0.6f, 10, 20, rect_mask(3, 2, 6, 6)}};  // tie: after the first
  // With both thresholds at 1 the overlap filters drop nothing, which leaves ordering and decoding
  // to be tested.
  CsegRun run(",thre_a:1,thre_b:1", ds);
  ASSERT_EQ(run.model_st, 1);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  ASSERT_EQ(run.kept(), 3);
  EXPECT_EQ(run.l.out(0).shape[2], Ho);
  EXPECT_EQ(run.l.out(0).shape[3], Wo);
  // Expected input rows by falling score: 0.9, then the two with 0.6 in input order. Row 1 is
  // missing despite its score of 0.99, because its class is -1.
  const int order[3] = {2, 0, 3};
  std::vector<float> want_map(Ho * Wo, 0.0f);
  // Goes from the lowest rank to the highest, so where masks overlap the better detection is
  // painted last and owns the pixel. The map stores rank + 1, which leaves 0 for background.
  for (int k = 2; k >= 0; --k) {
    SCOPED_TRACE(k);
    const Det& d = ds[order[k]];
    EXPECT_EQ(run.det(k)[1], d.score);
    EXPECT_EQ(run.det(k)[2], (float)d.x);
    const std::vector<uint8_t> want = raster_of(d);
    const float* r = run.rle(k);
    EXPECT_EQ(decode(r, run.L), want);
    int area = 0;
    for (int i = 0; i < Ho * Wo; ++i) {
      area += want[i];
      if (want[i]) want_map[i] = (float)(k + 1);
    }
    // The three values after the run count are the raster's width, its height and the foreground
    // area.
    EXPECT_EQ(r[run.L + 1], (float)Wo);
    EXPECT_EQ(r[run.L + 2], (float)Ho);
    EXPECT_EQ(r[run.L + 3], (float)area);
  }
  EXPECT_EQ(std::vector<float>(run.map(), run.map() + Ho * Wo), want_map);
}

TEST(CsegPostprocForward, OverlapFiltersFollowPixelCounts) {
  // B lies inside A; C overlaps A partly. Pixel counts of the rasters decide.
  const Det a{0, 0.9f, 4, 4, rect_mask(1, 1, 7, 7)};
  const Det b{0, 0.8f, 8, 8, rect_mask(2, 2, 5, 5)};
  const Det c{0, 0.7f, 8, 6, rect_mask(2, 2, 6, 6)};
  // Counts pixels set in both rasters. Called with the same raster twice it gives that raster's
  // area.
  auto count = [](const std::vector<uint8_t>& p, const std::vector<uint8_t>& q) {
    int n = 0;
    for (size_t i = 0; i < p.size(); ++i) n += p[i] && q[i];
    return n;
  };
  // The doubled rectangles cover 144 pixels for a, 36 for b and 64 for c. a and c share 6 x 8 =
  // 48, so c is covered to 0.75.
  const std::vector<uint8_t> ra = raster_of(a), rb = raster_of(b), rc = raster_of(c);
  const double area_b = count(rb, rb), area_c = count(rc, rc);
  const double ab = count(ra, rb), ac = count(ra, rc);
  // These checks guard the setup: the expected lists below hold just while b is fully covered by a
  // and c partly.
  ASSERT_EQ(ab, area_b);  // b wholly covered
  ASSERT_GT(ac, 0);
  ASSERT_LT(ac, area_c);
  // Overlap relative to the smaller of the two areas: 48 / min(144, 64) = 0.75. For b the same
  // ratio is 36 / 36 = 1.
  const double c_ratio_a = ac / std::min((double)count(ra, ra), area_c);
  struct Case {
    std::string text;
    std::vector<float> kept_scores;
  };
  // A detection is dropped when its ratio is above the threshold, not equal to it, so b with ratio
  // 1 survives a threshold of 1. Adding 0.01 puts the threshold at 0.76, just above c's 0.75,
  // where c stays and b goes.
  const Case cases[] = {
      {",thre_a:1,thre_b:1", {0.9f, 0.8f, 0.7f}},
      {",thre_a:0.5,thre_b:1", c_ratio_a > 0.5 ? std::vector<float>{0.9f}
                                               : std::vector<float>{0.9f, 0.7f}},
      {",thre_a:" + std::to_string(c_ratio_a + 0.01) + ",thre_b:1", {0.9f, 0.7f}},
      // b goes first (wholly covered), so c's coverage counts a alone.
      {",thre_a:1,thre_b:0.5", ac / area_c > 0.5 ? std::vector<float>{0.9f}
                                                 : std::vector<float>{0.9f, 0.7f}},
      {",thre_a:1,thre_b:" + std::to_string(ac / area_c + 0.01), {0.9f, 0.7f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    CsegRun run(k.text, {a, b, c});
    ASSERT_EQ(run.l.run(), 1);
    std::vector<float> got;
    // The three scores differ, so they are enough to tell which detections were kept and in what
    // order.
    for (int i = 0; i < run.kept(); ++i) got.push_back(run.det(i)[1]);
    EXPECT_EQ(got, k.kept_scores);
  }
}

TEST(CsegPostprocForward, KeepMaxAreaMatchesConnectedComponents) {
  // Three parts: a large one, a small one, and one touching the large one
  // only at a corner (separate under 4-connectivity).
  std::vector<float> m(Hm * Wm, 0.0f);
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) m[y * Wm + x] = 1.0f;
  };
  // The first two fills share an edge and form one L-shaped part of 4 + 2 = 6 mask pixels. The
  // third has 4 pixels and meets the first at a corner.
  fill(2, 2, 4, 4);
  fill(2, 4, 3, 6);
  fill(4, 4, 6, 6);
  const Det d{0, 0.9f, 8, 8, m};
  CsegRun run(",thre_a:1,thre_b:1,keep_max_area:1", {d});
  ASSERT_EQ(run.l.run(), 1);
  const std::vector<uint8_t> full = raster_of(d);
  cv::Mat bin(Ho, Wo, CV_8U, const_cast<uint8_t*>(full.data())), labels, stats, centroids;
  // Connectivity 4 has to be passed, since OpenCV's default of 8 would join parts that touch at a
  // corner.
  const int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 4);
  // Label 0 is the background and is included in n, so 3 means at least two separate parts.
  ASSERT_GE(n, 3);
  // The search starts at label 1 to leave out the background, which would otherwise win by size.
  int best = 1;
  for (int i = 2; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  std::vector<uint8_t> want(Ho * Wo, 0);
  std::vector<float> want_map(Ho * Wo, 0.0f);
  for (int i = 0; i < Ho * Wo; ++i)
    if (labels.at<int>(i / Wo, i % Wo) == best) want[i] = 1, want_map[i] = 1.0f;
  EXPECT_EQ(decode(run.rle(0), run.L), want);
  // The stored area is that of the kept part, not of the whole mask before the other parts were
  // removed.
  EXPECT_EQ(run.rle(0)[run.L + 3], (float)stats.at<int>(best, cv::CC_STAT_AREA));
  EXPECT_EQ(std::vector<float>(run.map(), run.map() + Ho * Wo), want_map);
}

TEST(CsegPostprocForward, EdgeCases) {
  // Every row empty: one (-1, 0, ...) row and a clear map.
  {
    CsegRun run(",thre_a:0.5,thre_b:0.5", {{-1, 0.9f, 0, 0, rect_mask(2, 2, 6, 6)}});
    ASSERT_EQ(run.l.run(), 1);
    // With no detection left the outputs still have one row, so a reader must look for class -1
    // and not for a count of zero.
    EXPECT_EQ(run.kept(), 1);
    EXPECT_EQ(run.l.out(2).shape[0], 1);
    EXPECT_EQ(std::vector<float>(run.det(0), run.det(0) + 7),
              (std::vector<float>{-1, 0, 0, 0, 0, 0, 0}));
    for (int i = 0; i < Ho * Wo; ++i) ASSERT_EQ(run.map()[i], 0.0f);
  }
  // One foreground pixel at the raster's first pixel: runs 0, 1, rest.
  {
    // Set up by hand, because CsegRun fixes the raster at 40 x 48 and its boxes at 16 x 16, while
    // this case needs a single pixel.
    direct_rig::Layer l;
    ASSERT_EQ(l.model("CsegPostproc",
                      "max_rle_length:8,thre_a:1,thre_b:1,sample_h:1,sample_w:1,img_max_h:4,"
                      "img_max_w:5", 3, 3), 1);
    direct_rig::Blob info = direct_rig::Blob::floats({1, 2, 1, 1}, {4, 5});
    info.b.host_data = info.b.gpu_data;
    direct_rig::Blob det = direct_rig::Blob::floats({1, 7, 1, 1}, {0, 1, 0, 0, 1, 1, 0});
    det.b.host_data = det.b.gpu_data;
    direct_rig::Blob mask = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 1});
    ASSERT_EQ(l.create({&info.b, &det.b, &mask.b}, 3), 1);
    ASSERT_EQ(l.run(), 1);
    const float* r = static_cast<const float*>(l.out(1).host_data);
    // The raster starts with foreground, so the leading background run is present with length 0.
    // The runs add up to 4 x 5 = 20 pixels.
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{0, 1, 19}));
    // With max_rle_length 8 the run count sits at index 8 and the area at index 8 + 3 = 11.
    EXPECT_EQ(r[8], 3.0f);
    EXPECT_EQ(r[11], 1.0f);
  }
  // Stripes change value more often than the row holds: the first changes
  // stay, the last run takes the rest of the raster.
  {
    std::vector<float> stripes(Hm * Wm, 0.0f);
    // Sets mask columns 2 and 4 in rows 2 to 5. After doubling, eight raster rows cross two
    // stripes each, which is 32 changes against a limit of 6 runs.
    for (int y = 2; y < 6; ++y)
      for (int x = 2; x < 6; x += 2) stripes[y * Wm + x] = 1.0f;
    CsegRun run(",thre_a:1,thre_b:1", {{0, 0.9f, 4, 4, stripes}}, 6);
    ASSERT_EQ(run.l.run(), 1);
    const float* r = run.rle(0);
    EXPECT_LE(r[6], 6.0f);
    double total = 0;
    // Even when cut short, the runs must cover the raster completely: 40 x 48 = 1920 pixels.
    for (int i = 0; i < (int)r[6]; ++i) total += r[i];
    EXPECT_EQ(total, (double)Ho * Wo);
    // The odd runs are foreground. The area at index 6 + 3 = 9 has to match the stored runs,
    // including the effect of the cut, and not the original stripes.
    double fg = 0;
    for (int i = 1; i < (int)r[6]; i += 2) fg += r[i];
    EXPECT_EQ(r[9], (float)fg);
  }
}

TEST(CsegPostprocRefusals, StatusTable) {
  struct Bad {
    const char* what;
    const char* text;
  };
  const Bad texts[] = {
      {"no max_rle_length", "thre_a:1,thre_b:1,sample_h:1,sample_w:1,img_max_h:4,img_max_w:4"},
      {"no sample_w", "max_rle_length:8,thre_a:1,thre_b:1,sample_h:1,img_max_h:4,img_max_w:4"},
      {"no img_max_w", "max_rle_length:8,thre_a:1,thre_b:1,sample_h:1,sample_w:1,img_max_h:4"},
      {"unreadable thre_b", "max_rle_length:8,thre_a:1,thre_b:x,sample_h:1,sample_w:1,img_max_h:4,img_max_w:4"},
      {"rows too short", "max_rle_length:2,thre_a:1,thre_b:1,sample_h:1,sample_w:1,img_max_h:4,img_max_w:4"},
  };
  // A missing key, an unreadable value or a run limit of 2 is refused while the model is read,
  // before any blob exists.
  for (const Bad& k : texts) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("CsegPostproc", k.text, 3, 3), kModelErr);
  }
  const Det d{0, 0.9f, 4, 4, rect_mask(2, 2, 6, 6)};
  // An image larger than the largest one.
  CsegRun large(",thre_a:1,thre_b:1", {d}, 40, 2, {Ho + 1, Wo});
  // Creation succeeds because the image size is a value inside the info blob, which is looked at
  // when the layer runs.
  ASSERT_EQ(large.create_st, 1);
  EXPECT_EQ(large.l.run(), kModelErr);
  // One mask channel; a class past the mask channels.
  CsegRun one(",thre_a:1,thre_b:1", {d}, 40, 1);
  ASSERT_EQ(one.create_st, 1);
  EXPECT_EQ(one.l.run(), kModelErr);
  Det cls5 = d;
  cls5.cls = 5;
  // Class 5 with three mask channels has no channel to select. Rows are data too, so this also
  // shows up at run time.
  CsegRun many(",thre_a:1,thre_b:1", {cls5}, 40, 3);
  ASSERT_EQ(many.create_st, 1);
  EXPECT_EQ(many.l.run(), kModelErr);
  // Rows without host data.
  CsegRun nohost(",thre_a:1,thre_b:1", {d});
  ASSERT_EQ(nohost.create_st, 1);
  // The pointer is cleared after creation, which shows that run() checks it itself. Missing memory
  // has a status of its own, apart from the model error.
  nohost.dets.b.host_data = nullptr;
  EXPECT_EQ(nohost.l.run(), kMemFail);
  // The size test on the input passes, the floored raster is larger than
  // the map: 2 x 1 at most, a 1 x 2 image at 1.9 across gives 1 x 3.
  direct_rig::Layer l;
  // Built by hand to set a sampling factor other than 1: 2 x 1.9 = 3.8 is floored to 3 columns,
  // and 1 x 3 pixels exceed the 2 x 1 the map can hold.
  ASSERT_EQ(l.model("CsegPostproc",
                    "max_rle_length:8,thre_a:1,thre_b:1,sample_h:1,sample_w:1.9,img_max_h:2,"
                    "img_max_w:1", 3, 3), 1);
  direct_rig::Blob info = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 2});
  info.b.host_data = info.b.gpu_data;
  direct_rig::Blob det = direct_rig::Blob::floats({1, 7, 1, 1}, {0, 1, 0, 0, 1, 1, 0});
  det.b.host_data = det.b.gpu_data;
  direct_rig::Blob mask = direct_rig::Blob::floats({1, 2, 1, 1}, {1, 1});
  ASSERT_EQ(l.create({&info.b, &det.b, &mask.b}, 3), 1);
  EXPECT_EQ(l.run(), kModelErr);
}

}  // namespace
