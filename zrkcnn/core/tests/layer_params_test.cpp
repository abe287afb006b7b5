// Hyper-parameter readers, the kernel/pad/stride/dilation reader and the
// bounded parameter-blob reader.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// Checks the readers that turn layer hyper-parameter text and binary blob sections into typed
// values, mostly by running tables of inputs through one reader and comparing status and output.
// The key search, number, list, text and kernel tests work on plain strings, and one test repeats
// the kernel rules through a built model and net. The blob tests first assemble a section in
// memory, and the bounds checks place it against a guard page. Outputs are usually preset to a
// marker, so a row can prove both the value written on success and that a failed read wrote
// nothing. Status 0 is success, and 1, named here, means the key is absent, which is kept apart
// from the error codes for malformed text.
constexpr int32_t kAbsent = 1;

// ---- single values ------------------------------------------------------------

struct IntCase {
  const char* text;
  const char* key;
  int32_t status;
  int32_t value;  // expected when status is 0; otherwise the value stays -77
};

// Pins the reading steps in order: find the whole key, skip exactly one separator, let the
// conversion skip white space, then take the longest decimal prefix. So "12abc" gives 12 and
// "0x10" gives 0, because reading stops at the x. A key that is present but has no usable or
// fitting number is an error, not an absence.
TEST(HyperInt, KeySeparatorAndConversion) {
  const IntCase cases[] = {
      {"kernel_size:3", "kernel_size", 0, 3},
      {"kernel_size 3", "kernel_size", 0, 3},
      {"kernel_size=-4", "kernel_size", 0, -4},
      {"kernel_size#+12", "kernel_size", 0, 12},     // any one non-key character separates
      {"kernel_sizeX+12", "kernel_size", kAbsent, -77},  // a longer key, not this one
      {"kernel_size::5", "kernel_size", ZRKCNN_ERR_GRAPH, -77},  // only one is skipped
      {"kernel_size: \t\n 7", "kernel_size", 0, 7},  // white space before the number
      {"kernel_size:12abc", "kernel_size", 0, 12},
      {"kernel_size:0x10", "kernel_size", 0, 0},     // decimal only
      {"a:1 b:2 a:3", "a", 0, 1},                    // first occurrence wins
      {"pad_w:2", "pad", kAbsent, -77},              // not found inside a longer key
      {"kernel_size:abc", "kernel_size", ZRKCNN_ERR_GRAPH, -77},
      {"kernel_size:", "kernel_size", ZRKCNN_ERR_GRAPH, -77},
      {"kernel_size", "kernel_size", ZRKCNN_ERR_GRAPH, -77},  // nothing after the key
      {"kernel_size:-", "kernel_size", ZRKCNN_ERR_GRAPH, -77},
      {"kernel_size:2147483647", "kernel_size", 0, 2147483647},
      {"kernel_size:-2147483648", "kernel_size", 0, INT32_MIN},
      {"kernel_size:2147483648", "kernel_size", ZRKCNN_ERR_GRAPH, -77},
      {"kernel_size:99999999999999999999", "kernel_size", ZRKCNN_ERR_GRAPH, -77},
      {"stride:2", "kernel_size", kAbsent, -77},
      {"", "kernel_size", kAbsent, -77},
  };
  for (const IntCase& c : cases) {
    // Set again for each row, so a value left by an earlier row cannot pass for this one's result.
    int32_t v = -77;
    EXPECT_EQ(zrkcnn_hyper_int(c.text, c.key, &v), c.status) << c.text;
    // A failed or absent read must leave the caller's variable alone, which lets callers load a
    // default first and ignore the absent status.
    EXPECT_EQ(v, c.status == 0 ? c.value : -77) << c.text;
  }
  int32_t v = -77;
  // Null text counts as text without the key, while a null key or a null output pointer is a
  // caller error.
  EXPECT_EQ(zrkcnn_hyper_int(nullptr, "axis", &v), kAbsent);
  EXPECT_EQ(v, -77);
  EXPECT_EQ(zrkcnn_hyper_int("axis:1", nullptr, &v), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_hyper_int("axis:1", "axis", nullptr), ZRKCNN_ERR_NULL);
}

