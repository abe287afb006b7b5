// Data Matrix size estimate as a table, and the medium resampling of the
// Data Matrix samples read back by the Data Matrix branch.
#include <gtest/gtest.h>

#include <math.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codereader/dm/dm_region.h"
#include "codereader/pipeline/dmcnn.h"
#include "codereader/pipeline/recg_blocks.h"
#include "testkit/znann_script.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

const std::string kSet = zrk_test::codegen_samples_dir();

// Builds a w x h quad about (400, 400), turned by angle_deg, with the corners running top left,
// top right, bottom right, bottom left at angle 0. Corners are rounded to whole pixels, so
// measured sides and angles are only close to the request. module_10 is in tenths of a pixel.
CodeRecgCandidate quad_candidate(double w, double h, double angle_deg, int32_t module_10) {
  CodeRecgCandidate c{};
  const double a = angle_deg * M_PI / 180, ca = cos(a), sa = sin(a);
  const double xs[4] = {-w / 2, w / 2, w / 2, -w / 2}, ys[4] = {-h / 2, -h / 2, h / 2, h / 2};
  for (int k = 0; k < 4; ++k)
    c.refined[k] = {(int32_t)lround(400 + xs[k] * ca - ys[k] * sa),
                    (int32_t)lround(400 + xs[k] * sa + ys[k] * ca)};
  c.module_2d = module_10;
  return c;
}

}  // namespace

// Checks that side length divided by module size picks the table entry, with the longer side of a
// rectangle reported as columns whichever way the quad is turned.
TEST(DmcnnSize, EstimateFollowsTheNearestSize) {
  struct Case {
    double w, h, angle;
    int32_t module_10;
    int32_t index, cols, rows, uncertain;
  };
  const Case cases[] = {
      {100, 100, 0, 50, 5, 20, 20, 0},     // m = 20
      {289, 289, 0, 100, 8, 26, 26, 1},    // m = 28.9: 26 is nearer than 32, but 2.9 away
      {110, 110, 0, 100, 0, 10, 10, 0},    // m = 11: a tie keeps the smaller size
      {100, 100, 30, 50, 5, 20, 20, 0},    // rotation changes nothing
      {320, 320, 0, 50, 15, 64, 64, 0},    // 64 modules: beyond the CNN paths
      {90, 40, 0, 50, 24, 18, 8, 0},       // a = 8, b = 18
      {40, 90, 60, 50, 24, 18, 8, 0},      // either side long
      {130, 60, 0, 50, 26, 26, 12, 0},     // 12 x 26
      {160, 60, 0, 50, 25, 32, 8, 0},      // a = 12, b = 32: 8 x 32 is nearer than 12 x 26
      {480, 160, 0, 100, 29, 48, 16, 0},   // 16 x 48
  };
  for (const auto& c : cases) {
    CodeRecgCandidate cand = quad_candidate(c.w, c.h, c.angle, c.module_10);
    // The estimate runs without a handle or trace, but a null candidate is refused below.
    ASSERT_EQ(dmcnn_estimate_size(&cand, nullptr, nullptr), 0);
    EXPECT_EQ(cand.size_index, c.index) << c.w << " x " << c.h;
    EXPECT_EQ(cand.module_count[0], (float)c.cols) << c.w << " x " << c.h;
    EXPECT_EQ(cand.module_count[1], (float)c.rows) << c.w << " x " << c.h;
    EXPECT_EQ(cand.size_flag, c.uncertain) << c.w << " x " << c.h;
  }
  EXPECT_EQ(dmcnn_estimate_size(nullptr, nullptr, nullptr), -21);
  int32_t rows = 0, cols = 0;
  // Index 25 is a rectangle, which shows that rows come before columns in the output arguments; 30
  // and -1 lie outside the table.
  EXPECT_TRUE(dmcnn_size_of(25, &rows, &cols));
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(cols, 32);
  EXPECT_FALSE(dmcnn_size_of(30, &rows, &cols));
  EXPECT_FALSE(dmcnn_size_of(-1, &rows, &cols));
}

