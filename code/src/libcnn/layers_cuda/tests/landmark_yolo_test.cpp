// Landmark YOLO output: boxes and landmarks planted in heads built by
// inverting the decoding come back after suppression, over the combined and
// five-input forms, fp32 and int8; both suppression modes drop an identical
// weaker copy; clamps, the empty result and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "libcnn/layers_cuda/ylout_land_layer_cuda.h"
#include <random>

#include "libcuda/qdev_host.h"
#include "yolo_test_rig.h"

namespace {

using yolo_rig::logit;

// Number of landmark points; with two coordinates each, an output record is 2 * 3 + 7 = 13 floats
// wide.
constexpr int32_t kL = 3;

struct Plant {
  int32_t b, a, y, x, cls;
  float box[4];       // cx, cy, w, h normalised
  float land[2 * kL];  // normalised points
  float obj_logit;
};

// Owns the head values and all buffers the layer state needs. st and work point into this object's
// own vectors and members, so a copy would still refer to the original; pass it by reference.
struct Rig {
  int32_t N, A, d, H, W;
  float info[3] = {64, 64, 1};
  std::vector<float> aw{1.0f, 2.0f}, ah{1.5f, 1.0f}, lx{-0.2f, 0.2f, 0.0f}, ly{0.1f, 0.1f, -0.3f};
  // Fields per anchor: box 4, objectness 1, classes d, landmarks 2L.
  std::vector<float> field[4];
  std::vector<float> work_dev, work_host, cand, unzip[4];
  std::vector<int32_t> keep;
  cnn_blob work{};
  cnn_ylout_land_state st{};

