// Rendered symbols through qr_decode_symbol on a one-cell grid, its retries on the resampled
// image, and the finder-edge sampling and corner search on exact resampled views.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "codereader/qr/qr_corners.h"
#include "codereader/qr/qr_decode_symbol.h"
#include "codereader/qr/qr_finder_edges.h"
#include "codereader/qr/qr_layout.h"
#include "codereader/qr/qr_retry.h"
#include "codereader/qr/qr_tables.h"
#include "codereader/qr/tests/qr_test_ref.h"
#include "testkit/codegen_render.h"

namespace {

// f points into this object's own arrays, so a copied Field would still use the tables of its
// source.
struct Field {
  uint8_t log[256];
  uint8_t exp[511];
  QrGfTables f{log, exp, 0};
  Field() { gf256_build_tables(&f, kGf256PolyQr); }
};

struct Look {
  const char* name;
  double angle, keystone, blur, noise;
  int dark, light;
};

const Look kLooks[] = {
    {"nominal", 0, 0, 0, 0, 20, 230},        {"rotation", 23, 0, 0, 0, 20, 230},
    {"perspective", 8, 0.18, 0, 0, 20, 230}, {"blur", 0, 0, 1.4, 0, 20, 230},
    {"noise", 0, 0, 0, 14, 20, 230},         {"low contrast", 5, 0, 0.6, 3, 105, 150},
};

// A rendered symbol with the true image positions of its module centres.
struct Scene {
  qr_ref::Symbol sym;
  std::string text;
  int format = 0;
  zrk_test::GrayImage grey;
  std::vector<uint8_t> binary;  // dark-set plane: 255 dark
  cv::Matx33d to_image;         // module (column, row) centre -> pixel
  Code2dPoint corners[4];       // corner-module centres, jittered, pixels
};

// Encodes the text, draws it in the middle of a square image, thresholds a dark plane and derives
// the corner points from the true quad. It takes the noise seed from rng first and then two jitter
// values for each corner, so a changed call order alters the later scenes of a test.
Scene render(const std::string& text, int version, QRecLevel level, const Look& look,
             double module_px, std::mt19937& rng) {
  Scene s;
  s.sym = qr_ref::encode({{QR_MODE_8, text}}, version, level);
  s.text = text;
  // qrencode picks the mask itself, so the format is read back from the finished matrix.
  s.format = qr_ref::format_word(s.sym);
  zrk_test::PlacedSymbol placed;
  placed.matrix.rows = placed.matrix.cols = s.sym.n;
  placed.matrix.dark = s.sym.dark;
  const double side = s.sym.n * module_px;
  // Leaves a margin for rotation: version 1 at 6 px per module has side 126 and an image of 201 +
  // 40 = 241 px.
  const int size = static_cast<int>(side * 1.6) + 40;
  placed.quad = zrk_test::codegen_quad(placed.matrix, (size - side) / 2, (size - side) / 2,
                                       module_px, look.angle, look.keystone);
  zrk_test::CodeScene scene;
  scene.width = scene.height = size;
  scene.dark = look.dark;
  scene.light = look.light;
  scene.blur = look.blur;
  scene.noise = look.noise;
  scene.seed = rng();
  scene.symbols.push_back(placed);
  s.grey = zrk_test::codegen_render(scene);
  s.binary.resize(s.grey.pixels.size());
  // Halfway between the two levels: 127 for the low contrast look (105 and 150), 125 for the
  // others.
  const int mid = (look.dark + look.light) / 2;
  for (size_t i = 0; i < s.binary.size(); ++i) s.binary[i] = s.grey.pixels[i] < mid ? 255 : 0;
  // Quad order of the renderer: TL, TR, BR, BL of the symbol's outer edges.
  const cv::Point2f mod[4] = {{0.f, 0.f}, {float(s.sym.n), 0.f}, {float(s.sym.n), float(s.sym.n)},
                              {0.f, float(s.sym.n)}};
  cv::Point2f img[4];
  for (int k = 0; k < 4; ++k) img[k] = {float(placed.quad.x[k]), float(placed.quad.y[k])};
  const cv::Mat h = cv::getPerspectiveTransform(mod, img);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s.to_image(r, c) = h.at<double>(r, c);
  // to_image works from the module edges, 0 to n, so the first and last centres lie at 0.5 and n -
  // 0.5.
  const double e = s.sym.n - 0.5;
  // Corners go TL, TR, BL, BR here, unlike the quad's TL, TR, BR, BL; one_cell lists its module
  // points in the same order.
  const double centres[4][2] = {{0.5, 0.5}, {e, 0.5}, {0.5, e}, {e, e}};
  std::uniform_real_distribution<double> jitter(-0.25 * module_px, 0.25 * module_px);
  for (int k = 0; k < 4; ++k) {
    const cv::Vec3d p = s.to_image * cv::Vec3d(centres[k][0], centres[k][1], 1);
    s.corners[k] = {static_cast<int32_t>(std::lround(p[0] / p[2] + jitter(rng))),
                    static_cast<int32_t>(std::lround(p[1] / p[2] + jitter(rng)))};
  }
  return s;
}

// One projective cell from module indices (first, second) to quarter pixels through the
// jittered corners; `columns_first` puts the symbol column in the first index.
QrRegionTransform one_cell(const Scene& s, bool columns_first) {
  // Module indices stand for centres here, so the far corner is n - 1, which is 20 for version 1.
  const float e = float(s.sym.n - 1);
  cv::Point2f mod[4] = {{0.f, 0.f}, {e, 0.f}, {0.f, e}, {e, e}};
  if (!columns_first)
    for (cv::Point2f& p : mod) std::swap(p.x, p.y);
  cv::Point2f img[4];
  // A pixel's centre lies two quarters past its left edge: x = 10 becomes 42.
  for (int k = 0; k < 4; ++k) img[k] = {4.f * s.corners[k].x + 2.f, 4.f * s.corners[k].y + 2.f};
  const cv::Mat h = cv::getPerspectiveTransform(mod, img);
  // Scales the matrix so that its last entry is 65536, which keeps a fraction in the other terms
  // when they are rounded to integers.
  const double scale = 65536.0 / h.at<double>(2, 2);
  QrRegionTransform t{};
  for (int k = 0; k < 9; ++k)
    t.w[k] = static_cast<int32_t>(std::lround(h.at<double>(k / 3, k % 3) * scale));
  return t;
}

// Owns the buffers for calls of the decoder. The grid and options point into the Frame itself and
// the region points at the image planes, so a Frame must stay where it was built, and the Scene
// and the sampled plane must outlive it.
struct Frame {
  std::vector<uint8_t> work;
  std::vector<uint32_t> mask;
  QrRegionTransform cell{};
  QrSamplingGrid grid{};
  Code2dPoint outline[4] = {};
  Code2dPoint second[4] = {};
  QrDecodeImage region{};
  QrDecodeOptions opt{};
  Field field;
  std::vector<uint8_t> text = std::vector<uint8_t>(8192, 0);

