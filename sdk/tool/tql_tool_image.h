#pragma once
// Companion images as the tools hand them to the algorithm layer and take
// them back.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "support/zrk_types.h"

namespace TQLInternal {

// TQLCheckImage, also accepting a bare integer status from the image:
// 0x80100005 ends the planes, any other throws type 2 "Get image data fail.".
void TQLCheckImageStatus(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor);

// Creates the image on first use ("Create image sample fail.", type 2).
Tessaly::ITQLImage* TQLEnsureImage(Tessaly::ITQLImage*& image);
void TQLDestroyImage(Tessaly::ITQLImage*& image);

// Makes the image a zeroed 256 x 256 three-plane image for the algorithm
// to copy a class's sample image into, and describes it.
void TQLPrepareSampleImage(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor);

// Turns a three-plane image into a packed one of the same size in place;
// other formats are left as they are.
void TQLPlanarToPacked(Tessaly::ITQLImage* image);

}  // namespace TQLInternal
