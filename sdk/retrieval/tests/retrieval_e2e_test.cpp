// The retrieval library through the real dispatcher and the CPU back end:
// a gallery built by the manager, saved, loaded again and matched.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sdk/retrieval/tql_cnnretrieval.h"
#include "testkit/tool_test_util.h"
#include "testkit/retrieval_net.h"

namespace {

using namespace Tessaly::CNNRetrieval;
using tool_test::ScratchDir;

// 64 x 64 grey patterns far apart from each other.
void Paint(Tessaly::ITQLImage* image, int pattern) {
  image->Reinit(64, 64, Tessaly::TQL_PIXEL_MONO8);
  const Tessaly::TQLImagePlane* p = image->GetImageData(0);
  uint8_t* px = static_cast<uint8_t*>(p->data);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int v = 0;
      if (pattern == 0) v = x * 4;
      if (pattern == 1) v = ((x / 8 + y / 8) % 2) * 255;
      if (pattern == 2) v = 255 - y * 4;
      px[y * p->pitch + x] = static_cast<uint8_t>(v);
    }
}

TEST(RetrievalEndToEnd, RegisteredImageComesBackAsItsClass) {
  ScratchDir dir;
  const zrk_test::Bytes model = zrk_test::retrieval_net_model();
  const std::string model_path = dir.Write("retrieval.bin", model);
  Tessaly::ITQLImage* images[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(CreateImageInstance(&images[i]), 0);
    Paint(images[i], i);
  }
  const char* labels[3] = {"ramp", "checker", "fall"};

  ICNNGalleryManager* manager = nullptr;
  ASSERT_EQ(CreateCNNGalleryManagerInstance(&manager, 1), 0);
  manager->GetBasicParam()->LoadModel(model_path.c_str());
  ICNNGallerySample* samples[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(CreateCNNGallerySampleInstance(&samples[i]), 0);
    samples[i]->SetImage(images[i]);
    samples[i]->SetLabelName(labels[i]);
    manager->GetBasicParam()->GetSampleSet()->AddSample(samples[i]);
  }
  EXPECT_EQ(manager->Register(), 3);
  ICNNGalleryTotalInfo* total = manager->GetTotalInfo();
  ASSERT_EQ(total->GetClassNum(), 3);
  char label[1024];
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    total->GetLabelName(i, label);
    names.push_back(label);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"checker", "fall", "ramp"}));
  ICNNGalleryClassInfo* info = manager->Query("checker");
  EXPECT_EQ(info->GetRegisterNum(), 1);
  EXPECT_EQ(info->GetSampleImage()->GetPixelFormat(), 201);
  const std::string saved = dir.path() + "/built.gall";
  manager->SaveGallery(saved.c_str());
  const std::vector<uint8_t> block = ScratchDir::Read(saved);
  ASSERT_FALSE(block.empty());

  // Loaded again into a new manager, the file is written back unchanged.
  ICNNGalleryManager* again = nullptr;
  ASSERT_EQ(CreateCNNGalleryManagerInstance(&again, 1), 0);
  again->GetBasicParam()->LoadModel(model_path.c_str());
  again->GetBasicParam()->LoadGallery(saved.c_str());
  EXPECT_EQ(again->GetTotalInfo()->GetClassNum(), 3);
  const std::string resaved = dir.path() + "/resaved.gall";
  again->SaveGallery(resaved.c_str());
  EXPECT_EQ(ScratchDir::Read(resaved), block);
  EXPECT_EQ(again->DeleteClass("fall"), 2);
  EXPECT_EQ(DestroyCNNGalleryManagerInstance(again), 0);

  ICNNRetrievalTool* tool = nullptr;
  ASSERT_EQ(CreateCNNRetrievalToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->LoadModel(model_path.c_str());
  tool->GetBasicParam()->LoadGallery(saved.c_str());
  tool->SetRunParam("TopNum", "3");
  tool->SetRunParam("MinSimilarity", "0.01");
  for (int i = 0; i < 3; ++i) {
    tool->SetInputImage(images[i]);
    tool->Process();
    ICNNRetrievalResult* result = tool->GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_GE(result->GetMatchNum(), 1);
    ICNNRetrievalMatchInfo* best = result->GetMatchInfo(0);
    best->GetLabelName(label);
    EXPECT_STREQ(label, labels[i]);
    EXPECT_NEAR(best->GetSimilarity(), 1.0f, 1e-5f);
    EXPECT_EQ(best->GetSampleIndex(), 0);
    EXPECT_EQ(best->GetSampleImage()->GetPixelFormat(), 201);
    for (int m = 1; m < result->GetMatchNum(); ++m)
      EXPECT_LT(result->GetMatchInfo(m)->GetSimilarity(), 0.99f);
  }

  // A truncated gallery file loads (it is opaque here) and is refused by
  // the algorithm at the run.
  const std::vector<uint8_t> cut(block.begin(), block.begin() + block.size() / 2);
  tool->GetBasicParam()->LoadGallery(dir.Write("cut.gall", cut).c_str());
  const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
  EXPECT_TRUE(t.thrown);
  EXPECT_EQ(t.type, 7);
  EXPECT_EQ(t.text, "Algorithm process fail.");
  EXPECT_EQ(tool->GetResult(), nullptr);

  EXPECT_EQ(DestroyCNNRetrievalToolInstance(tool), 0);
  EXPECT_EQ(DestroyCNNGalleryManagerInstance(manager), 0);
  for (int i = 0; i < 3; ++i) {
    DestroyCNNGallerySampleInstance(samples[i]);
    DestroyImageInstance(images[i]);
  }
}

