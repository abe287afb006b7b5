// Model file: scramble, header keys, label map, quick readers, GetModelInfo.
#include "zrkcnn/core/model_file.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "testkit/guard_buffer.h"
#include "testkit/zrkcnn_model_writer.h"

namespace {

using zrk_test::Bytes;
using zrk_test::ModelWriter;

// Pool 0 over a 128-aligned host block.
struct PoolBlock {
  // The allocation is 128 bytes larger than asked, so the start can move up to 127 bytes to reach
  // an aligned address and still leave the full size behind it. A start at 48 modulo 128 moves by
  // 80; an aligned start gives 128 & 127 = 0 and does not move.
  explicit PoolBlock(size_t bytes) : storage(new uint8_t[bytes + 128]) {
    uint8_t* p = storage.get();
    p += (128 - (reinterpret_cast<uintptr_t>(p) & 127)) & 127;
    pool.base = p;
    pool.cursor = p;
    pool.end = p + bytes;
  }
  // Owns the memory the pool's pointers refer to. A parsed header's mean and label pointers lead
  // into this block, so the PoolBlock has to outlive any use of them.
  std::unique_ptr<uint8_t[]> storage;
  ZRKCNN_POOL pool;
};

// Space for the label table plus 64 KiB, so that tests not about pool limits do not run out when a
// mean block is carved first.
constexpr size_t kRoomy = ZRKCNN_LABEL_TABLE_BYTES + (1u << 16);

// Result of one parse. After a carving parse, hdr holds pointers into the PoolBlock that was
// passed in and does not own them.
struct Parsed {
  int32_t status = -1;
  uint64_t pos = 0;
  ZRKCNN_MODEL_HEADER hdr;
};

// Parses the header of a file the writer produced (payload from byte 8).
Parsed parse_payload(const Bytes& payload, PoolBlock* pb, int32_t file_version = 1) {
  // The version has to be stored after the memset and before the parse, because the parser falls
  // back on it for effective_subtype.
  Parsed r;
  memset(&r.hdr, 0, sizeof(r.hdr));
  r.hdr.file_version = file_version;
  // A null pb selects the sizing form: the carve flag is 0 and no pool is given, so the same
  // payload can be checked with and without memory.
  r.status = zrkcnn_parse_model_header(&r.hdr, payload.data(), payload.size(), &r.pos, pb ? 1 : 0,
                                       pb ? &pb->pool : nullptr);
  return r;
}

// Slot i starts at i times the fixed slot size, and the string ends at the first zero byte. An
// unused slot therefore reads as "". Needs a header from a carving parse, since labels is null
// after sizing.
std::string label(const ZRKCNN_MODEL_HEADER& h, int i) {
  return std::string(h.labels + (size_t)i * ZRKCNN_LABEL_SLOT_BYTES);
}

// One header with a value for each key the parser tests cover. The label indices are out of order
// and one name holds a colon, on purpose. The truncation test lists the text of these same keys,
// so a key added here must be added there too or its error count no longer fits.
ModelWriter full_header_writer() {
  ModelWriter w;
  w.auto_head_length()
      .plat_type(7)
      .version(2, 5, 11)
      .subtype(0x20003)
      .scale(0.5f)
      .mean_value({1.5f, 2.5f, 3.5f})
      .input_width(320)
      .input_height(240)
      .blob_data_type(1)
      .class_number(3)
      .label_map({{"cat", 0}, {"dog", 2}, {"a:b", 1}})
      .resize_mode(2)
      .resize_value(4)
      .blob_num(1)
      .blob_shape({{1, 3, 240, 320}})
      .model_flag({'F', 'L', 'G'})
      .no_layer_section();
  return w;
}

// ---- scramble -----------------------------------------------------------------

TEST(ModelScramble, UnscrambleGivesThePlainPayloadAndScrambleRestores) {
  // The lowest and highest accepted digits and one between them.
  for (char digit : {'1', '2', '9'}) {
    ModelWriter w = full_header_writer();
    w.version_digit(digit);
    const Bytes file = w.build();
    Bytes buf = file;
    int32_t version = 0;
    uint8_t* payload = nullptr;
    uint8_t key[8];
    // Works in place: the payload pointer leads into buf itself, and the 8 key bytes are copied
    // out so that the scramble below can undo the step.
    ASSERT_EQ(zrkcnn_model_unscramble(buf.data(), buf.size(), &version, &payload, key), 0);
    EXPECT_EQ(version, digit - '0');
    EXPECT_EQ(payload, buf.data() + 8);
    EXPECT_EQ(memcmp(key, w.key().data(), 8), 0);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), w.payload());
    ModelWriter plain = w;
    plain.scramble(false);
    EXPECT_EQ(buf, plain.build()) << "unscrambled image, head included";
    // The key runs from byte 0 of the whole buffer, head included, not from the payload. Starting
    // elsewhere would pair bytes with the wrong key byte unless the shift were a multiple of 8.
    ASSERT_EQ(zrkcnn_scramble_bytes(buf.data(), buf.size(), key), 0);
    EXPECT_EQ(buf, file);
  }
}

TEST(ModelScramble, ScrambleTwiceRestoresEveryLengthAndOffset) {
  const uint8_t key[8] = {1, 2, 3, 4, 250, 251, 252, 253};
  // Lengths just below, at and just above one and two turns of the 8-byte key, where handling of a
  // leftover tail would go wrong first.
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u}) {
    Bytes b(n);
    // 37 is odd, so 256 neighbouring positions get 256 different byte values and a misplaced byte
    // shows up.
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 37 + 11);
    const Bytes orig = b;
    ASSERT_EQ(zrkcnn_scramble_bytes(b.data(), n, key), 0);
    // Spells out the transform byte by byte. Position 9 uses key[9 % 8] = key[1] = 2, combined
    // with the fixed byte. As it is a plain XOR, a second pass with the same key cancels the
    // first.
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(b[i], orig[i] ^ key[i % 8] ^ ZRKCNN_SCRAMBLE_FIXED) << n << " @" << i;
    ASSERT_EQ(zrkcnn_scramble_bytes(b.data(), n, key), 0);
    EXPECT_EQ(b, orig);
  }
  EXPECT_EQ(zrkcnn_scramble_bytes(nullptr, 4, key), ZRKCNN_ERR_NULL);
}

