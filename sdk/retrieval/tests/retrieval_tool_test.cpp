// The retrieval tool against the scripted dispatcher: call order, record
// bytes, the result it builds and its failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sdk/retrieval/tql_cnnretrieval.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_retrieval_records.h"

namespace {

using namespace Tessaly::CNNRetrieval;
using tool_test::Catch;

struct PlantedMatch {
  float similarity;
  int32_t index;
  std::string label;
};

using RetrievalToolRig = tool_test::ScriptedToolTest<ICNNRetrievalTool, CreateCNNRetrievalToolInstance,
                                                     DestroyCNNRetrievalToolInstance>;

class RetrievalToolTest : public RetrievalToolRig {
 protected:
  void SetUp() override {
    scripted::reset();
    scripted::script().values["TopNum"] = "3";
    CreateTool();
    CreateImage(40, 30, Tessaly::TQL_PIXEL_RGB_PACKED);
    gallery_ = dir_.Write("g.gall", {'G', 'A', 'L', 'L', 1, 2, 3});
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10006);
      EXPECT_EQ(code, 1);
      memcpy(&input_, in, sizeof(input_));
      auto* output = static_cast<TQL_RETRIEVAL_OUTPUT*>(out);
      memcpy(&output_seen_, output, sizeof(output_seen_));
      gallery_seen_.assign(input_.gallery, input_.gallery + input_.gallery_size);
      for (size_t i = 0; i < planted_.size(); ++i) {
        TQL_RETRIEVAL_MATCH& m = output->match[i];
        m.similarity = planted_[i].similarity;
        m.sample_index = planted_[i].index;
        memset(m.label, 'x', sizeof(m.label));  // the tool must stop at the zero
        memcpy(m.label, planted_[i].label.c_str(), planted_[i].label.size() + 1);
        // A per-plane pattern in the caller's 256 x 256 planes.
        for (int k = 0; k < 3 && m.sample_image.plane[k] != nullptr; ++k)
          for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
              m.sample_image.plane[k][y * m.sample_image.pitch[k] + x] =
                  static_cast<uint8_t>(x + 7 * y + 50 * k + 11 * i);
      }
      output->match_count = count_ >= 0 ? count_ : static_cast<int32_t>(planted_.size());
      return 0;
    };
  }
  void Ready() {
    tool_->SetInputImage(image_);
    tool_->GetBasicParam()->LoadGallery(gallery_.c_str());
  }

  tool_test::ScratchDir dir_;
  std::string gallery_;
  std::vector<PlantedMatch> planted_ = {{0.9f, 4, "cat"}, {0.8f, 0, "dog"}};
  int32_t count_ = -1;
  TQL_RETRIEVAL_INPUT input_;
  TQL_RETRIEVAL_OUTPUT output_seen_;
  std::vector<uint8_t> gallery_seen_;
};

