// YOLO proposal boxes: pixel boxes planted in heads built by inverting the
// decoding come back as records, over the combined and split map forms, fp32
// and int8 in both packings, softmax and sigmoid classes; thresholds,
// clipping, the empty record and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "libcnn/layers_cuda/ylproposal_layer_cuda.h"
#include <random>

#include "libcuda/qdev_host.h"
#include "yolo_test_rig.h"

namespace {

using yolo_rig::logit;

// The centre must lie strictly inside cell (y, x), because its offset within the cell goes through
// logit, which is finite only between 0 and 1. With 8 pixels per cell, a centre x of 21 in column
// 2 gives 21 / 8 - 2 = 0.625.
struct Plant {
  int32_t b, a, y, x, cls;
  float box[4];  // cx, cy, w, h in pixels
};

// st points into this object's own anchors and work blob, and work points into its vectors. A
// copied Rig would still refer to the original's memory, so rigs are built in place and passed by
// reference.
struct Rig {
  int32_t N, A, d, H, W;
  float info[3];
  std::vector<float> anchors;
  std::vector<float> box, obj, cls;  // plain NCHW fields: 4A, A and A*d channels
  std::vector<float> work_dev, work_host;
  cnn_blob work{};
  cnn_ylproposal_state st{};

  Rig(int32_t n, int32_t classes, int32_t h, int32_t w, float scale)
      : N(n), A(2), d(classes), H(h), W(w), info{32, 48, scale}, anchors{1.5f, 2.0f, 3.0f, 1.0f} {
    box.assign((size_t)N * 4 * A * H * W, 0.0f);
    // The sigmoid of -5 is about 0.007, far below the thresholds used with planted boxes, so cells
    // without a plant report nothing.
    obj.assign((size_t)N * A * H * W, -5.0f);
    cls.assign((size_t)N * A * d * H * W, 0.0f);
    const int64_t f = (int64_t)N * A * H * W;
    // There are d + 6 floats of scratch per box, in a device and a host buffer of equal size. For
    // 2 images, 2 anchors, a 4 by 6 map and 3 classes that is 96 * 9 = 864 floats.
    work_dev.assign((size_t)(f * (d + 6)), 0.0f);
    work_host = work_dev;
    work.gpu_data = work_dev.data();
    work.host_data = work_host.data();
    // The initializer is positional and must follow the field order of the state. The last value,
    // the output capacity in records, allows each box to report once per class, the most that
    // sigmoid classes can produce.
    st = cnn_ylproposal_state{A, d, 16, 1, 0, CNN_YLP_SOFTMAX, 0.5f, 0, anchors.data(), &work,
                              (int64_t)work_dev.size(), f * d};
  }
  // Pixels per cell, truncated to an integer. Scale 2 gives 8, so a 4 by 6 map covers exactly the
  // 32 by 48 image.
  int32_t k() const { return (int32_t)(16 / info[2]); }
  // C is the channel count of the whole map being indexed, which differs between the box,
  // objectness, class and combined maps. The cast comes first so that the products are computed in
  // size_t.
  size_t cell(int32_t b, int32_t ch, int32_t C, int32_t y, int32_t x) const {
    return (((size_t)b * C + ch) * H + y) * W + x;
  }
  // Inverts the decoding, in which the centre is (cell + sigmoid(t)) * k and the size is anchor *
  // exp(t) * k. For a width of 14, anchor width 1.5 and k = 8 this stores log(14 / 12), about
  // 0.154.
  void plant(const Plant& p, float obj_logit = 3.0f) {
    const float kf = (float)k();
    box[cell(p.b, 4 * p.a + 0, 4 * A, p.y, p.x)] = logit(p.box[0] / kf - p.x);
    box[cell(p.b, 4 * p.a + 1, 4 * A, p.y, p.x)] = logit(p.box[1] / kf - p.y);
    box[cell(p.b, 4 * p.a + 2, 4 * A, p.y, p.x)] = std::log(p.box[2] / (kf * anchors[2 * p.a]));
    box[cell(p.b, 4 * p.a + 3, 4 * A, p.y, p.x)] = std::log(p.box[3] / (kf * anchors[2 * p.a + 1]));
    obj[cell(p.b, p.a, A, p.y, p.x)] = obj_logit;
    // The other classes stay at logit 0. Under sigmoid they score 0.5 each, and times the
    // objectness 0.953 that is 0.476, below the threshold 0.5, so one plant yields one record.
    cls[cell(p.b, p.a * d + p.cls, A * d, p.y, p.x)] = 4.0f;
  }
  // The fields interleaved per anchor: tx, ty, tw, th, objectness, classes.
  std::vector<float> combined() const {
    // Each anchor owns E consecutive channels. With 3 classes E is 8, so anchor 1 starts at
    // channel 8, with its objectness at 12 and its classes at 13 to 15.
    const int32_t E = d + 5, C = A * E;
    std::vector<float> m((size_t)N * C * H * W);
    for (int32_t b = 0; b < N; ++b)
      for (int32_t a = 0; a < A; ++a)
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            for (int f = 0; f < 4; ++f) m[cell(b, a * E + f, C, y, x)] = box[cell(b, 4 * a + f, 4 * A, y, x)];
            m[cell(b, a * E + 4, C, y, x)] = obj[cell(b, a, A, y, x)];
            for (int j = 0; j < d; ++j) m[cell(b, a * E + 5 + j, C, y, x)] = cls[cell(b, a * d + j, A * d, y, x)];
          }
    return m;
  }
};

