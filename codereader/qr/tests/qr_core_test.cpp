// The codeword level on qrencode symbols: function mask, layout, argument check, and the
// module-matrix decodes over every version and level, both orientations, with damage.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codereader/qr/qr_decode_modules.h"
#include "codereader/qr/qr_layout.h"
#include "codereader/qr/qr_matrix.h"
#include "codereader/qr/qr_tables.h"
#include "codereader/qr/tests/qr_test_ref.h"

#include <zint.h>

namespace {

// Checks the QR codeword level against symbols made by qrencode and zint: function mask, work
// layout, mask patterns, argument check, module decoding and grid sampling. Decoder owns the work
// memory and the grid record; a test calls set_symbol with a symbol's version and format, then
// decode on the matrix from module_values. In between, damage can spoil a set number of codewords
// per block, so that error correction has work to do. A transposed matrix goes with reading b, an
// upright one with reading a.
struct Field {
  uint8_t log[256];
  uint8_t exp[511];
  // f holds the addresses of this object's own arrays, so a copied Field would still refer to the
  // arrays of its source.
  QrGfTables f{log, exp, 0};
  Field() { gf256_build_tables(&f, kGf256PolyQr); }
};

// Work memory laid for a version limit, with the grid record of one symbol.
struct Decoder {
  std::vector<uint8_t> mem;
  QrDecodeWork work{};
  std::vector<uint32_t> mask;
  QrSamplingGrid grid{};
  Field field;

  explicit Decoder(int limit) {
    uint64_t size = 0;
    EXPECT_EQ(qr_layout_decode(limit, &size, &work, nullptr), 0);
    // The first call, with a null base, yields the byte count; the second carves the blocks out of
    // mem. From then on work points into mem, so mem must not be resized and a Decoder must not be
    // copied.
    mem.resize(size);
    EXPECT_EQ(qr_layout_decode(limit, &size, &work, mem.data()), 0);
  }
  void set_symbol(int version, int format) {
    // grid.function_mask points at the storage of mask, so mask is rebuilt first and has to stay
    // unchanged while the grid is in use.
    mask = qr_ref::to_bits(qr_ref::iso_function_modules(version), 4 * version + 17);
    grid = QrSamplingGrid{};
    grid.function_mask = mask.data();
    grid.version = version;
    // Both copies get the same value, so readings a and b find the same level and mask: format 10
    // is level bits 1 with mask 2.
    grid.format_a = grid.format_b = format;
    grid.regions = 1;
  }
  // Status of the decode; the text in *out.
  int decode(const std::vector<int32_t>& modules, bool reading_b, std::string* out,
             uint32_t* last_trace = nullptr) {
    QrBlockPlan plan{};
    EXPECT_EQ(qr_block_plan(grid.version, reading_b ? grid.format_b : grid.format_a, &plan), 0);
    // The 0xEE fill shows up in the returned text if the reported length covers more bytes than
    // were written.
    std::vector<uint8_t> text(8192, 0xEE);
    QrDecodedText t{text.data(), 0};
    // Starting at 7 keeps a decoder that returns without setting the status from passing for
    // success (0) or failure (-1).
    int32_t status = 7;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    (reading_b ? qr_decode_modules_b : qr_decode_modules_a)(&plan, &grid, modules.data(), &work,
                                                           &field.f, &t, &status, &trace);
    if (last_trace) *last_trace = word;
    if (out) out->assign(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(t.length));
    return status;
  }
};

std::vector<int32_t> module_values(const qr_ref::Symbol& s, bool transposed) {
  // Module (r, c) lands at r * n + c, or at c * n + r when transposed: with n = 21, module (2, 5)
  // goes to 47 or to 107.
  std::vector<int32_t> m(static_cast<size_t>(s.n * s.n));
  for (int r = 0; r < s.n; ++r)
    for (int c = 0; c < s.n; ++c)
      m[static_cast<size_t>(transposed ? c * s.n + r : r * s.n + c)] = s.dark[static_cast<size_t>(r * s.n + c)];
  return m;
}

// Flips `per_block` codewords of every block (each by a random nonzero byte).
void damage(qr_ref::Symbol& s, int format, int per_block, std::mt19937& rng) {
  QrBlockPlan plan{};
  // A fatal assertion returns from this helper alone; the calling test carries on.
  ASSERT_EQ(qr_block_plan(s.version, format, &plan), 0);
  // Codewords of different blocks are interleaved in the stream. owner[k] names the block of
  // stream codeword k, which lets the damage be counted per block.
  const std::vector<int> owner =
      qr_ref::stream_blocks(plan.blocks, plan.short_length, plan.short_blocks, plan.ec_per_block);
  // where[i] is the (row, column) of stream bit i. Codeword cw takes bits cw * 8 to cw * 8 + 7,
  // highest bit first, so a flip of 0x81 inverts the first and last of its eight modules.
  const auto where = qr_ref::placement(qr_ref::iso_function_modules(s.version), s.n);
  for (int b = 0; b < plan.blocks; ++b) {
    std::vector<int> mine;
    for (size_t k = 0; k < owner.size(); ++k)
      if (owner[k] == b) mine.push_back(static_cast<int>(k));
    // Taking the front of a shuffled list gives distinct codewords, so the number of errors in the
    // block is exactly per_block. That number must not exceed the codewords in a block.
    std::shuffle(mine.begin(), mine.end(), rng);
    for (int e = 0; e < per_block; ++e) {
      const int cw = mine[static_cast<size_t>(e)];
      const int flip = 1 + static_cast<int>(rng() % 255);
      for (int bit = 0; bit < 8; ++bit)
        if (flip & (0x80 >> bit)) {
          const auto rc = where[static_cast<size_t>(cw * 8 + bit)];
          s.dark[static_cast<size_t>(rc.first * s.n + rc.second)] ^= 1;
        }
    }
  }
}

// The alphabet must not be empty, since its length is the divisor.
std::string random_text(std::mt19937& rng, const char* alphabet, size_t len) {
  const size_t a = strlen(alphabet);
  std::string t(len, ' ');
  for (char& c : t) c = alphabet[rng() % a];
  return t;
}

// The bytes may include 0, so such a text has to be handled by its length and not as a terminated
// string.
std::string random_bytes(std::mt19937& rng, size_t len) {
  std::string t(len, ' ');
  for (char& c : t) c = static_cast<char>(rng() & 0xFF);
  return t;
}

// The position in this array is the level index used by the tests and must agree with
// qr_level_index: L 0, M 1, Q 2, H 3.
const QRecLevel kLevels[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};

}  // namespace