// Covers magic with one wrong letter, in lower case and wholly different. The digits '0' and ':'
// are the characters directly before '1' and after '9', so they pin both ends of the accepted
// range.
TEST(ModelScramble, WrongMagicOrDigitIsRefusedByBothFormsAndLeavesTheBuffer) {
  struct Case {
    const char* magic;
    char digit;
  } cases[] = {{"ZCX", '1'}, {"zcm", '1'}, {"ZCM", '0'}, {"ZCM", ':'}, {"ABC", '5'}};
  for (const Case& c : cases) {
    ModelWriter w = full_header_writer();
    w.magic(c.magic).version_digit(c.digit);
    Bytes buf = w.build();
    const Bytes orig = buf;
    int32_t version = 77;
    EXPECT_EQ(zrkcnn_model_unscramble(buf.data(), buf.size(), &version, nullptr, nullptr),
              ZRKCNN_ERR_GRAPH);
    // Compared after each call, since both forms run on the same buffer and a change made by the
    // first would spoil the second check.
    EXPECT_EQ(buf, orig);
    EXPECT_EQ(zrkcnn_model_unscramble_builder(buf.data(), buf.size(), &version, nullptr, nullptr),
              ZRKCNN_ERR_GRAPH);
    EXPECT_EQ(buf, orig) << c.magic << c.digit;
  }
}

TEST(ModelScramble, BuilderRefusesABufferThatIsAlreadyUnscrambled) {
  // A buffer left unscrambled by a model build must not be scrambled twice.
  for (char digit = '1'; digit <= '9'; ++digit) {
    // Sixteen key tails for each of nine digits give 144 files. For t = 3 the tail is 3, 51, 252,
    // 0x59. The refusal has to hold whatever the key is, not just for the writer's default.
    for (uint8_t t = 0; t < 16; ++t) {
      ModelWriter w = full_header_writer();
      w.version_digit(digit).key_tail({t, (uint8_t)(t * 17), (uint8_t)(255 - t), (uint8_t)(t ^ 0x5A)});
      Bytes buf = w.build();
      ASSERT_EQ(zrkcnn_model_unscramble_builder(buf.data(), buf.size(), nullptr, nullptr, nullptr), 0);
      const Bytes unscrambled = buf;
      // The second call gets the plain image the first one left. It has to fail on the head before
      // changing any byte, which the comparison after it confirms.
      ASSERT_EQ(zrkcnn_model_unscramble_builder(buf.data(), buf.size(), nullptr, nullptr, nullptr),
                ZRKCNN_ERR_GRAPH);
      ASSERT_EQ(buf, unscrambled);
    }
  }
}

TEST(ModelScramble, ShortAndNullBuffers) {
  // With no header keys and no layer section the writer gives the 8-byte head alone, the longest
  // buffer that is still too short.
  Bytes b = ModelWriter().no_layer_section().build();
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(zrkcnn_model_unscramble(b.data(), 8, nullptr, nullptr, nullptr), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(zrkcnn_model_unscramble_builder(b.data(), 0, nullptr, nullptr, nullptr),
            ZRKCNN_ERR_VALUE);
  // The null check wins over the length: 100 bytes would be long enough.
  EXPECT_EQ(zrkcnn_model_unscramble(nullptr, 100, nullptr, nullptr, nullptr), ZRKCNN_ERR_NULL);
  // The byte counter is 32 bits: 4 GiB and more is refused before any byte is touched.
  EXPECT_EQ(zrkcnn_model_unscramble(b.data(), 1ull << 32, nullptr, nullptr, nullptr),
            ZRKCNN_ERR_VALUE);
  // None of the refused calls may have touched the buffer. Building the file again gives the same
  // bytes to compare with.
  EXPECT_EQ(b, ModelWriter().no_layer_section().build());
}

// A header subtype counts only when it is greater than 0x10000; otherwise the version digit takes
// its place. So 0x10001 is kept, while 0x10000 with digit '3' gives 3 and -7 with digit '4' gives
// 4.
TEST(ModelScramble, EffectiveSubtype) {
  struct Case {
    int32_t header;
    char digit;
    int32_t expect;
  } cases[] = {{0x20003, '1', 0x20003}, {5, '2', 2},        {0x10001, '3', 0x10001},
               {0x10000, '3', 3},       {-7, '4', 4},       {0, '9', 9}};
  for (const Case& c : cases) {
    ModelWriter w;
    w.subtype(c.header).version_digit(c.digit).no_layer_section();
    Bytes buf = w.build();
    int32_t version = 0;
    uint8_t* payload = nullptr;
    ASSERT_EQ(zrkcnn_model_unscramble_builder(buf.data(), buf.size(), &version, &payload, nullptr), 0);
    ZRKCNN_MODEL_HEADER hdr{};
    // Carries the digit from the unscramble step into the parse. Without it the fallback cases
    // would have no version to fall back on.
    hdr.file_version = version;
    uint64_t pos = 0;
    ASSERT_EQ(zrkcnn_parse_model_header(&hdr, payload, buf.size() - 8, &pos, 0, nullptr), 0);
    // The raw value stays readable even when the effective one differs from it.
    EXPECT_EQ(hdr.header_subtype, c.header);
    EXPECT_EQ(hdr.effective_subtype, c.expect) << std::hex << c.header << " " << c.digit;
  }
}

// ---- header -------------------------------------------------------------------

TEST(ModelHeader, NoKeysGivesTheDefaults) {
  PoolBlock pb(kRoomy);
  // A layer count of 5 followed by the start of a layer record. No header key matches at byte 0,
  // so the header is empty and the position stays at 0 for the layer reader.
  const Bytes payload = {0x05, 0, 0, 0, 'l', 'a', 'y', 'e', 'r', ':'};
  Parsed p = parse_payload(payload, &pb, 3);
  ASSERT_EQ(p.status, 0);
  const ZRKCNN_MODEL_HEADER& h = p.hdr;
  EXPECT_EQ(p.pos, 0u);
  EXPECT_EQ(h.scale, 1.0f);
  EXPECT_EQ(h.mean_mode, ZRKCNN_MEAN_NONE);
  EXPECT_EQ(h.mean.ndim, 4);
  EXPECT_EQ(h.mean.data_type, ZRKCNN_DT_F32);
  EXPECT_EQ(h.mean.c, 0);
  EXPECT_EQ(h.mean.host, nullptr);
  EXPECT_EQ(h.input_count, 1);
  EXPECT_EQ(h.inputs[0].n, 1);
  EXPECT_EQ(h.inputs[0].c, 3);
  EXPECT_EQ(h.inputs[0].h, 1);
  EXPECT_EQ(h.inputs[0].w, 1);
  // The default is also the largest class count the parser accepts, as the value checks show.
  EXPECT_EQ(h.class_count, 9999);
  EXPECT_EQ(h.resize_mode, 1);
  EXPECT_EQ(h.resize_value, 0);
  EXPECT_EQ(h.blob_data_type, 1);
  EXPECT_EQ(h.head_length, 0);
  // The OR of the three parts is 0 only if each of them is 0.
  EXPECT_EQ(h.version[0] | h.version[1] | h.version[2], 0);
  EXPECT_EQ(h.header_subtype, 0);
  // No subtype key leaves header_subtype at 0, so the file version 3 passed above is used.
  EXPECT_EQ(h.effective_subtype, 3);
  EXPECT_EQ(h.model_flag_length, 0);
  ASSERT_NE(h.labels, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.labels) % 128, 0u);
  // Without a label map each checked slot holds its own index in decimal. Slot 9998 is the last
  // one for 9999 classes.
  EXPECT_EQ(label(h, 0), "0");
  EXPECT_EQ(label(h, 7), "7");
  EXPECT_EQ(label(h, 1234), "1234");
  EXPECT_EQ(label(h, 9998), "9998");

  // Sizing: same values, nothing carved.
  Parsed s = parse_payload(payload, nullptr);
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(s.hdr.labels, nullptr);
  EXPECT_EQ(s.hdr.class_count, 9999);
  EXPECT_EQ(s.hdr.input_count, 1);
}

