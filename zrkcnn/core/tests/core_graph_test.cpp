// Layer-type registry and graph reader on hand-written layer sections.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using core_test::layer;
using zrk_test::append_cstring;
using zrk_test::append_i32;
using zrk_test::append_text;
using zrk_test::Bytes;
using zrk_test::GuardBuffer;
using zrk_test::LayerSpec;
using zrk_test::ModelWriter;

// Checks the layer-type registry, then feeds hand-written layer sections to the graph reader and
// inspects the links and counts it leaves in the model. Layer specs are serialised by section_of,
// placed against a guard page by parse, and read into a fresh model. Layer ids count from 1 while
// the layers array counts from 0, so id 2 is layers[1]. A bottom reference packs the top index
// into the high 16 bits and the producer's id into the low ones.
std::unique_ptr<ZRKCNN_MODEL> fresh_model() { return std::make_unique<ZRKCNN_MODEL>(); }

// Returns only the layer section of a model file, which is what zrkcnn_parse_layer_graph takes.
Bytes section_of(const std::vector<LayerSpec>& layers) {
  ModelWriter w;
  for (const LayerSpec& l : layers) w.layer(l);
  return w.layer_bytes();
}

// Parses a section copied to the end of a guard buffer, so a read past it
// faults. The descriptions point into the section: it lives until the next parse.
std::unique_ptr<GuardBuffer> g_section;
// The length is separate from the section so that a test can cut the data short. The bytes are
// placed at the end of the buffer, and a length of 0 still allocates one byte so that there is a
// buffer to point to the end of. Storing the new buffer frees the previous one, so descriptions
// from an earlier parse must not be used after this.
int32_t parse(ZRKCNN_MODEL* m, const Bytes& section, size_t length) {
  g_section = std::make_unique<GuardBuffer>(length ? length : 1);
  GuardBuffer& g = *g_section;
  uint8_t* at = g.data() + (g.size() - length);
  if (length) memcpy(at, section.data(), length);
  return zrkcnn_parse_layer_graph(m, at, length);
}
int32_t parse(ZRKCNN_MODEL* m, const Bytes& section) { return parse(m, section, section.size()); }

LayerSpec input(const std::string& top = "data") { return layer("in", "Input", {}, {top}); }

TEST(CoreRegistry, HoldsEveryTypeInIdOrderWithAliasFlags) {
  ZRKCNN_LAYER_REGISTRY reg;
  // Filling with junk first proves that registration sets the count itself and does not add to
  // what was there.
  memset(&reg, 0xA5, sizeof(reg));
  ASSERT_EQ(zrkcnn_register_layer_types(&reg), 0);
  ASSERT_EQ(reg.count, 41);
  const char* names[41] = {"RpnProposal", "Input", "Convolution", "ConvolutionDepthwise", "Pooling",
                           "FloorPooling", "ReLU", "PReLU", "Sigmoid", "Upsample", "Reverse",
                           "LSTM", "PixelShuffle", "Concat", "LRN", "Dropout", "InnerProduct",
                           "Softmax", "Eltwise", "ROIPooling", "Reshape", "FrcnOutput",
                           "Normalize", "Permute", "Flatten", "SeglinkDetectionOutput", "Reorg",
                           "YoloDetectionOutput", "YOLOV3_DetectionOutput",
                           "ObjectDetectionOutput", "DBDetectionOutput",
                           "AnchorFreeDetectionOutput", "AnchorFreeCharDetectionOutput",
                           "Deconvolution", "Crop", "BatchNorm", "Scale",
                           "InstanceSegGenerateRois", "InstanceSegOutput", "Interp",
                           "ROIAlignment"};
  // These are positions in the names list above, such as 1 for Input, 6 for ReLU and 15 for
  // Dropout. The position is the type id, so a type inserted in the middle shifts every later
  // entry here.
  const std::vector<int> alias_ids = {1, 6, 7, 8, 15, 20, 24, 35, 36};
  for (int i = 0; i < 41; ++i) {
    EXPECT_STREQ(reg.types[i].name, names[i]) << i;
    const bool alias = std::find(alias_ids.begin(), alias_ids.end(), i) != alias_ids.end();
    EXPECT_EQ(reg.types[i].alias, alias ? 1 : 0) << names[i];
    EXPECT_TRUE(reg.types[i].model_create && reg.types[i].model_mem_size &&
                reg.types[i].layer_create && reg.types[i].layer_mem_size &&
                reg.types[i].forward && reg.types[i].reshape)
        << names[i];
  }
  // Three names, one implementation.
  for (int i : {28, 29}) {
    // The two later detection names must share every slot of entry 27, so a change to one
    // implementation reaches all three.
    EXPECT_EQ(reg.types[i].model_create, reg.types[27].model_create);
    EXPECT_EQ(reg.types[i].forward, reg.types[27].forward);
    EXPECT_EQ(reg.types[i].reshape, reg.types[27].reshape);
    EXPECT_EQ(reg.types[i].thresholds, reg.types[27].thresholds);
  }
  // Built types carry their own slots; the others share the stubs.
  EXPECT_EQ(reg.types[1].forward, &zrkcnn_input_forward);
  EXPECT_EQ(reg.types[6].forward, &zrkcnn_relu_forward);
  for (int i = 0; i < 41; ++i) {
    // The calls below pass only null pointers, which suits stubs that answer without looking at
    // their arguments. Types with their own slots are skipped.
    if (reg.types[i].built) continue;
    EXPECT_EQ(reg.types[i].model_mem_size(nullptr, nullptr, nullptr, nullptr),
              ZRKCNN_ERR_NOT_SUPPORTED)
        << names[i];
    EXPECT_EQ(reg.types[i].model_create(nullptr, nullptr, nullptr, nullptr, nullptr),
              ZRKCNN_ERR_NOT_SUPPORTED);
    EXPECT_EQ(reg.types[i].thresholds, nullptr);
  }
}