TEST_F(RetrievalToolTest, RunSendsSettingsModelAndRecordsInOrder) {
  tool_->GetPerformanceAssistant()->SetThreadNum(3);
  tool_->GetPerformanceAssistant()->SetCoreMask(0xF0);
  scripted::script().thread_num = 1;
  tool_->GetBasicParam()->LoadModel(dir_.Write("m.BIN", {1, 2, 3, 4}).c_str());
  Ready();
  tool_->Process();

  std::vector<std::string> order;
  for (const scripted::Call& c : scripted::script().calls) order.push_back(c.fn);
  EXPECT_EQ(order, (std::vector<std::string>{"CreateHandle", "UpdateHandle", "UpdateHandle",
                                             "Process", "InitModel", "GetValueByString",
                                             "Process"}));
  EXPECT_EQ(scripted::script().calls[0].type, 10006);
  const auto updates = scripted::script().Of("UpdateHandle");
  EXPECT_EQ(updates[0].flag, 0);
  EXPECT_EQ(updates[0].record, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(updates[1].flag, 1);
  std::vector<uint8_t> written(32, 0);
  written[0] = 3;  // thread count
  written[4] = 1;  // device type as read back
  EXPECT_EQ(updates[1].record, written);
  const scripted::Call mask = scripted::script().Of("Process")[0];
  EXPECT_EQ(mask.code, 0x08010002);
  EXPECT_TRUE(mask.null_output);
  std::vector<uint8_t> mask_record(40, 0);
  mask_record[0] = 0xF0;
  EXPECT_EQ(mask.record, mask_record);
  const scripted::Call init = scripted::script().Of("InitModel")[0];
  EXPECT_EQ(init.model, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(init.record[16], 8);  // model type
  EXPECT_EQ(scripted::script().Of("GetValueByString")[0].size, 256);

  // Input: the image, the whole-image region, the gallery as loaded.
  EXPECT_EQ(input_.image.format, 201);
  EXPECT_EQ(input_.image.width, 40);
  EXPECT_EQ(input_.image.plane[0], image_->GetImageData(0)->data);
  EXPECT_EQ(input_.region.x, 0);
  EXPECT_EQ(input_.region.width, 40);
  EXPECT_EQ(input_.region.height, 30);
  EXPECT_EQ(gallery_seen_, (std::vector<uint8_t>{'G', 'A', 'L', 'L', 1, 2, 3}));
  EXPECT_EQ(std::vector<uint8_t>(input_.reserved, input_.reserved + 64), std::vector<uint8_t>(64, 0));
  // Output: TopNum planar 256 x 256 sample images, nothing beyond.
  for (int i = 0; i < 10; ++i) {
    const ZRK_IMAGE& d = output_seen_.match[i].sample_image;
    if (i < 3) {
      EXPECT_EQ(d.format, 200) << i;
      EXPECT_EQ(d.width, 256);
      EXPECT_EQ(d.height, 256);
      EXPECT_NE(d.plane[2], nullptr);
    } else {
      EXPECT_EQ(d.format, 0) << i;
      EXPECT_EQ(d.plane[0], nullptr);
    }
  }

  ICNNRetrievalResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetMatchNum(), 2);
  for (int i = 0; i < 2; ++i) {
    ICNNRetrievalMatchInfo* info = result->GetMatchInfo(i);
    EXPECT_FLOAT_EQ(info->GetSimilarity(), planted_[i].similarity);
    EXPECT_EQ(info->GetSampleIndex(), planted_[i].index);
    char label[1024];
    memset(label, 'q', sizeof(label));
    info->GetLabelName(label);
    EXPECT_STREQ(label, planted_[i].label.c_str());
    EXPECT_EQ(label[planted_[i].label.size() + 1], 'q') << "label copied with its zero only";
    // The sample image comes back packed, channel k from plane k.
    Tessaly::ITQLImage* sample = info->GetSampleImage();
    ASSERT_EQ(sample->GetPixelFormat(), 201);
    const Tessaly::TQLImagePlane* p = sample->GetImageData(0);
    for (int y : {0, 100, 255})
      for (int x : {0, 13, 255})
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(static_cast<uint8_t*>(p->data)[y * p->pitch + 3 * x + k],
                    static_cast<uint8_t>(x + 7 * y + 50 * k + 11 * i));
  }
  EXPECT_THROWS(result->GetMatchInfo(2), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetMatchInfo(0)->GetLabelName(nullptr), 4, 0x80100006,
                "Input array can not be null.");

  // The model went over once; a smaller run keeps the match infos.
  ICNNRetrievalMatchInfo* first = result->GetMatchInfo(0);
  planted_.resize(1);
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);
  EXPECT_EQ(tool_->GetResult()->GetMatchNum(), 1);
  EXPECT_EQ(tool_->GetResult()->GetMatchInfo(0), first);
}

TEST_F(RetrievalToolTest, TopNumSizesTheSampleImagesWithinOneToTen) {
  Ready();
  planted_.clear();
  const struct {
    const char* value;
    int prepared;
  } cases[] = {{"1", 1}, {"0", 1}, {"-4", 1}, {"abc", 1}, {"10", 10}, {"99", 10}, {"7", 7}};
  for (const auto& c : cases) {
    scripted::script().values["TopNum"] = c.value;
    tool_->Process();
    int prepared = 0;
    for (const TQL_RETRIEVAL_MATCH& m : output_seen_.match) prepared += m.sample_image.format == 200;
    EXPECT_EQ(prepared, c.prepared) << c.value;
    EXPECT_EQ(tool_->GetResult()->GetMatchNum(), 0);
  }
}

TEST_F(RetrievalToolTest, ChecksComeBeforeAnyCall) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "The input image to be processed can't be null.");
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Invalid gallery.");
  // An empty gallery file loads, and is refused at the run.
  tool_->GetBasicParam()->LoadGallery(dir_.Write("empty.gall", {}).c_str());
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Invalid gallery.");
  EXPECT_EQ(scripted::script().calls.size(), 1u) << "only the handle was made";
}

