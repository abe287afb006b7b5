// Model container reader: the three stored forms against the test writer,
// truncation at every byte, bad fields by table, and that sizing and reading
// always agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libcnn/net/cnn_model_file.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::Bytes;
using zrk_test::CnnBlob;
using zrk_test::CnnLayer;
using zrk_test::CnnModel;
using zrk_test::CnnPackage;
using zrk_test::GuardBuffer;

constexpr int32_t kOk = 1;
constexpr int32_t kNull = (int32_t)0x80000002;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kVersion = (int32_t)0x8000002E;

enum class Form { Plain, Marked, Package };

Bytes stored(const CnnModel& m, Form f) {
  switch (f) {
    case Form::Marked:
      return zrk_test::cnn_marked_model(m);
    case Form::Package:
      return zrk_test::cnn_package_model(m);
    default:
      return zrk_test::cnn_plain_model(m);
  }
}

const char* form_name(Form f) {
  return f == Form::Plain ? "plain" : f == Form::Marked ? "marked" : "package";
}

// Both calls on a copy of the bytes that ends at a guard page, with a copy and
// a layer table of exactly the measured sizes (when the measure failed, with
// room for a model of these bytes and 64 layers: the read must fail too).
struct Reading {
  int32_t measure = 0;
  int32_t read = 0;
  cnn_model_file_info info{};
  cnn_model_view view{};
  GuardBuffer data{1};
  GuardBuffer copy{1};
  std::vector<cnn_model_layer> layers;
};

std::unique_ptr<Reading> read_model(const Bytes& b, int32_t type = 1) {
  auto r = std::make_unique<Reading>();
  r->data = GuardBuffer(b.size());
  if (!b.empty()) memcpy(r->data.data(), b.data(), b.size());
  r->measure = cnn_model_file_measure(r->data.data(), b.size(), type, &r->info);
  const bool measured = r->measure == kOk;
  const uint64_t copy_size = measured ? r->info.copy_size : b.size();
  r->copy = GuardBuffer(copy_size);
  r->layers.resize(measured ? r->info.layer_num : 64);
  r->read =
      cnn_model_file_read(r->data.data(), b.size(), type, copy_size ? r->copy.data() : nullptr,
                          copy_size, r->layers.data(), (int32_t)r->layers.size(), &r->view);
  if (measured) {
    EXPECT_EQ(r->read, kOk) << "measured but not read";
  } else {
    EXPECT_EQ(r->read, r->measure) << "sizing and reading disagree";
  }
  EXPECT_TRUE(b.empty() || memcmp(r->data.data(), b.data(), b.size()) == 0)
      << "the caller's bytes changed";
  return r;
}

float f32_at(const void* p, uint64_t i) {
  float v;
  memcpy(&v, (const uint8_t*)p + 4 * i, 4);
  return v;
}

CnnLayer layer(const std::string& name, const std::string& type, std::vector<std::string> bottoms,
               std::vector<std::string> tops) {
  CnnLayer l;
  l.name = name;
  l.type = type;
  l.bottoms = std::move(bottoms);
  l.tops = std::move(tops);
  return l;
}

// Every header key and every layer section in use.
CnnModel full_model() {
  CnnModel m;
  m.input_num = 2;
  m.input_shapes = {{1, 3, 24, 32}, {2, 1, 4, 5, 6}};
  m.scale = 0.0039f;
  m.mean_value = std::vector<float>{104.f, 117.f, 123.f};
  m.blob_data_type = 2;
  m.layers.push_back(zrk_test::cnn_input_layer({"data", "aux"}));
  CnnLayer conv = layer("conv1", "Convolution", {"data"}, {"c1"});
  conv.hyper = "num_output:2,kernel_size:1,sample_interval:1";
  conv.blobs = {{{2, 3, 1, 1}, {1, 2, 3, 4, 5, 6}}, {{1, 1, 1, 2}, {0.5f, -0.5f}}};
  m.layers.push_back(conv);
  m.layers.push_back(zrk_test::cnn_dropout_layer("drop", "c1", "c1"));
  m.layers.push_back(layer("cat", "Concat", {"aux", "c1", "data"}, {"out", "spare"}));
  m.trailing = {'p', 's', ':', '3', '0', 't', 'm', ':', '1'};
  return m;
}

