#pragma once
// Where the module grid of a located Data Matrix lies, read off its clock
// tracks. The side finder lands on the edge of the ink, so grown ink moves
// every side out and stretches the pitch (thinned ink the reverse); a
// single module's run centre stays on the module centre whatever the
// growth, so a line through the run centres gives the grid.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// hm maps grid units (9 a module, centre of module k at 9 k + 4, 0 .. 9 n - 1
// across the outline) to source pixels; the source holds ink dark. span_u
// and span_v receive, in those grid units, where the outline 0 and 9 n - 1
// should lie across and down so that the clock tracks' run centres fall on
// 9 k + 4. Returns 0 (spans left at 0 and 9 n - 1) where neither track on an
// axis gives enough single-module runs, a bit per axis (1 across, 2 down)
// that was measured otherwise.
int32_t symverify_clock_span(const uint8_t* source, int32_t pitch, ZRK_SIZE size, int32_t n,
                             const float hm[9], float span_u[2], float span_v[2]);

#ifdef __cplusplus
}
#endif
