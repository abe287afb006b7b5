// CNN Data Matrix module reader on the scripted engine: class maps made from
// the sample set's module matrices (turned, flipped, with wrong cells, in
// either labelling), the size list and the orientation rule as tables.
#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codereader/pipeline/dmcnn.h"
#include "codereader/pipeline/dmread.h"
#include "codereader/pipeline/recg_blocks.h"
#include "testkit/codegen_record.h"
#include "testkit/znann_script.h"

namespace {

// Checks how a Data Matrix symbol is read from a class map, with a scripted engine in place of
// real nets so that the map is exactly what the test chose. build() draws a sample's known matrix
// twice, as class planes and as the matching gray picture. answer_with() hands the planes to the
// shared script, and dmread_candidate() gets them back when it runs its net on the picture. Tests
// that look at the script's calls, nets or faults reset it first, because its state outlives a
// test. A Reader must live through the calls, since it holds the memory of models and nets.
const std::string kSet = zrk_test::codegen_samples_dir();

// Returns `size` bytes at a multiple of 128, backed by a new vector in `keep`. The 17 spare words
// are 136 bytes: at most 120 go to alignment, as the data starts on an 8-byte boundary, and the
// other 16 cover the up to 7 bytes lost in size / 8. Size 100 gives 29 words or 232 bytes, and 120
// + 100 still fit. Earlier blocks stay put when `keep` grows, because moving a vector keeps its
// buffer.
void* aligned_block(std::vector<std::vector<uint64_t>>& keep, uint64_t size) {
  keep.emplace_back(size / 8 + 17);
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(keep.back().data()) + 127) &
                                 ~(uintptr_t)127);
}

// Models 12 and 14 and the reader in its blocks.
struct Reader {
  std::vector<std::vector<uint8_t>> model_bytes;
  // Backs the models and the reader's blocks. Members are destroyed after the destructor body, so
  // the releases there still find this memory.
  std::vector<std::vector<uint64_t>> keep;
  void* models[2] = {nullptr, nullptr};
  void* contexts[2] = {nullptr, nullptr};
  DmreadHandle* reader = nullptr;
  // 160 and 320 are the picture sides of the two scene sizes, 40 and 80 cells at 4 pixels a cell.
  // The last value matches the 8 passed to dmread_candidate(); a call with 7 is refused with -26.
  DmreadSetup setup{160, 160, 320, 320, 8};
  // Uses EXPECT because gtest's ASSERT returns from the function and cannot stand in a
  // constructor. A failed step therefore leaves a half-built object, which is why the sample test
  // checks `reader` before using it.
  explicit Reader(uint32_t mask = kRecgDm) {
    const int32_t numbers[2] = {12, 14};
    for (int k = 0; k < 2; ++k) {
      model_bytes.push_back(znann::znann_model_bytes(numbers[k]));
      ZNANN_MODEL_PARAM mp{};
      mp.size = (uint32_t)model_bytes.back().size();
      mp.data = model_bytes.back().data();
      mp.model_type = 1;
      mem_tab tab[8] = {};
      // The first call fills in the sizes, the loop below supplies a block for each non-empty
      // entry, and the model is then built inside those blocks.
      EXPECT_EQ(ZNANN_GetModelMemSize(&mp, tab), 1);
      for (auto& e : tab)
        if (e.size > 0) e.base = aligned_block(keep, e.size);
      EXPECT_EQ(ZNANN_CreateModel(&mp, tab, &models[k]), 1);
    }
    // The order matters: measure and dmread_mem_size() collect the needs in `b`, finish turns them
    // into table entries, and carve can split the entries into blocks only once they have base
    // addresses. dmread_create() then takes its memory from `b`.
    RecgBlocks b;
    recg_blocks_measure(&b);
    EXPECT_EQ(dmread_mem_size(&setup, mask, models, contexts, &b), 0);
    CodeRecgMemTab mt{};
    EXPECT_EQ(recg_blocks_finish(&b, &mt), 0);
    for (auto& e : mt.entry)
      if (e.size > 0) e.base = aligned_block(keep, e.size);
    EXPECT_EQ(recg_blocks_carve(&mt, &b), 0);
    EXPECT_EQ(dmread_create(&setup, mask, models, contexts, &b, &reader), 0);
  }
  // The reader goes first, while the models its nets were created from still exist.
  ~Reader() {
    dmread_release(reader);
    for (void* m : models)
      if (m != nullptr) ZNANN_ReleaseModel(m);
  }
};

