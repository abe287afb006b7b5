/*
 * Decodes one corner quad into text. dm_decode_symbol checks the arguments and dm_read_symbol
 * checks the ranges, carves the work area and runs a SymbolReader. The reader resamples the symbol
 * to a fixed module pitch, binarises it and reads the modules from either the plain or the eroded
 * image pair, trying the other pair when the first gives no text. The outcome goes to out->status,
 * while the return value only reports bad calls.
 */
#include "codereader/dm/dm_symbol.h"

#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_resampled.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_binarize.h"
#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_module_read.h"
#include "codereader/dm/dm_prepare.h"
#include "codereader/dm/dm_sizes.h"

namespace {

// Rounds up to a multiple of 128: 128 stays 128, 130 becomes 256.
constexpr int64_t a128(int64_t v) { return (v + 127) & ~(int64_t)127; }

constexpr int64_t kPlane = a128((int64_t)kDmResampledMax * kDmResampledMax);

// Buffers of one decoding, carved in this order from the work area.
struct SymbolWork {
  uint8_t* grey;          // resampled G
  uint8_t* binary;        // its 0/1 image B
  uint8_t* eroded;        // eroded grey
  uint8_t* eroded_bin;    // and its 0/1 image
  uint8_t* scratch;       // filters and erosion (one plane)
  uint8_t* refine;        // print-growth measurement
  uint8_t* binarise;      // dm_binarize work for the largest image
  DmModuleReadWork read;  // module reader buffers
};

// Carves `base` (may be null to measure) and returns the end offset of the fixed part.
int64_t carve(uint8_t* base, SymbolWork* w, int64_t binarise_bytes) {
  // Offsets advance even when base is null, so the same code measures and carves. They are
  // multiples of 128, so the 16- and 32-bit buffers are aligned as long as base itself is.
  int64_t at = 0;
  auto take = [&](int64_t bytes) {
    uint8_t* p = base != nullptr ? base + at : nullptr;
    at += a128(bytes);
    return p;
  };
  w->grey = take(kPlane);
  w->binary = take(kPlane);
  w->eroded = take(kPlane);
  w->eroded_bin = take(kPlane);
  w->scratch = take(kPlane);
  w->refine = take(dm_refine_corners_work_bytes());
  for (auto& m : w->read.matrix) m = take(kDmMaxMatrix);
  for (auto& m : w->read.copy) m = take(kDmMaxMatrix);
  w->read.greys = take(kDmMaxMatrix);
  w->read.full = take(kDmMaxMatrix);
  w->read.ambiguous = reinterpret_cast<int16_t*>(take(4 * (int64_t)kDmMaxMatrix));
  w->read.lines = reinterpret_cast<int32_t*>(take(4 * 4 * (int64_t)kDmMaxSide));
  w->read.centres = reinterpret_cast<int32_t*>(take(4 * 2 * (int64_t)kDmMaxSide));
  // One 32-bit sum per pixel takes four planes; with the five image planes above, that is the 9 in
  // the layout assertion at the end.
  w->read.sums = reinterpret_cast<uint32_t*>(take(4 * kPlane));
  w->read.grid = take(code2d_grid_work_bytes({kDmResampledMax, kDmResampledMax}));
  w->read.codewords = take(kDmReadCodewordsWork);
  const int64_t fixed = at;
  // The binariser's block starts at a published constant and not at the running offset, so the
  // buffers before it must end below that constant. Adding one means checking the assertion too.
  at = kDmSymbolFixedWork;
  w->binarise = take(binarise_bytes);
  return fixed;
}

int64_t binarise_bytes() {
  int64_t b = 0;
  dm_binarize_get_size({kDmResampledMax, kDmResampledMax}, &b);
  return b;
}

}  // namespace

int32_t dm_decode_symbol(const uint8_t* image, int32_t stride, Code2dSize box,
                         const Code2dPoint corners[4], dm_symbol_result* out,
                         const dm_symbol_params* params, uint8_t* work,
                         CodeRecgTraceWord* trace) {
  if (trace == nullptr || trace->word == nullptr) return CR_ERR_NULL;
  if (image == nullptr || corners == nullptr || work == nullptr) return CR_ERR_NULL;
  if (out == nullptr || out->text == nullptr) return CR_ERR_NULL;
  if (params == nullptr) return CR_ERR_NULL;
  if (box.width > stride) return CR_ERR_STRIDE;
  if (box.width < 0 || box.height < 0) return CR_ERR_SIZE;
  // The unsigned cast turns a negative value into a huge one, so a single comparison rejects both
  // ends.
  if ((uint32_t)params->mirror_mode > 2) return CR_ERR_PARAM;
  if ((uint32_t)params->eroded > 1) return CR_ERR_PARAM;
  return dm_read_symbol(image, stride, box, corners, out, params, work, trace);
}

namespace {

// One decoding attempt, used once: run sets rec_ and size_ first, and the other methods rely on
// them. It holds w_ by reference, so the carved SymbolWork must outlive it.
class SymbolReader {
 public:
  SymbolReader(const uint8_t* image, int32_t stride, Code2dSize box, const Code2dPoint* corners,
               dm_symbol_result* out, const dm_symbol_params* params, const SymbolWork& w,
               CodeRecgTraceWord* trace)
      : image_(image), stride_(stride), box_(box), corners_(corners), out_(out),
        params_(params), w_(w), trace_(trace) {}

  void run();