TEST(RetrievalEndToEnd, GalleryLimitsHoldThroughTheAlgorithm) {
  ScratchDir dir;
  const std::string model_path = dir.Write("retrieval.bin", zrk_test::retrieval_net_model());
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  Paint(image, 1);
  ICNNGalleryManager* manager = nullptr;
  ASSERT_EQ(CreateCNNGalleryManagerInstance(&manager, 1), 0);
  manager->GetBasicParam()->LoadModel(model_path.c_str());
  ICNNGallerySampleSet* set = manager->GetBasicParam()->GetSampleSet();
  std::vector<ICNNGallerySample*> samples;
  auto add = [&](const std::string& label) {
    ICNNGallerySample* s = nullptr;
    ASSERT_EQ(CreateCNNGallerySampleInstance(&s), 0);
    s->SetImage(image);
    s->SetLabelName(label.c_str());
    set->AddSample(s);
    samples.push_back(s);
  };
  auto saved = [&](const char* name) {
    const std::string path = dir.path() + "/" + name;
    manager->SaveGallery(path.c_str());
    return ScratchDir::Read(path);
  };

  // Ten samples fill a class; an eleventh in a later call is refused and
  // the gallery stays as it was.
  for (int i = 0; i < 10; ++i) add("full");
  EXPECT_EQ(manager->Register(), 1);
  EXPECT_EQ(manager->Query("full")->GetRegisterNum(), 10);
  const std::vector<uint8_t> before = saved("ten.gall");
  set->ClearSamples();
  add("full");
  EXPECT_THROWS(manager->Register(), 7, 0x10000015, "Algorithm process fail.");
  EXPECT_EQ(saved("after11.gall"), before);

  // 200 classes fill a gallery; the 201st is refused.
  set->ClearSamples();
  for (int i = 1; i < 200; ++i) add("class" + std::to_string(i));
  EXPECT_EQ(manager->Register(), 200);
  const std::vector<uint8_t> full = saved("full.gall");
  set->ClearSamples();
  add("one-too-many");
  EXPECT_THROWS(manager->Register(), 7, 0x10000015, "Algorithm process fail.");
  EXPECT_EQ(saved("after201.gall"), full);
  EXPECT_EQ(manager->GetTotalInfo()->GetClassNum(), 200);

  EXPECT_EQ(DestroyCNNGalleryManagerInstance(manager), 0);
  for (ICNNGallerySample* s : samples) DestroyCNNGallerySampleInstance(s);
  DestroyImageInstance(image);
}

}  // namespace
