/*
 * Checks the readers for a layer's parameter text, a list of key:value pairs separated by commas.
 * The finder locates a key, the typed readers turn its value into an int, float or word, and the
 * larger parsers fill whole groups such as window, stride and padding. A single reader returns 1
 * for a value, 0 for an absent key and 0x80000031 for an unreadable one. The group parsers also
 * return that error when a required key is absent.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "libcnn/net/cnn_base.h"

namespace {

// Offset of the match in the text, -1 for none.
long find_at(const char* text, const char* key) {
  const char* p = CNN_BASE_find_param(text, key);
  return p ? (long)(p - text) : -1;
}

// A key counts only at the start of the text or after a comma or blank, and only with a colon
// right behind it. A rejected match does not end the search: in "squeeze_dim:0,dim:2" the hit at 8
// fails and the one at 14 is returned.
TEST(BaseFindParam, KeyBoundaries) {
  struct Case {
    const char* text;
    const char* key;
    long at;
  } const cases[] = {
      {"num_output:8,pad:1", "num_output", 0},   // start of text
      {"pad:1,num_output:8", "num_output", 6},   // after a comma, past the comma
      {"pad:1, num_output:8", "num_output", 7},  // after a blank
      {"squeeze_dim:0", "dim", -1},              // inside a longer key
      {"squeeze_dim:0,dim:2", "dim", 14},        // the real key further on
      {"axis:dim:3", "dim", -1},                 // inside a value
      {"num_outputs:8", "num_output", -1},       // a longer key with the same start
      {"kernel_size:3", "kernel", -1},           // no colon after the key
      {"pad_w:1,pad:2", "pad", 8},
      {"pad:2,pad_w:1", "pad_w", 6},
      {"", "pad", -1},
      {"pad", "pad", -1},
      {"pad:", "pad", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_at(c.text, c.key), c.at) << c.text << " / " << c.key;
}

TEST(BaseFindParam, RefusesNullAndLongKeys) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_BASE_find_param(nullptr, "pad"), nullptr);
  EXPECT_EQ(CNN_BASE_find_param("pad:1", nullptr), nullptr);
  // 125 characters is the longest key accepted. Both keys do occur in the text, so a null for the
  // longer one can only come from the length limit.
  const std::string k125(125, 'k'), k126(126, 'k');
  const std::string text = k125 + ":1," + k126 + ":2";
  EXPECT_EQ(CNN_BASE_find_param(text.c_str(), k125.c_str()), text.c_str());
  EXPECT_EQ(CNN_BASE_find_param(text.c_str(), k126.c_str()), nullptr);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NULL == params_str || NULL == find_str] \n"), std::string::npos) << out;
  EXPECT_NE(out.find("find_str_len > 128 - 3] \n"), std::string::npos) << out;
  EXPECT_NE(out.find("code/src/libcnn/net/cnn_param_text.cpp"), std::string::npos) << out;
}

TEST(BaseReadParam, ValuesAndFailures) {
  int32_t i = -7;
  // A blank between the colon and the number is skipped.
  EXPECT_EQ(CNN_BASE_read_int("a:1,n: 42,b:3", "n", &i), 1);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(CNN_BASE_read_int("n:-3", "n", &i), 1);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(CNN_BASE_read_int("n:+5", "n", &i), 1);
  EXPECT_EQ(i, 5);
  i = 11;
  // Absence is not an error at this level, so callers can put a default in the variable first and
  // ignore a 0.
  EXPECT_EQ(CNN_BASE_read_int("m:1", "n", &i), 0);  // absent: default kept
  EXPECT_EQ(i, 11);
  EXPECT_EQ(CNN_BASE_read_int("n:x", "n", &i), (int32_t)0x80000031);
  EXPECT_EQ(CNN_BASE_read_int("n:", "n", &i), (int32_t)0x80000031);
  // Above the int32 maximum of 2147483647, so the read is refused rather than wrapped.
  EXPECT_EQ(CNN_BASE_read_int("n:99999999999", "n", &i), (int32_t)0x80000031);
  // The three failed reads left the variable alone.
  EXPECT_EQ(i, 11);

  float f = 0.f;
  EXPECT_EQ(CNN_BASE_read_float("scale:0.25,x:1", "scale", &f), 1);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(CNN_BASE_read_float("scale:-1e-3", "scale", &f), 1);
  EXPECT_EQ(f, -1e-3f);
  EXPECT_EQ(CNN_BASE_read_float("scale:abc", "scale", &f), (int32_t)0x80000031);

  // Eight bytes hold seven characters and the terminator. An eighth character fails instead of
  // being cut off, and so does an empty word.
  char w[8];
  EXPECT_EQ(CNN_BASE_read_word("mode:max,k:3", "mode", w, sizeof w), 1);
  EXPECT_STREQ(w, "max");
  EXPECT_EQ(CNN_BASE_read_word("mode:1234567", "mode", w, sizeof w), 1);
  EXPECT_STREQ(w, "1234567");
  EXPECT_EQ(CNN_BASE_read_word("mode:12345678", "mode", w, sizeof w), (int32_t)0x80000031);
  EXPECT_EQ(CNN_BASE_read_word("mode:,k:3", "mode", w, sizeof w), (int32_t)0x80000031);
}

// A process locale with a decimal comma must not change what the model says.
TEST(BaseReadParam, NumbersIgnoreTheLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  // The name is copied because a later setlocale call may overwrite the string it returned.
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  bool set = false;
  // The spelling of locale names differs between systems. Once one is accepted, the short circuit
  // stops further calls, so that one stays active. If none is accepted, the locale was never
  // changed and the skip needs no restore.
  for (const char* n : names) set = set || std::setlocale(LC_NUMERIC, n) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
  float f = 0.f;
  EXPECT_EQ(CNN_BASE_read_float("scale:0.5,x:1", "scale", &f), 1);
  // Restored before the value is checked, so later tests run under the old locale whatever the
  // outcome.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(f, 0.5f);
}

// The edge case of a key found only inside a longer word: the required value
// is not there, and the read fails rather than taking num_outputs' value.
TEST(BaseReadParam, LongerKeyIsNotTheKey) {
  int32_t v = 0;
  EXPECT_EQ(CNN_BASE_read_int("num_outputs:8", "num_output", &v), 0);
  int32_t in = 0, out = 0, params = 0;
  // The single reader reports a missing key as 0, but here a requested length that is absent
  // becomes an error.
  EXPECT_EQ(CNN_BASE_get_fl_params("fl_layer_ins:3,fl_layer_out:4,fl_params:5", &in, &out, &params),
            (int32_t)0x80000031);
}

TEST(BaseFlParams, Table) {
  struct Case {
    const char* text;
    bool want_in, want_out, want_params;
    int32_t status, in, out, params;
  } const cases[] = {
      {"fl_layer_in:3,fl_layer_out:4,fl_params:7", true, true, true, 1, 3, 4, 7},
      {"fl_params:7,fl_layer_out:-2,fl_layer_in:3", true, true, true, 1, 3, -2, 7},
      {"fl_layer_in:3,fl_params:7", true, true, true, (int32_t)0x80000031, 3, 0, 0},
      {"fl_layer_in:3,fl_params:7", true, false, true, 1, 3, 0, 7},
      {"fl_layer_in:x", true, false, false, (int32_t)0x80000031, 0, 0, 0},
      {"anything", false, false, false, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t in = 0, out = 0, params = 0;
    // A null output marks a length the caller does not want. The same text without fl_layer_out
    // fails when it is requested and succeeds when it is not.
    const int32_t r =
        CNN_BASE_get_fl_params(c.text, c.want_in ? &in : nullptr, c.want_out ? &out : nullptr,
                               c.want_params ? &params : nullptr);
    EXPECT_EQ(r, c.status) << c.text;
    // After a failure the outputs are not compared, as some may already have been written.
    if (r == 1) {
      EXPECT_EQ(in, c.in) << c.text;
      EXPECT_EQ(out, c.out) << c.text;
      EXPECT_EQ(params, c.params) << c.text;
    }
  }
  int32_t in = 0;
  EXPECT_EQ(CNN_BASE_get_fl_params(nullptr, &in, nullptr, nullptr), (int32_t)0x80000031);
}

// Columns run width before height. kernel_size sets both sides, and kernel_w without kernel_h does
// not displace it. For padding, one side's key is enough to put the common key aside:
// "pad_w:2,pad:9" gives width 2 and height 0, not 9. Without any keys, padding is 0 and stride and
// dilation are 1.
TEST(BaseConvParams, Table) {
  struct Case {
    const char* text;
    int32_t status;
    int32_t kw = 0, kh = 0, pw = 0, ph = 0, sw = 0, sh = 0, dw = 0, dh = 0;
  } const cases[] = {
      {"kernel_size:3", 1, 3, 3, 0, 0, 1, 1, 1, 1},
      {"kernel_w:5,kernel_h:3,pad:2,stride:2,dilation:3", 1, 5, 3, 2, 2, 2, 2, 3, 3},
      {"kernel_size:3,pad_h:1", 1, 3, 3, 0, 1, 1, 1, 1, 1},
      {"kernel_size:3,pad_w:2,pad:9,stride_w:2", 1, 3, 3, 2, 0, 2, 1, 1, 1},
      {"kernel_w:5,kernel_size:3", 1, 3, 3, 0, 0, 1, 1, 1, 1},  // kernel_h missing
      {"kernel_size:3,dilation_h:2,dilation_w:4", 1, 3, 3, 0, 0, 1, 1, 4, 2},
      {"num_output:8", (int32_t)0x80000031},
      {"kernel_size:x", (int32_t)0x80000031},
      {"kernel_size:3,pad:y", (int32_t)0x80000031},
      {"kernel_size:3,stride_h:z", (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    // Starting from -1 proves that defaults are really written and not just left over.
    int32_t v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    testing::internal::CaptureStdout();
    const int32_t r =
        CNN_BASE_parse_conv_params(c.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.status) << c.text;
    if (r != 1) {
      // A missing kernel is silent; an unreadable value says where.
      const bool unreadable = std::strstr(c.text, "num_output") == nullptr;
      EXPECT_EQ(!log.empty(), unreadable) << c.text << " " << log;
      continue;
    }
    const int32_t want[8] = {c.kw, c.kh, c.pw, c.ph, c.sw, c.sh, c.dw, c.dh};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], want[i]) << c.text << " field " << i;
  }
}

// A triple in the text runs l, h, w, while the arrays hold w, h, l: "kernel_size:1,3,5" is
// expected as {5, 3, 1}. Blanks after the commas are allowed. Two values instead of three, a
// missing kernel_l or an unreadable middle value fail the parse.
TEST(BaseConv3dParams, Table) {
  struct Case {
    const char* text;
    int32_t status;
    int32_t k[3] = {}, p[3] = {}, s[3] = {}, d[3] = {};  // each w, h, l
  } const cases[] = {
      {"kernel_size:1,3,5", 1, {5, 3, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
      {"kernel_w:3,kernel_h:3,kernel_l:2,pad:0,1,2,stride:1,2,2",
       1,
       {3, 3, 2},
       {2, 1, 0},
       {2, 2, 1},
       {1, 1, 1}},
      {"kernel_size:3,3,3,pad_l:1", 1, {3, 3, 3}, {0, 0, 1}, {1, 1, 1}, {1, 1, 1}},
      {"kernel_size:3,3,3,dilation:2, 2, 2", 1, {3, 3, 3}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {"kernel_size:3,3", (int32_t)0x80000031},
      {"kernel_w:3,kernel_h:3", (int32_t)0x80000031},
      {"kernel_size:3,3,3,stride:2,x,2", (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    int32_t k[3], p[3], s[3], d[3];
    testing::internal::CaptureStdout();
    const int32_t r = CNN_BASE_parse_conv3d_params(c.text, &k[0], &k[1], &k[2], &p[0], &p[1], &p[2],
                                                   &s[0], &s[1], &s[2], &d[0], &d[1], &d[2]);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.status) << c.text;
    // The arrays start without values, so they are read only after a successful parse.
    if (r != 1) continue;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(k[i], c.k[i]) << c.text;
      EXPECT_EQ(p[i], c.p[i]) << c.text;
      EXPECT_EQ(s[i], c.s[i]) << c.text;
      EXPECT_EQ(d[i], c.d[i]) << c.text;
    }
  }
}

TEST(BaseDeconvParams, OutputSizeOrWindow) {
  // The outputs live outside the lambda and carry over between parses. k, p, s and d hold w, h, l,
  // but out holds l, h, w.
  int32_t k[3] = {-1, -1, -1}, p[3], s[3], d[3], out[3] = {0, 0, 0}, flag = -1;
  auto parse = [&](const char* text) {
    return CNN_BASE_parse_deconv_params(text, &k[0], &k[1], &k[2], &p[0], &p[1], &p[2], &s[0],
                                        &s[1], &s[2], &d[0], &d[1], &d[2], &out[0], &out[1],
                                        &out[2], &flag);
  };
  // An output size needs no window.
  EXPECT_EQ(parse("out_h:20,out_w:30,pad:3,stride:4"), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 30);
  // No kernel was read, so the start value is still there.
  EXPECT_EQ(k[0], -1);
  // The text says pad:3 and stride:4, yet the defaults come back: with an output size given, these
  // window values are not taken over.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i], 0);
    EXPECT_EQ(s[i], 1);
    EXPECT_EQ(d[i], 1);
  }
  EXPECT_EQ(parse("kernel_size:2,4,4,stride:1,2,2"), 1);
  // Without an output size the flag goes back to 0 and the window is read as in the 3-D parser, so
  // 2,4,4 gives w = 4 and l = 2.
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(k[0], 4);
  EXPECT_EQ(k[2], 2);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[2], 1);
  // Padding alone gives neither an output size nor a kernel, so nothing fixes the result size.
  EXPECT_EQ(parse("pad:1"), (int32_t)0x80000031);
  testing::internal::CaptureStdout();
  // An output key that is present but unreadable fails with a log line; the parser does not fall
  // back to the window.
  EXPECT_EQ(parse("out_l:q"), (int32_t)0x80000031);
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
  EXPECT_EQ(parse(nullptr), (int32_t)0x80000031);
  // The failed parses did not raise the flag.
  EXPECT_EQ(flag, 0);
}

}  // namespace
