#pragma once
// Verification of box-filter finder candidates with 1:1:3:1:1 run scans in a
// window around each, histogram peaks as centre and ring distance, and the
// finder triple built from the verified measurements. Quarter pixels.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_box_finder.h"
#include "codereader/qr/qr_finder_types.h"

// Module record words after the six module multiples.
enum QrModuleRecordWord : int32_t {
  kQrModPolarityKnown = 6,  // 1 once the polarity is established
  kQrModHitClass = 7,       // -1, 1 or 2
  kQrModModule = 8,         // m of the full-size image (px)
  kQrModHint = 9,           // module size hint, quarter pixels; 1020: none
  kQrModSet2 = 10,          // 1: also build from the plain sizes
  kQrModSizeLimit = 11,     // min(w, h) * 4 / 3
};
constexpr int32_t kQrNoSizeHint = 1020;

// [0..3] left, right, up, down ring distances; [4..9] peak scores (centre x,
// centre y, left, right, up, down; -1 missing); [10] polarity confirmation.
constexpr int32_t kQrMeasureWords = 11;
constexpr int32_t kQrHitWords = 3;  // x, y, polarity (0 darker core, 1 brighter, 2 undecided)

void qr_check_run_ratio(const int32_t* runs, int32_t count, int32_t* ok, CodeRecgTraceWord* trace);
// Sets hit[2] from the light runs either side of the core of entries j..j+4.
void qr_hit_polarity(const uint8_t* img, int32_t stride, Code2dSize size, int32_t j, int32_t line,
                     int32_t offset, int32_t columns, const QrRun* runs, int32_t* hit);

// Six histograms of hist_stride (>= 4 max(w, h)) counters each.
struct QrScanContext {
  const uint8_t* img;
  int32_t stride;
  Code2dSize size;
  uint32_t* hist;
  int32_t hist_stride;
  int32_t* module_record;
  const QrRunTables* tables;
  Code2dPoint centre;  // candidate centre, pixels
  int32_t expected;    // 12 m, quarter pixels
  int32_t set2;
  int32_t* hits;       // kQrHitWords per hit
  int32_t hit_capacity;
  int32_t hit_count;
};

struct QrScanResult {
  Code2dPoint centre[2];
  int32_t record[2][kQrMeasureWords];
  int32_t ok[2];
};

void qr_scan_candidate_runs(QrScanContext* ctx, QrScanResult* out, CodeRecgTraceWord* trace);
void qr_peak_sizes_hinted(uint32_t* hist, const QrScanContext* ctx, int32_t record[kQrMeasureWords],
                          Code2dPoint* centre, int32_t* ok, CodeRecgTraceWord* trace);
void qr_peak_sizes(uint32_t* hist, const QrScanContext* ctx, int32_t record[kQrMeasureWords],
                   Code2dPoint* centre, int32_t* ok, CodeRecgTraceWord* trace);
void qr_measure_from_hits(const QrScanContext* ctx, uint32_t* hist, QrScanResult* out,
                          CodeRecgTraceWord* trace);

struct QrVerifyImage {
  const uint8_t* binary;
  const uint8_t* grey;
  const QrRunTables* binary_tables;  // the strategy's own
  const QrRunTables* grey_tables;    // the caller's
  int32_t stride;
  int32_t width;
  int32_t height;
};

// Caller's buffers: 6 histograms of 4 max(w, h) counters, a hit list.
struct QrVerifyWork {
  const QrBoxCandidateList* candidates;
  const QrBoxTripleList* triples;
  uint32_t* hist;
  int32_t* hits;
  int32_t hit_capacity;
};

struct QrVerifyOutput {
  int32_t verified[2][kQrBoxCandidates];
  Code2dPoint position[2][kQrBoxCandidates];
  int32_t record[2][kQrBoxCandidates][kQrMeasureWords];
};

// -21 missing pointer, -27 image side below 1, -28 stride below width,
// -26 a module size below 1 or a hit capacity below 0; else 0.
int32_t qr_verify_candidates(const QrVerifyImage* image, int32_t* module_record,
                             const QrVerifyWork* work, const int32_t member[kQrBoxCandidates],
                             QrVerifyOutput* out, CodeRecgTraceWord* trace);

// The triple's data: candidate indices, verified flags, records and positions.
struct QrTripleData {
  int32_t index[3];
  int32_t verified[3];
  int32_t* record[3];
  Code2dPoint* position[3];
};

void qr_harmonise_finder_sizes(const QrBoxCandidateList* list, QrTripleData* t, int32_t hint,
                               CodeRecgTraceWord* trace);
void qr_harmonise_finder_sizes_b(const QrBoxCandidateList* list, QrTripleData* t, int32_t hint,
                                 CodeRecgTraceWord* trace);

// Entries' point buffers hold `point_capacity` points each.
struct QrFinderEntriesOut {
  QrFinderCandidate* entries;
  int32_t point_capacity;
  int32_t ok;
};

void qr_finder_entries_from_triple(const QrBoxCandidateList* list, const QrTripleData* t,
                                   const int32_t* module_record, QrFinderEntriesOut* out,
                                   CodeRecgTraceWord* trace);
// Finder count 0 or 3 from variant 1 (_b: variant 2).
int32_t qr_build_finder_entries(int32_t* module_record, const QrVerifyWork* work,
                                QrVerifyOutput* data, QrFinderEntriesOut* out,
                                CodeRecgTraceWord* trace);
int32_t qr_build_finder_entries_b(int32_t* module_record, const QrVerifyWork* work,
                                  QrVerifyOutput* data, QrFinderEntriesOut* out,
                                  CodeRecgTraceWord* trace);
