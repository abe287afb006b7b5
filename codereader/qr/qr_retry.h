#pragma once
// Retries on an upright image of the symbol resampled at 5 pixels per module: one cascade of
// module-sampling methods, each followed by the routine's module-matrix decodes.
#include <stdint.h>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/qr/qr_retry_types.h"

// The six entries: mode 0 (reading A), mode 1 (reading B), other modes (A, then B); the base
// routine and the alternative one (block binarisation only, two grid fits). *status: 0 with
// the text written through `out`, else -1.
#define QR_RETRY_ARGS                                                                      \
  const QrRetryImage *retry, const QrSamplingGrid *grid, QrGfTables *tables,                \
      QrRetryOutput *out, int32_t fit_mode, int32_t *status, QrDecodeWork *work,            \
      CodeRecgTraceWord *trace
void qr_retry_resampled_a(QR_RETRY_ARGS);
void qr_retry_resampled_c(QR_RETRY_ARGS);
void qr_retry_resampled(QR_RETRY_ARGS);
void qr_retry_resampled_e(QR_RETRY_ARGS);
void qr_retry_resampled_b(QR_RETRY_ARGS);
void qr_retry_resampled_d(QR_RETRY_ARGS);
#undef QR_RETRY_ARGS

// Sampling helpers (module matrices n x n, row-major, 1 dark).
void qr_sample_timing_levels(const QrResampledImage* res, int32_t version, int32_t n,
                             int32_t* centre, int32_t* minimum, int32_t* maximum, int32_t* status,
                             CodeRecgTraceWord* trace);
void qr_sample_regular_grid(const uint8_t* binary, const QrResampledImage* res, int32_t n,
                            int32_t border, int32_t* majority, int32_t* centre, int32_t offset);
void qr_resample_corner_quadrant(const uint8_t* binary, int32_t stride, int32_t height,
                                 const QrCoordTables* tables, int32_t n, int32_t* centre,
                                 int32_t* majority, int32_t shift, CodeRecgTraceWord* trace);
void qr_sample_fitted_grid(const uint8_t* binary, int32_t stride, int32_t height,
                           const Code2dGridLines* lines, int32_t n, int32_t* majority,
                           int32_t* centre, CodeRecgTraceWord* trace);
void qr_sample_fitted_grid_shifted(const uint8_t* binary, int32_t stride, int32_t height,
                                   const Code2dGridLines* lines, int32_t n, int32_t* majority,
                                   int32_t* centre, int32_t shift, CodeRecgTraceWord* trace);
void qr_sample_fitted_grey(const uint8_t* grey, int32_t stride, int32_t height, int32_t n,
                           const Code2dGridLines* lines, int32_t* modules,
                           CodeRecgTraceWord* trace);
void qr_threshold_grey_modules(const int32_t* grey_modules, int32_t n, int32_t version,
                               int32_t* centre, CodeRecgTraceWord* trace);
// (0, 0) when W is 0; the result clamped to the source.
void qr_map_point_to_source(const QrRegionTransform* map, Code2dPoint point, Code2dSize source,
                            Code2dPoint* out, CodeRecgTraceWord* trace);
