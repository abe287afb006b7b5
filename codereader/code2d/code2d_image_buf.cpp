#include "codereader/code2d/code2d_image_buf.h"

#include "codereader/code2d/code2d_morph.h"

int32_t code2d_image_buf_size(const Code2dSize* size, int64_t* bytes) {
  if (size == nullptr || bytes == nullptr) return -21;
  if (size->width < 0 || size->height < 0) return -27;
  int64_t b = 0;
  if (!code2d_morph_scratch_bytes(size->width, size->height, &b)) return -22;
  *bytes = b;
  return 0;
}
