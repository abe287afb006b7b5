#pragma once
// Finder candidates by box-filter response: a 1:1:3:1:1 template response
// from an integral image, 7 x 7 smoothing, nine maxima, and the choice of the
// triple that can be the three finders of one symbol. Quarter pixels.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr int32_t kQrBoxCandidates = 9;
constexpr int32_t kQrBoxTriples = 28;

// Module record: [0..5] {m, 2m, 5m, 6m, 7m, m}; the words after them belong
// to the verification step.
constexpr int32_t kQrModuleRecordWords = 12;
void qr_box_module_multiples(int32_t m, int32_t record[6]);

struct QrBoxCandidateList {
  int32_t entry[kQrBoxCandidates][3];  // x, y (quarter pixels), response
  int32_t scale;
  int32_t count;
};

// Header 1 when a triple was chosen; records {i, j, k, angle score, shortest
// leg, score}; record 0 holds the chosen triple.
struct QrBoxTripleList {
  int32_t header;
  int32_t count;
  int32_t rec[kQrBoxTriples][6];
};

// Buffers of the search, each of w x h values but colsum (w values).
struct QrBoxFinderWork {
  uint32_t* integral;
  uint32_t* response;
  uint32_t* map;
  uint32_t* decimated;
  uint32_t* colsum;
};

// Map size (w - 9m) x (h - 9m) with the given stride; integral has the image width as stride.
void qr_finder_response_rows(const uint32_t* integral, int32_t width, uint32_t* map,
                             Code2dSize map_size, int32_t map_stride, const int32_t* multiples,
                             CodeRecgTraceWord* trace);
void qr_finder_response_cols(const uint32_t* integral, int32_t width, uint32_t* map,
                             Code2dSize map_size, int32_t map_stride, const int32_t* multiples,
                             CodeRecgTraceWord* trace);
void qr_pick_response_maxima(uint32_t* map, Code2dSize map_size, int32_t stride, int32_t scale,
                             const int32_t* multiples, int32_t count, QrBoxCandidateList* list,
                             CodeRecgTraceWord* trace);
void qr_refine_candidates(const uint32_t* map, Code2dSize map_size, int32_t stride,
                          const int32_t* multiples, QrBoxCandidateList* list, int32_t scale,
                          CodeRecgTraceWord* trace);
// Packed grey image (stride = width). Returns -21 for a missing pointer, -27 for
// a side below 1, -28 for a stride below the width, -26 for another stride or a
// module size below 1; else 0 with the list (count 0 when the image is too small).
int32_t qr_search_finder_candidates(const uint8_t* img, Code2dSize size, int32_t stride,
                                    const int32_t* multiples, const QrBoxFinderWork* work,
                                    QrBoxCandidateList* list, CodeRecgTraceWord* trace);

void qr_score_triple(const Code2dPoint p[3], int32_t m, int32_t* reject, int32_t* shortest_leg,
                     int32_t* angle_score, CodeRecgTraceWord* trace);
void qr_check_triple_shape(const Code2dPoint p[3], int32_t* reject, CodeRecgTraceWord* trace);
void qr_choose_triple(const QrBoxCandidateList* list, int32_t m, QrBoxTripleList* triples,
                      CodeRecgTraceWord* trace);
void qr_check_axis_aligned(const Code2dPoint p[3], int32_t* aligned, CodeRecgTraceWord* trace);
