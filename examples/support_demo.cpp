// Makes a test image, then resizes it with every filter, rasterises each ROI
// shape, traces the contours of its objects and labels its regions. Every
// result goes to the output folder with a one-line summary on stdout.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/contour/zrk_contour.h"
#include "support/label/zrk_label.h"
#include "support/resize/zrk_resize.h"
#include "support/shapes/zrk_shapes.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"
#include "testkit/image_io.h"

namespace {

// These extents serve the sample, the ROI masks and the binary map alike. The object positions and
// the star's vertices are plain numbers chosen to fit 320x240, so a smaller size would cut shapes
// off.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Grey image of one byte per pixel with no row padding, so the width doubles as the row step in
// the library calls. Pixels start at 0, and copying an Image copies its pixels, which the contour
// step relies on for its scratch map.
struct Image {
  int width, height;
  std::vector<uint8_t> px;
  Image(int w, int h) : width(w), height(h), px((size_t)w * h, 0) {}
  uint8_t* data() { return px.data(); }
  ZRK_SIZE size() const { return ZRK_SIZE{width, height}; }
};

// Smooth gradient with a few bright objects: a disc, a ring, bars and dots.
Image make_sample() {
  Image img(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The background stays between 10 and 70 and every object is 200 or brighter, so the
      // threshold of 128 in main separates them without stray pixels.
      double v = 40 + 30 * sin(x * 0.05) * cos(y * 0.04);
      double dx = x - 80, dy = y - 80, r = sqrt(dx * dx + dy * dy);
      if (r < 30) v = 220;
      double ex = x - 220, ey = y - 150, er = sqrt(ex * ex + ey * ey);
      if (er > 25 && er < 40) v = 200;
      if (x > 150 && x < 170 && y > 20 && y < 100) v = 240;
      if (x > 30 && x < 130 && y > 180 && y < 190) v = 230;
      // Paints 3x3 dots at the corners of 8x8 cells whose column and row indices add up to a
      // multiple of 5. Cell column 33, row 2 gives 35, so pixels x 264 to 266, y 16 to 18 light
      // up. Twelve cells qualify, which with the disc, ring and two bars makes 16 separate
      // objects.
      if ((x / 8 + y / 8) % 5 == 0 && x > 260 && y < 60 && x % 8 < 3 && y % 8 < 3) v = 250;
      img.px[(size_t)y * kWidth + x] = (uint8_t)v;
    }
  return img;
}

bool save(const std::string& dir, const std::string& name, Image& img) {
  return zrk_test::write_png(dir + "/" + name, img.data(), img.width, img.height, img.width);
}

int run_resize(const std::string& dir, Image& src, ZRKTHREAD_HANDLE pool, int32_t threads) {
  struct Filter { int type; const char* name; } filters[] = {
      {1, "box"}, {2, "linear"}, {4, "cubic"}, {8, "lanczos2"}, {16, "lanczos3"}};
  // One reduction to 167x123, where the scale is not a whole ratio and differs between the axes,
  // and one enlargement to 480x360.
  const ZRK_SIZE sizes[] = {{kWidth / 2 + 7, kHeight / 2 + 3}, {kWidth * 3 / 2, kHeight * 3 / 2}};
  int failures = 0;
  for (const Filter& f : filters)
    for (const ZRK_SIZE& d : sizes) {
      Image dst(d.width, d.height);
      uint64_t bytes = 0;
      // The work size depends on source and target size, so it is asked for again for each pair.
      // Both resize calls below then share the buffer, which works because they run one after the
      // other.
      zrkutil_resize_mem_size_u8(src.size(), d, &bytes);
      std::vector<uint8_t> work(bytes);
      zrkutil_resize_u8(src.data(), src.width, src.size(), dst.data(), dst.width, d, f.type,
                        work.data());
      // The pooled vector road must agree with the scalar one up to the rounding of ties.
      Image fast(d.width, d.height);
      zrkutil_resize_u8_sse_mt(src.data(), src.width, src.size(), fast.data(), fast.width, d,
                               f.type, work.data(), threads, pool);
      int worst = 0;
      // The bytes are promoted to int before subtracting, so 3 - 5 gives -2 and a difference of 2
      // rather than wrapping around.
      for (size_t i = 0; i < dst.px.size(); ++i) worst = std::max(worst, abs(dst.px[i] - fast.px[i]));
      std::string name = std::string("resize_") + f.name + "_" + std::to_string(d.width) + "x" +
                         std::to_string(d.height) + ".png";
      // Saving comes first in the condition, so the scalar picture is still written when the two
      // results disagree.
      bool ok = save(dir, name, dst) && worst <= 1;
      failures += !ok;
      printf("resize %-8s %3dx%-3d -> %4dx%-4d  pooled SSE differs by at most %d  %s\n", f.name,
             src.width, src.height, d.width, d.height, worst, ok ? name.c_str() : "FAILED");
    }
  return failures;
}

int run_shapes(const std::string& dir) {
  ZRK_SIZE size{kWidth, kHeight};
  uint64_t bytes = 0;
  zrkutil_roi_work_size(size, &bytes);
  // Whole 64-bit words keep the buffer aligned for 8-byte data. The extra word makes up for the
  // division rounding down: 20 bytes become 3 words, or 24 bytes.
  std::vector<uint64_t> work(bytes / 8 + 1);
  ZRK_POINT star[] = {{160, 20}, {185, 90}, {260, 95}, {200, 140}, {225, 215},
                      {160, 170}, {95, 215}, {120, 140}, {60, 95}, {135, 90}};
  struct Shape { const char* name; ZRK_ROI_SHAPE s; } shapes[6] = {};
  shapes[0].name = "rect";
  shapes[0].s.type = ZRK_ROI_RECT;
  // The negative coordinate puts part of the rectangle outside the image, so this case also
  // exercises clipping.
  shapes[0].s.param.rect = {-20, 40, 150, 100};
  shapes[1].name = "rotated_rect";
  shapes[1].s.type = ZRK_ROI_ROTATED_RECT;
  shapes[1].s.param.rotated_rect = {160, 120, 200, 80, 0.5f};
  shapes[2].name = "circle";
  shapes[2].s.type = ZRK_ROI_CIRCLE;
  shapes[2].s.param.circle = {160, 120, 90};
  shapes[3].name = "ring_sector";
  shapes[3].s.type = ZRK_ROI_RING_SECTOR;
  shapes[3].s.param.sector = {160, 120, 40, 110, -0.6f, 4.0f};
  shapes[4].name = "polygon";
  shapes[4].s.type = ZRK_ROI_POLYGON;
  // The count must match the number of vertices in star, which is passed by pointer and has to
  // stay alive through the drawing loop.
  shapes[4].s.param.polygon = {10, star};
  shapes[5].name = "whole";
  // Only the type is set here; the parameters keep the zeros from the array's initialiser. The
  // case must still return ZRK_OK and mark at least one pixel.
  shapes[5].s.type = 9;
  int failures = 0;
  for (Shape& sh : shapes) {
    Image mask(kWidth, kHeight);
    int32_t st = zrkutil_draw_roi_mask(&sh.s, mask.data(), kWidth, size, work.data());
    long inside = 0;
    for (uint8_t v : mask.px) inside += v == 255;
    std::string name = std::string("roi_") + sh.name + ".png";
    // An error status or an empty mask stops the chain before save, so no picture is written for
    // that shape.
    bool ok = st == ZRK_OK && inside > 0 && save(dir, name, mask);
    failures += !ok;
    printf("roi    %-12s %6ld of %d pixels inside  %s\n", sh.name, inside, kWidth * kHeight,
           ok ? name.c_str() : "FAILED");
  }
  return failures;
}

// Traces the outer boundary of every object of a binary map, clearing each
// object from a scratch copy before searching for the next.
int run_contours(const std::string& dir, Image& binary) {
  ZRK_SIZE size = binary.size();
  uint64_t bytes = 0;
  zrkutil_fill_work_size(size, &bytes);
  std::vector<uint64_t> work(bytes / 8 + 1);
  ZRK_FILL_WORK w;
  if (zrkutil_fill_work_layout(work.data(), size, &w) != ZRK_OK) return 1;
  // Objects are erased from this copy, leaving the caller's map intact for the labelling step that
  // follows.
  Image scratch = binary;
  Image outlines(size.width, size.height);
  ZRK_POINT_S16 from{0, 0}, at{0, 0};
  int objects = 0;
  long boundary_pixels = 0;
  for (;;) {
    int32_t exhausted = 0, found = 0;
    zrkutil_find_next_pixel(scratch.data(), size.width, size, &at, from, &exhausted, &found);
    if (!found) break;
    // Packs the start point with x in the low and y in the high 16 bits: (264, 16) becomes
    // 0x00100108. Going through uint16_t keeps a sign extension of x from spilling into y.
    uint32_t start = (uint16_t)at.x | ((uint32_t)(uint16_t)at.y << 16);
    // The order matters: the region step reads the chain that the contour step has just filled,
    // and is skipped if that one fails.
    if (zrkutil_trace_contour(scratch.data(), size.width, size, start, w.chain, w.code_capacity) !=
            ZRK_OK ||
        zrkutil_trace_region(w.chain, w.marks, w.marks_pitch, w.spans, w.span_capacity) != ZRK_OK)
      return 1;
    // Draw the boundary, then remove the object.
    int x = w.chain->start_x, y = w.chain->start_y;
    // Steps for chain codes 0 to 7, counter-clockwise on screen from right. As y grows downwards,
    // code 2 is (0, -1), one pixel up, and code 3 is (-1, -1), up and left.
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    // The codes describe moves, not pixels, so the start is painted on its own; a chain of length
    // 0 still leaves one dot.
    outlines.px[(size_t)y * size.width + x] = 255;
    for (int i = 0; i < w.chain->length; ++i) {
      x += dx[w.chain->codes[i]];
      y += dy[w.chain->codes[i]];
      outlines.px[(size_t)y * size.width + x] = 255;
    }
    boundary_pixels += w.chain->length;
    // Without this erasure the next search, which resumes at this object's start point, would meet
    // the same object again and the loop would not end.
    zrkutil_clear_runs(scratch.data(), size.width, w.spans);
    ++objects;
    from = at;
  }
  bool ok = objects > 0 && save(dir, "contours.png", outlines);
  printf("trace  %d objects, %ld boundary steps  %s\n", objects, boundary_pixels,
         ok ? "contours.png" : "FAILED");
  return !ok;
}

int run_labels(const std::string& dir, Image& binary) {
  ZRK_SIZE size = binary.size();
  int failures = 0;
  for (int conn : {4, 8}) {
    uint64_t block_bytes = 0, table_bytes = 0;
    zrkutil_label_block_size(size, conn, &block_bytes);
    zrkutil_label_table_size(size, conn, &table_bytes);
    // Dividing by 8 drops at most 7 bytes while 16 words add 128, so each buffer has at least 121
    // bytes beyond the size reported.
    std::vector<uint64_t> block(block_bytes / 8 + 16), table(table_bytes / 8 + 16);
    ZRK_LABEL_HEADER* header = nullptr;
    int32_t st = zrkutil_label_regions(binary.data(), size.width, size, block.data(), table.data(),
                                       conn, &header);
    int32_t count = 0;
    // The header is read only after successful labelling. Otherwise count stays 0, the painting
    // loop is skipped and the step counts as failed.
    if (st == ZRK_OK) zrkutil_region_count(header, &count);
    Image labels(size.width, size.height);
    int64_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
      ZRK_REGION_HANDLE h;
      ZRK_RECT r;
      int64_t area = 0;
      zrkutil_region_handle(header, i, &h);
      zrkutil_region_bounds_area(h, &area, &r);
      largest = std::max(largest, area);
      // Paint each region's box outline in a grey of its own.
      uint8_t g = (uint8_t)(60 + (i * 37) % 190);
      for (int xx = r.x; xx < r.x + r.width; ++xx) {
        labels.px[(size_t)r.y * size.width + xx] = g;
        // The box's far edges are exclusive, hence the - 1 for the last row and column. Where
        // boxes overlap, the later region paints over the earlier one.
        labels.px[(size_t)(r.y + r.height - 1) * size.width + xx] = g;
      }
      for (int yy = r.y; yy < r.y + r.height; ++yy) {
        labels.px[(size_t)yy * size.width + r.x] = g;
        labels.px[(size_t)yy * size.width + r.x + r.width - 1] = g;
      }
    }
    std::string name = "labels_" + std::to_string(conn) + ".png";
    bool ok = st == ZRK_OK && count > 0 && save(dir, name, labels);
    failures += !ok;
    printf("label  %d-connected: %d regions, largest %lld pixels  %s\n", conn, count,
           (long long)largest, ok ? name.c_str() : "FAILED");
  }
  return failures;
}

}  // namespace

