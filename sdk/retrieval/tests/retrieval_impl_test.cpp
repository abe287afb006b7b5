// What the interfaces do not reach: deep copies of results and the refusal
// to copy a tool or a manager.
#include <gtest/gtest.h>
#include <string.h>

#include "sdk/retrieval/gallery_impl.h"
#include "sdk/retrieval/retrieval_impl.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/tool_test_util.h"

namespace {

using namespace TQLInternal::CNNRetrievalImpl;

TEST(RetrievalImpl, ResultCopiesAreDeep) {
  CCNNRetrievalResultImpl result;
  result.SetMatchNum(3);
  result.SetMatchNum(2);
  for (int i = 0; i < 2; ++i) {
    CCNNRetrievalMatchInfoImpl* m = result.Match(i);
    m->m_fSimilarity = 0.5f + i;
    m->m_nSampleIndex = 7 + i;
    snprintf(m->m_szLabel, sizeof(m->m_szLabel), "class%d", i);
  }
  Tessaly::ITQLImage* image = result.Match(1)->GetSampleImage();
  image->Reinit(5, 4, Tessaly::TQL_PIXEL_RGB_PACKED);
  static_cast<uint8_t*>(image->GetImageData(0)->data)[3 * 4 + 2] = 99;

  CCNNRetrievalResultImpl copy(result);
  ASSERT_EQ(copy.GetMatchNum(), 2);
  EXPECT_NE(copy.Match(0), result.Match(0));
  char label[1024];
  copy.GetMatchInfo(1)->GetLabelName(label);
  EXPECT_STREQ(label, "class1");
  EXPECT_EQ(copy.GetMatchInfo(1)->GetSampleIndex(), 8);
  Tessaly::ITQLImage* copied = copy.GetMatchInfo(1)->GetSampleImage();
  ASSERT_NE(copied, image);
  ASSERT_EQ(copied->GetPixelFormat(), Tessaly::TQL_PIXEL_RGB_PACKED);
  EXPECT_EQ(copied->GetWidth(), 5u);
  EXPECT_EQ(static_cast<uint8_t*>(copied->GetImageData(0)->data)[3 * 4 + 2], 99);
  // The hidden third entry is copied too, so a later larger run reuses it.
  copy.SetMatchNum(3);
  EXPECT_EQ(copy.Match(2)->GetSampleIndex(), 0);
}

TEST(RetrievalImpl, ToolsAndManagersCannotBeCopied) {
  scripted::reset();
  CCNNRetrievalToolImpl tool(1);
  EXPECT_THROWS(CCNNRetrievalToolImpl copy(tool), 4, 0x80100001,
                "Deep copy construction is not supported in the current version");
  CCNNRetrievalToolImpl other(1);
  EXPECT_THROWS(other = tool, 4, 0x80100001,
                "Deep assignment construction is not supported in the current version");
  CCNNGalleryManagerImpl manager(1);
  EXPECT_THROWS(CCNNGalleryManagerImpl copy(manager), 4, 0x80100001,
                "Deep copy construction is not supported in the current version");
  CCNNGalleryManagerImpl second(1);
  EXPECT_THROWS(second = manager, 4, 0x80100001,
                "Deep assignment construction is not supported in the current version");
  EXPECT_EQ(scripted::script().live_handles, 4);
}

}  // namespace
