// The whole generated sample set through CodeRecg_Process on the scripted
// engine: every folder at or above its pinned reads, no misread. The engine
// places the detections on the truth quads and, for the 1-D folders, answers
// the reading nets with the true class sequence, so a 1-D folder tests the
// steps after the nets, not the reading of its pixels; a 2-D folder is
// decoded from its pixels, which the blanked-image control holds.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testkit/recg_set_pipeline.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

std::vector<std::string> folders() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const zrk_test::CodeTruth& t : zrk_test::codegen_load_truths("")) {
    const std::string f = t.file.substr(0, t.file.rfind('/'));
    if (seen.insert(f).second) out.push_back(f);
  }
  return out;
}

// One instance for the binary: the scripted engine is one per process.
recg_set::Pipeline& pipeline() {
  static recg_set::Pipeline p;
  return p;
}

class RecgWholeSetScriptedNets : public ::testing::TestWithParam<std::string> {};

TEST_P(RecgWholeSetScriptedNets, FolderMeetsItsPinnedReadsAfterTheNets) {
  recg_set::Pipeline& p = pipeline();
  ASSERT_TRUE(p.ready);
  const std::string folder = GetParam();
  recg_set::configure(p, folder);
  const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths(folder));
  ASSERT_FALSE(samples.empty()) << folder;
  int reads = 0, misreads = 0;
  for (const zrk_test::CodeSample& s : samples) {
    zrk_test::GrayImage g;
    ASSERT_TRUE(zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + s.file, &g)) << s.file;
    ASSERT_TRUE(p.place(g, s.truths)) << s.file;
    p.read();
    std::set<std::string> texts;
    for (const zrk_test::CodeTruth& t : s.truths)
      if (t.family != "none") texts.insert(t.text);
    std::set<std::string> found;
    for (int32_t r = 0; r < p.output.count; ++r) {
      const std::string got(p.results[r].text, (size_t)p.results[r].text_length);
      if (texts.count(got) != 0) found.insert(got);
      else ++misreads;
    }
    reads += (int)found.size();
  }
  const int need = zrk_test::codegen_min_reads(folder);
  EXPECT_EQ(misreads, 0) << folder;
  EXPECT_GE(reads, need) << folder;
}

std::string folder_name(const ::testing::TestParamInfo<std::string>& i) {
  std::string n = i.param;
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Folders, RecgWholeSetScriptedNets, ::testing::ValuesIn(folders()),
                         folder_name);

std::vector<std::string> two_d_folders() {
  std::vector<std::string> out;
  for (const std::string& f : folders()) {
    const std::string family = f.substr(f.rfind('/') + 1);
    if (family == "qr" || family == "datamatrix") out.push_back(f);
  }
  return out;
}

// Control: the same scripted detections over a blanked image (the sample's
// ground level everywhere) read no code, so the 2-D reads above come from
// the pixels and not from the script.
class RecgWholeSetBlankControl : public ::testing::TestWithParam<std::string> {};

TEST_P(RecgWholeSetBlankControl, BlankedImageReadsNoTwoDimensionalCode) {
  recg_set::Pipeline& p = pipeline();
  ASSERT_TRUE(p.ready);
  const std::string folder = GetParam();
  recg_set::configure(p, folder);
  const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths(folder));
  ASSERT_FALSE(samples.empty()) << folder;
  int found = 0;
  for (const zrk_test::CodeSample& s : samples) {
    zrk_test::GrayImage g;
    ASSERT_TRUE(zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + s.file, &g)) << s.file;
    ASSERT_TRUE(p.place(g, s.truths)) << s.file;
    ASSERT_FALSE(p.truths.empty()) << s.file;
    memset(p.canvas.get(), g.pixels[0], (size_t)p.width * p.height);
    p.read();
    found += p.output.count;
  }
  EXPECT_EQ(found, 0) << folder;
}

INSTANTIATE_TEST_SUITE_P(Folders, RecgWholeSetBlankControl, ::testing::ValuesIn(two_d_folders()),
                         folder_name);

}  // namespace
