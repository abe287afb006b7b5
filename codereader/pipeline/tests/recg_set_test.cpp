// The whole generated sample set through CodeRecg_Process on the scripted
// engine: every folder at or above its pinned reads, no misread.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "codereader/pipeline/tests/recg_set_pipeline.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

// Folders still short of their pinned reads through the whole call: printed,
// not failed, so the gap stays visible.
const std::set<std::string> kShort = {};

std::vector<std::string> folders() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const zrk_test::CodeTruth& t : zrk_test::codegen_load_truths("")) {
    const std::string f = t.file.substr(0, t.file.rfind('/'));
    if (seen.insert(f).second) out.push_back(f);
  }
  return out;
}

class RecgWholeSet : public ::testing::TestWithParam<std::string> {};

TEST_P(RecgWholeSet, FolderMeetsItsPinnedReads) {
  static recg_set::Pipeline p;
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
  if (kShort.count(folder) != 0) {
    if (reads < need) printf("  %s: %d reads, %d pinned (short)\n", folder.c_str(), reads, need);
    return;
  }
  EXPECT_GE(reads, need) << folder;
}

INSTANTIATE_TEST_SUITE_P(Folders, RecgWholeSet, ::testing::ValuesIn(folders()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

}  // namespace
