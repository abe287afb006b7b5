// The classification tool against the scripted dispatcher: the record it
// sends, the processing rectangle of any ROI, the top-K result it reads
// back and the failure paths.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/classify/tql_cnnclassify.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_classify_records.h"

namespace {

using namespace Tessaly::CNNClassify;

using tool_test::DebugNames;
using tool_test::EnableDebugImages;

// A polygon whose bounding rectangle is x, y, w, h.
Tessaly::ITQLPolygon* Box(float x, float y, float w, float h) {
  Tessaly::ITQLPolygon* p = nullptr;
  EXPECT_EQ(CreatePolygonInstance(&p), 0);
  p->AddVertex(x, y, -1);
  p->AddVertex(x + w, y, -1);
  p->AddVertex(x + w, y + h, -1);
  p->AddVertex(x, y + h, -1);
  return p;
}

using ClassifyToolRig = tool_test::ScriptedToolTest<ICNNClassifyTool, CreateCNNClassifyToolInstance,
                                                    DestroyCNNClassifyToolInstance>;

class ClassifyToolTest : public ClassifyToolRig {
 protected:
  void SetUp() override {
    StartTool(100, 100, Tessaly::TQL_PIXEL_MONO8);
    // Five classes in falling score; the algorithm returns min(K, 5).
    for (int k = 0; k < 5; ++k) {
      items_[k].class_index = 4 - k;
      items_[k].score = 0.5f - 0.1f * k;
      snprintf(items_[k].class_name, sizeof(items_[k].class_name), "class%d", 4 - k);
    }
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10001);
      EXPECT_EQ(code, 1);
      memcpy(&input_, in, sizeof(input_));
      auto* o = static_cast<TQL_CLASSIFY_OUTPUT*>(out);
      o->items = items_;
      o->count = input_.top_k < (uint32_t)classes_ ? (int32_t)input_.top_k : classes_;
      o->confidence = classes_ == 1 ? 1.0f : items_[0].score - items_[1].score;
      return 0;
    };
  }

  TQL_CLASSIFY_ITEM items_[5] = {};
  int32_t classes_ = 5;
  TQL_CLASSIFY_INPUT input_;
};

TEST(ClassifyToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNClassifyToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNClassifyToolInstance(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100001;
  ICNNClassifyTool* untouched = nullptr;
  EXPECT_EQ((uint32_t)CreateCNNClassifyToolInstance(&untouched, 3), 0x80100001u);
  EXPECT_EQ(untouched, nullptr);
  scripted::reset();
  ICNNClassifyTool* tool = nullptr;
  ASSERT_EQ(CreateCNNClassifyToolInstance(&tool, 4), 0);
  std::vector<uint8_t> expected(32, 0);
  expected[4] = 4;
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].type, 10001);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].record, expected);
  EXPECT_EQ(tool->GetBasicParam()->GetTopK(), 1u);
  EXPECT_EQ(DestroyCNNClassifyToolInstance(tool), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

TEST_F(ClassifyToolTest, RunSendsTheRecordAndReadsTopK) {
  const uint8_t model[4] = {1, 2, 3, 4};
  tool_->GetBasicParam()->SetModelData(model, 4);
  tool_->GetBasicParam()->SetTopK(10);
  tool_->GetPerformanceAssistant()->SetThreadNum(3);
  tool_->GetPerformanceAssistant()->SetCoreMask(0x402);
  tool_->SetInputImage(image_);
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->Process();

  // Run settings, then the model (type 1), then the run.
  const auto& calls = scripted::script().calls;
  std::vector<std::string> order;
  for (const auto& c : calls) order.push_back(c.fn);
  EXPECT_EQ(order, (std::vector<std::string>{"CreateHandle", "UpdateHandle", "UpdateHandle",
                                             "Process", "InitModel", "Process"}));
  EXPECT_EQ(scripted::script().thread_num, 3);
  EXPECT_EQ(scripted::script().Of("Process")[0].record[0], 0x02);
  EXPECT_EQ(scripted::script().Of("Process")[0].record[1], 0x04);
  EXPECT_EQ(scripted::script().Of("InitModel")[0].record[16], 1);

  TQL_CLASSIFY_INPUT expected;
  memset(&expected, 0, sizeof(expected));
  expected.image = input_.image;
  expected.rect = {0, 0, 100, 100};
  expected.top_k = 10;
  EXPECT_EQ(memcmp(&input_, &expected, sizeof(expected)), 0);
  EXPECT_EQ(input_.image.plane[0], image_->GetImageData(0)->data);
  EXPECT_EQ(input_.image.width, 100);

  ICNNClassifyResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetPredNum(), 5);
  EXPECT_FLOAT_EQ(result->GetConfidence(), 0.1f);
  for (int k = 0; k < 5; ++k) {
    ICNNClassifyPredInfo* p = result->GetPredInfo(k);
    EXPECT_EQ(p->GetClassIndex(), 4 - k);
    EXPECT_FLOAT_EQ(p->GetScore(), 0.5f - 0.1f * k);
    char name[128];
    p->GetClassName(name);
    EXPECT_EQ(std::string(name), "class" + std::to_string(4 - k));
  }
  EXPECT_THROWS(result->GetPredInfo(5), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetPredInfo(-1), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetPredInfo(0)->GetClassName(nullptr), 4, 0x80100006,
                "Input param can't be null.");

  // Top K 3 gives three; the entries of the first run are reused.
  ICNNClassifyPredInfo* first = result->GetPredInfo(0);
  tool_->GetBasicParam()->SetTopK(3);
  tool_->Process();
  EXPECT_EQ(tool_->GetResult()->GetPredNum(), 3);
  EXPECT_EQ(tool_->GetResult()->GetPredInfo(0), first);
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);

  // One class: confidence 1.
  classes_ = 1;
  tool_->Process();
  EXPECT_EQ(tool_->GetResult()->GetPredNum(), 1);
  EXPECT_FLOAT_EQ(tool_->GetResult()->GetConfidence(), 1.0f);
}

