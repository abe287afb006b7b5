// DenseposePostProcess: planted part, U and V maps come back as labels in the
// image map at each box's place and in the per-box slots; the keys, modes
// and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/densepose_post_process_layer_cuda.h"
#include "libcnn/layers_cuda/half_kernel.h"
#include "libcnn/net/cnn_base.h"

namespace {

constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int Hb = 4, Wb = 4, CI = 3;  // head maps per box; parts 0 (background), 1, 2

// A box: corners (image pixels before the scale), score, image, and its
// part on the left and right half of the head map with U, V of each part.
struct PBox {
  float x1, y1, x2, y2, score, image;
  int left, right;
};

std::vector<float> head_of(const std::vector<PBox>& boxes) {
  std::vector<float> h;
  for (const PBox& b : boxes) {
    std::vector<float> m((size_t)3 * CI * Hb * Wb, 0.0f);
    for (int y = 0; y < Hb; ++y)
      for (int x = 0; x < Wb; ++x) {
        const int part = x < Wb / 2 ? b.left : b.right;
        const size_t px = (size_t)y * Wb + x;
        m[(size_t)part * Hb * Wb + px] = 5.0f;                        // I
        m[(size_t)(CI + part) * Hb * Wb + px] = 0.1f * (float)part;   // U
        m[(size_t)(2 * CI + part) * Hb * Wb + px] = 0.3f * (float)part;  // V
      }
    h.insert(h.end(), m.begin(), m.end());
  }
  return h;
}

struct DpRun {
  direct_rig::Layer l;
  direct_rig::Blob head, rows, info, count;
  int32_t model_st = 0, create_st = 0;
  DpRun(const std::string& text, const std::vector<PBox>& boxes, std::vector<float> im = {12, 16, 1},
        int images = 2, int tops = 1) {
    model_st = l.model("DenseposePostProcess", text, 4, tops);
    if (model_st != 1) return;
    head = direct_rig::Blob::floats({(int)boxes.size(), 3 * CI, Hb, Wb}, head_of(boxes));
    std::vector<float> r;
    for (const PBox& b : boxes) r.insert(r.end(), {0, b.score, b.x1, b.y1, b.x2, b.y2, b.image});
    rows = direct_rig::Blob::floats({(int)boxes.size(), 7, 1, 1}, r);
    rows.b.host_data = rows.b.gpu_data;
    info = direct_rig::Blob::floats({1, 3, 1, 1}, im);
    info.b.host_data = info.b.gpu_data;
    count = direct_rig::Blob::floats({images, 1, 1, 1}, std::vector<float>(images));
    create_st = l.create({&head.b, &rows.b, &info.b, &count.b}, tops);
  }
  const float* top(int t) const { return static_cast<const float*>(l.layer.output_blobs[t].gpu_data); }
};

const char kModes[] = "input_mode:IUV,output_mode:IUV,channel_i:3,channel_u:3,channel_v:3";

// Expected (I, U, V) of a pixel at column x of a box of width w.
void expect_label(const float* px, int64_t plane, const PBox& b, int x, int w) {
  const int part = x < w / 2 ? b.left : b.right;
  EXPECT_EQ(px[0], (float)part);
  EXPECT_NEAR(px[plane], part ? 255.0f * 0.1f * part : 0.0f, 1e-3f);
  EXPECT_NEAR(px[2 * plane], part ? 255.0f * 0.3f * part : 0.0f, 1e-3f);
}

TEST(DenseposeForward, ImageMapsHoldEachBoxsLabels) {
  const std::vector<PBox> boxes = {{2, 2, 10, 8, 0.9f, 0, 1, 2},   // 8 x 6 in image 0
                                   {8, 4, 16, 10, 0.8f, 1, 2, 0},  // 8 x 6 in image 1
                                   {0, 0, 6, 6, 0.1f, 0, 1, 1}};   // below the threshold
  DpRun run(std::string(kModes) + ",box_score_thresh:0.5,max_height:16,max_width:20", boxes);
  ASSERT_EQ(run.model_st, 1);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  const cnn_blob& o = run.l.out(0);
  ASSERT_EQ(o.shape[0], 2);
  ASSERT_EQ(o.shape[1], 3);
  ASSERT_EQ(o.shape[2], 12);
  ASSERT_EQ(o.shape[3], 16);
  const int H = 12, W = 16;
  const int64_t plane = H * W;
  for (int img = 0; img < 2; ++img)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const float* px = run.top(0) + (size_t)img * 3 * plane + (size_t)y * W + x;
        const PBox* in = nullptr;
        for (int k = 0; k < 2; ++k)
          if ((int)boxes[k].image == img && x >= boxes[k].x1 && x < boxes[k].x2 &&
              y >= boxes[k].y1 && y < boxes[k].y2)
            in = &boxes[k];
        SCOPED_TRACE(testing::Message() << img << " " << x << "," << y);
        if (in == nullptr) {
          ASSERT_EQ(px[0], 0.0f);
          ASSERT_EQ(px[plane], 0.0f);
          continue;
        }
        const int bx = x - (int)in->x1, w = (int)(in->x2 - in->x1);
        if (bx == w / 2 - 1 || bx == w / 2) continue;  // the seam blends
        expect_label(px, plane, *in, bx, w);
      }
}

