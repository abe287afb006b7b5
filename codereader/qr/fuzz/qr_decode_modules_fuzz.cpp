// Fuzz target: the input chooses a version (1 to 10), the format words, the reading, an
// optional function-module mask and the module values; the plan is the version's own or, on
// request, taken from the input. Both module-matrix decodes must end with status 0 or -1 and
// stay inside the work memory, which is laid for the version limit the input names.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codereader/qr/qr_decode_modules.h"
#include "codereader/qr/qr_layout.h"
#include "codereader/qr/qr_tables.h"
#include "testkit/guard_buffer.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t bit = 0;
  int next_bit() {
    if (bit / 8 >= size) return 0;
    const int b = (data[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return b;
  }
  int32_t next(int bits) {
    int32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | next_bit();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Reader in{data, size};
  const int32_t version = 1 + in.next(8) % 10;
  const int32_t limit = version + in.next(1);  // the work may be laid one version larger
  const int32_t format_a = in.next(5), format_b = in.next(5);
  const bool reading_b = in.next(1) != 0;
  const bool own_mask = in.next(1) != 0;
  const bool own_plan = in.next(1) != 0;

  static uint8_t log_table[256], exp_table[511];
  static QrGfTables tables{log_table, exp_table, 0};
  static const int ready = gf256_build_tables(&tables, kGf256PolyQr);
  (void)ready;

  QrDecodeWork work{};
  uint64_t work_size = 0;
  if (qr_layout_decode(limit, &work_size, &work, nullptr) != 0) abort();
  zrk_test::GuardBuffer mem(work_size, 8);
  if (qr_layout_decode(limit, &work_size, &work, mem.data()) != 0) abort();

  const int32_t n = 4 * version + 17, w = (n + 31) / 32;
  std::vector<uint32_t> mask(static_cast<size_t>(w * n), 0);
  if (own_mask)
    for (int32_t u = 0; u < n; ++u)
      for (int32_t v = 0; v < n; ++v)
        if (in.next_bit()) mask[static_cast<size_t>(u * w + v / 32)] |= 1u << (v % 32);
  QrSamplingGrid grid{};
  grid.function_mask = mask.data();
  grid.version = version;
  grid.format_a = format_a;
  grid.format_b = format_b;
  grid.regions = 1;

  QrBlockPlan plan{};
  qr_block_plan(version, reading_b ? format_b : format_a, &plan);
  if (own_plan) {
    plan.blocks = in.next(8) - 8;
    plan.short_length = in.next(8) - 8;
    plan.short_blocks = in.next(8) - 8;
    plan.ec_per_block = in.next(8) - 8;
  }
  zrk_test::GuardBuffer modules(static_cast<size_t>(n * n) * 4, 4);
  int32_t* m = modules.as<int32_t>();
  for (int32_t i = 0; i < n * n; ++i) m[i] = in.next_bit();

  zrk_test::GuardBuffer text(static_cast<size_t>(work.size[kQrWorkText]));
  QrDecodedText out{text.data(), 0};
  int32_t status = 5;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  (reading_b ? qr_decode_modules_b : qr_decode_modules_a)(&plan, &grid, m, &work, &tables, &out,
                                                         &status, &trace);
  if (status != 0 && status != -1) abort();
  if (status == 0 && (out.length < 0 || static_cast<uint64_t>(out.length) > text.size())) abort();
  return 0;
}
