#pragma once
// Third grid builder: from a point inside the symbol, walks out to the light band on all
// four sides, fits the edges with angled scans, estimates the version from the timing
// patterns, orients the corners and reads the format information.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_types.h"
#include "codereader/qr/qr_types.h"

struct QrSeedRequest {
  int32_t module_hint;         // quarter pixels, >= 0
  int32_t x, y;                // seed, pixels
  int32_t given;               // known finder positions, 0 to 3
  const Code2dPoint* points;   // quarter pixels
};

// Outputs: inset corners and finder centres (pixels, 7 points), the binarised image
// (the image's stride), the four traced corners (quarter pixels).
struct QrLocateOutputC {
  Code2dPoint* inset;
  uint8_t* binary;
  Code2dPoint* corners;
};

// Buffers of one caller block; see qr_get_mem_size_c.
struct QrLocateWorkC {
  uint8_t* buffer[10];
  uint8_t* slot[10];
  uint8_t* end;
};

int32_t qr_check_locate_args_c(const QrLocateImageB* image, const QrSeedRequest* request,
                               const QrSamplingGrid* grid, const QrLocateOutputC* out,
                               const void* work, CodeRecgTraceWord* trace);
int32_t qr_get_mem_size_c(Code2dSize size, QrLocateWorkC* work, uint8_t* base, int64_t* bytes);

// 1 where a pixel is darker than its local mean minus 3; col holds width words.
void qr_binarize_local_mean(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                            int32_t dst_stride, Code2dSize size, int32_t* col);

// Corners p0 to p3 (pixels) and the four edge angles of the symbol around the seed;
// half is the half-resolution buffer (size.width / 2 x size.height / 2 bytes).
void qr_locate_from_seed(const QrPlane* binary, uint8_t* half, int32_t c, Code2dPoint seed,
                         Code2dPoint corners[4], int32_t angles[4], int32_t* status);
void qr_walk_to_quiet_zone(const QrPlane* half, int32_t s, int32_t angle, Code2dPoint start,
                           Code2dPoint dir, Code2dPoint* out, int32_t* status);
void qr_corners_from_edges(const QrPlane* binary, int32_t tolerance, const Code2dPoint edges[4],
                           Code2dPoint corners[4], int32_t angles[4], int32_t* status);

struct QrEdgeScan {
  int32_t angle;
  int32_t x, y;
};
// Up to three records; returns their count.
int32_t qr_scan_edge_positions(const QrPlane* binary, Code2dPoint base, Code2dPoint dir,
                               int32_t lo, int32_t hi, int32_t k0, int32_t k1, int32_t threshold,
                               QrEdgeScan records[3]);
void qr_edge_consensus3(const QrEdgeScan* f, int32_t nf, const QrEdgeScan* g, int32_t ng,
                        const QrEdgeScan* k, int32_t nk, int32_t* angle, Code2dPoint* point);

// Version 1 to 40 from the timing lines, or the out-of-range value; -1 for none.
int32_t qr_estimate_version_c(const QrPlane* binary, const Code2dPoint corners[4],
                              int32_t* orientation, const int32_t angles[4], Code2dPoint* dim,
                              QrLocateWorkC* work);
// Module size in 1/16 pixel along the table line of `angle` through p.
int32_t qr_timing_module_size(const QrPlane* binary, Code2dPoint p, int32_t angle, int32_t k0,
                              int32_t k1, int32_t* edges, QrLocateWorkC* work);

void qr_mapping_from_corners(const Code2dPoint corners[4], QrHomography* map,
                             Code2dPoint copy[4]);

// Turns the corners (image points of the map) so that the pair of sides whose inner
// lines cross the most transitions is the left and the top; q: the corners in module
// space (in and out), (su, sv) the module in module units. Status 1, or -1 when the
// turned corners do not unproject.
void qr_orient_corners(Code2dPoint corners[4], QrHomography* map, Code2dPoint q[4], int32_t su,
                       int32_t sv, const QrPlane* binary, uint8_t* samples, int32_t capacity,
                       int32_t* status, CodeRecgTraceWord* trace);
// The same from three given finder positions: each must lie near one corner's
// finder centre. Status 1, or -1 when one matches none or the corners do not unproject.
void qr_orient_corners_given(Code2dPoint corners[4], QrHomography* map, Code2dPoint q[4],
                             int32_t su, int32_t sv, const Code2dPoint* given, int32_t* status,
                             CodeRecgTraceWord* trace);

// Record: inset corners (4), UL, UR, DL centres, then the two format words in
// record[7].x and record[7].y.
void qr_finders_and_format_c(Code2dPoint corners[4], QrHomography* map, const QrPlane* binary,
                             Code2dPoint dim, int32_t given, const Code2dPoint* points,
                             Code2dPoint record[8], uint8_t* samples, int32_t capacity,
                             int32_t mode);

// Returns the argument or layout status; 0 otherwise, with grid->status = -1 when no
// symbol was found. The grey image is binarised into out->binary.
int32_t qr_locate_grid_c(const QrLocateImageB* image, const QrSeedRequest* request,
                         QrSamplingGrid* grid, const QrLocateOutputC* out, uint8_t* work,
                         int64_t work_size, CodeRecgTraceWord* trace);

// Work bytes of qr_locate_grid_c for a region: -21 without an output, -27 for a negative
// extent.
int32_t qr_locate_grid_c_mem_size(Code2dSize size, int64_t* bytes);
