#pragma once
// Turning a QR candidate region upright by its angle, and turning corners back.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"

// Box {x0, y0, x1, y1}.
struct QrBox {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

// What the rotation reads of the candidate: corners, box, centre (image
// coordinates) and whether the region was enlarged.
struct QrCandidateRecord {
  Code2dPoint corner[4];
  QrBox box;
  Code2dPoint centre;
  int32_t enlarged;
};

// 84 bytes, handed to the strategies as it stands.
struct QrRotationRecord {
  Code2dPoint corner[4];       // in the rotated frame, clamped
  QrBox box;                   // cropping box of the rotated frame
  Code2dPoint centre;          // candidate centre inside the box
  Code2dPoint region_centre;   // region centre inside the box
  int32_t enlarged;
  QrBox tight;                 // the corners' box widened by 36, clamped
};
static_assert(sizeof(QrRotationRecord) == 84, "rotation record is 21 words");

// Renders box (of the rotated frame of a w x h region) into out, packed:
// (x1 - x0) x (y1 - y0); 0 marks samples outside the region, others are
// raised by one (255 stays). point (region coordinates) is mapped into the box.
void qr_rotate_image(const uint8_t* img, int32_t stride, Code2dSize size, Code2dPoint point,
                     int32_t degrees, uint8_t* out, Code2dSize* out_size, Code2dPoint* out_point,
                     const QrBox* box);

// Replaces the zero corners left by the rotation with the nearest border value.
void qr_fill_rotation_border(uint8_t* img, int32_t stride, Code2dSize size);

// Turns the region upright into out_pixels (at least Wr x Hr bytes) and fills
// the rotated image record (stride = width) and the rotation record.
void qr_upright_region(const Code2dImage* region, int32_t degrees, const QrCandidateRecord* cand,
                       Code2dSize frame, uint8_t* out_pixels, Code2dImage* rotated,
                       QrRotationRecord* rec, CodeRecgTraceWord* trace);

// Inverse of the corner turn (mode -1): corners of the rotated frame Wr x Hr,
// relative to the box origin, back into the w x h region. Other modes leave
// the corners alone.
void qr_rotate_corners_back(int32_t degrees, Code2dSize frame, Code2dSize region,
                            Code2dPoint origin, Code2dPoint corners[4], int32_t mode);
