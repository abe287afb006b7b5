// Whole-call cases of the code-reading benchmark: CodeRecg_Process on every
// folder of the generated set, with the scripted engine standing in for the
// nets (detections from the truth quads, 1-D readings of the true class
// sequence, Data Matrix maps and region boxes withheld), beside zxing-cpp,
// ZBar and libdmtx reading the whole image. With scripted nets the 1-D
// figures are those of the layers around the nets, not of trained nets.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/code_read_rig.h"
#include "testkit/recg_set_pipeline.h"
#include "testkit/codegen_record.h"
#include "testkit/codegen_symbols.h"
#include "testkit/image_io.h"
#include "testkit/znann_script.h"

namespace {

using recg_set::Pipeline;

// Groups the generated samples by folder at static initialisation, loads their images and
// registers one benchmark per folder. Each case configures the single shared pipeline for its
// folder, then lets it and two peers read every image, with success meaning that all true codes of
// the image were found. Because the pipeline is shared, configuration has to come before the first
// read of a case.
Pipeline& pipeline() {
  static Pipeline p;
  return p;
}

struct Folder {
  std::string name;
  // samples[i] and images[i] belong together; the loader adds to both or to neither.
  std::vector<zrk_test::CodeSample> samples;
  std::vector<zrk_test::GrayImage> images;
};

bool peer_reads_all(zrk_test::PeerReader peer, const zrk_test::GrayImage& g,
                    const std::vector<zrk_test::CodeTruth>& ts) {
  // An image counts only if every true text is among the strings read, in whatever order. With
  // truths A and B, reading B, A and X passes, while A alone fails. A "none" truth marks an image
  // without a code, where any reading is an error.
  const std::vector<std::string> got = zrk_test::codegen_peer_read(peer, g);
  for (const auto& t : ts) {
    if (t.family == "none") {
      if (!got.empty()) return false;
      continue;
    }
    if (std::find(got.begin(), got.end(), t.text) == got.end()) return false;
  }
  return true;
}

void BM_Pipeline(benchmark::State& state, const Folder* f) {
  static const bool kNote = [] {
    printf("pipeline: CodeRecg_Process with the scripted engine (detections from the truth "
           "quads, 1-D nets answering the true class sequence): 1-D figures are those of the "
           "non-neural 1-D layer; peers read the whole image.\n");
    return true;
  }();
  (void)kNote;
  Pipeline& p = pipeline();
  if (!p.ready || f->samples.empty()) {
    state.SkipWithError("no instance or no images");
    return;
  }
  // Takes the part after the last slash: "blur/datamatrix" gives "datamatrix". Without a slash
  // rfind returns npos, the sum wraps to 0 and the whole name is used.
  const std::string family = f->name.substr(f->name.rfind('/') + 1);
  recg_set::configure(p, f->name);
  std::vector<zrk_bench::NamedReader> readers = {
      {"ours",
       [&](size_t i) { return p.place(f->images[i], f->samples[i].truths) && p.read(); }},
      {"zxing",
       [&](size_t i) {
         return peer_reads_all(zrk_test::PeerReader::kZxing, f->images[i], f->samples[i].truths);
       }},
  };
  if (family == "datamatrix")
    readers.push_back({"dmtx", [&](size_t i) {
                         return peer_reads_all(zrk_test::PeerReader::kDmtx, f->images[i],
                                               f->samples[i].truths);
                       }});
  else
    readers.push_back({"zbar", [&](size_t i) {
                         return peer_reads_all(zrk_test::PeerReader::kZbar, f->images[i],
                                               f->samples[i].truths);
                       }});
  zrk_bench::run_code_category(state, f->samples.size(), readers);
  state.SetLabel("engine: scripted (znann_script)");
}

std::vector<Folder>& folders() {
  // A function-local static exists from its first use, so the registration below can fill it
  // during static initialisation. The list stays until the program exits, which the registered
  // pointers rely on.
  static std::vector<Folder> all;
  return all;
}

const bool kRegistered = [] {
  // Maps a folder name to its position in folders(). Positions, unlike pointers, survive growth of
  // the vector.
  std::map<std::string, size_t> index;
  const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths(""));
  folders().reserve(64);
  for (const zrk_test::CodeSample& s : samples) {
    const std::string folder = s.file.substr(0, s.file.rfind('/'));
    auto it = index.find(folder);
    if (it == index.end()) {
      it = index.emplace(folder, folders().size()).first;
      folders().push_back(Folder{folder, {}, {}});
    }
    zrk_test::GrayImage g;
    // An unreadable image is dropped before either push, which keeps samples and images aligned. A
    // folder that loses all its images is still registered, and its case then reports an error
    // instead of a rate.
    if (!zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + s.file, &g)) continue;
    folders()[it->second].samples.push_back(s);
    folders()[it->second].images.push_back(g);
  }
  // Registration waits until the list is complete because each benchmark keeps the address of its
  // Folder; a later push_back could move the elements.
  for (const Folder& f : folders())
    benchmark::RegisterBenchmark(("pipeline/" + f.name).c_str(), BM_Pipeline, &f)
        ->Iterations(zrk_bench::code_read_passes())
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
