// The gallery manager and its samples against the scripted dispatcher:
// grouping of registrations, the records of each operation, the gallery
// the manager chooses and its files.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/retrieval/tql_cnnretrieval.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_retrieval_records.h"

namespace {

using namespace Tessaly::CNNRetrieval;
using tool_test::ScratchDir;

// Samples come from the library's create function, so they go back through its destroy function
// and not through delete.
struct SampleDeleter {
  void operator()(ICNNGallerySample* s) const { DestroyCNNGallerySampleInstance(s); }
};
using SamplePtr = std::unique_ptr<ICNNGallerySample, SampleDeleter>;

// Leaves out an empty label or a null image because the setters refuse both. That is how tests get
// a sample lacking one of them.
SamplePtr NewSample(const std::string& label, Tessaly::ITQLImage* image) {
  ICNNGallerySample* s = nullptr;
  EXPECT_EQ(CreateCNNGallerySampleInstance(&s), 0);
  if (!label.empty()) s->SetLabelName(label.c_str());
  if (image != nullptr) s->SetImage(image);
  return SamplePtr(s);
}

// One gallery operation as the algorithm saw it.
struct Seen {
  TQL_GALLERY_INPUT input;
  // The record holds just a pointer to the gallery, so the bytes are copied while the call is
  // still running.
  std::vector<uint8_t> gallery;
  ZRK_IMAGE sample_image;
};

// Replaces the algorithm with a scripted function that records each call and answers with numbered
// gallery blocks. Tests read seen_ to learn what the manager sent, and steer the answers through
// classes_ and fail_at_.
class GalleryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the manager is created, so the live handles counted in TearDown belong to this
    // test alone.
    scripted::reset();
    ASSERT_EQ(CreateCNNGalleryManagerInstance(&manager_, 1), 0);
    for (auto& image : images_) ASSERT_EQ(CreateImageInstance(&image), 0);
    // Two mono images and one planar colour image are enough to split a single label into two
    // pixel types.
    images_[0]->Reinit(32, 20, Tessaly::TQL_PIXEL_MONO8);
    images_[1]->Reinit(24, 16, Tessaly::TQL_PIXEL_RGB_PLANAR);
    images_[2]->Reinit(16, 16, Tessaly::TQL_PIXEL_MONO8);
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10007);
      EXPECT_EQ(code, 3);
      auto* input = static_cast<TQL_GALLERY_INPUT*>(in);
      auto* output = static_cast<TQL_GALLERY_OUTPUT*>(out);
      Seen seen;
      memcpy(&seen.input, input, sizeof(seen.input));
      // With no gallery the pointer is null and the size 0, which gives an empty vector.
      seen.gallery.assign(input->gallery, input->gallery + input->gallery_size);
      seen.sample_image = output->sample_image;
      seen_.push_back(seen);
      // fail_at_ counts from 0 and the call is already recorded: a value of 1 fails the second
      // call, when seen_ holds two.
      if (fail_at_ >= 0 && static_cast<int>(seen_.size()) == fail_at_ + 1) return 0x10000015;
      // Each edit answers with a block of its own, numbered by the call.
      blocks_.push_back(std::vector<uint8_t>{'B', static_cast<uint8_t>(seen_.size())});
      // The manager keeps this pointer without copying, so blocks_ has to hold every block until
      // the test ends.
      output->gallery = blocks_.back().data();
      output->gallery_size = 2;
      output->class_count = classes_;
      if (input->operation == TQL_GALLERY_OP_QUERY) {
        // An empty label means a query by position, answered with a name made from the index, such
        // as "class2".
        const std::string name = input->label[0] != '\0'
                                     ? std::string(input->label)
                                     : "class" + std::to_string(input->class_index);
        // For "missing" the output stays zeroed, which reads as an empty label with no samples.
        if (name != "missing") {
          memcpy(output->label, name.c_str(), name.size() + 1);
          output->sample_count = 3;
          // Marks the first pixel of each plane with 10, 11 and 12, so the tests can follow it
          // into the packed image.
          for (int k = 0; k < 3; ++k) output->sample_image.plane[k][0] = static_cast<uint8_t>(10 + k);
        }
      }
      return 0;
    };
  }
  // Samples are locals of the test bodies and are gone by now, so destroying the manager must not
  // touch those its set still points to.
  void TearDown() override {
    EXPECT_EQ(DestroyCNNGalleryManagerInstance(manager_), 0);
    for (auto& image : images_) DestroyImageInstance(image);
    EXPECT_EQ(scripted::script().live_handles, 0);
  }

  ICNNGalleryManager* manager_ = nullptr;
  Tessaly::ITQLImage* images_[3] = {};
  std::vector<Seen> seen_;
  std::vector<std::vector<uint8_t>> blocks_ = std::vector<std::vector<uint8_t>>(0);
  // Reported as the class count by every successful call, whatever was registered or deleted.
  int32_t classes_ = 2;
  int fail_at_ = -1;
  ScratchDir dir_;

  // Reserves room for 64 answers, so that adding one does not move the earlier vectors.
  void SetUpBlocks() { blocks_.reserve(64); }
};