struct Symbol {
  zrk_test::CodeTruth truth;
  int32_t index = -1;  // 0-based size index
};

// Skips the heading line of the table, then keeps records whose path starts with the folder and a
// slash; the slash stops a longer folder name with the same start from matching. A record whose
// rows and columns match no entry of dmcnn_size_of() is dropped, so index is never -1 in the
// result.
std::vector<Symbol> symbols_of(const char* folder) {
  std::vector<Symbol> out;
  std::ifstream in(kSet + "/expected.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    Symbol s;
    if (!zrk_test::codegen_parse_record(line, &s.truth) ||
        s.truth.file.compare(0, strlen(folder) + 1, std::string(folder) + "/") != 0)
      continue;
    for (int32_t i = 0; i < kDmcnnSizes; ++i) {
      int32_t r = 0, c = 0;
      dmcnn_size_of(i, &r, &c);
      if (r == s.truth.symbol.matrix.rows && c == s.truth.symbol.matrix.cols) s.index = i;
    }
    if (s.index >= 0) out.push_back(s);
  }
  return out;
}

// Module value at (r, c) after turning the matrix by `turn` quarter turns clockwise.
int module_at(const zrk_test::CodeMatrix& m, int turn, int r, int c) {
  const int n = m.rows;
  switch (turn & 3) {
    case 0: return m.at(r, c);
    case 1: return m.at(n - 1 - c, r);
    case 2: return m.at(n - 1 - r, n - 1 - c);
    default: return m.at(c, n - 1 - r);
  }
}

struct Scene {
  int cells = 40, channels = 3, turn = 0, flips = 0;
  bool complement = false;  // class 1 marks light modules
  std::vector<float> planes;
  std::vector<uint8_t> image;  // cells x 4 square, dark modules 40, light 220
};

// Centres the matrix in the map: 10 rows in 40 cells give off = 15 and cover cells 15 to 24. Cells
// around it count as light, in planes and picture alike. The seed fixes which cells are wrong, so
// a failure can be repeated.
void build(Scene& s, const zrk_test::CodeMatrix& m, uint32_t seed) {
  const int n = s.cells, side = 4 * n;
  s.planes.assign((size_t)s.channels * n * n, 0.0f);
  s.image.assign((size_t)side * side, 220);
  const int off = (n - m.rows) / 2;
  std::mt19937 rng(seed);
  std::vector<int> flip(m.rows * m.cols, 0);
  for (int f = 0; f < s.flips; ++f) {
    // Data cells only: the border stays, so the orientation is found.
    const int r = 1 + (int)(rng() % (m.rows - 2)), c = 1 + (int)(rng() % (m.cols - 2));
    // Sets the mark instead of toggling it, so a position drawn twice still gives a wrong cell.
    // `flips` is thus an upper bound, and at least one cell is wrong when it is above 0. Positions
    // are those of the turned matrix.
    flip[r * m.cols + c] = 1;
  }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int dark = 0;
      const int r = y - off, c = x - off;
      if (r >= 0 && r < m.rows && c >= 0 && c < m.cols)
        dark = module_at(m, s.turn, r, c) ^ flip[r * m.cols + c];
      const int cls = s.complement ? 1 - dark : dark;
      // The marked class gets 0.9 in plane 0 or 1. With 3 or 5 channels the last plane is 2 or 4,
      // so the 0.1 below never adds to these two and cannot win the cell.
      s.planes[(size_t)cls * n * n + y * n + x] = 0.9f;
      s.planes[(size_t)(s.channels - 1) * n * n + y * n + x] += 0.1f;  // a weaker extra class
      for (int py = 0; py < 4; ++py)
        for (int px = 0; px < 4; ++px)
          s.image[(size_t)(4 * y + py) * side + 4 * x + px] = dark ? 40 : 220;
    }
}

