// The classification library through the real dispatcher and the CPU back
// end on a net whose scores are softmax(planted logits).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "sdk/classify/tql_cnnclassify.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using namespace Tessaly::CNNClassify;

TEST(ClassifyEndToEnd, TopKFollowsTheSoftmaxOfThePlantedLogits) {
  zrk_test::HeadNetInput hin;
  hin.channels = 3;
  const std::vector<float> logits = {0.5f, 2.0f, -1.0f, 1.0f};
  const zrk_test::Bytes model =
      zrk_test::classify_head_net(hin, logits, {"ok", "scratch", "stain", "dent"});
  tool_test::ScratchDir dir;
  const std::string path = dir.Write("classify.bin", model);

  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(64, 48, Tessaly::TQL_PIXEL_RGB_PACKED);
  ICNNClassifyTool* tool = nullptr;
  ASSERT_EQ(CreateCNNClassifyToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->LoadModel(path.c_str());
  tool->GetBasicParam()->SetTopK(10);
  tool->SetInputImage(image);
  Tessaly::ITQLRectangle* roi = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&roi, 30.0f, 20.0f, 40.0f, 30.0f), 0);
  roi->SetAngle(20.0f);
  tool->SetROI(roi);

  double sum = 0.0;
  for (float l : logits) sum += exp((double)l);
  const int order[4] = {1, 3, 0, 2};
  const char* names[4] = {"scratch", "dent", "ok", "stain"};
  for (int run = 0; run < 2; ++run) {
    const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
    ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
    ICNNClassifyResult* result = tool->GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetPredNum(), 4);
    for (int k = 0; k < 4; ++k) {
      ICNNClassifyPredInfo* p = result->GetPredInfo(k);
      EXPECT_EQ(p->GetClassIndex(), order[k]);
      EXPECT_NEAR(p->GetScore(), exp((double)logits[(size_t)order[k]]) / sum, 1e-5);
      char name[128];
      p->GetClassName(name);
      EXPECT_STREQ(name, names[k]);
    }
    EXPECT_NEAR(result->GetConfidence(), (exp(2.0) - exp(1.0)) / sum, 1e-5);
    tool->GetBasicParam()->SetTopK(2);
    tool->SetROI(nullptr);
    if (run == 0) {
      tool->Process();
      EXPECT_EQ(tool->GetResult()->GetPredNum(), 2);
      tool->GetBasicParam()->SetTopK(10);
    }
  }
  // A rectangle of width 0 is the algorithm's refusal.
  Tessaly::ITQLPolygon* edge = nullptr;
  ASSERT_EQ(CreatePolygonInstance(&edge), 0);
  edge->AddVertex(63.7f, 10.0f, -1);
  edge->AddVertex(70.0f, 10.0f, -1);
  edge->AddVertex(70.0f, 20.0f, -1);
  tool->SetROI(edge);
  const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
  EXPECT_TRUE(t.thrown);
  EXPECT_EQ(t.type, 7);
  EXPECT_EQ(t.text, "Algorithm process fail.");
  EXPECT_EQ(tool->GetResult(), nullptr);

  DestroyPolygonInstance(edge);
  DestroyRectangleInstance(roi);
  EXPECT_EQ(DestroyCNNClassifyToolInstance(tool), 0);
  DestroyImageInstance(image);
}

TEST(ClassifyEndToEnd, AcceleratorKindGivesItsMappedStatus) {
  ICNNClassifyTool* tool = nullptr;
  EXPECT_EQ((uint32_t)CreateCNNClassifyToolInstance(&tool, 4), 0x80100101u);
  EXPECT_EQ(tool, nullptr);
}

}  // namespace