 private:
  void resample();
  // Needs the final grey and binary images, since it works from the filtered grey plane; run
  // therefore calls it only after binarisation.
  void erode() {
    const Code2dImage g{w_.grey, size_.width, size_.width, size_.height};
    code2d_erode_image(&g, w_.eroded, w_.scratch, size_, w_.eroded_bin, kDmPixelsPerModule,
                       trace_);
    eroded_ready_ = true;
  }
  // Module reading on one pair, then data decodation; false when the modules fail.
  bool read(bool eroded_pair);

  const uint8_t* image_;
  int32_t stride_;
  Code2dSize box_;
  const Code2dPoint* corners_;
  dm_symbol_result* out_;
  const dm_symbol_params* params_;
  const SymbolWork& w_;
  CodeRecgTraceWord* trace_;
  DmSizeRecord rec_{};
  Code2dSize size_{};
  bool eroded_ready_ = false;
  bool data_ok_ = false;
};

void SymbolReader::resample() {
  Code2dQuad src{}, dst{};
  code2d_square_quad(corners_, size_, kDmPixelsPerModule, &src, &dst);
  CodeHomography map{};
  code2d_compute_homography(&dst, &src, &map, trace_);
  code2d_warp_perspective(image_, stride_, box_, &map, size_, w_.grey);
}

bool SymbolReader::read(bool eroded_pair) {
  int32_t st = -1;
  dm_sample_and_decode(eroded_pair ? w_.eroded : w_.grey, eroded_pair ? w_.eroded_bin : w_.binary,
                       size_, kDmPixelsPerModule, &rec_, params_, 0, &st, &w_.read, trace_);
  // Leaves out_ and data_ok_ untouched when the modules fail, so callers must test the return
  // value before data_ok_.
  if (st != 0) return false;
  out_->errors = rec_.errors;
  out_->roots = rec_.roots;
  DmTextOut text{0, out_->text, kDmMaxText};
  int32_t dst = -1;
  out_->length = dm_decode_data(w_.read.codewords + kDmCwCodewords, rec_.data_codewords, &text,
                                &dst) == 0
                     ? text.length
                     : 0;
  // A true return covers the modules only; whether the codewords also made valid data is kept
  // here.
  data_ok_ = dst == 0;
  return true;
}

void SymbolReader::run() {
  dm_size_record_fill(params_->size_index, &rec_);
  const bool swap = dm_swap_flag(params_) != 0;
  const int32_t across = swap ? rec_.rows : rec_.cols, down = swap ? rec_.cols : rec_.rows;
  // Two modules are added in each direction for a margin: 8 x 18 gives 140 x 70 pixels, or 70 x
  // 140 when swapped.
  size_ = {(across + 2) * kDmPixelsPerModule, (down + 2) * kDmPixelsPerModule};
  const bool eroded = params_->eroded != 0;
  // 100 is the neutral value used when the measurement fails. The eroded mode skips both the
  // measurement and the prefilter that takes the ratios.
  int32_t ratios[2] = {100, 100};
  if (!eroded) {
    code2d_trace(trace_, 111110);
    if (dm_refine_corners(image_, stride_, box_, corners_, dm_symbol_size(params_->size_index),
                          w_.refine, ratios, trace_) != 0)
      ratios[0] = ratios[1] = 100;
  }
  code2d_trace(trace_, 111120);
  resample();
  if (!eroded) dm_prefilter_a(w_.grey, size_, ratios, w_.scratch, trace_);
  code2d_trace(trace_, 111130);
  const Code2dImage g{w_.grey, size_.width, size_.width, size_.height};
  if (dm_binarize(&g, w_.binary, 5, w_.binarise, trace_) != 0) return;
  code2d_binary_gap_speck_filter(w_.binary, w_.scratch, size_, trace_);
  if (eroded) erode();
  code2d_trace(trace_, 111140);
  out_->length = 0;
  bool modules = read(eroded);
  // An empty text counts as a failure here and leads to the second pair, whereas the second
  // reading is accepted on valid data alone.
  if (!modules || !data_ok_ || out_->length == 0) {
    code2d_trace(trace_, 111150);
    // In eroded mode the eroded pair already exists and the second reading takes the plain one, so
    // there is nothing to build.
    if (!eroded && !eroded_ready_) erode();
    out_->length = 0;
    if (!read(!eroded) || !data_ok_) {
      out_->length = 0;
      return;  // status stays 0
    }
  }
  out_->status = 1;
  out_->orientation = rec_.orientation;
  code2d_trace(trace_, 111160);
}

}  // namespace

int32_t dm_read_symbol(const uint8_t* image, int32_t stride, Code2dSize box,
                       const Code2dPoint corners[4], dm_symbol_result* out,
                       const dm_symbol_params* params, uint8_t* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 111100);
  // Out-of-range input is an outcome and not an error: status -1 with return value 0, so a caller
  // has to look at both.
  if (box.width < 64 || box.height < 64 || dm_symbol_size(params->size_index) == nullptr ||
      params->max_code_size < 20 || params->max_code_size > 1000) {
    out->status = -1;
    out->length = 0;
    return 0;
  }
  int64_t bytes = 0;
  // Called for its status; the byte count is not compared with anything, so providing enough work
  // memory is up to the caller.
  const int32_t st = dm_symbol_get_mem_size(box, &bytes);
  if (st != 0) return st;
  SymbolWork w{};
  carve(work, &w, binarise_bytes());
  out->status = 0;
  SymbolReader reader(image, stride, box, corners, out, params, w, trace);
  reader.run();
  return 0;
}

// The fixed part must hold every buffer of the reader.
static_assert(kPlane * 9 + 16 * (int64_t)kDmMaxMatrix < kDmSymbolFixedWork, "work layout");
