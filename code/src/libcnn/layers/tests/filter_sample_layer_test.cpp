// FilterSample, FilterSampleQuantize: channel gather, scatter into a cleared
// wider output, and the mapped-both-sides mode, in fp32 and in packed int8
// (vec4, vec32); refusals of tables that would reach outside a blob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// The stored table: channel numbers as 32-bit integers.
std::vector<uint8_t> table_bytes(const std::vector<int32_t>& t) {
  zrk_test::CnnBlob b;
  b.dims = {1, 1, 1, (int32_t)t.size()};
  for (int32_t v : t) {
    float f;
    // The blob writer takes floats, so the bits of each integer are copied into one. A plain
    // conversion would store 2 as 0x40000000, and the layer would read that as a huge channel
    // number.
    std::memcpy(&f, &v, 4);
    b.data.push_back(f);
  }
  const zrk_test::Bytes bytes = zrk_test::cnn_param_blob_bytes({b});
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Output channel planes of the rule: -1 marks a channel no entry writes.
std::vector<int> source_of(int tag, int C, int O, const std::vector<int32_t>& t) {
  std::vector<int> src((size_t)O, -1);
  // The scatter has one table entry per input channel, the other modes one per output channel.
  const int M = tag == 1 ? C : O;
  // Tag 0 with {2, 0}: output 0 reads input 2 and output 1 reads input 0. Tag 1 with {4, 1}: input
  // 0 goes to output 4 and input 1 to output 1, the rest stays -1. Any other tag copies channel
  // t[k] to the same number, so {1, 3, 1, 3} fills 1 and 3 twice and leaves 0 and 2.
  for (int k = 0; k < M; ++k) {
    if (tag == 0)
      src[(size_t)k] = t[(size_t)k];
    else if (tag == 1)
      src[(size_t)t[(size_t)k]] = k;
    else
      src[(size_t)t[(size_t)k]] = t[(size_t)k];
  }
  return src;
}

// tag and O repeat what text says, because source_of works from them and not from the text. The
// case with empty text therefore pins the defaults, 64 outputs and tag 1.
struct Case {
  const char* what;
  std::string text;
  int C, O;
  std::vector<int32_t> table;
  int tag;
};

const Case kCases[] = {
    {"filter", "num_output:2,tag_filter_upsample:0", 3, 2, {2, 0}, 0},
    {"filter repeats", "num_output:5,tag_filter_upsample:0", 3, 5, {1, 1, 0, 2, 2}, 0},
    {"up-sample", "num_output:6,tag_filter_upsample:1", 2, 6, {4, 1}, 1},
    {"up-sample by default", "", 5, 64, {60, 3, 0, 33, 7}, 1},
    {"both sides", "num_output:3,tag_filter_upsample:2", 5, 3, {2, 0, 1}, 2},
    {"both sides, part", "num_output:4,tag_filter_upsample:7", 5, 4, {1, 3, 1, 3}, 7},
};

TEST(FilterSampleForward, Fp32Modes) {
  const int n = 2, h = 3, w = 5, P = h * w;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<float> x((size_t)n * c.C * P);
    // Every value is distinct and above zero, so a copied plane can be confused neither with a
    // cleared one nor with the -7 written into the output beforehand.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i + 0.25f;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("FilterSample", c.text, 1, 1, 0, table_bytes(c.table)), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({n, c.C, h, w}, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.out().shape[1], c.O);
    // What an earlier pass left behind.
    float* o = static_cast<float*>(l.out().gpu_data);
    // Filling the output first separates the modes: the scatter must replace -7 by 0 in channels
    // without an entry, while the both-sides mode must leave it there.
    for (size_t i = 0; i < (size_t)n * c.O * P; ++i) o[i] = -7.0f;
    ASSERT_EQ(l.run(), 1);
    const std::vector<int> src = source_of(c.tag, c.C, c.O, c.table);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    for (int b = 0; b < n; ++b)
      for (int j = 0; j < c.O; ++j)
        for (int p = 0; p < P; ++p) {
          const float g = got[(size_t)((b * c.O + j) * P + p)];
          const int s = src[(size_t)j];
          // The scatter clears first; the other modes leave unnamed channels.
          const float want =
              s >= 0 ? x[(size_t)((b * c.C + s) * P + p)] : (c.tag == 1 ? 0.0f : -7.0f);
          ASSERT_EQ(g, want) << "image " << b << " channel " << j << " pixel " << p;
        }
  }
}

