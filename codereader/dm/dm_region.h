#pragma once
// Data Matrix branch entry of the 2-D dispatch: checks, work carving and the
// hand-over of one search box to the candidate decoder.
#include <stdint.h>

#include "codereader/code2d/code2d_region.h"
#include "codereader/code2d/code2d_types.h"

// Configuration of the branch, 16 words in the dispatch's order.
struct DmBranchConfig {
  uint32_t app_mode;       // 0..2
  uint32_t mirror_mode;    // 0 as sampled, 1 mirrored, 2 both
  uint32_t discrete;       // 0..2 (0..1 in mode 2)
  uint32_t max_code_size;  // pixels of the working image, at most 1000
  uint32_t polarity;       // 0 plain, 1 inverted, 2 both (0..1 in mode 2)
  uint32_t option5;        // at most 4
  uint32_t option6;        // at most 128
  uint32_t rectangle;      // 0 square, 1 rectangular, 2 by the side ratio (0..1 in mode 2)
  uint32_t decoder8;
  uint32_t decoder9;
  uint32_t corner_order;   // 0 try every rotation of the corners, else as given
  uint32_t decoder11;
  uint32_t decoder12;
  uint32_t decoder13;
  uint32_t preset_size;    // size index 1..30, 0 = locate
  uint32_t pass;           // 0 first pass, 1 second (set by the candidate decoder)
};
static_assert(sizeof(DmBranchConfig) == 16 * 4, "configuration is 16 words");

// Blocks of the branch's work memory, each after an 8-byte gap (recorded, not
// written). The four sub-steps share the start of the shared block.
struct DmWorkPlan {
  uint8_t* gap[4];      // before shared, I, J, K
  uint8_t* shared;      // U
  uint8_t* locator;     // = shared
  uint8_t* decoder;     // = shared
  uint8_t* image_buf;   // = shared
  uint8_t* prepass;     // = shared
  uint8_t* a;           // 27008 bytes at the start of U
  uint8_t* b;           // 53888
  uint8_t* c;           // 27008
  uint8_t* d;           // 27008
  uint8_t* e;           // align128(n)
  uint8_t* f;           // align128(n)
  uint8_t* g;           // 6400
  uint8_t* h;           // rest of U
  uint8_t* i;           // align128(n): the inverted copy
  uint8_t* j;           // 4 align128(n): the erosion buffer (a framed box
                        // copy from its second align128(n))
  uint8_t* k;           // align128(4 n), followed by l without a gap: morphology scratch
  uint8_t* l;
  int64_t shared_bytes;
  int64_t n;            // w^2 + h^2 of the region
};

// Bytes for a region of size (w, h), a side below 64 counted as 64 (the entry
// widens such a box inside the image); a box above 750 a side needs its copy
// shrunk by the smallest whole factor that fits 750, and the carving of that
// copy's size. -21 missing pointer, -27 negative side, -22 overflow.
int32_t dm_get_mem_size(const Code2dSize* size, int64_t* bytes);

// Carves `work` (null: measure only) and reports the bytes.
int32_t dm_layout_work(const Code2dSize* size, DmWorkPlan* plan, int64_t* bytes, uint8_t* work);

int32_t dm_check_params(const uint8_t* image, int32_t stride, const Code2dSize* size,
                        const Code2dRegion* region, const CodeRecgResult2D* result,
                        const DmBranchConfig* config, const uint8_t* work,
                        const CodeRecgTraceWord* trace);

// Data Matrix attempt on the region's box, a side below 64 pixels widened to
// 64 inside the image (an image below 64 a side is centred in a 64-pixel
// frame of its repeated edge pixels, and the widened box of that frame is
// read from a copy in the work), a box above 750 read as its shrunk copy when
// the modules keep 2 pixels there (result corners stay in the region's box
// coordinates).
// 0 (result->length: decoded length, -5 tried, or unchanged / 0 when nothing
// was tried) or a negative status. work: dm_get_mem_size of the box size, at
// any address (the carving aligns its blocks).
int32_t dm_decode_region(const uint8_t* image, int32_t stride, const Code2dSize* size,
                         const Code2dRegion* region, CodeRecgResult2D* result,
                         DmBranchConfig* config, uint8_t* work, CodeRecgTraceWord* trace);