TEST_F(RetrievalToolTest, FailuresLeaveNoResult) {
  Ready();
  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);
  const struct {
    const char* what;
    std::function<void()> arrange;
    int32_t type;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"process", [] { scripted::script().status["Process"] = 0x10000008; }, 7, 0x10000008u,
       "Algorithm process fail."},
      {"thread read", [] { scripted::script().status["UpdateHandleGet"] = (int32_t)0x80100006; }, 7,
       0x80100006u, "Illegal parameter. Such as a null pointer."},
      {"core mask", [] { scripted::script().status["CoreMask"] = (int32_t)0x80100005; }, 7,
       0x80100005u, "Parameter out of range limit."},
      {"top number", [] { scripted::script().status["GetValueByString"] = (int32_t)0x80100003; }, 7,
       0x80100003u, "Get run param fail."},
      {"empty label", [this] { planted_[1].label = ""; }, 4, 0x80100005u,
       "Label name is empty or too long."},
      {"unterminated label", [this] { planted_[0].label = std::string(1023, 'L'); count_ = -1; }, 4,
       0x80100005u, "Label name is empty or too long."},
      {"more than asked", [this] { count_ = 4; }, 4, 0x80100005u, "Input param is out of range."},
      {"negative count", [this] { count_ = -2; }, 4, 0x80100006u, "Top number can't be less than 0."},
  };
  for (const auto& c : cases) {
    scripted::script().status.clear();
    planted_ = {{0.9f, 4, "cat"}, {0.8f, 0, "dog"}};
    count_ = -1;
    c.arrange();
    if (std::string(c.what) == "unterminated label") {
      // Fill all 1,024 bytes: no zero left for the tool to find.
      scripted::ProcessFn inner = scripted::script().process;
      scripted::script().process = [inner](int32_t t, int32_t k, void* in, void* out) {
        const int32_t s = inner(t, k, in, out);
        memset(static_cast<TQL_RETRIEVAL_OUTPUT*>(out)->match[0].label, 'L', 1024);
        return s;
      };
      EXPECT_THROWS(tool_->Process(), c.type, c.code, c.text);
      scripted::script().process = inner;
    } else if (std::string(c.what) == "negative count") {
      count_ = -1;
      scripted::ProcessFn inner = scripted::script().process;
      scripted::script().process = [inner](int32_t t, int32_t k, void* in, void* out) {
        inner(t, k, in, out);
        static_cast<TQL_RETRIEVAL_OUTPUT*>(out)->match_count = -2;
        return 0;
      };
      EXPECT_THROWS(tool_->Process(), c.type, c.code, c.text);
      scripted::script().process = inner;
    } else {
      EXPECT_THROWS(tool_->Process(), c.type, c.code, c.text);
    }
    EXPECT_EQ(tool_->GetResult(), nullptr) << c.what;
  }
}

TEST_F(RetrievalToolTest, PendingModelStaysPendingUntilAccepted) {
  Ready();
  tool_->GetBasicParam()->LoadModel(dir_.Write("a.bin", {1}).c_str());
  tool_->GetBasicParam()->LoadModel(dir_.Write("b.bin", {2, 2}).c_str());
  scripted::script().status["InitModel"] = 0x10000019;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000019, "Init model fail.");
  scripted::script().status.clear();
  tool_->Process();
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].model, (std::vector<uint8_t>{2, 2}));  // only the last load is sent
  EXPECT_EQ(inits[1].model, (std::vector<uint8_t>{2, 2}));
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 2u);
}