TEST(QrFunctionMask, IsoLayoutMatchesTheEncoderAndIsSymmetric) {
  for (int v = 1; v <= 40; ++v) {
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "x"}}, v, QR_ECLEVEL_L);
    ASSERT_EQ(s.version, v);
    const std::vector<uint8_t> iso = qr_ref::iso_function_modules(v);
    ASSERT_EQ(iso, s.function) << "version " << v;
    int data = 0;
    for (int r = 0; r < s.n; ++r)
      for (int c = 0; c < s.n; ++c) {
        // Symmetry about the main diagonal is what lets one function mask serve both orientations.
        ASSERT_EQ(iso[static_cast<size_t>(r * s.n + c)], iso[static_cast<size_t>(c * s.n + r)]);
        data += !iso[static_cast<size_t>(r * s.n + c)];
      }
    int total = 0;
    qr_total_codewords(v, &total);
    // The division drops modules left after the last full codeword: version 1 has 208 data modules
    // for 26 codewords, version 2 has 359 for 44 codewords and 7 left over.
    EXPECT_EQ(total, data / 8) << "version " << v;
  }
}

TEST(QrLayout, SizesAndBlocks) {
  struct Case {
    int v;
    uint64_t size;
  } cases[] = {{1, 406376}, {40, 21063400}};
  for (const Case& c : cases) {
    QrDecodeWork w{};
    uint64_t size = 0;
    ASSERT_EQ(qr_layout_decode(c.v, &size, &w, nullptr), 0);
    EXPECT_EQ(size, c.size);
  }
  // Carved blocks are 8 bytes behind their gap, 128-aligned in size, in order, inside the base.
  std::vector<uint8_t> mem(406376);
  QrDecodeWork w{};
  uint64_t size = 0;
  ASSERT_EQ(qr_layout_decode(1, &size, &w, mem.data()), 0);
  for (int k = 0; k < kQrWorkBlockCount; ++k) {
    EXPECT_EQ(w.block[k], w.gap[k] + 8);
    if (k > 0) {
      // A gap takes 8 bytes and its block a multiple of 128, so neighbouring gaps leave remainder
      // 8 whatever the block's size.
      EXPECT_EQ((w.gap[k] - w.gap[k - 1]) % 128, 8);
    }
    EXPECT_LE(w.block[k] + w.size[k], mem.data() + mem.size());
  }
  // The recorded size is the requested byte count, not the rounded one: these 26 usable bytes
  // occupy a 128-byte block.
  EXPECT_EQ(w.size[kQrWorkCodewords], 26u);
  EXPECT_EQ(w.size[kQrWorkText], 41u);
  int32_t total = 0;
  qr_total_codewords(40, &total);
  EXPECT_EQ(total, 3706);
  EXPECT_EQ(qr_layout_decode(0, &size, &w, nullptr), -26);
  EXPECT_EQ(qr_layout_decode(41, &size, &w, nullptr), -26);
  EXPECT_EQ(qr_layout_decode(1, nullptr, &w, nullptr), -21);
  // Totals beyond the signed 64-bit range are refused.
  struct Blocks {
    std::vector<uint64_t> sizes;
    int status;
    uint64_t total;
  };
  const uint64_t big = static_cast<uint64_t>(INT64_MAX);
  // Rounding to 128 has to count towards the limit. big - 10 is 2^63 - 11 and rounds up to 2^63,
  // one above INT64_MAX; two halves of 2^62 - 1 become 2^62 each and sum to 2^63, and the four
  // quarters reach the same total. UINT64_MAX has no multiple of 128 above it in 64 bits. The
  // passing row gives 544.
  const Blocks blocks[] = {{{1, 128, 129}, 0, 3 * 8 + 128 + 128 + 256 + 8},
                           {{big - 10}, -22, 0},
                           {{big / 2, big / 2}, -22, 0},
                           {{big / 4, big / 4, big / 4, big / 4}, -22, 0},
                           {{UINT64_MAX}, -22, 0}};
  for (const Blocks& b : blocks) {
    uint64_t total = 0;
    EXPECT_EQ(qr_layout_blocks(b.sizes.data(), static_cast<int32_t>(b.sizes.size()), &total, &w,
                               nullptr),
              b.status);
    if (b.status == 0) {
      EXPECT_EQ(total, b.total);
    }
  }
}