// Samples are added as b, a, a, b, but the calls must come as "a" with mono, "a" with planar
// colour and "b" with both its mono images.
TEST_F(GalleryManagerTest, RegisterGroupsByLabelThenPixelType) {
  SetUpBlocks();
  manager_->GetPerformanceAssistant()->SetThreadNum(2);
  const std::string loaded = dir_.Write("start.gall", {'S', 'T'});
  manager_->GetBasicParam()->LoadGallery(loaded.c_str());
  ICNNGallerySampleSet* set = manager_->GetBasicParam()->GetSampleSet();
  SamplePtr s0 = NewSample("b", images_[0]);
  SamplePtr s1 = NewSample("a", images_[1]);
  SamplePtr s2 = NewSample("a", images_[2]);
  SamplePtr s3 = NewSample("b", images_[2]);
  for (ICNNGallerySample* s : {s0.get(), s1.get(), s2.get(), s3.get()}) set->AddSample(s);
  // Differs from the two labels really added, which shows that Register returns the algorithm's
  // count and not one of its own.
  classes_ = 7;
  EXPECT_EQ(manager_->Register(), 7);
  // Run settings precede the first registration.
  EXPECT_EQ(scripted::script().Of("UpdateHandle").size(), 2u);

  // Four samples make three groups because the two under "b" share a pixel type. The two settings
  // updates above are fewer than the groups, so settings are not repeated for each.
  ASSERT_EQ(seen_.size(), 3u);
  const struct {
    const char* label;
    int32_t format;
    std::vector<Tessaly::ITQLImage*> images;
  } expected[] = {{"a", 1, {images_[2]}}, {"a", 200, {images_[1]}}, {"b", 1, {images_[0], images_[2]}}};
  for (size_t g = 0; g < 3; ++g) {
    const TQL_GALLERY_INPUT& in = seen_[g].input;
    EXPECT_STREQ(in.label, expected[g].label);
    EXPECT_EQ(in.operation, 3);
    ASSERT_EQ(in.image_count, static_cast<int32_t>(expected[g].images.size()));
    for (size_t i = 0; i < expected[g].images.size(); ++i) {
      Tessaly::ITQLImage* image = expected[g].images[i];
      EXPECT_EQ(in.images[i].format, expected[g].format);
      // Equal addresses show that the pixels are passed in place, without a copy.
      EXPECT_EQ(in.images[i].plane[0], image->GetImageData(0)->data);
      EXPECT_EQ(in.regions[i].x, 0);
      EXPECT_EQ(in.regions[i].width, static_cast<int32_t>(image->GetWidth()));
      EXPECT_EQ(in.regions[i].height, static_cast<int32_t>(image->GetHeight()));
    }
    // Entries beyond the group's count must be empty, so that no image of another group is
    // registered along with it.
    for (int i = in.image_count; i < 10; ++i) EXPECT_EQ(in.images[i].plane[0], nullptr);
    EXPECT_EQ(in.alloc_block, nullptr);
    EXPECT_EQ(in.free_block, nullptr);
  }
  // The first group starts from the loaded gallery, each next from the
  // block the previous one returned.
  EXPECT_EQ(seen_[0].gallery, (std::vector<uint8_t>{'S', 'T'}));
  EXPECT_EQ(seen_[1].gallery, (std::vector<uint8_t>{'B', 1}));
  EXPECT_EQ(seen_[2].gallery, (std::vector<uint8_t>{'B', 2}));
  // The edited gallery is now the current one.
  const std::string saved = dir_.path() + "/saved.GALL";
  // The extension in capitals is accepted, so the check ignores case.
  manager_->SaveGallery(saved.c_str());
  EXPECT_EQ(ScratchDir::Read(saved), (std::vector<uint8_t>{'B', 3}));
}

