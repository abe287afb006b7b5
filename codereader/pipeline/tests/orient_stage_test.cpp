// Orientation sub-stage: memory, checks, the region-net path through a fake
// net, and the QR-only estimator path on the rotated QR samples (directions
// against the truth, then read through the 2-D sub-stage with them).
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "codereader/pipeline/recg2d.h"
#include "codereader/pipeline/recg2d_orient.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

// Tests the stage that finds a symbol's direction before it is read. Orient sizes and creates the
// stage, and its run() passes a Picture and a candidate through recg_orient_process(), which
// writes its result into that candidate. With a net context, FakeNet takes the place of the region
// net, records the request and returns a prepared answer. The QR-only path runs without a net on
// sample pictures, and its directions are compared with the truth modulo 90 degrees. The same
// candidate then goes on to the 2-D stage, which has to read the text with the direction found.
const std::string kSet = zrk_test::codegen_samples_dir();

// Margin on each side, in pixels of the unscaled picture; candidate_of() adds the same margin to
// the corners, so the two must change together.
constexpr int kPad = 48;

struct Picture {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, stride = 0;
  // The record borrows the pixel buffer, so the Picture must outlive it and its pixels must not be
  // resized meanwhile.
  CodeRecgImage record() {
    CodeRecgImage r{};
    r.format = 1;
    r.width = width;
    r.height = height;
    r.stride[0] = stride;
    r.plane[0] = pixels.data();
    return r;
  }
};

// Padded by its corner value, up-sampled by `scale`, optionally inverted,
// rows 5 bytes longer than the width.
Picture picture(const zrk_test::GrayImage& g, int scale, bool invert) {
  Picture p;
  p.width = (g.width + 2 * kPad) * scale;
  p.height = (g.height + 2 * kPad) * scale;
  // A stride unlike the width makes code that steps by width read shifted rows, which the checks
  // would notice.
  p.stride = p.width + 5;
  p.pixels.assign((size_t)p.stride * p.height, g.pixels[0]);
  for (int y = 0; y < g.height * scale; ++y)
    for (int x = 0; x < g.width * scale; ++x)
      p.pixels[(size_t)(y + kPad * scale) * p.stride + x + kPad * scale] =
          g.pixels[(size_t)(y / scale) * g.width + x / scale];
  if (invert)
    for (auto& v : p.pixels) v = (uint8_t)(255 - v);
  return p;
}

struct Orient {
  // 16 words are the 128 bytes that the constructor expects for the handle. Members are
  // initialised in the order declared, so this must stay ahead of `handle`, and `word` ahead of
  // `trace`. Both point into this object, so a copy would still use the memory of the first.
  std::vector<uint64_t> handle_mem = std::vector<uint64_t>(16);
  std::vector<uint64_t> work;
  OrientHandle* handle = reinterpret_cast<OrientHandle*>(handle_mem.data());
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  Orient(int w, int h) {
    int64_t hb = 0, wb = 0;
    EXPECT_EQ(recg_orient_mem_size(w, h, &hb, &wb), 0);
    EXPECT_EQ(hb, 128);
    // Words instead of bytes keep the work memory on an 8-byte boundary.
    work.resize((size_t)wb / 8);
    EXPECT_EQ(recg_orient_create(handle, w, h, reinterpret_cast<uint8_t*>(work.data()), &hb, &wb),
              0);
  }
  // The image record and the configuration live only for this call; the result stays in the
  // caller's candidate.
  int32_t run(Picture& p, CodeRecgCandidate* c, OrientConfig cfg) {
    CodeRecgImage rec = p.record();
    return recg_orient_process(&rec, c, &cfg, handle, &trace);
  }
};

std::vector<zrk_test::CodeTruth> load_truths(const std::string& folder) {
  std::vector<zrk_test::CodeTruth> out;
  std::ifstream in(kSet + "/expected.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t) &&
        t.file.compare(0, folder.size() + 1, folder + "/") == 0)
      out.push_back(t);
  }
  return out;
}

