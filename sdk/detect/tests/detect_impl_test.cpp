// Copies of the detection tool's objects, which no interface reaches.
#include <gtest/gtest.h>
#include <string.h>

#include "sdk/detect/detect_impl.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/tool_test_util.h"

namespace {

using namespace TQLInternal::CNNDetectImpl;

TEST(DetectImplCopy, ToolRefusesAndTheRestCopyDeeply) {
  scripted::reset();
  {
    CCNNDetectToolImpl tool(1);
    // The refusal comes as an exception from the copy constructor, so no second tool object ever
    // exists.
    EXPECT_THROWS(CCNNDetectToolImpl copy(tool), 4, 0x80100001,
                  "Deep copy construction is not supported in the current version");
  }
  // The handle count is read after the inner scope has ended, so it covers both the destroyed tool
  // and the refused copy.
  EXPECT_EQ(scripted::script().live_handles, 0);

  CCNNDetectBasicParamImpl param;
  const uint8_t bytes[100] = {1, 2, 3};
  param.SetModelData(bytes, 100);
  // The shorter model reuses the 100-byte buffer: size drops to 10 while capacity stays 100, and
  // the copy must reproduce both numbers as well as the pending flag.
  param.SetModelData(bytes, 10);
  CCNNDetectBasicParamImpl param_copy(param);
  EXPECT_NE(param_copy.Model().buffer.data, param.Model().buffer.data);
  EXPECT_EQ(param_copy.Model().buffer.capacity, 100);
  EXPECT_EQ(param_copy.Model().buffer.size, 10);
  EXPECT_TRUE(param_copy.Model().pending);
  EXPECT_EQ(memcmp(param_copy.Model().buffer.data, bytes, 10), 0);

  CCNNDetectResultImpl result;
  result.SetPredictNumber(3);
  TQL_DETECT_ITEM item = {};
  item.class_index = 4;
  item.score = 0.25f;
  strcpy(item.class_name, "bolt");
  result.Pred(1)->Fill(item);
  result.Pred(1)->GetBox()->SetCenterX(17.0f);
  // Lowering the count from 3 to 2 hides the last prediction but keeps it allocated, so the copy
  // is expected to report a count of 2 and a capacity of 3.
  result.SetPredictNumber(2);
  CCNNDetectResultImpl result_copy(result);
  EXPECT_EQ(result_copy.GetPredictNumber(), 2);
  EXPECT_EQ(result_copy.GetCapacity(), 3);
  Tessaly::CNNDetect::ICNNDetectPredInfo* pred = result_copy.GetPredictInfo(1);
  EXPECT_NE(pred, result.GetPredictInfo(1));
  EXPECT_EQ(pred->GetClassIndex(), 4);
  EXPECT_FLOAT_EQ(pred->GetScore(), 0.25f);
  EXPECT_NE(pred->GetBox(), result.Pred(1)->GetBox());
  EXPECT_FLOAT_EQ(pred->GetBox()->GetCenterX(), 17.0f);
  char name[128];
  pred->GetClassName(name);
  EXPECT_STREQ(name, "bolt");
}

TEST(DetectImplResult, CapacityGrowsOnlyWhenTheCountExceedsIt) {
  CCNNDetectResultImpl result;
  const struct {
    int32_t count;
    int32_t capacity;
    bool same_objects;  // prediction 0 is the one of the step before
  } steps[] = {{5, 5, false}, {2, 5, true}, {7, 7, false}, {0, 7, true}, {3, 7, true}};
  Tessaly::CNNDetect::ICNNDetectPredInfo* before = nullptr;
  for (const auto& s : steps) {
    result.SetPredictNumber(s.count);
    EXPECT_EQ(result.GetPredictNumber(), s.count);
    EXPECT_EQ(result.GetCapacity(), s.capacity) << s.count;
    // With a count of zero there is no prediction 0 to ask for. The pointer from the step before
    // is kept, so the final step, count 3, is compared with the objects made for count 7.
    if (s.count == 0) continue;
    if (before != nullptr) {
      EXPECT_EQ(result.GetPredictInfo(0) == before, s.same_objects) << s.count;
    }
    before = result.GetPredictInfo(0);
  }
  // A negative count is refused without disturbing the array, so the capacity of 7 survives.
  EXPECT_THROWS(result.SetPredictNumber(-1), 4, 0x80100006, "Predict number can't be less than 0.");
  EXPECT_EQ(result.GetCapacity(), 7);
}

}  // namespace