// A model whose every proper prefix is unreadable: its last layer has only
// the record's required part.
CnnModel closed_model() {
  CnnModel m = zrk_test::cnn_input_dropout_model(1, 3, 8, 8);
  m.mean_file = CnnBlob{{3, 2, 2}, std::vector<float>(12, 1.5f)};
  m.layers[1].blobs = {{{1, 1, 1, 1}, {7.f}}};
  m.layers.push_back(layer("end", "Silence", {}, {}));
  return m;
}

class ModelForms : public ::testing::TestWithParam<Form> {};

TEST_P(ModelForms, RoundTripsEveryField) {
  const CnnModel m = full_model();
  const Bytes b = stored(m, GetParam());
  auto r = read_model(b);
  ASSERT_EQ(r->measure, kOk);
  ASSERT_EQ(r->read, kOk);
  const Bytes plain = zrk_test::cnn_plain_model(m);
  const uint64_t want_copy[] = {0, b.size(), b.size() - 144};
  EXPECT_EQ(r->info.form, (int32_t)GetParam());
  EXPECT_EQ(r->info.copy_size, want_copy[(int)GetParam()]);
  EXPECT_EQ(r->info.layer_num, 4);

  const cnn_model_view& v = r->view;
  EXPECT_EQ(v.form, (int32_t)GetParam());
  EXPECT_EQ(v.model_type, 1);
  ASSERT_EQ(v.image_size, plain.size());
  EXPECT_EQ(memcmp(v.image, plain.data(), plain.size()), 0);
  if (GetParam() == Form::Plain) {
    EXPECT_EQ(v.image, r->data.data());  // read where it lies
  } else {
    EXPECT_GE(v.image, r->copy.data());
    EXPECT_LE(v.image + v.image_size, r->copy.data() + r->info.copy_size);
  }

  const cnn_model_header& h = v.header;
  EXPECT_EQ(h.input_num, 2);
  EXPECT_EQ(h.input_shape[0].ndims, 4);
  EXPECT_EQ(h.input_shape[0].shape[3], 32);
  EXPECT_EQ(h.input_shape[1].ndims, 5);
  EXPECT_EQ(h.input_shape[1].shape[4], 6);
  EXPECT_EQ(h.input_shape[2].ndims, 0);
  EXPECT_FLOAT_EQ(h.scale, 0.0039f);
  EXPECT_EQ(h.mean_kind, CNN_MEAN_CHANNEL);
  EXPECT_EQ(h.mean_ndims, 1);
  EXPECT_EQ(h.mean_shape[0], 3);
  ASSERT_EQ(h.mean_count, 3u);
  EXPECT_EQ(f32_at(h.mean_data, 0), 104.f);
  EXPECT_EQ(f32_at(h.mean_data, 2), 123.f);
  EXPECT_EQ(h.blob_data_type, 2);

  ASSERT_EQ(v.layer_num, 4);
  ASSERT_EQ(v.layers, r->layers.data());
  const cnn_model_layer* L = v.layers;
  EXPECT_STREQ(L[0].name, "input");
  EXPECT_STREQ(L[0].type, "Input");
  EXPECT_EQ(L[0].hyperparams, nullptr);
  EXPECT_EQ(L[0].paramblobs, nullptr);
  EXPECT_EQ(L[0].bottom_num, 0);
  ASSERT_EQ(L[0].top_num, 2);
  EXPECT_STREQ(L[0].top_names[1], "aux");

  EXPECT_STREQ(L[1].hyperparams, "num_output:2,kernel_size:1,sample_interval:1");
  EXPECT_EQ(L[1].hyperparams_size, strlen(L[1].hyperparams) + 1);
  const Bytes blobs = zrk_test::cnn_param_blob_bytes(m.layers[1].blobs);
  ASSERT_EQ(L[1].paramblobs_size, blobs.size());
  EXPECT_EQ(memcmp(L[1].paramblobs, blobs.data(), blobs.size()), 0);
  ASSERT_EQ(L[1].bottom_num, 1);
  EXPECT_EQ(L[1].bottom_refs[0], 0);  // input's output 0

  // In place: "c1" in and out; its producer is conv1.
  EXPECT_STREQ(L[2].type, "Dropout");
  EXPECT_EQ(L[2].bottom_refs[0], 1);
  EXPECT_STREQ(L[2].bottom_names[0], "c1");

  // "c1" now comes from the Dropout (the latest producer), "aux" is input's output 1.
  ASSERT_EQ(L[3].bottom_num, 3);
  EXPECT_EQ(L[3].bottom_refs[0], 1 << 16 | 0);
  EXPECT_EQ(L[3].bottom_refs[1], 0 << 16 | 2);
  EXPECT_EQ(L[3].bottom_refs[2], 0 << 16 | 0);
  EXPECT_EQ(L[3].top_num, 2);

  // The flaw description behind the layers is handed on unread.
  ASSERT_EQ(v.trailing_size, m.trailing.size());
  EXPECT_EQ(memcmp(v.trailing, m.trailing.data(), m.trailing.size()), 0);

  EXPECT_EQ(v.is_package, GetParam() == Form::Package ? 1 : 0);
  if (GetParam() == Form::Package) {
    EXPECT_EQ(v.package_version, 1u);
    EXPECT_EQ(v.package_info.size, 68u);
    EXPECT_EQ(v.package_info.layer_num, 4);
    EXPECT_EQ(v.package_info.input_num, 2);
    EXPECT_STREQ(v.package_info.name, "test model");
  }
}