// Feeds true corners and module sizes through the size estimate and the medium resampling, then
// decodes the result, so a wrong scale, turn or offset shows up as an unreadable symbol.
TEST(DmcnnRectify, MediumPathGivesAReadableUprightSymbol) {
  // 64-bit elements give the stage block 8-byte alignment.
  std::vector<uint64_t> stage(kDmcnnStageBytes / 8);
  DmcnnHandle h{};
  int64_t bytes = 0;
  // The first layout call has no memory and only reports the size; the second one binds the handle
  // to the block.
  ASSERT_EQ(dmcnn_layout(&h, nullptr, &bytes), 0);
  EXPECT_EQ(bytes, kDmcnnStageBytes);
  ASSERT_EQ(dmcnn_layout(&h, reinterpret_cast<uint8_t*>(stage.data()), &bytes), 0);
  // The lsq area is the last 1024 bytes of the stage, so its end must meet the end of the block
  // exactly.
  EXPECT_EQ(h.lsq + 1024, reinterpret_cast<uint8_t*>(stage.data()) + kDmcnnStageBytes);
  std::vector<uint64_t> work;
  {
    // The decoder's working memory is sized for the larger of the two outputs and reused for the
    // smaller one.
    const Code2dSize big{320, 320};
    int64_t need = 0;
    ASSERT_EQ(dm_get_mem_size(&big, &need), 0);
    work.resize((size_t)need / 8 + 1);
  }
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int total = 0, reads = 0;
  for (const char* folder : {"nominal/datamatrix", "rotation/datamatrix",
                             "perspective/datamatrix"}) {
    std::ifstream in(kSet + "/expected.tsv");
    std::string line;
    // Drops the header line of the table before the records are read.
    std::getline(in, line);
    while (std::getline(in, line)) {
      zrk_test::CodeTruth t;
      // The trailing slash in the comparison keeps a folder from matching another whose name
      // merely begins the same way.
      if (!zrk_test::codegen_parse_record(line, &t) ||
          t.file.compare(0, strlen(folder) + 1, std::string(folder) + "/") != 0)
        continue;
      zrk_test::GrayImage png;
      ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png));
      CodeRecgImage img{};
      img.format = 1;
      img.width = png.width;
      img.height = png.height;
      img.stride[0] = png.width;
      img.plane[0] = png.pixels.data();
      CodeRecgCandidate c{};
      for (int k = 0; k < 4; ++k)
        c.refined[k] = {(int32_t)lround(t.symbol.quad.x[k]), (int32_t)lround(t.symbol.quad.y[k])};
      c.module_2d = (int32_t)lround(t.module_px * 10);
      // Must come before the resampling, which takes the symbol size from the size_index set here.
      ASSERT_EQ(dmcnn_estimate_size(&c, &h, &trace), 0);
      for (int32_t out_size : {160, 320}) {
        ++total;
        // The filler 99 makes the zero check on the first pixel prove that the output was written.
        std::vector<uint8_t> out((size_t)out_size * out_size, 99);
        ASSERT_EQ(dmcnn_rectify_medium(&img, &c, out_size, out.data(), &h, &trace), 0) << t.file;
        EXPECT_EQ(c.work_width, out_size);
        EXPECT_EQ(out[0], 0);  // outside the symbol's frame
        int32_t rows = 0, cols = 0;
        dmcnn_size_of(c.size_index, &rows, &cols);
        // The resampled symbol has 4 pixels per module and an 8-pixel border. For 20 x 20 modules
        // in a 160 output, W = 96 and ox = 32, so the corners run from 40 to 119 inclusive,
        // exactly 80 pixels.
        const int32_t W = cols * 4 + 16, H = rows * 4 + 16;
        const int32_t ox = (out_size - W) / 2, oy = (out_size - H) / 2;
        Code2dRegion r{};
        r.corner[0] = {ox + 8, oy + 8};
        r.corner[1] = {ox + W - 9, oy + 8};
        r.corner[2] = {ox + W - 9, oy + H - 9};
        r.corner[3] = {ox + 8, oy + H - 9};
        r.left = ox, r.top = oy, r.right = ox + W - 1, r.bottom = oy + H - 1;
        r.centre_x = out_size / 2, r.centre_y = out_size / 2;
        DmBranchConfig cfg{};
        cfg.max_code_size = 1000;
        cfg.rectangle = 2;
        CodeRecgResult2D res{};
        const Code2dSize size{out_size, out_size};
        ASSERT_EQ(dm_decode_region(out.data(), out_size, &size, &r, &res, &cfg,
                                   reinterpret_cast<uint8_t*>(work.data()), &trace), 0);
        // A negative length must not reach the string constructor, where it would turn into a huge
        // size.
        const std::string text((const char*)res.data, (size_t)std::max(res.length, 0));
        if (text == t.text) ++reads;
        // A symbol that is not read is tolerated here and counted at the end; a wrong text fails
        // at once.
        EXPECT_TRUE(res.length < 1 || text == t.text) << t.file << " misread";
      }
    }
  }
  printf("medium resampling: %d/%d read back\n", reads, total);
  // Each sample counts twice, once per output size, and at most two attempts over all three
  // folders may stay unread.
  EXPECT_GE(reads, total - 2);

  // Sizes that do not fit the output, and the argument checks.
  CodeRecgImage img{};
  std::vector<uint8_t> pix(100 * 100, 128), out(160 * 160);
  img.format = 1, img.width = img.height = img.stride[0] = 100, img.plane[0] = pix.data();
  CodeRecgCandidate c{};
  c.size_index = 14;  // 52 x 52: 224 pixels do not fit 160
  EXPECT_EQ(dmcnn_rectify_medium(&img, &c, 160, out.data(), &h, &trace), -26);
  // Index 31 is past the end of the size table and gives the same status as a symbol that does not
  // fit.
  c.size_index = 31;
  EXPECT_EQ(dmcnn_rectify_medium(&img, &c, 160, out.data(), &h, &trace), -26);
  // A valid index that fits, so the following calls reach the checks on the output pointer and the
  // stride.
  c.size_index = 3;
  EXPECT_EQ(dmcnn_rectify_medium(&img, &c, 160, nullptr, &h, &trace), -21);
  // A stride one byte shorter than the image width is refused.
  img.stride[0] = 99;
  EXPECT_EQ(dmcnn_rectify_medium(&img, &c, 160, out.data(), &h, &trace), -28);
}

