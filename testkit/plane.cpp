/*
 * Wraps plane memory as OpenCV matrices or image records without copying pixels, and compares
 * matrices either exactly or by largest difference.
 */
#include "testkit/plane.h"

#include <sstream>

namespace zrk_test {

cv::Mat image_plane_mat(const ZRK_IMAGE& img, int k, int width, int height, int channels) {
  return cv::Mat(height, width, CV_8UC(channels), img.plane[k], (size_t)img.pitch[k]);
}

ZRK_IMAGE mono_image(PlaneU8& p) {
  ZRK_IMAGE img{};
  img.format = ZRK_IMG_MONO8;
  img.width = p.width();
  img.height = p.height();
  img.pitch[0] = p.pitch();
  img.plane[0] = p.data();
  return img;
}

::testing::AssertionResult planes_equal(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type())
    return ::testing::AssertionFailure() << "size or type differs: " << a.cols << "x" << a.rows
                                         << " vs " << b.cols << "x" << b.rows;
  cv::Mat diff;
  // reshape(1) turns channels into columns, since countNonZero and findNonZero take single-channel
  // input; with 3 channels, a reported x of 7 is channel 1 of pixel 2.
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  if (cv::countNonZero(diff) == 0) return ::testing::AssertionSuccess();
  std::vector<cv::Point> where;
  cv::findNonZero(diff, where);
  std::ostringstream os;
  os << cv::countNonZero(diff) << " elements differ; first at (" << where[0].x << ", "
     << where[0].y << ")";
  return ::testing::AssertionFailure() << os.str();
}

double max_abs_diff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da, db;
  // Both sides become CV_64F because cv::norm needs equal types, so matrices of different depths
  // can be compared.
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da, db, cv::NORM_INF);
}

}  // namespace zrk_test