float sig(float v) { return (float)(1.0 / (1.0 + std::exp(-(double)v))); }

// The blobs point into plain or codes, and the first one into the Rig's info, so both this object
// and the Rig must outlive the launch. Moving it keeps the pointers valid; a copy's blobs would
// still refer to the source.
struct Maps {
  std::vector<std::vector<float>> plain;
  std::vector<std::vector<int8_t>> codes;
  std::vector<cnn_blob> blobs;
};

// Input blobs: im_info, then the combined map or the three split maps.
Maps make_inputs(Rig& r, bool split, int32_t vec) {
  Maps m;
  if (split)
    m.plain = {r.box, r.obj, r.cls};
  else
    m.plain = {r.combined()};
  // The combined form has a single map, so only the first entry is read then: 16 channels for 2
  // anchors and 3 classes, against 8, 2 and 6 when split.
  const int32_t chans[3] = {split ? 4 * r.A : r.A * (r.d + 5), r.A, r.A * r.d};
  m.blobs.push_back(yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr, r.info));
  m.codes.resize(m.plain.size());
  for (size_t i = 0; i < m.plain.size(); ++i) {
    void* data = m.plain[i].data();
    if (vec != 0) {
      // The 4 passed here has to agree with fl[0] set below, or the codes would be read back on a
      // different scale.
      m.codes[i] = yolo_rig::to_vec(m.plain[i], r.N, chans[i], r.H * r.W, vec, 4);
      data = m.codes[i].data();
    }
    // The shape carries the plain channel count even when the data is packed.
    m.blobs.push_back(yolo_rig::blob4(r.N, chans[i], r.H, r.W, vec ? CNN_DT_INT8 : CNN_DT_FLT32, data));
    m.blobs.back().fl[0] = 4;
  }
  return m;
}