TEST(CoreRegistry, AppendBeyondCapacityAndLookupAreChecked) {
  ZRKCNN_LAYER_REGISTRY reg;
  ASSERT_EQ(zrkcnn_register_layer_types(&reg), 0);
  // A copy of the ReLU entry serves as filler. The append does not object to a repeated name, only
  // to a full table.
  ZRKCNN_LAYER_TYPE extra = reg.types[6];
  while (reg.count < ZRKCNN_REGISTRY_CAPACITY) ASSERT_EQ(zrkcnn_registry_append(&reg, &extra), 0);
  EXPECT_EQ(zrkcnn_registry_append(&reg, &extra), ZRKCNN_ERR_VALUE);

  ZRKCNN_LAYER_DESC d;
  memset(&d, 0, sizeof(d));
  strcpy(d.type, "relu");  // names are case-sensitive
  EXPECT_EQ(zrkcnn_find_layer_type(&reg, &d), ZRKCNN_ERR_VALUE);
  strcpy(d.type, "ReLU");
  // A successful lookup copies the type's slots and alias flag into the description, as the next
  // two checks show. The filler entries are exact copies of ReLU, so it does not matter which of
  // them matches.
  ASSERT_EQ(zrkcnn_find_layer_type(&reg, &d), 0);
  EXPECT_EQ(d.forward, &zrkcnn_relu_forward);
  EXPECT_EQ(d.alias, 1);
}

TEST(CoreGraph, InPlaceLayerRelinksTheSharedName) {
  auto m = fresh_model();
  // Input and ReLU both write a top called "data". The Sigmoid must be linked to the latest writer
  // before it, which is the ReLU with id 2.
  const Bytes s = section_of({input(), layer("r", "ReLU", {"data"}, {"data"}),
                              layer("s", "Sigmoid", {"data"}, {"out"}, "")});
  ASSERT_EQ(parse(m.get(), s), 0);
  ASSERT_EQ(m->layer_count, 3);
  EXPECT_EQ(m->layers[0].id, 1);
  EXPECT_EQ(m->layers[2].id, 3);
  EXPECT_EQ(m->layers[1].bottom_refs[0], (0 << 16) | 1);
  EXPECT_EQ(m->layers[2].bottom_refs[0], (0 << 16) | 2);  // the ReLU, not the Input
  EXPECT_EQ(m->layers[2].producer_count, 1);
  EXPECT_EQ(m->layers[2].producers[0], 2);
  // Input and ReLU are alias layers: nobody is counted on them, and the Input
  // has no producers to pass the counts to.
  EXPECT_EQ(m->layers[0].consumer_count, 0);
  EXPECT_EQ(m->layers[1].consumer_count, 0);
  // Being read and being counted are separate: the Input's top is marked as consumed although its
  // consumer count stays 0.
  EXPECT_EQ(m->layers[0].consumed_top_count, 1);
  EXPECT_STREQ(m->layers[2].top_names[0], "out");
  // An empty hyperparameter text still takes one byte, its terminating NUL.
  EXPECT_EQ(m->layers[2].hyper_size, 1u);
}

