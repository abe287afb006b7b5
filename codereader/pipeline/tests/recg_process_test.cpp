/*
 * Checks CodeRecg_Process from the outside: which arguments it refuses, what pixels reach the
 * detection net, and what state it carries between calls. Each test makes its own rig first, runs
 * images through it, then reads the status, the rig's output and debug record, or the calls logged
 * by the scripted nets. That script is shared state reached through znann_script(), so logged
 * calls must be read before the next process call adds more.
 */
#include "testkit/recg_rig.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

TEST(RecgProcess, ArgumentAndImageChecks) {
  Rig rig;
  ASSERT_EQ(rig.make(320, 240, 255), 0);
  Image im(320, 240, 320);
  CodeRecgInput in{};
  in.image.format = 1;
  in.image.width = 320;
  in.image.height = 240;
  in.image.stride[0] = 320;
  in.image.plane[0] = im.px.get();
  struct Case {
    const char* what;
    int32_t status;
  };
  const Case cases[] = {{"key", -14},       {"input size", -15}, {"output count", -15},
                        {"format", -8},     {"width 0", -9},     {"above max width", -9},
                        {"above max height", -9}, {"stride", -10}, {"plane", -11},
                        {"no results", -21}, {"one text missing", -21}, {"good", 0}};
  for (const Case& c : cases) {
    // Every case starts from a fresh copy of the valid input and spoils one thing, so the status
    // can only come from that check.
    CodeRecgInput x = in;
    uint32_t key = kRecgProcessKey;
    int32_t size = kRecgInputSize, count = 200;
    CodeRecgResult* results = rig.results;
    const std::string w = c.what;
    if (w == "key") key = 0x10001;
    if (w == "input size") size = 151;
    if (w == "output count") count = 199;
    if (w == "format") x.image.format = 2;
    if (w == "width 0") x.image.width = 0;
    // One past the 320 x 240 given to make; the unchanged input sits exactly on both limits and
    // must pass.
    if (w == "above max width") x.image.width = 321;
    if (w == "above max height") x.image.height = 241;
    if (w == "stride") x.image.stride[0] = 319;
    if (w == "plane") x.image.plane[0] = nullptr;
    if (w == "no results") rig.output.results = nullptr;
    // The last of the 200 entries, so a check that stops early would miss it.
    if (w == "one text missing") rig.results[199].text = nullptr;
    EXPECT_EQ(CodeRecg_Process(rig.inst, key, &x, size, &rig.output, count, &rig.trace), c.status)
        << c.what;
    // The output belongs to the rig, not to the copy, so it is repaired here; otherwise the final
    // "good" case would fail with -21.
    rig.output.results = results;
    rig.results[199].text = &rig.texts[199 * 256];
  }
  CodeRecgTrace no_word{1, nullptr, rig.debug.get()};
  EXPECT_EQ(CodeRecg_Process(rig.inst, kRecgProcessKey, &in, 152, &rig.output, 200, &no_word), -21);
}

// The detection net of the second pass sees the full padded image.
const znann::ScriptCall* last_detection() {
  const auto& calls = znann::znann_script().calls;
  // Searches from the newest call back; null means that model 0 has not run.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->model == 0) return &*it;
  return nullptr;
}

TEST(RecgProcess, ImagesArePaddedToMultiplesOf32OrUsedInPlace) {
  Rig rig;
  ASSERT_EQ(rig.make(200, 100, 255), 0);
  Image im(100, 50, 104, 0);
  // Image pixels run from 1 to 149 and the four stride bytes are 255, so neither can pass for the
  // zero padding expected below.
  for (int32_t r = 0; r < 50; ++r)
    for (int32_t c = 0; c < 104; ++c) im.px.get()[r * 104 + c] = (uint8_t)(c < 100 ? 1 + (r + c) % 250 : 255);
  ASSERT_EQ(rig.process(im.px.get(), 100, 50, 104), 0);
  const znann::ScriptCall* d = last_detection();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->width, 128);
  ASSERT_EQ(d->height, 64);
  ASSERT_EQ(d->info, (std::vector<float>{64.0f, 128.0f, 1.0f}));
  for (int32_t r = 0; r < 64; ++r)
    for (int32_t c = 0; c < 128; ++c) {
      const uint8_t want = r < 50 && c < 100 ? (uint8_t)(1 + (r + c) % 250) : 0;
      ASSERT_EQ(d->bytes[(size_t)r * 128 + c], want) << r << "," << c;
    }
  // Aligned, padded, stride = width: in place; stride 80: copied.
  Image sq(64, 64, 80, 7);
  ASSERT_EQ(rig.process(sq.px.get(), 64, 64, 64), 0);
  EXPECT_EQ(last_detection()->data, sq.px.get());
  ASSERT_EQ(rig.process(sq.px.get(), 64, 64, 80), 0);
  EXPECT_NE(last_detection()->data, sq.px.get());
  // Rows are packed to 64 bytes in the copy, making this its last pixel.
  EXPECT_EQ(last_detection()->bytes[64 * 63 + 63], 7);
}

TEST(RecgProcess, FrameCounterTagAndDebugRecord) {
  Rig rig;
  ASSERT_EQ(rig.make(128, 64, 255), 0);
  Image im(64, 64, 64);
  // A stale value, to prove that the call clears the statistics.
  rig.debug->stats[30] = 9;
  ASSERT_EQ(rig.set(kRecgKeyDebugFlag, 1), 0);
  ASSERT_EQ(rig.process(im.px.get(), 64, 64, 64), 0);
  EXPECT_EQ(rig.inst->frame, 1u);
  EXPECT_EQ(rig.output.tag, 1u);
  EXPECT_EQ(rig.debug->entry_index, 2u);
  EXPECT_EQ(rig.debug->debug_flag, 1u);
  EXPECT_EQ(rig.debug->stats[30], 0u);
  EXPECT_EQ(rig.debug->trace, &rig.tw);
  // The counter goes 65534, 65535, then 1: it skips 0 when it wraps.
  rig.inst->frame = 65534;
  ASSERT_EQ(rig.process(im.px.get(), 64, 64, 64), 0);
  EXPECT_EQ(rig.inst->frame, 65535u);
  ASSERT_EQ(rig.process(im.px.get(), 64, 64, 64), 0);
  EXPECT_EQ(rig.inst->frame, 1u);
  // A failed call leaves the persistent record as it was.
  znann::znann_script().refuse_model = 0;
  EXPECT_EQ(rig.process(im.px.get(), 64, 64, 64), kRecgEngineRefused);
  // A successful call would have made this 2.
  EXPECT_EQ(rig.inst->frame, 1u);
}

}  // namespace
