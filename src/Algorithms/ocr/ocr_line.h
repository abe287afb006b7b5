#pragma once
// One text line as the recogniser reads it: the rotated ROI cropped from a
// grey view of the image, resized to 256 x 32 and repeated in three planes.
#include <stdint.h>

#include <vector>

#include "support/zrk_types.h"

enum { ZRK_OCR_LINE_W = 256, ZRK_OCR_LINE_H = 32, ZRK_OCR_LINE_BYTES = 3 * 256 * 32 };

// Working memory of the line preparation; grows to the largest image seen.
struct ZrkOcrLineScratch {
  std::vector<uint8_t> grey;  // grey copy of a colour image
  std::vector<uint8_t> crop;  // the upright crop, rows crop_size.width apart
  std::vector<uint8_t> crop_work;
  std::vector<uint8_t> resize_work;
  ZRK_SIZE crop_size{0, 0};
};

// Crops the ROI (angle in degrees) into scratch->crop, bilinear, edges
// replicated. Formats 1, 200, 201 (else 0x10000007); other image faults as
// zrkutil_check_image reports them; a crop below 1 x 1, a non-finite ROI or
// one beyond 2^26 pixels 0x1000002D.
int32_t zrk_ocr_crop_line(const ZRK_IMAGE* image, const float roi[5], ZrkOcrLineScratch* scratch);

// zrk_ocr_crop_line, then the resize into line (ZRK_OCR_LINE_BYTES bytes:
// plane 0, then its two copies).
int32_t zrk_ocr_prepare_line(const ZRK_IMAGE* image, const float roi[5], ZrkOcrLineScratch* scratch,
                             uint8_t* line);

// Grey value of an RGB sample, weights 0.299, 0.587, 0.114 in 1/256 steps.
inline uint8_t zrk_ocr_grey(uint8_t r, uint8_t g, uint8_t b) {
  return (uint8_t)((77u * r + 150u * g + 29u * b + 128u) >> 8);
}
