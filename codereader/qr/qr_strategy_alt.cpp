// Alternative strategy: binary run profiles, detector variant 1, the best
// triple and the second grid family, no retries.
#include <string.h>

#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/qr_strategy.h"
#include "codereader/qr/qr_strategy_setup.h"
#include "codereader/qr/qr_strategy_steps.h"
#include "codereader/qr/qr_triple.h"

namespace {
constexpr int32_t kStrongHits = 24;
}

int32_t qr_strategy_alt(const QrPreparedImage* image, const QrAltParams* params,
                        QrDispatchFlags* flags, CodeRecgResult2D* result, QrWorkPlan* plan,
                        CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131100);
  result->length = 0;
  const Code2dSize size{image->width, image->height};
  QrStrategyBuffers b;
  QrFinderCluster triple[3];
  int32_t triples = 0, module = 0, polarity = 0, usable = 0;
  int32_t st =
      qr_open_strategy(image, plan, &b, triple, &triples, &module, &polarity, &usable, trace);
  if (st != 0 || usable == 0) return st;
  if (b.count >= 2 && b.slots[1].point_count >= kStrongHits) flags->attempt = 1;
  // A finder gives about 12 hits per pixel of module and its size word is
  // about 6 per pixel: at most 24 hits at 2 pixels, so the bound is the
  // smaller of 24 and the size word (half the hits a finder gives).
  if (triples < 3) return 0;
  const int32_t need = triple[2].mean_reach < kStrongHits ? triple[2].mean_reach : kStrongHits;
  if (triple[2].point_count < need) return 0;
  code2d_trace(trace, 131101);

  qr_take_triple(&b, &triple[0], &triple[1], &triple[2]);
  qr_clear_grid(&b);
  const QrLocateImageB loc{image->binary, image->stride, image->width, image->height,
                           params->mirror};
  const QrLocateOutputB out{b.corners, b.fit};
  st = qr_locate_grid_b(&loc, b.finders, &b.rng, &b.grid, &out, b.scratch, b.scratch_bytes, trace);
  if (st != 0) return st;
  const int32_t mode = qr_sampling_mode(b.grid.status, b.grid.version, b.grid.format_b,
                                        params->mirror, qr_fit_y_sum(&b, 4));
  if (mode < 0) return 0;
  flags->found = 1;
  const QrDecodeImage images = qr_decode_images(image->binary, image->grey, image->stride, size,
                                                nullptr, nullptr, params->discrete);
  int32_t decoded = 0;
  st = qr_decode_with_grid(&b, &images, mode, params->version_limit, b.corners, Code2dPoint{0, 0},
                           b.corners, result, &decoded, trace);
  code2d_trace(trace, 131102);
  return st;
}