TEST(QrMaskPattern, OrientationAndWholeWords) {
  const int n = 45;  // two words per row
  for (int mask = 0; mask < 8; ++mask) {
    std::vector<uint32_t> bits(2 * n);
    // 0x18 sets both level bits above the mask number, so this passes only if the fill uses the
    // low three bits alone.
    qr_fill_mask_pattern(n, mask | 0x18, bits.data());
    bool symmetric = true;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Matrix rows are symbol columns: a is the module at symbol row i, column j, and b is its
        // mirror image across the diagonal.
        const bool a = (bits[static_cast<size_t>(j * 2 + i / 32)] >> (i % 32)) & 1;
        const bool b = (bits[static_cast<size_t>(i * 2 + j / 32)] >> (j % 32)) & 1;
        symmetric = symmetric && a == b;
      }
    // Pattern 1 depends on the row, 2 on the column and 4 on row pairs against column triples, so
    // these change when rows and columns swap. The other five do not and could not reveal a
    // swapped orientation.
    EXPECT_EQ(symmetric, !(mask == 1 || mask == 2 || mask == 4)) << "mask " << mask;
    // Bits past n continue the pattern: pattern 1 sets every even symbol row.
    if (mask == 1) {
      EXPECT_EQ(bits[1], 0x55555555u);
    }
  }
}