// Keys that contain each other, in both orders: each is found only as a
// whole key, wherever the other stands.
TEST(HyperKeys, KeysInsideLongerKeysAreNotFound) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // the text value read, NULL when the key is absent
  };
  // A match needs a non-key character, or the start of the text, in front of it and a non-key
  // character behind it. Underscore belongs to keys, so "pool" is not found in "global_pooling".
  // In the last rows the key brings its own colon: "axis:" reads "2" from "axis:2", so no further
  // separator is skipped, and "axis 2" does not match at all.
  const Case cases[] = {
      {"global_pooling:1 pool:AVE", "pool", "AVE"},
      {"pool:AVE global_pooling:1", "pool", "AVE"},
      {"global_pooling:1 pool:AVE", "global_pooling", "1"},
      {"pool:AVE global_pooling:1", "global_pooling", "1"},
      {"global_pooling:1", "pool", nullptr},
      {"pad_w:2 pad:5", "pad", "5"},
      {"pad:5 pad_w:2", "pad", "5"},
      {"pad:5 pad_w:2", "pad_w", "2"},
      {"relu_term_negative_slope:0.1 relu_term:1", "relu_term", "1"},
      {"relu_term:1 relu_term_negative_slope:0.1", "relu_term_negative_slope", "0.1"},
      {"box_confidence_threshold:0.3 confidence_threshold:0.7", "confidence_threshold", "0.7"},
      {"confidence_threshold:0.7 box_confidence_threshold:0.3", "box_confidence_threshold", "0.3"},
      {"box_confidence_threshold:0.3", "confidence_threshold", nullptr},
      {"text_mode:2 mode:1", "mode", "1"},
      {"nms_threshold:0.5", "nms_thresh", nullptr},
      {"nms_threshold:0.5 nms_thresh:0.4", "nms_thresh", "0.4"},
      {"spatial_scale:0.5 scale_gamma:3 scale:2", "scale", "2"},
      {"a:1,pool:MAX", "pool", "MAX"},       // after any non-key character
      {"\tpool:MAX", "pool", "MAX"},
      {"taxis:5 axis:2", "axis:", "2"},      // a key carrying its separator
      {"offset1:3 axis:2", "axis:", "2"},
      {"axis:2", "axis:", "2"},
      {"axis 2", "axis:", nullptr},
  };
  for (const Case& c : cases) {
    // Zeroed so that the string compare below has a terminated buffer even if the read fails; the
    // values in the table fit 16 bytes with room to spare.
    char value[16] = {};
    const int32_t s = zrkcnn_hyper_text(c.text, c.key, value, sizeof value);
    if (c.value) {
      EXPECT_EQ(s, 0) << c.text << " / " << c.key;
      EXPECT_STREQ(value, c.value) << c.text << " / " << c.key;
    } else {
      EXPECT_EQ(s, kAbsent) << c.text << " / " << c.key;
    }
  }
  int32_t v = -1;
  EXPECT_EQ(zrkcnn_hyper_int("global_pooling:1 pool:2", "pool", &v), 0);
  EXPECT_EQ(v, 2);
  float f = -1;
  // The wanted key is also the tail of the first one, so a plain substring search would return
  // 0.25 instead of 0.5.
  EXPECT_EQ(zrkcnn_hyper_float("relu_term_negative_slope:0.25 negative_slope:0.5",
                               "negative_slope", &f),
            0);
  EXPECT_EQ(f, 0.5f);
}

TEST(HyperKeys, EveryWholeOccurrenceInTextOrder) {
  const char* text = "biases:1 xbiases:9 biases_x:8 biases:2\nbiases:3";
  std::vector<long> found;
  // A null third argument starts at the beginning of the text, and later calls resume from the
  // given position. The step of 6 is the length of "biases", so the search moves past the match
  // and the loop ends.
  for (const char* p = zrkcnn_hyper_find_key(text, "biases", nullptr); p;
       p = zrkcnn_hyper_find_key(text, "biases", p + 6)) {
    found.push_back(p - text);
  }
  // Offset 10 is rejected because an x stands before it, and offset 19 because "_x" follows. The
  // match at 39 shows that a newline separates keys just as a space does.
  EXPECT_EQ(found, (std::vector<long>{0, 30, 39}));
  // An empty key matches nowhere; otherwise it would match at every position.
  EXPECT_EQ(zrkcnn_hyper_find_key(text, "", nullptr), nullptr);
  EXPECT_EQ(zrkcnn_hyper_find_key(nullptr, "biases", nullptr), nullptr);
}

