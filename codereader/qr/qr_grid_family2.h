#pragma once
// Second grid builder: the first builder's routines on one plane, each entry with its own
// trace values, always fitting the edges, and its driver.
#include <stdint.h>

#include "codereader/qr/qr_grid_family1.h"
#include "codereader/qr/qr_grid_version.h"

// Plane (0 light, non-zero dark), stride, size; mode 2 reads the transposed format too.
struct QrLocateImageB {
  const uint8_t* plane;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t mode;
};

// Corner quad in pixels and the fit quad in quarter pixels.
struct QrLocateOutputB {
  Code2dPoint* corners;  // 4
  Code2dPoint* fit;      // 4
};

// 0, or -21, -10, -26 (mode), -9, -26 / -21 (edge lists) in that order.
int32_t qr_check_locate_args_b(const QrLocateImageB* image, const QrFinderCenter* finders,
                               const QrRandomState* rng, const QrSamplingGrid* grid,
                               const QrLocateOutputB* out, const void* work,
                               CodeRecgTraceWord* trace);

void qr_reset_candidates_b(QrFinder* finder, const QrAffine* frame, CodeRecgTraceWord* trace);
void qr_sort_candidates_b(QrFinder* finder, const QrHomography* map, CodeRecgTraceWord* trace);
void qr_candidate_distances_b(QrFinder* finder, int32_t uspan, int32_t vspan, int32_t* status,
                              CodeRecgTraceWord* trace);
// Its first, affine-frame estimate (see qr_estimate_module_version_affine).
void qr_candidate_distances_affine_b(QrFinder* finder, int32_t uspan, int32_t vspan,
                                     int32_t* status, CodeRecgTraceWord* trace);
void qr_edge_consensus_b(QrFinder* finder, const QrAffine* frame, QrRandomState* rng,
                         int32_t edge_class, CodeRecgTraceWord* trace);
void qr_count_timing_edges_b(const QrPlane* plane, uint8_t* samples, int32_t* indices,
                             int32_t capacity, int32_t* index_count, Code2dPoint p0,
                             Code2dPoint p1, int32_t* net, CodeRecgTraceWord* trace);
void qr_random_sample_fit_b(QrFinder* const finders[3], const QrAffine* frame,
                            QrRandomState* rng, const QrPlane* plane, int32_t* histogram,
                            uint8_t* samples, int32_t* indices, int32_t capacity,
                            int32_t* version, CodeRecgTraceWord* trace);
// The version-information read of the first builder (the codes lie 8 bits apart, so the
// last and the first entry within distance 3 are the same).
int32_t qr_match_timing_b(const QrFinder* finder, const QrHomography* map,
                          const QrVersionImage* image);

void code2d_cross_b(Code2dPoint a, Code2dPoint b, Code2dPoint c, int64_t* out);
void code2d_dist2_b(Code2dPoint a, Code2dPoint b, int64_t* out);

// Locates the symbol of a finder triple. Returns the argument or layout status (-26 for a
// work block below qr_get_mem_size_b); a triple
// that forms no symbol gives 0 with grid->status = -1. `work` holds qr_get_mem_size_b
// bytes for the image size.
int32_t qr_locate_grid_b(const QrLocateImageB* image, QrFinderCenter finders[3],
                         QrRandomState* rng, QrSamplingGrid* grid, const QrLocateOutputB* out,
                         uint8_t* work, int64_t work_size, CodeRecgTraceWord* trace);

// Work bytes of qr_locate_grid_b for a region: -21 without an output, -27 for a negative
// extent, -22 when the size does not fit.
int32_t qr_locate_grid_b_mem_size(Code2dSize size, int64_t* bytes);
