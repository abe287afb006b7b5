// Copies of the instance segmentation tool's objects, which no interface
// reaches.
#include <gtest/gtest.h>
#include <string.h>

#include "sdk/instseg/instseg_impl.h"
#include "testkit/tool_test_util.h"

namespace {

using namespace TQLInternal::CNNInstanceSegmentImpl;

TEST(InstanceSegmentCopies, ResultCopiesInstancesShapesAndMap) {
  CCNNInstanceSegmentResultImpl result;
  // Growing to 3 and shrinking to 1 makes number and capacity differ, so the copy can be checked
  // for both.
  result.SetSegmentNumber(3);
  result.SetSegmentNumber(1);
  TQL_INSTANCE_SEG_ITEM item;
  memset(&item, 0, sizeof(item));
  item.class_index = 4;
  item.width = 3.0f;
  strcpy(item.class_name, "bolt");
  // Only the middle vertex is not zero; reading 7, 8 back at index 1 shows that the order is kept.
  item.contour[1] = {7, 8};
  item.point_count = 3;
  result.Info(0)->Fill(item);
  Tessaly::ITQLImage* map = result.GetSegmentMap();
  map->Reinit(5, 4, Tessaly::TQL_PIXEL_MONO8);
  const Tessaly::TQLImagePlane* p = map->GetImageData(0);
  // Row 3, column 4 is the last pixel of the map, so it arrives only if the copy covers every row
  // to its full width and steps by the right pitch.
  static_cast<uint8_t*>(p->data)[3 * p->pitch + 4] = 9;

  CCNNInstanceSegmentResultImpl copy(result);
  EXPECT_EQ(copy.GetSegmentNumber(), 1);
  EXPECT_EQ(copy.GetCapacity(), 3);
  Tessaly::CNNInstanceSegment::ICNNInstanceSegmentInfo* info = copy.GetSegmentInfo(0);
  // The objects must be distinct, or both results would destroy the same one.
  EXPECT_NE(info, result.GetSegmentInfo(0));
  EXPECT_EQ(info->GetClassIndex(), 4);
  char name[128];
  info->GetClassName(name);
  EXPECT_STREQ(name, "bolt");
  EXPECT_NE(info->GetBox(), result.GetSegmentInfo(0)->GetBox());
  EXPECT_FLOAT_EQ(info->GetBox()->GetWidth(), 3.0f);
  ASSERT_NE(info->GetContour(), result.GetSegmentInfo(0)->GetContour());
  ASSERT_EQ(info->GetContour()->GetVertexNum(), 3);
  float x = 0, y = 0;
  info->GetContour()->GetVertex(1, &x, &y);
  EXPECT_FLOAT_EQ(x, 7.0f);
  EXPECT_FLOAT_EQ(y, 8.0f);
  Tessaly::ITQLImage* copied = copy.GetSegmentMap();
  // Same values in a different image object: the copy has a map of its own.
  ASSERT_NE(copied, map);
  EXPECT_EQ(copied->GetWidth(), 5u);
  const Tessaly::TQLImagePlane* q = copied->GetImageData(0);
  EXPECT_EQ(static_cast<const uint8_t*>(q->data)[3 * q->pitch + 4], 9);
}

TEST(InstanceSegmentCopies, ToolRefusesToBeCopied) {
  // Building the original has to succeed outside the macro, so that the exception can only come
  // from the copy.
  CCNNInstanceSegmentToolImpl tool(1);
  EXPECT_THROWS(CCNNInstanceSegmentToolImpl copy(tool), 4, 0x80100001,
                "Deep copy construction is not supported in the current version");
}

}  // namespace