TEST(YoloProposal, PlantedBoxesComeBackInEveryForm) {
  // The second box runs past the right and bottom edges and the third past the left, so clipping
  // is covered too. The image 1 plants are listed out of box order, which makes the sort below
  // necessary.
  const Plant plants[] = {{0, 0, 1, 2, 2, {21.0f, 11.0f, 14.0f, 20.0f}},
                          {0, 1, 3, 5, 0, {44.0f, 30.0f, 30.0f, 6.0f}},
                          {1, 1, 0, 0, 1, {3.0f, 5.0f, 20.0f, 9.0f}},
                          {1, 0, 2, 4, 2, {37.0f, 19.0f, 10.0f, 14.0f}}};
  struct Form {
    const char* what;
    bool split;
    int32_t vec;
    float px_tol, score_tol;
  } forms[] = {{"combined fp32", false, 0, 1e-3f, 1e-5f},
               {"split fp32", true, 0, 1e-3f, 1e-5f},
               {"combined int8 vec4", false, 4, 1.0f, 0.02f},
               {"split int8 vec32", true, 32, 1.0f, 0.02f}};
  for (const Form& f : forms)
    for (const int32_t act : {CNN_YLP_SOFTMAX, CNN_YLP_SIGMOID}) {
      SCOPED_TRACE(testing::Message() << f.what << " activation " << act);
      Rig r(2, 3, 4, 6, 2.0f);
      for (const Plant& p : plants) r.plant(p);
      r.st.cls_acti_type = act;
      // This must name the same packing that to_vec used for the codes.
      r.st.vec_align = f.vec == 32 ? 2 : 1;
      Maps m = make_inputs(r, f.split, f.vec);
      yolo_rig::Layer L(m.blobs);
      yolo_rig::Guarded host((size_t)r.st.out_capacity * 7, -9.0f), dev((size_t)r.st.out_capacity * 7);
      L.out().host_data = host.data();
      L.out().gpu_data = dev.data();
      ASSERT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), 1);
      ASSERT_EQ(L.out().shape[0], 4);
      EXPECT_EQ(L.out().shape[1], 7);
      // Record order: image, then (sigmoid) class, then box number.
      std::vector<Plant> want(plants, plants + 4);
      // Softmax gives one record per box, so the class plays no part in the order. In image 0 the
      // boxes are numbered 8 and 47 and stay in that order, but under sigmoid box 47 comes first
      // because its class is 0 and the other's is 2.
      auto key = [&](const Plant& p) {
        const int64_t box = ((int64_t)p.b * r.A + p.a) * r.H * r.W + p.y * r.W + p.x;
        return std::make_tuple(p.b, act == CNN_YLP_SIGMOID ? p.cls : 0, box);
      };
      std::sort(want.begin(), want.end(), [&](const Plant& a, const Plant& b) { return key(a) < key(b); });
      const float o = sig(3.0f);
      // The two unplanted classes add exp(0) = 1 each to the denominator, giving about 0.965.
      const float p_soft = std::exp(4.0f) / (std::exp(4.0f) + 2.0f);
      for (int i = 0; i < 4; ++i) {
        const Plant& p = want[i];
        const float* rec = host.data() + 7 * i;
        EXPECT_EQ(rec[0], (float)p.cls) << i;
        EXPECT_NEAR(rec[1], act == CNN_YLP_SIGMOID ? o * sig(4.0f) : o * p_soft, f.score_tol) << i;
        const float x1 = std::max(p.box[0] - p.box[2] / 2, 0.0f), y1 = std::max(p.box[1] - p.box[3] / 2, 0.0f);
        const float x2 = std::min(p.box[0] + p.box[2] / 2, 48.0f), y2 = std::min(p.box[1] + p.box[3] / 2, 32.0f);
        EXPECT_NEAR(rec[2], x1, f.px_tol) << i;
        EXPECT_NEAR(rec[3], y1, f.px_tol) << i;
        EXPECT_NEAR(rec[4], x2, f.px_tol) << i;
        EXPECT_NEAR(rec[5], y2, f.px_tol) << i;
        EXPECT_EQ(rec[6], (float)p.b) << i;
      }
      // Four records of seven floats; the device and host outputs must match exactly, without a
      // tolerance.
      for (int i = 0; i < 28; ++i) EXPECT_EQ(dev.data()[i], host.data()[i]) << i;
    }
}