TEST(CoreGraph, ConsumersAreCountedThroughAliasChains) {
  // Convolution is registered (not built): the graph reader does not call slots.
  auto m = fresh_model();
  // The ids run from 1 for the input to 6 for c3. After r1 has rewritten "a", that name means id
  // 3, so c3 reads r1 and d1 while the Convolution behind them collects the counts: one each from
  // r1, d1 and c2 and two from c3, 5 in all.
  const Bytes s = section_of({input(), layer("c1", "Convolution", {"data"}, {"a"}),
                              layer("r1", "ReLU", {"a"}, {"a"}),
                              layer("d1", "Dropout", {"a"}, {"b"}),
                              layer("c2", "Convolution", {"b"}, {"x"}),
                              layer("c3", "Convolution", {"a", "b"}, {"y"})});
  ASSERT_EQ(parse(m.get(), s), 0);
  // c2 and both bottoms of c3 reach c1 through the alias chain; r1 and d1
  // link to their producers directly (r1 → c1, d1 → r1 → c1).
  EXPECT_EQ(m->layers[1].consumer_count, 5);
  // The producer list keeps the direct links, even to alias layers. Only the consumer count is
  // passed back along the chain.
  EXPECT_EQ(m->layers[5].producer_count, 2);  // r1 and d1
  EXPECT_EQ(m->layers[5].producers[0], 3);
  EXPECT_EQ(m->layers[5].producers[1], 4);
}

TEST(CoreGraph, SameBottomTwiceGivesTwoReferencesOneProducerTwoConsumers) {
  auto m = fresh_model();
  const Bytes s = section_of({input(), layer("c", "Convolution", {"data"}, {"a"}),
                              layer("e", "Eltwise", {"a", "a"}, {"b"})});
  ASSERT_EQ(parse(m.get(), s), 0);
  const ZRKCNN_LAYER_DESC& e = m->layers[2];
  EXPECT_EQ(e.bottom_count, 2);
  EXPECT_EQ(e.bottom_refs[0], e.bottom_refs[1]);
  // Top 0 of id 2 packs to (0 << 16) | 2 = 2. Both bottoms hold it, and the producer is listed
  // once but counted as a consumer twice.
  EXPECT_EQ(e.bottom_refs[0], 2);
  EXPECT_EQ(e.producer_count, 1);
  EXPECT_EQ(m->layers[1].consumer_count, 2);
  EXPECT_EQ(m->layers[1].consumed_top_count, 1);
}

TEST(CoreGraph, MalformedGraphsAreRefused) {
  // A name field holds 127 characters and the NUL, so 127 is the longest accepted name and 128 the
  // first refused.
  const std::string long_name(128, 'n'), max_name(127, 'n');
  struct Case {
    const char* what;
    std::vector<LayerSpec> layers;
    int32_t status;
  };
  // Bottoms are looked up only among layers already read, so a layer can name neither its own new
  // top nor one that comes later. The nine bottoms all name the same top, so they make a single
  // producer and it is the bottom count that fails.
  std::vector<Case> cases = {
      {"first layer not Input", {layer("c", "Convolution", {}, {"x"}), input()}, ZRKCNN_ERR_GRAPH},
      {"lower-case type", {input(), layer("r", "relu", {"data"}, {"data"})}, ZRKCNN_ERR_GRAPH},
      {"bottom names its own top", {input(), layer("r", "ReLU", {"x"}, {"x"})}, ZRKCNN_ERR_GRAPH},
      {"bottom from a later layer",
       {input(), layer("a", "ReLU", {"y"}, {"x"}), layer("b", "ReLU", {"data"}, {"y"})},
       ZRKCNN_ERR_GRAPH},
      {"name of 128 bytes", {input(), layer(long_name, "ReLU", {"data"}, {"data"})},
       ZRKCNN_ERR_GRAPH},
      {"top name of 128 bytes", {input(long_name)}, ZRKCNN_ERR_GRAPH},
      {"name of 127 bytes", {input(max_name), layer(max_name, "ReLU", {max_name}, {"o"})}, 0},
      {"nine tops", {layer("in", "Input", {}, {"a", "b", "c", "d", "e", "f", "g", "h", "i"})},
       ZRKCNN_ERR_GRAPH},
      {"eight tops", {layer("in", "Input", {}, {"a", "b", "c", "d", "e", "f", "g", "h"})}, 0},
      {"nine bottoms",
       {input(), layer("c", "Concat", std::vector<std::string>(9, "data"), {"x"})},
       ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    auto m = fresh_model();
    EXPECT_EQ(parse(m.get(), section_of(c.layers)), c.status)
        << c.what;
  }
}

TEST(CoreGraph, ProducerListOfNineIsRefusedWithPoolStatus) {
  // The reader links at most eight bottoms, so only a direct link can find
  // the producer list full.
  std::vector<LayerSpec> layers = {input()};
  for (int i = 0; i < 9; ++i) {
    layers.push_back(
        layer("c" + std::to_string(i), "Convolution", {"data"}, {"t" + std::to_string(i)}));
  }
  // The sink starts with no bottoms, so the test can fill its links by hand.
  layers.push_back(layer("sink", "Eltwise", {}, {"z"}));
  auto m = fresh_model();
  ASSERT_EQ(parse(m.get(), section_of(layers)), 0);
  // The link call takes the layer's id, counted from 1. For the last layer that equals the layer
  // count, and its description is at sink - 1.
  const int32_t sink = m->layer_count;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(zrkcnn_link_bottom(m.get(), ("t" + std::to_string(i)).c_str(), sink, i), 0);
  }
  // The producer list is already full at this point, but the status is the graph error, so the
  // occupied index is checked before the list.
  EXPECT_EQ(zrkcnn_link_bottom(m.get(), "t8", sink, 7), ZRKCNN_ERR_GRAPH);  // index 7 taken
  // The same index linked again to the same top is accepted.
  EXPECT_EQ(zrkcnn_link_bottom(m.get(), "t7", sink, 7), 0);
  // Eight producers listed: a ninth is refused even on a free index.
  m->layers[sink - 1].bottom_count = 0;  // pretend the indices are free
  // Only the bottom references are reset. The eight listed producers stay, which leaves the full
  // list as the sole reason for the next refusal.
  memset(m->layers[sink - 1].bottom_refs, 0, sizeof(m->layers[sink - 1].bottom_refs));
  EXPECT_EQ(zrkcnn_link_bottom(m.get(), "t8", sink, 0), ZRKCNN_ERR_POOL);
}

