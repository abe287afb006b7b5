#pragma once
// Scan-line stage of the 1-D grading procedure: finds the reading direction
// of a decoded Code 128 or Code 39 symbol, lays 15 parallel lines across it,
// aligns each line with the known symbol and hands back 7 to 10 consecutive
// lines with the image positions of every edge and of the quiet-zone limits.
#include <stdint.h>

#include "grading/proc3/symverify_proc3_align.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PROC3_SCAN_LINES = 15,
  PROC3_MAX_RESULTS = 10,
  PROC3_REF_POSITIONS = 3008,
  PROC3_REF_WIDTHS = 3072,
  PROC3_CODE39_WIDTHS = 768,
  PROC3_REF_KEYS = 3008,
  PROC3_ANGLE_SLOTS = 720,
  PROC3_CODE128_MAX_CHARS = 500,
  PROC3_CODE39_MAX_CHARS = 76,
};

// The code as the driver hands it over.
typedef struct Proc3CodeRegion {
  const int32_t* values;  // Code 128: symbol values start .. stop (106 last);
                          // Code 39: indices 0..43, 43 = start/stop at both ends
  int32_t count;
  float centre_x;
  float centre_y;
  float length;   // along the reading direction, pixels
  float height;   // bar height, pixels
  float angle;    // reading direction, radians
  int32_t elements_per_char;  // Code 39: 9
  int32_t wide_elements;      // Code 39: 3 (not read here)
  int32_t narrow_elements;    // Code 39: 6 (not read here)
} Proc3CodeRegion;

// Second word: PROC3_KIND_CODE128 or PROC3_KIND_CODE39; the first is the driver's.
typedef struct Proc3Kind {
  int32_t caller;
  int32_t kind;
} Proc3Kind;

// One returned scan line (32 bytes). points: the caller's buffer; at most
// min(width - 2, PROC3_LINE_EDGES) pairs are written (elements + 1 of them).
typedef struct Proc3ScanLine {
  ZRK_POINT_F* points;  // 0: quiet-zone start, 1..e: symbol edges, e + 1: quiet-zone end
  void* caller;         // not used here
  int32_t elements;     // e + 1, 0 for an invalid line
  float module_width;   // pixels
  int32_t complete;     // every symbol edge matched
  int32_t valid;        // to be graded
} Proc3ScanLine;

// Element widths of Code 128 symbol value v (0..106): six modules per
// value, seven for the stop 106; NULL outside 0..106.
const uint8_t* symverify_code128_widths(int32_t value);
// Code 39 character index 0..43 ("0-9A-Z-. $/+%" then start/stop): bit k set
// when element k (0..8, bar first) is wide; 0 outside 0..43.
uint32_t symverify_code39_wide_mask(int32_t index);

// Fills ref (whose arrays hold the capacities above and the key table
// PROC3_CODE39_KEYS bytes) from the code; 0 when the code does not fit the
// tables or holds a value outside its symbology, else 1.
int32_t symverify_proc3_build_reference(const Proc3CodeRegion* region, int32_t kind,
                                        Proc3Reference* ref);

// The carved work block.
typedef struct Proc3ScanLayout {
  uint8_t* rows;        // resampled profile rows (R(W H))
  uint8_t* copy;        // smoothed image copy, pitch W (R(W H))
  ZRK_POINT_F* centres; // 15 line centres
  int32_t* scores;      // 15 line scores
  int32_t* slots;       // 720 angle scores
  Proc3LineResult* lines;  // 15 line results
  Proc3Edge* line_edges;   // 15 x PROC3_LINE_EDGES records
  float* ref_positions;
  uint8_t* ref_widths;
  float* ref_code39_widths;
  int32_t* ref_keys;
  uint8_t* key_table;
  uint8_t* scratch;
  uint64_t scratch_size;
} Proc3ScanLayout;

// 2 R(W H) + 7,059,072 + R(max(A, B, C)) (sizes of the smoothing, the angle
// search and the line analysis); UINT64_MAX when it does not fit.
void symverify_proc3_scan_mem_size(ZRK_SIZE size, uint64_t* out_size);
// Carves work (NULL: only measures) and writes the same size as the query.
void symverify_proc3_scan_layout(ZRK_SIZE size, void* work, Proc3ScanLayout* layout,
                                 uint64_t* out_size);

// lines: PROC3_MAX_RESULTS records with their point buffers. Writes *count
// (0..10) and that many records. work: symverify_proc3_scan_mem_size bytes.
// The plane is checked by the caller (size.width and size.height >= 1, pitch
// >= width). A region that is not finite, a kind other than 3 or 4, or a
// code that does not fit the tables gives count 0.
void symverify_proc3_scan_lines(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                const Proc3CodeRegion* region, Proc3ScanLine* lines,
                                int32_t* count, const Proc3Kind* kind, void* work);

// ---- helpers ------------------------------------------------------------------
// Window of 12, 11, 10 or 9 consecutive lines of the 15 scores: per length
// the window of largest sum (the earliest of equal sums); a length is taken
// when a window that was the best when examined has both end lines above 60,
// else length 9 with its best window.
void symverify_proc3_line_window(const int32_t* scores, int32_t* start, int32_t* length);
// Largest value and the index of its first occurrence; n < 2 gives element 0.
void symverify_argmax_int(const int32_t* values, int32_t n, int32_t* max_out, int32_t* index_out);
// point + d (cos angle, sin angle).
void symverify_point_along(ZRK_POINT_F point, float angle, float d, ZRK_POINT_F* out);
// Crossing of segment p-q with the rectangle border, sides tried top, right,
// bottom, left; *found 1 with the point, else 0.
void symverify_clip_segment_to_rect(ZRK_POINT_F p, ZRK_POINT_F q, float x_min, float x_max,
                                    float y_min, float y_max, ZRK_POINT_F* point,
                                    int32_t* found);

#ifdef __cplusplus
}
static_assert(sizeof(Proc3ScanLine) == 32, "scan-line records are 32 bytes");
#endif