// Exits with 0 when every step passed, 1 when some step failed, and 2 when the output folder or
// the worker pool could not be used.
int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "out";
  Image sample = make_sample();
  if (!save(dir, "sample.png", sample)) {
    fprintf(stderr, "cannot write to %s\n", dir.c_str());
    return 2;
  }
  printf("sample %dx%d grey image  sample.png\n", kWidth, kHeight);

  int32_t threads = 4, size = 0, align = 0;
  ZRKTHREAD_GetMemSize(threads, &size, &align);
  // The pool is built inside memory supplied by the caller, with the size and alignment it asked
  // for. This function keeps ownership of the block.
  void* mem = aligned_alloc((size_t)align, (size_t)size);
  ZRKTHREAD_HANDLE pool = nullptr;
  if (!mem || ZRKTHREAD_Create(threads, mem, size, align, &pool) != ZRK_OK) {
    fprintf(stderr, "cannot create the worker pool\n");
    return 2;
  }

  Image binary(kWidth, kHeight);
  for (size_t i = 0; i < binary.px.size(); ++i) binary.px[i] = sample.px[i] > 128 ? 255 : 0;

  // Each step returns its number of failures, so a failing one does not keep the later ones from
  // running.
  int failures = run_resize(dir, sample, pool, threads);
  failures += run_shapes(dir);
  failures += run_contours(dir, binary);
  failures += run_labels(dir, binary);

  // The pool lives in mem, so it has to be shut down before the block is freed.
  ZRKTHREAD_Destroy(pool);
  free(mem);
  printf("%s\n", failures ? "some steps FAILED" : "all steps done");
  return failures ? 1 : 0;
}
