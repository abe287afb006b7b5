#pragma once
// The gallery block: labels, sample images and descriptors of every class,
// as the gallery files store it (layout in docs/formats.md). The reader
// bounds every count and length by the block; the writer makes the blocks
// that the reader accepts.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
  ZRK_GALLERY_HEADER_BYTES = 32,
  ZRK_GALLERY_VERSION = 1,
  ZRK_GALLERY_LABEL_BYTES = 1024,
  ZRK_GALLERY_SIDE = 256,
  ZRK_GALLERY_IMAGE_BYTES = 3 * 256 * 256,  // three planes
  ZRK_GALLERY_MAX_CLASSES = 200,
  ZRK_GALLERY_MAX_SAMPLES = 10,
  ZRK_GALLERY_MAX_DIM = 65536,  // descriptor floats
};

extern const char kZrkGalleryMagic[8];

// One class as read from a block: pointers into it.
struct ZrkGalleryClassView {
  const char* label;           // NUL-terminated within its 1,024 bytes
  int32_t sample_count;        // 1..10
  const uint8_t* image;        // three 256 x 256 planes
  const uint8_t* descriptors;  // sample_count x dim float32, little-endian, unaligned
};

struct ZrkGalleryView {
  int32_t dim = 0;
  std::vector<ZrkGalleryClassView> classes;
};

// 0 and the view, or 0x1000001A for a block that is not a gallery (bad
// magic or version, a count or length beyond the limits or the block, a
// label that is empty or not terminated, trailing bytes).
int32_t zrk_gallery_read(const uint8_t* block, uint64_t size, ZrkGalleryView* view);

// Descriptor j of a class, copied out (dim floats).
void zrk_gallery_descriptor(const ZrkGalleryClassView& c, int32_t dim, int32_t j, float* out);

// A class being written: the label, the sample image and the descriptors.
struct ZrkGalleryClass {
  std::string label;
  std::vector<uint8_t> image;     // ZRK_GALLERY_IMAGE_BYTES
  std::vector<float> descriptors; // sample_count x dim
};

// Bytes of a block with these classes.
uint64_t zrk_gallery_block_size(const std::vector<ZrkGalleryClass>& classes, int32_t dim);
// Writes the block into out (zrk_gallery_block_size bytes).
void zrk_gallery_write(const std::vector<ZrkGalleryClass>& classes, int32_t dim, uint8_t* out);
// The view's classes as writable classes.
std::vector<ZrkGalleryClass> zrk_gallery_classes(const ZrkGalleryView& view);
