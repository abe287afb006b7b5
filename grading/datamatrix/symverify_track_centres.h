#pragma once
// Sub-pixel module centres along one timing track: a walk from the middle of
// the track to both ends that, at every module, picks the local two-module
// period closest to the running period and corrects the predicted centre from
// the nearer transition.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Centre tables of the measuring stage hold this many points.
enum { SYMVERIFY_TRACK_CENTRES_MAX = 144 };

// Candidate value that never passes the period window.
#define SYMVERIFY_TRACK_NO_CANDIDATE 1.7014117e38f

// edges: n + 1 transitions, runs and flags: n entries (run i lies between
// edges i and i + 1, flag 255 for a set run), centres: n points. direction 1:
// the track runs in -x, any other value: in +y. growth: the relative excess
// width of set runs over clear ones; pitch: the two-module period. With n
// outside 1 .. SYMVERIFY_TRACK_CENTRES_MAX no centre is written and the mean
// period is the pitch.
void symverify_track_centres(const ZRK_POINT* edges, int32_t n, int32_t direction,
                             const float* runs, const uint8_t* flags, const float line[3],
                             float start_offset, float growth, float pitch, ZRK_POINT_F* centres,
                             float* mean_period);

// The same with sub-pixel transitions: edge i lies on the track line, along
// the scan a fraction along[i] of a pixel past edges[i] (see
// symverify_track_edge_at).
void symverify_track_centres_subpixel(const ZRK_POINT* edges, const float* along, int32_t n,
                                      int32_t direction, const float* runs,
                                      const uint8_t* flags, const float line[3],
                                      float start_offset, float growth, float pitch,
                                      ZRK_POINT_F* centres, float* mean_period);

// The point of the track line f pixels along the scan past transition e
// (direction as above: 1 scans columns in -x, any other value rows in +y).
static inline ZRK_POINT_F symverify_track_edge_at(ZRK_POINT e, float f, const float line[3],
                                                  int32_t direction) {
  ZRK_POINT_F p;
  if (direction == 1) {
    p.x = (float)e.x - f;
    p.y = line[1] != 0.0f ? -(line[0] * p.x + line[2]) / line[1] : (float)e.y;
  } else {
    p.y = (float)e.y + f;
    p.x = line[0] != 0.0f ? -(line[1] * p.y + line[2]) / line[0] : (float)e.x;
  }
  return p;
}

// One module: candidates c0 .. c3 are the local periods around module i;
// edge_count bounds the edges a candidate may correct from (a candidate whose
// edges lie outside the list never passes). growth: module i's width beyond
// one module, in pixels (negative when it is narrower); runs alternate in
// colour, so half of it moves an edge of i's colour out and the others in. centre is read as the fallback
// when no candidate passes and then written. Returns the index of the lowest
// score (0 when none passed).
int32_t symverify_track_centre_step(const ZRK_POINT* edges, int32_t edge_count,
                                    const float candidates[4], int32_t sign, int32_t i, float w,
                                    float growth, ZRK_POINT_F dir, ZRK_POINT_F prediction,
                                    ZRK_POINT_F* centre, float* period, ZRK_POINT_F* next);

#ifdef __cplusplus
}
#endif