// The lambda holds its own copy of the planes, so the script can go on answering after the scene
// has changed or gone. A later call replaces the answer.
void answer_with(const Scene& s) {
  const std::vector<float> planes = s.planes;
  const int width = s.cells;
  znann::znann_script().answer = [planes, width](const znann::ScriptCall&) {
    znann::ScriptAnswer a;
    a.blobs = {planes};
    a.width = width;
    return a;
  };
}

}  // namespace

TEST(DmreadTables, SizeListsAndOrientation) {
  struct ListCase {
    int32_t s;
    std::vector<int32_t> want;
  };
  // The estimate comes first, then its neighbours at distance 1 and 2, the smaller before the
  // larger. Neighbours outside the runs 0 to 14 and 24 to 29 are left out, so 13 gives 13, 12, 14,
  // 11. Estimates 24 and 26 also try 0, 1 and 2 at the end, while an estimate outside both runs
  // gives an empty list.
  const ListCase lists[] = {
      {0, {0, 1, 2}},           {1, {1, 0, 2, 3}},          {2, {2, 1, 3, 0, 4}},
      {7, {7, 6, 8, 5, 9}},     {12, {12, 11, 13, 10, 14}}, {13, {13, 12, 14, 11}},
      {14, {14, 13, 12}},       {15, {}},                   {23, {}},
      {24, {24, 25, 26, 0, 1, 2}}, {25, {25, 24, 26, 27}}, {26, {26, 25, 27, 24, 28, 0, 1, 2}},
      {27, {27, 26, 28, 25, 29}}, {28, {28, 27, 29, 26}}, {29, {29, 28, 27}}, {-1, {}}, {30, {}},
  };
  for (const auto& c : lists) {
    int32_t got[kDmreadMaxSizes];
    const int32_t n = dmread_size_list(c.s, got);
    EXPECT_EQ(std::vector<int32_t>(got, got + n), c.want) << c.s;
  }

  // A rectangle with its solid borders left and bottom, alternating top and right.
  const int R = 8, C = 18;
  std::vector<uint8_t> std_m(R * C);
  std::mt19937 rng(5);
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      uint8_t v = (uint8_t)(rng() & 1);
      // The order of these tests settles the corners. At (7, 17) the solid bottom wins and gives
      // 1, where the right column would give 0; at (0, 17) the top row wins and gives 0, where the
      // right column would give 1.
      if (c == 0 || r == R - 1) v = 1;
      else if (r == 0) v = (uint8_t)((c & 1) == 0);
      else if (c == C - 1) v = (uint8_t)((r & 1) == 0);
      std_m[r * C + c] = v;
    }
  struct RectCase {
    const char* name;
    bool flip_lr, flip_tb;
  };
  // The two flips cover the four ways to place the solid borders without swapping rows and
  // columns. Each input has to come back as the same standard matrix, mirrored ones included.
  const RectCase rects[] = {{"as is", false, false}, {"mirrored", true, false},
                            {"upside down", false, true}, {"turned half", true, true}};
  for (const auto& rc : rects) {
    std::vector<uint8_t> in(R * C), out(R * C);
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c)
        in[r * C + c] = std_m[(rc.flip_tb ? R - 1 - r : r) * C + (rc.flip_lr ? C - 1 - c : c)];
    dmread_orient(in.data(), R, C, out.data());
    EXPECT_EQ(out, std_m) << rc.name;
  }
}

