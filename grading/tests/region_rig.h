#pragma once
// The labelled plane the region tests read: the table and its scratch in
// blocks exactly the queried sizes before a guard page.
#include <gtest/gtest.h>

#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_regions.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace region_rig {

struct Labelling {
  zrk_test::GuardBuffer area, scratch;
  ZRKSYMBOLVERIFY_LABELS* h = nullptr;
  Labelling(zrk_test::PlaneU8& p, int conn)
      : area(bytes(p.size(), conn, true), 128), scratch(bytes(p.size(), conn, false), 128) {
    ZRKSYMBOLVERIFY_LABEL_RESULT r{};
    EXPECT_EQ(symverify_label_regions(p.data(), p.pitch(), p.size(), &r, conn, area.data(), scratch.data()), ZRK_OK);
    h = r.labels;
  }
  static size_t bytes(ZRK_SIZE s, int conn, bool area) {
    uint64_t b = 0;
    if (area)
      symverify_label_mem_size(s, conn, &b);
    else
      symverify_label_scratch_size(s, conn, &b);
    return (size_t)b;
  }
  ZRKSYMBOLVERIFY_REGION_ENTRY entry(int i) const {
    ZRKSYMBOLVERIFY_REGION_ENTRY e;
    symverify_region_slot(h, (uint32_t)i, &e);
    return e;
  }
};

}  // namespace region_rig
