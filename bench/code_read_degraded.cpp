// Degraded-set cases of the code-reading benchmark: the generated sets of the
// test kit (perspective tilt 0 to 50 degrees, 2 to 3 pixel modules, blur,
// noise, low contrast, uneven light, inverted print), read by the 2-D
// candidate loop on the true corners (QR in its fallback and main
// strategies), by CodeRecg_Process on the scripted engine (detections from
// the true corners), and by zxing-cpp, ZBar and libdmtx on the whole image.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/code_read_rig.h"
#include "testkit/recg_set_pipeline.h"
#include "testkit/recg_sweep_cases.h"
#include "testkit/codegen_sets.h"
#include "testkit/codegen_symbols.h"

namespace {

using zrk_test::CodeFamily;
using zrk_test::DegradeKind;

// Registers one benchmark for each pair of degradation and code family while the program's static
// objects are initialised. A case generates its samples, wraps their true text and corners as
// truth records, and builds a list of readers, each a function from an image index to whether that
// image was read correctly. The shared runner then puts every reader through the same images.
constexpr int kPerSet = 20;

struct SetCase {
  DegradeKind kind;
  CodeFamily family;
};

bool peer_reads(zrk_test::PeerReader peer, const zrk_test::DegradedSample& s) {
  // One exact match is enough; further strings the peer reports do not count against it.
  for (const std::string& t : zrk_test::codegen_peer_read(peer, s.image))
    if (t == s.text) return true;
  return false;
}

recg_set::Pipeline& pipeline() {
  // Built on first use and then shared by all cases of this family of benchmarks, so settings left
  // by one case are still there when the next begins.
  static recg_set::Pipeline p;
  return p;
}

void BM_DegradedSet(benchmark::State& state, SetCase c) {
  // A function-local static is initialised once, so the note is printed a single time however many
  // cases and repetitions run.
  static const bool kNote = [] {
    printf("degraded sets: ours from the true corners (region: the 2-D candidate loop; process: "
           "CodeRecg_Process with scripted detections); peers search the whole image.\n");
    return true;
  }();
  (void)kNote;
  const bool qr = c.family == CodeFamily::kQr;
  const auto set = zrk_test::codegen_degraded_set(c.kind, c.family, kPerSet);
  // Each image holds one code, but place() takes a list of truths, hence a vector with one entry
  // per image.
  std::vector<std::vector<zrk_test::CodeTruth>> truths(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    zrk_test::CodeTruth t;
    t.family = qr ? "qr" : "datamatrix";
    t.text = set[i].text;
    t.symbol.quad = set[i].quad;
    t.module_px = set[i].module_px;
    t.angle = set[i].angle;
    truths[i].push_back(t);
  }
  recg_sweep::Dispatch d;
  auto region = [&](size_t i, int strategy) {
    recg_sweep::Case k{qr ? recg_sweep::kQr : recg_sweep::kDm, 0, 0, set[i].module_px,
                       (int)lround(set[i].angle), strategy};
    k.polarity = set[i].inverted ? 1 : 0;
    int32_t st = 0;
    // The status is not looked at: only the text decides, and a wrong text counts as a failed
    // read.
    return d.read(k, set[i].image, set[i].quad, &st) == set[i].text;
  };
  recg_set::Pipeline& p = pipeline();
  const std::string folder =
      std::string(zrk_test::codegen_degrade_name(c.kind)) + (qr ? "/qr" : "/datamatrix");
  // The lambdas refer to locals of this function (set, truths, d, p), so the list must not be kept
  // beyond this call.
  std::vector<zrk_bench::NamedReader> readers = {{"region", [&](size_t i) { return region(i, 0); }}};
  if (qr) readers.push_back({"region_main", [&](size_t i) { return region(i, 1); }});
  readers.push_back({"process", [&](size_t i) {
                       recg_set::configure(p, folder);
                       // The order matters: the image and its truths have to be placed before
                       // read(), and a failure to place counts as an unread image.
                       return p.ready && p.place(set[i].image, truths[i]) && p.read();
                     }});
  readers.push_back({"zxing", [&](size_t i) { return peer_reads(zrk_test::PeerReader::kZxing, set[i]); }});
  // ZBar has no Data Matrix decoder and libdmtx reads nothing else, so the third peer depends on
  // the family.
  if (qr)
    readers.push_back({"zbar", [&](size_t i) { return peer_reads(zrk_test::PeerReader::kZbar, set[i]); }});
  else
    readers.push_back({"libdmtx", [&](size_t i) { return peer_reads(zrk_test::PeerReader::kDmtx, set[i]); }});
  zrk_bench::run_code_category(state, set.size(), readers);
  state.SetLabel("ours from the true corners");
}

const bool kRegistered = [] {
  for (DegradeKind k : zrk_test::kDegradeKinds)
    for (CodeFamily f : {CodeFamily::kQr, CodeFamily::kDataMatrix}) {
      const std::string name = std::string("degraded/") + zrk_test::codegen_degrade_name(k) +
                               (f == CodeFamily::kQr ? "/qr" : "/dm");
      // SetCase is passed by value because it is a temporary here. The fixed iteration count
      // replaces the library's own search for a run length, so a case makes a known number of
      // passes.
      benchmark::RegisterBenchmark(name.c_str(), BM_DegradedSet, SetCase{k, f})
          ->Iterations(zrk_bench::code_read_passes())
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