// Box directions repeat every 180 degrees, so the mean has to work across the wrap at 90.
TEST(DmcnnSmall, AnglesOfBoxes) {
  struct MeanCase {
    float a, b, want;
  };
  // The expected values follow from moving the second angle by 180 when the two are more than 90
  // apart: for -60 and 70, 70 becomes -110 and the mean is -85. For 80 and -80, -80 becomes 100
  // and the mean is 90, on the side of the first angle.
  const MeanCase means[] = {{10, 20, 15}, {80, -80, 90}, {-80, 80, -90}, {-89, 89, -90}, {-60, 70, -85},
                            {0, 0, 0}};
  for (const auto& c : means) EXPECT_NEAR(dmcnn_mean_angle(c.a, c.b), c.want, 1e-4) << c.a << " " << c.b;
  // The half degree of tolerance covers the whole-pixel rounding of the quad's corners.
  for (double deg : {0.0, 17.0, 45.0, 80.0, -30.0}) {
    const CodeRecgCandidate c = quad_candidate(200, 120, deg, 50);
    EXPECT_NEAR(dmcnn_box_angle(c.refined), deg, 0.5) << deg;
  }
  // The longer pair decides: a tall box gives the direction of its long sides.
  const CodeRecgCandidate tall = quad_candidate(60, 200, 10, 50);
  // The long sides stand at 100 degrees, which is reported as -80.
  EXPECT_NEAR(dmcnn_box_angle(tall.refined), 10 - 90, 0.5);
}