TEST(FilterSampleForward, Int8Packings) {
  const int n = 2, h = 2, w = 3, P = h * w;
  for (const char* type : {"FilterSample", "FilterSampleQuantize"})
    for (int32_t hw : {0, 2}) {
      // The packing of the input has to match the hw_type of the layer; the refusal test below
      // covers a mismatch.
      const int32_t vec = hw == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4;
      for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << type << " vec_align " << vec << " " << c.what);
        std::vector<int32_t> codes((size_t)n * c.C * P);
        // The largest case has 60 elements, so the codes lie between -125 and -66, all different
        // and never equal to 0 or to the fill value 0x55.
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i % 251) - 125;
        direct_rig::Layer l;
        ASSERT_EQ(l.model(type, c.text, 1, 1, hw, table_bytes(c.table)), 1);
        direct_rig::Blob in = direct_rig::Blob::int8({n, c.C, h, w}, codes, 3, vec);
        ASSERT_EQ(l.create({&in.b}), 1);
        // The fill covers the whole packed buffer including the padding lanes, which codes_of does
        // not compare but the loop at the end does.
        std::memset(l.out().gpu_data, 0x55, (size_t)cnn_blob_data_size(&l.out()));
        ASSERT_EQ(l.run(), 1);
        EXPECT_EQ(l.out().type, CNN_DT_INT8);
        EXPECT_EQ(l.out().vec_align, vec);
        EXPECT_EQ(l.out().fl[0], 3);
        const std::vector<int> src = source_of(c.tag, c.C, c.O, c.table);
        const std::vector<int32_t> got = direct_rig::codes_of(l.out());
        for (int b = 0; b < n; ++b)
          for (int j = 0; j < c.O; ++j)
            for (int p = 0; p < P; ++p) {
              const int s = src[(size_t)j];
              const int32_t want =
                  s >= 0 ? codes[(size_t)((b * c.C + s) * P + p)] : (c.tag == 1 ? 0 : 0x55);
              ASSERT_EQ(got[(size_t)((b * c.O + j) * P + p)], want)
                  << "image " << b << " channel " << j << " pixel " << p;
            }
        // The gather writes its padding lanes 0; the scatter cleared them.
        if (c.tag == 0 || c.tag == 1) {
          // OL is the channel count rounded up to whole groups of L: 5 channels take 8 lanes in
          // vec4, and 2 channels take 32 in vec32.
          const int64_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4, OL = (c.O + L - 1) / L * L;
          const int8_t* d = static_cast<const int8_t*>(l.out().gpu_data);
          for (int64_t i = 0; i < n * OL * P; ++i) {
            // Recovers the channel from a position in the packed buffer, where a group holds L
            // lanes for each of P pixels. With L 4, P 6 and 5 channels, i 29 is in group 1, lane
            // 1, so channel 5, a padding lane; i 28 is channel 4 and real. The remainder by OL / L
            // drops the image number.
            if ((i / (L * P)) % (OL / L) * L + i % L >= c.O) {
              ASSERT_EQ(d[i], 0) << i;
            }
          }
        }
      }
    }
}