// Builds the candidate a perfect detector would deliver, in pixels of the padded and scaled
// picture. A true x of 12.5 at scale 2 becomes (12.5 + 48) * 2 = 121. module_2d is in tenths of a
// pixel, so modules of 4.2 pixels at scale 2 give 84.
CodeRecgCandidate candidate_of(const zrk_test::CodeTruth& t, int scale) {
  CodeRecgCandidate c{};
  c.kind = 1;
  for (int k = 0; k < 4; ++k)
    c.corner[k] = {(int32_t)lround((t.symbol.quad.x[k] + kPad) * scale),
                   (int32_t)lround((t.symbol.quad.y[k] + kPad) * scale)};
  c.module_2d = (int32_t)lround(t.module_px * 10 * scale);
  return c;
}

// Compares directions that repeat every quarter turn. 89 and 1 differ by 88, but the way round
// past 90 is shorter, so the distance is 2. The result lies between 0 and 45.
double mod90_distance(double a, double b) {
  double d = fmod(fabs(a - b), 90.0);
  return std::min(d, 90.0 - d);
}

// A stand-in region net: records what it was given, answers as told.
struct FakeNet {
  OrientNetAnswer answer{};
  int32_t status = 0;
  int calls = 0;
  OrientNetRequest seen{};
  std::vector<uint8_t> image;  // copy of the working image it saw
  // Static, so that it fits the plain function pointer in OrientNetContext; the object itself
  // comes in through `stage`.
  static int32_t run(void* stage, OrientNetRequest* req, OrientNetAnswer* ans) {
    FakeNet* n = static_cast<FakeNet*>(stage);
    ++n->calls;
    // Taken before params is overwritten below, so `seen` holds what the stage sent, while 33 and
    // 123 are what it gets back. The image pointer in `seen` is of no use later, hence the copy of
    // the pixels, made row by row to drop the stride.
    n->seen = *req;
    n->image.resize((size_t)req->width * req->height);
    for (int y = 0; y < req->height; ++y)
      std::copy_n(req->image + (int64_t)y * req->stride, req->width,
                  n->image.data() + (size_t)y * req->width);
    req->params[0] = 33;
    req->params[1] = 123;
    *ans = n->answer;
    return n->status;
  }
};

}  // namespace