  Rig(int32_t n, int32_t classes, int32_t h, int32_t w) : N(n), A(2), d(classes), H(h), W(w) {
    const int32_t per[4] = {4, 1, d, 2 * kL};
    for (int i = 0; i < 4; ++i) field[i].assign((size_t)N * A * per[i] * H * W, 0.0f);
    // An objectness of -6 is a sigmoid of about 0.0025, so cells without a plant yield no
    // detection. Left at 0 they would sit at 0.5.
    for (auto& v : field[1]) v = -6.0f;
    // wimg counts the candidates of one image and f those of all images: 2 * 4 * 4 = 32 and 64 for
    // two images on a 4 x 4 grid. The candidate and keep lists are sized for one image, the work
    // and output room for the whole batch.
    const int64_t wimg = (int64_t)A * H * W, f = N * wimg;
    work_dev.assign((size_t)(f * (2 * kL + d + 6) + f), 0.0f);
    work_host = work_dev;
    cand.assign((size_t)(wimg * (2 * kL + 7)), 0.0f);
    keep.assign((size_t)wimg, 0);
    work.gpu_data = work_dev.data();
    work.host_data = work_host.data();
    st.nms_thresh = 0.5f;
    st.conf_thresh = 0.5f;
    st.output_mod = 1;
    st.nms_mod = 1;
    st.dw = -1;
    st.num_anchors = A;
    st.num_classes = d;
    st.classfix = -1;
    st.refine = 1;
    st.num_lands = kL;
    st.anchor_w = aw.data();
    st.anchor_h = ah.data();
    st.land_x = lx.data();
    st.land_y = ly.data();
    st.work = &work;
    // The capacities in st must agree with the vectors above. They are counted in floats for the
    // work buffer but in records for the candidate list and the output.
    st.work_capacity = (int64_t)work_dev.size();
    st.candidates = cand.data();
    st.keep = keep.data();
    st.list_capacity = wimg;
    st.out_capacity = f;
  }
  int32_t per(int i) const { return i == 0 ? 4 : i == 1 ? 1 : i == 2 ? d : 2 * kL; }
  float& at(int i, int32_t b, int32_t a, int32_t k, int32_t y, int32_t x) {
    const int32_t C = A * per(i);
    // The channel is a * per(i) + k, so an anchor's fields are adjacent: box field 2 of anchor 1
    // is channel 6 of 8.
    return field[i][(((size_t)b * C + (size_t)a * per(i) + k) * H + y) * W + x];
  }
  // Writes the raw head values whose decoding gives p. Planting again at the same image, anchor
  // and cell overwrites the earlier values.
  void plant(const Plant& p) {
    const float sx = (float)W, sy = (float)H;
    at(0, p.b, p.a, 0, p.y, p.x) = logit(p.box[0] * sx - p.x);
    at(0, p.b, p.a, 1, p.y, p.x) = logit(p.box[1] * sy - p.y);
    // Sizes are logarithms relative to the anchor, with anchors in grid cells: a width of 0.2 on a
    // 4 wide grid with anchor width 1 is stored as log(0.8).
    at(0, p.b, p.a, 2, p.y, p.x) = std::log(p.box[2] * sx / aw[p.a]);
    at(0, p.b, p.a, 3, p.y, p.x) = std::log(p.box[3] * sy / ah[p.a]);
    at(1, p.b, p.a, 0, p.y, p.x) = p.obj_logit;
    for (int32_t j = 0; j < d; ++j) at(2, p.b, p.a, j, p.y, p.x) = j == p.cls ? 4.0f : 0.0f;
    for (int32_t j = 0; j < kL; ++j) {
      // Points are offsets from the cell centre in anchor units, less the landmark's own bias. For
      // x = 0.25 in cell 1 with anchor 1 and bias -0.2 this is (1.0 - 1.5) / 1 + 0.2 = -0.3.
      at(3, p.b, p.a, 2 * j, p.y, p.x) = (p.land[2 * j] * sx - (p.x + 0.5f)) / aw[p.a] - lx[j];
      at(3, p.b, p.a, 2 * j + 1, p.y, p.x) = (p.land[2 * j + 1] * sy - (p.y + 0.5f)) / ah[p.a] - ly[j];
    }
  }
  // Interleaves the four groups into one map in which each anchor owns E consecutive channels.
  // With two classes E is 13, so anchor 1 starts at channel 13 of 26.
  std::vector<float> combined() {
    const int32_t E = d + 5 + 2 * kL, C = A * E;
    std::vector<float> m((size_t)N * C * H * W);
    for (int32_t b = 0; b < N; ++b)
      for (int32_t a = 0; a < A; ++a)
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            // ch restarts for each cell and runs through box, objectness, classes and landmarks in
            // that order, which must match the field order of the split form.
            int32_t ch = a * E;
            for (int i = 0; i < 4; ++i)
              for (int32_t k = 0; k < per(i); ++k)
                m[(((size_t)b * C + ch++) * H + y) * W + x] = at(i, b, a, k, y, x);
          }
    return m;
  }
};