TEST_P(ModelForms, AcceptsEveryModelTypeOfTheCallers) {
  const Bytes b = stored(zrk_test::cnn_input_dropout_model(1, 3, 4, 4), GetParam());
  for (int32_t type : {1, 3, 11, 30}) EXPECT_EQ(read_model(b, type)->read, kOk) << type;
  for (int32_t type : {0, 2, 4, 12, 31, -1})
    EXPECT_EQ(read_model(b, type)->read, kModelErr) << type;
}

// Every proper prefix is refused by both calls, and neither reads past it
// (the bytes end at a guard page).
TEST_P(ModelForms, RefusesEveryTruncation) {
  const Bytes b = stored(closed_model(), GetParam());
  ASSERT_EQ(read_model(b)->read, kOk);
  for (size_t n = 0; n < b.size(); ++n) {
    const Bytes cut(b.begin(), b.begin() + n);
    auto r = read_model(cut);
    EXPECT_NE(r->measure, kOk) << form_name(GetParam()) << " cut at " << n;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ModelForms,
                         ::testing::Values(Form::Plain, Form::Marked, Form::Package),
                         [](const ::testing::TestParamInfo<Form>& i) {
                           return std::string(form_name(i.param));
                         });

TEST(ModelFile, MeanFileAndDefaults) {
  CnnModel m = zrk_test::cnn_input_dropout_model(1, 2, 3, 3);
  m.input_shapes.clear();
  m.input_num.reset();
  m.mean_file = CnnBlob{{2, 1, 3, 3}, std::vector<float>(18)};
  for (int i = 0; i < 18; ++i) m.mean_file->data[i] = (float)i;
  auto r = read_model(zrk_test::cnn_plain_model(m));
  ASSERT_EQ(r->read, kOk);
  const cnn_model_header& h = r->view.header;
  EXPECT_EQ(h.input_num, 1);
  EXPECT_EQ(h.input_shape[0].ndims, 0);
  EXPECT_EQ(h.scale, 1.0f);
  EXPECT_EQ(h.blob_data_type, 1);
  EXPECT_EQ(h.mean_kind, CNN_MEAN_FILE);
  EXPECT_EQ(h.mean_ndims, 4);
  EXPECT_EQ(h.mean_shape[0], 2);
  EXPECT_EQ(h.mean_shape[3], 3);
  ASSERT_EQ(h.mean_count, 18u);
  EXPECT_EQ(f32_at(h.mean_data, 17), 17.f);
  EXPECT_EQ(r->view.trailing, nullptr);
  EXPECT_EQ(r->view.trailing_size, 0u);

  m.mean_file.reset();
  m.mean_value = std::vector<float>{};  // a count of 0: no mean
  r = read_model(zrk_test::cnn_plain_model(m));
  ASSERT_EQ(r->read, kOk);
  EXPECT_EQ(r->view.header.mean_kind, CNN_MEAN_NONE);
  EXPECT_EQ(r->view.header.mean_data, nullptr);
}

TEST(ModelFile, EmptySectionsGiveNull) {
  CnnModel m = zrk_test::cnn_input_dropout_model(1, 1, 1, 1);
  m.layers[1].hyper = "";
  m.layers[1].raw_blobs = Bytes{};
  auto r = read_model(zrk_test::cnn_plain_model(m));
  ASSERT_EQ(r->read, kOk);
  EXPECT_STREQ(r->view.layers[1].hyperparams, "");  // present, empty
  EXPECT_EQ(r->view.layers[1].paramblobs, nullptr);
  EXPECT_EQ(r->view.layers[1].paramblobs_size, 0u);
}

// The stored forms built here from the documented rules alone, without the
// writer's transforms: a change of a format constant shows.
TEST(ModelFile, StoredFormsFollowTheDocumentedRules) {
  const Bytes plain = zrk_test::cnn_plain_model(zrk_test::cnn_input_dropout_model(1, 3, 4, 4));
  Bytes marked(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    marked[i] = i < 4 ? 0xFF : (uint8_t)(plain[i] << 5 | plain[i] >> 3);
  }
  EXPECT_EQ(marked, zrk_test::cnn_mark(plain));
  EXPECT_EQ(read_model(marked)->read, kOk);

  Bytes pkg(144, 0);
  auto put = [&](size_t at, uint32_t v) { memcpy(&pkg[at], &v, 4); };
  put(0, 1);
  put(4, 68);
  put(8, (uint32_t)plain.size());
  put(12, 3266);
  Bytes payload(68, 0);
  const uint32_t info[4] = {68, 1, 2, 1};
  memcpy(payload.data(), info, 16);
  payload.insert(payload.end(), plain.begin(), plain.end());
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= (uint8_t)(0xA5 + 0x3B * i);
  pkg.insert(pkg.end(), payload.begin(), payload.end());
  auto r = read_model(pkg);
  ASSERT_EQ(r->read, kOk);
  EXPECT_STREQ(r->view.package_info.name, "");
}

struct BadCase {
  const char* what;
  std::function<void(CnnModel&)> edit;
  int32_t status;
};

TEST(ModelFile, BadFieldsByTable) {
  const std::string name63(63, 'n'), name64(64, 'n');
  const BadCase cases[] = {
      {"input_num 0", [](CnnModel& m) { m.input_num = 0; }, kModelErr},
      {"input_num 9", [](CnnModel& m) { m.input_num = 9; }, kModelErr},
      {"input_num 8",
       [](CnnModel& m) {
         m.input_num = 8;
         m.input_shapes.clear();
       },
       kOk},
      {"input rank 3",
       [](CnnModel& m) {
         m.input_shapes = {{1, 3, 4}};
       },
       kModelErr},
      {"input rank 6",
       [](CnnModel& m) {
         m.input_shapes = {{1, 1, 1, 1, 1, 1}};
       },
       kModelErr},
      {"input dim 0",
       [](CnnModel& m) {
         m.input_shapes = {{1, 3, 0, 4}};
       },
       kModelErr},
      {"scale NaN", [](CnnModel& m) { m.scale = std::nanf(""); }, kModelErr},
      {"scale inf", [](CnnModel& m) { m.scale = INFINITY; }, kModelErr},
      {"mean_file rank 2",
       [](CnnModel& m) {
         m.mean_file = CnnBlob{{4, 4}, {}};
       },
       kModelErr},
      {"mean_file dim 0",
       [](CnnModel& m) {
         m.mean_file = CnnBlob{{1, 0, 4}, {}};
       },
       kModelErr},
      {"mean_file huge",
       [](CnnModel& m) {
         m.mean_file = CnnBlob{{0x7fffffff, 0x7fffffff, 0x7fffffff, 4}, {}};
       },
       kModelErr},
      {"blob_data_type 3", [](CnnModel& m) { m.blob_data_type = 3; }, kModelErr},
      {"blob_data_type -1", [](CnnModel& m) { m.blob_data_type = -1; }, kModelErr},
      {"layer_num 0", [](CnnModel& m) { m.layer_num = 0; }, kModelErr},
      {"layer_num 4097", [](CnnModel& m) { m.layer_num = 4097; }, kModelErr},
      {"layer_num above the records", [](CnnModel& m) { m.layer_num = 3; }, kModelErr},
      {"layer_num below the records: the rest is trailing", [](CnnModel& m) { m.layer_num = 1; },
       kOk},
      {"name empty", [](CnnModel& m) { m.layers[1].name = ""; }, kModelErr},
      {"name 63", [=](CnnModel& m) { m.layers[1].name = name63; }, kOk},
      {"name 64", [=](CnnModel& m) { m.layers[1].name = name64; }, kModelErr},
      {"type 64", [=](CnnModel& m) { m.layers[1].type = name64; }, kModelErr},
      {"top name 64", [=](CnnModel& m) { m.layers[1].tops = {name64}; }, kModelErr},
      {"bottom names no top", [](CnnModel& m) { m.layers[1].bottoms = {"nothing"}; }, kModelErr},
      {"bottom names its own top", [](CnnModel& m) { m.layers[0].bottoms = {"data"}; }, kModelErr},
      {"64 bottoms",
       [](CnnModel& m) { m.layers[1].bottoms = std::vector<std::string>(64, "data"); }, kOk},
      {"65 bottoms",
       [](CnnModel& m) { m.layers[1].bottoms = std::vector<std::string>(65, "data"); }, kModelErr},
      {"8 tops", [](CnnModel& m) { m.layers[1].tops = {"a", "b", "c", "d", "e", "f", "g", "h"}; },
       kOk},
      {"9 tops",
       [](CnnModel& m) { m.layers[1].tops = {"a", "b", "c", "d", "e", "f", "g", "h", "i"}; },
       kModelErr},
  };
  for (const BadCase& c : cases) {
    CnnModel m = zrk_test::cnn_input_dropout_model(1, 3, 4, 4);
    c.edit(m);
    for (Form f : {Form::Plain, Form::Marked, Form::Package}) {
      EXPECT_EQ(read_model(stored(m, f))->read, c.status) << c.what << ", " << form_name(f);
    }
  }
}

// Byte-level faults the writer's fields cannot express.
TEST(ModelFile, BadBytesByTable) {
  CnnModel m = zrk_test::cnn_input_dropout_model(1, 3, 4, 4);
  m.mean_value = std::vector<float>{1.f, 2.f, 3.f};
  const Bytes good = zrk_test::cnn_plain_model(m);
  auto find = [&](const Bytes& b, const std::string& key) {
    auto it = std::search(b.begin(), b.end(), key.begin(), key.end());
    return (size_t)(it - b.begin()) + key.size();
  };
  auto set_i32 = [](Bytes& b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); };
  const size_t hyper = find(good, "hyperparams:");
  const size_t text_len = strlen("dropout_ratio:0.5") + 1;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
  };
  const Case cases[] = {
      {"lead word", [](Bytes& b) { b[2] = 1; }},
      {"hyperparams length 0", [&](Bytes& b) { set_i32(b, hyper, 0); }},
      {"hyperparams length -1", [&](Bytes& b) { set_i32(b, hyper, -1); }},
      {"hyperparams past the end", [&](Bytes& b) { set_i32(b, hyper, (int32_t)b.size()); }},
      {"hyperparams without NUL", [&](Bytes& b) { b[hyper + 4 + text_len - 1] = 'x'; }},
      {"key out of order",
       [&](Bytes& b) {
         // blob_data_type before scale: "layer_num:" is then expected at "scale:".
         Bytes rest(b.begin() + (find(b, "layer_num:") - 10), b.end());
         b = Bytes(4, 0);
         zrk_test::append_text(b, "blob_data_type:");
         zrk_test::append_i32(b, 1);
         zrk_test::append_text(b, "scale:");
         zrk_test::append_f32(b, 1.f);
         b.insert(b.end(), rest.begin(), rest.end());
       }},
      {"mean count -1", [&](Bytes& b) { set_i32(b, find(b, "mean_value:"), -1); }},
      {"mean count past the end",
       [&](Bytes& b) { set_i32(b, find(b, "mean_value:"), 0x7fffffff); }},
      {"unknown header key",
       [](Bytes& b) {
         b.insert(b.begin() + 4, {'x', ':', 0, 0, 0, 0});
       }},
      {"bottom count -1", [&](Bytes& b) { set_i32(b, find(b, "bottom:"), -1); }},
      {"top count past the names", [&](Bytes& b) { set_i32(b, find(b, "top:"), 2); }},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.edit(b);
    EXPECT_EQ(read_model(b)->read, kModelErr) << c.what << ", plain";
    // The marked form stores its mark over the lead word.
    if (b[2] == 0) {
      EXPECT_EQ(read_model(zrk_test::cnn_mark(b))->read, kModelErr) << c.what;
    }
    EXPECT_EQ(read_model(zrk_test::cnn_package(b, {}, 2, 1))->read, kModelErr) << c.what;
  }
}

