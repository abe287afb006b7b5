// Threshold configuration types: model conditions, sizes, values and layer
// types, on models whose detection layers reach their values through a test
// accessor (the detection layers themselves live elsewhere).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"

namespace {

using namespace core_test;

// NaN compares false with any number, so a range check written only as "less than 0" would let it
// through; the tests expect ZRKCNN_ERR_VALUE for it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The five float defaults all differ, so a write to the wrong field, or two swapped references,
// shows as a wrong number. Tests also compare with these defaults to prove that a field was left
// alone, such as top_k still being 3.
struct Values {
  float confidence = 0.5f, nms = 0.45f, box = 0.6f, conf_thresh = 0.7f, link_thresh = 0.8f;
  int32_t diffcls = 0, top_k = 3;
};

// Hands out the addresses of the fields themselves, so a set call changes the Values object
// directly and a test can read the result there. The object must not move while a model layer
// points to it.
int32_t all_refs(void* data, ZRKCNN_THRESHOLD_REFS* r) {
  if (!data) return ZRKCNN_ERR_NULL;
  Values* v = static_cast<Values*>(data);
  r->confidence_threshold = &v->confidence;
  r->nms_threshold = &v->nms;
  r->box_confidence_threshold = &v->box;
  r->conf_thresh = &v->conf_thresh;
  r->link_thresh = &v->link_thresh;
  r->diffcls_nms_enable = &v->diffcls;
  r->top_k = &v->top_k;
  return 0;
}
// Reports success but fills a single reference. A refusal of such a layer must therefore come from
// looking at the missing pointers, not from this status.
int32_t confidence_only(void* data, ZRKCNN_THRESHOLD_REFS* r) {
  r->confidence_threshold = &static_cast<Values*>(data)->confidence;
  return 0;
}

// A model of an Input and the given layer types, every non-Input layer with
// its own Values behind the test accessor.
struct Fake {
  std::unique_ptr<ZRKCNN_MODEL> model = std::make_unique<ZRKCNN_MODEL>();
  // Kept as a member so that the bytes given to the parser stay alive while a test uses the model.
  Bytes section;
  std::vector<Values> values;
  // The two subtypes are written into the header after parsing, so a test can combine them freely,
  // such as header 0x40001 with effective 0.
  Fake(const std::vector<std::string>& types, int32_t header_subtype, int32_t effective_subtype) {
    ModelWriter w;
    w.layer(layer("in", "Input", {}, {"data"}));
    for (size_t i = 0; i < types.size(); ++i) {
      w.layer(layer("l" + std::to_string(i), types[i], {"data"}, {"t" + std::to_string(i)}));
    }
    section = w.layer_bytes();
    EXPECT_EQ(zrkcnn_parse_layer_graph(model.get(), section.data(), section.size()), 0);
    model->header.header_subtype = header_subtype;
    model->header.effective_subtype = effective_subtype;
    // Sized in full before any address is taken. Growing the vector later could move its elements
    // and leave model_data dangling.
    values.resize(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
      // Layer 0 is the Input, so types[i] became layers[i + 1]; values[0] belongs to layers[1].
      model->layers[i + 1].thresholds = all_refs;
      model->layers[i + 1].model_data = &values[i];
    }
  }
  // Needs at least one type in the constructor, as back() of an empty vector is undefined.
  Values& last() { return values.back(); }
  // A size of 0 means the true byte count of f; another number is passed on as a deliberately
  // wrong size. The buffer has at least 16 bytes, so two floats announced as 12 bytes still lie
  // inside it.
  int32_t set(int32_t type, std::vector<float> f, uint64_t size = 0) {
    std::vector<uint8_t> buf(std::max<size_t>(16, f.size() * 4));
    memcpy(buf.data(), f.data(), f.size() * 4);
    return zrkcnn_set_thresholds(model.get(), type, buf.data(), size ? size : f.size() * 4);
  }
};

// Builds the 16-byte record of 4112: two floats, then two integers whose bits are copied.
// Assigning 7u to v[2] would store 7.0f, which is a different bit pattern.
std::vector<float> record(float a, float b, uint32_t c, int32_t d) {
  std::vector<float> v(4);
  v[0] = a;
  v[1] = b;
  memcpy(&v[2], &c, 4);
  memcpy(&v[3], &d, 4);
  return v;
}

// 4104 writes the pair conf_thresh and link_thresh, and 4101 reads the same pair back as two
// floats, 8 bytes in all.
TEST(CoreThresholds, CharacterDetection4104AndGet4101) {
  Fake f({"SeglinkDetectionOutput"}, 0x40001, 0);
  EXPECT_EQ(f.set(4104, {0.25f, 0.125f}), 0);
  EXPECT_EQ(f.last().conf_thresh, 0.25f);
  EXPECT_EQ(f.last().link_thresh, 0.125f);
  float got[2] = {0, 0};
  ASSERT_EQ(zrkcnn_get_thresholds(f.model.get(), 4101, got, 8), 0);
  EXPECT_EQ(got[0], 0.25f);
  EXPECT_EQ(got[1], 0.125f);
  // A larger buffer is refused too: the size must match exactly.
  EXPECT_EQ(zrkcnn_get_thresholds(f.model.get(), 4101, got, 16), ZRKCNN_ERR_CFG_SIZE);

  const Values before = f.last();
  // Each pair has one bad value, in the first or the second place, so checking just one of the two
  // would fail here. Infinity is refused although it is not below 0.
  for (std::vector<float> bad : {std::vector<float>{-0.1f, 0.5f}, {0.5f, kNaN}, {kInf, 0.5f}}) {
    EXPECT_EQ(f.set(4104, bad), ZRKCNN_ERR_VALUE);
  }
  EXPECT_EQ(f.set(4104, {0.5f, 0.5f}, 12), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(f.last().conf_thresh, before.conf_thresh);

  Fake digit4({"SeglinkDetectionOutput"}, 5, 4);  // effective subtype 4 from the version digit
  EXPECT_EQ(digit4.set(4104, {0.1f, 0.2f}), 0);
  Fake other({"SeglinkDetectionOutput"}, 0x40002, 0x40002);
  EXPECT_EQ(other.set(4104, {0.1f, 0.2f}, 4), ZRKCNN_ERR_VALUE);  // condition before size
  // The get side answers a refused subtype and, below, a refused layer type with the same status.
  EXPECT_EQ(zrkcnn_get_thresholds(other.model.get(), 4101, got, 8), ZRKCNN_ERR_VALUE);
  Fake yolo({"YoloDetectionOutput"}, 0x40001, 0);
  EXPECT_EQ(yolo.set(4104, {0.1f, 0.2f}), ZRKCNN_ERR_VALUE);  // not a character-detection layer
  EXPECT_EQ(zrkcnn_get_thresholds(yolo.model.get(), 4101, got, 8), ZRKCNN_ERR_VALUE);
}

TEST(CoreThresholds, Detection4105SetAndGet) {
  for (const char* type : {"YoloDetectionOutput", "YOLOV3_DetectionOutput", "ObjectDetectionOutput",
                           "AnchorFreeDetectionOutput"}) {
    Fake f({type}, 0x20003, 0x20003);
    // The two trailing zeros bring the record to its 16 bytes.
    EXPECT_EQ(f.set(4105, {0.3f, 0.4f, 0, 0}), 0) << type;
    EXPECT_EQ(f.last().confidence, 0.3f);
    EXPECT_EQ(f.last().nms, 0.4f);
    Fake g({type}, 0x20008, 0x20008);  // get accepts 0x20007..0x2000a
    // The -1 marks show which floats the get writes: out[2] must still be -1 afterwards.
    float out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(zrkcnn_get_thresholds(g.model.get(), 4105, out, 16), 0) << type;
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.45f);
    EXPECT_EQ(out[2], -1.0f);
  }
  Fake f({"YoloDetectionOutput"}, 0x20007, 0x20007);  // set allows only 0x20001..0x20006
  EXPECT_EQ(f.set(4105, {0.3f, 0.4f, 0, 0}), ZRKCNN_ERR_SUBTYPE);
  // Subtype and size are both wrong here, and the subtype status must win.
  EXPECT_EQ(f.set(4105, {0.3f, 0.4f, 0, 0}, 8), ZRKCNN_ERR_SUBTYPE);
  Fake digit2({"YoloDetectionOutput"}, 0, 2);
  EXPECT_EQ(digit2.set(4105, {0.3f, 0.4f, 0, 0}), 0);
  EXPECT_EQ(digit2.set(4105, {0.3f, 0.4f}), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(digit2.set(4105, {0.3f, -0.0f, 0, 0}), 0);  // -0 is not below 0
  EXPECT_EQ(digit2.set(4105, {kNaN, 0.4f, 0, 0}), ZRKCNN_ERR_VALUE);
  // Header 0x20001 with effective 2 opens 4105, so this refusal comes from the layer type.
  Fake db({"DBDetectionOutput"}, 0x20001, 2);
  EXPECT_EQ(db.set(4105, {0.3f, 0.4f, 0, 0}), ZRKCNN_ERR_VALUE);
  float out[4];
  // 0x20001 is open for set but not for get, and get answers with ZRKCNN_ERR_VALUE where set uses
  // ZRKCNN_ERR_SUBTYPE.
  Fake get_cond({"YoloDetectionOutput"}, 0x20001, 0x20001);
  EXPECT_EQ(zrkcnn_get_thresholds(get_cond.model.get(), 4105, out, 16), ZRKCNN_ERR_VALUE);
}

// Confidence and nms are taken by the three layer types accepted here, but the integers depend on
// the type: the first block takes diffcls and ignores the 55, the second takes top_k and ignores
// diffcls, the third leaves diffcls alone.
TEST(CoreThresholds, OutputLayer4112) {
  {
    Fake f({"AnchorFreeDetectionOutput"}, 0x40004, 0x40004);
    EXPECT_EQ(f.set(4112, record(0.2f, 0.3f, 7u, 55)), 0);
    EXPECT_EQ(f.last().confidence, 0.2f);
    EXPECT_EQ(f.last().diffcls, 7);  // the 32 bits as given
    EXPECT_EQ(f.last().top_k, 3);
  }
  {
    Fake f({"AnchorFreeCharDetectionOutput"}, 0x2000a, 0x2000a);
    EXPECT_EQ(f.set(4112, record(0.2f, 0.3f, 1u, 250)), 0);
    EXPECT_EQ(f.last().top_k, 100);  // capped
    EXPECT_EQ(f.last().diffcls, 0);
    EXPECT_EQ(f.set(4112, record(0.2f, 0.3f, 1u, 7)), 0);
    EXPECT_EQ(f.last().top_k, 7);
    // The record is checked as a whole before the first write: top_k -1 is refused, so confidence
    // stays 0.2 and does not become 0.9.
    EXPECT_EQ(f.set(4112, record(0.9f, 0.3f, 1u, -1)), ZRKCNN_ERR_VALUE);
    EXPECT_EQ(f.last().confidence, 0.2f);
  }
  {
    Fake f({"ObjectDetectionOutput"}, 0, 2);
    EXPECT_EQ(f.set(4112, record(0.6f, 0.7f, 9u, 9)), 0);
    EXPECT_EQ(f.last().nms, 0.7f);
    EXPECT_EQ(f.last().diffcls, 0);
  }
  Fake seglink({"SeglinkDetectionOutput"}, 0x40002, 0x40002);
  EXPECT_EQ(seglink.set(4112, record(0.6f, 0.7f, 0u, 0)), ZRKCNN_ERR_VALUE);
  Fake cond({"YoloDetectionOutput"}, 0x40006, 0x40006);
  EXPECT_EQ(cond.set(4112, record(0.6f, 0.7f, 0u, 0)), ZRKCNN_ERR_SUBTYPE);
  Fake size({"YoloDetectionOutput"}, 0x20001, 0x20001);
  EXPECT_EQ(size.set(4112, {0.6f, 0.7f, 0.0f}), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(size.set(4112, record(0.6f, -kInf, 0u, 0)), ZRKCNN_ERR_VALUE);
}

// The three floats are read by layer type: a seglink layer takes the first two, a DB layer the
// first and the third. A value that the layer does not take is not checked either.
TEST(CoreThresholds, Text4113) {
  Fake seglink({"SeglinkDetectionOutput"}, 0x40007, 0x40007);
  EXPECT_EQ(seglink.set(4113, {0.1f, 0.2f, -5.0f}), 0);  // c is not a seglink value
  EXPECT_EQ(seglink.last().conf_thresh, 0.1f);
  EXPECT_EQ(seglink.last().link_thresh, 0.2f);
  Fake db({"DBDetectionOutput"}, 0, 4);
  EXPECT_EQ(db.set(4113, {0.3f, -5.0f, 0.4f}), 0);  // b is not a DB value
  EXPECT_EQ(db.last().confidence, 0.3f);
  EXPECT_EQ(db.last().box, 0.4f);
  EXPECT_EQ(db.set(4113, {0.3f, 0.1f, -0.4f}), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(db.set(4113, {0.3f, 0.1f, kNaN}), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(db.last().box, 0.4f);
  EXPECT_EQ(db.set(4113, {0.3f, 0.1f}), ZRKCNN_ERR_CFG_SIZE);
  Fake yolo({"YoloDetectionOutput"}, 0x40001, 4);
  EXPECT_EQ(yolo.set(4113, {0.3f, 0.1f, 0.1f}), ZRKCNN_ERR_VALUE);
  Fake cond({"DBDetectionOutput"}, 0x4000a, 0x4000a);
  EXPECT_EQ(cond.set(4113, {0.3f, 0.1f, 0.1f}), ZRKCNN_ERR_SUBTYPE);
}

TEST(CoreThresholds, Instance4114WritesEveryMatchingLayerOrNone) {
  Fake f({"AnchorFreeDetectionOutput", "YoloDetectionOutput", "ObjectDetectionOutput",
          "InstanceSegOutput"},
         0x90001, 0x90001);
  // Without an accessor this layer would have to fail if it were visited, so the status 0 below
  // shows that it is skipped.
  f.model->layers[4].thresholds = nullptr;  // not a detection output
  EXPECT_EQ(f.set(4114, {0.15f, 0.25f, 0.0f}), 0);
  EXPECT_EQ(f.values[0].confidence, 0.15f);
  EXPECT_EQ(f.values[1].confidence, 0.5f);  // YoloDetectionOutput is not one of them
  EXPECT_EQ(f.values[2].nms, 0.25f);
  EXPECT_EQ(f.set(4114, {0.15f, 0.25f}), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(f.set(4114, {kNaN, 0.25f, 0.0f}), ZRKCNN_ERR_VALUE);

  // A layer whose references are incomplete: nothing is written anywhere.
  f.model->layers[3].thresholds = confidence_only;
  // The incomplete layer is the third, behind a complete matching one. The references of both must
  // be gathered before anything is written, or values[0] would already hold 0.9.
  EXPECT_EQ(f.set(4114, {0.9f, 0.9f, 0.0f}), ZRKCNN_ERR_NULL);
  EXPECT_EQ(f.values[0].confidence, 0.15f);

  // The effective subtype 0x90001 does not open 4114 when the header subtype is another.
  Fake other({"AnchorFreeDetectionOutput"}, 0x90002, 0x90001);
  EXPECT_EQ(other.set(4114, {0.15f, 0.25f, 0.0f}), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(other.last().confidence, 0.5f);
}

TEST(CoreThresholds, RefusalsThroughTheEntryPointsOnARealNet) {
  // The last layer is a ReLU: every threshold type refuses it, after its
  // model condition and size.
  struct Case {
    int32_t subtype;
    int32_t type;
    uint64_t size;
    int32_t status;
  };
  // With 0x90001, type 4114 succeeds although the net has no matching layer: having nothing to
  // write is not an error.
  const Case cases[] = {
      {0, 4104, 8, ZRKCNN_ERR_VALUE},          {0x40001, 4104, 4, ZRKCNN_ERR_CFG_SIZE},
      {0x40001, 4104, 8, ZRKCNN_ERR_VALUE},    {0, 4105, 16, ZRKCNN_ERR_SUBTYPE},
      {0x20001, 4105, 12, ZRKCNN_ERR_CFG_SIZE}, {0x20001, 4105, 16, ZRKCNN_ERR_VALUE},
      {0x30000, 4112, 16, ZRKCNN_ERR_SUBTYPE}, {0x40005, 4112, 16, ZRKCNN_ERR_VALUE},
      {0x20001, 4113, 12, ZRKCNN_ERR_SUBTYPE}, {0x40009, 4113, 12, ZRKCNN_ERR_VALUE},
      {0x90001, 4114, 12, 0},                  {0x20001, 4114, 12, ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    ModelWriter w = writer(2, 2).subtype(c.subtype);
    w.layer(layer("in", "Input", {}, {"data"})).layer(layer("r", "ReLU", {"data"}, {"r"}));
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(w.build(), &m), 0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    // Holds 16 bytes, the largest size in the table.
    float buf[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(ZRKCNN_SetConfig(n->net, c.type, buf, c.size), c.status)
        << c.type << " subtype " << std::hex << c.subtype;
  }
  // The version digit gives the effective subtype: digit 2 opens 4105.
  ModelWriter w = writer(2, 2);
  w.version_digit('2').layer(layer("in", "Input", {}, {"data"})).layer(
      layer("r", "ReLU", {"data"}, {"r"}));
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(w.build(), &m), 0);
  EXPECT_EQ(m->buf.subtype, 2);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  float buf[4] = {0.5f, 0.5f, 0.0f, 0.0f};
  EXPECT_EQ(ZRKCNN_SetConfig(n->net, 4105, buf, 16), ZRKCNN_ERR_VALUE);  // past the condition
  EXPECT_EQ(ZRKCNN_GetConfig(n->net, 4105, buf, 16), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(ZRKCNN_GetConfig(n->net, 4101, buf, 8), ZRKCNN_ERR_VALUE);
}

}  // namespace
