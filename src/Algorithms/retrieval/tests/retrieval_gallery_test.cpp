// Gallery editing (type 10007): register, query, delete and their limits.
#include <gtest/gtest.h>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/retrieval/gallery_block.h"
#include "src/Algorithms/retrieval/tests/retrieval_test_util.h"

namespace {

using namespace retrieval_test;

TEST(RetrievalGallery, RegisterQueryAndDelete) {
  Objects o;
  Gallery g{road(o.editor.get())};
  ASSERT_NE(o.editor, nullptr);
  // A grey 256 x 256 image becomes its own sample image in all three planes.
  Image a = noise(1, 256, 256, ZRK_IMG_MONO8), b = noise(2), c = noise(3);
  ASSERT_EQ(g.add("alpha", {&a}), 0);
  EXPECT_EQ(g.out.class_count, 1);
  EXPECT_NE(g.in.alloc_block, nullptr);
  EXPECT_NE(g.in.free_block, nullptr);
  ASSERT_EQ(g.add("beta", {&b, &c}), 0);
  ASSERT_EQ(g.add("alpha", {&b}), 0);  // appended to the class
  EXPECT_EQ(g.out.class_count, 2);

  ASSERT_EQ(g.query("alpha"), 0);
  EXPECT_EQ(g.out.class_count, 2);
  EXPECT_EQ(g.out.sample_count, 2);
  EXPECT_STREQ(g.out.label, "alpha");
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(memcmp(g.sample_pixels.data() + (size_t)k * 65536 + (size_t)y * 256,
                       a.planes[0].data() + (size_t)y * a.record().pitch[0], 256),
                0)
          << "plane " << k << " row " << y;
    }
  }
  ASSERT_EQ(g.query("", 1), 0);  // by position
  EXPECT_STREQ(g.out.label, "beta");
  EXPECT_EQ(g.out.sample_count, 2);

  // Not in the gallery: the class count, no samples, the image untouched.
  for (auto probe : {std::make_pair(std::string("gamma"), 0), std::make_pair(std::string(""), 2),
                     std::make_pair(std::string(""), -1)}) {
    std::fill(g.sample_pixels.begin(), g.sample_pixels.end(), 0xEE);
    ASSERT_EQ(g.query(probe.first, probe.second), 0);
    EXPECT_EQ(g.out.class_count, 2);
    EXPECT_EQ(g.out.sample_count, 0);
    EXPECT_STREQ(g.out.label, "");
    EXPECT_EQ(g.sample_pixels[12345], 0xEE);
  }

  ASSERT_EQ(g.remove("alpha"), 0);
  EXPECT_EQ(g.out.class_count, 1);
  ASSERT_EQ(g.query("", 0), 0);
  EXPECT_STREQ(g.out.label, "beta");
  EXPECT_EQ(g.remove("alpha"), TQL_ALGO_ST_PARAM);
  ASSERT_EQ(g.remove("beta"), 0);
  EXPECT_EQ(g.out.class_count, 0);
  EXPECT_EQ(g.remove("beta"), TQL_ALGO_ST_PARAM);
  // An empty gallery (no block at all) answers queries and refuses deletes.
  g.block = nullptr;
  g.size = 0;
  ASSERT_EQ(g.query("beta"), 0);
  EXPECT_EQ(g.out.class_count, 0);
  EXPECT_EQ(g.remove("beta"), TQL_ALGO_ST_PARAM);
}

TEST(RetrievalGallery, ClassAndGalleryLimits) {
  Objects o;
  Gallery g{road(o.editor.get())};
  Image im = noise(4, 16, 16);
  std::vector<Image*> ten(10, &im);
  ASSERT_EQ(g.add("full", ten), 0);
  const uint8_t* kept = g.block;
  const int64_t kept_size = g.size;
  const std::vector<uint8_t> before(kept, kept + kept_size);
  // The 11th sample fails and the gallery stays as it was.
  EXPECT_EQ(g.add("full", {&im}), TQL_ALGO_ST_LIMIT);
  EXPECT_EQ(g.out.gallery, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + kept_size), before);
  ASSERT_EQ(g.query("full"), 0);
  EXPECT_EQ(g.out.sample_count, 10);

  for (int c = 1; c < 200; ++c) ASSERT_EQ(g.add("class" + std::to_string(c), {&im}), 0) << c;
  EXPECT_EQ(g.out.class_count, 200);
  EXPECT_EQ(g.add("one too many", {&im}), TQL_ALGO_ST_LIMIT);
  EXPECT_EQ(g.add("class7", {&im}), 0);  // an existing class still grows
  EXPECT_EQ(g.out.class_count, 200);
}

TEST(RetrievalGallery, RefusedEdits) {
  Objects o;
  Gallery g{road(o.editor.get())};
  Image good = noise(5), tiny = noise(6, 15, 40), yuv = noise(7);
  yuv.format = ZRK_IMG_YUV420;
  EXPECT_EQ(g.add("", {&good}), TQL_ALGO_ST_PARAM);
  EXPECT_EQ(g.add("x", {}), TQL_ALGO_ST_PARAM);
  EXPECT_EQ(g.add("x", {&good, &tiny}), TQL_ALGO_ST_SIZE);
  EXPECT_EQ(g.add("x", {&yuv}), TQL_ALGO_ST_FORMAT);
  g.prepare(TQL_GALLERY_OP_REGISTER, "x");
  g.in.image_count = 11;
  EXPECT_EQ(g.call(), TQL_ALGO_ST_PARAM);
  g.prepare(TQL_GALLERY_OP_REGISTER, "x");
  g.in.image_count = 1;
  g.in.images[0] = good.record();
  g.in.regions[0] = ZRK_RECT{10, 0, good.width, good.height};  // beyond the right edge
  EXPECT_EQ(g.call(), TQL_ALGO_ST_ROI);
  g.prepare(7, "x");
  EXPECT_EQ(g.call(), TQL_ALGO_ST_PARAM);
  // A block that is not a gallery.
  const uint8_t junk[64] = {1, 2, 3};
  g.prepare(TQL_GALLERY_OP_QUERY, "x");
  g.in.gallery = junk;
  g.in.gallery_size = sizeof(junk);
  EXPECT_EQ(g.call(), TQL_ALGO_ST_GALLERY);
  g.in.gallery = nullptr;
  EXPECT_EQ(g.call(), TQL_ALGO_ST_NULL);
  // Records of other sizes, through the task itself.
  ZrkRetrievalTask task;
  ZrkRetrievalSettings s;
  EXPECT_EQ(task.Edit(nullptr, s, &g.in, sizeof(g.in) - 8, &g.out, sizeof(g.out)),
            TQL_ALGO_ST_RECORD);
  EXPECT_EQ(task.Edit(nullptr, s, &g.in, sizeof(g.in), &g.out, 1104), TQL_ALGO_ST_RECORD);
  // The gallery editor takes only process code 3 and has no run parameters.
  EXPECT_EQ(o.editor->Process(1, &g.in, &g.out), TQL_ALGO_E_UNSUPPORTED);
  char value[64];
  EXPECT_EQ(o.editor->GetValueByString("TopNum", sizeof(value), value), TQL_ALGO_E_NO_PARAMS);
}

}  // namespace