TEST(ModelFile, PackageHeaderByTable) {
  const CnnModel m = zrk_test::cnn_input_dropout_model(1, 3, 4, 4);
  const uint32_t plain_size = (uint32_t)zrk_test::cnn_plain_model(m).size();
  struct Case {
    const char* what;
    std::function<void(CnnPackage&)> edit;
    int32_t extra_bytes;
    int32_t status;
  };
  const Case cases[] = {
      {"as written", [](CnnPackage&) {}, 0, kOk},
      {"one byte more", [](CnnPackage&) {}, 1, kModelErr},
      {"one byte less", [](CnnPackage&) {}, -1, kModelErr},
      {"model part word one more", [=](CnnPackage& p) { p.part1_size = plain_size + 1; }, 0,
       kModelErr},
      {"info part word 64, model word 4 more",
       [=](CnnPackage& p) {
         p.part0_size = 64;
         p.part1_size = plain_size + 4;
       },
       0, kModelErr},
      {"header version 2", [](CnnPackage& p) { p.header_version = 2; }, 0, kVersion},
      {"header version 0", [](CnnPackage& p) { p.header_version = 0; }, 0, kVersion},
      {"info size word 60", [](CnnPackage& p) { p.info_size = 60; }, 0, kModelErr},
      {"info version 2", [](CnnPackage& p) { p.info_version = 2; }, 0, kModelErr},
      {"info layer count", [](CnnPackage& p) { p.layer_num = 3; }, 0, kModelErr},
      {"info input count", [](CnnPackage& p) { p.input_num = 2; }, 0, kModelErr},
      {"name of 51", [](CnnPackage& p) { p.name = std::string(51, 'a'); }, 0, kOk},
      {"name of 52, no NUL", [](CnnPackage& p) { p.name = std::string(52, 'a'); }, 0, kModelErr},
  };
  for (const Case& c : cases) {
    CnnPackage p;
    c.edit(p);
    Bytes b = zrk_test::cnn_package_model(m, p);
    if (c.extra_bytes > 0) b.push_back(0);
    if (c.extra_bytes < 0) b.pop_back();
    EXPECT_EQ(read_model(b)->read, c.status) << c.what;
  }
}