TEST(ModelHeader, EveryKeyRoundTrips) {
  ModelWriter w = full_header_writer();
  const Bytes header = w.header_bytes();
  PoolBlock pb(kRoomy);
  Parsed p = parse_payload(w.payload(), &pb);
  ASSERT_EQ(p.status, 0);
  const ZRKCNN_MODEL_HEADER& h = p.hdr;
  // The position has to land exactly behind the last key, because the layer section is read from
  // there.
  EXPECT_EQ(p.pos, header.size());
  EXPECT_EQ(h.head_length, (int32_t)header.size());
  EXPECT_EQ(h.plat_type, 7);
  EXPECT_EQ(h.version[0], 2);
  EXPECT_EQ(h.version[1], 5);
  EXPECT_EQ(h.version[2], 11);
  EXPECT_EQ(h.header_subtype, 0x20003);
  EXPECT_EQ(h.effective_subtype, 0x20003);
  EXPECT_EQ(h.scale, 0.5f);
  EXPECT_EQ(h.mean_mode, ZRKCNN_MEAN_CHANNEL);
  EXPECT_EQ(h.mean.n, 1);
  EXPECT_EQ(h.mean.c, 3);
  EXPECT_EQ(h.mean.h, 1);
  EXPECT_EQ(h.mean.w, 1);
  ASSERT_NE(h.mean.host, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.mean.host) % 128, 0u);
  const float* m = static_cast<const float*>(h.mean.host);
  EXPECT_EQ(m[0], 1.5f);
  EXPECT_EQ(m[1], 2.5f);
  EXPECT_EQ(m[2], 3.5f);
  // Three floats take 12 bytes but a whole 128-byte block is carved, so m[3] is still inside it
  // and may be read.
  EXPECT_EQ(m[3], 0.0f) << "rest of the rounded block is zero";
  EXPECT_EQ(h.default_input.w, 320);
  EXPECT_EQ(h.default_input.h, 240);
  EXPECT_EQ(h.class_count, 3);
  // Names go to the slot named by their index, not by their place in the map: "dog" comes second
  // in the map but lands in slot 2. "a:b" shows that the last colon separates name and index.
  EXPECT_EQ(label(h, 0), "cat");
  EXPECT_EQ(label(h, 1), "a:b");
  EXPECT_EQ(label(h, 2), "dog");
  EXPECT_EQ(label(h, 3), "");
  EXPECT_EQ(h.resize_mode, 2);
  EXPECT_EQ(h.resize_value, 4);
  EXPECT_EQ(h.input_count, 1);
  EXPECT_EQ(h.inputs[0].c, 3);
  EXPECT_EQ(h.inputs[0].h, 240);
  EXPECT_EQ(h.inputs[0].w, 320);
  EXPECT_EQ(h.model_flag_length, 3);
  EXPECT_EQ(memcmp(h.model_flag, "FLG", 3), 0);
  EXPECT_EQ(h.model_flag[3], 0);
  // Mean block (128) then the label table, in that order.
  EXPECT_EQ((uint8_t*)h.labels, (uint8_t*)h.mean.host + 128);
  // The cursor ends right behind the table, so the header parse carved nothing besides these two
  // blocks.
  EXPECT_EQ(pb.pool.cursor, (uint8_t*)h.labels + ZRKCNN_LABEL_TABLE_BYTES);
}