  Frame(const Scene& s, const uint8_t* sampled, int mode, int limit) {
    uint64_t size = 0;
    EXPECT_EQ(qr_decode_work_size(limit, &size), 0);
    work.resize(size);
    const int v = s.sym.version;
    // The function layout is symmetric about the main diagonal, so the same mask also serves the
    // transposed mode 1.
    mask = qr_ref::to_bits(qr_ref::iso_function_modules(v), s.sym.n);
    cell = one_cell(s, mode != 1);
    for (auto& p : grid.cells) p = &cell;
    grid.function_mask = mask.data();
    grid.ends[0] = s.sym.n;
    grid.regions = 1;
    grid.version = v;
    grid.format_a = grid.format_b = s.format;
    // Reading B sees the symbol transposed: its outline has the top-right and bottom-left
    // corners exchanged.
    for (int k = 0; k < 4; ++k) outline[k] = s.corners[k];
    if (mode == 1) std::swap(outline[1], outline[2]);
    // Copied after the swap, so both outlines have the corner order of the mode.
    for (int k = 0; k < 4; ++k) second[k] = outline[k];
    const int w = s.grey.width;
    region = QrDecodeImage{{sampled, s.grey.pixels.data(), sampled, s.grey.pixels.data()}, w, w,
                           s.grey.height, 0};
    opt = QrDecodeOptions{0, 0, limit, mode, {outline, second}, {0, 0}};
  }
  // Status of the call; the text in *out.
  int decode(std::string* out) {
    // A negative count, such as this starting value when the call sets none, is read as empty
    // text.
    int32_t count = -5;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    const int r = qr_decode_symbol(&region, &opt, &grid, &field.f, text.data(), &count,
                                   work.data(), &trace);
    out->assign(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(count < 0 ? 0 : count));
    return r;
  }
};

}  // namespace