// U or V groups shorter than the I group: a part past its coordinate group
// has no U (or V) of its own, so it reads 0 rather than the next group's data.
TEST(DenseposeForward, ShortCoordinateGroupsGiveZero) {
  struct Case {
    int ch_u, ch_v, part;
  };
  const Case cases[] = {{2, 3, 2}, {3, 1, 2}, {1, 1, 1}, {2, 2, 1}, {3, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.ch_u << " v " << c.ch_v << " part " << c.part);
    // Per channel constants: I picks c.part, U[k] = 0.1 (k + 1), V[k] = 0.2 (k + 1).
    std::vector<float> ch(CI, 0.0f);
    ch[c.part] = 5.0f;
    for (int k = 0; k < c.ch_u; ++k) ch.push_back(0.1f * (k + 1));
    for (int k = 0; k < c.ch_v; ++k) ch.push_back(0.2f * (k + 1));
    const int C0 = (int)ch.size();
    std::vector<float> head;
    for (float v : ch) head.insert(head.end(), Hb * Wb, v);
    direct_rig::Layer l;
    const std::string text = "input_mode:IUV,output_mode:IUV,channel_i:3,channel_u:" +
                             std::to_string(c.ch_u) + ",channel_v:" + std::to_string(c.ch_v) +
                             ",max_height:16,max_width:20";
    ASSERT_EQ(l.model("DenseposePostProcess", text, 4, 1), 1);
    direct_rig::Blob hb = direct_rig::Blob::floats({1, C0, Hb, Wb}, head);
    direct_rig::Blob rows = direct_rig::Blob::floats({1, 7, 1, 1}, {0, 0.9f, 0, 0, 8, 6, 0});
    rows.b.host_data = rows.b.gpu_data;
    direct_rig::Blob info = direct_rig::Blob::floats({1, 3, 1, 1}, {12, 16, 1});
    info.b.host_data = info.b.gpu_data;
    direct_rig::Blob count = direct_rig::Blob::floats({1, 1, 1, 1}, {0});
    ASSERT_EQ(l.create({&hb.b, &rows.b, &info.b, &count.b}, 1), 1);
    ASSERT_EQ(l.run(), 1);
    const int64_t plane = 12 * 16;
    const float* px = static_cast<const float*>(l.layer.output_blobs[0].gpu_data) + 3 * 16 + 4;
    const float want_u = c.part < c.ch_u ? 255.0f * 0.1f * (c.part + 1) : 0.0f;
    const float want_v = c.part < c.ch_v ? 255.0f * 0.2f * (c.part + 1) : 0.0f;
    EXPECT_EQ(px[0], (float)c.part);
    EXPECT_NEAR(px[plane], want_u, 1e-3f);
    EXPECT_NEAR(px[2 * plane], want_v, 1e-3f);
  }
}