TEST(CoreGraph, EveryTruncationIsRefusedWithoutReadingPastTheSection) {
  LayerSpec prelu = layer("p", "PReLU", {"data"}, {"data"}, "x: 1");
  prelu.blobs = {zrk_test::ParamBlob{1, 3, 1, 1, {0.1f, 0.2f, 0.3f}}};
  const Bytes s = section_of({input(), prelu, layer("s", "Sigmoid", {"data"}, {"o"}, "")});
  {
    auto m = fresh_model();
    ASSERT_EQ(parse(m.get(), s), 0);
    // The blob data is a 4-byte count, four 4-byte axes and three floats: 4 + 16 + 12 = 32 bytes.
    EXPECT_EQ(m->layers[1].blobs_size, 4u + 16u + 12u);
  }
  // A cut inside a required item fails; a cut inside the text of a trailing
  // optional key leaves that key absent (the last layer then has no tops).
  int failures = 0;
  // Starts with an empty section and stops one byte short of the full one, so every proper prefix
  // is tried. The guard page turns a read past the cut into a crash.
  for (size_t len = 0; len < s.size(); ++len) {
    auto m = fresh_model();
    const int32_t st = parse(m.get(), s, len);
    if (st != 0) {
      ++failures;
      continue;
    }
    EXPECT_EQ(m->layer_count, 3) << len;
    EXPECT_EQ(m->layers[2].top_count, 0) << len;
  }
  // Allows fewer than 32 accepted cuts. Without this bound the loop would also pass if the reader
  // accepted truncated sections widely.
  EXPECT_GT(failures, (int)s.size() - 32);
}

