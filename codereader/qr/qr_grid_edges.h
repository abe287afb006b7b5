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
