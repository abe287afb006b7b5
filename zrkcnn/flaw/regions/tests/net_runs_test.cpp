// Grid-network runs, scales and reconstruction differences through the engine
// adapters, with a fake engine whose outputs follow the input pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libcnn/interface/cnn_lib_interface.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

namespace {

using zrkcnn_flaw::engine_ops;

// The fake inner-product net: windows of s x s sub-cells of d pixels; class 1
// of sub-cell (j, k) is the image pixel at (e/2 + d*j, e/2 + d*k) over 255.
struct FakeGrid {
  // With d = 8 and e = 16, sub-cell 0 samples pixel 8 and sub-cell 1 pixel 16. rows and cols count
  // windows, so the grid spans rows * s by cols * s sub-cells.
  int s = 2, rows = 0, cols = 0, classes = 2, d = 8, e = 16, patch = 24;
  // Both fields use 1 for success. Any other value is handed back by fake_process or
  // fake_get_config before it writes a result, so a test can break one stage at a time.
  int32_t status = 1, config_status = 1;
  bool recon = false;
  float recon_value = -1;  // < 0: reproduce the tile exactly
  // Backing store for the result: fake_process returns a pointer into this vector, so a result is
  // valid only until the next call refills it.
  std::vector<float> out;
  // One entry is added per layer item in call order, and nothing clears the lists, so the tests
  // index them from the start of their own fixture.
  std::vector<int32_t> get_scales, set_scales;
  std::vector<std::string> get_names;
};
// The callbacks ignore their handle argument and reach the current fixture through this pointer,
// which must be set before the engine is called.
FakeGrid* g_fake = nullptr;

int32_t fake_process(void*, const ZRKCNN_FLAW_NET_IN* in, int32_t, ZRKCNN_FLAW_NET_OUT* out) {
  FakeGrid& f = *g_fake;
  if (f.status != 1) return f.status;
  if (f.recon) {
    // One float per input pixel, laid out like the input tiles, so the result keeps the n, h and w
    // of the request with a single channel.
    const size_t n = size_t(in->n) * in->h * in->w;
    f.out.resize(n);
    for (size_t i = 0; i < n; ++i)
      f.out[i] = f.recon_value < 0 ? float(in->data[i]) / 255.0f : f.recon_value;
    out->n = in->n, out->c = 1, out->h = in->h, out->w = in->w;
    out->data = f.out.data();
    return 1;
  }
  const int s = f.s, c = f.classes;
  f.out.assign(size_t(s) * s * f.rows * f.cols * c, 0.0f);
  for (int j = 0; j < f.rows * s; ++j)
    for (int k = 0; k < f.cols * s; ++k) {
      const int y = f.e / 2 + f.d * j, x = f.e / 2 + f.d * k;
      // A window may reach past the image when the grid is rounded up; such sub-cells score 0
      // instead of reading out of bounds. Rows are taken to be in->w bytes apart.
      const float p = (y < in->h && x < in->w) ? in->data[size_t(y) * in->w + x] / 255.0f : 0.0f;
      // All windows of one sub-cell position come first, then those of the next. With s = 2 and
      // cols = 7, sub-cell (3, 4) gives b = 1 * 2 + 0 = 2 and window 1 * 7 + 2 = 9 inside that
      // block. Class 0 stays 0, since only index + 1 is written.
      const size_t b = size_t(j % s) * s + k % s;
      f.out[b * c * f.rows * f.cols + (size_t(j / s) * f.cols + k / s) * c + 1] = p;
    }
  out->n = uint32_t(s * s * f.rows * f.cols), out->c = uint32_t(c), out->h = 1, out->w = 1;
  out->data = f.out.data();
  return 1;
}

int32_t fake_get_config(void*, void* list, int32_t size) {
  FakeGrid& f = *g_fake;
  // The list size must match exactly, so an adapter passing another structure size fails here
  // before the list is read.
  if (size != CNN_LIB_CONFIG_SIZE) return 0x80000003;
  if (f.config_status != 1) return f.config_status;
  auto* l = static_cast<CNN_LIB_CONFIG*>(list);
  for (int i = 0; i < l->count; ++i) {
    auto* info = static_cast<CNN_LIB_LAYER_INFO*>(l->items[i].buf);
    f.get_names.emplace_back(info->type);
    f.get_scales.push_back(info->scale[0]);
    info->count = 1;
    info->rows[0] = f.rows;
    info->cols[0] = f.cols;
    // Only the pooling layer reports a patch size; an adapter that reads it from the inner-product
    // layer would not find f.patch there.
    if (std::string(info->type) == "ASI_Pooling") info->patch_size[0] = info->patch_size[1] = f.patch;
  }
  return 1;
}

int32_t fake_set_config(void*, void* list, int32_t) {
  auto* l = static_cast<CNN_LIB_CONFIG*>(list);
  for (int i = 0; i < l->count; ++i)
    g_fake->set_scales.push_back(static_cast<CNN_LIB_LAYER_INFO*>(l->items[i].buf)->scale[0]);
  return 1;
}

class FlawGridRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    ops.name = "fake";
    ops.process = fake_process;
    ops.get_config = fake_get_config;
    ops.set_config = fake_set_config;
    // engine_replace returns the table that was active, which is kept so that TearDown can put it
    // back. ops has to be filled in before this call.
    old = zrkcnn_flaw::engine_replace(&ops);
  }
  void TearDown() override {
    // The old table goes back before g_fake is cleared, so no engine call can reach the fake
    // callbacks with a null pointer.
    zrkcnn_flaw::engine_replace(old);
    g_fake = nullptr;
  }
  FakeGrid fake;
  engine_ops ops{};
  const engine_ops* old = nullptr;
  int instance_cell = 0;
  // Any non-null address serves as the engine instance, because the fake never looks at it.
  void* instance = &instance_cell;
  int32_t cell = 0;
  int32_t* cp = &cell;
};