// Registers two labels and fails on the second, then checks that the gallery from the first is the
// one saved.
TEST_F(GalleryManagerTest, FailedRegisterKeepsTheGroupsAlreadyAdded) {
  SetUpBlocks();
  ICNNGallerySampleSet* set = manager_->GetBasicParam()->GetSampleSet();
  SamplePtr a = NewSample("a", images_[0]);
  SamplePtr b = NewSample("b", images_[0]);
  set->AddSample(a.get());
  set->AddSample(b.get());
  fail_at_ = 1;
  EXPECT_THROWS(manager_->Register(), 7, 0x10000015, "Algorithm process fail.");
  const std::string saved = dir_.path() + "/partial.gall";
  manager_->SaveGallery(saved.c_str());
  // Block 1 answered the call for "a". It became current before the call for "b" failed.
  EXPECT_EQ(ScratchDir::Read(saved), (std::vector<uint8_t>{'B', 1}));

  // A sample without image, and a label renamed into a full group, are
  // refused before any call.
  seen_.clear();
  SamplePtr empty = NewSample("c", nullptr);
  // The set accepts a sample without an image; only Register insists on one. Samples "a" and "b"
  // are still in the set and sort first, yet no call is made for them.
  set->AddSample(empty.get());
  EXPECT_THROWS(manager_->Register(), 4, 0x80100006, "Register image can't be null.");
  // Removes the sample without an image, which would otherwise stop the next Register as well.
  set->ClearSamples();
  std::vector<SamplePtr> many;
  for (int i = 0; i < 10; ++i) {
    many.push_back(NewSample("full", images_[0]));
    set->AddSample(many.back().get());
  }
  many.push_back(NewSample("other", images_[0]));
  set->AddSample(many.back().get());
  // The set counted this sample under "other", so "full" still stands at 10 there. Register reads
  // the labels afresh, finds an eleventh image and refuses.
  many.back()->SetLabelName("full");
  EXPECT_THROWS(manager_->Register(), 4, 0x80100006,
                "Register num in single class can't be greater than 10.");
  EXPECT_TRUE(seen_.empty());
}

