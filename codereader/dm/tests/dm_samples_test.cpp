// The Data Matrix folders of the generated sample set through the branch entry,
// starting from the truth quads with jittered corners in every rotation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testkit/dm_sample_region.h"
#if defined(DM_PEER_READS)
#include "testkit/codegen_symbols.h"
#endif

namespace {

const std::string kSet = zrk_test::codegen_samples_dir();

struct FolderCase {
  const char* folder;
  uint32_t polarity;
  uint32_t mirror;
};

// The inverted folder is listed twice, with polarity 1 and with 2, so the folder name alone does
// not tell the runs apart.
const FolderCase kFolders[] = {
    {"nominal/datamatrix", 0, 0},      {"rotation/datamatrix", 0, 0},
    {"perspective/datamatrix", 0, 0},  {"blur/datamatrix", 0, 0},
    {"noise/datamatrix", 0, 0},        {"low_contrast/datamatrix", 0, 0},
    {"lighting/datamatrix", 0, 0},     {"small_modules/datamatrix", 0, 0},
    {"damage/datamatrix", 0, 0},       {"inverted/datamatrix", 1, 0},
    {"inverted/datamatrix", 2, 0},     {"mirrored/datamatrix", 0, 2},
    {"dot_peen/datamatrix", 0, 0},
};

class DmSampleFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DmSampleFolders, ReadFromJitteredTruthQuadsInEveryRotation) {
  const FolderCase& fc = GetParam();
  const std::vector<zrk_test::CodeTruth> truths = dm_sample::load_truths(fc.folder);
  // With no truths the loops would count nothing, and a folder whose minimum is 0 would pass
  // without reading an image.
  ASSERT_FALSE(truths.empty()) << fc.folder << " in " << kSet;
  const int need = zrk_test::codegen_min_reads(fc.folder);
  // A negative minimum would be met by any count, so it stops the test here.
  ASSERT_GE(need, 0) << fc.folder;
  dm_sample::Reader reader;
  // The fixed seed makes a run repeatable. One generator carries on through all four rotations, so
  // a change in the order or number of draws shifts the jitter of the symbols after it.
  std::mt19937 rng(1234);
  for (int rotation = 0; rotation < 4; ++rotation) {
    int reads = 0, misreads = 0;
    for (const zrk_test::CodeTruth& t : truths) {
      zrk_test::GrayImage png;
      ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png)) << t.file;
      const dm_sample::PaddedImage img = dm_sample::pad_to(png, 72);
      const Code2dRegion region = dm_sample::region_of(t, img, rotation, &rng);
      int32_t status = 0;
      const std::string text =
          reader.read(img.image, region, dm_sample::config(fc.polarity, fc.mirror), &status);
      // A symbol that is not read must still give status 0; it shows as empty text and counts
      // neither as read nor as misread.
      ASSERT_EQ(status, 0) << t.file;
      if (text == t.text) ++reads;
      else if (!text.empty()) ++misreads, ADD_FAILURE() << t.file << " misread as " << text;
#if defined(DM_PEER_READS)
      // The peers get the png without padding or region, and their results are only printed; they
      // do not change the counts.
      if (text != t.text) {
        for (zrk_test::PeerReader peer : {zrk_test::PeerReader::kDmtx, zrk_test::PeerReader::kZxing}) {
          for (const std::string& s : zrk_test::codegen_peer_read(peer, png))
            if (s == t.text)
              printf("  %s rotation %d: read by %s, not by us\n", t.file.c_str(), rotation,
                     peer == zrk_test::PeerReader::kDmtx ? "libdmtx" : "zxing-cpp");
        }
      }
#endif
    }
    printf("%s polarity %u mirror %u rotation %d: %d of %zu read, %d misread (need %d)\n",
           fc.folder, fc.polarity, fc.mirror, rotation, reads, truths.size(), misreads, need);
    // Checked per rotation, so that a weak rotation is not hidden by the reads of the other three.
    EXPECT_GE(reads, need) << fc.folder << " rotation " << rotation;
    EXPECT_EQ(misreads, 0) << fc.folder << " rotation " << rotation;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DmSampleFolders, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut at the slash: inverted/datamatrix with polarity 2 becomes
                           // inverted_p2_m0.
                           std::string n = info.param.folder;
                           n = n.substr(0, n.find('/'));
                           return n + "_p" + std::to_string(info.param.polarity) + "_m" +
                                  std::to_string(info.param.mirror);
                         });

}  // namespace
