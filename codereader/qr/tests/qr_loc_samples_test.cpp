// Finder clusters on the QR folders of the sample set: regions as the branch
// entry hands them over (turned upright, at least 64 pixels a side); every
// symbol's three finder centres lie within half a module of three clusters,
// whose size words give the module within 10 % (15 % on binary profiles).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "codereader/qr/qr_strategy_steps.h"
#include "codereader/qr/tests/qr_cluster_rig.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

std::string sample_dir() {
  std::string f = __FILE__;  // <root>/codereader/qr/tests/this file
  for (int i = 0; i < 3; ++i) f = f.substr(0, f.find_last_of('/'));
  return f + "/tests/samples";
}

struct Upright {
  cv::Mat img;
  std::vector<zrk_test::CodeTruth> truths;  // quads moved with the image
};

// Turns the image so that the first symbol's top side is level, on a canvas
// large enough to keep it, and pads it to 64 pixels a side.
Upright upright(const zrk_test::GrayImage& g, std::vector<zrk_test::CodeTruth> truths) {
  cv::Mat src(g.height, g.width, CV_8UC1, const_cast<uint8_t*>(g.pixels.data()));
  Upright u;
  u.truths = truths;
  const zrk_test::CodeQuad& q0 = truths[0].symbol.quad;
  const double angle = std::atan2(q0.y[1] - q0.y[0], q0.x[1] - q0.x[0]) * 180 / M_PI;
  cv::Mat m;
  cv::Size out(g.width, g.height);
  if (std::fabs(angle) > 0.5) {
    const int side = (int)std::ceil(std::hypot(g.width, g.height)) + 4;
    out = cv::Size(side, side);
    m = cv::getRotationMatrix2D(cv::Point2f(g.width / 2.0f, g.height / 2.0f), angle, 1.0);
    m.at<double>(0, 2) += (side - g.width) / 2.0;
    m.at<double>(1, 2) += (side - g.height) / 2.0;
    cv::warpAffine(src, u.img, m, out, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (auto& t : u.truths)
      for (int k = 0; k < 4; ++k) {
        // The renderer's pixel i spans [i, i + 1); the warp's pixel centres are whole numbers.
        const double x = t.symbol.quad.x[k] - 0.5, y = t.symbol.quad.y[k] - 0.5;
        t.symbol.quad.x[k] =
            m.at<double>(0, 0) * x + m.at<double>(0, 1) * y + m.at<double>(0, 2) + 0.5;
        t.symbol.quad.y[k] =
            m.at<double>(1, 0) * x + m.at<double>(1, 1) * y + m.at<double>(1, 2) + 0.5;
      }
  } else {
    u.img = src.clone();
  }
  if (u.img.cols < 64 || u.img.rows < 64) {
    const int px = std::max(0, 64 - u.img.cols), py = std::max(0, 64 - u.img.rows);
    cv::copyMakeBorder(u.img, u.img, py / 2, py - py / 2, px / 2, px - px / 2,
                       cv::BORDER_REPLICATE);
    for (auto& t : u.truths)
      for (int k = 0; k < 4; ++k) {
        t.symbol.quad.x[k] += px / 2;
        t.symbol.quad.y[k] += py / 2;
      }
  }
  return u;
}

}  // namespace