TEST(QrCheckDecodeArgs, Table) {
  uint8_t img[4] = {};
  Code2dPoint corners[2][4] = {};
  uint8_t lg[256], ex[511];
  QrGfTables tables{lg, ex, 0};
  uint32_t maskw = 0;
  QrRegionTransform cell{};
  uint8_t text[4];
  int32_t len = 0;
  uint8_t work[8];
  struct Case {
    const char* what;
    // The edits are lambdas without captures, converted to plain function pointers, so they reach
    // the records through these parameters and not through the test's locals.
    void (*edit)(QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&);
    int status;
    uint32_t trace;
  };
  // The trace word tells how far the check got: 141013 after a pass, a smaller number after a
  // failure, and 0 for the null corner set, which is refused before any number is written.
  const Case cases[] = {
      {"valid", [](QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) {}, 0, 141013},
      {"corner set", [](QrDecodeImage&, QrDecodeOptions& o, QrSamplingGrid&, QrGfTables&) { o.corners[1] = nullptr; }, -21, 0},
      {"second image", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.image[1] = nullptr; }, -21, 141001},
      {"selector 2", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.selector = 2; }, -26, 141003},
      {"selector 1 without fourth", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.selector = 1; i.image[3] = nullptr; }, -21, 141003},
      {"selector 1", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.selector = 1; }, 0, 141013},
      {"exp table", [](QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid&, QrGfTables& t) { t.exp = nullptr; }, -21, 141005},
      {"stride = width", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.stride = i.width; }, 0, 141013},
      {"stride < width", [](QrDecodeImage& i, QrDecodeOptions&, QrSamplingGrid&, QrGfTables&) { i.stride = i.width - 1; }, -28, 141006},
      {"limit 0", [](QrDecodeImage&, QrDecodeOptions& o, QrSamplingGrid&, QrGfTables&) { o.version_limit = 0; }, -26, 141007},
      {"limit 41", [](QrDecodeImage&, QrDecodeOptions& o, QrSamplingGrid&, QrGfTables&) { o.version_limit = 41; }, -26, 141007},
      {"mask", [](QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid& g, QrGfTables&) { g.function_mask = nullptr; }, -21, 141008},
      {"cells 3 and 4", [](QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid& g, QrGfTables&) { g.cells[2] = g.cells[3] = nullptr; }, -21, 141010},
      {"cell 4 only", [](QrDecodeImage&, QrDecodeOptions&, QrSamplingGrid& g, QrGfTables&) { g.cells[3] = nullptr; }, 0, 141013},
      {"flag a 2", [](QrDecodeImage&, QrDecodeOptions& o, QrSamplingGrid&, QrGfTables&) { o.flag_a = 2; }, -26, 141012},
  };
  for (const Case& c : cases) {
    // Records are rebuilt for each case so that one edit does not leak into the next. For the same
    // reason t is a copy: clearing its exp pointer leaves tables intact.
    QrDecodeImage image{{img, img + 1, img + 2, img + 3}, 100, 100, 100, 0};
    QrDecodeOptions opt{0, 0, 40, 0, {corners[0], corners[1]}, {0, 0}};
    QrSamplingGrid grid{};
    for (auto& p : grid.cells) p = &cell;
    grid.function_mask = &maskw;
    QrGfTables t = tables;
    c.edit(image, opt, grid, t);
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    EXPECT_EQ(qr_check_decode_args(&image, &opt, &grid, &t, text, &len, work, &trace), c.status)
        << c.what;
    EXPECT_EQ(word, c.trace) << c.what;
  }
  // Missing records, holder or text: -21.
  QrDecodeImage image{{img, img, img, img}, 100, 100, 100, 0};
  QrDecodeOptions opt{0, 0, 40, 0, {corners[0], corners[1]}, {0, 0}};
  QrSamplingGrid grid{};
  // Cells 1, 3 and 5 stay null, and the last call of this test must still pass.
  grid.cells[0] = &cell;
  grid.cells[2] = &cell;
  grid.cells[4] = &cell;
  grid.function_mask = &maskw;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word}, empty{nullptr};
  EXPECT_EQ(qr_check_decode_args(nullptr, &opt, &grid, &tables, text, &len, work, &trace), -21);
  EXPECT_EQ(qr_check_decode_args(&image, &opt, &grid, &tables, text, &len, work, &empty), -21);
  EXPECT_EQ(qr_check_decode_args(&image, &opt, &grid, &tables, text, &len, work, nullptr), -21);
  // The three calls above fail before a number is written, even the first, which has a usable
  // trace but no image.
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(qr_check_decode_args(&image, &opt, &grid, &tables, nullptr, &len, work, &trace), -21);
  EXPECT_EQ(word, 141000u);
  EXPECT_EQ(qr_check_decode_args(&image, &opt, &grid, &tables, text, &len, work, &trace), 0);
}