// Covers the label limits, the filling of the class info and the choice of gallery after a
// deletion.
TEST_F(GalleryManagerTest, QueryAndDeleteByLabel) {
  SetUpBlocks();
  EXPECT_THROWS(manager_->Query(nullptr), 4, 0x80100006, "Invalid label name.");
  EXPECT_THROWS(manager_->Query(""), 4, 0x80100005, "The length of the label name is out of range.");
  // 1,024 characters leave no place for the zero within the label's bytes, so this is the shortest
  // label that is too long.
  EXPECT_THROWS(manager_->Query(std::string(1024, 'q').c_str()), 4, 0x80100005,
                "The length of the label name is out of range.");
  EXPECT_THROWS(manager_->DeleteClass(nullptr), 4, 0x80100006, "Invalid label name.");
  EXPECT_TRUE(seen_.empty());

  const std::string longest(1023, 'q');
  ICNNGalleryClassInfo* info = manager_->Query(longest.c_str());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].input.operation, 1);
  EXPECT_EQ(std::string(seen_[0].input.label), longest);
  // The image is handed to the algorithm as planar, format 200, and reaches the caller as packed,
  // format 201.
  EXPECT_EQ(seen_[0].sample_image.format, 200);
  EXPECT_EQ(seen_[0].sample_image.width, 256);
  EXPECT_EQ(seen_[0].gallery.size(), 0u);
  // Nothing has been loaded, so the manager passes a null gallery and no stale pointer.
  EXPECT_EQ(seen_[0].input.gallery, nullptr);
  char label[1024];
  info->GetLabelName(label);
  EXPECT_EQ(std::string(label), longest);
  EXPECT_EQ(info->GetRegisterNum(), 3);
  Tessaly::ITQLImage* image = info->GetSampleImage();
  ASSERT_EQ(image->GetPixelFormat(), 201);
  const uint8_t* px = static_cast<const uint8_t*>(image->GetImageData(0)->data);
  // Packing puts the first byte of each plane side by side, so the marks 10, 11 and 12 become the
  // first three bytes.
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[1], 11);
  EXPECT_EQ(px[2], 12);
  EXPECT_THROWS(info->GetLabelName(nullptr), 4, 0x80100006, "Input label name can't be null.");

  // A label not in the gallery is no failure.
  info = manager_->Query("missing");
  info->GetLabelName(label);
  EXPECT_STREQ(label, "");
  EXPECT_EQ(info->GetRegisterNum(), 0);

  classes_ = 1;
  EXPECT_EQ(manager_->DeleteClass("cat"), 1);
  EXPECT_EQ(seen_.back().input.operation, 2);
  EXPECT_STREQ(seen_.back().input.label, "cat");
  // The two queries were calls 1 and 2 and the deletion was call 3. The script returned blocks for
  // the queries too, but only the deletion's block became current.
  manager_->Query("cat");
  EXPECT_EQ(seen_.back().gallery, (std::vector<uint8_t>{'B', 3}));  // the edited block

  scripted::script().status["Process"] = 0x10000019;
  EXPECT_THROWS(manager_->DeleteClass("cat"), 7, 0x10000019, "Algorithm process fail.");
}

// Three classes take four calls: one to learn the count, then one for each position.
TEST_F(GalleryManagerTest, TotalInfoQueriesEveryPosition) {
  SetUpBlocks();
  classes_ = 3;
  ICNNGalleryTotalInfo* total = manager_->GetTotalInfo();
  ASSERT_EQ(seen_.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen_[i].input.operation, 1);
    EXPECT_EQ(seen_[i].input.label[0], '\0');
    // Gives 0, 0, 1, 2, as the first call also asks for position 0.
    EXPECT_EQ(seen_[i].input.class_index, i == 0 ? 0 : i - 1);
  }
  ASSERT_EQ(total->GetClassNum(), 3);
  char label[1024];
  // Filled with a visible letter, so any byte that the call does not write would show.
  memset(label, 'z', sizeof(label));
  total->GetLabelName(2, label);
  EXPECT_STREQ(label, "class2");
  EXPECT_EQ(label[1023], 0) << "the buffer is zero-filled";
  EXPECT_THROWS(total->GetLabelName(3, label), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(total->GetLabelName(0, nullptr), 4, 0x80100006, "Label name can't be null.");

  classes_ = -1;
  EXPECT_THROWS(manager_->GetTotalInfo(), 4, 0x80100006, "Invalid class num.");
  // No classes is a valid answer that gives an empty total, while a negative count is refused.
  classes_ = 0;
  EXPECT_EQ(manager_->GetTotalInfo()->GetClassNum(), 0);
}

