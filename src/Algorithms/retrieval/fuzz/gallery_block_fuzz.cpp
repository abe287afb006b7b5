// Any bytes as a gallery block: the reader and the edits that need no net
// (query by position and by label, delete) must stay inside the block.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "src/Algorithms/retrieval/gallery_block.h"
#include "src/Algorithms/retrieval/retrieval_task.h"

namespace {

void exercise(const std::vector<uint8_t>& block, const uint8_t* data, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the block is caught.
  exercise(std::vector<uint8_t>(data, data + size), data, size);
  // The same bytes with the first class's sample image spliced in (196,608
  // bytes after its label and count), so that short inputs reach the
  // descriptors and the classes after it.
  const size_t head = ZRK_GALLERY_HEADER_BYTES + ZRK_GALLERY_LABEL_BYTES + 8;
  if (size >= head) {
    std::vector<uint8_t> block(data, data + head);
    block.resize(head + ZRK_GALLERY_IMAGE_BYTES, data[size - 1]);
    block.insert(block.end(), data + head, data + size);
    exercise(block, data, size);
  }
  return 0;
}

namespace {

void exercise(const std::vector<uint8_t>& block, const uint8_t* data, size_t size) {
  ZrkGalleryView view;
  if (zrk_gallery_read(block.data(), block.size(), &view) == 0) {
    float sink = 0.0f;
    std::vector<float> d((size_t)view.dim);
    for (const ZrkGalleryClassView& c : view.classes) {
      zrk_gallery_descriptor(c, view.dim, c.sample_count - 1, d.data());
      sink += d[0] + c.image[ZRK_GALLERY_IMAGE_BYTES - 1] + (float)strlen(c.label);
    }
    (void)sink;
  }
  static std::vector<uint8_t> sample(3 * 256 * 256);
  ZrkRetrievalTask task;
  ZrkRetrievalSettings settings;
  for (int32_t op : {TQL_GALLERY_OP_QUERY, TQL_GALLERY_OP_DELETE}) {
    TQL_GALLERY_INPUT in;
    TQL_GALLERY_OUTPUT out;
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.gallery = block.empty() ? nullptr : block.data();
    in.gallery_size = (int64_t)block.size();
    in.operation = op;
    in.class_index = size > 0 ? data[0] % 4 : 0;
    if (size > 40) memcpy(in.label, data + 32, 8);
    out.sample_image.format = ZRK_IMG_RGB_PLANAR;
    out.sample_image.width = out.sample_image.height = 256;
    for (int k = 0; k < 3; ++k) {
      out.sample_image.pitch[k] = 256;
      out.sample_image.plane[k] = sample.data() + (size_t)k * 65536;
    }
    task.Edit(nullptr, settings, &in, sizeof(in), &out, sizeof(out));
  }
}

}  // namespace
