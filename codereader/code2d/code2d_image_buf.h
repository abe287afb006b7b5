#pragma once
// Size of one work image of the 2-D branches (the morphology scratch of a
// region): 2 x align128(2 w h) + 1704 bytes; the two integer down-samplings.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// 0 with the bytes; -21 null size or output, -27 negative side, -22 beyond int64.
int32_t code2d_image_buf_size(const Code2dSize* size, int64_t* bytes);

// dst (out.width x out.height, rows packed) = rounded means of the f x f
// blocks of the input starting at its top-left; the input holds at least
// f * out pixels each way.
void code2d_reduce_mean(const uint8_t* in, int32_t stride, Code2dSize out, int32_t f,
                        uint8_t* dst);

// out pixel (c, r) = in pixel (c f + f / 2, r f + f / 2); out size (w / f, h / f),
// rows packed. Returns the output size; factor below 1 or a missing pointer
// gives (0, 0) and writes nothing.
Code2dSize code2d_downsample(const uint8_t* image, int32_t stride, Code2dSize size,
                             int32_t factor, uint8_t* out);