TEST(DenseposeForward, BoxSlotsAndBothTops) {
  // A box 16 wide and 8 high fitted into 10 x 10: 10 x 5, two rows down.
  const std::vector<PBox> boxes = {{0, 0, 16, 8, 0.9f, 0, 1, 2}, {0, 0, 1, 8, 0.9f, 0, 1, 1}};
  for (const char* type : {"box", "BOX", "boxes", "image_and_box"}) {
    SCOPED_TRACE(type);
    const bool both = std::string(type) == "image_and_box";
    DpRun run(std::string(kModes) + ",top_type:" + type +
                  ",box_height:10,box_width:10,max_num_person:2,max_height:12,max_width:16",
              boxes, {12, 16, 1}, 1, both ? 2 : 1);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    const int t = both ? 1 : 0;
    const cnn_blob& o = run.l.out(t);
    ASSERT_EQ(o.shape[0], 2);
    ASSERT_EQ(o.shape[2], 10);
    const int64_t plane = 100;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const float* px = run.top(t) + (size_t)y * 10 + x;
        if (y < 2 || y >= 7) {
          ASSERT_EQ(px[0], 0.0f);
        } else if (x != 4 && x != 5) {
          expect_label(px, plane, boxes[0], x, 10);
        }
        // The second box is one pixel wide: its slot stays clear.
        ASSERT_EQ(run.top(t)[3 * plane + (size_t)y * 10 + x], 0.0f);
      }
    if (both) {
      EXPECT_EQ(run.l.out(0).shape[2], 12);
      EXPECT_EQ(run.top(0)[3 * 16 + 3], 1.0f);  // row 3, column 3 of image 0
    }
  }
}

TEST(DenseposeForward, SkippedBoxesAndByteOutput) {
  // A scale of 0 maps every box to 0 x 0; a box one pixel high is skipped.
  const std::vector<PBox> boxes = {{2, 2, 10, 8, 0.9f, 0, 1, 2}};
  DpRun zero(std::string(kModes) + ",max_height:12,max_width:16", boxes, {12, 16, 0}, 1);
  ASSERT_EQ(zero.l.run(), 1);
  for (int i = 0; i < 3 * 12 * 16; ++i) ASSERT_EQ(zero.top(0)[i], 0.0f) << i;
  DpRun thin(std::string(kModes) + ",max_height:12,max_width:16", {{2, 2, 10, 3, 0.9f, 0, 1, 2}},
             {12, 16, 1}, 1);
  ASSERT_EQ(thin.l.run(), 1);
  for (int i = 0; i < 3 * 12 * 16; ++i) ASSERT_EQ(thin.top(0)[i], 0.0f) << i;
  // One byte per value.
  DpRun bytes(std::string(kModes) + ",uint8_out:1,max_height:12,max_width:16", boxes, {12, 16, 1},
              1);
  ASSERT_EQ(bytes.l.run(), 1);
  const uint8_t* b = static_cast<const uint8_t*>(bytes.l.out(0).gpu_data);
  EXPECT_EQ(b[3 * 16 + 3], 1);
  EXPECT_EQ(b[3 * 16 + 8], 2);
  EXPECT_EQ(b[12 * 16 + 3 * 16 + 8], (uint8_t)(255.0f * 0.2f));
}

