#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "vendor/tqlimage/tql_image.h"

using namespace Tessaly;

namespace {

struct ImagePtr {
  ITQLImage* p = nullptr;
  ImagePtr() { EXPECT_EQ(CreateImageInstance(&p), 0); }
  ~ImagePtr() { DestroyImageInstance(p); }
  ITQLImage* operator->() { return p; }
};

template <typename F>
int32_t thrown_status(F f) {
  try {
    f();
  } catch (int32_t s) {
    return s;
  }
  return 0;
}

TEST(TqlImage, ReinitLaysOutPlanes) {
  const struct {
    int32_t format;
    int planes;
    int32_t pitch;
  } cases[] = {{TQL_PIXEL_MONO8, 1, 7}, {TQL_PIXEL_RGB_PLANAR, 3, 7}, {TQL_PIXEL_RGB_PACKED, 1, 21}};
  for (const auto& c : cases) {
    ImagePtr img;
    img->Reinit(7, 5, c.format);
    EXPECT_EQ(img->GetWidth(), 7u);
    EXPECT_EQ(img->GetHeight(), 5u);
    EXPECT_EQ(img->GetPixelFormat(), c.format);
    for (int i = 0; i < c.planes; ++i) {
      const TQLImagePlane* p = img->GetImageData(i);
      ASSERT_NE(p, nullptr) << c.format << " plane " << i;
      EXPECT_EQ(p->pitch, c.pitch);
      EXPECT_EQ(p->size, c.pitch * 5);
      const uint8_t* d = static_cast<const uint8_t*>(p->data);
      EXPECT_EQ(std::vector<uint8_t>(d, d + p->size), std::vector<uint8_t>(p->size, 0));
    }
    EXPECT_EQ(img->GetImageData(c.planes), nullptr);
    EXPECT_EQ(img->GetImageData(-1), nullptr);
  }
  ImagePtr img;
  EXPECT_EQ(img->GetImageData(0), nullptr);  // empty image: no plane
  EXPECT_EQ(thrown_status([&] { img->Reinit(4, 4, 105); }), TQL_COMPANION_ERR_UNSUPPORTED);
  EXPECT_EQ(thrown_status([&] { img->Reinit(0, 4, 1); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(thrown_status([&] { img->Reinit(40000, 4, 1); }), TQL_COMPANION_ERR_ARG);
}

TEST(TqlImage, WrapsCallerPlanes) {
  std::vector<uint8_t> y(10 * 4), u(10 * 4);
  TQLImagePlaneTable t{};
  t.plane[0] = TQLImagePlane{y.data(), 40, 40, 10, {}};
  t.plane[1] = TQLImagePlane{u.data(), 40, 40, 10, {}};
  ImagePtr img;
  img->WrapPlanes(8, 4, 200, &t);
  EXPECT_EQ(img->GetImageData(0)->data, y.data());
  EXPECT_EQ(img->GetImageData(1)->pitch, 10);
  EXPECT_EQ(img->GetImageData(2), nullptr);  // entries end at the first null pointer

  TQLImagePlaneTable short_plane = t;
  short_plane.plane[0].size = 39;  // less than pitch x height
  EXPECT_EQ(thrown_status([&] { img->WrapPlanes(8, 4, 1, &short_plane); }), TQL_COMPANION_ERR_ARG);
  TQLImagePlaneTable none{};
  EXPECT_EQ(thrown_status([&] { img->WrapPlanes(8, 4, 1, &none); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(thrown_status([&] { img->WrapPlanes(8, 4, 1, nullptr); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(img->GetImageData(0)->data, y.data());  // a refused wrap keeps the image
}

struct PlaneQueryFailure {
  int32_t code;
};
void raise_failure(int32_t code) { throw PlaneQueryFailure{code}; }

TEST(TqlImage, PlaneQueryFailureProtocols) {
  ImagePtr img;
  img->Reinit(4, 4, TQL_PIXEL_MONO8);
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_INTEGER, nullptr);
  EXPECT_NE(img->GetImageData(0), nullptr);
  EXPECT_EQ(thrown_status([&] { img->GetImageData(1); }), TQL_COMPANION_ERR_RANGE);
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_CALLBACK, raise_failure);
  try {
    img->GetImageData(1);
    ADD_FAILURE() << "no failure";
  } catch (const PlaneQueryFailure& f) {
    EXPECT_EQ(f.code, TQL_COMPANION_ERR_RANGE);
  }
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);
  EXPECT_EQ(img->GetImageData(1), nullptr);
}

class TqlBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "tqlbmp_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string dir_;
};

TEST_F(TqlBitmap, EqualsSourceUnderImread) {
  const int w = 7, h = 5;  // rows need padding
  for (int32_t format : {TQL_PIXEL_MONO8, TQL_PIXEL_RGB_PACKED, TQL_PIXEL_RGB_PLANAR}) {
    ImagePtr img;
    img->Reinit(w, h, format);
    const int planes = format == TQL_PIXEL_RGB_PLANAR ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
      const TQLImagePlane* d = img->GetImageData(p);
      for (int i = 0; i < d->size; ++i) static_cast<uint8_t*>(d->data)[i] = uint8_t(i * 37 + p * 11);
    }
    const std::string path = dir_ + "/img" + std::to_string(format) + ".bmp";
    img->SaveBitmap(path.c_str(), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    cv::Mat got = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.cols, w);
    ASSERT_EQ(got.rows, h);
    const TQLImagePlane* p0 = img->GetImageData(0);
    const uint8_t* s0 = static_cast<const uint8_t*>(p0->data);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (format == TQL_PIXEL_MONO8) {
          ASSERT_EQ(got.type(), CV_8UC1);
          EXPECT_EQ(got.at<uint8_t>(y, x), s0[y * p0->pitch + x]);
          continue;
        }
        ASSERT_EQ(got.type(), CV_8UC3);
        const cv::Vec3b bgr = got.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) {
          const uint8_t want =
              format == TQL_PIXEL_RGB_PACKED
                  ? s0[y * p0->pitch + 3 * x + c]
                  : static_cast<const uint8_t*>(img->GetImageData(c)->data)[y * w + x];
          EXPECT_EQ(bgr[2 - c], want) << format << " " << x << "," << y << " c" << c;
        }
      }
    }
  }
}

TEST_F(TqlBitmap, RefusesLinksAndUnwritableTargets) {
  ImagePtr img;
  img->Reinit(4, 4, TQL_PIXEL_MONO8);
  const std::string victim = dir_ + "/victim";
  { FILE* f = fopen(victim.c_str(), "w"); fputs("keep", f); fclose(f); }
  const std::string link = dir_ + "/link.bmp";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(thrown_status([&] { img->SaveBitmap(link.c_str(), 0); }), TQL_COMPANION_ERR_OPEN);
  char buf[8] = {};
  FILE* f = fopen(victim.c_str(), "r");
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  fclose(f);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(thrown_status([&] { img->SaveBitmap((dir_ + "/no/such/dir.bmp").c_str(), 0); }),
            TQL_COMPANION_ERR_OPEN);
  ImagePtr empty;
  EXPECT_EQ(thrown_status([&] { empty->SaveBitmap((dir_ + "/e.bmp").c_str(), 0); }),
            TQL_COMPANION_ERR_PRECONDITION);
  std::vector<uint8_t> yuv(64);
  TQLImagePlaneTable t{};
  t.plane[0] = TQLImagePlane{yuv.data(), 64, 64, 8, {}};
  img->WrapPlanes(8, 8, 100, &t);
  EXPECT_EQ(thrown_status([&] { img->SaveBitmap((dir_ + "/y.bmp").c_str(), 0); }),
            TQL_COMPANION_ERR_UNSUPPORTED);
}

TEST(TqlImage, PrivateDataIsCopied) {
  ImagePtr img;
  void* data = reinterpret_cast<void*>(1);
  int32_t len = -1;
  img->GetPrivateData(&data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
  char record[6] = "run01";
  img->SetPrivateData(record, 6);
  record[0] = 'X';
  img->GetPrivateData(&data, &len);
  ASSERT_EQ(len, 6);
  EXPECT_STREQ(static_cast<const char*>(data), "run01");
  EXPECT_EQ(thrown_status([&] { img->SetPrivateData(nullptr, 3); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(CreateImageInstance(nullptr), TQL_COMPANION_ERR_ARG);
}

}  // namespace