TEST(OrientStage, MemoryLayoutAndChecks) {
  int64_t bytes = 0;
  // The smallest accepted size and 512 x 512 below need the same number of bytes; one side under
  // 64 is enough for -27.
  EXPECT_EQ(orient_get_work_size({64, 64}, &bytes), 0);
  EXPECT_EQ(bytes, kOrientWorkBytes);
  EXPECT_EQ(orient_get_work_size({63, 500}, &bytes), -27);
  EXPECT_EQ(orient_get_work_size({500, 63}, &bytes), -27);
  EXPECT_EQ(orient_get_work_size({64, 64}, nullptr), -21);
  // Blocks follow each other after 8-byte gaps and end 8 bytes before the total.
  std::vector<uint8_t> mem(kOrientWorkBytes);
  OrientWork w{};
  ASSERT_EQ(orient_layout_work(mem.data(), {512, 512}, &bytes, &w), 0);
  EXPECT_EQ(bytes, kOrientWorkBytes);
  // The offsets add up from the start: `half` at 8, `window` at 90640 and `histogram` at 181272.
  // The check on `dir` counts from the other end of the memory.
  EXPECT_EQ(w.half, mem.data() + 8);
  EXPECT_EQ(w.window, mem.data() + 8 + 90624 + 8);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w.histogram), w.window + 90624 + 8);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w.dir) + 768 + 2 * (8 + 181248) + 8,
            mem.data() + kOrientWorkBytes);
  EXPECT_GE(reinterpret_cast<uint8_t*>(w.gradient) + 301 * 301 * 4,
            reinterpret_cast<uint8_t*>(w.gradient));
  // 301 x 301 entries of 4 bytes must end before the next block begins, or writing the gradient
  // would spill into `square`.
  EXPECT_LE(reinterpret_cast<uint8_t*>(w.gradient) + 301 * 301 * 4,
            reinterpret_cast<uint8_t*>(w.square));

  int64_t hb = 0, wb = 0;
  EXPECT_EQ(recg_orient_mem_size(100, 30, &hb, &wb), 0);
  EXPECT_EQ(wb, 2 * 3072 + 1901696);
  EXPECT_EQ(recg_orient_mem_size(-1, 30, &hb, &wb), -27);
  EXPECT_EQ(recg_orient_mem_size(100, 30, nullptr, &wb), -21);

  Orient o(100, 100);
  Picture p;
  p.width = p.height = p.stride = 100;
  p.pixels.assign(100 * 100, 128);
  CodeRecgCandidate c{};
  CodeRecgImage rec = p.record();
  OrientConfig cfg{300, kRecgQr, 1, 0, nullptr};
  // One argument is missing at a time, so each -21 belongs to a single pointer. The format check
  // further down changes just the record, not the picture.
  EXPECT_EQ(recg_orient_process(nullptr, &c, &cfg, o.handle, &o.trace), -21);
  EXPECT_EQ(recg_orient_process(&rec, nullptr, &cfg, o.handle, &o.trace), -21);
  EXPECT_EQ(recg_orient_process(&rec, &c, nullptr, o.handle, &o.trace), -21);
  EXPECT_EQ(recg_orient_process(&rec, &c, &cfg, nullptr, &o.trace), -21);
  EXPECT_EQ(recg_orient_process(&rec, &c, &cfg, o.handle, nullptr), -21);
  rec.format = 3;
  EXPECT_EQ(recg_orient_process(&rec, &c, &cfg, o.handle, &o.trace), -8);

  // Estimator checks in their order.
  OrientAngles a{};
  OrientSizeInfo info{300, 0, 0, 0};
  const Code2dPoint centre{50, 50}, off_y{50, 100}, off_x{-1, 50};
  uint8_t* work = reinterpret_cast<uint8_t*>(o.work.data());
  // Each call has a single fault: no work memory, a stride below the width, a centre outside the
  // picture and, last, a limit that is too large. Coordinates run from 0 to 99, so y = 100 is
  // already outside.
  EXPECT_EQ(orient_estimate_qr_angles(p.pixels.data(), 100, {100, 100}, &centre, &a, &info,
                                      nullptr, &o.trace), -21);
  EXPECT_EQ(orient_estimate_qr_angles(p.pixels.data(), 99, {100, 100}, &centre, &a, &info, work,
                                      &o.trace), -28);
  EXPECT_EQ(orient_estimate_qr_angles(p.pixels.data(), 100, {100, 100}, &off_y, &a, &info, work,
                                      &o.trace), -26);
  EXPECT_EQ(orient_estimate_qr_angles(p.pixels.data(), 100, {100, 100}, &off_x, &a, &info, work,
                                      &o.trace), -26);
  info.limit = 65536;
  EXPECT_EQ(orient_estimate_qr_angles(p.pixels.data(), 100, {100, 100}, &centre, &a, &info, work,
                                      &o.trace), -1);
}

TEST(OrientStage, DegenerateCandidatesStayUnchanged) {
  Orient o(100, 100);
  Picture p;
  p.width = p.height = p.stride = 100;
  p.pixels.assign(100 * 100, 128);
  FakeNet net;
  OrientNetContext ctx{&FakeNet::run, &net};
  // Corners that collapse onto one column (after halving and clamping) or one row.
  const Code2dPoint cols[4] = {{300, 10}, {250, 40}, {199, 60}, {205, 90}};
  const Code2dPoint rows[4] = {{10, 31}, {40, 30}, {90, 31}, {60, 30}};
  for (const Code2dPoint* q : {cols, rows}) {
    for (uint32_t mask : {0x40u, 0xC0u}) {
      CodeRecgCandidate c{};
      for (int k = 0; k < 4; ++k) c.corner[k] = q[k];
      // A value other than 0, so that a stage which merely cleared the field would fail the
      // comparison as well.
      c.edge_angle[0] = 77;
      const CodeRecgCandidate before = c;
      EXPECT_EQ(o.run(p, &c, OrientConfig{300, mask, 2, 0, &ctx}), 0);
      EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
    }
  }
  EXPECT_EQ(net.calls, 0);
}