TEST_F(FlawGridRun, DecodesPixelFollowingMap) {
  const int W = 120, H = 96;
  std::vector<uint8_t> img(W * H);
  // 37 is odd, so 256 consecutive pixels all differ, and a sample taken one column off changes the
  // map.
  for (int i = 0; i < W * H; ++i) img[i] = uint8_t((i * 37) % 256);
  fake.d = 8, fake.e = 16, fake.s = 2;
  // R = 80 / 8 = 10 and C = 104 / 8 = 13. Rounding up gives 5 x 7 windows, that is 10 x 14
  // sub-cells, so the decoder has to drop the surplus last column.
  const int R = (H - 16) / 8, C = (W - 16) / 8;
  fake.rows = (R + 1) / 2, fake.cols = (C + 1) / 2;
  // The 16 extra bytes are a guard that must still hold 0xEE after the run.
  std::vector<uint8_t> map(R * C + 16, 0xEE);
  ZRKCNN_FLAW_IMG in{img.data(), {W, H, W, 1}}, out{map.data(), {}};
  const ZRKCNN_FLAW_GRID_REQ req{0, 8, 16, instance};
  ASSERT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &req, &out, &cp), 0);
  EXPECT_EQ(cell, 1912);
  EXPECT_EQ(out.dims.width, C);
  EXPECT_EQ(out.dims.height, R);
  EXPECT_EQ(out.dims.pitch, C);
  for (int j = 0; j < R; ++j)
    for (int k = 0; k < C; ++k) {
      const float p = img[(8 + 8 * j) * W + 8 + 8 * k] / 255.0f;
      // The expected value repeats the division and the truncating conversion, since 255 * (v /
      // 255) in float can fall just below v and then lose a level.
      ASSERT_EQ(map[j * C + k], uint8_t(int32_t(255.0f * p))) << j << "," << k;
    }
  for (int i = R * C; i < R * C + 16; ++i) ASSERT_EQ(map[i], 0xEE);
  ASSERT_EQ(fake.get_names.size(), 1u);
  EXPECT_EQ(fake.get_names[0], "ASI_InnerProduct");
  EXPECT_EQ(fake.get_scales[0], 8);
}

TEST_F(FlawGridRun, CellOneDecodesAsTwo) {
  std::vector<uint8_t> img(100 * 100, 200), map(40 * 40);
  // A requested cell of 1 is run with scale 2: (100 - 20) / 2 = 40 outputs each way, delivered
  // here as one sub-cell per window.
  fake.d = 2, fake.e = 20, fake.s = 1, fake.rows = 40, fake.cols = 40;
  ZRKCNN_FLAW_IMG in{img.data(), {100, 100, 100, 1}}, out{map.data(), {}};
  const ZRKCNN_FLAW_GRID_REQ req{0, 1, 20, instance};
  ASSERT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &req, &out, &cp), 0);
  EXPECT_EQ(out.dims.width, 40);
  EXPECT_EQ(out.dims.height, 40);
  EXPECT_EQ(fake.get_scales[0], 2);
  EXPECT_EQ(map[0], 200);
}

