/*
 * Checks how TQLCheckImage turns an ITQLImage into a ZRK_IMAGE: null arguments, which format
 * values survive, and how asking for planes ends or fails. FakeImage scripts the format and the
 * answer past the last plane, while one test runs a real image from CreateImageInstance and
 * switches its failure mode. The last test covers the plain storage of the performance assistant.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "vendor/tqlimage/tql_image.h"
#include "sdk/common/tql_check_image.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

using Tessaly::ITQLException;
using Tessaly::ITQLImage;
using Tessaly::TQLImagePlane;

namespace {

// An image whose format and plane failure the test chooses.
class FakeImage : public ITQLImage {
 public:
  // Pitches run 10, 11, 12, 13, so a test can tell from the pitch which plane landed in a
  // descriptor slot.
  FakeImage(int32_t format, int planes, int32_t failure_code)
      : format_(format), planes_(planes), failure_(failure_code) {
    for (int i = 0; i < 4; ++i) {
      plane_[i] = TQLImagePlane{};
      plane_[i].data = &pixels_[i];
      plane_[i].pitch = 10 + i;
    }
  }
  uint32_t GetWidth() override { return 10; }
  uint32_t GetHeight() override { return 7; }
  int32_t GetPixelFormat() override { return format_; }
  // Indexes from planes_ on either throw failure_ or, when it is 0, answer null. With planes_ 3
  // and a range code, 0 to 2 succeed and 3 throws.
  const TQLImagePlane* GetImageData(int32_t i) override {
    if (i < planes_) return &plane_[i];
    if (failure_ != 0) throw ITQLException(4, failure_);
    return nullptr;
  }
  void WrapPlanes(uint32_t, uint32_t, int32_t, const Tessaly::TQLImagePlaneTable*) override {}
  void Reinit(uint32_t, uint32_t, int32_t) override {}
  void SaveBitmap(const char*, int32_t) override {}
  void GetPrivateData(void**, int32_t*) override {}
  void SetPrivateData(const void*, int32_t) override {}

 private:
  int32_t format_;
  int planes_;
  int32_t failure_;
  uint8_t pixels_[4] = {};
  TQLImagePlane plane_[4];
};

void raise_tool_exception(int32_t code) { throw ITQLException(4, code); }

}  // namespace

TEST(SdkCheckImage, NullArgumentsThrow) {
  ZRK_IMAGE d;
  FakeImage img(1, 1, 0);
  struct Case {
    ITQLImage* image;
    ZRK_IMAGE* desc;
    const char* text;
  } cases[] = {{nullptr, &d, "input image is null."}, {&img, nullptr, "output image is null."}};
  for (const Case& c : cases) {
    try {
      TQLCheckImage(c.image, c.desc);
      // ADD_FAILURE lets the loop reach the second case, where FAIL would leave the test.
      ADD_FAILURE() << "no throw";
    } catch (const ITQLException& e) {
      EXPECT_EQ(e.GetErrorType(), 4);
      EXPECT_EQ(e.GetErrorCode(), Tessaly::TQL_ERR_ARG);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(SdkCheckImage, FormatFilter) {
  // The values sit on both sides of each edge: 105 is kept but 106 becomes 0, and 307 is kept but
  // 308 becomes 0.
  struct Case {
    int32_t in, out;
  } cases[] = {{0, 0},     {1, 1},     {3, 3},     {4, 0},     {99, 0},   {100, 100},
               {105, 105}, {106, 0},   {199, 0},   {200, 200}, {205, 205}, {206, 0},
               {300, 300}, {307, 307}, {308, 0},   {-1, 0}};
  for (const Case& c : cases) {
    FakeImage img(c.in, 1, 0);
    ZRK_IMAGE d;
    TQLCheckImage(&img, &d);
    EXPECT_EQ(d.format, c.out) << c.in;
  }
}

// Past the last plane the image answers null or raises the range code;
// both end the enumeration with the same descriptor.
TEST(SdkCheckImage, BothPlaneProtocolsGiveTheSameDescriptor) {
  ITQLImage* img = nullptr;
  ASSERT_EQ(CreateImageInstance(&img), 0);
  img->Reinit(33, 5, 201);
  ZRK_IMAGE by_null, by_throw;
  // The 0xAB fill makes a byte that TQLCheckImage leaves unwritten likely to show up in the
  // memcmp, which compares padding too.
  memset(&by_throw, 0xAB, sizeof(by_throw));
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);
  TQLCheckImage(img, &by_null);
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_CALLBACK, &raise_tool_exception);
  TQLCheckImage(img, &by_throw);
  // The mode is set without naming an image, so it is put back for whatever runs next.
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);
  EXPECT_EQ(memcmp(&by_null, &by_throw, sizeof(ZRK_IMAGE)), 0);
  EXPECT_EQ(by_null.width, 33);
  EXPECT_EQ(by_null.height, 5);
  EXPECT_EQ(by_null.format, 201);
  EXPECT_NE(by_null.plane[0], nullptr);
  // A row of 33 pixels at 3 bytes needs 99 bytes; the image may pad it further.
  EXPECT_GE(by_null.pitch[0], 99);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(by_null.plane[i], nullptr);
    EXPECT_EQ(by_null.pitch[i], 0);
  }
  DestroyImageInstance(img);
}

TEST(SdkCheckImage, OtherImageFailureIsPassedOn) {
  FakeImage ok(200, 3, Tessaly::TQL_ERR_RANGE);
  ZRK_IMAGE d;
  TQLCheckImage(&ok, &d);
  EXPECT_EQ(d.pitch[2], 12);
  EXPECT_EQ(d.plane[3], nullptr);

  // The third plane request now throws a code that does not mean "no more planes", so it must
  // reach the caller unchanged.
  FakeImage bad(200, 2, Tessaly::TQL_ERR_PRECONDITION);
  try {
    TQLCheckImage(&bad, &d);
    FAIL() << "no throw";
  } catch (const ITQLException& e) {
    EXPECT_EQ(e.GetErrorCode(), Tessaly::TQL_ERR_PRECONDITION);
  }
}

TEST(SdkPerformanceAssistant, StoresValuesUnchecked) {
  TQLInternal::PerformanceAssistantImpl::CTQLPerformanceAssistantImpl a;
  EXPECT_EQ(a.GetThreadNum(), 1);
  EXPECT_EQ(a.GetCoreMask(), 0u);
  Tessaly::ITQLPerformanceAssistant& i = a;
  i.SetThreadNum(0);
  // Bits 63 and 0 are both set, so a mask cut to 32 bits would be noticed.
  i.SetCoreMask(0x8000000000000001ull);
  auto copy = a;
  EXPECT_EQ(copy.GetThreadNum(), 0);
  EXPECT_EQ(copy.GetCoreMask(), 0x8000000000000001ull);
  i.SetThreadNum(-3);
  i.SetCoreMask(0);
  EXPECT_EQ(a.GetThreadNum(), -3);
  EXPECT_EQ(a.GetCoreMask(), 0u);
}