// Every version and level, numeric, alphanumeric, byte, mixed and ECI texts, read in both
// orientations, each block carrying as many bad codewords as it can correct.
TEST(QrDecodeModules, EveryVersionLevelAndModeWithDamage) {
  // The fixed seed repeats the same texts on each run. The order std::shuffle produces is left to
  // the standard library, so the damaged positions can differ between toolchains.
  std::mt19937 rng(35);
  Decoder dec(40);
  for (int v = 1; v <= 40; ++v) {
    for (int l = 0; l < 4; ++l) {
      QrBlockPlan plan{};
      // These are format words with mask 0: the level bits of L, M, Q and H are 1, 0, 3 and 2,
      // which gives 8, 0, 24 and 16.
      qr_block_plan(v, l == 0 ? 8 : l == 1 ? 0 : l == 2 ? 24 : 16, &plan);
      int total = 0;
      qr_total_codewords(v, &total);
      // 48 bits stay free for segment headers; a single numeric, alphanumeric or byte header takes
      // at most 4 + 16. Version 1-L has 26 - 7 = 19 data codewords, so 152 - 48 = 104 bits remain:
      // up to 31 digits, 18 characters or 11 bytes.
      const int data_bits = (total - plan.blocks * plan.ec_per_block) * 8 - 48;
      // Texts stay below the decoder's 4096-byte limit.
      const size_t digits =
          static_cast<size_t>(1 + rng() % static_cast<unsigned>(std::min(data_bits * 3 / 10, 4095)));
      const size_t chars =
          static_cast<size_t>(1 + rng() % static_cast<unsigned>(std::min(data_bits * 2 / 11, 4095)));
      // No cap is needed here, since the 2956 data codewords of version 40-L allow at most 2948
      // bytes. The divisor stays above 0 as well: version 1-H has 9 data codewords, 24 bits
      // remain, and 24 / 8 - 2 = 1.
      const size_t bytes = static_cast<size_t>(1 + rng() % static_cast<unsigned>(data_bits / 8 - 2));
      const std::string num = random_text(rng, "0123456789", digits);
      const std::string an = random_text(rng, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:", chars);
      const std::string by = random_bytes(rng, bytes);
      const std::string tail = random_text(rng, "abcdefghij", bytes / 3 + 1);
      struct Input {
        std::vector<qr_ref::Segment> segs;
        std::string text;
      };
      // The mixed input takes about a quarter of each length so that three headers still fit. In
      // version 1-H, 7 digits, 4 characters and 1 byte shrink to 2, 1 and 1, which cost 21 + 19 +
      // 20 = 60 of 72 bits. The ECI designator adds nothing to the expected text.
      const Input inputs[] = {
          {{{QR_MODE_NUM, num}}, num},
          {{{QR_MODE_AN, an}}, an},
          {{{QR_MODE_8, by}}, by},
          {{{QR_MODE_NUM, num.substr(0, (digits + 3) / 4)}, {QR_MODE_AN, an.substr(0, (chars + 3) / 4)},
            {QR_MODE_8, tail.substr(0, bytes / 4 + 1)}},
           num.substr(0, (digits + 3) / 4) + an.substr(0, (chars + 3) / 4) + tail.substr(0, bytes / 4 + 1)},
          {{{QR_MODE_ECI, "", 26}, {QR_MODE_8, tail}}, tail},
      };
      for (const Input& in : inputs) {
        qr_ref::Symbol s = qr_ref::encode(in.segs, v, kLevels[l]);
        // The plan and the text lengths were worked out for version v, so a symbol of another
        // version would make the damage count meaningless.
        ASSERT_EQ(s.version, v) << "level " << l << " input " << (&in - inputs) << " text "
                                << in.text.size();
        // The encoder is given no mask number, so the format is taken from the finished symbol,
        // before the damage.
        const int format = qr_ref::format_word(s);
        ASSERT_GE(format, 0);
        ASSERT_EQ(qr_level_index(format), l);
        dec.set_symbol(v, format);
        // The half rounds down: 17 check codewords allow 8 bad ones, 7 allow 3. Both orientations
        // then read this same damaged symbol.
        damage(s, format, plan.ec_per_block / 2, rng);
        for (int orient = 0; orient < 2; ++orient) {
          std::string out;
          ASSERT_EQ(dec.decode(module_values(s, orient == 1), orient == 1, &out), 0)
              << "v " << v << " level " << l << " orient " << orient << " input " << (&in - inputs);
          ASSERT_EQ(out, in.text) << "v " << v << " level " << l;
        }
      }
    }
  }
}

TEST(QrDecodeModules, UnsupportedSegmentsAndBadBlocksFailCleanly) {
  Decoder dec(10);
  std::vector<qr_ref::Symbol> refused;
  // Kanji: two Shift-JIS characters.
  refused.push_back(qr_ref::encode({{QR_MODE_KANJI, "\x93\x5F\x88\xEA"}}, 2, QR_ECLEVEL_M));
  // Structured append: the first symbol of a split text.
  QRcode_List* list = QRcode_encodeString8bitStructured(
      "structured append splits this text over several symbols of version one", 1,
      QR_ECLEVEL_H);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(QRcode_List_size(list), 1);
  QRcode* first = list->code;
  // QRcode_List_free also frees the symbols still attached to the list, so the entry gives up the
  // one that is passed to from_qrcode.
  list->code = nullptr;
  refused.push_back(qr_ref::from_qrcode(first));
  QRcode_List_free(list);
  for (const qr_ref::Symbol& s : refused) {
    ASSERT_GT(s.version, 0);
    const int format = qr_ref::format_word(s);
    dec.set_symbol(s.version, format);
    // decode replaces this with as many bytes as the decoder reports, so an empty string
    // afterwards proves that a refused symbol has length 0 and yields no partial text.
    std::string out = "untouched";
    uint32_t word = 0;
    EXPECT_EQ(dec.decode(module_values(s, false), false, &out, &word), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(word, 142105u);
  }
  // One codeword too many in a block of version 1-H (17 check codewords): the block fails.
  std::mt19937 rng(7);
  qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "block failure"}}, 1, QR_ECLEVEL_L);
  const int format = qr_ref::format_word(s);
  damage(s, format, 4, rng);  // e = 7 corrects 3
  dec.set_symbol(1, format);
  uint32_t word = 0;
  EXPECT_EQ(dec.decode(module_values(s, false), false, nullptr, &word), -1);
  // A symbol beyond the version the work was laid for is refused, not read.
  qr_ref::Symbol big = qr_ref::encode({{QR_MODE_8, "big"}}, 11, QR_ECLEVEL_L);
  // set_symbol changes the grid record but not the work blocks, which remain laid for version 10.
  dec.set_symbol(11, qr_ref::format_word(big));
  EXPECT_EQ(dec.decode(module_values(big, false), false, nullptr), -1);
}