TEST_F(FlawGridRun, Failures) {
  std::vector<uint8_t> img(64 * 64, 9), map(64 * 64);
  ZRKCNN_FLAW_IMG in{img.data(), {64, 64, 64, 1}}, out{map.data(), {}};
  // Three windows of two sub-cells match (64 - 16) / 8 = 6, so the geometry is valid and each call
  // below fails for its own reason.
  fake.rows = 3, fake.cols = 3;
  // A non-zero first field asks for the run to be skipped, and the second request has a cell size
  // of 0.
  const ZRKCNN_FLAW_GRID_REQ skip{1, 8, 16, instance}, zero{0, 0, 16, instance};
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &skip, &out, &cp), -14);
  EXPECT_EQ(cell, 1904);
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &zero, &out, &cp), -27);
  const ZRKCNN_FLAW_GRID_REQ ok{0, 8, 16, instance};
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &ok, &out, nullptr), -21);
  // A layer that reports no rows is a size error, even though the engine call itself succeeded.
  fake.rows = 0;
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &ok, &out, &cp), -27);
  fake.rows = 3;
  // Engine codes come back unchanged instead of being mapped to one of the negative codes.
  fake.status = int32_t(0x80000003);
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &ok, &out, &cp), int32_t(0x80000003));
  // The process status is restored first, so the configuration query is the only failing step.
  fake.status = 1;
  fake.config_status = int32_t(0x80000031);
  EXPECT_EQ(ZRKCNN_FLAW_RunGridNet(&in, &ok, &out, &cp), int32_t(0x80000031));
}

TEST_F(FlawGridRun, SetScaleWritesBothLayerTypes) {
  int32_t patch = 0;
  fake.patch = 24;
  ASSERT_EQ(ZRKCNN_FLAW_SetNetScale(instance, 4, &patch, &cp), 0);
  EXPECT_EQ(patch, 24);
  EXPECT_EQ(cell, 8604);
  ASSERT_EQ(fake.get_names.size(), 2u);
  EXPECT_EQ(fake.get_names[0], "ASI_Pooling");
  EXPECT_EQ(fake.get_names[1], "ASI_InnerProduct");
  // One write per layer type, both with the requested scale; a net with only one of the two
  // updated would mix scales.
  EXPECT_EQ(fake.set_scales, (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(ZRKCNN_FLAW_SetNetScale(nullptr, 4, &patch, &cp), -21);
  fake.config_status = int32_t(0x80000003);
  EXPECT_EQ(ZRKCNN_FLAW_SetNetScale(instance, 4, &patch, &cp), int32_t(0x80000003));
}

TEST_F(FlawGridRun, ReconDifference) {
  fake.recon = true;
  const int T = 32, n = 3;
  std::vector<uint8_t> tiles(T * T * n), out(T * T * n + 8, 0xEE);
  for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = uint8_t(i % 256);
  ZRKCNN_FLAW_IMG in{tiles.data(), {T, T, T, n}}, res{out.data(), {}};
  const ZRKCNN_FLAW_RECON_REQ req{0, instance};
  ASSERT_EQ(ZRKCNN_FLAW_ReconDiff(&in, &req, &res, &cp), 0);
  // A reproduced tile may differ by one level through the trip to float and back.
  for (int i = 0; i < T * T * n; ++i) ASSERT_LE(out[i], 1) << i;  // reproduced tiles: no flaw
  EXPECT_EQ(res.dims.planes, n);
  EXPECT_EQ(res.dims.width, T);
  EXPECT_EQ(out[T * T * n], 0xEE);
  // A constant 1.0 stands for grey 255, so pixel value 0 differs by 255 and pixel value 255 by 0.
  // Those values sit at indices 0 and 255 of the first tile.
  fake.recon_value = 1.0f;
  ASSERT_EQ(ZRKCNN_FLAW_ReconDiff(&in, &req, &res, &cp), 0);
  EXPECT_EQ(out[0], 255);  // tile 0 against a reconstruction of 1.0
  EXPECT_EQ(out[255], 0);
  const ZRKCNN_FLAW_RECON_REQ skip{1, instance};
  EXPECT_EQ(ZRKCNN_FLAW_ReconDiff(&in, &skip, &res, &cp), -14);
}

}  // namespace