TEST(DmreadCandidate, SampleMatricesDecodeFromClassMaps) {
  znann::znann_script_reset();
  const std::vector<Symbol> syms = symbols_of("nominal/datamatrix");
  ASSERT_FALSE(syms.empty());
  Reader rd;
  ASSERT_NE(rd.reader, nullptr);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  struct Case {
    const char* name;
    bool big;
    int turn, flips;
    bool complement;
    int size_shift;  // estimated size index minus the true one
    int32_t polarity;
  };
  // The size shifts rely on the size list: with a true index of 3 and an estimate of 2, the list
  // 2, 1, 3 reaches the right size at its third try.
  const Case cases[] = {
      {"upright", false, 0, 0, false, 0, 1},       {"quarter turn", false, 1, 0, false, 0, 1},
      {"half turn", false, 2, 0, false, 0, 1},     {"three quarters", false, 3, 0, false, 0, 1},
      {"wrong cells", false, 0, 3, false, 0, 1},   {"other labels", false, 2, 0, true, 0, 0},
      {"estimate one smaller", false, 0, 0, false, -1, 1},
      {"estimate one larger", true, 1, 2, false, 1, 1},
      {"large map", true, 3, 0, true, 0, 0},
  };
  for (const auto& cs : cases) {
    int reads = 0, total = 0;
    for (const Symbol& s : syms) {
      Scene sc;
      sc.cells = cs.big ? 80 : 40;
      sc.channels = cs.big ? 5 : 3;
      sc.turn = cs.turn;
      sc.flips = cs.flips;
      sc.complement = cs.complement;
      build(sc, s.truth.symbol.matrix, (uint32_t)total + 1);
      answer_with(sc);
      CodeRecgCandidate c{};
      // Index 0 has no smaller neighbour, so the estimate stays at 0 there.
      c.size_index = std::max(0, s.index + cs.size_shift);
      c.refined[0] = {10, 10};
      c.refined[1] = {40, 0};
      // Cleared for each candidate, so that the count below proves one net run even when several
      // sizes are tried on its map.
      znann::znann_script().calls.clear();
      DmreadOutput out;
      const int32_t side = 4 * sc.cells;
      ASSERT_EQ(dmread_candidate(sc.image.data(), side, side, &c, 8, &out, rd.reader, &trace), 0);
      ASSERT_EQ(znann::znann_script().calls.size(), 1u);
      EXPECT_EQ(znann::znann_script().calls[0].model, cs.big ? 14 : 12);
      EXPECT_EQ(znann::znann_script().calls[0].width, side);
      EXPECT_EQ(out.kind, 129);
      ++total;
      // A failed read is skipped here and shows up in the count after the loop, so the other
      // symbols are still tried.
      if (out.status != 1) continue;
      ++reads;
      EXPECT_EQ(std::string(out.text, (size_t)out.length), s.truth.text) << cs.name;
      EXPECT_EQ(out.text[out.length], 0);
      // The output counts sizes from 1, the candidate and the tables from 0.
      EXPECT_EQ(out.size_index, s.index + 1) << cs.name;
      EXPECT_EQ(out.polarity, cs.polarity) << cs.name;
      // 30 to the right and 10 up gives atan(10 / 30) = 18.4 degrees; y grows downwards, so going
      // up counts as positive.
      EXPECT_EQ(out.angle, 18);  // (10, 10) to (40, 0)
      if (cs.flips > 0) {
        EXPECT_GT(out.errors, 0) << cs.name;
      }
    }
    EXPECT_EQ(reads, total) << cs.name;
    EXPECT_EQ(total, (int)syms.size());
  }
  EXPECT_TRUE(znann::znann_script().faults.empty());
}

TEST(DmreadCandidate, RefusalsChecksAndWithheldMaps) {
  znann::znann_script_reset();
  const std::vector<Symbol> syms = symbols_of("nominal/datamatrix");
  ASSERT_FALSE(syms.empty());
  Reader rd;
  Scene sc;
  build(sc, syms[0].truth.symbol.matrix, 1);
  CodeRecgCandidate c{};
  c.size_index = syms[0].index;
  DmreadOutput out;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  // Withheld map (no blob) and a short blob: nothing found, no error.
  znann::znann_script().answer = [](const znann::ScriptCall&) { return znann::ScriptAnswer{}; };
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, rd.reader, &trace), 0);
  EXPECT_EQ(out.status, 0);
  znann::znann_script().answer = [](const znann::ScriptCall&) {
    znann::ScriptAnswer a;
    // Two planes of 40 x 40 are 3200 values, fewer than the 4800 of the three-plane scene.
    a.blobs = {std::vector<float>(40 * 40 * 2, 1.0f)};
    a.width = 40;
    return a;
  };
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, rd.reader, &trace), 0);
  EXPECT_EQ(out.status, 0);
  answer_with(sc);
  znann::znann_script().refuse_model = 12;
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, rd.reader, &trace),
            (int32_t)0x80000031);
  // The refusal would otherwise stay in the shared script and hit the calls that follow.
  znann::znann_script().refuse_model = -1;
  // The too-large flag ends the candidate before any net runs.
  znann::znann_script().calls.clear();
  c.too_large = 1;
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, rd.reader, &trace), 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.kind, 129);
  EXPECT_TRUE(znann::znann_script().calls.empty());
  c.too_large = 0;
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 7, &out, rd.reader, &trace), -26);
  // sc.image holds 160 x 160 = 25600 bytes, less than the sizes claimed here and in the next call,
  // so both have to be refused before pixels are read.
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 200, &c, 8, &out, rd.reader, &trace), -26);
  EXPECT_EQ(dmread_candidate(sc.image.data(), 321, 100, &c, 8, &out, rd.reader, &trace), -26);
  EXPECT_EQ(dmread_candidate(nullptr, 160, 160, &c, 8, &out, rd.reader, &trace), -21);
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, nullptr, 8, &out, rd.reader, &trace), -21);
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, nullptr, rd.reader, &trace), -21);
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, nullptr, &trace), -21);
  // A size estimate past 52 x 52 tries nothing.
  answer_with(sc);
  // 16 lies between the two runs of the size list, so the list is empty and the result is "not
  // found", not an error.
  c.size_index = 16;
  EXPECT_EQ(dmread_candidate(sc.image.data(), 160, 160, &c, 8, &out, rd.reader, &trace), 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(znann::znann_script().faults.empty());
}

