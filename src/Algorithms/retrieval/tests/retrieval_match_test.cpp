// Matching (type 10006): similarity, order, limits, the run parameters and
// the refused runs.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/retrieval/tests/retrieval_test_util.h"

namespace {

using namespace retrieval_test;

// b moved towards a: a picture of the same thing with some noise.
Image blend(const Image& a, const Image& b, float wa) {
  // Starting from a copy of a keeps its size, format and row pitch. Both images need three planes
  // of equal size, since a's plane length also indexes b. With wa 0.8, pixels 200 and 100 give 0.8
  // * 200 + 0.2 * 100 = 180.
  Image out = a;
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < out.planes[k].size(); ++i)
      out.planes[k][i] = (uint8_t)lrintf(wa * a.planes[k][i] + (1 - wa) * b.planes[k][i]);
  return out;
}

TEST(RetrievalMatch, RegisteredImageComesBackWithSimilarityOne) {
  Objects o;
  Gallery g{road(o.editor.get())};
  Match m{road(o.matcher.get())};
  ASSERT_NE(o.matcher, nullptr);
  Image a = noise(10), b = noise(11), c = noise(12);
  Image a2 = blend(a, c, 0.8f);
  // a is the second sample and c the first, which separates two results checked below:
  // sample_index names the best sample (1), while the returned picture is that of the first.
  ASSERT_EQ(g.add("alpha", {&c, &a}), 0);
  ASSERT_EQ(g.add("beta", {&b}), 0);
  // Both settings are opened wide so that the number of classes, not the settings, bounds the
  // report.
  ASSERT_EQ(o.matcher->SetValueByString("TopNum", "10"), 0);
  ASSERT_EQ(o.matcher->SetValueByString("MinSimilarity", "0.01"), 0);

  ASSERT_EQ(m.run(a, g.block, g.size), 0);
  ASSERT_GE(m.out.match_count, 1);
  EXPECT_NEAR(m.out.match[0].similarity, 1.0f, 1e-5f);
  EXPECT_EQ(m.out.match[0].sample_index, 1);
  EXPECT_STREQ(m.out.match[0].label, "alpha");
  // Each class at most once, best first, never more than the gallery holds.
  EXPECT_LE(m.out.match_count, 2);
  // beta is unrelated noise and may score below even 0.01, so a second entry is checked only if
  // there is one.
  if (m.out.match_count == 2) {
    EXPECT_STREQ(m.out.match[1].label, "beta");
    EXPECT_LE(m.out.match[1].similarity, m.out.match[0].similarity);
  }
  // The class's sample image went into the first entry's planes: the first
  // registered image (c), resized to 256 x 256.
  std::vector<uint8_t> sample;
  zrk_retrieval_sample_image(c.record(), ZRK_RECT{0, 0, c.width, c.height}, &sample);
  EXPECT_EQ(m.samples.pixels[0], sample);

  // The same picture as a region of a larger one.
  Image canvas = noise(14, 90, 70);
  // Rows are width + 5 bytes apart, 95 for the 90-pixel canvas. Row 0 of a lands at byte 5 * 95 +
  // 7 = 482, which is x 7, y 5, the corner of the region passed below.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < a.height; ++y)
      memcpy(canvas.planes[k].data() + (size_t)(y + 5) * 95 + 7,
             a.planes[k].data() + (size_t)y * (a.width + 5), (size_t)a.width);
  ASSERT_EQ(m.run(canvas, g.block, g.size, ZRK_RECT{7, 5, a.width, a.height}), 0);
  EXPECT_STREQ(m.out.match[0].label, "alpha");
  EXPECT_NEAR(m.out.match[0].similarity, 1.0f, 1e-5f);
  EXPECT_EQ(m.run(canvas, g.block, g.size, ZRK_RECT{50, 5, a.width, a.height}),
            TQL_ALGO_ST_ROI);

  // A near copy matches its class well, below 1.
  ASSERT_EQ(m.run(a2, g.block, g.size), 0);
  // a2 mixes a and c, both samples of alpha, so alpha is the right class whichever sample is
  // closer. The upper bound shows that changed pixels do lower the score.
  ASSERT_GE(m.out.match_count, 1);
  EXPECT_STREQ(m.out.match[0].label, "alpha");
  EXPECT_GT(m.out.match[0].similarity, 0.8f);
  EXPECT_LT(m.out.match[0].similarity, 0.99999f);

  // The same picture as grey, planar and packed rates alike.
  Image grey = noise(13, 40, 40, ZRK_IMG_MONO8);
  Image planar = blank(ZRK_IMG_RGB_PLANAR, 40, 40), packed = blank(ZRK_IMG_RGB_PACKED, 40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // The same value goes into all three channels, so channel order cannot affect the result.
      // Rows are 45 bytes apart in a plane and 3 * 40 + 5 = 125 when packed; there x 2, channel 1
      // is byte 7 of its row.
      const uint8_t v = grey.planes[0][(size_t)y * 45 + x];
      for (int k = 0; k < 3; ++k) {
        planar.planes[k][(size_t)y * 45 + x] = v;
        packed.planes[0][(size_t)y * 125 + 3 * x + k] = v;
      }
    }
  ASSERT_EQ(g.add("grey", {&grey}), 0);
  for (Image* im : {&planar, &packed}) {
    ASSERT_EQ(m.run(*im, g.block, g.size), 0);
    EXPECT_STREQ(m.out.match[0].label, "grey");
    EXPECT_NEAR(m.out.match[0].similarity, 1.0f, 1e-5f) << im->format;
  }
}

