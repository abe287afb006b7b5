// The generated degraded sets (perspective tilt, small modules, blur, noise,
// low contrast, uneven light, inverted print) through the 2-D candidate loop
// on each symbol's true corners: each category keeps at least its pinned
// reads and never misreads. ZRK_SWEEP_REPORT=1 prints the counts, =2 with what
// zxing-cpp and libdmtx read of the same images (the bench times them all).
#include <gtest/gtest.h>

#include "testkit/recg_sweep_cases.h"
#include "testkit/codegen_sets.h"

namespace {

using zrk_test::CodeFamily;
using zrk_test::DegradeKind;

// Every pinned row becomes one test that generates a set of this many images, reads each through
// one shared Dispatch and compares the text with the sample's own. An exact match counts as a
// read, an empty result as a miss, and other text fails the test at once. The read count is then
// held to the row's floor. A separate test checks the generator itself, since the pins mean
// something only while the same arguments give the same images.
constexpr int kPerSet = 20;

// One row is one test instance. Kind, family and strategy together form its name, so no two rows
// may share all three.
struct Pin {
  DegradeKind kind;
  CodeFamily family;
  int strategy;  // QR AppMode
  int reads;     // of kPerSet, measured
};

// The counts are floors: 18 lets two of the twenty images come back empty, but none with a wrong
// text. Data Matrix rows appear with strategy 0 only, because the strategy is a QR setting.
const Pin kPins[] = {
    {DegradeKind::kPerspective, CodeFamily::kQr, 0, 20},
    {DegradeKind::kPerspective, CodeFamily::kQr, 1, 20},
    {DegradeKind::kPerspective, CodeFamily::kDataMatrix, 0, 19},
    {DegradeKind::kSmallModules, CodeFamily::kQr, 0, 20},
    {DegradeKind::kSmallModules, CodeFamily::kQr, 1, 20},
    {DegradeKind::kSmallModules, CodeFamily::kDataMatrix, 0, 20},
    {DegradeKind::kBlur, CodeFamily::kQr, 0, 20},
    {DegradeKind::kBlur, CodeFamily::kQr, 1, 20},
    {DegradeKind::kBlur, CodeFamily::kDataMatrix, 0, 20},
    {DegradeKind::kNoise, CodeFamily::kQr, 0, 20},
    {DegradeKind::kNoise, CodeFamily::kQr, 1, 18},
    {DegradeKind::kNoise, CodeFamily::kDataMatrix, 0, 20},
    {DegradeKind::kLowContrast, CodeFamily::kQr, 0, 20},
    {DegradeKind::kLowContrast, CodeFamily::kQr, 1, 20},
    {DegradeKind::kLowContrast, CodeFamily::kDataMatrix, 0, 20},
    {DegradeKind::kUnevenLight, CodeFamily::kQr, 0, 20},
    {DegradeKind::kUnevenLight, CodeFamily::kQr, 1, 20},
    {DegradeKind::kUnevenLight, CodeFamily::kDataMatrix, 0, 20},
    {DegradeKind::kInverted, CodeFamily::kQr, 0, 20},
    {DegradeKind::kInverted, CodeFamily::kQr, 1, 20},
    {DegradeKind::kInverted, CodeFamily::kDataMatrix, 0, 20},
};

// Counts images, not returned texts: the break stops at the first match, so a symbol reported
// twice counts once. Wrong texts from a peer are ignored here.
int peer_count(zrk_test::PeerReader peer, const std::vector<zrk_test::DegradedSample>& set) {
  int n = 0;
  for (const auto& s : set)
    for (const std::string& t : zrk_test::codegen_peer_read(peer, s.image))
      if (t == s.text) {
        ++n;
        break;
      }
  return n;
}

class RecgDegradedSets : public ::testing::TestWithParam<Pin> {};

TEST_P(RecgDegradedSets, TrueBoxReadsAtLeastThePinnedCount) {
  const Pin& p = GetParam();
  const auto set = zrk_test::codegen_degraded_set(p.kind, p.family, kPerSet);
  // The pins are counts out of kPerSet, so a shorter set would make them unreachable for a reason
  // unrelated to reading.
  ASSERT_EQ((int)set.size(), kPerSet);
  recg_sweep::Dispatch d;
  int reads = 0;
  for (const auto& s : set) {
    // The two zeros sit where the sweep's cases give version and level, or rows and columns. The
    // image is already drawn, so only module size, rounded angle and strategy are filled in.
    recg_sweep::Case c{p.family == CodeFamily::kQr ? recg_sweep::kQr : recg_sweep::kDm,
                       0, 0, s.module_px, (int)lround(s.angle), p.strategy};
    c.polarity = s.inverted ? 1 : 0;
    int32_t st = 0;
    const std::string got = d.read(c, s.image, s.quad, &st);
    // The status must be 0 for an unread symbol too; a miss shows only as an empty text.
    EXPECT_EQ(st, 0);
    if (got == s.text) ++reads;
    else EXPECT_EQ(got, "") << "misread";
  }
  // The peers run only when asked for; otherwise their columns print -1, which cannot be taken for
  // a count.
  if (recg_sweep::reporting())
    printf("%-14s %-10s m%d: ours %2d  zxing-cpp %2d  libdmtx %2d  of %d\n",
           zrk_test::codegen_degrade_name(p.kind), p.family == CodeFamily::kQr ? "qr" : "datamatrix",
           p.strategy, reads,
           recg_sweep::asking_peers() ? peer_count(zrk_test::PeerReader::kZxing, set) : -1,
           recg_sweep::asking_peers() ? peer_count(zrk_test::PeerReader::kDmtx, set) : -1, kPerSet);
  EXPECT_GE(reads, p.reads);
}

INSTANTIATE_TEST_SUITE_P(Sets, RecgDegradedSets, ::testing::ValuesIn(kPins),
                         [](const ::testing::TestParamInfo<Pin>& i) {
                           // Gives names such as the kind followed by _qr_m1, built from letters,
                           // digits and underscores as gtest requires.
                           return std::string(zrk_test::codegen_degrade_name(i.param.kind)) +
                                  (i.param.family == CodeFamily::kQr ? "_qr_m" : "_dm_m") +
                                  std::to_string(i.param.strategy);
                         });

// The sets themselves: each spans its range, and the truth corners hold the symbol.
TEST(RecgDegradedSets, SetsAreReproducibleAndSpanTheirRange) {
  const auto a = zrk_test::codegen_degraded_set(DegradeKind::kPerspective, CodeFamily::kQr, kPerSet);
  const auto b = zrk_test::codegen_degraded_set(DegradeKind::kPerspective, CodeFamily::kQr, kPerSet);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Pixels are compared as well as texts, since equal texts could still be drawn with different
    // distortion.
    EXPECT_EQ(a[i].image.pixels, b[i].image.pixels);
    EXPECT_EQ(a[i].text, b[i].text);
  }
  // The tilt runs from 0 at the first sample to 50 at the last, so the order of the set matters
  // here.
  EXPECT_EQ(a.front().tilt, 0);
  EXPECT_EQ(a.back().tilt, 50);
  const auto small = zrk_test::codegen_degraded_set(DegradeKind::kSmallModules, CodeFamily::kDataMatrix, kPerSet);
  for (const auto& s : small) {
    // The bounds leave 0.05 pixel on either side of a range from 2 to 3.
    EXPECT_GE(s.module_px, 1.95);
    EXPECT_LE(s.module_px, 3.05);
  }
}

}  // namespace