// A table is checked against the input at create, so each model in the list loads with status 1
// first. Valid entries run from 0 to one below the channel count: 3 is already past an input of 3
// channels. In the both-sides mode an entry has to fit the input too, even if the output is wide
// enough.
TEST(FilterSampleRefusals, TablesTypesAndText) {
  const std::vector<float> z(512, 0.0f);
  const struct {
    const char* what;
    std::string text;
    int C;
    std::vector<int32_t> table;
    int32_t type;
  } cases[] = {
      {"gather past the input", "num_output:2,tag_filter_upsample:0", 3, {3, 0}, CNN_DT_FLT32},
      {"negative entry", "num_output:2,tag_filter_upsample:0", 3, {0, -1}, CNN_DT_FLT32},
      {"scatter past the output", "num_output:4,tag_filter_upsample:1", 2, {4, 1}, CNN_DT_FLT32},
      {"table shorter than the input",
       "num_output:4,tag_filter_upsample:1",
       3,
       {0, 1},
       CNN_DT_FLT32},
      {"table shorter than the output",
       "num_output:3,tag_filter_upsample:0",
       3,
       {0, 1},
       CNN_DT_FLT32},
      {"both sides past the input",
       "num_output:4,tag_filter_upsample:2",
       2,
       {0, 1, 2, 3},
       CNN_DT_FLT32},
      {"int8 past the input", "num_output:2,tag_filter_upsample:0", 3, {5, 0}, CNN_DT_INT8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("FilterSample", c.text, 1, 1, 0, table_bytes(c.table)), 1);
    direct_rig::Blob in =
        c.type == CNN_DT_INT8
            ? direct_rig::Blob::int8({1, c.C, 2, 2}, std::vector<int32_t>(4 * c.C, 0), 0, 1)
            : direct_rig::Blob::floats({1, c.C, 2, 2}, z);
    EXPECT_EQ(l.create({&in.b}), kModelErr);
  }
  // Types the layer does not move.
  direct_rig::Layer l;
  ASSERT_EQ(
      l.model("FilterSample", "num_output:2,tag_filter_upsample:0", 1, 1, 2, table_bytes({1, 0})),
      1);
  direct_rig::Blob half = direct_rig::Blob::floats({1, 2, 2, 2}, z, CNN_DT_FLT16);
  EXPECT_EQ(l.create({&half.b}), kNotSupport);
  direct_rig::Blob vec4 = direct_rig::Blob::int8({1, 2, 2, 2}, std::vector<int32_t>(8, 0), 0, 1);
  EXPECT_EQ(l.create({&vec4.b}), kNotSupport);  // the layer packs vec32
  // No table, two tables, unreadable keys.
  direct_rig::Layer none;
  // A model without a table still loads and is refused only at create, whereas two tables are
  // refused at load.
  ASSERT_EQ(none.model("FilterSample", "num_output:2", 1, 1, 0), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 2, 2}, z);
  EXPECT_EQ(none.create({&in.b}), kModelErr);
  zrk_test::CnnBlob t{{1, 1, 1, 1}, {0.0f}};
  const zrk_test::Bytes two = zrk_test::cnn_param_blob_bytes({t, t});
  direct_rig::Layer twice;
  EXPECT_EQ(twice.model("FilterSample", "", 1, 1, 0, std::vector<uint8_t>(two.begin(), two.end())),
            kModelErr);
  for (const char* text : {"num_output:x", "tag_filter_upsample:y", "num_output:0"}) {
    SCOPED_TRACE(text);
    direct_rig::Layer bad;
    EXPECT_EQ(bad.model("FilterSample", text, 1, 1, 0, table_bytes({0})), kModelErr);
  }
}

TEST(FilterSampleForward, LaunchFailureReachesTheCaller) {
  for (int32_t hw : {0, 2}) {
    for (bool int8 : {false, true}) {
      SCOPED_TRACE(testing::Message() << "hw_type " << hw << " int8 " << int8);
      direct_rig::Layer l;
      ASSERT_EQ(l.model("FilterSample", "num_output:2,tag_filter_upsample:0", 1, 1, hw,
                        table_bytes({1, 0})),
                1);
      direct_rig::Blob in =
          int8 ? direct_rig::Blob::int8({1, 2, 2, 2}, std::vector<int32_t>(8, 3), 0,
                                        hw == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4)
               : direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
      ASSERT_EQ(l.create({&in.b}), 1);
      // The error is armed after create, so that it meets the launch of the next run. Code 6 comes
      // back in the low digits of the status, and it strikes once: the second run succeeds, which
      // shows that the failure leaves the layer usable.
      qdev::host_inject_launch_error(6);
      EXPECT_EQ(l.run(), (int32_t)0x86000006);
      EXPECT_EQ(l.run(), 1);
    }
  }
}

}  // namespace