// Saves without a gallery, after a load and to various bad paths, ending with a folder that has a
// non-ASCII name.
TEST_F(GalleryManagerTest, SaveAfterLoadWritesTheSameBytes) {
  const std::string empty_out = dir_.path() + "/new.gall";
  // Saving before anything was loaded succeeds and writes an empty file.
  manager_->SaveGallery(empty_out.c_str());
  EXPECT_TRUE(ScratchDir::Read(empty_out).empty());

  std::vector<uint8_t> bytes(70000);
  // The term i * 31 repeats every 256 bytes; adding i >> 8 shifts each such block, so swapped or
  // repeated blocks would be noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  const std::string in = dir_.Write("in.gall", bytes);
  manager_->GetBasicParam()->LoadGallery(in.c_str());
  const std::string out = dir_.path() + "/out.gall";
  manager_->SaveGallery(out.c_str());
  EXPECT_EQ(ScratchDir::Read(out), bytes);

  const std::string wide_dir = dir_.path() + "/\xE5\x9B\xBE";
  // Type 2 marks an input error and type 4 an internal one. The wrong extension is the only case
  // here of type 4.
  const struct {
    const char* path;
    int32_t type;
    uint32_t code;
    const char* text;
  } cases[] = {
      {nullptr, 2, 0x80100006u, "Gallery File path cannot be NULL."},
      {"", 2, 0x8010000Du, "Illegal gallery file path(The file path is empty or too long)."},
      {"/tmp/noext", 2, 0x8010000Du, "Illegal gallery file path(The file path has no extension)."},
      {"/tmp/x.gall.bak", 4, 0x8010000Eu, "Illegal gallery file extension."},
  };
  for (const auto& c : cases) EXPECT_THROWS(manager_->SaveGallery(c.path), c.type, c.code, c.text);
  // The folder does not exist yet, and the path check already refuses it. The missing folder with
  // a plain name below gets as far as writing and fails with a file error.
  EXPECT_THROWS(manager_->SaveGallery((wide_dir + "/a.gall").c_str()), 2, 0x80100006,
                "Illegal gallery file path.");
  EXPECT_THROWS(manager_->SaveGallery((dir_.path() + "/none/a.gall").c_str()), 4, 0x80100010,
                "General file error.");
  mkdir(wide_dir.c_str(), 0700);
  // The same path works once the folder exists, so the name itself was not the obstacle.
  manager_->SaveGallery((wide_dir + "/a.gall").c_str());
  EXPECT_EQ(ScratchDir::Read(wide_dir + "/a.gall"), bytes);
}

// By the time of clearing there is a loaded buffer, an edited block and a sample, and all three
// have to go.
TEST_F(GalleryManagerTest, ClearGalleryStartsOverFromNothing) {
  SetUpBlocks();
  manager_->GetBasicParam()->LoadGallery(dir_.Write("g.gall", {1, 2, 3}).c_str());
  SamplePtr s = NewSample("a", images_[0]);
  manager_->GetBasicParam()->GetSampleSet()->AddSample(s.get());
  manager_->Register();
  manager_->ClearGallery();
  EXPECT_EQ(manager_->GetBasicParam()->GetSampleSet()->GetSampleNum(), 0);
  manager_->Query("a");
  // Null shows that the block from Register is no longer current and that the emptied buffer is
  // not passed by address.
  EXPECT_EQ(seen_.back().input.gallery, nullptr);
  EXPECT_EQ(seen_.back().input.gallery_size, 0);
  const std::string out = dir_.path() + "/cleared.gall";
  manager_->SaveGallery(out.c_str());
  EXPECT_TRUE(ScratchDir::Read(out).empty());
}

// A model that fails to initialise must stop the query before the algorithm processes anything.
TEST_F(GalleryManagerTest, ModelGoesOverBeforeTheFirstOperation) {
  manager_->GetBasicParam()->LoadModel(dir_.Write("r.bin", {5, 6}).c_str());
  scripted::script().status["InitModel"] = 0x1000000E;
  EXPECT_THROWS(manager_->Query("a"), 7, 0x1000000E, "Init model fail.");
  EXPECT_TRUE(seen_.empty());
  scripted::script().status.clear();
  manager_->Query("a");
  manager_->Query("a");
  const auto inits = scripted::script().Of("InitModel");
  // Three queries give two attempts: the failed one is repeated, but a model once accepted is not
  // sent again.
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1].model, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(inits[1].record[16], 8);
  // Query runs no run settings; only registering does.
  EXPECT_TRUE(scripted::script().Of("UpdateHandle").empty());
}