TEST(DmreadCandidate, NoNetsWithoutDataMatrixOrTheEnableBit) {
  znann::znann_script_reset();
  {
    // Set-up without the Data Matrix bit still succeeds, as the constructor's checks demand, but
    // it leaves both net pointers null and a read returns -21.
    Reader qr_only(kRecgQr);
    EXPECT_EQ(qr_only.reader->net[0], nullptr);
    EXPECT_EQ(qr_only.reader->net[1], nullptr);
    std::vector<uint8_t> img(160 * 160);
    CodeRecgCandidate c{};
    DmreadOutput out;
    EXPECT_EQ(dmread_candidate(img.data(), 160, 160, &c, 8, &out, qr_only.reader, nullptr), -21);
  }
  EXPECT_TRUE(znann::znann_script().nets_created.empty());
  EXPECT_EQ(znann::znann_script().live_nets, 0);
}

// Repeats the steps of Reader by hand, because the block table must be changed between finish and
// carve and the create call is meant to fail.
TEST(DmreadCandidate, AFailedCreateLeavesNoNet) {
  znann::znann_script_reset();
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::vector<uint64_t>> keep;
  void* models[2] = {nullptr, nullptr};
  void* contexts[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    bytes.push_back(znann::znann_model_bytes(k == 0 ? 12 : 14));
    ZNANN_MODEL_PARAM mp{};
    mp.size = (uint32_t)bytes.back().size();
    mp.data = bytes.back().data();
    mp.model_type = 1;
    mem_tab tab[8] = {};
    ASSERT_EQ(ZNANN_GetModelMemSize(&mp, tab), 1);
    for (auto& e : tab)
      if (e.size > 0) e.base = aligned_block(keep, e.size);
    ASSERT_EQ(ZNANN_CreateModel(&mp, tab, &models[k]), 1);
  }
  const DmreadSetup setup{160, 160, 320, 320, 8};
  RecgBlocks b;
  recg_blocks_measure(&b);
  ASSERT_EQ(dmread_mem_size(&setup, kRecgDm, models, contexts, &b), 0);
  CodeRecgMemTab mt{};
  ASSERT_EQ(recg_blocks_finish(&b, &mt), 0);
  // The second net's engine block no longer fits.
  mt.entry[0].size -= 128;
  for (auto& e : mt.entry)
    if (e.size > 0) e.base = aligned_block(keep, e.size);
  ASSERT_EQ(recg_blocks_carve(&mt, &b), 0);
  DmreadHandle* reader = nullptr;
  EXPECT_EQ(dmread_create(&setup, kRecgDm, models, contexts, &b, &reader), -22);
  EXPECT_EQ(znann::znann_script().nets_created.size(), 1u);  // the first was made, then released
  EXPECT_EQ(znann::znann_script().live_nets, 0);
  // No Reader exists here, so the models are released by hand after the nets are gone.
  for (void* m : models) ZNANN_ReleaseModel(m);
}
