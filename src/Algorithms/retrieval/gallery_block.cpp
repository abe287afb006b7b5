/*
 * Parses and builds gallery blocks: a fixed header followed by one variable-length record per
 * class. Reading validates the entire block before it fills a view, and the view points into the
 * caller's bytes, so the block must outlive it. An edit copies the view into owning classes, asks
 * for the block size, and writes into a buffer of that size.
 */
#include "src/Algorithms/retrieval/gallery_block.h"

#include <string.h>

#include "src/Algorithms/include/tql_algo_status.h"

const char kZrkGalleryMagic[8] = {'Z', 'R', 'K', 'G', 'A', 'L', 'L', '\0'};

namespace {

// Built byte by byte, so p needs no alignment and the host's byte order doesn't matter: 01 02 00
// 00 reads as 513.
uint32_t read_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint64_t read_u64(const uint8_t* p) {
  return (uint64_t)read_u32(p) | ((uint64_t)read_u32(p + 4) << 32);
}

void write_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

void write_u64(uint8_t* p, uint64_t v) {
  write_u32(p, (uint32_t)v);
  write_u32(p + 4, (uint32_t)(v >> 32));
}

// 1,024 + 8 + 196,608 = 197,640 bytes before the descriptors. The 8 are the sample count and four
// bytes that the writer zeroes and the reader ignores.
constexpr uint64_t kClassFixedBytes = ZRK_GALLERY_LABEL_BYTES + 8 + ZRK_GALLERY_IMAGE_BYTES;

}  // namespace

int32_t zrk_gallery_read(const uint8_t* block, uint64_t size, ZrkGalleryView* view) {
  if (!block || !view) return TQL_ALGO_ST_NULL;
  // Emptied before the checks, so a rejected block leaves no classes of an earlier read behind.
  view->dim = 0;
  view->classes.clear();
  if (size < ZRK_GALLERY_HEADER_BYTES) return TQL_ALGO_ST_GALLERY;
  if (memcmp(block, kZrkGalleryMagic, 8) != 0) return TQL_ALGO_ST_GALLERY;
  if (read_u32(block + 8) != ZRK_GALLERY_VERSION) return TQL_ALGO_ST_GALLERY;
  const uint32_t count = read_u32(block + 12);
  const uint32_t dim = read_u32(block + 16);
  if (count > ZRK_GALLERY_MAX_CLASSES || dim < 1 || dim > ZRK_GALLERY_MAX_DIM) {
    return TQL_ALGO_ST_GALLERY;
  }
  if (read_u32(block + 20) != ZRK_GALLERY_SIDE || read_u64(block + 24) != size) {
    return TQL_ALGO_ST_GALLERY;
  }
  std::vector<ZrkGalleryClassView> classes;
  classes.reserve(count);
  uint64_t at = ZRK_GALLERY_HEADER_BYTES;
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes size, so the subtraction can't wrap; comparing what is left also avoids an
    // overflowing sum.
    if (size - at < kClassFixedBytes) return TQL_ALGO_ST_GALLERY;
    const uint8_t* c = block + at;
    const char* label = reinterpret_cast<const char*>(c);
    const void* nul = memchr(label, 0, ZRK_GALLERY_LABEL_BYTES);
    // Guarantees a non-empty C string, which later code relies on when it copies labels.
    if (!nul || nul == label) return TQL_ALGO_ST_GALLERY;
    const uint32_t samples = read_u32(c + ZRK_GALLERY_LABEL_BYTES);
    if (samples < 1 || samples > ZRK_GALLERY_MAX_SAMPLES) return TQL_ALGO_ST_GALLERY;
    // Widened to 64 bits before multiplying; 2 samples of 512 floats take 4,096 bytes.
    const uint64_t desc_bytes = (uint64_t)samples * dim * sizeof(float);
    if (size - at - kClassFixedBytes < desc_bytes) return TQL_ALGO_ST_GALLERY;
    ZrkGalleryClassView v;
    v.label = label;
    v.sample_count = (int32_t)samples;
    v.image = c + ZRK_GALLERY_LABEL_BYTES + 8;
    v.descriptors = v.image + ZRK_GALLERY_IMAGE_BYTES;
    classes.push_back(v);
    at += kClassFixedBytes + desc_bytes;
  }
  if (at != size) return TQL_ALGO_ST_GALLERY;
  // The view is filled after the last check, so callers don't see a partly read gallery.
  view->dim = (int32_t)dim;
  view->classes = std::move(classes);
  return 0;
}