TEST_F(ClassifyToolTest, TopKAndNamesKeepTheirBounds) {
  ICNNClassifyBasicParam* param = tool_->GetBasicParam();
  param->SetTopK(7);
  EXPECT_THROWS(param->SetTopK(0), 4, 0x80100005, "Top K can not be 0.");
  EXPECT_EQ(param->GetTopK(), 7u);
  // A name the algorithm did not terminate comes back cut at 127.
  memset(items_[0].class_name, 'q', sizeof(items_[0].class_name));
  tool_->SetInputImage(image_);
  tool_->Process();
  char name[129];
  name[128] = 'z';
  tool_->GetResult()->GetPredInfo(0)->GetClassName(name);
  EXPECT_EQ(std::string(name), std::string(127, 'q'));
  EXPECT_EQ(name[128], 'z');
}

struct RectCase {
  float x, y, w, h;
  ZRK_RECT expected;
};

TEST_F(ClassifyToolTest, AnyRoiBecomesItsClippedBoundingRectangle) {
  tool_->SetInputImage(image_);
  const RectCase cases[] = {
      {-10.3f, 5.6f, 50.2f, 20.0f, {0, 6, 40, 20}},
      {10.4f, 10.5f, 20.0f, 20.0f, {10, 11, 20, 20}},
      {90.0f, 90.0f, 30.0f, 30.0f, {90, 90, 10, 10}},
      {99.7f, 0.0f, 5.0f, 5.0f, {100, 0, 0, 5}},  // refused by the algorithm, not here
  };
  for (const RectCase& c : cases) {
    Tessaly::ITQLPolygon* roi = Box(c.x, c.y, c.w, c.h);
    tool_->SetROI(roi);
    DestroyPolygonInstance(roi);
    tool_->Process();
    EXPECT_EQ(input_.rect.x, c.expected.x) << c.x;
    EXPECT_EQ(input_.rect.y, c.expected.y) << c.y;
    EXPECT_EQ(input_.rect.width, c.expected.width) << c.x;
    EXPECT_EQ(input_.rect.height, c.expected.height) << c.y;
  }
  // A turned rectangle is classified over its upright bounding rectangle.
  Tessaly::ITQLRectangle* turned = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&turned, 50.0f, 50.0f, 20.0f, 20.0f), 0);
  turned->SetAngle(45.0f);
  tool_->SetROI(turned);
  tool_->Process();
  EXPECT_EQ(input_.rect.x, 36);
  EXPECT_EQ(input_.rect.width, 28);
  DestroyRectangleInstance(turned);

  const char* kNone =
      "There is no intersection between the bounding rectangle of ROI and the input image.";
  const float outside[][4] = {{-60, 10, 50, 10}, {100, 10, 5, 5}, {10, -30, 5, 20}, {10, 100, 5, 5}};
  for (const auto& o : outside) {
    Tessaly::ITQLPolygon* roi = Box(o[0], o[1], o[2], o[3]);
    tool_->SetROI(roi);
    DestroyPolygonInstance(roi);
    EXPECT_THROWS(tool_->Process(), 4, 0x80100006, kNone);
    EXPECT_EQ(tool_->GetResult(), nullptr);
  }
  Tessaly::ITQLImage* empty = nullptr;
  ASSERT_EQ(CreateImageInstance(&empty), 0);
  tool_->SetInputImage(empty);
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "The width and height of input image can not be 0.");
  tool_->SetInputImage(image_);
  DestroyImageInstance(empty);
  tool_->SetROI(nullptr);
  tool_->Process();
  EXPECT_EQ(input_.rect.width, 100);
}