TEST(ModelHeader, MeanFile) {
  // 2*3*4 = 24 floats, or 96 bytes; the bad lengths below are measured against that.
  std::vector<float> img(2 * 3 * 4);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (float)i * 0.25f;
  {
    ModelWriter w;
    w.mean_file(2, 3, 4, img).input_width(4).input_height(3).no_layer_section();
    PoolBlock pb(kRoomy);
    Parsed p = parse_payload(w.payload(), &pb);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.hdr.mean_mode, ZRKCNN_MEAN_IMAGE);
    EXPECT_EQ(p.hdr.mean.c, 2);
    EXPECT_EQ(p.hdr.mean.h, 3);
    EXPECT_EQ(p.hdr.mean.w, 4);
    EXPECT_EQ(memcmp(p.hdr.mean.host, img.data(), img.size() * 4), 0);
    EXPECT_EQ(p.hdr.default_input.w, 4);
    EXPECT_EQ(p.pos, w.header_bytes().size());
  }
  // Byte length must be c*h*w*4.
  struct Case {
    // 92 and 100 are one float short and one too many. In the third row the two negative sizes
    // cancel, -1 * -3 * 4 * 4 = 48, so the product matches the length and only a check of the
    // single sizes can refuse it.
    int32_t c, h, w, len;
  } bad[] = {{2, 3, 4, 92}, {2, 3, 4, 100}, {-1, -3, 4, 48}, {2, 3, 4, -96}};
  for (const Case& c : bad) {
    ModelWriter w;
    w.mean_file(c.c, c.h, c.w, img, c.len).no_layer_section();
    PoolBlock pb(kRoomy);
    EXPECT_EQ(parse_payload(w.payload(), &pb).status, ZRKCNN_ERR_GRAPH) << c.len;
    EXPECT_EQ(parse_payload(w.payload(), nullptr).status, ZRKCNN_ERR_GRAPH);
  }
  // A shape whose bytes the file does not hold (c*h*w computed in 64 bits).
  ModelWriter huge;
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and agree with the length of 0 given
  // here.
  huge.mean_file(65536, 65536, 1, {}, 0).no_layer_section();
  EXPECT_EQ(parse_payload(huge.payload(), nullptr).status, ZRKCNN_ERR_GRAPH);
  ModelWriter cut;
  // The shape needs 96 bytes but just five floats, 20 bytes, follow.
  cut.mean_file(2, 3, 4, std::vector<float>(5)).no_layer_section();
  EXPECT_EQ(parse_payload(cut.payload(), nullptr).status, ZRKCNN_ERR_GRAPH);
  ModelWriter neg;
  neg.mean_value({}).no_layer_section();
  // The count is a little-endian 32-bit value right behind the 11 characters of the key. Its
  // fourth byte, at offset 14, holds the sign bit, so setting it to 0x80 makes the count negative.
  Bytes p = neg.payload();
  p[strlen("mean_value:") + 3] = 0x80;  // k < 0
  EXPECT_EQ(parse_payload(p, nullptr).status, ZRKCNN_ERR_VALUE);
}

// The parser tries the keys in one fixed order and does not go back. With subtype read, version
// has been passed already, so its text matches nothing further and the header ends there. The
// later keys keep their defaults although they are in order among themselves.
TEST(ModelHeader, KeyOutOfOrderStopsTheHeaderThere) {
  ModelWriter w;
  w.in_call_order().subtype(0x20001).version(1, 2, 3).input_width(99).class_number(5);
  w.no_layer_section();
  Parsed p = parse_payload(w.payload(), nullptr);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.hdr.header_subtype, 0x20001);
  EXPECT_EQ(p.hdr.version[0], 0);
  EXPECT_EQ(p.hdr.default_input.w, 1);
  EXPECT_EQ(p.hdr.class_count, 9999);
  // 8 characters of key text and 4 bytes of value make 12.
  EXPECT_EQ(p.pos, strlen("subtype:") + 4u) << "the layer section would start at \"version:\"";
}

TEST(ModelHeader, InputCountAndShapes) {
  {
    ModelWriter w;
    // With the input size given and no shapes, the count of 9 gives way to a single 3-channel
    // input of that size.
    w.input_width(64).input_height(32).blob_num(9).no_layer_section();
    Parsed p = parse_payload(w.payload(), nullptr);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.hdr.input_count, 1);
    EXPECT_EQ(p.hdr.inputs[0].c, 3);
    EXPECT_EQ(p.hdr.inputs[0].h, 32);
    EXPECT_EQ(p.hdr.inputs[0].w, 64);
  }
  {
    ModelWriter w;
    // No input size here, so the count and the shapes decide. Each shape is four values in the
    // order n, c, h, w.
    w.blob_num(2).blob_shape({{1, 3, 10, 20}, {2, 1, 5, 6}}).no_layer_section();
    Parsed p = parse_payload(w.payload(), nullptr);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.hdr.input_count, 2);
    EXPECT_EQ(p.hdr.inputs[1].n, 2);
    EXPECT_EQ(p.hdr.inputs[1].w, 6);
    EXPECT_EQ(p.pos, w.header_bytes().size());
  }
  {
    ModelWriter w;  // count without shapes: shapes stay 0
    w.blob_num(2).no_layer_section();
    Parsed p = parse_payload(w.payload(), nullptr);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.hdr.input_count, 2);
    EXPECT_EQ(p.hdr.inputs[0].n, 0);
    EXPECT_EQ(p.hdr.inputs[0].c, 0);
  }
  {
    ModelWriter w;  // fewer shapes than the count
    // Three shapes are announced and one is there, which is an error and not a shorter list.
    w.blob_num(3).blob_shape({{1, 3, 10, 20}}).no_layer_section();
    EXPECT_EQ(parse_payload(w.payload(), nullptr).status, ZRKCNN_ERR_GRAPH);
  }
}