TEST(GallerySample, LabelAndImageRules) {
  SamplePtr s = NewSample("", nullptr);
  EXPECT_EQ(s->GetImage(), nullptr);
  EXPECT_THROWS(s->SetImage(nullptr), 4, 0x80100006, "Register image can't be null.");
  EXPECT_THROWS(s->SetLabelName(nullptr), 4, 0x80100006, "Input label name can't be null.");
  EXPECT_THROWS(s->SetLabelName(""), 4, 0x80100005, "Invalid Label name.");
  EXPECT_THROWS(s->SetLabelName(std::string(1024, 'l').c_str()), 4, 0x80100005, "Invalid Label name.");
  EXPECT_THROWS(s->GetLabelName(nullptr), 4, 0x80100006, "Input label name can't be null.");
  // The longest allowed label comes first, so the short one after it must also clear 1,021 old
  // bytes.
  s->SetLabelName(std::string(1023, 'l').c_str());
  s->SetLabelName("ab");
  char label[1024];
  memset(label, 'z', sizeof(label));
  s->GetLabelName(label);
  EXPECT_STREQ(label, "ab");
  EXPECT_EQ(label[1023], 0) << "all 1,024 bytes are copied";
}

// Uses no fixture, so it resets the script and destroys the manager itself. No images are needed,
// as the set looks only at labels.
TEST(GallerySampleSet, CountsPerLabelAndLabels) {
  scripted::reset();
  ICNNGalleryManager* manager = nullptr;
  ASSERT_EQ(CreateCNNGalleryManagerInstance(&manager, 1), 0);
  ICNNGallerySampleSet* set = manager->GetBasicParam()->GetSampleSet();
  // Asking again must give the same set, or samples added through one pointer would be missing
  // from the other.
  EXPECT_EQ(set, manager->GetBasicParam()->GetSampleSet());
  EXPECT_THROWS(set->AddSample(nullptr), 4, 0x80100006, "Sample can't be null.");
  std::vector<SamplePtr> samples;
  for (int i = 0; i < 10; ++i) {
    samples.push_back(NewSample("same", nullptr));
    set->AddSample(samples.back().get());
  }
  SamplePtr eleventh = NewSample("same", nullptr);
  EXPECT_THROWS(set->AddSample(eleventh.get()), 4, 0x80100006,
                "Register num in single class can't be greater than 10.");
  // Removing one makes room under that label; later samples move up.
  ICNNGallerySample* third = set->GetSample(2);
  // Removes the second sample, so the third moves from index 2 to 1 and the count drops to 9,
  // which lets the eleventh in.
  set->RemoveSample(1);
  EXPECT_EQ(set->GetSample(1), third);
  set->AddSample(eleventh.get());
  EXPECT_EQ(set->GetSampleNum(), 10);
  // With ten samples, 9 is the last valid index.
  EXPECT_THROWS(set->GetSample(10), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(set->RemoveSample(-1), 4, 0x80100005, "Index is out of range.");

  // 200 labels, counted even once their samples are gone.
  set->ClearSamples();
  // Fills every class place with one sample per label.
  for (int i = 0; i < 200; ++i) {
    samples.push_back(NewSample("label" + std::to_string(i), nullptr));
    set->AddSample(samples.back().get());
  }
  while (set->GetSampleNum() > 0) set->RemoveSample(0);
  SamplePtr extra = NewSample("label200", nullptr);
  // The set is empty here, yet the new label is refused because all 200 labels are still counted
  // at 0.
  EXPECT_THROWS(set->AddSample(extra.get()), 4, 0x80100006, "Total class num can't be greater than 200.");
  SamplePtr known = NewSample("label7", nullptr);
  // A label already counted needs no new class place, so it is accepted where "label200" was not.
  set->AddSample(known.get());
  // The same sample may be added twice.
  set->AddSample(known.get());
  EXPECT_EQ(set->GetSampleNum(), 2);
  EXPECT_EQ(DestroyCNNGalleryManagerInstance(manager), 0);
}

}  // namespace