TEST_F(ClassifyToolTest, FailuresAreThrownWithTheirTexts) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can not be null.");
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  Tessaly::ITQLShape* points = nullptr;
  ASSERT_EQ(CreatePointSetInstance(reinterpret_cast<Tessaly::ITQLPointSet**>(&points)), 0);
  EXPECT_THROWS(tool_->SetROI(points), 4, 0x80100001, "Unsupported shape type.");
  EXPECT_EQ(tool_->GetROI(), nullptr);
  DestroyShapeInstance(points);

  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);
  struct Step {
    const char* fn;
    int32_t status;
    const char* text;
  };
  const Step steps[] = {
      {"UpdateHandleGet", 0x10000001, nullptr},
      {"UpdateHandleSet", 0x10000019, nullptr},
      {"CoreMask", (int32_t)0x80100006, nullptr},
      {"InitModel", 0x1000002A, "Init model fail."},
      {"Process", 0x1000002D, "Algorithm process fail."},
  };
  const uint8_t model[3] = {7, 7, 7};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fn);
    tool_->GetBasicParam()->SetModelData(model, 3);
    scripted::script().status.clear();
    scripted::script().status[s.fn] = s.status;
    const tool_test::Thrown t = tool_test::Catch([&] { tool_->Process(); });
    EXPECT_TRUE(t.thrown);
    EXPECT_EQ(t.type, 7);
    EXPECT_EQ(t.code, s.status);
    EXPECT_EQ(t.text, s.text != nullptr ? s.text : Tessaly::TQLDefaultErrorDescription(s.status));
    EXPECT_EQ(tool_->GetResult(), nullptr);
  }
  // The failed hand-over kept the model: the next run gives it over again.
  scripted::script().status.clear();
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").back().model, (std::vector<uint8_t>{7, 7, 7}));

  // Planes beyond the last one end as a bare status: the planes before stay.
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_INTEGER, nullptr);
  tool_->Process();
  EXPECT_EQ(input_.image.plane[0], image_->GetImageData(0)->data);
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);

  // A count without item array is refused rather than read.
  scripted::script().process = [](int32_t, int32_t, void*, void* out) {
    static_cast<TQL_CLASSIFY_OUTPUT*>(out)->count = 2;
    return 0;
  };
  EXPECT_THROWS(tool_->Process(), 7, 0x80100006, "Algorithm process fail.");
  scripted::script().process = [](int32_t, int32_t, void*, void* out) {
    static_cast<TQL_CLASSIFY_OUTPUT*>(out)->count = -1;
    return 0;
  };
  EXPECT_THROWS(tool_->Process(), 4, 0x80100005, "Predict number can not be less than 0.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
}

TEST_F(ClassifyToolTest, DebugImageOfTheInput) {
  tool_test::ScratchDir debug;
  const std::string folder = EnableDebugImages(debug) + "CNNClassify";
  tool_->SetInputImage(image_);
  tool_->Process();
  unsetenv("TQLALGO_DEV_ENV");
  EXPECT_EQ(DebugNames(folder), std::vector<std::string>{"InputImg"});
}

}  // namespace
