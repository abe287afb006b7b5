// Collection of decoded 2-D symbols: full-resolution corners, centre, angle,
// duplicates by centre distance dropped.
#include <stdlib.h>
#include <string.h>

#include "codereader/pipeline/recg2d.h"

// Scales the four corners to full resolution, takes their mean as the centre and appends the
// record to the caller's list unless an earlier centre is too close. A null pointer or a full list
// also gives 0, so that answer does not by itself mean a duplicate.
int32_t recg2d_collect_result(int32_t factor, const CodeRecgResult2D* record,
                              int32_t* result_count, CodeRecgResult2D* results,
                              const Code2dPoint corners[4]) {
  if (record == nullptr || result_count == nullptr || results == nullptr || corners == nullptr)
    return 0;
  const int32_t count = *result_count;
  if (count < 0 || count >= kRecg2dMaxResults) return 0;
  Code2dPoint p[4];
  int64_t sx = 0, sy = 0;
  for (int k = 0; k < 4; ++k) {
    p[k] = corners[k];
    if (factor > 1) {
      p[k].x *= factor;
      p[k].y *= factor;
    }
    sx += p[k].x;
    sy += p[k].y;
  }
  const int32_t cx = (int32_t)(sx / 4), cy = (int32_t)(sy / 4);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = llabs((int64_t)results[i].centre_x - cx) +
                      llabs((int64_t)results[i].centre_y - cy);
    // Centres (100, 100) and (120, 119) are 39 apart and count as one symbol; at 40 both are kept.
    if (d < kRecg2dDuplicateL1) return 0;
  }
  CodeRecgResult2D* slot = &results[count];
  // The candidate loop decodes straight into the next free slot, so source and target may be the
  // same memory, which memcpy does not allow.
  if (slot != record) memcpy(slot, record, sizeof(*slot));
  for (int k = 0; k < 4; ++k) slot->corner[k] = p[k];
  slot->centre_x = cx;
  slot->centre_y = cy;
  slot->angle = code2d_vector_angle(p[0], p[1]);
  *result_count = count + 1;
  return 1;
}