// Exercises the corner-net path with a fixed map in place of a net answer, so the cut, the inverse
// map and the final frame can be checked by decoding.
TEST(DmcnnSmall, CornerNetMapResamplesTheSymbol) {
  std::vector<uint64_t> stage(kDmcnnStageBytes / 8);
  DmcnnHandle h{};
  int64_t bytes = 0;
  ASSERT_EQ(dmcnn_layout(&h, reinterpret_cast<uint8_t*>(stage.data()), &bytes), 0);
  std::vector<uint64_t> work;
  const Code2dSize frame_size{kDmcnnFrame, kDmcnnFrame};
  int64_t need = 0;
  ASSERT_EQ(dm_get_mem_size(&frame_size, &need), 0);
  work.resize((size_t)need / 8 + 1);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  // A map that halves: its inverse doubles, 4 pixels per module in the patch
  // become 5 in the 160 x 160 frame.
  const float half[6] = {0.5f, 0, 0, 0, 0.5f, 0};
  int total = 0, reads = 0;
  for (const char* folder : {"nominal/datamatrix", "rotation/datamatrix"}) {
    std::ifstream in(kSet + "/expected.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      zrk_test::CodeTruth t;
      if (!zrk_test::codegen_parse_record(line, &t) ||
          t.file.compare(0, strlen(folder) + 1, std::string(folder) + "/") != 0)
        continue;
      zrk_test::GrayImage png;
      ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png));
      CodeRecgImage img{};
      img.format = 1, img.width = png.width, img.height = png.height;
      img.stride[0] = png.width, img.plane[0] = png.pixels.data();
      CodeRecgCandidate c{};
      for (int k = 0; k < 4; ++k)
        c.refined[k] = {(int32_t)lround(t.symbol.quad.x[k]), (int32_t)lround(t.symbol.quad.y[k])};
      c.module_2d = (int32_t)lround(t.module_px * 10);
      ASSERT_EQ(dmcnn_estimate_size(&c, &h, &trace), 0);
      std::vector<uint8_t> patch(256 * 256), out(160 * 160);
      Code2dSize ps;
      Code2dPoint pc[4];
      // Besides the patch this returns the quad's corners in patch pixels, which the resampling
      // needs together with the map.
      ASSERT_EQ(dmcnn_cut_patch_small(&img, &c, patch.data(), &ps, pc, &h, &trace), 0);
      EXPECT_EQ(ps.width, 256);
      EXPECT_EQ(patch[0], 0);  // the cut is centred in a zero patch
      // The quad's side in the patch is 4 pixels per module.
      int32_t rows = 0, cols = 0;
      dmcnn_size_of(c.size_index, &rows, &cols);
      EXPECT_NEAR(hypot(pc[1].x - pc[0].x, pc[1].y - pc[0].y), 4.0 * cols, 6.0) << t.file;
      // Starts at a value that is neither result checked in this test, so the 0 below proves that
      // the call wrote it.
      int32_t status = 7;
      ASSERT_EQ(dmcnn_apply_corner_net(&img, &c, out.data(), half, pc, &status, &h, &trace), 0);
      ASSERT_EQ(status, 0) << t.file;
      EXPECT_EQ(c.work_width, 160);
      // Read the frame back with the Data Matrix branch on the whole output.
      Code2dRegion r{};
      r.left = 0, r.top = 0, r.right = 159, r.bottom = 159, r.centre_x = 80, r.centre_y = 80;
      // Frame corners (the inverse map doubles), then the box around them
      // grown by two margins of two modules, centred in the output.
      double fx[4], fy[4], l = 1e9, rt = -1e9, tp = 1e9, bt = -1e9;
      // Follows each corner through the inverse map: patch pixel to -1..1, doubled, back to 0..1,
      // then to 160 pixels. A corner at x = 80 gives -0.375, -0.75, 0.125 and finally 20.
      for (int k = 0; k < 4; ++k) {
        fx[k] = trunc(((2.0 * pc[k].x / 256 - 1) * 2 + 1) / 2 * 160);
        fy[k] = trunc(((2.0 * pc[k].y / 256 - 1) * 2 + 1) / 2 * 160);
        l = std::min(l, fx[k]), rt = std::max(rt, fx[k]), tp = std::min(tp, fy[k]),
        bt = std::max(bt, fy[k]);
      }
      // At 5 pixels per module the inner product truncates to about 10, so the box grows by about
      // 20 pixels on each side.
      const int margin = 2 * (int)(2 * (hypot(fx[1] - fx[0], fy[1] - fy[0]) / cols));
      const int bl = (int)l - margin, btop = (int)tp - margin;
      // Box sizes are capped at the output size, which keeps the centring offsets below from going
      // negative.
      const int bw = std::min((int)rt + margin - bl + 1, 160);
      const int bh = std::min((int)bt + margin - btop + 1, 160);
      for (int k = 0; k < 4; ++k)
        r.corner[k] = {(int32_t)fx[k] - bl + (160 - bw) / 2, (int32_t)fy[k] - btop + (160 - bh) / 2};
      // Corners of large symbols can fall just outside the frame; they are held inside it before
      // decoding.
      for (int k = 0; k < 4; ++k)
        r.corner[k] = {std::min(std::max(r.corner[k].x, 0), 159),
                       std::min(std::max(r.corner[k].y, 0), 159)};
      DmBranchConfig cfg{};
      cfg.max_code_size = 1000;
      cfg.rectangle = 2;
      CodeRecgResult2D res{};
      ASSERT_EQ(dm_decode_region(out.data(), 160, &frame_size, &r, &res, &cfg,
                                 reinterpret_cast<uint8_t*>(work.data()), &trace), 0);
      ++total;
      const std::string text((const char*)res.data, (size_t)std::max(res.length, 0));
      if (text == t.text) ++reads;
      // As in the medium test, silence is allowed within the limit below but a misread is not.
      EXPECT_TRUE(res.length < 1 || text == t.text) << t.file << " misread";
    }
  }
  printf("corner-net resampling: %d/%d read back\n", reads, total);
  EXPECT_GE(reads, total - 2);

  // A singular map, and a map that is not finite, give status -1.
  CodeRecgImage img{};
  std::vector<uint8_t> pix(100 * 100, 128), out(160 * 160);
  img.format = 1, img.width = img.height = img.stride[0] = 100, img.plane[0] = pix.data();
  CodeRecgCandidate c = quad_candidate(60, 60, 0, 40);
  c.size_index = 3;
  const Code2dPoint pc[4] = {{80, 80}, {170, 80}, {170, 170}, {80, 170}};
  // The 2 x 2 part is 1, 2, 2, 4 with determinant 1 * 4 - 2 * 2 = 0, so no inverse exists.
  const float singular[6] = {1, 2, 0, 2, 4, 0};
  const float nan_map[6] = {NAN, 0, 0, 0, 1, 0};
  for (const float* m : {singular, nan_map}) {
    int32_t status = 0;
    // An unusable map is an answer about this symbol, not a failed call: the return value stays 0
    // and only the status reports it.
    EXPECT_EQ(dmcnn_apply_corner_net(&img, &c, out.data(), m, pc, &status, &h, &trace), 0);
    EXPECT_EQ(status, -1);
  }
  int32_t status = 0;
  // A missing map, by contrast, is an argument error in the return value.
  EXPECT_EQ(dmcnn_apply_corner_net(&img, &c, out.data(), nullptr, pc, &status, &h, &trace), -21);
}

