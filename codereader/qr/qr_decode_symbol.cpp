/*
 * Decodes one located symbol, starting with the cheapest route. After the argument check and the
 * layout of the work area, the grid is sampled directly on the plane chosen by the selector and
 * its codewords are decoded, in one or two passes depending on the mode. If that fails and the
 * version is low enough, resampling retries run on the grey plane with several sets of corners
 * until one gives a text. The three modes share this control flow and differ only in a table of
 * sampling choices and retry routines. A symbol that cannot be decoded is not an error: the status
 * is 0 and the count is 0.
 */
#include "codereader/qr/qr_decode_symbol.h"

#include <stdlib.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_corners.h"
#include "codereader/qr/qr_decode_modules.h"
#include "codereader/qr/qr_layout.h"
#include "codereader/qr/qr_matrix.h"
#include "codereader/qr/qr_retry.h"
#include "codereader/qr/qr_tables.h"

namespace {

// Retries are not tried from this version on.
constexpr int32_t kRetryVersionLimit = 14;

using RetryFn = void (*)(const QrRetryImage*, const QrSamplingGrid*, QrGfTables*, QrRetryOutput*,
                         int32_t, int32_t*, QrDecodeWork*, CodeRecgTraceWord*);

// What differs between the three sampling modes.
struct Mode {
  // The letters cross over: qr_sample_grid_b goes with format_a, and qr_sample_grid_a with
  // format_b. sample_b_first is handed to sample_and_decode as reading_a.
  bool sample_b_first;    // qr_sample_grid_b (reading A) first
  bool second_pass;       // then qr_sample_grid_a on a block failure
  RetryFn base;
  RetryFn alternative;
};

const Mode kModes[3] = {
    {true, false, qr_retry_resampled_a, qr_retry_resampled_c},
    {false, false, qr_retry_resampled, qr_retry_resampled_e},
    {true, true, qr_retry_resampled_b, qr_retry_resampled_d},
};

// One grid sampling and its decode; true on a decoded text.
bool sample_and_decode(const uint8_t* image, const QrDecodeImage* region,
                       const QrSamplingGrid* grid, bool reading_a, QrDecodeWork* work,
                       QrGfTables* field, QrDecodedText* text, CodeRecgTraceWord* trace) {
  const int32_t n = qr_side(grid->version);
  const int32_t format = reading_a ? grid->format_a : grid->format_b;
  QrBitMatrix* bits = reinterpret_cast<QrBitMatrix*>(work->block[kQrWorkBits]);
  const Code2dSize size{region->width, region->height};
  if (reading_a)
    qr_sample_grid_b(image, region->stride, size, grid, n, format, bits, trace);
  else
    qr_sample_grid_a(image, region->stride, size, grid, n, format, bits, trace);
  QrBlockPlan plan{};
  // A format word without a block plan counts as a failed decode, so the next pass or the retries
  // still get their turn.
  if (qr_block_plan(grid->version, format, &plan) != 0) return false;
  const uint32_t traces[4] = {142090, 142095, 142100, 142105};
  return qr_decode_codewords(&plan, grid, work, field, text, traces, trace) == 0;
}

int32_t shortest_side(const Code2dPoint* p) {
  auto dist = [](Code2dPoint a, Code2dPoint b) {
    const int64_t dx = a.x - b.x, dy = a.y - b.y;
    const int64_t d2 = dx * dx + dy * dy;
    // The root takes a 32-bit value, so the squared length is capped and a longer side counts as
    // 65535.
    return static_cast<int32_t>(code2d_isqrt(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2)));
  };
  int32_t s = dist(p[0], p[1]);
  // Together with the side 0-1 above, these are the four sides for the corner order top left, top
  // right, bottom left, bottom right; the diagonals 0-3 and 1-2 are left out.
  const int32_t others[3] = {dist(p[0], p[2]), dist(p[3], p[1]), dist(p[3], p[2])};
  for (int32_t d : others) s = d < s ? d : s;
  return s;
}