TEST(OrientStage, RegionNetPathSeesTheWorkingImageAndFillsTheCandidate) {
  Picture p;
  p.width = 120, p.height = 80, p.stride = 125;
  p.pixels.resize((size_t)p.stride * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.stride; ++x) p.pixels[(size_t)y * p.stride + x] = (uint8_t)(x + 2 * y);
  Orient o(120, 80);
  struct Case {
    uint32_t mask, level, polarity;
    int32_t found;
    int32_t want_polarity, want_order;
  };
  const Case cases[] = {
      {0xC0, 1, 0, 1, 1, 1}, {0x80, 2, 1, 1, 1, 1},  // the net's words are copied
      {0xC0, 2, 1, 0, 0, 0},                         // no box: already inverted for 1
      {0x80, 1, 2, 0, 2, 0}, {0xC0, 3, 0, 0, 0, 0},  // no box: 2 carries over
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << cs.mask << " level " << cs.level << " pol "
                                      << cs.polarity << " found " << cs.found);
    FakeNet net;
    net.answer.found = cs.found;
    // 7 is a decoy: without a box the net's polarity must not reach the candidate, and none of the
    // cases expects a 7.
    net.answer.polarity = cs.found ? 1 : 7;
    net.answer.corner_order = 1;
    net.answer.boxes = 3;
    for (int k = 0; k < 4; ++k) net.answer.corner[k] = {10 + k, 20 + k};
    OrientNetContext ctx{&FakeNet::run, &net};
    CodeRecgCandidate c{};
    const Code2dPoint q[4] = {{20, 10}, {100, 12}, {98, 70}, {22, 66}};
    for (int k = 0; k < 4; ++k) c.corner[k] = q[k];
    ASSERT_EQ(o.run(p, &c, OrientConfig{300, cs.mask, cs.level, cs.polarity, &ctx}), 0);
    // Must hold before `seen` and `image` are looked at, as they stay empty without a call.
    ASSERT_EQ(net.calls, 1);
    const int L = (int)cs.level;
    EXPECT_EQ(net.seen.width, 120 / L);
    EXPECT_EQ(net.seen.height, 80 / L);
    EXPECT_EQ(net.seen.params[0], 20);
    EXPECT_EQ(net.seen.params[1], 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(net.seen.corner[k].x, q[k].x / L);
      EXPECT_EQ(net.seen.corner[k].y, q[k].y / L);
    }
    // Working pixel (c, r) is input pixel (c L + L / 2, r L + L / 2), inverted for polarity 1.
    for (int r = 0; r < net.seen.height; r += 7)
      for (int col = 0; col < net.seen.width; col += 5) {
        // For level 2 and polarity 1, working pixel (5, 7) comes from input (11, 15): 11 + 30 =
        // 41, inverted to 214. Level 3 also takes the middle pixel of each block, and level 1 has
        // an offset of 0.
        int v = p.pixels[(size_t)(r * L + L / 2) * p.stride + col * L + L / 2];
        if (cs.polarity == 1) v = 255 - v;
        ASSERT_EQ(net.image[(size_t)r * net.seen.width + col], v) << col << "," << r;
      }
    for (int k = 0; k < 4; ++k) {
      // Found corners are scaled back to input pixels: at level 2, (11, 21) becomes (22, 42).
      // Without a box the corners of the candidate are taken over, not rounded by the level.
      const Code2dPoint want = cs.found ? Code2dPoint{(10 + k) * L, (20 + k) * L} : q[k];
      EXPECT_EQ(c.refined[k].x, want.x);
      EXPECT_EQ(c.refined[k].y, want.y);
    }
    EXPECT_EQ(c.region_word[0], cs.want_polarity);
    EXPECT_EQ(c.region_word[1], cs.want_order);
    // The box count and the two directions arrive whether or not a box was found.
    EXPECT_EQ(c.region_boxes, 3);
    EXPECT_EQ(c.edge_angle[0], 33);
    EXPECT_EQ(c.edge_angle[1], 123);
  }
  // An error of the net is passed up; a missing net is -21.
  FakeNet net;
  net.status = (int32_t)0x80000031;
  OrientNetContext ctx{&FakeNet::run, &net};
  CodeRecgCandidate c{};
  const Code2dPoint q[4] = {{20, 10}, {100, 12}, {98, 70}, {22, 66}};
  for (int k = 0; k < 4; ++k) c.corner[k] = q[k];
  EXPECT_EQ(o.run(p, &c, OrientConfig{300, 0xC0, 1, 0, &ctx}), (int32_t)0x80000031);
  EXPECT_EQ(o.run(p, &c, OrientConfig{300, 0xC0, 1, 0, nullptr}), -21);
}