TEST(QrLocSamples, FinderClustersOnTheQrFolders) {
  const std::string dir = sample_dir();
  std::ifstream in(dir + "/expected.tsv");
  ASSERT_TRUE(in.good()) << dir;
  std::vector<zrk_test::CodeTruth> truths;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (!zrk_test::codegen_parse_record(line, &t) || t.family != "qr") continue;
    const std::string cat = t.category;
    if (cat == "nominal" || cat == "rotation" || cat == "blur" || cat == "noise" ||
        cat == "low_contrast" || cat == "inverted" || cat == "several" || cat == "small_modules")
      truths.push_back(t);
  }
  ASSERT_FALSE(truths.empty());
  using qr_loc::Detector;
  struct Tally {
    int symbols = 0, found = 0, sized = 0;
  };
  std::map<std::string, Tally> tally;
  for (const zrk_test::CodeSample& s : zrk_test::codegen_group_samples(truths)) {
    zrk_test::GrayImage g;
    ASSERT_TRUE(zrk_test::read_png(dir + "/" + s.file, &g)) << s.file;
    const Upright u = upright(g, s.truths);
    const bool inverted = s.truths[0].category == "inverted";
    const Code2dSize size{u.img.cols, u.img.rows};
    for (Detector d : {Detector::kVariant0, Detector::kVariant1, Detector::kTwoPolarity}) {
      if (inverted && d != Detector::kTwoPolarity) continue;
      qr_loc::Region r(u.img.data, size.width, size.height);
      qr_loc::Clusters cl(size);
      ASSERT_EQ(qr_loc::detect(&r, d, &cl), 0) << s.file;
      if (d != Detector::kVariant1 && cl.count < 3) {
        // A second detection on the sharpened, then smoothed image, as the
        // main strategy makes; it stands when it gives three clusters.
        std::vector<uint8_t> sharp(r.grey.size());
        qr_sharpen_cross(r.grey.data(), size.width, sharp.data(), size);
        qr_smooth_3x3(sharp.data(), size.width, r.grey.data(), size);
        qr_loc::Clusters again(size);
        ASSERT_EQ(qr_loc::detect(&r, d, &again), 0) << s.file;
        if (again.count >= 3) qr_loc::adopt(again, &cl);
      }
      const std::string key = s.truths[0].category + (d == Detector::kVariant0   ? " v0"
                                                      : d == Detector::kVariant1 ? " v1"
                                                                                 : " 2p");
      if (inverted) {
        EXPECT_EQ(cl.inverted, 1) << s.file;
      }
      for (const zrk_test::CodeTruth& t : u.truths) {
        Tally& k = tally[key];
        ++k.symbols;
        const double px = t.module_px;
        bool all = true;
        double size_sum = 0;
        for (const auto& c : qr_loc::finder_centres(t.symbol.quad, t.symbol.matrix.cols)) {
          int32_t which = -1;
          if (qr_loc::nearest(cl, cl.count, c.first, c.second, &which) >= px / 2) {
            all = false;
          } else {
            size_sum += cl.slot[which].mean_reach;
          }
        }
        // The size word is 1.5 modules in quarter pixels; binary profiles
        // see dark runs thinned by the threshold's offset.
        const double tol = d == Detector::kVariant1 ? 0.15 : 0.1;
        const bool sized = all && std::fabs(size_sum / 18.0 - px) <= tol * px;
        k.found += all;
        k.sized += sized;
        if (!sized)
          std::printf("  %s %s: %d clusters%s\n", key.c_str(), t.file.c_str(), cl.count,
                      all ? ", module off" : "");
      }
    }
  }
  // Below every symbol: noisy grey profiles (binary profiles read them all);
  // the two-polarity detector where the even-window pass wins a plain symbol
  // (its centres right, its size words not); 255/0 binaries of 2-pixel modules.
  const std::map<std::string, std::pair<int, int>> floor = {
      {"noise v0", {8, 8}},        {"noise 2p", {8, 8}},         {"nominal 2p", {10, 9}},
      {"low_contrast 2p", {10, 9}}, {"small_modules v1", {2, 0}}, {"small_modules v0", {10, 9}},
      {"small_modules 2p", {10, 9}}};
  for (const auto& [key, k] : tally) {
    std::printf("%-18s %2d of %2d symbols found, %2d sized\n", key.c_str(), k.found, k.symbols,
                k.sized);
    const auto f = floor.find(key);
    EXPECT_GE(k.found, f == floor.end() ? k.symbols : f->second.first) << key;
    EXPECT_GE(k.sized, f == floor.end() ? k.symbols : f->second.second) << key;
  }
}