void zrk_gallery_descriptor(const ZrkGalleryClassView& c, int32_t dim, int32_t j, float* out) {
  // Copied as bytes because the descriptors may be unaligned for float access.
  memcpy(out, c.descriptors + (size_t)j * (size_t)dim * sizeof(float), (size_t)dim * sizeof(float));
}

uint64_t zrk_gallery_block_size(const std::vector<ZrkGalleryClass>& classes, int32_t dim) {
  uint64_t size = ZRK_GALLERY_HEADER_BYTES;
  for (const ZrkGalleryClass& c : classes) {
    // The sample count follows from the vector's length, so dim must not be 0. With dim 4, 8
    // floats make 2 samples and 32 bytes.
    size += kClassFixedBytes + (uint64_t)(c.descriptors.size() / (size_t)dim) * dim * sizeof(float);
  }
  return size;
}

void zrk_gallery_write(const std::vector<ZrkGalleryClass>& classes, int32_t dim, uint8_t* out) {
  const uint64_t size = zrk_gallery_block_size(classes, dim);
  memset(out, 0, ZRK_GALLERY_HEADER_BYTES);
  memcpy(out, kZrkGalleryMagic, 8);
  write_u32(out + 8, ZRK_GALLERY_VERSION);
  write_u32(out + 12, (uint32_t)classes.size());
  write_u32(out + 16, (uint32_t)dim);
  write_u32(out + 20, ZRK_GALLERY_SIDE);
  write_u64(out + 24, size);
  uint8_t* p = out + ZRK_GALLERY_HEADER_BYTES;
  for (const ZrkGalleryClass& c : classes) {
    const uint32_t samples = (uint32_t)(c.descriptors.size() / (size_t)dim);
    // Zeroes the padding after short labels; find_class in the retrieval task compares the full
    // field, so stray bytes would break its matches.
    memset(p, 0, ZRK_GALLERY_LABEL_BYTES + 8);
    // Copies at most 1,023 bytes, which leaves the terminating NUL in place.
    memcpy(p, c.label.data(), c.label.size() < ZRK_GALLERY_LABEL_BYTES - 1
                                  ? c.label.size()
                                  : ZRK_GALLERY_LABEL_BYTES - 1);
    write_u32(p + ZRK_GALLERY_LABEL_BYTES, samples);
    p += ZRK_GALLERY_LABEL_BYTES + 8;
    memcpy(p, c.image.data(), ZRK_GALLERY_IMAGE_BYTES);
    p += ZRK_GALLERY_IMAGE_BYTES;
    const size_t bytes = (size_t)samples * (size_t)dim * sizeof(float);
    memcpy(p, c.descriptors.data(), bytes);  // little-endian hosts only
    p += bytes;
  }
}

std::vector<ZrkGalleryClass> zrk_gallery_classes(const ZrkGalleryView& view) {
  std::vector<ZrkGalleryClass> out;
  out.reserve(view.classes.size());
  for (const ZrkGalleryClassView& v : view.classes) {
    ZrkGalleryClass c;
    // Stops at the NUL, so bytes stored after it are not carried into a rewritten block.
    c.label = v.label;
    c.image.assign(v.image, v.image + ZRK_GALLERY_IMAGE_BYTES);
    c.descriptors.resize((size_t)v.sample_count * (size_t)view.dim);
    memcpy(c.descriptors.data(), v.descriptors, c.descriptors.size() * sizeof(float));
    out.push_back(std::move(c));
  }
  return out;
}