TEST(RetrievalMatch, TopNumAndMinSimilarityBoundTheReport) {
  Objects o;
  Gallery g{road(o.editor.get())};
  Match m{road(o.matcher.get())};
  Image base = noise(20);
  std::vector<Image> near;
  // The share of base falls from 0.9 to 0.6 in steps of 0.1, each with different noise, so
  // similarity to base should fall from c0 to c3. Each picture gets its own class because a class
  // is reported at most once.
  for (int i = 0; i < 4; ++i) near.push_back(blend(base, noise(30 + i), 0.9f - 0.1f * i));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(g.add("c" + std::to_string(i), {&near[i]}), 0);

  // The expected count is the smaller of TopNum and the number of classes reaching the minimum: 10
  // still gives 4 with four classes, and a minimum of 1 gives 0 because none of the blends equals
  // base.
  struct Case {
    const char* top;
    const char* min;
    int32_t count;
  } cases[] = {{"1", "0.01", 1}, {"3", "0.01", 3}, {"10", "0.01", 4}, {"10", "1", 0}};
  for (const Case& c : cases) {
    // Parameters stay on the object between runs, so each case sets both.
    ASSERT_EQ(o.matcher->SetValueByString("TopNum", c.top), 0);
    ASSERT_EQ(o.matcher->SetValueByString("MinSimilarity", c.min), 0);
    ASSERT_EQ(m.run(base, g.block, g.size), 0);
    EXPECT_EQ(m.out.match_count, c.count) << c.top << " " << c.min;
    for (int i = 0; i < m.out.match_count; ++i) {
      EXPECT_EQ(m.out.match[i].label, "c" + std::to_string(i)) << "order";
      EXPECT_GE(m.out.match[i].similarity, atof(c.min));
    }
  }
  // The default reports one class.
  std::unique_ptr<CZRKRetrieval> fresh = make(TQL_ALGORITHM_RETRIEVAL);
  // A new object is needed here, as the loop left TopNum at 10 on the shared matcher.
  char value[32];
  ASSERT_EQ(fresh->GetValueByString("TopNum", sizeof(value), value), 0);
  EXPECT_STREQ(value, "1");
}

TEST(RetrievalMatch, RefusedRuns) {
  Objects o;
  Gallery g{road(o.editor.get())};
  Match m{road(o.matcher.get())};
  Image a = noise(40);
  ASSERT_EQ(g.add("alpha", {&a}), 0);
  // A null gallery is reported as null, while a real pointer with length 0 or one byte short is
  // reported as a bad gallery.
  EXPECT_EQ(m.run(a, nullptr, 0), TQL_ALGO_ST_NULL);
  EXPECT_EQ(m.run(a, g.block, 0), TQL_ALGO_ST_GALLERY);
  EXPECT_EQ(m.run(a, g.block, g.size - 1), TQL_ALGO_ST_GALLERY);
  Image small = noise(41, 16, 15), yuv = noise(42);
  // Only the format tag changes; the pixel data stays as noise made it.
  yuv.format = ZRK_IMG_YUV444P;
  EXPECT_EQ(m.run(small, g.block, g.size), TQL_ALGO_ST_SIZE);
  EXPECT_EQ(m.run(yuv, g.block, g.size), TQL_ALGO_ST_FORMAT);
  EXPECT_EQ(o.matcher->Process(3, &m.in, &m.out), TQL_ALGO_E_UNSUPPORTED);
  // Run settings answer 0.
  TQL_ALGORITHM_CORE_MASK mask{};
  // RunProcess takes nothing but the match code from a matcher, so the base class must answer this
  // setting before it gets there.
  mask.nCoreMask = 1;
  EXPECT_EQ(o.matcher->Process(TQL_PROCESS_SET_CORE_MASK, &mask, nullptr), 0);
  // A gallery made by a net with another descriptor length is refused.
  std::unique_ptr<CZRKRetrieval> other(new CZRKRetrieval(TQL_ALGORITHM_GALLERY, TQL_DEVICE_CPU));
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_CPU;
  ASSERT_EQ(other->Init(create), 0);
  const zrk_test::Bytes model = zrk_test::retrieval_net_model(32, 8);
  TQL_ALGORITHM_MODEL_PARAM mp{};
  mp.pModelData = model.data();
  mp.nModelSize = model.size();
  ASSERT_EQ(other->InitModel(&mp), 0);
  Gallery g2{road(other.get())};
  ASSERT_EQ(g2.add("coarse", {&a}), 0);
  // This block is well formed, so the refusal has to come from comparing its descriptor length
  // with that of the matcher's model.
  EXPECT_EQ(m.run(a, g2.block, g2.size), TQL_ALGO_ST_GALLERY);
  // Without a model nothing is matched.
  std::unique_ptr<CZRKRetrieval> bare(new CZRKRetrieval(TQL_ALGORITHM_RETRIEVAL, TQL_DEVICE_CPU));
  ASSERT_EQ(bare->Init(create), 0);
  // Image and gallery are the ones that suit a working matcher, so the missing model alone causes
  // the status.
  m.process = road(bare.get());
  EXPECT_EQ(m.run(a, g.block, g.size), TQL_ALGO_ST_NULL);
}

}  // namespace