TEST(OrientStage, QrOnlyPathOnRotatedSamples) {
  const auto truths = load_truths("rotation/qr");
  ASSERT_FALSE(truths.empty());
  int within = 0, reads = 0;
  std::vector<uint64_t> dhandle(kRecg2dHandleBytes / 8), dbase, dwork;
  for (const auto& t : truths) {
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png)) << t.file;
    double a = fmod(t.angle, 90.0);
    // fmod keeps the sign, so -30 stays -30 and becomes 60 here.
    if (a < 0) a += 90.0;
    // Plain at level 1, and inverted and doubled with polarity 1 at level 2:
    // the working images are the same but for corner rounding, so are the
    // directions (up to which of the two comes first).
    int32_t first[2] = {0, 0};
    for (int variant = 0; variant < 2; ++variant) {
      const int level = variant == 0 ? 1 : 2;
      // Doubling repeats each pixel and the stage takes pixel 2c + 1 at level 2, which is source
      // pixel c again. Polarity 1 undoes the inversion.
      Picture p = picture(png, level, variant == 1);
      Orient o(p.width, p.height);
      CodeRecgCandidate c = candidate_of(t, level);
      const uint32_t size = (uint32_t)lround(std::max(png.width, png.height) * 1.0) * level;
      ASSERT_EQ(o.run(p, &c, OrientConfig{size, kRecgQr, (uint32_t)level,
                                          (uint32_t)variant, nullptr}), 0);
      if (variant == 0) {
        first[0] = c.edge_angle[0], first[1] = c.edge_angle[1];
        if (mod90_distance(c.edge_angle[0], a) <= 3.0) ++within;
        // The two directions are meant to be a right angle apart: 12 and 103 compare as 12 and 13,
        // one degree off.
        EXPECT_LE(mod90_distance(c.edge_angle[0], c.edge_angle[1] - 90.0), 3.0) << t.file;
        // Read through the 2-D sub-stage with the estimated direction only.
        Recg2dHandle* h = reinterpret_cast<Recg2dHandle*>(dhandle.data());
        int64_t wb = 0, bb = 0;
        // The sizes come first: the work size from this call, the base size from a layout without
        // memory. The buffers may move when they grow, so the real layout follows the resizing and
        // is repeated for every picture; the configuration is loaded after that.
        recg2d_get_work_size(h, p.width, p.height, kRecgQr, &wb);
        recg2d_layout(h, p.width, p.height, nullptr, nullptr, 0, &o.trace, &bb);
        dwork.resize((size_t)wb / 8 + 1);
        dbase.resize((size_t)bb / 8 + 1);
        ASSERT_EQ(recg2d_layout(h, p.width, p.height, reinterpret_cast<uint8_t*>(dbase.data()),
                                reinterpret_cast<uint8_t*>(dwork.data()), wb, &o.trace, &bb), 0);
        const uint32_t cfg[15] = {1000, 0, 4, 2, 5, 1000, 0, 1, 0, 0, 0, 0, 0, 0, kRecgQr};
        recg2d_load_config(h, cfg);
        CodeRecgImage rec = p.record();
        int32_t count = 0;
        ASSERT_EQ(recg2d_process_candidates(&rec, 1, &c, &count, h->results, h), 0);
        // The count is tested first, so results[0] is looked at only when there is a result.
        if (count == 1 &&
            std::string((const char*)h->results[0].data, (size_t)h->results[0].length) == t.text)
          ++reads;
      } else {
        EXPECT_LE(mod90_distance(c.edge_angle[0], first[0]), 1.0) << t.file;
        EXPECT_LE(mod90_distance(c.edge_angle[1], first[1]), 1.0) << t.file;
      }
    }
  }
  printf("rotation/qr: %d/%zu directions within 3 degrees, %d read\n", within, truths.size(),
         reads);
  // One direction may miss the 3 degrees. Reads have their own lower bound, since a good direction
  // alone does not ensure a read.
  EXPECT_GE(within, (int)truths.size() - 1);
  EXPECT_GE(reads, 9);
}