struct FloatCase {
  const char* text;
  int32_t status;
  float value;
};

// The longest valid prefix is the number, hexadecimal forms included: "0x1p3" is 1 times 2 to the
// 3, or 8, "0X.8" is 8/16, or 0.5, and "0xg" is just the leading 0. Overflow and underflow are
// successes that give infinity and zero, whereas an integer out of range is an error. The 1e-40
// row needs a subnormal result to survive instead of being flushed to zero.
TEST(HyperFloat, AcceptsWhatTheCConversionAccepts) {
  const float inf = std::numeric_limits<float>::infinity();
  const FloatCase cases[] = {
      {"eps:0.5", 0, 0.5f},
      {"eps: -1.5e2", 0, -150.0f},
      {"eps:+2", 0, 2.0f},
      {"eps:.25", 0, 0.25f},
      {"eps:5.", 0, 5.0f},
      {"eps:1e-3x", 0, 0.001f},
      {"eps:1e", 0, 1.0f},  // an exponent without digits is not part of the number
      {"eps:0x1p3", 0, 8.0f},
      {"eps:0X.8", 0, 0.5f},
      {"eps:0xg", 0, 0.0f},
      {"eps:inf", 0, inf},
      {"eps:-Infinity", 0, -inf},
      {"eps:1e50", 0, inf},    // beyond the float range: infinity, as the C conversion
      {"eps:-1e400", 0, -inf},
      {"eps:1e-50", 0, 0.0f},  // ... and zero below it
      {"eps:1e-40", 0, 1e-40f},
      {"eps:3.4028235e38", 0, 3.4028235e38f},
      {"eps:0.5,0.25", 0, 0.5f},
      {"eps:abc", ZRKCNN_ERR_GRAPH, 0},
      {"eps:--1", ZRKCNN_ERR_GRAPH, 0},
      {"eps:+-1", ZRKCNN_ERR_GRAPH, 0},
      {"eps:.", ZRKCNN_ERR_GRAPH, 0},
      {"eps: ", ZRKCNN_ERR_GRAPH, 0},
      {"eps", ZRKCNN_ERR_GRAPH, 0},
      {"alpha:1", kAbsent, 0},
  };
  for (const FloatCase& c : cases) {
    float v = -77.0f;
    EXPECT_EQ(zrkcnn_hyper_float(c.text, "eps", &v), c.status) << c.text;
    if (c.status == 0) {
      // Exact comparison is intended, since the reader must round to the same float as the
      // compiler did for the literal.
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -77.0f) << c.text;
    }
  }
  // NaN compares unequal even to itself, so it cannot be a table row and is checked with isnan.
  float v = 0;
  ASSERT_EQ(zrkcnn_hyper_float("eps:nan", "eps", &v), 0);
  EXPECT_TRUE(std::isnan(v));
  ASSERT_EQ(zrkcnn_hyper_float("eps:-nan(123)", "eps", &v), 0);
  EXPECT_TRUE(std::isnan(v));
}

// The readers must not follow LC_NUMERIC: a comma-decimal locale would make a
// locale-following reader stop at the '.'.
TEST(HyperFloat, IgnoresTheNumericLocale) {
  // The same locale is spelled differently between systems, so several names are tried and the
  // first one accepted is used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"};
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  const std::string saved = old ? old : "C";
  const char* used = nullptr;
  for (const char* n : names) {
    // A successful call also switches the locale, so the loop leaves it active for the reads
    // below. A failed call changes nothing, so the early exit from the assertion has nothing to
    // restore.
    if (std::setlocale(LC_NUMERIC, n)) {
      used = n;
      break;
    }
  }
  // scripts/setup.sh generates de_DE.UTF-8: without it this test would prove
  // nothing, so its absence is a failure.
  ASSERT_NE(used, nullptr) << "no comma-decimal locale installed (run scripts/setup.sh)";
  float v = 0;
  int32_t count = 0;
  float list[3] = {};
  // The results are only stored here and are checked after the locale is restored, because the
  // locale is process-wide and would otherwise affect later tests.
  const int32_t s1 = zrkcnn_hyper_float("negative_slope: 0.5", "negative_slope", &v);
  const int32_t s2 = zrkcnn_hyper_floats("coeff: 1.5 -0.25 2", "coeff", list, 3, &count);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(s1, 0) << used;
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(s2, 0);
  EXPECT_EQ(count, 3);
  // The second element is the telling one. A reader expecting a comma would take 1, skip the dot
  // as the separator, then read 5 and -0: still three values and status 0, but with 5 in this
  // place.
  EXPECT_EQ(list[1], -0.25f);
}