// ECI symbols made by zint (binary input, so the bytes after the designator are the text):
// one-, two- and three-byte designators, both orientations.
TEST(QrDecodeModules, ZintEciSymbols) {
  struct Case {
    int eci, version, level;
    std::string bytes;
  };
  // A designator takes one byte up to 127, two up to 16383 and three above that. The explicit
  // string length keeps the zero byte from ending the raw text early.
  const Case cases[] = {
      {3, 2, 1, "caf\xE9 cr\xE8me"},
      {26, 5, 3, "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC"},
      {899, 8, 2, std::string("raw\x00\xFF bytes", 10)},
      {20000, 12, 0, "designator of three bytes"},
  };
  Decoder dec(12);
  for (const Case& c : cases) {
    zint_symbol* z = ZBarcode_Create();
    ASSERT_NE(z, nullptr);
    z->symbology = BARCODE_QRCODE;
    z->input_mode = DATA_MODE;
    z->eci = c.eci;
    // zint numbers the levels from 1 (L) to 4 (H), one above the index used here.
    z->option_1 = c.level + 1;
    z->option_2 = c.version;
    const int err = ZBarcode_Encode(z, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                    static_cast<int>(c.bytes.size()));
    // Codes below ZINT_ERROR are warnings, after which zint still delivers a symbol.
    ASSERT_LT(err, ZINT_ERROR) << z->errtxt;
    qr_ref::Symbol s;
    s.n = z->width;
    // Inverts the side length 4 * version + 17: 25 modules give version 2.
    s.version = (s.n - 17) / 4;
    ASSERT_EQ(s.version, c.version);
    s.dark.resize(static_cast<size_t>(s.n * s.n));
    // zint packs eight modules into a byte, lowest bit first: column 10 is bit 2 of byte 1.
    for (int r = 0; r < s.n; ++r)
      for (int col = 0; col < s.n; ++col)
        s.dark[static_cast<size_t>(r * s.n + col)] = (z->encoded_data[r][col >> 3] >> (col & 7)) & 1;
    // The modules had to be copied out first, because this frees encoded_data along with the
    // symbol.
    ZBarcode_Delete(z);
    const int format = qr_ref::format_word(s);
    ASSERT_GE(format, 0);
    EXPECT_EQ(qr_level_index(format), c.level);
    dec.set_symbol(s.version, format);
    for (int orient = 0; orient < 2; ++orient) {
      std::string out;
      ASSERT_EQ(dec.decode(module_values(s, orient == 1), orient == 1, &out), 0) << "eci " << c.eci;
      EXPECT_EQ(out, c.bytes) << "eci " << c.eci;
    }
  }
}

