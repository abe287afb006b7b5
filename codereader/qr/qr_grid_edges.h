#pragma once
// First grid builder: the symbol's edge lines from the finder edges and walks along the
// right and bottom edges, the four corners and the homography.
#include <stdint.h>

#include "codereader/qr/qr_align.h"
#include "codereader/qr/qr_grid_family1.h"

// Step along the other frame axis that keeps a point on the line when it moves by s
// along axis k; status -1 when the line runs too steeply for that.
void qr_affine_line_step(const QrAffine* frame, const QrLine* line, int32_t axis, int32_t step,
                         int32_t* result, int32_t* status, CodeRecgTraceWord* trace);

// -1 empty (an end outside), 1 an end not of the wanted colour, 0 crossing likely.
int32_t qr_crossing_quick_check(const QrPlane* plane, const QrCrossingSegment* segment,
                                int32_t light);

// Line through the class-e inliers of f0 and f1 (one point a module off each origin for
// a finder without inliers), oriented by f0's centre.
void qr_fit_finder_pair(QrLine* line, const QrAffine* frame, const QrFinder* f0,
                        const QrFinder* f1, int32_t edge_class, QrLocateWork* work,
                        CodeRecgTraceWord* trace);
// Line through at least two class-e inliers, oriented by the finder's centre.
void qr_fit_finder_edge(QrLine* line, const QrFinder* f, int32_t edge_class, int32_t res,
                        QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace);

// Line through f's class-e inliers (at least two, else *ok 0), oriented by g's centre.
void qr_fit_edge_toward(QrLine* line, const QrAffine* frame, const QrFinder* f, const QrFinder* g,
                        int32_t edge_class, QrLocateWork* work, int32_t* ok,
                        CodeRecgTraceWord* trace);

// Mean of f's class-e inliers (quarter pixels, rounded); status -1 without inliers.
void qr_edge_inlier_centroid(const QrFinder* f, int32_t edge_class, Code2dPoint* point,
                             int32_t* status, CodeRecgTraceWord* trace);

// A walk from `start` (frame units) by (du, dv) per step; each stepped point is joined
// to the anchor (pixels). target: the far end (pixels) whose line must show edges at all.
struct QrTimingWalk {
  Code2dPoint target;
  Code2dPoint start;
  Code2dPoint anchor;
  int32_t du;
  int32_t dv;
};

// Steps until the line from the anchor crosses few, narrow runs. Status 1 with the end
// point (quarter pixels), 0 at the image border, -1 when the line to the target has no
// edges; last_count: the edges of the last line tried.
void qr_walk_timing_end(const QrPlane* plane, const QrAffine* frame, const QrTimingWalk* walk,
                        Code2dPoint* end, int32_t* last_count, uint8_t* samples,
                        int32_t* indices, int32_t capacity, int32_t* status,
                        CodeRecgTraceWord* trace);

// The second plane first, as the corner search reads them.
struct QrInnerEdgePlanes {
  const uint8_t* plane2;
  int32_t stride2;
  const uint8_t* plane;
  int32_t stride;
  int32_t width;
  int32_t height;
};

// The fourth corner from the inner finder edges and walks along the bands outside the
// right and bottom edges; p3 moves only when the lines beyond it cross the symbol.
// Status 1 when the search ran to its end, -1 on a failed step.
void qr_corner_from_inner_edges(Code2dPoint corners[5], const QrAffine* frame,
                                const QrFinder* ul, const QrFinder* ur, const QrFinder* dl,
                                const QrInnerEdgePlanes* planes, QrLocateWork* work,
                                int32_t* status, CodeRecgTraceWord* trace);

// The fourth corner from light lines just outside the right and bottom edges.
void qr_corner_from_scans(const QrLocateImage* image, const QrFinder* ul, const QrFinder* ur,
                          const QrFinder* dl, Code2dPoint corners[5], const QrAffine* frame,
                          QrLocateWork* work, CodeRecgTraceWord* trace);

// Moves the projected fourth corner `point` onto the scanned edges unless it lies on a
// flat patch; flag 1 when it moved, else -1.
void qr_refine_corner_scan(const QrLocateImage* image, const QrFinder* ul, const QrFinder* ur,
                           const QrFinder* dl, const Code2dPoint corners[5], Code2dPoint* point,
                           const QrAffine* frame, QrLocateWork* work, int32_t* flag,
                           CodeRecgTraceWord* trace);

// Alignment-search scratch inside the work block.
void qr_locate_align_work(QrLocateWork* work, Code2dSize size, QrAlignWork* align);

// finders: UL, UR, DL with their frame origins, sizes and classified edges. corners: p0
// TL, p1 TR, p2 BL, p3 BR (quarter pixels), p4 the bottom-right alignment centre
// (pixels) when found. aux: p3 as the edge lines gave it.
void qr_refine_grid(QrHomography* map, QrFinder* const finders[3], Code2dPoint corners[5],
                    const QrAffine* frame, QrRandomState* rng, const QrLocateImage* image,
                    QrLocateWork* work, Code2dPoint* aux, int32_t* status,
                    CodeRecgTraceWord* trace);

// The second builder's reduced fit on one plane: no corner improvement but the
// alignment pattern's.
void qr_refine_grid_b(QrHomography* map, QrFinder* const finders[3], Code2dPoint corners[4],
                      const QrAffine* frame, QrRandomState* rng, const QrPlane* plane,
                      QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace);
void qr_affine_line_step_b(const QrAffine* frame, const QrLine* line, int32_t axis,
                           int32_t step, int32_t* result, int32_t* status,
                           CodeRecgTraceWord* trace);
void qr_fit_finder_pair_b(QrLine* line, const QrAffine* frame, const QrFinder* f0,
                          const QrFinder* f1, int32_t edge_class, QrLocateWork* work,
                          CodeRecgTraceWord* trace);
void qr_fit_finder_edge_b(QrLine* line, const QrFinder* f, int32_t edge_class, int32_t res,
                          QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace);
