/*
 * Fills the input and output records of two process codes, 3 for gallery edits and 1 for matching,
 * and sends them through a std::function that hides which road is taken. A Gallery carries the
 * block of its last successful edit into its next call, and a test hands that block and its size
 * to Match::run. The records hold bare pointers into vectors of the image and sample objects, so
 * those objects must stay alive and in place during a call.
 */
#pragma once
// Images and the gallery and match records of the retrieval tests, over any
// road to the algorithm (the object itself or the dispatcher).
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/Algorithms/include/tql_retrieval_records.h"
#include "support/zrk_types.h"

namespace retrieval_test {

// A planar or packed RGB or grey image held by value.
struct Image {
  int32_t format, width, height;
  std::vector<uint8_t> planes[3];
  // Each row is 5 bytes longer than its pixels: a width of 48 gives a pitch of 53 planar or 149
  // packed. blank sizes the planes by the same formula, so change both together.
  ZRK_IMAGE record() {
    ZRK_IMAGE im;
    memset(&im, 0, sizeof(im));
    im.format = format;
    im.width = width;
    im.height = height;
    const int n = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
    for (int k = 0; k < n; ++k) {
      im.pitch[k] = (format == ZRK_IMG_RGB_PACKED ? 3 : 1) * width + 5;
      im.plane[k] = planes[k].data();
    }
    return im;
  }
};

inline Image blank(int32_t format, int32_t w, int32_t h) {
  Image im{format, w, h, {}};
  const int n = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
  const int row = (format == ZRK_IMG_RGB_PACKED ? 3 : 1) * w + 5;
  for (int k = 0; k < n; ++k) im.planes[k].assign((size_t)row * h, 0);
  return im;
}

// Planar RGB noise (or grey when format is 1), values from a seed.
inline Image noise(uint32_t seed, int32_t w = 48, int32_t h = 40, int32_t format = ZRK_IMG_RGB_PLANAR) {
  Image im = blank(format, w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255);
  // Row padding gets noise too, while planes the format does not use are empty and draw nothing
  // from the generator.
  for (auto& p : im.planes)
    for (auto& v : p) v = (uint8_t)d(rng);
  return im;
}

// The 256 x 256 planar image records that receive sample images.
struct SampleImages {
  std::vector<uint8_t> pixels[10];
  ZRK_IMAGE records[10];
  SampleImages() {
    for (int i = 0; i < 10; ++i) {
      pixels[i].assign(3 * 256 * 256, 0xEE);
      memset(&records[i], 0, sizeof(ZRK_IMAGE));
      records[i].format = ZRK_IMG_RGB_PLANAR;
      records[i].width = records[i].height = 256;
      for (int k = 0; k < 3; ++k) {
        records[i].pitch[k] = 256;
        // The three planes lie back to back without row padding, so plane 2 starts at byte 131072.
        records[i].plane[k] = pixels[i].data() + (size_t)k * 65536;
      }
    }
  }
};

// One gallery editor and its current block.
using Process = std::function<int32_t(int32_t code, void* input, void* output)>;

struct Gallery {
  explicit Gallery(Process p) : process(std::move(p)) { prepare(TQL_GALLERY_OP_QUERY, ""); }
  Process process;
  // Not owned here: it points at whatever the last successful call returned, and null with size 0
  // means no gallery yet.
  const uint8_t* block = nullptr;
  int64_t size = 0;
  TQL_GALLERY_INPUT in;
  TQL_GALLERY_OUTPUT out;
  ZRK_IMAGE sample_record{};
  std::vector<uint8_t> sample_pixels = std::vector<uint8_t>(3 * 256 * 256, 0xEE);

  void prepare(int32_t op, const std::string& label) {
    // Both records are wiped, so fields special to an operation have to be set after prepare.
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.gallery = block;
    in.gallery_size = size;
    in.operation = op;
    // The copy stops one byte short of the zeroed field, so a label that is too long is cut but
    // still terminated.
    strncpy(in.label, label.c_str(), sizeof(in.label) - 1);
    sample_record.format = ZRK_IMG_RGB_PLANAR;
    sample_record.width = sample_record.height = 256;
    for (int k = 0; k < 3; ++k) {
      sample_record.pitch[k] = 256;
      sample_record.plane[k] = sample_pixels.data() + (size_t)k * 65536;
    }
    out.sample_image = sample_record;
  }
  int32_t call() {
    const int32_t st = process(3, &in, &out);
    // A failed call, or one that returns no block, leaves the previous gallery current.
    if (st == 0 && out.gallery) {
      block = out.gallery;
      size = out.gallery_size;
    }
    return st;
  }
  int32_t add(const std::string& label, std::vector<Image*> images) {
    prepare(TQL_GALLERY_OP_REGISTER, label);
    // The count is passed on unclipped though at most 10 images are filled in: 12 images give a
    // count of 12 and 10 records.
    in.image_count = (int32_t)images.size();
    for (size_t i = 0; i < images.size() && i < 10; ++i) {
      in.images[i] = images[i]->record();
      in.regions[i] = ZRK_RECT{0, 0, images[i]->width, images[i]->height};
    }
    return call();
  }
  int32_t remove(const std::string& label) {
    prepare(TQL_GALLERY_OP_DELETE, label);
    return call();
  }
  int32_t query(const std::string& label, int32_t position = 0) {
    prepare(TQL_GALLERY_OP_QUERY, label);
    in.class_index = position;
    return call();
  }
};

// One matcher run over a gallery block.
struct Match {
  explicit Match(Process p) : process(std::move(p)) {
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
  }
  Process process;
  TQL_RETRIEVAL_INPUT in;
  TQL_RETRIEVAL_OUTPUT out;
  SampleImages samples;
  // The whole image unless a region is given.
  int32_t run(Image& image, const uint8_t* block, int64_t size, ZRK_RECT region = {0, 0, 0, 0}) {
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.image = image.record();
    // Width alone decides: a region of width 0 means the whole image, whatever its other fields
    // say.
    in.region = region.width > 0 ? region : ZRK_RECT{0, 0, image.width, image.height};
    in.gallery = block;
    in.gallery_size = size;
    // Clearing out dropped the sample records, so every run attaches them again; their pixels keep
    // what an earlier run left.
    for (int i = 0; i < 10; ++i) out.match[i].sample_image = samples.records[i];
    return process(1, &in, &out);
  }
};

}  // namespace retrieval_test