TEST(ModelFile, CallerBuffersAreChecked) {
  const Bytes b = zrk_test::cnn_marked_model(zrk_test::cnn_input_dropout_model(1, 3, 4, 4));
  cnn_model_file_info info;
  ASSERT_EQ(cnn_model_file_measure(b.data(), b.size(), 1, &info), kOk);
  const uint64_t copy_size = info.copy_size;
  std::vector<uint8_t> copy(copy_size + 8);
  std::vector<cnn_model_layer> layers(2);
  cnn_model_view v;
  EXPECT_EQ(cnn_model_file_measure(nullptr, b.size(), 1, &info), kNull);
  EXPECT_EQ(cnn_model_file_measure(b.data(), b.size(), 1, nullptr), kNull);
  EXPECT_EQ(cnn_model_file_measure(b.data(), 0, 1, &info), kModelErr);
  EXPECT_EQ(
      cnn_model_file_read(nullptr, b.size(), 1, copy.data(), copy.size(), layers.data(), 2, &v),
      kNull);
  EXPECT_EQ(cnn_model_file_read(b.data(), b.size(), 1, copy.data(), copy.size(), nullptr, 2, &v),
            kNull);
  EXPECT_EQ(cnn_model_file_read(b.data(), b.size(), 1, copy.data(), copy.size(), layers.data(), 2,
                                nullptr),
            kNull);
  EXPECT_EQ(cnn_model_file_read(b.data(), b.size(), 1, nullptr, 0, layers.data(), 2, &v), kNull);
  EXPECT_EQ(
      cnn_model_file_read(b.data(), b.size(), 1, copy.data(), copy_size - 1, layers.data(), 2, &v),
      kBadArg);
  EXPECT_EQ(v.layers, nullptr);  // cleared on failure
  EXPECT_EQ(
      cnn_model_file_read(b.data(), b.size(), 1, copy.data(), copy.size(), layers.data(), 1, &v),
      kBadArg);
  // Decoding over the stored bytes themselves is refused.
  Bytes same = b;
  EXPECT_EQ(cnn_model_file_read(same.data(), same.size(), 1, same.data(), same.size(),
                                layers.data(), 2, &v),
            kBadArg);
  EXPECT_EQ(same, b);
  EXPECT_EQ(
      cnn_model_file_read(b.data(), b.size(), 1, copy.data(), copy_size, layers.data(), 2, &v),
      kOk);

  // The plain form needs no copy.
  const Bytes plain = zrk_test::cnn_plain_model(zrk_test::cnn_input_dropout_model(1, 3, 4, 4));
  EXPECT_EQ(cnn_model_file_read(plain.data(), plain.size(), 1, nullptr, 0, layers.data(), 2, &v),
            kOk);
}

