// Configuration and process calls of the grading library on mutated keys,
// lists, records and small images. Half the runs install a procedure row
// that fills its whole work block and grade record, so the entries' walks
// over the caller's records are reached whatever the procedures do.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "grading/symverify_internal.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_status.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)u8() << (8 * i);
    return v;
  }
  void bytes(void* dst, size_t len) {
    const size_t k = len < n ? len : n;
    memcpy(dst, p, k);
    memset((uint8_t*)dst + k, 0, len - k);
    p += k;
    n -= k;
  }
};

int32_t g_status = 0;

int32_t FillingDrive(const ZRKSYMBOLVERIFY_DRIVE* r) {
  if (r->work != nullptr) memset(r->work, 0x5A, r->work_size);
  if (r->extra != nullptr) memset(r->extra, 0x5A, r->extra_size);
  memset(r->grade, 3, r->key == 3 ? sizeof(ZRKSYMBOLVERIFY_GRADE_1D) : sizeof(ZRKSYMBOLVERIFY_GRADE_2D));
  return g_status;
}

int32_t SmallWork(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = (uint64_t)size.width + (uint64_t)size.height;
  return 0;
}

struct Blocks {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  void* handle = nullptr;
  std::vector<void*> mem;
  ~Blocks() {
    for (void* m : mem) free(m);
  }
  bool Create(const ZRKSYMBOLVERIFY_CREATE_PARAM& p) {
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    memset(t, 0, sizeof(t));
    if (ZRKSYMBOLVERIFY_GetMemSize(&p, t) != 0) return false;
    for (int i = 0; i < 3; ++i) {
      if (t[i].size == 0) continue;
      void* m = nullptr;
      if (posix_memalign(&m, 128, t[i].size) != 0) return false;
      mem.push_back(m);
      t[i].base = m;
    }
    if (ZRKSYMBOLVERIFY_Create(&p, t, &handle) != 0) return false;
    memcpy(tab, t, sizeof(t));
    return true;
  }
};

void Process(Reader& r, void* handle) {
  const uint32_t key = r.u8() % 5;
  const bool two_d = key != 3;
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  const uint8_t form = r.u8();
  img.format = (form & 1) ? ZRK_IMG_MONO8 : (int32_t)(form >> 1);
  img.width = 40 + r.u8() % 120;
  img.height = 40 + r.u8() % 120;
  img.pitch[0] = img.width + r.u8() % 8;
  std::vector<uint8_t> plane((size_t)img.pitch[0] * img.height);
  for (size_t i = 0; i < plane.size(); i += 97) plane[i] = r.u8();
  img.plane[0] = plane.data();
  const int32_t count = r.u8() % 4;
  const size_t rec = two_d ? ZRKSYMBOLVERIFY_CODE_2D_BYTES : ZRKSYMBOLVERIFY_CODE_1D_BYTES;
  std::vector<uint8_t> codes(rec * (count > 0 ? count : 1));
  std::vector<int32_t> values(520);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* c = codes.data() + rec * i;
    r.bytes(c, 80);  // region, kind, size, polarity and the checked fields
    if (!two_d) {
      int32_t* v = (r.u8() & 7) ? values.data() : nullptr;
      memcpy(c + 560, &v, sizeof(v));
      int32_t len = (int32_t)(r.u32() % 600) - 40;
      memcpy(c + 568, &len, 4);
      for (int k = 0; k < 8; ++k) values[r.u8() % 520] = (int32_t)r.u32();
      values[(len > 0 && len <= 520) ? len - 1 : 0] = 106;
    }
  }
  ZRKSYMBOLVERIFY_PROC_IN in{&img, codes.data(), count, r.u8() % 5u, r.u8() % 4u, 0};
  const size_t grade = two_d ? sizeof(ZRKSYMBOLVERIFY_GRADE_2D) : sizeof(ZRKSYMBOLVERIFY_GRADE_1D);
  std::vector<uint8_t> grades(grade * (count > 0 ? count : 1));
  uint8_t out[56] = {};
  void* gp = grades.data();
  memcpy(out, &gp, sizeof(gp));
  const uint8_t sizes = r.u8();
  const uint64_t in_size = (sizes & 1) ? 32 : sizes;
  const uint64_t out_size = (sizes & 2) ? (two_d ? 16 : 56) : (sizes >> 2);
  // The output size may be smaller than the record: the library must refuse it.
  ZRKSYMBOLVERIFY_Process(handle, key, &in, in_size, out, out_size > 56 ? 56 : out_size);
}

void Config(Reader& r, void* handle) {
  const uint32_t key = r.u8() % 10;
  std::vector<uint8_t> data(2052);
  ZRKSYMBOLVERIFY_PARAM_LIST* list = (ZRKSYMBOLVERIFY_PARAM_LIST*)data.data();
  list->count = (int32_t)(r.u8() % 48);
  for (int32_t i = 0; i < 48; ++i) {
    const uint8_t pick = r.u8();
    list->pair[i].id = (pick & 1) ? 0xE0001 + pick % 10 : 0xE0100 + (pick >> 1) % 0x24;
    list->pair[i].value = (pick & 0x80) ? r.u32() : r.u8();
  }
  const uint8_t how = r.u8();
  const uint64_t sizes[] = {8, 2052, 40, 88, (uint64_t)how};
  const uint64_t size = sizes[how % 5];
  ZRKSYMBOLVERIFY_Config(handle, key, (how & 0x40) ? nullptr : data.data(), size > 2052 ? 2052 : size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint8_t setup = r.u8();
  ZRKSYMBOLVERIFY_PROC_ROW* rows = symverify_proc_rows();
  ZRKSYMBOLVERIFY_PROC_ROW saved[3];
  memcpy(saved, rows, sizeof(saved));
  if (setup & 1) {
    for (int i = 0; i < 3; ++i) rows[i] = ZRKSYMBOLVERIFY_PROC_ROW{SmallWork, FillingDrive, FillingDrive};
    g_status = (setup & 2) ? 0 : (int32_t)(ZRK_ERR_GENERIC + (setup >> 4));
  }
  ZRKSYMBOLVERIFY_CREATE_PARAM p{64 + r.u8(), 64 + r.u8(), 1u + r.u8() % 7u, 1, nullptr};
  Blocks b;
  if (b.Create(p)) {
    for (int op = 0; op < 16 && r.n > 0; ++op) {
      if (r.u8() & 1)
        Config(r, b.handle);
      else
        Process(r, b.handle);
    }
  }
  memcpy(rows, saved, sizeof(saved));
  return 0;
}