TEST(YoloProposal, ObjectnessModesClassFixAndScale) {
  // One box of objectness 0.4; scale 3 gives the pixel scale trunc(16 / 3) = 5.
  struct Case {
    const char* what;
    int32_t classfix, output_mod;
    float score;  // 0: nothing reported
  } cases[] = {{"classfix -1 zeroes the class score", -1, 1, 0.0f},
               {"class score kept", 0, 1, 0.4f * (std::exp(4.0f) / (std::exp(4.0f) + 1.0f))},
               {"objectness as score", -1, 0, 0.4f}};
  for (const Case& c : cases) {
    Rig r(1, 2, 2, 2, 3.0f);
    // With 5 pixels per cell the centre 7.5 lies halfway through cell 1, so its stored offset is
    // logit(0.5) = 0.
    r.plant(Plant{0, 0, 1, 1, 0, {7.5f, 7.5f, 4.0f, 4.0f}}, logit(0.4));
    r.st.classfix = c.classfix;
    r.st.output_mod = c.output_mod;
    // The rig's 0.5 would drop an objectness of 0.4. At 0.3 the box passes both as plain
    // objectness and as 0.4 * 0.982 = 0.393.
    r.st.conf_thresh = 0.3f;
    Maps m = make_inputs(r, false, 0);
    yolo_rig::Layer L(m.blobs);
    std::vector<float> host((size_t)r.st.out_capacity * 7), dev(host.size());
    L.out().host_data = host.data();
    L.out().gpu_data = dev.data();
    ASSERT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), 1) << c.what;
    ASSERT_EQ(L.out().shape[0], 1) << c.what;
    // When nothing passes, the count is still 1 and the single record carries class -1, so a count
    // of one alone does not mean a detection.
    if (c.score == 0.0f) {
      const float none[7] = {-1, 0, 0, 0, 0, 0, 0};
      for (int k = 0; k < 7; ++k) EXPECT_EQ(host[k], none[k]) << c.what;
      continue;
    }
    EXPECT_NEAR(host[1], c.score, 1e-5) << c.what;
    EXPECT_NEAR(host[2], 5.5f, 1e-4) << c.what;  // 7.5 - 2 with k = 5 planted
    EXPECT_NEAR(host[4], 9.5f, 1e-4) << c.what;
  }
}

TEST(YoloProposal, BoxesAreClippedToTheImage) {
  Rig r(1, 2, 4, 6, 2.0f);
  // Unclipped, the box spans x from 32 to 62 and y from -4 to 8, crossing the right and top edges
  // of the 48 by 32 image.
  r.plant(Plant{0, 1, 0, 5, 1, {47.0f, 2.0f, 30.0f, 12.0f}});
  Maps m = make_inputs(r, true, 0);
  yolo_rig::Layer L(m.blobs);
  std::vector<float> host((size_t)r.st.out_capacity * 7), dev(host.size());
  L.out().host_data = host.data();
  L.out().gpu_data = dev.data();
  ASSERT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), 1);
  ASSERT_EQ(L.out().shape[0], 1);
  EXPECT_NEAR(host[2], 32.0f, 1e-3);
  // Clipped edges take the bound itself and are compared exactly; the free edges go through log
  // and exp and need a tolerance.
  EXPECT_EQ(host[3], 0.0f);
  EXPECT_EQ(host[4], 48.0f);
  EXPECT_NEAR(host[5], 8.0f, 1e-3);
}