TEST(DenseposeRefusals, StatusTable) {
  const std::vector<PBox> boxes = {{2, 2, 10, 8, 0.9f, 0, 1, 2}};
  struct Bad {
    const char* what;
    std::string text;
    int32_t model_st, create_st;
  };
  const Bad cases[] = {
      {"unreadable channel count", "input_mode:IUV,output_mode:IUV,channel_i:3,channel_u:many",
       kModelErr, 0},
      {"groups past the head's channels", "input_mode:IUV,output_mode:IUV,channel_i:4,channel_u:3,channel_v:3",
       1, kModelErr},
      {"unknown input mode", "input_mode:XYZ,output_mode:IUV,channel_i:3,channel_u:3,channel_v:3", 1,
       kModelErr},
      {"unknown output mode", "input_mode:IUV,output_mode:UV,channel_i:3,channel_u:3,channel_v:3", 1,
       kModelErr},
      {"S group past the head", "input_mode:SIUV,output_mode:IUV,channel_s:2,channel_i:3,channel_u:3,channel_v:3",
       1, kModelErr},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.what);
    DpRun run(k.text + ",max_height:12,max_width:16", boxes);
    EXPECT_EQ(run.model_st, k.model_st);
    if (k.model_st == 1) {
      EXPECT_EQ(run.create_st, k.create_st);
    }
  }
  // An image extent past the map's room.
  DpRun large(std::string(kModes) + ",max_height:12,max_width:16", boxes, {13, 16, 1});
  ASSERT_EQ(large.create_st, 1);
  EXPECT_EQ(large.l.run(), kBadArg);
  // Any other top type does nothing.
  DpRun none(std::string(kModes) + ",top_type:tiles", boxes);
  ASSERT_EQ(none.create_st, 1);
  EXPECT_EQ(none.l.run(), 1);
}

// The head maps, box rows and image information are read as fp32: given as
// half data (the halves in their block) each is refused, not misread; in
// fp32 the same bottoms run.
TEST(DenseposeRefusals, HalfBottomsAreNotReadAsFloats) {
  const std::vector<PBox> boxes = {{2, 2, 10, 8, 0.9f, 0, 1, 2}};
  const std::string text = std::string(kModes) + ",top_type:image_and_box,box_height:10," +
                           "box_width:10,max_num_person:1,max_height:12,max_width:16";
  {
    DpRun run(text, boxes, {12, 16, 1}, 1, 2);
    ASSERT_EQ(run.create_st, 1);
    EXPECT_EQ(run.l.run(), 1);
  }
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    DpRun run(text, boxes, {12, 16, 1}, 1, 2);
    ASSERT_EQ(run.create_st, 1);
    direct_rig::Blob& in = b == 0 ? run.head : b == 1 ? run.rows : run.info;
    const float* f = static_cast<const float*>(in.b.gpu_data);
    std::vector<uint16_t> h;
    for (int64_t i = 0; i < cnn_blob_count(&in.b); ++i) h.push_back(cnn_float_to_half(f[i]));
    std::memcpy(in.storage.data(), h.data(), h.size() * sizeof(uint16_t));
    in.b.type = CNN_DT_FLT16;
    in.b.gpu_half_data = in.b.gpu_data;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
}

TEST(DenseposeParams, ModesAndFlags) {
  struct Case {
    std::string text;
    int32_t in_i, in_u, out_channels, refine;
  };
  const Case cases[] = {
      {"input_mode:spiuv,output_mode:siuv", 2, 3, 4, 1},
      {"input_mode:IUVX,output_mode:IUV,is_p_refine_i:5", 0, 1, 3, 1},
      {"input_mode:PIUV,output_mode:SPIUV,is_p_refine_i:0", 1, 2, 5, 0},
      {"input_mode:none,output_mode:none", -1, -1, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DenseposePostProcess", k.text, 4, 1), 1);
    const cnn_densepose_params* p = static_cast<const cnn_densepose_params*>(l.desc.model_priv);
    EXPECT_EQ(p->in_i, k.in_i);
    EXPECT_EQ(p->in_u, k.in_u);
    EXPECT_EQ(p->out_channels, k.out_channels);
    EXPECT_EQ(p->is_p_refine_i, k.refine);
  }
}

}  // namespace