// Limits of single values, tried on both sides where there are two. Carving and sizing must give
// the same status, so that a file is not accepted when memory is measured and refused when it is
// built.
TEST(ModelHeader, ValueChecks) {
  struct Case {
    const char* what;
    ModelWriter w;
    int32_t expect;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Case> cases;
  cases.push_back({"class 10000", ModelWriter().class_number(10000), ZRKCNN_ERR_CLASS_COUNT});
  cases.push_back({"class -1", ModelWriter().class_number(-1), ZRKCNN_ERR_CLASS_COUNT});
  cases.push_back({"class 9999", ModelWriter().class_number(9999), 0});
  cases.push_back({"scale nan", ModelWriter().scale(nan), ZRKCNN_ERR_VALUE});
  cases.push_back({"scale inf", ModelWriter().scale(-inf), ZRKCNN_ERR_VALUE});
  cases.push_back({"scale 0", ModelWriter().scale(0.0f), 0});
  cases.push_back({"flag 128", ModelWriter().model_flag(Bytes(128, 'x')), 0});
  // The 129 bytes are really present, so it is the limit of 128 that refuses them and not the end
  // of the buffer.
  cases.push_back({"flag 129", ModelWriter().model_flag(Bytes(129, 'x')), ZRKCNN_ERR_VALUE});
  cases.push_back({"flag -1", ModelWriter().model_flag(Bytes(), -1), ZRKCNN_ERR_VALUE});
  // A length within the limit that runs past the data gives the graph error, unlike a length that
  // is itself out of range.
  cases.push_back({"flag cut", ModelWriter().model_flag(Bytes(4, 'x'), 100), ZRKCNN_ERR_GRAPH});
  for (Case& c : cases) {
    c.w.no_layer_section();
    PoolBlock pb(kRoomy);
    EXPECT_EQ(parse_payload(c.w.payload(), &pb).status, c.expect) << c.what;
    EXPECT_EQ(parse_payload(c.w.payload(), nullptr).status, c.expect) << c.what << " (sizing)";
  }
}

// The map is lines of name, colon, index and CR LF, followed by two more bytes that belong to the
// value. Each row varies one part of that form and names the status it must give.
TEST(ModelHeader, LabelMap) {
  struct Case {
    const char* what;
    int32_t classes;
    std::string text;
    std::string tail;
    int32_t expect;
  };
  const std::string n127(127, 'n'), n128(128, 'n');
  // The index is split off at the last colon, so "a:b:3" is name "a:b" with index 3. Names stop at
  // 127 bytes and indices at 9 digits, which keeps an index within 32 bits. There must be as many
  // lines as classes, and a line end has to lie inside the text, not in the tail.
  const Case cases[] = {
      {"name with colon", 4, "x:0\r\na:b:3\r\ny:1\r\nz:2\r\n", std::string(2, '\0'), 0},
      {"127-byte name", 1, n127 + ":0\r\n", std::string(2, '\0'), 0},
      {"128-byte name", 1, n128 + ":0\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_NAME},
      {"index not decimal", 2, "a:x\r\nb:1\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"signed index", 2, "a:-1\r\nb:1\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"index = count", 2, "a:0\r\nb:2\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"empty index", 1, "a:\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"no colon", 1, "abc\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"empty name", 1, ":0\r\n", std::string(2, '\0'), ZRKCNN_ERR_LABEL_MAP},
      {"10-digit index", 1, "a:0000000000\r\n", std::string(2, '\0'), ZRKCNN_ERR_VALUE},
      {"9-digit index", 1, "a:000000000\r\n", std::string(2, '\0'), 0},
      {"fewer entries", 3, "a:0\r\nb:1\r\n", std::string(2, '\0'), ZRKCNN_ERR_VALUE},
      {"line end in the tail", 1, "a:0", "\r\n", ZRKCNN_ERR_VALUE},
      {"line end cut by the text", 1, "a:0\r", "\n\0", ZRKCNN_ERR_VALUE},
      {"no line end at all", 1, "a:0", std::string(2, '\0'), ZRKCNN_ERR_NULL},
      {"duplicate index", 2, "a:1\r\nlonger:1\r\n", std::string(2, '\0'), 0},
      {"zero classes", 0, "", std::string(2, '\0'), 0},
  };
  for (const Case& c : cases) {
    ModelWriter w;
    // resize_value comes after the map, so reading 6 back proves that the parser skipped the text
    // and the two tail bytes exactly.
    w.class_number(c.classes).label_map_raw(c.text, {}, c.tail).resize_value(6).no_layer_section();
    PoolBlock pb(kRoomy);
    Parsed p = parse_payload(w.payload(), &pb);
    EXPECT_EQ(p.status, c.expect) << c.what;
    EXPECT_EQ(parse_payload(w.payload(), nullptr).status, c.expect) << c.what << " (sizing)";
    if (p.status != 0) continue;
    EXPECT_EQ(p.hdr.resize_value, 6) << c.what << ": keys after the map are read";
    EXPECT_EQ(p.pos, w.header_bytes().size()) << c.what;
  }
  // Placement.
  ModelWriter w;
  // Uses the first row of the table by position; keep the "name with colon" row first.
  w.class_number(4).label_map_raw(cases[0].text).no_layer_section();
  PoolBlock pb(kRoomy);
  Parsed p = parse_payload(w.payload(), &pb);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(label(p.hdr, 0), "x");
  EXPECT_EQ(label(p.hdr, 1), "y");
  EXPECT_EQ(label(p.hdr, 2), "z");
  EXPECT_EQ(label(p.hdr, 3), "a:b");
  EXPECT_EQ(label(p.hdr, 4), "") << "no default labels once the map is given";
  ModelWriter d;
  d.class_number(2).label_map_raw("a:1\r\nlonger:1\r\n").no_layer_section();
  PoolBlock pd(kRoomy);
  p = parse_payload(d.payload(), &pd);
  ASSERT_EQ(p.status, 0);
  // Both lines name index 1. The later one replaces the earlier, and slot 0 stays empty even
  // though the number of lines matches the class count.
  EXPECT_EQ(label(p.hdr, 1), "longer");
  EXPECT_EQ(label(p.hdr, 0), "");

  // A length that runs past the buffer (or leaves no room for the 2 bytes).
  for (uint64_t len : {uint64_t(4), uint64_t(5), uint64_t(8), ~uint64_t(0), uint64_t(1) << 63}) {
    ModelWriter t;
    // The text is 5 bytes and the tail is empty. A length of 4 passes on its own but 4 + 2 = 6
    // does not fit. Adding 2 to the largest 64-bit value wraps to 1, so the check must not trust a
    // plain sum.
    t.class_number(1).label_map_raw("a:0\r\n", len, "").no_layer_section();
    EXPECT_EQ(parse_payload(t.payload(), nullptr).status, ZRKCNN_ERR_GRAPH) << len;
  }
}

TEST(ModelHeader, PoolChecks) {
  ModelWriter w = full_header_writer();
  const Bytes payload = w.payload();
  ZRKCNN_MODEL_HEADER hdr{};
  uint64_t pos;
  // Carving without a pool is refused; sizing needs none.
  EXPECT_EQ(zrkcnn_parse_model_header(&hdr, payload.data(), payload.size(), &pos, 1, nullptr),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_parse_model_header(nullptr, payload.data(), payload.size(), &pos, 0, nullptr),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_parse_model_header(&hdr, nullptr, 0, &pos, 0, nullptr), ZRKCNN_ERR_NULL);
  PoolBlock none(64);  // not even the mean block
  EXPECT_EQ(parse_payload(payload, &none).status, ZRKCNN_ERR_POOL);
  PoolBlock mean_only(128 + ZRKCNN_LABEL_TABLE_BYTES - 1);  // mean fits, the table does not
  EXPECT_EQ(parse_payload(payload, &mean_only).status, ZRKCNN_ERR_POOL);
  // The block starts aligned, so no bytes go to padding and the exact sum is enough. One byte less
  // fails above.
  PoolBlock exact(128 + ZRKCNN_LABEL_TABLE_BYTES);
  EXPECT_EQ(parse_payload(payload, &exact).status, 0);
}

// Cutting a valid header anywhere never reads past the cut: the payload ends
// right before a guard page. A cut inside a value is an error; a cut between
// keys is a shorter header whose reading stops at the cut.
TEST(ModelHeader, TruncationAtEveryOffsetStaysInsideTheBuffer) {
  ModelWriter w = full_header_writer();
  const Bytes payload = w.payload();
  // Adds up the key text alone; what is left of the payload is value bytes, which the final count
  // rests on.
  size_t key_text = 0;
  for (const char* k : {"head_length:", "plat_type:", "version:", "subtype:", "scale:",
                        "mean_value:", "input_width:", "input_height:", "blob_data_type:",
                        "class_number:", "label_map:", "resize_mode:", "resize_value:",
                        "blob_num:", "blob_shape:", "model_flag:"})
    key_text += strlen(k);
  size_t errors = 0;
  for (size_t t = 0; t <= payload.size(); ++t) {
    // A guard buffer needs at least one byte. For t = 0 the pointer moves past that byte, so the
    // empty payload starts right at the guard page and any read faults.
    zrk_test::GuardBuffer gb(t ? t : 1);
    uint8_t* data = gb.data() + (t ? 0 : 1);
    memcpy(data, payload.data(), t);
    for (int carve = 0; carve < 2; ++carve) {
      // A fresh pool for each parse, since a failed one may already have moved the cursor.
      PoolBlock pb(kRoomy);
      ZRKCNN_MODEL_HEADER hdr{};
      uint64_t pos = ~0ull;
      const int32_t st = zrkcnn_parse_model_header(&hdr, data, t, &pos, carve, &pb.pool);
      if (st == 0) {
        EXPECT_LE(pos, t);
      } else {
        ++errors;
        EXPECT_TRUE(st == ZRKCNN_ERR_GRAPH || st == ZRKCNN_ERR_VALUE)
            << std::hex << st << " at " << std::dec << t;
      }
    }
  }
  // Every cut inside a value (and none inside a key's text) is an error.
  EXPECT_EQ(errors, 2 * (payload.size() - key_text));
}

// ---- quick readers ------------------------------------------------------------

TEST(ModelQuickRead, ReadModelHeadSearchesEachKeyAnywhere) {
  // The keys are written out of header order, which would stop the full parser early. This reader
  // looks for each key by itself and does not depend on the order.
  ModelWriter w;
  w.in_call_order()
      .input_height(48)
      .model_flag({'a', 'b'})
      .input_width(64)
      .subtype(0x40002)
      .no_layer_section();
  const Bytes p = w.payload();
  ZRKCNN_MODEL_INFO info;
  // A filler that differs from the expected values, so a field left unwritten shows up, and a zero
  // after the flag proves it was cleared.
  memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(zrkcnn_read_model_head(&info, p.size(), p.data()), 0);
  EXPECT_EQ(info.input_width, 64);
  EXPECT_EQ(info.input_height, 48);
  EXPECT_EQ(info.subtype, 0x40002);
  // The key is absent. This reader's default is 3, whereas the full parser gives 0.
  EXPECT_EQ(info.resize_value, 3);
  EXPECT_EQ(memcmp(info.model_flag, "ab", 2), 0);
  EXPECT_EQ(info.model_flag[2], 0);
  EXPECT_EQ(info.header_size, (int32_t)0xEEEEEEEE) << "left to the caller";

  // Bounded by len: a key past it is not seen.
  ZRKCNN_MODEL_INFO before = info;
  // Offset where "input_width:" starts: 13 + 4 + 11 + 4 + 2 = 34. Ten more bytes cut its
  // 12-character text; fifteen more hold the text but only 3 of the 4 value bytes.
  const size_t upto_width = strlen("input_height:") + 4 + strlen("model_flag:") + 4 + 2;
  EXPECT_EQ(zrkcnn_read_model_head(&info, upto_width + 10, p.data()), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(zrkcnn_read_model_head(&info, upto_width + 15, p.data()), ZRKCNN_ERR_VALUE)
      << "value cut by len";
  EXPECT_EQ(zrkcnn_read_model_head(&info, 5, p.data()), ZRKCNN_ERR_VALUE);
  // The reader has to find and check its values before it stores any, so a failed call leaves the
  // caller's earlier record whole.
  EXPECT_EQ(memcmp(&info, &before, sizeof(info)), 0) << "failure writes nothing";

  ModelWriter f;
  // Both sizes are present, so the flag length of 129, one over the limit, is what fails.
  f.input_width(1).input_height(1).model_flag(Bytes(3), 129).no_layer_section();
  const Bytes fp = f.payload();
  EXPECT_EQ(zrkcnn_read_model_head(&info, fp.size(), fp.data()), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(zrkcnn_read_model_head(nullptr, fp.size(), fp.data()), ZRKCNN_ERR_NULL);
}

TEST(ModelQuickRead, HeadLengthAndFindBytes) {
  Bytes b;
  zrk_test::append_text(b, "head_length:");
  zrk_test::append_i32(b, 1234);
  int32_t v = -1;
  EXPECT_EQ(zrkcnn_read_head_length(&v, b.data(), b.size()), 0);
  EXPECT_EQ(v, 1234);
  // One byte less cuts the value: the call fails and also sets the output to 0, so the 1234 from
  // the call before does not linger.
  EXPECT_EQ(zrkcnn_read_head_length(&v, b.data(), b.size() - 1), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(v, 0);
  Bytes off = {' '};
  off.insert(off.end(), b.begin(), b.end());
  // A missing key is not an error. The status is 0 and the value is 0, which callers read as "no
  // length given".
  EXPECT_EQ(zrkcnn_read_head_length(&v, off.data(), off.size()), 0);
  EXPECT_EQ(v, 0) << "only at the start";
  EXPECT_EQ(zrkcnn_read_head_length(nullptr, b.data(), b.size()), ZRKCNN_ERR_NULL);

  // "abd" must be found at 3 after a near match at 0, and "dab" at 5 ends on the last byte, so
  // with a length of 7 it no longer fits. A pattern longer than the text is simply not found.
  const std::string hay = "abcabdab";
  const uint8_t* h = reinterpret_cast<const uint8_t*>(hay.data());
  struct Case {
    const char* pat;
    uint64_t len;
    int at;
  } cases[] = {{"abd", 8, 3}, {"ab", 8, 0}, {"dab", 8, 5}, {"b", 8, 1}, {"abx", 8, -1},
               {"dab", 7, -1}, {"abcabdabc", 8, -1}, {"", 8, -1}};
  for (const Case& c : cases) {
    const uint8_t* r =
        zrkcnn_find_bytes(h, c.len, reinterpret_cast<const uint8_t*>(c.pat), strlen(c.pat));
    EXPECT_EQ(r ? (int)(r - h) : -1, c.at) << c.pat;
  }
}

// ---- ZRKCNN_GetModelInfo -------------------------------------------------------

ModelWriter info_writer() {
  // The subtype of 5 is too small to count, so the info call has to report the digit '2'. The
  // input layer puts bytes behind the header, which lets tests tell header size from file size.
  ModelWriter w;
  w.auto_head_length()
      .subtype(5)
      .input_width(416)
      .input_height(288)
      .resize_value(2)
      .model_flag({'Q', 'R'})
      .version_digit('2');
  w.layer(zrk_test::input_layer());
  return w;
}

TEST(ModelInfo, ReadsTheHeaderWithoutWritingTheBuffer) {
  ModelWriter w = info_writer();
  Bytes file = w.build();
  const Bytes orig = file;
  ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
  ZRKCNN_MODEL_INFO info;
  ASSERT_EQ(ZRKCNN_GetModelInfo(&buf, &info), 0);
  EXPECT_EQ(file, orig);
  // The reported size counts from the start of the file: the 8-byte head plus the header keys.
  EXPECT_EQ(info.header_size, (int32_t)w.header_bytes().size() + 8);
  EXPECT_EQ(info.input_width, 416);
  EXPECT_EQ(info.input_height, 288);
  EXPECT_EQ(info.resize_value, 2);
  EXPECT_EQ(info.subtype, 2) << "subtype 5 gives way to the version digit";
  EXPECT_EQ(memcmp(info.model_flag, "QR", 2), 0);
  EXPECT_EQ(buf.subtype, 0) << "the info call does not write the record";

  // A read-only mapping of the file.
  const size_t page = 4096, map_bytes = (file.size() + page - 1) / page * page;
  void* m = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  memcpy(m, file.data(), file.size());
  ASSERT_EQ(mprotect(m, map_bytes, PROT_READ), 0);
  ZRKCNN_MODEL_BUF ro{static_cast<uint8_t*>(m), file.size(), 0};
  ZRKCNN_MODEL_INFO info2;
  EXPECT_EQ(ZRKCNN_GetModelInfo(&ro, &info2), 0);
  EXPECT_EQ(memcmp(&info, &info2, sizeof(info)), 0);
  munmap(m, map_bytes);
}

TEST(ModelInfo, HeadLengthAndSubtype) {
  {
    ModelWriter w;  // no head_length: the whole payload is searched
    w.input_width(8).input_height(9).subtype(0x20003);
    w.layer(zrk_test::input_layer());
    Bytes file = w.build();
    ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
    ZRKCNN_MODEL_INFO info;
    ASSERT_EQ(ZRKCNN_GetModelInfo(&buf, &info), 0);
    // With no length given the search covers the whole payload, and the reported header size is
    // then the full file size.
    EXPECT_EQ(info.header_size, (int32_t)file.size());
    EXPECT_EQ(info.subtype, 0x20003);
    EXPECT_EQ(info.resize_value, 3);
  }
  {
    ModelWriter w;  // head_length 0 counts as absent
    w.head_length(0).input_width(8).input_height(9).no_layer_section();
    Bytes file = w.build();
    ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
    ZRKCNN_MODEL_INFO info;
    ASSERT_EQ(ZRKCNN_GetModelInfo(&buf, &info), 0);
    EXPECT_EQ(info.header_size, (int32_t)file.size());
    // There is no subtype key, so the version digit supplies the value.
    EXPECT_EQ(info.subtype, 1);
  }
  {
    ModelWriter w;  // head_length bounds the search: input_height lies beyond it
    // head_length and input_width take 12 + 4 bytes each, 32 together, so the bound falls exactly
    // where input_height begins.
    w.head_length(32).input_width(8).input_height(9).no_layer_section();
    Bytes file = w.build();
    ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
    ZRKCNN_MODEL_INFO info;
    EXPECT_EQ(ZRKCNN_GetModelInfo(&buf, &info), ZRKCNN_ERR_VALUE);
  }
  {
    ModelWriter w;  // head_length claims more than the buffer holds
    // Refused outright; the search is not cut down to what the buffer holds.
    w.head_length(4096).input_width(8).input_height(9).no_layer_section();
    Bytes file = w.build();
    ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
    ZRKCNN_MODEL_INFO info;
    EXPECT_EQ(ZRKCNN_GetModelInfo(&buf, &info), ZRKCNN_ERR_GRAPH);
  }
}

TEST(ModelInfo, Refusals) {
  ZRKCNN_MODEL_INFO info;
  Bytes file = info_writer().build();
  ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
  EXPECT_EQ(ZRKCNN_GetModelInfo(nullptr, &info), ZRKCNN_ERR_NULL);
  EXPECT_EQ(ZRKCNN_GetModelInfo(&buf, nullptr), ZRKCNN_ERR_NULL);
  ZRKCNN_MODEL_BUF nodata{nullptr, 100, 0};
  EXPECT_EQ(ZRKCNN_GetModelInfo(&nodata, &info), ZRKCNN_ERR_NULL);
  // Eight bytes are the head alone, with no payload to search.
  ZRKCNN_MODEL_BUF shortbuf{file.data(), 8, 0};
  EXPECT_EQ(ZRKCNN_GetModelInfo(&shortbuf, &info), ZRKCNN_ERR_VALUE);

  Bytes bad = info_writer().magic("ZCN").build();
  const Bytes orig = bad;
  ZRKCNN_MODEL_BUF badbuf{bad.data(), bad.size(), 0};
  EXPECT_EQ(ZRKCNN_GetModelInfo(&badbuf, &info), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(bad, orig);

  // The unscrambled image (what a model build leaves) is not a model file.
  Bytes plain = info_writer().scramble(false).build();
  ZRKCNN_MODEL_BUF plainbuf{plain.data(), plain.size(), 0};
  EXPECT_EQ(ZRKCNN_GetModelInfo(&plainbuf, &info), ZRKCNN_ERR_GRAPH);
}

TEST(ModelInfo, TruncationAtEveryOffsetStaysInsideTheBuffer) {
  ModelWriter w = info_writer();
  const Bytes file = w.build();
  // Up to here each cut must fail: either a key is lost or head_length claims more than is left.
  // From here on the cut falls in the layer section, which the info call does not look at, so it
  // succeeds.
  const size_t header_end = 8 + w.header_bytes().size();
  for (size_t t = 1; t <= file.size(); ++t) {
    zrk_test::GuardBuffer gb(t);
    memcpy(gb.data(), file.data(), t);
    ZRKCNN_MODEL_BUF buf{gb.data(), t, 0};
    ZRKCNN_MODEL_INFO info;
    const int32_t st = ZRKCNN_GetModelInfo(&buf, &info);
    if (t < header_end) {
      EXPECT_NE(st, 0) << "cut at " << t;
    } else {
      EXPECT_EQ(st, 0) << "cut at " << t;
    }
    EXPECT_EQ(memcmp(gb.data(), file.data(), t), 0);
  }
}

// ---- the writer's layer section ----------------------------------------------

TEST(ModelWriterLayout, LayerRecordBytes) {
  zrk_test::LayerSpec l;
  l.name = "conv1";
  l.type = "Convolution";
  l.hyper = "kernel_size:3";
  l.blobs = {{2, 1, 1, 2, {1.f, 2.f, 3.f, 4.f}}};
  l.bottoms = {"data"};
  l.tops = {"c1", "c2"};
  ModelWriter w;
  w.layer(zrk_test::input_layer()).layer(l);
  Bytes expect;
  using namespace zrk_test;
  // The number of layers comes once, ahead of the first record.
  append_i32(expect, 2);
  append_text(expect, "layer:");
  append_cstring(expect, "input");
  append_cstring(expect, "Input");
  // The input layer has no hyperparameters, blobs or bottoms, and those sections are left out
  // altogether, not written with a count of 0.
  append_text(expect, "top:");
  append_i32(expect, 1);
  append_cstring(expect, "data");
  append_text(expect, "layer:");
  append_cstring(expect, "conv1");
  append_cstring(expect, "Convolution");
  append_text(expect, "hyperparams:");
  // 13 characters and the closing zero byte.
  append_i32(expect, 14);
  append_cstring(expect, "kernel_size:3");
  append_text(expect, "paramblobs:");
  // Byte length of what follows: the blob count (4), four sizes (16) and 2*1*1*2 = 4 floats (16),
  // 36 in all.
  append_i32(expect, 4 + 16 + 16);
  append_i32(expect, 1);
  for (int32_t v : {2, 1, 1, 2}) append_i32(expect, v);
  for (float f : {1.f, 2.f, 3.f, 4.f}) append_f32(expect, f);
  append_text(expect, "bottom:");
  append_i32(expect, 1);
  append_cstring(expect, "data");
  append_text(expect, "top:");
  append_i32(expect, 2);
  append_cstring(expect, "c1");
  append_cstring(expect, "c2");
  EXPECT_EQ(w.layer_bytes(), expect);
  EXPECT_EQ(w.payload(), expect) << "no header keys: layers right after byte 8";
}

}  // namespace

namespace {

// The writer's files through the model builder: sizing leaves the buffer as it
// was, the build leaves it unscrambled, and an unscrambled buffer is refused
// instead of being scrambled a second time.
TEST(ModelWriterRoundTrip, EngineBuildsAWrittenModel) {
  ModelWriter w;
  w.auto_head_length().subtype(0x20003).input_width(8).input_height(6).class_number(2);
  w.label_map({{"yes", 1}, {"no", 0}}).version_digit('3');
  w.layer(zrk_test::input_layer());
  zrk_test::LayerSpec relu;
  relu.name = "relu";
  relu.type = "ReLU";
  relu.bottoms = {"data"};
  // The top has the same name as the bottom, so the layer works in place on "data".
  relu.tops = {"data"};
  w.layer(relu);
  Bytes file = w.build();
  const Bytes orig = file;
  ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
  ZRK_MEM_TAB tab[8];
  // Sizing comes first, because it fills the table that the allocation and the build then use.
  ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0);
  EXPECT_EQ(file, orig);
  // Unlike the info call, sizing stores the effective subtype in the caller's record.
  EXPECT_EQ(buf.subtype, 0x20003);
  ASSERT_EQ(zrk_memtab_alloc_host(tab, 8), 0);
  ZRKCNN_MODEL* model = nullptr;
  EXPECT_EQ(ZRKCNN_CreateModel(&buf, tab, &model), 0);
  EXPECT_NE(model, nullptr);
  // Changes a copy of the writer, so w itself stays set to scramble.
  EXPECT_EQ(file, ModelWriter(w).scramble(false).build());

  const Bytes unscrambled = file;
  // A second table, because tab still describes the allocated memory and is needed for the last
  // build call and the release.
  ZRK_MEM_TAB tab2[8];
  EXPECT_EQ(ZRKCNN_GetModelMemSize(&buf, tab2), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(file, unscrambled);
  ZRKCNN_MODEL* again = nullptr;
  // The refusal has to come before anything is changed: the file bytes stay as they were and the
  // output pointer stays null.
  EXPECT_EQ(ZRKCNN_CreateModel(&buf, tab, &again), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(file, unscrambled);
  EXPECT_EQ(again, nullptr);
  // Released last, after the final call that is given this table.
  zrk_memtab_free_host(tab, 8);
}

}  // namespace