namespace {

// Model 11 and one corner net on it, in blocks of the scripted engine.
struct CornerNet {
  std::vector<uint8_t> model_bytes = znann::znann_model_bytes(11);
  std::vector<std::vector<uint64_t>> keep;
  void* model = nullptr;
  void* net = nullptr;
  CornerNet() {
    ZNANN_MODEL_PARAM mp{};
    mp.size = (uint32_t)model_bytes.size();
    mp.data = model_bytes.data();
    mp.model_type = 1;
    mem_tab tab[8] = {};
    // Engine calls report success as 1, whereas the reader's own functions return 0.
    EXPECT_EQ(ZNANN_GetModelMemSize(&mp, tab), 1);
    for (auto& e : tab)
      if (e.size > 0) {
        // The 16 extra words are 128 bytes, enough to round the start up to a 128-byte boundary
        // and still hold the whole block.
        keep.emplace_back(e.size / 8 + 16);
        e.base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(keep.back().data()) + 127) &
                                         ~(uintptr_t)127);
      }
    EXPECT_EQ(ZNANN_CreateModel(&mp, tab, &model), 1);
    RecgBlocks b;
    // First pass: creating the net on measuring blocks only adds up what it needs, and finish
    // turns that into table sizes.
    recg_blocks_measure(&b);
    EXPECT_EQ(dmcnn_net_create(&b, model, nullptr, &net), 0);
    CodeRecgMemTab mt{};
    EXPECT_EQ(recg_blocks_finish(&b, &mt), 0);
    for (auto& e : mt.entry)
      if (e.size > 0) {
        keep.emplace_back(e.size / 8 + 16);
        e.base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(keep.back().data()) + 127) &
                                         ~(uintptr_t)127);
      }
    // Second pass: the same create call on the carved blocks must request the same memory in the
    // same order, and this time it yields the usable net.
    EXPECT_EQ(recg_blocks_carve(&mt, &b), 0);
    EXPECT_EQ(dmcnn_net_create(&b, model, nullptr, &net), 0);
  }
  ~CornerNet() {
    // The net goes before the model it was created on; the memory of both is freed after this
    // body, when keep is destroyed.
    recg_net_release(&net);
    if (model != nullptr) ZNANN_ReleaseModel(model);
  }
};

}  // namespace