float sig(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// The blobs point into plain and codes, so the three must live together. Returning the struct by
// value is fine, as moving a vector keeps its heap buffer in place.
struct Inputs {
  std::vector<std::vector<float>> plain;
  std::vector<std::vector<int8_t>> codes;
  std::vector<cnn_blob> blobs;
};

// Builds the input blobs and also sets the unzip pointers and vec_align in r.st, so it must run
// before the launch and after all planting, since it copies the field values.
Inputs make_inputs(Rig& r, bool split, int32_t vec) {
  Inputs in;
  if (split)
    for (int i = 0; i < 4; ++i) in.plain.push_back(r.field[i]);
  else
    in.plain.push_back(r.combined());
  // Input 0 carries the image information and has no device pointer. The maps follow it, giving
  // two inputs for the combined form and five for the split one.
  in.blobs.push_back(yolo_rig::blob4(1, 3, 1, 1, CNN_DT_FLT32, nullptr, r.info));
  in.codes.resize(in.plain.size());
  for (size_t i = 0; i < in.plain.size(); ++i) {
    const int32_t C = split ? r.A * r.per((int)i) : r.A * (r.d + 5 + 2 * kL);
    void* data = in.plain[i].data();
    if (vec) {
      in.codes[i] = yolo_rig::to_vec(in.plain[i], r.N, C, r.H * r.W, vec, 4);
      data = in.codes[i].data();
      // Packed int8 inputs need a float buffer to be unpacked into, with one element for each
      // value of the plain map.
      r.unzip[i].assign(in.plain[i].size(), 0.0f);
      r.st.unzip[i] = r.unzip[i].data();
    }
    in.blobs.push_back(yolo_rig::blob4(r.N, C, r.H, r.W, vec ? CNN_DT_INT8 : CNN_DT_FLT32, data));
    in.blobs.back().fl[0] = 4;
  }
  r.st.vec_align = vec == 32 ? 2 : 1;
  return in;
}

// The first two share image 0 but differ in class and do not overlap enough to suppress each
// other; the third is in image 1. Their scores are all above the 0.5 threshold.
const Plant kPlants[] = {
    {0, 0, 1, 1, 1, {0.3f, 0.35f, 0.2f, 0.3f}, {0.25f, 0.3f, 0.35f, 0.3f, 0.3f, 0.45f}, 3.0f},
    {0, 1, 3, 2, 0, {0.6f, 0.8f, 0.4f, 0.2f}, {0.5f, 0.8f, 0.7f, 0.8f, 0.6f, 0.85f}, 2.0f},
    {1, 1, 0, 3, 0, {0.85f, 0.1f, 0.2f, 0.15f}, {0.8f, 0.1f, 0.9f, 0.1f, 0.85f, 0.15f}, 2.5f},
};

TEST(LandmarkYolo, PlantedBoxesAndPointsComeBackAfterSuppression) {
  struct Form {
    const char* what;
    bool split;
    int32_t vec;
    float tol;
  } forms[] = {{"combined fp32", false, 0, 1e-5f},
               {"five inputs fp32", true, 0, 1e-5f},
               // Codes of 1/16 move a point by up to anchor width / 32 cells.
               {"combined int8 vec4", false, 4, 0.02f},
               {"five inputs int8 vec32", true, 32, 0.02f}};
  for (const Form& f : forms)
    for (const int32_t mode : {1, 2}) {
      SCOPED_TRACE(testing::Message() << f.what << " nms_mod " << mode);
      Rig r(2, 2, 4, 4);
      for (const Plant& p : kPlants) r.plant(p);
      // An identical, weaker box of the same class from the other anchor.
      Plant copy = kPlants[0];
      // Anchor 1 has other dimensions, so its raw values differ, yet it decodes to the same box.
      // The copy scores about 0.73 * 0.98 = 0.72, above the threshold, so only suppression can
      // remove it.
      copy.a = 1;
      copy.obj_logit = 1.0f;
      r.plant(copy);
      r.st.nms_mod = mode;
      Inputs in = make_inputs(r, f.split, f.vec);
      yolo_rig::Layer L(in.blobs);
      const int32_t width = 2 * kL + 7;
      yolo_rig::Guarded host((size_t)r.st.out_capacity * width, -9.0f), dev((size_t)r.st.out_capacity * width);
      L.out().host_data = host.data();
      L.out().gpu_data = dev.data();
      ASSERT_EQ(get_region_boxes_launch(&L.layer, &r.st), 1);
      // Four boxes were planted and the weaker copy must be gone, in either mode.
      ASSERT_EQ(L.out().shape[0], 3);
      EXPECT_EQ(L.out().shape[1], width);
      // The class probability is a softmax over two classes with raw values 4 and 0, about 0.98;
      // the score is this times the objectness sigmoid.
      const float p = std::exp(4.0f) / (std::exp(4.0f) + 1.0f);
      // Per image by score; per class first when suppressing per class.
      std::vector<Plant> want(kPlants, kPlants + 3);
      std::stable_sort(want.begin(), want.end(), [&](const Plant& a, const Plant& b) {
        if (a.b != b.b) return a.b < b.b;
        // In mode 2 the class 0 box of image 0 comes before the class 1 box although its
        // objectness is lower, 2 against 3. In mode 1 their order is the reverse.
        if (mode == 2 && a.cls != b.cls) return a.cls < b.cls;
        return a.obj_logit > b.obj_logit;
      });
      for (int i = 0; i < 3; ++i) {
        const Plant& q = want[i];
        // A record is image, class, left, top, right, bottom, score and then the points. The
        // plants give centre and size, so corners are computed: 0.3 - 0.2 / 2 = 0.2 for the first
        // left edge.
        const float* o = host.data() + width * i;
        EXPECT_EQ(o[0], (float)q.b) << i;
        EXPECT_EQ(o[1], (float)q.cls) << i;
        EXPECT_NEAR(o[2], q.box[0] - q.box[2] / 2, f.tol) << i;
        EXPECT_NEAR(o[3], q.box[1] - q.box[3] / 2, f.tol) << i;
        EXPECT_NEAR(o[4], q.box[0] + q.box[2] / 2, f.tol) << i;
        EXPECT_NEAR(o[5], q.box[1] + q.box[3] / 2, f.tol) << i;
        EXPECT_NEAR(o[6], sig(q.obj_logit) * p, f.tol) << i;
        for (int j = 0; j < 2 * kL; ++j) EXPECT_NEAR(o[7 + j], q.land[j], f.tol) << i << " point " << j;
      }
      // The device output must hold the same records as the host output, bit for bit.
      for (int i = 0; i < 3 * width; ++i) EXPECT_EQ(dev.data()[i], host.data()[i]);
    }
}

TEST(LandmarkYolo, ClassModeKeepsOverlappingBoxesOfOtherClasses) {
  for (const int32_t mode : {1, 2}) {
    Rig r(1, 2, 4, 4);
    r.plant(kPlants[0]);
    Plant other = kPlants[0];
    // Same box at the other anchor but of class 0 and weaker, so the two modes must disagree: mode
    // 1 suppresses across classes and keeps one, mode 2 compares within a class and keeps both.
    other.a = 1;
    other.cls = 0;
    other.obj_logit = 1.0f;
    r.plant(other);
    r.st.nms_mod = mode;
    Inputs in = make_inputs(r, false, 0);
    yolo_rig::Layer L(in.blobs);
    std::vector<float> host((size_t)r.st.out_capacity * 13), dev(host.size());
    L.out().host_data = host.data();
    L.out().gpu_data = dev.data();
    ASSERT_EQ(get_region_boxes_launch(&L.layer, &r.st), 1);
    EXPECT_EQ(L.out().shape[0], mode == 2 ? 2 : 1) << mode;
    if (mode == 2) {
      EXPECT_EQ(host[1], 0.0f);  // class order: class 0 first
      EXPECT_EQ(host[13 + 1], 1.0f);
    }
  }
}

TEST(LandmarkYolo, ClampsGridScaleAndEmptyResult) {
  // A box past the left edge and a point past the right edge; the grid scale
  // from the image and stride: 1 * 64 / 16 = 4 = W.
  Rig r(1, 2, 4, 4);
  Plant p = kPlants[0];
  p.x = 0;
  // The centre is 0.2 cells into cell 0, which is why x moved to 0. The left edge would be 0.05 -
  // 0.1 = -0.05 and is clamped to 0, while the right edge stays at 0.15.
  p.box[0] = 0.05f;
  p.land[2] = 1.2f;
  r.plant(p);
  r.st.refine = 0;
  r.st.dw = 16;
  Inputs in = make_inputs(r, false, 0);
  yolo_rig::Layer L(in.blobs);
  std::vector<float> host((size_t)r.st.out_capacity * 13), dev(host.size());
  L.out().host_data = host.data();
  L.out().gpu_data = dev.data();
  ASSERT_EQ(get_region_boxes_launch(&L.layer, &r.st), 1);
  ASSERT_EQ(L.out().shape[0], 1);
  EXPECT_EQ(host[2], 0.0f);
  EXPECT_NEAR(host[4], 0.15f, 1e-5);
  // Offset 7 starts the points, and 2 more is the x of the second point, clamped from 1.2 to 1.
  EXPECT_EQ(host[7 + 2], 1.0f);

  // Objectness below 0.5 scores 0 by default: no record, a 1 x 1 output.
  Rig e(1, 2, 4, 4);
  Plant weak = kPlants[0];
  // The sigmoid of -0.5 is about 0.38. With the confidence threshold at 0, the cutoff on
  // objectness is what removes this box.
  weak.obj_logit = -0.5f;
  e.plant(weak);
  e.st.conf_thresh = 0.0f;
  Inputs ein = make_inputs(e, false, 0);
  yolo_rig::Layer EL(ein.blobs);
  EL.out().host_data = host.data();
  EL.out().gpu_data = dev.data();
  ASSERT_EQ(get_region_boxes_launch(&EL.layer, &e.st), 1);
  EXPECT_EQ(EL.out().shape[0], 1);
  // An empty result also has shape[0] equal to 1, so a reader must look at shape[1] to tell it
  // from a single record, which is 13 wide.
  EXPECT_EQ(EL.out().shape[1], 1);
}

TEST(LandmarkYolo, RefusalsLeaveTheOutput) {
  Rig r(1, 2, 2, 2);
  struct Case {
    const char* what;
    int32_t type, inputs;
    bool host_only;
    int32_t status;
  } cases[] = {{"fp16 map", CNN_DT_FLT16, 2, false, (int32_t)0x80000003},
               {"three inputs", CNN_DT_FLT32, 3, false, (int32_t)0x86004E21},
               {"host data only", CNN_DT_FLT32, 2, true, (int32_t)0x80000031}};
  for (const Case& c : cases) {
    Inputs in = make_inputs(r, false, 0);
    // Each case changes one thing in an otherwise valid input list. Three inputs match neither
    // accepted form, which are two and five.
    in.blobs[1].type = c.type;
    if (c.host_only) in.blobs[1].gpu_data = nullptr;
    while ((int32_t)in.blobs.size() < c.inputs) in.blobs.push_back(in.blobs[1]);
    yolo_rig::Layer L(in.blobs);
    std::vector<float> host((size_t)r.st.out_capacity * 13, 7.0f), dev(host.size(), 7.0f);
    L.out().host_data = host.data();
    L.out().gpu_data = dev.data();
    EXPECT_EQ(get_region_boxes_launch(&L.layer, &r.st), c.status) << c.what;
    // A refused launch must not set a record count, so a caller that reads the shape finds no
    // detections.
    EXPECT_EQ(L.out().shape[0], 0) << c.what;
    EXPECT_EQ(host[0], 7.0f) << c.what;
    EXPECT_EQ(dev[0], 7.0f) << c.what;
  }
  const float a[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  EXPECT_FLOAT_EQ(cnn_land_iou(a, a), 1.0f);  // identical small boxes overlap fully
}

TEST(LandmarkYolo, RandomHeadsStayInTheirBuffers) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(17);
  std::normal_distribution<float> g(0.0f, 3.0f);
  for (const bool split : {false, true})
    for (const int32_t mode : {1, 2}) {
      // Height 3 and width 4 differ, so swapping them in an index would not go unnoticed as it
      // could on a square grid.
      Rig r(2, 3, 3, 4);
      for (auto& f : r.field)
        for (float& v : f) v = g(rng);
      // The low threshold lets many random cells through, which fills the candidate lists far more
      // than the planted tests do.
      r.st.conf_thresh = 0.05f;
      r.st.nms_mod = mode;
      Inputs in = make_inputs(r, split, 0);
      yolo_rig::Layer L(in.blobs);
      const int32_t width = 2 * kL + 7;
      // The buffers hold exactly out_capacity records, here 2 * 2 * 3 * 4 = 48 of 13 floats, the
      // most that the anchors and cells can produce.
      yolo_rig::Guarded host((size_t)r.st.out_capacity * width), dev((size_t)r.st.out_capacity * width);
      L.out().host_data = host.data();
      L.out().gpu_data = dev.data();
      ASSERT_EQ(get_region_boxes_launch(&L.layer, &r.st), 1);
      EXPECT_GT(L.out().shape[0], 0);
      EXPECT_LE(L.out().shape[0], r.st.out_capacity);
    }
}

}  // namespace