// Bottom resolution when names repeat: the latest producer, its first top.
TEST(ModelFile, BottomsResolveToTheLatestProducer) {
  CnnModel m;
  m.layers = {zrk_test::cnn_input_layer({"x"}), layer("a", "Split", {"x"}, {"y", "x", "y"}),
              layer("b", "ReLU", {"y"}, {"y"}), layer("c", "Eltwise", {"x", "y"}, {"z"})};
  auto r = read_model(zrk_test::cnn_plain_model(m));
  ASSERT_EQ(r->read, kOk);
  const cnn_model_layer* L = r->view.layers;
  EXPECT_EQ(L[1].bottom_refs[0], 0);
  EXPECT_EQ(L[2].bottom_refs[0], 0 << 16 | 1);  // a's first "y"
  EXPECT_EQ(L[3].bottom_refs[0], 1 << 16 | 1);  // "x" last came out of a
  EXPECT_EQ(L[3].bottom_refs[1], 0 << 16 | 2);  // "y" last came out of b
}

// Producers near and far: layer i makes "t<i>" and reads "t<i - d>" for
// distances around the reader's window of recent layers; layers 5 and 100
// also make "r", which every layer after 5 reads (its own "r" never counts).
TEST(ModelFile, BottomsResolveAtEveryDistance) {
  const int32_t n = 300;
  const int32_t dists[] = {1, 2, 63, 64, 65, 66, 127, 400};
  auto t = [](int32_t i) { return "t" + std::to_string(i); };
  CnnModel m;
  m.layers.push_back(zrk_test::cnn_input_layer({t(0)}));
  for (int32_t i = 1; i < n; ++i) {
    const int32_t from = std::max(0, i - dists[i % 8]);
    CnnLayer l = layer("l" + std::to_string(i), "ReLU", {t(from)}, {t(i)});
    if (i == 5 || i == 100) l.tops.insert(l.tops.begin(), "r");
    if (i > 5) l.bottoms.push_back("r");
    m.layers.push_back(l);
  }
  auto r = read_model(zrk_test::cnn_plain_model(m));
  ASSERT_EQ(r->read, kOk);
  const cnn_model_layer* L = r->view.layers;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t from = std::max(0, i - dists[i % 8]);
    const int32_t top = (from == 5 || from == 100) ? 1 : 0;
    EXPECT_EQ(L[i].bottom_refs[0], top << 16 | from) << i;
    if (i > 5) {
      EXPECT_EQ(L[i].bottom_refs[1], i > 100 ? 100 : 5) << i;
    }
  }
}

}  // namespace