// Runs the whole small path, from cut through net to resampling, with scripted net answers, and
// checks both the status and the input the net received.
TEST(DmcnnSmall, CornerNetRunsOnTheScriptedEngine) {
  // The script is state shared between tests, so it is reset on entry and again at the end, which
  // also drops the answer function that refers to local data.
  znann::znann_script_reset();
  CornerNet cn;
  ASSERT_NE(cn.net, nullptr);
  std::vector<uint64_t> stage(kDmcnnStageBytes / 8);
  DmcnnHandle h{};
  int64_t bytes = 0;
  ASSERT_EQ(dmcnn_layout(&h, reinterpret_cast<uint8_t*>(stage.data()), &bytes), 0);
  std::vector<uint8_t> pix(200 * 200);
  // A varied pattern instead of a flat image; a sampled pixel in the patch centre is then checked
  // to be nonzero.
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = (uint8_t)((i * 7) % 251);
  CodeRecgImage img{};
  img.format = 1, img.width = img.height = img.stride[0] = 200, img.plane[0] = pix.data();
  CodeRecgCandidate c{};
  const Code2dPoint q[4] = {{60, 60}, {140, 62}, {138, 140}, {62, 138}};
  for (int k = 0; k < 4; ++k) c.refined[k] = q[k];
  c.module_2d = 50;
  ASSERT_EQ(dmcnn_estimate_size(&c, &h, nullptr), 0);
  std::vector<uint8_t> out(160 * 160, 9);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};

  // refuse makes the engine reject the call; want is the status expected from the whole path, with
  // the engine's refusal code passed through unchanged.
  struct Case {
    std::vector<float> values;
    int32_t refuse;
    int32_t want;
  };
  const Case cases[] = {
      {{0.5f, 0, 0, 0, 0.5f, 0, 99}, 0, 0},  // the first six values are the map
      {{0, 0, 0, 0, 0, 0}, 0, -1},           // singular
      {{0.5f, 0, 0, 0}, 0, -1},              // too few values
      {{0.5f, 0, 0, 0, 0.5f, 0}, 1, (int32_t)0x80000031},
  };
  for (const auto& cs : cases) {
    // Only model 11 is refused, and -1 leaves the engine answering.
    znann::znann_script().refuse_model = cs.refuse ? 11 : -1;
    znann::znann_script().answer = [&](const znann::ScriptCall&) {
      znann::ScriptAnswer a;
      a.blobs = {cs.values};
      // The width tells the path how many values came back, so the four-value case is recognised
      // as too short for a map.
      a.width = (int32_t)cs.values.size();
      return a;
    };
    // Cleared for each case so that the count below covers one run; a refused call is recorded
    // too.
    znann::znann_script().calls.clear();
    EXPECT_EQ(dmcnn_rectify_small(&img, &c, out.data(), cn.net, &h, &trace), cs.want)
        << cs.values.size();
    ASSERT_EQ(znann::znann_script().calls.size(), 1u);
    const znann::ScriptCall& call = znann::znann_script().calls[0];
    EXPECT_EQ(call.model, 11);
    EXPECT_EQ(call.height, 256);
    EXPECT_EQ(call.width, 256);
    ASSERT_EQ(call.bytes.size(), 256u * 256u);
    EXPECT_EQ(call.bytes[0], 0);  // the cut sits centred in a zero patch
    EXPECT_NE(call.bytes[128 * 256 + 128], 0);
  }
  // The scripted engine must not have noted any fault over all cases, including the creation of
  // the model and net.
  EXPECT_TRUE(znann::znann_script().faults.empty());
  znann::znann_script_reset();
}