TEST(CoreGraph, LengthsAndCountsAreChecked) {
  // Writes the declared layer count and item length independently of the bytes that follow, so
  // that either can be made to lie. A null key leaves the optional item out.
  auto make = [](int32_t count, const char* key, int32_t length, const std::string& text) {
    Bytes b;
    append_i32(b, count);
    append_text(b, "layer:");
    append_cstring(b, "in");
    append_cstring(b, "Input");
    if (key) {
      append_text(b, key);
      append_i32(b, length);
      append_text(b, text);
    }
    append_text(b, "top:");
    append_i32(b, 1);
    append_cstring(b, "data");
    return b;
  };
  struct Case {
    const char* what;
    Bytes section;
    int32_t status;
  };
  // The explicit length of 5 keeps the trailing NUL in the string. Built from the literal alone,
  // it would stop after 4 characters.
  const std::string nul_text("a: 1\0", 5);
  // A zero length is fine for parameter blobs but not for hyperparameter text, which needs at
  // least its NUL. The negative length must be refused as such, since read as unsigned it would
  // become a huge size.
  const Case cases[] = {
      {"zero layers", make(0, nullptr, 0, ""), ZRKCNN_ERR_GRAPH},
      {"negative layer count", make(-1, nullptr, 0, ""), ZRKCNN_ERR_GRAPH},
      {"513 layers", make(513, nullptr, 0, ""), ZRKCNN_ERR_GRAPH},
      {"hyper text", make(1, "hyperparams:", 5, nul_text), 0},
      {"hyper text without NUL", make(1, "hyperparams:", 4, "a: 1"), ZRKCNN_ERR_GRAPH},
      {"hyper length 0", make(1, "hyperparams:", 0, ""), ZRKCNN_ERR_GRAPH},
      {"negative hyper length", make(1, "hyperparams:", -5, nul_text), ZRKCNN_ERR_GRAPH},
      {"hyper longer than the section", make(1, "hyperparams:", 1000, nul_text), ZRKCNN_ERR_GRAPH},
      {"blobs longer than the section", make(1, "paramblobs:", 1000, "abcd"), ZRKCNN_ERR_GRAPH},
      {"empty blobs", make(1, "paramblobs:", 0, ""), 0},
  };
  for (const Case& c : cases) {
    auto m = fresh_model();
    EXPECT_EQ(parse(m.get(), c.section), c.status) << c.what;
  }
  // 512 layers are fine, 513 records are not.
  for (int32_t n : {512, 513}) {
    // The 513 in the table above had only one record behind it. Here all the records are present,
    // so the limit on the layer count alone decides the result.
    ModelWriter w;
    w.layer(input());
    for (int32_t i = 1; i < n; ++i) w.layer(layer("r" + std::to_string(i), "ReLU", {"data"}, {"data"}));
    auto m = fresh_model();
    EXPECT_EQ(parse(m.get(), w.layer_bytes()), n == 512 ? 0 : ZRKCNN_ERR_GRAPH) << n;
  }
}

TEST(CoreGraph, AliasFanInIsBoundedNotExponential) {
  // Each ReLU reads the two layers before it: the alias paths back to the
  // Convolution double with every layer. The reader must refuse such a graph
  // quickly instead of walking 2^100 paths.
  ModelWriter w;
  w.layer(input());
  w.layer(layer("c", "Convolution", {"data"}, {"a0"}));
  w.layer(layer("r1", "ReLU", {"a0"}, {"a1"}));
  for (int i = 2; i < 100; ++i) {
    // No simpler limit is reached: each layer has at most two bottoms, and the graph has 101
    // layers in all. The refusal therefore has to come from bounding the walk over alias paths.
    w.layer(layer("r" + std::to_string(i), "ReLU",
                  {"a" + std::to_string(i - 1), "a" + std::to_string(i - 2)},
                  {"a" + std::to_string(i)}));
  }
  auto m = fresh_model();
  EXPECT_EQ(parse(m.get(), w.layer_bytes()), ZRKCNN_ERR_GRAPH);
}

TEST(CoreGraph, OutputResolution) {
  auto m = fresh_model();
  ASSERT_EQ(parse(m.get(), section_of({layer("in", "Input", {}, {"a", "b"}),
                                       layer("r", "ReLU", {"a"}, {"a"})})),
            0);
  // Negative numbers count from the end and are resolved in place: layer -1 of two becomes 1, and
  // top -1 of the Input's two becomes 1. {-2, -2} is the lowest valid pair and resolves to {0, 0}.
  ZRKCNN_OUTPUT_REQ ok[3] = {{-1, 0}, {0, -1}, {-2, -2}};
  ASSERT_EQ(zrkcnn_resolve_outputs(m.get(), ok, 3), 0);
  EXPECT_EQ(ok[0].layer, 1);
  EXPECT_EQ(ok[0].top, 0);
  EXPECT_EQ(ok[1].layer, 0);
  EXPECT_EQ(ok[1].top, 1);
  EXPECT_EQ(ok[2].layer, 0);
  EXPECT_EQ(ok[2].top, 0);
  // Each request is taken by value because the call needs a record it can write to. {-1, -2} fails
  // although -2 was valid above: the last layer is the ReLU, which has only one top.
  for (ZRKCNN_OUTPUT_REQ bad : {ZRKCNN_OUTPUT_REQ{0, 5}, ZRKCNN_OUTPUT_REQ{0, 2},
                                ZRKCNN_OUTPUT_REQ{2, 0}, ZRKCNN_OUTPUT_REQ{-3, 0},
                                ZRKCNN_OUTPUT_REQ{-1, -2}}) {
    EXPECT_EQ(zrkcnn_resolve_outputs(m.get(), &bad, 1), ZRKCNN_ERR_GRAPH)
        << bad.layer << "," << bad.top;
  }
}

}  // namespace
