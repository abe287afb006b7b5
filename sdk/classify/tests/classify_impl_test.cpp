// Copies of the classification tool's objects, which no interface reaches.
#include <gtest/gtest.h>
#include <string.h>

#include "sdk/classify/classify_impl.h"
#include "testkit/tool_test_util.h"

namespace {

using namespace TQLInternal::CNNClassifyImpl;

TEST(ClassifyCopies, ResultAndModelHolderCopyDeeply) {
  CCNNClassifyResultImpl result;
  result.SetPredNum(3);
  result.SetPredNum(2);
  TQL_CLASSIFY_ITEM item = {};
  item.class_index = 9;
  item.score = 0.25f;
  strcpy(item.class_name, "nine");
  result.Pred(1)->Fill(item);
  result.SetConfidence(0.5f);
  CCNNClassifyResultImpl copy(result);
  EXPECT_EQ(copy.GetPredNum(), 2);
  EXPECT_EQ(copy.GetCapacity(), 3);
  EXPECT_FLOAT_EQ(copy.GetConfidence(), 0.5f);
  EXPECT_NE(copy.GetPredInfo(1), result.GetPredInfo(1));
  EXPECT_EQ(copy.GetPredInfo(1)->GetClassIndex(), 9);
  char name[128];
  copy.GetPredInfo(1)->GetClassName(name);
  EXPECT_STREQ(name, "nine");

  CCNNClassifyBasicParam param;
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  param.SetModelData(bytes, 6);
  param.SetModelData(bytes, 2);
  param.SetTopK(4);
  CCNNClassifyBasicParam held(param);
  EXPECT_EQ(held.GetTopK(), 4u);
  EXPECT_TRUE(held.Model().pending);
  EXPECT_EQ(held.Model().buffer.size, 2);
  EXPECT_EQ(held.Model().buffer.capacity, 6);
  EXPECT_NE(held.Model().buffer.data, param.Model().buffer.data);
  EXPECT_EQ(memcmp(held.Model().buffer.data, param.Model().buffer.data, 6), 0);
}

TEST(ClassifyCopies, ToolRefusesToBeCopied) {
  CCNNClassifyToolImpl tool(1);
  EXPECT_THROWS(CCNNClassifyToolImpl copy(tool), 4, 0x80100001,
                "Deep copy construction is not supported in the current version");
}

}  // namespace
