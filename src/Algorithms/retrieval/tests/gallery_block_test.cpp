// The gallery block: what the writer makes the reader accepts, and the
// reader refuses every block whose counts or lengths do not hold.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/retrieval/gallery_block.h"

namespace {

// Builds one class with three samples and one with a single sample. The second label has 1,023
// characters, 1,024 bytes with its terminator.
std::vector<ZrkGalleryClass> two_classes(int32_t dim) {
  std::vector<ZrkGalleryClass> v(2);
  v[0].label = "alpha";
  v[0].image.assign(ZRK_GALLERY_IMAGE_BYTES, 7);
  // Descriptors lie end to end, and the sample count follows from their total length: dim * 3
  // floats read back as 3 samples.
  v[0].descriptors.assign((size_t)dim * 3, 0.25f);
  v[1].label = std::string(1023, 'z');
  v[1].image.assign(ZRK_GALLERY_IMAGE_BYTES, 9);
  for (int i = 0; i < dim; ++i) v[1].descriptors.push_back((float)i);
  return v;
}

// The writer gets a bare pointer and no capacity, so the buffer must first be sized from the same
// classes and dim.
std::vector<uint8_t> block_of(const std::vector<ZrkGalleryClass>& c, int32_t dim) {
  std::vector<uint8_t> b(zrk_gallery_block_size(c, dim));
  zrk_gallery_write(c, dim, b.data());
  return b;
}

// Overwrites four bytes in host byte order. memcpy allows any alignment; the caller keeps at + 4
// within the block.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

TEST(GalleryBlock, WrittenBlocksReadBack) {
  const int32_t dim = 5;
  const std::vector<ZrkGalleryClass> classes = two_classes(dim);
  const std::vector<uint8_t> b = block_of(classes, dim);
  ZrkGalleryView view;
  ASSERT_EQ(zrk_gallery_read(b.data(), b.size(), &view), 0);
  EXPECT_EQ(view.dim, dim);
  ASSERT_EQ(view.classes.size(), 2u);
  EXPECT_STREQ(view.classes[0].label, "alpha");
  EXPECT_EQ(view.classes[0].sample_count, 3);
  EXPECT_EQ(view.classes[1].sample_count, 1);
  EXPECT_EQ(std::string(view.classes[1].label), classes[1].label);
  EXPECT_EQ(view.classes[1].image[ZRK_GALLERY_IMAGE_BYTES - 1], 9);
  // Holds one descriptor, so its length must equal dim. The second class stores each element's own
  // index, hence 4 in the last place.
  float d[5];
  zrk_gallery_descriptor(view.classes[1], dim, 0, d);
  EXPECT_EQ(d[4], 4.0f);
  // Back to classes and written again: the same bytes.
  EXPECT_EQ(block_of(zrk_gallery_classes(view), dim), b);
  // No classes at all is a gallery too.
  const std::vector<uint8_t> empty = block_of({}, 1);
  // The view still lists two classes from the first read, so this also requires the reader to
  // replace them. The empty block is written with dim 1 because dim 0 is refused even without
  // samples to measure.
  ASSERT_EQ(zrk_gallery_read(empty.data(), empty.size(), &view), 0);
  EXPECT_TRUE(view.classes.empty());
}

TEST(GalleryBlock, MalformedBlocksAreRefused) {
  const int32_t dim = 4;
  const std::vector<uint8_t> good = block_of(two_classes(dim), dim);
  // Offset of the first class, which begins with its label; its sample count comes straight after
  // the label.
  const size_t c0 = ZRK_GALLERY_HEADER_BYTES;
  const size_t count0 = c0 + ZRK_GALLERY_LABEL_BYTES;
  // Each case changes one thing in a valid block. The header offsets used are 8 for the version,
  // 12 for the class count, 16 for dim, 20 for the image side and 24 for the 8-byte block size.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"version", [](std::vector<uint8_t>& b) { put_u32(b, 8, 2); }},
      {"201 classes", [](std::vector<uint8_t>& b) { put_u32(b, 12, 201); }},
      {"one class more", [](std::vector<uint8_t>& b) { put_u32(b, 12, 3); }},
      {"one class less", [](std::vector<uint8_t>& b) { put_u32(b, 12, 1); }},
      {"dim 0", [](std::vector<uint8_t>& b) { put_u32(b, 16, 0); }},
      {"dim huge", [](std::vector<uint8_t>& b) { put_u32(b, 16, 0x40000001u); }},
      {"side", [](std::vector<uint8_t>& b) { put_u32(b, 20, 128); }},
      {"size field", [](std::vector<uint8_t>& b) { put_u32(b, 24, (uint32_t)b.size() + 4); }},
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"trailing byte", [](std::vector<uint8_t>& b) { b.push_back(0); }},
      {"empty label", [=](std::vector<uint8_t>& b) { b[c0] = 0; }},
      {"unterminated label",
       [=](std::vector<uint8_t>& b) { memset(b.data() + c0, 'q', ZRK_GALLERY_LABEL_BYTES); }},
      {"0 samples", [=](std::vector<uint8_t>& b) { put_u32(b, count0, 0); }},
      {"11 samples", [=](std::vector<uint8_t>& b) { put_u32(b, count0, 11); }},
      {"samples past the end", [=](std::vector<uint8_t>& b) { put_u32(b, count0, 10); }},
      {"header only", [](std::vector<uint8_t>& b) { b.resize(16); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from carrying over into the next.
    std::vector<uint8_t> b = good;
    c.spoil(b);
    // The size field follows the block unless the case is about it.
    if (strcmp(c.what, "size field") != 0 && b.size() >= 32) {
      // Without this, "truncated" and "trailing byte" would already fail on the stored size and
      // never test the walk over the classes. The field spans bytes 24 to 31, so a block cut to 16
      // bytes has no room for it and is left alone.
      const uint64_t n = b.size();
      memcpy(b.data() + 24, &n, 8);
    }
    ZrkGalleryView view;
    // A refused block must leave no partial result: "one class more" has two readable classes
    // before the missing third, yet the view stays empty.
    EXPECT_EQ(zrk_gallery_read(b.data(), b.size(), &view), TQL_ALGO_ST_GALLERY) << c.what;
    EXPECT_TRUE(view.classes.empty()) << c.what;
  }
  ZrkGalleryView view;
  // A null pointer has its own status, distinct from a malformed block, even with a plausible
  // length.
  EXPECT_EQ(zrk_gallery_read(nullptr, 40, &view), TQL_ALGO_ST_NULL);
}

}  // namespace