TEST_F(RetrievalToolTest, FileLoadersUseTheirOwnTexts) {
  ICNNRetrievalBasicParam* p = tool_->GetBasicParam();
  const std::string model = dir_.Write("m.bin", {1});
  EXPECT_THROWS(p->LoadModel(nullptr), 4, 0x80100006, "Model file path cannot be NULL.");
  EXPECT_THROWS(p->LoadModel(std::string(256, 'a').c_str()), 4, 0x8010000D,
                "Illegal model file path(The file path is empty or too long).");
  EXPECT_THROWS(p->LoadModel((dir_.path() + "/m").c_str()), 4, 0x8010000D,
                "Illegal model file path(The file path has no extension).");
  EXPECT_THROWS(p->LoadModel((model + ".txt").c_str()), 4, 0x8010000E,
                "The path of importing model file is error.");
  EXPECT_THROWS(p->LoadModel((dir_.path() + "/x.bin").c_str()), 2, 0x80100006,
                "Illegal model file path(The file does not exist).");
  EXPECT_THROWS(p->LoadModel(dir_.Write("e.bin", {}).c_str()), 4, 0x80100006,
                "Model file can't be empty.");
  EXPECT_THROWS(p->LoadGallery(nullptr), 2, 0x80100006, "Gallery file path cannot be NULL.");
  EXPECT_THROWS(p->LoadGallery(""), 2, 0x8010000D,
                "Illegal gallery file path(The file path is empty or too long).");
  EXPECT_THROWS(p->LoadGallery((dir_.path() + "/g").c_str()), 2, 0x8010000D,
                "Illegal gallery file path(The file path has no extension).");
  EXPECT_THROWS(p->LoadGallery(model.c_str()), 4, 0x8010000E,
                "The path of importing gallery file is error.");
  EXPECT_THROWS(p->LoadGallery((dir_.path() + "/x.gall").c_str()), 2, 0x80100006,
                "Illegal gallery file path(The file does not exist).");

  // Files beyond the 32-bit size fields are refused unread (sparse files,
  // so nothing is written either), and the gallery loaded before stays.
  p->LoadGallery(gallery_.c_str());
  for (const char* name : {"huge.gall", "huge.bin"}) {
    const std::string path = dir_.path() + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(INT32_MAX) + 1), 0);
    close(fd);
  }
  EXPECT_THROWS(p->LoadGallery((dir_.path() + "/huge.gall").c_str()), 4, 0x80100002,
                "Gallery file is too large.");
  EXPECT_THROWS(p->LoadModel((dir_.path() + "/huge.bin").c_str()), 4, 0x80100002,
                "Model file is too large.");
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(gallery_seen_, (std::vector<uint8_t>{'G', 'A', 'L', 'L', 1, 2, 3}));
  EXPECT_TRUE(scripted::script().Of("InitModel").empty());
}

TEST_F(RetrievalToolTest, RunParametersPassByName) {
  char value[256] = {};
  tool_->SetRunParam("MinSimilarity", "0.55");
  tool_->GetRunParam("MinSimilarity", value);
  EXPECT_STREQ(value, "0.55");
  EXPECT_THROWS(tool_->GetRunParam("Nope", value), 7, 0x80100006, "Get run param fail.");
  scripted::script().status["SetValueByString"] = (int32_t)0x80100008;
  EXPECT_THROWS(tool_->SetRunParam("Nope", "1"), 7, 0x80100008, "Set run param fail.");
  int32_t length = 0;
  char xml[64];
  tool_->SaveConfiguration(xml, sizeof(xml), &length);
  EXPECT_EQ(length, 9);
  scripted::script().status["SaveConfigData"] = (int32_t)0x80100006;
  EXPECT_THROWS(tool_->SaveConfiguration(xml, 4, &length), 7, 0x80100006,
                "Save configuration fail.");
  tool_->LoadConfiguration("<a/>", 4);
  EXPECT_EQ(scripted::script().Of("LoadConfigData").back().value, "<a/>");
  scripted::script().status["LoadConfigData"] = (int32_t)0x80100010;
  EXPECT_THROWS(tool_->LoadConfiguration("<a/>", 4), 7, 0x80100010, "Load configuration fail.");
}

TEST(RetrievalFactory, StatusesAndRecords) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNRetrievalToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNRetrievalToolInstance(nullptr), 0x80100006u);
  EXPECT_EQ((uint32_t)CreateCNNGalleryManagerInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNGalleryManagerInstance(nullptr), 0x80100006u);
  EXPECT_EQ((uint32_t)CreateCNNGallerySampleInstance(nullptr), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNGallerySampleInstance(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100014;
  ICNNRetrievalTool* tool = nullptr;
  ICNNGalleryManager* manager = nullptr;
  EXPECT_EQ((uint32_t)CreateCNNRetrievalToolInstance(&tool, 1), 0x80100014u);
  EXPECT_EQ((uint32_t)CreateCNNGalleryManagerInstance(&manager, 2), 0x80100014u);
  EXPECT_EQ(tool, nullptr);
  EXPECT_EQ(manager, nullptr);
  scripted::reset();
  ASSERT_EQ(CreateCNNGalleryManagerInstance(&manager, 2), 0);
  const scripted::Call create = scripted::script().Of("CreateHandle")[0];
  EXPECT_EQ(create.type, 10007);
  EXPECT_EQ(create.record[4], 2);
  EXPECT_EQ(DestroyCNNGalleryManagerInstance(manager), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

}  // namespace
