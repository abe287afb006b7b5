#pragma once
// Result images of the segmentation-like tools: created on first request
// and reinitialised by every run as an 8-bit map.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "support/zrk_types.h"

namespace TQLInternal {

// Creates the image on first use; a failure throws type 2 with the image
// library's status and text (its default description when text is null).
Tessaly::ITQLImage* TQLCreateImageOnce(Tessaly::ITQLImage*& image, const char* text);

// Makes the image a zeroed format-1 map of width x height and describes it.
void TQLReinitMap(Tessaly::ITQLImage* image, uint32_t width, uint32_t height,
                  ZRK_IMAGE* descriptor);

}  // namespace TQLInternal
