// The proposal sorts on the host back end: the host sort with its top cut
// and the RPN device sort, both stable and descending over the caller's
// scratch, with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/nms_table_kernel.h"
#include "libcnn/layers_cuda/proposal_layer_cuda.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"

namespace {

// Scores with many ties (and -0 next to +0); box i carries i in x1 so that
// the permutation shows.
std::vector<float> tied_scores(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-3, 3);
  std::vector<float> s((size_t)n);
  // Only seven distinct scores, -0.75 to 0.75, so any longer list must contain ties.
  for (auto& v : s) v = (float)d(rng) * 0.25f;
  // Every seventh score becomes a zero of alternating sign: index 0 gets +0, index 7 gets -0.
  for (int i = 0; i < n; i += 7) s[(size_t)i] = (i / 7) % 2 ? -0.0f : 0.0f;
  return s;
}

// The expected order: stable by descending score, -0 equal to +0.
std::vector<int> stable_order(const std::vector<float>& s) {
  std::vector<int> idx(s.size());
  std::iota(idx.begin(), idx.end(), 0);
  // Equal scores compare false both ways, which leaves them in index order.
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return s[a] > s[b]; });
  return idx;
}

TEST(ProposalSort, HostSortIsStableAndCutsToTop) {
  // kept is top_n limited to the range 0 to count: 80 of 50 keeps 50, and -4 keeps none.
  struct Row {
    int count, top_n, kept;
  } rows[] = {{1, 5, 1}, {50, 10, 10}, {50, 80, 50}, {333, 0, 0}, {20, -4, 0}, {0, 3, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "count " << r.count << " top " << r.top_n);
    std::vector<float> scores = tied_scores(r.count, 3 + r.count);
    const std::vector<int> order = stable_order(scores);
    std::vector<float> boxes((size_t)r.count * 4);
    for (int i = 0; i < r.count; ++i)
      for (int k = 0; k < 4; ++k) boxes[(size_t)i * 4 + k] = (float)(i * 4 + k);
    cnn_blob blob{};
    blob.ndims = 4;
    blob.shape[0] = blob.shape[1] = 1, blob.shape[2] = r.count, blob.shape[3] = 4;
    blob.host_data = boxes.data();
    std::vector<char> scratch(cnn_proposal_sort_topk_scratch_bytes(r.count));
    int32_t out = -1;
    // The sort works in place, so the original scores are needed to check the permutation.
    const std::vector<float> before = scores;
    ASSERT_EQ(cnn_proposal_sort_topk(r.top_n, &blob, scores.data(), r.count, &out, scratch.data(),
                                     scratch.size()),
              CNN_STATUS_OK);
    EXPECT_EQ(out, r.kept);
    EXPECT_EQ(blob.shape[2], r.kept);
    // Runs to count, not kept: the cut only lowers the reported number, and the rows behind it are
    // still sorted.
    for (int i = 0; i < r.count; ++i) {
      ASSERT_EQ(boxes[(size_t)i * 4], (float)(order[i] * 4)) << i;
      ASSERT_EQ(boxes[(size_t)i * 4 + 3], (float)(order[i] * 4 + 3)) << i;
      // Compares bits, because == would not tell -0 from +0.
      ASSERT_EQ(std::memcmp(&scores[i], &before[order[i]], 4), 0) << i;
    }
  }
}

TEST(ProposalSort, HostSortRefusalsTouchNothing) {
  std::vector<float> scores = {1, 3, 2}, boxes(12, 5.0f);
  cnn_blob blob{};
  blob.shape[2] = 3;
  blob.host_data = boxes.data();
  int32_t out = -1;
  // One byte short of the required scratch, the closest size that must be refused.
  std::vector<char> small(cnn_proposal_sort_topk_scratch_bytes(3) - 1);
  EXPECT_EQ(cnn_proposal_sort_topk(2, &blob, scores.data(), 3, &out, small.data(), small.size()),
            CNN_STATUS_BAD_ARG);
  EXPECT_EQ(cnn_proposal_sort_topk(2, &blob, scores.data(), -1, &out, small.data(), small.size()),
            CNN_STATUS_BAD_ARG);
  // The scratch is too small here as well, so this status also fixes that the null check comes
  // first.
  EXPECT_EQ(cnn_proposal_sort_topk(2, nullptr, scores.data(), 3, &out, small.data(), small.size()),
            CNN_STATUS_NULL_PTR);
  EXPECT_EQ(scores, (std::vector<float>{1, 3, 2}));
  EXPECT_EQ(out, -1);
  EXPECT_EQ(blob.shape[2], 3);
}

TEST(ProposalSort, RpnSortIsStableOverItsStorage) {
  for (const int n : {2, 3, 64, 1000}) {
    SCOPED_TRACE(n);
    std::vector<float> scores = tied_scores(n, 11u + (uint32_t)n);
    scores[1] = NAN;  // a positive NaN ranks first, as in a radix sort
    const std::vector<float> before = scores;
    std::vector<float> keyed = scores;
    // A NaN would break the ordering std::stable_sort requires. Infinity stands in for it, being
    // above every other score here.
    keyed[1] = INFINITY;
    std::vector<int> order = stable_order(keyed);
    std::vector<_RPN_DETECT_RECT_> recs((size_t)n);
    // x1 carries the original index and the last field repeats the score.
    for (int i = 0; i < n; ++i) recs[i] = {(float)i, 0, 0, 0, scores[i]};
    std::vector<char> storage(cnn_rpn_detect_sort_storage_bytes(n));
    ASSERT_EQ(
        cnn_rpn_detect_sort(recs.data(), scores.data(), n, storage.data(), storage.size(), nullptr),
        CNN_STATUS_OK);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(recs[i].x1, (float)order[i]) << i;
      // A bit comparison again, since the NaN would not equal itself.
      ASSERT_EQ(std::memcmp(&scores[i], &before[order[i]], 4), 0) << i;
    }
  }
  std::vector<float> s = {1, 2};
  std::vector<_RPN_DETECT_RECT_> r(2);
  std::vector<char> storage(cnn_rpn_detect_sort_storage_bytes(2));
  EXPECT_EQ(cnn_rpn_detect_sort(r.data(), s.data(), 2, storage.data(), storage.size() - 1, nullptr),
            CNN_STATUS_BAD_ARG);
  // The storage is large enough this time, so the negative count alone causes the refusal.
  EXPECT_EQ(cnn_rpn_detect_sort(r.data(), s.data(), -2, storage.data(), storage.size(), nullptr),
            CNN_STATUS_BAD_ARG);
  EXPECT_EQ(s, (std::vector<float>{1, 2}));
}

}  // namespace
