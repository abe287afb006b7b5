#pragma once
// An image object of the companion library as the algorithm layer's
// 64-byte image descriptor.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "support/zrk_types.h"

// Formats the algorithm layer knows pass unchanged; any other becomes 0.
int32_t TQLFilterPixelFormat(int32_t format);

// Fills *descriptor from the image's size, format and planes. Throws
// Tessaly::ITQLException (type 4, 0x80100006) on a null argument and passes
// on any exception of the image object except the end-of-planes code.
void TQLCheckImage(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor);