TEST(OrientStage, SizeInfoChoosesTheCandidateSize) {
  // The limit, or with the flag byte 1 the larger of the two sizes: same window, same answer.
  const auto truths = load_truths("rotation/qr");
  ASSERT_FALSE(truths.empty());
  zrk_test::GrayImage png;
  ASSERT_TRUE(zrk_test::read_png(kSet + "/" + truths[3].file, &png));
  Picture p = picture(png, 3, false);  // large enough for every window
  Orient o(p.width, p.height);
  const CodeRecgCandidate c = candidate_of(truths[3], 3);
  const Code2dPoint centre{(c.corner[0].x + c.corner[1].x + c.corner[2].x + c.corner[3].x) / 4,
                           (c.corner[0].y + c.corner[1].y + c.corner[2].y + c.corner[3].y) / 4};
  // The estimator is called directly here, so it borrows the last kOrientWorkBytes of the stage's
  // work memory.
  uint8_t* work = reinterpret_cast<uint8_t*>(o.work.data()) + (o.work.size() * 8 - kOrientWorkBytes);
  for (int32_t s : {120, 180, 250, 310}) {
    OrientAngles by_limit{}, by_sizes{};
    // The limit of 5 in `b` would give a very different window if it were used. 0x101 has a second
    // bit set above the low byte, so testing the whole word for 1 would fall back to that limit.
    // For s = 250 the sizes are 243 and 250, and the larger one equals the limit in `a`.
    const OrientSizeInfo a{s, 0, 0, 0}, b{5, 0x101, s - 7, s};
    ASSERT_EQ(orient_estimate_qr_angles(p.pixels.data(), p.stride, {p.width, p.height}, &centre,
                                        &by_limit, &a, work, &o.trace), 0);
    ASSERT_EQ(orient_estimate_qr_angles(p.pixels.data(), p.stride, {p.width, p.height}, &centre,
                                        &by_sizes, &b, work, &o.trace), 0);
    EXPECT_EQ(by_limit.angle1, by_sizes.angle1) << s;
    EXPECT_EQ(by_limit.angle2, by_sizes.angle2) << s;
    double t = fmod(truths[3].angle, 90.0);
    if (t < 0) t += 90.0;
    // A window well inside the symbol (half 67 of a 225-pixel symbol) need not find it.
    if (s > 200) {
      EXPECT_LE(mod90_distance(by_limit.angle1, t), 3.0) << s << ": " << by_limit.angle1;
    }
  }
}