// The input count includes im_info, so 2 means the combined map and 4 the split maps; 3 fits
// neither.
TEST(YoloProposal, RefusalsLeaveTheOutput) {
  Rig r(1, 2, 2, 2, 2.0f);
  struct Case {
    const char* what;
    int32_t type, inputs, act;
    int32_t status;
  } cases[] = {{"fp16 map", CNN_DT_FLT16, 2, CNN_YLP_SOFTMAX, (int32_t)0x80000003},
               {"three inputs", CNN_DT_FLT32, 3, CNN_YLP_SOFTMAX, (int32_t)0x86004E21},
               {"unknown activation", CNN_DT_FLT32, 2, 2, (int32_t)0x86004E21}};
  for (const Case& c : cases) {
    Maps m = make_inputs(r, false, 0);
    m.blobs[1].type = c.type;
    while ((int32_t)m.blobs.size() < c.inputs) m.blobs.push_back(m.blobs[1]);
    // A copy keeps the changed activation out of the next case, while its pointers still lead to
    // the rig's anchors and work blob.
    cnn_ylproposal_state st = r.st;
    st.cls_acti_type = c.act;
    yolo_rig::Layer L(m.blobs);
    std::vector<float> host((size_t)r.st.out_capacity * 7, 7.0f), dev(host.size(), 7.0f);
    L.out().host_data = host.data();
    L.out().gpu_data = dev.data();
    EXPECT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &st), c.status) << c.what;
    EXPECT_EQ(L.out().shape[0], 0) << c.what;
    EXPECT_EQ(host[0], 7.0f) << c.what;
    EXPECT_EQ(dev[0], 7.0f) << c.what;
  }
  // A map with fewer channels than its anchors read.
  Maps m = make_inputs(r, false, 0);
  // The map needs 2 * (2 + 5) = 14 channels and now claims 13. The data is unchanged, so the
  // refusal rests on the shape alone.
  m.blobs[1].shape[1] -= 1;
  yolo_rig::Layer L(m.blobs);
  std::vector<float> host((size_t)r.st.out_capacity * 7), dev(host.size());
  L.out().host_data = host.data();
  L.out().gpu_data = dev.data();
  EXPECT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), (int32_t)0x80000031);
}

TEST(YoloProposal, RandomHeadsStayInTheirBuffers) {
  // A fixed seed repeats the same heads on every run with the same library.
  std::mt19937 rng(13);
  std::normal_distribution<float> g(0.0f, 3.0f);
  for (const bool split : {false, true})
    for (const int32_t act : {CNN_YLP_SOFTMAX, CNN_YLP_SIGMOID})
      for (const int32_t vec : {0, 32}) {
        Rig r(2, 3, 3, 5, 2.0f);
        for (auto* v : {&r.box, &r.obj, &r.cls})
          for (float& x : *v) x = std::max(-7.5f, std::min(7.5f, g(rng)));
        r.st.cls_acti_type = act;
        r.st.conf_thresh = 0.05f;
        // The exact upper bound on records: 60 boxes under softmax, and 180 under sigmoid, where
        // each of the 3 classes may report. The buffers have no spare room for one record more.
        r.st.out_capacity = act == CNN_YLP_SIGMOID ? (int64_t)2 * 2 * 15 * 3 : (int64_t)2 * 2 * 15;
        r.st.vec_align = vec ? 2 : 1;
        Maps m = make_inputs(r, split, vec);
        yolo_rig::Layer L(m.blobs);
        yolo_rig::Guarded host((size_t)r.st.out_capacity * 7), dev((size_t)r.st.out_capacity * 7);
        L.out().host_data = host.data();
        L.out().gpu_data = dev.data();
        ASSERT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), 1);
        // The lower bound holds even if no box passes, because the empty record counts as one.
        EXPECT_GE(L.out().shape[0], 1);
        EXPECT_LE(L.out().shape[0], r.st.out_capacity);
      }
}

TEST(YoloProposal, LaunchFailureIsReported) {
  Rig r(1, 2, 2, 2, 2.0f);
  Maps m = make_inputs(r, false, 0);
  yolo_rig::Layer L(m.blobs);
  std::vector<float> host((size_t)r.st.out_capacity * 7), dev(host.size());
  L.out().host_data = host.data();
  L.out().gpu_data = dev.data();
  qdev::host_inject_launch_error(2);
  // Capture must start before the launch so that the message is caught; fetching the text below
  // also ends the capture and restores stdout.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ylproposal_get_region_boxes_launch(&L.layer, &r.st), (int32_t)0x86000002);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("get_region_boxes failed"), std::string::npos);
}

}  // namespace