// ---- lists and text ---------------------------------------------------------

TEST(HyperLists, EachValueStartsOneCharacterAfterThePrevious) {
  int32_t ints[4] = {-1, -1, -1, -1};
  int32_t n = -1;
  EXPECT_EQ(zrkcnn_hyper_ints("order:0,2,3,1", "order", ints, 4, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(ints[1], 2);
  EXPECT_EQ(ints[2], 3);
  EXPECT_EQ(ints[3], 1);

  // Reading stops at capacity, at the end of the text and at a value that
  // does not convert; the caller sees how many were read.
  int32_t two[2];
  // Running out of room is a success, so a caller cannot tell from the status that two more values
  // followed.
  EXPECT_EQ(zrkcnn_hyper_ints("dim: 1 3 -1 4", "dim", two, 2, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zrkcnn_hyper_ints("dim: 1 3", "dim", ints, 4, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zrkcnn_hyper_ints("dim: 1 x 4", "dim", ints, 4, &n), 0);
  EXPECT_EQ(n, 1);
  // One character is skipped after each number; white space after it is
  // skipped by the conversion, a second separator is not.
  EXPECT_EQ(zrkcnn_hyper_ints("dim: 1, 2", "dim", ints, 4, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zrkcnn_hyper_ints("dim: 1,,2", "dim", ints, 4, &n), 0);
  EXPECT_EQ(n, 1);

  // Only the first value decides between error and success: a bad one here fails the call, while a
  // bad later one just ends the list. The count held 1 from the call before, so the 0 shows that
  // it is written on failure too.
  EXPECT_EQ(zrkcnn_hyper_ints("dim: x", "dim", ints, 4, &n), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(zrkcnn_hyper_ints("axis:1", "dim", ints, 4, &n), kAbsent);
  EXPECT_EQ(n, 0);

  float f[8];
  EXPECT_EQ(zrkcnn_hyper_floats("coeff: 1 -0.5 2.5e1", "coeff", f, 8, &n), 0);
  // Asserted, not just expected, because a shorter count would leave the elements read below
  // uninitialized.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -0.5f);
  EXPECT_EQ(f[2], 25.0f);
}

// The token starts after any white space and ends at the next white space or when the buffer is
// full. The size includes the terminator, so a size of 4 keeps "max" from "maximum_of_all", and
// the cut is reported as success.
TEST(HyperText, OneTokenWithAWidthBound) {
  char buf[8];
  EXPECT_EQ(zrkcnn_hyper_text("pool: MAX global_pooling:0", "pool", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "MAX");
  EXPECT_EQ(zrkcnn_hyper_text("pool:maximum_of_all", "pool", buf, 4), 0);
  EXPECT_STREQ(buf, "max");
  EXPECT_EQ(zrkcnn_hyper_text("pool:averagepooling", "pool", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "average");  // 7 bytes and the NUL
  // A known content shows that neither the error nor the absent case below touches the buffer.
  std::strcpy(buf, "keep");
  EXPECT_EQ(zrkcnn_hyper_text("pool:   ", "pool", buf, sizeof buf), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(zrkcnn_hyper_text("mode:1", "pool", buf, sizeof buf), kAbsent);
  EXPECT_STREQ(buf, "keep");
  // One byte has room for the terminator only, so the size is refused instead of returning an
  // empty token.
  EXPECT_EQ(zrkcnn_hyper_text("pool:MAX", "pool", buf, 1), ZRKCNN_ERR_VALUE);
}

// ---- kernel, pad, stride, dilation -------------------------------------------

struct KernelCase {
  const char* text;
  int32_t status;
  int32_t v[8];  // kernel w, h, pad w, h, stride w, h, dilation w, h
};

// Pad, stride and dilation take the side's own key first, then the general key, then a default of
// 0, 1 and 1. The kernel differs: kernel_w and kernel_h count only as a pair, otherwise
// kernel_size sets both sides, and with neither the text is an error. A key that is present but
// malformed fails the call; it does not fall back to the general key.
TEST(KernelParams, FormsDefaultsAndErrors) {
  const KernelCase cases[] = {
      {"kernel_size: 3 stride: 2", 0, {3, 3, 0, 0, 2, 2, 1, 1}},
      {"kernel_w: 3 kernel_h: 1 pad_h: 1", 0, {3, 1, 0, 1, 1, 1, 1, 1}},
      {"kernel_w: 3 kernel_h: 2 kernel_size: 7", 0, {3, 2, 0, 0, 1, 1, 1, 1}},
      {"kernel_w: 3 kernel_size: 7", 0, {7, 7, 0, 0, 1, 1, 1, 1}},  // one alone: fallback
      {"kernel_size=5 pad=2 stride=1 dilation=2", 0, {5, 5, 2, 2, 1, 1, 2, 2}},
      {"kernel_size:3 pad_w:1 pad:4", 0, {3, 3, 1, 4, 1, 1, 1, 1}},  // longer keys first
      {"kernel_size:3 pad:2 pad_h:1", 0, {3, 3, 2, 1, 1, 1, 1, 1}},  // general fills the rest
      {"kernel_size:3 pad_h:0 pad_w:1 pad:5", 0, {3, 3, 1, 0, 1, 1, 1, 1}},
      {"kernel_size:3 stride:2 stride_w:3", 0, {3, 3, 0, 0, 3, 2, 1, 1}},
      {"kernel_size:3 dilation_h:3 dilation:2", 0, {3, 3, 0, 0, 1, 1, 2, 3}},
      {"kernel_size:3 stride_w:2 stride_h:3 dilation_h:2", 0, {3, 3, 0, 0, 2, 3, 1, 2}},
      {"kernel_size#3 pad;1", 0, {3, 3, 1, 1, 1, 1, 1, 1}},
      {"kernel_size:3 dilation_w:2 pad_h:1", 0, {3, 3, 0, 1, 1, 1, 2, 1}},
      {"kernel_size:3 pad:-1 stride:0", 0, {3, 3, -1, -1, 0, 0, 1, 1}},  // no range check here
      {"kernel_w: 3", ZRKCNN_ERR_GRAPH, {}},
      {"stride: 2", ZRKCNN_ERR_GRAPH, {}},
      {"", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_size: 3 pad: x", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_size: 3 pad_h: x pad: 1", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_size: 3 pad_h: 1 pad: x", ZRKCNN_ERR_GRAPH, {}},  // read: it fills pad_w
      {"kernel_size: 3 stride_w:", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_size: 3 dilation: y", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_w: a kernel_h: 3 kernel_size: 3", ZRKCNN_ERR_GRAPH, {}},
      {"kernel_size: ?", ZRKCNN_ERR_GRAPH, {}},
  };
  for (const KernelCase& c : cases) {
    int32_t v[8];
    // The marker must not occur as a result, and -1 does, in the row with a negative pad.
    for (int32_t& x : v) x = -99;
    EXPECT_EQ(zrkcnn_parse_kernel_params(c.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                         &v[7]),
              c.status)
        << c.text;
    for (int i = 0; i < 8; ++i) {
      // On failure all eight outputs must stay untouched, even when the kernel was readable and
      // only a later key was bad, as in "kernel_size: 3 pad: x".
      EXPECT_EQ(v[i], c.status == 0 ? c.v[i] : -99) << c.text << " field " << i;
    }
  }
  int32_t v[8];
  // Null text ends like empty text, in a graph error, because the kernel has no default. The plain
  // readers report absence for the same input.
  EXPECT_EQ(zrkcnn_parse_kernel_params(nullptr, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                       &v[7]),
            ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(zrkcnn_parse_kernel_params("kernel_size:3", &v[0], &v[1], &v[2], nullptr, &v[4], &v[5],
                                       &v[6], &v[7]),
            ZRKCNN_ERR_NULL);
}

// The same rule as a model file states it: a depthwise 3 x 3 layer on a 9 x 9
// input, its output size read back from a net built on the model.
TEST(KernelParams, GeneralKeyFillsUnnamedSidesInAModel) {
  struct Case {
    const char* keys;
    int32_t out_h, out_w;
  };
  // Each side is (9 + 2 * pad - (2 * dilation + 1)) / stride + 1. For "pad:2 pad_h:1" the height
  // is 9 + 2 - 3 + 1 = 9 and the width 9 + 4 - 3 + 1 = 11. For "dilation:2 dilation_h:1" the width
  // is 9 - 5 + 1 = 5. The stride rows divide evenly, so the results don't depend on the rounding
  // mode.
  const Case cases[] = {
      {"pad:2 pad_h:1", 9, 11},
      {"pad_w:0 pad:2", 11, 7},
      {"pad_h:1", 9, 7},
      {"pad:1", 9, 9},
      {"pad_w:1 pad_h:0 pad:3", 7, 9},
      {"stride:2 stride_w:1", 4, 7},
      {"stride_h:1 stride:3", 7, 3},
      {"dilation:2 dilation_h:1", 7, 5},
      {"dilation_w:1 dilation:3", 3, 7},
  };
  for (const Case& c : cases) {
    const std::string hyper =
        std::string("kernel_size:3 num_output:3 bias_term:0 ") + c.keys;
    zrk_test::ParamBlob weights;
    weights.n = 3;
    weights.h = weights.w = 3;
    // Three 3 x 3 filters, one per output channel, make 27 values. With bias_term:0 the layer has
    // this one blob and no bias blob.
    weights.data.assign(27, 0.5f);
    core_test::LayerSpec dw =
        core_test::layer("dw", "ConvolutionDepthwise", {"data"}, {"dw"}, hyper.c_str());
    dw.blobs = {weights};
    core_test::ModelWriter w = core_test::writer(9, 9);
    w.layer(core_test::layer("in", "Input", {}, {"data"}));
    w.layer(dw);
    std::unique_ptr<core_test::Model> m;
    ASSERT_EQ(core_test::make_model(w.build(), &m), 0) << c.keys;
    // Declared after the model so that it is destroyed first; the net is built from the model's
    // data.
    std::unique_ptr<core_test::Net> n;
    ASSERT_EQ(core_test::make_net(core_test::create_param(m->model), &n), 0) << c.keys;
    ZRKCNN_SHAPE_QUERY q;
    std::memset(&q, 0, sizeof(q));
    q.layer = -1;
    q.side = 2;
    ASSERT_EQ(ZRKCNN_GetConfig(n->net, ZRKCNN_CFG_LAYER_SHAPES, &q, sizeof(q)), 0) << c.keys;
    EXPECT_EQ(q.shapes[0].h, c.out_h) << c.keys;
    EXPECT_EQ(q.shapes[0].w, c.out_w) << c.keys;
  }
}

// ---- parameter blobs ----------------------------------------------------------

struct BlobSpec {
  int32_t n, c, h, w;
  int32_t values;  // element values actually written (may differ from n*c*h*w)
};

// Builds the layout the reader parses: a 4-byte blob count, then for each blob n, c, h and w as
// 4-byte integers followed by its 4-byte floats. The count and the number of values are written as
// given, not derived, so a test can make the section contradict itself.
std::vector<uint8_t> make_section(int32_t count, const std::vector<BlobSpec>& blobs) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    if (n == 0) return;
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
  };
  put(&count, 4);
  // The numbering runs on across blobs, so a blob loaded from the wrong offset shows wrong values:
  // sizes 2 and 3 give 1, 2 and then 3, 4, 5.
  float next = 1.0f;
  for (const BlobSpec& b : blobs) {
    put(&b.n, 4);
    put(&b.c, 4);
    put(&b.h, 4);
    put(&b.w, 4);
    for (int32_t i = 0; i < b.values; ++i, next += 1.0f) put(&next, 4);
  }
  return out;
}

// The section is placed so that its last byte is right before a guard page.
struct GuardedSection {
  explicit GuardedSection(const std::vector<uint8_t>& bytes)
      : buf(bytes.empty() ? 1 : bytes.size()), size(bytes.size()) {
    if (!bytes.empty()) std::memcpy(buf.data(), bytes.data(), bytes.size());
  }
  zrk_test::GuardBuffer buf;
  // The length passed to the reader. For an empty section it is 0 although the buffer holds one
  // byte, since the buffer is never created with size 0.
  uint64_t size;
};

struct BlobCase {
  const char* what;
  int32_t count;
  std::vector<BlobSpec> blobs;
  // The number of blobs the caller asks for, which must equal the count stored in the section.
  int32_t expected;
  int32_t status;
};

TEST(ParamBlobs, CountAndShapesAreBoundedByTheSection) {
  // The last three rows need the element count checked at every multiplication. 65536 * 65536 is
  // 2^32, which wraps to 0 in 32 bits and would pass as an empty blob; 2 * 1024^3 is 2^31, one
  // more than an int32_t holds. A true zero dimension is valid and takes no value bytes.
  const BlobCase cases[] = {
      {"one blob", 1, {{1, 2, 1, 2, 4}}, 1, 0},
      {"two blobs", 2, {{1, 1, 1, 2, 2}, {3, 1, 1, 1, 3}}, 2, 0},
      {"empty blob", 1, {{0, 5, 1, 1, 0}}, 1, 0},
      {"nothing expected", 0, {}, 0, 0},
      {"2 blobs where 1 expected", 2, {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}}, 1, ZRKCNN_ERR_VALUE},
      {"1 blob where 2 expected", 1, {{1, 1, 1, 1, 1}}, 2, ZRKCNN_ERR_VALUE},
      {"truncated values", 1, {{1, 2, 1, 2, 3}}, 1, ZRKCNN_ERR_VALUE},
      {"second blob truncated", 2, {{1, 1, 1, 1, 1}, {1, 1, 2, 2, 2}}, 2, ZRKCNN_ERR_VALUE},
      {"count claims more than written", 2, {{1, 1, 1, 1, 1}}, 2, ZRKCNN_ERR_VALUE},
      {"negative dimension", 1, {{1, -2, 1, 2, 0}}, 1, ZRKCNN_ERR_VALUE},
      {"64-bit overflow", 1, {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0}}, 1, ZRKCNN_ERR_VALUE},
      {"32-bit wrap to small", 1, {{65536, 65536, 1, 1, 0}}, 1, ZRKCNN_ERR_VALUE},
      {"more elements than an i32 holds", 1, {{2, 1024, 1024, 1024, 0}}, 1, ZRKCNN_ERR_VALUE},
  };
  for (const BlobCase& c : cases) {
    GuardedSection sec(make_section(c.count, c.blobs));
    ZRKCNN_BLOB blobs[2];
    // The pattern fills every byte, so the compare below notices a write to any field, including
    // one that stores zero.
    std::memset(blobs, 0xab, sizeof blobs);
    ZRKCNN_BLOB before[2];
    std::memcpy(before, blobs, sizeof blobs);
    // Loading is off because the host pointers in these records consist of pattern bytes and must
    // not be followed.
    EXPECT_EQ(zrkcnn_read_param_blobs(sec.buf.data(), sec.size, blobs, c.expected, 1, 0), c.status)
        << c.what;
    if (c.status != 0) {
      // Both records are compared, so when only the second blob is truncated the first must not
      // have been filled in either: the whole section is checked before any record is written.
      EXPECT_EQ(std::memcmp(blobs, before, sizeof blobs), 0) << c.what << ": records written";
      continue;
    }
    for (int32_t i = 0; i < c.expected; ++i) {
      EXPECT_EQ(blobs[i].ndim, 4) << c.what;
      EXPECT_EQ(blobs[i].n, c.blobs[i].n) << c.what;
      EXPECT_EQ(blobs[i].c, c.blobs[i].c) << c.what;
      EXPECT_EQ(blobs[i].h, c.blobs[i].h) << c.what;
      EXPECT_EQ(blobs[i].w, c.blobs[i].w) << c.what;
      EXPECT_EQ(blobs[i].data_type, 1) << c.what;
    }
  }
}

TEST(ParamBlobs, ShortSectionsAndMissingData) {
  // This section has 28 bytes: 4 for the count, 16 for the shape and 8 for two floats. The cuts
  // from 0 to 27 therefore end inside each of the three parts and on their borders.
  const std::vector<uint8_t> full = make_section(1, {{1, 1, 1, 2, 2}});
  ZRKCNN_BLOB blob = {};
  // Every cut of a valid section fails cleanly; the guard page catches over-reads.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    GuardedSection sec(std::vector<uint8_t>(full.begin(), full.begin() + (long)cut));
    EXPECT_EQ(zrkcnn_read_param_blobs(sec.buf.data(), sec.size, &blob, 1, 1, 0), ZRKCNN_ERR_VALUE)
        << cut;
  }
  EXPECT_EQ(zrkcnn_read_param_blobs(nullptr, 0, &blob, 1, 1, 0), ZRKCNN_ERR_VALUE);
  // With no blobs expected, neither a section nor a record array is needed. Once one is expected,
  // a missing section is a value error and a missing record array a null error.
  EXPECT_EQ(zrkcnn_read_param_blobs(nullptr, 0, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zrkcnn_read_param_blobs(full.data(), full.size(), nullptr, 1, 1, 0), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_read_param_blobs(full.data(), full.size(), &blob, -1, 1, 0), ZRKCNN_ERR_VALUE);
}

TEST(ParamBlobs, DataTypeAndLoading) {
  // Placed one byte off alignment, as a section inside a model buffer may be.
  const std::vector<uint8_t> sec = make_section(2, {{1, 1, 1, 2, 2}, {1, 3, 1, 1, 3}});
  std::vector<uint8_t> storage(sec.size() + 1);
  std::memcpy(storage.data() + 1, sec.data(), sec.size());
  // Integers and floats in the section now sit at odd addresses, so the reader has to copy them
  // out bytewise and not read through a cast pointer.
  const void* data = storage.data() + 1;

  ZRKCNN_BLOB blobs[2] = {};
  float a[2] = {-1, -1}, b[3] = {-1, -1, -1};
  // The caller owns the destination memory and sets it before the call; each array has exactly as
  // many floats as its blob.
  blobs[0].host = a;
  blobs[1].host = b;
  // A marker that differs from both data types passed below, so keeping it and overwriting it can
  // be told apart.
  blobs[0].data_type = blobs[1].data_type = 7;
  // Data type 0 leaves the type as it is and loads nothing, even with load 1.
  ASSERT_EQ(zrkcnn_read_param_blobs(data, sec.size(), blobs, 2, 0, 1), 0);
  EXPECT_EQ(blobs[0].data_type, 7);
  EXPECT_EQ(a[0], -1.0f);
  // The shape is filled in even when the type is left alone.
  EXPECT_EQ(blobs[1].c, 3);
  // Shapes only.
  ASSERT_EQ(zrkcnn_read_param_blobs(data, sec.size(), blobs, 2, 1, 0), 0);
  EXPECT_EQ(blobs[0].data_type, 1);
  EXPECT_EQ(a[0], -1.0f);
  // Shapes and values.
  ASSERT_EQ(zrkcnn_read_param_blobs(data, sec.size(), blobs, 2, 1, 1), 0);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 2.0f);
  // The second blob continues with 3, which shows that its values are taken from after its own
  // shape fields and not from the first blob's data.
  EXPECT_EQ(b[0], 3.0f);
  EXPECT_EQ(b[2], 5.0f);
}

TEST(MemNeed, WritesTheEntryAndToleratesNull) {
  ZRK_MEM_TAB need = {};
  zrkcnn_set_mem_need(&need, 384, 128, 1, ZRK_MEM_DEVICE);
  EXPECT_EQ(need.size, 384u);
  EXPECT_EQ(need.alignment, 128u);
  EXPECT_EQ(need.lifetime, 1u);
  EXPECT_EQ(need.space, (uint32_t)ZRK_MEM_DEVICE);
  // A null entry is simply ignored; the check is that the call returns.
  zrkcnn_set_mem_need(nullptr, 1, 1, 1, 1);
}

}  // namespace