// Grid sampling edge cases: no regions leaves the bare mask pattern; a cell whose divisor is
// 0 everywhere reads the clamped far corner of the image; positions far outside are clamped.
TEST(QrSampleGrid, EmptyGridAndDegenerateCells) {
  const int v = 1, n = 21, w = 1;
  const std::vector<uint32_t> fmask = qr_ref::to_bits(qr_ref::iso_function_modules(v), n);
  std::vector<uint8_t> img(70 * 64, 0);
  img[63 * 70 + 63] = 255;  // only the bottom-right pixel is dark (stride 70, width 64)
  std::vector<uint32_t> mask_only(static_cast<size_t>(w * n)), out(mask_only.size());
  // Pattern 5 does not change when rows and columns swap, so one reference serves both samplers.
  qr_fill_mask_pattern(n, 5, mask_only.data());
  QrRegionTransform zero{};
  QrRegionTransform far{};
  // The other weights stay 0, so the position is the same for all modules: clamped to column 0 of
  // row 63, which is light.
  far.w[2] = -(1 << 30);  // X very negative: column 0
  far.w[5] = 1 << 30;     // Y very positive: last row
  far.w[8] = 1;
  QrSamplingGrid g{};
  // The cast is needed because the record's field is not const. The vector itself is, so the
  // samplers must not write through this pointer.
  g.function_mask = const_cast<uint32_t*>(fmask.data());
  // Region 0 covers modules 0 to 20, the whole side of version 1.
  g.ends[0] = n;
  g.version = v;
  struct Case {
    const char* what;
    int regions;
    QrRegionTransform* cell;
    bool all_flipped;
  };
  const Case cases[] = {{"no regions", 0, &zero, false},
                        {"divisor 0", 1, &zero, true},
                        {"outside, clamped to a light pixel", 1, &far, false}};
  for (const Case& c : cases) {
    g.regions = c.regions;
    g.cells[0] = c.cell;
    for (int reading = 0; reading < 2; ++reading) {
      (reading ? qr_sample_grid_a : qr_sample_grid_b)(img.data(), 70, {64, 64}, &g, n, 5,
                                                      out.data(), nullptr);
      for (int r = 0; r < n; ++r)
        for (int b = 0; b < n; ++b) {
          const bool function = (fmask[static_cast<size_t>(r)] >> b) & 1;
          // XOR with the bare pattern leaves what the image contributed: a dark sample flips a
          // data module, while a function module must keep its pattern bit whatever the image
          // shows.
          const uint32_t flipped = ((out[static_cast<size_t>(r)] ^ mask_only[static_cast<size_t>(r)]) >> b) & 1;
          ASSERT_EQ(flipped, (c.all_flipped && !function) ? 1u : 0u) << c.what;
        }
    }
  }
}