// The resampled retries: the outline first (base, then alternative routine), then the refined
// corners of a small symbol, then the second outline. True once one of them decodes.
bool run_retries(const Mode& mode, const QrDecodeImage* region, const QrDecodeOptions* settings,
                 const QrSamplingGrid* grid, QrGfTables* field, QrDecodedText* text,
                 QrDecodeWork* work, CodeRecgTraceWord* trace) {
  const int32_t v = grid->version;
  const uint8_t* grey = region->selector == 1 ? region->image[3] : region->image[1];
  Code2dPoint corners[4];
  // A local copy, because retry points at this array: the corner re-estimate and the later steps
  // change it, while the settings stay as given.
  for (int32_t k = 0; k < 4; ++k) corners[k] = settings->corners[0][k];
  // Small means under 4.5 pixels per module on the shortest side. For version 1, with 21 modules,
  // the limit is 94.5, so a side of 94 is small and one of 95 is not.
  const bool small = static_cast<int64_t>(shortest_side(corners)) * 10 <
                     static_cast<int64_t>(qr_side(v)) * 45;
  QrRetryImage retry{grey, region->stride, region->width, region->height, corners,
                     (region->selector != 1 && small) ? 1 : 0, settings->reference,
                     region->selector};
  QrRetryOutput out{};
  out.text = text->text;
  out.length = &text->length;

  auto attempt = [&](RetryFn fn, int32_t fit_mode) {
    int32_t status = -1;
    fn(&retry, grid, field, &out, fit_mode, &status, work, trace);
    return status == 0;
  };
  auto both = [&]() {
    // Runs once before both attempts, so the base and the alternative routine start from the same
    // fourth corner.
    qr_reestimate_corner(&retry, grid, work, trace);
    return attempt(mode.base, 0) || attempt(mode.alternative, 1);
  };
  // The flags are read below to decide whether refined corners exist, so they must be defined even
  // if no routine sets them.
  for (int32_t k = 0; k < 4; ++k) out.flags[k] = 0;
  if (both()) return true;
  if (region->selector == 1) return false;

  // Small modules: once more from the refined corners.
  if ((settings->flag_b & 1) && retry.small_symbol == 1 &&
      (out.flags[0] | out.flags[1] | out.flags[2] | out.flags[3]) != 0) {
    // These corners come from the preceding attempts through out, and are used as they are,
    // without another re-estimate. Clearing small_symbol makes the next attempt treat them as an
    // ordinary outline.
    for (int32_t k = 0; k < 4; ++k) corners[k] = out.corners[k];
    retry.small_symbol = 0;
    if (attempt(mode.base, 0)) return true;
  }

  // The second outline, when its fourth corner is a different but plausible guess.
  if (settings->flag_a & 1) {
    const Code2dPoint a = settings->corners[0][3], b = settings->corners[1][3];
    const int32_t dx = abs(a.x - b.x), dy = abs(a.y - b.y);
    // The larger of the two axis distances decides. Fourth corners at (200, 200) and (210, 204)
    // give 10, so the second outline is tried; with 2 it is nearly the same corner, and with 50 it
    // is too far off.
    const int32_t d = dx > dy ? dx : dy;
    if (d >= 3 && d <= 49) {
      for (int32_t k = 0; k < 4; ++k) corners[k] = settings->corners[1][k];
      retry.small_symbol = 0;
      if (attempt(mode.base, 0)) return true;
    }
  }
  return false;
}

int32_t run_mode(const Mode& mode, const QrDecodeImage* region, const QrDecodeOptions* settings,
                 const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text, int32_t* count,
                 uint8_t* base, CodeRecgTraceWord* trace) {
  int32_t status =
      qr_check_decode_args(region, settings, grid, field, text, count, base, trace);
  if (status != 0) return status;
  QrDecodeWork work{};
  uint64_t size = 0;
  // The work area is laid out for version_limit, not for the version of this grid, matching the
  // size that qr_decode_work_size gives for that limit.
  status = qr_layout_decode(settings->version_limit, &size, &work, base);
  if (status != 0) return status;
  *count = 0;
  const uint8_t* image = region->selector == 1 ? region->image[2] : region->image[0];
  QrDecodedText decoded{text, 0};
  bool ok = sample_and_decode(image, region, grid, mode.sample_b_first, &work, field, &decoded,
                              trace);
  // Any failure of the first pass leads here, including a missing block plan, not just a block
  // that could not be corrected.
  if (!ok && mode.second_pass)
    ok = sample_and_decode(image, region, grid, false, &work, field, &decoded, trace);
  if (!ok && grid->version < kRetryVersionLimit) {
    decoded.length = 0;
    ok = run_retries(mode, region, settings, grid, field, &decoded, &work, trace);
  }
  *count = ok ? decoded.length : 0;
  return 0;
}

}  // namespace

int32_t qr_decode_work_size(int32_t version, uint64_t* size) {
  if (size == nullptr) return CR_ERR_NULL;
  if (version < 1 || version > 40) return CR_ERR_PARAM;
  QrDecodeWork scratch{};
  // A null base is enough here because only the size is wanted; the block layout in scratch is
  // thrown away.
  return qr_layout_decode(version, size, &scratch, nullptr);
}

int32_t qr_decode_symbol_mode0(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace) {
  return run_mode(kModes[0], region, settings, grid, field, text, count, work, trace);
}

int32_t qr_decode_symbol_mode1(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace) {
  return run_mode(kModes[1], region, settings, grid, field, text, count, work, trace);
}

int32_t qr_decode_symbol_mode2(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace) {
  return run_mode(kModes[2], region, settings, grid, field, text, count, work, trace);
}

int32_t qr_decode_symbol(const QrDecodeImage* region, const QrDecodeOptions* settings,
                         const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                         int32_t* count, uint8_t* work, CodeRecgTraceWord* trace) {
  const int32_t status =
      qr_check_decode_args(region, settings, grid, field, text, count, work, trace);
  if (status != 0) return status;
  *count = 0;
  // These limits end the call with status 0 and an empty result instead of an error. They are
  // applied here and not in run_mode, so a direct call of a mode function has only the argument
  // check in front of it.
  if (region->width < 64 || region->height < 64 || grid->regions < 1 || grid->regions > 6 ||
      grid->version < 1 || grid->version > 40 || grid->version > settings->version_limit)
    return 0;
  switch (settings->sampling_mode) {
    case 0: return qr_decode_symbol_mode0(region, settings, grid, field, text, count, work, trace);
    case 1: return qr_decode_symbol_mode1(region, settings, grid, field, text, count, work, trace);
    // Any value other than 0 and 1 selects mode 2, the one with two sampling passes.
    default:
      return qr_decode_symbol_mode2(region, settings, grid, field, text, count, work, trace);
  }
}