// Every look, three versions and all three sampling modes, from the grid sampling.
TEST(QrDecodeSymbol, RenderingsThroughTheGrid) {
  std::mt19937 rng(124);
  for (const Look& look : kLooks)
    for (int v : {1, 5, 10}) {
      // look is a reference into kLooks, so the pointer difference is its index: the blur look at
      // version 5 encodes "grid3v5".
      const std::string text = "grid" + std::to_string(&look - kLooks) + "v" + std::to_string(v);
      const Scene s = render(text, v, QR_ECLEVEL_M, look, 6.0, rng);
      // qrencode raises the version when the text does not fit, and the case would then test
      // another size.
      ASSERT_EQ(s.sym.version, v);
      for (int mode = 0; mode < 3; ++mode) {
        Frame f(s, s.binary.data(), mode, 12);
        std::string out;
        // Status 0 also comes back with empty text when a request is declined, so only the text
        // comparison proves a decode.
        ASSERT_EQ(f.decode(&out), 0);
        EXPECT_EQ(out, text) << look.name << " v" << v << " mode " << mode;
      }
    }
}

// A plane with nothing to sample leaves the work to the retries on the grey image.
TEST(QrDecodeSymbol, RetriesReadWhatTheGridCannot) {
  std::mt19937 rng(123);
  for (const Look& look : kLooks)
    for (int v : {1, 4, 9}) {
      const std::string text = "retry" + std::to_string(&look - kLooks) + "v" + std::to_string(v);
      const Scene s = render(text, v, QR_ECLEVEL_Q, look, 5.0, rng);
      // Zero means light in the dark plane, so the grid finds no dark module.
      const std::vector<uint8_t> blank(s.binary.size(), 0);
      for (int mode = 0; mode < 3; ++mode) {
        Frame f(s, blank.data(), mode, 10);
        std::string out;
        ASSERT_EQ(f.decode(&out), 0);
        EXPECT_EQ(out, text) << look.name << " v" << v << " mode " << mode;
      }
    }
}

TEST(QrDecodeSymbol, DeclinedRequestsDecodeNothing) {
  std::mt19937 rng(5);
  const Scene s = render("declined", 15, QR_ECLEVEL_L, kLooks[0], 4.0, rng);
  const std::vector<uint8_t> blank(s.binary.size(), 0);
  struct Case {
    const char* what;
    void (*edit)(Frame&);
  };
  const Case cases[] = {
      {"version 15 without its grid: no retry", [](Frame&) {}},
      {"version above the limit", [](Frame& f) { f.grid.version = 16; f.opt.version_limit = 15; }},
      {"version 41", [](Frame& f) { f.grid.version = 41; }},
      {"no regions", [](Frame& f) { f.grid.regions = 0; }},
      {"seven regions", [](Frame& f) { f.grid.regions = 7; }},
      {"region of 63 columns", [](Frame& f) { f.region.width = 63; }},
  };
  for (const Case& c : cases) {
    // The limit of 16 admits version 15, so in the first, unedited case the version limit is not
    // what empties the text.
    Frame f(s, blank.data(), 0, 16);
    c.edit(f);
    std::string out = "x";
    EXPECT_EQ(f.decode(&out), 0) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
  // The same symbol decodes from its grid, and the argument check's status comes back.
  Frame ok(s, s.binary.data(), 0, 16);
  std::string out;
  EXPECT_EQ(ok.decode(&out), 0);
  EXPECT_EQ(out, "declined");
  // Changed only after the good decode, as ok is reused; a stride one below the width must give
  // -28.
  ok.region.stride = ok.region.width - 1;
  EXPECT_EQ(ok.decode(&out), -28);
  uint64_t size = 0;
  EXPECT_EQ(qr_decode_work_size(41, &size), -26);
  EXPECT_EQ(qr_decode_work_size(1, nullptr), -21);
  EXPECT_EQ(qr_decode_work_size(1, &size), 0);
  EXPECT_EQ(size, 406376u);
}
