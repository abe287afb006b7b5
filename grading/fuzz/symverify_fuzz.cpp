// Configuration and process calls of the grading library on mutated keys,
// lists, records and small images. Half the runs install a procedure row
// that fills its whole work block and grade record, so the entries' walks
// over the caller's records are reached whatever the procedures do. An image
// may instead hold a drawn QR Code or Data Matrix symbol whose fixed
// patterns (and QR format information) are exact and whose data modules come
// from the input, with the first code record placed on it, so that the
// procedures' finder search, sampling and decoding are reached.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

// A symbol drawn upright with m-pixel modules from (x0, y0), dark 20 on 220.
struct Drawn {
  bool qr = false;
  int n = 0;        // modules a side
  int version = 0;  // QR
  int x0 = 0, y0 = 0, m = 0;
  std::vector<uint8_t> dark;  // n x n, 1 dark, 2 fixed light
};

void SetModule(Drawn& d, int r, int c, bool dark) {
  if (r >= 0 && c >= 0 && r < d.n && c < d.n) d.dark[(size_t)r * d.n + c] = dark ? 1 : 2;
}

// Finders, separators, timing, the version 2 and 3 alignment pattern, the
// dark module and both copies of a valid format word.
void DrawQrPatterns(Drawn& d, uint32_t format5) {
  const int n = d.n;
  const int origin[3][2] = {{0, 0}, {0, n - 7}, {n - 7, 0}};
  for (const auto& o : origin)
    for (int r = -1; r <= 7; ++r)
      for (int c = -1; c <= 7; ++c) {
        const int ring = std::max(abs(r - 3), abs(c - 3));
        SetModule(d, o[0] + r, o[1] + c, ring != 2 && ring <= 3);
      }
  for (int i = 8; i < n - 8; ++i) {
    SetModule(d, 6, i, i % 2 == 0);
    SetModule(d, i, 6, i % 2 == 0);
  }
  if (d.version >= 2)
    for (int r = -2; r <= 2; ++r)
      for (int c = -2; c <= 2; ++c)
        SetModule(d, n - 7 + r, n - 7 + c, std::max(abs(r), abs(c)) != 1);
  SetModule(d, n - 8, 8, true);
  uint32_t rem = format5 << 10;
  for (int b = 14; b >= 10; --b)
    if (rem & (1u << b)) rem ^= 0x537u << (b - 10);
  const uint32_t word = ((format5 << 10) | rem) ^ 0x5412u;
  auto bit = [&](int i) { return ((word >> i) & 1u) != 0; };
  for (int i = 0; i <= 5; ++i) SetModule(d, i, 8, bit(i));
  SetModule(d, 7, 8, bit(6));
  SetModule(d, 8, 8, bit(7));
  SetModule(d, 8, 7, bit(8));
  for (int i = 9; i <= 14; ++i) SetModule(d, 8, 14 - i, bit(i));
  for (int i = 0; i <= 7; ++i) SetModule(d, 8, n - 1 - i, bit(i));
  for (int i = 8; i <= 14; ++i) SetModule(d, n - 15 + i, 8, bit(i));
}

// The solid L (left column, bottom row) and the two clock tracks.
void DrawDmPatterns(Drawn& d) {
  const int n = d.n;
  for (int i = 0; i < n; ++i) {
    SetModule(d, i, 0, true);
    SetModule(d, n - 1, i, true);
    SetModule(d, 0, i, i % 2 == 0);
    SetModule(d, i, n - 1, (n - 1 - i) % 2 == 0);
  }
}

// Draws the symbol into the plane and places record 0 on it (corners in the
// order the procedures take: QR top-left, bottom-left, bottom-right,
// top-right; Data Matrix from the L's corner round).
void DrawSymbol(Reader& r, ZRK_IMAGE* img, std::vector<uint8_t>* plane, uint8_t* code) {
  Drawn d;
  const uint8_t what = r.u8();
  d.qr = (what & 1) != 0;
  if (d.qr) {
    d.version = 1 + (what >> 1) % 3;
    d.n = 4 * d.version + 17;
  } else {
    d.n = 10 + 2 * ((what >> 1) % 4);
  }
  d.dark.assign((size_t)d.n * d.n, 0);
  if (d.qr)
    DrawQrPatterns(d, r.u8() & 31u);
  else
    DrawDmPatterns(d);
  uint8_t bits = 0;
  int left = 0;
  for (uint8_t& v : d.dark) {
    if (v != 0) continue;
    if (left == 0) bits = r.u8(), left = 8;
    v = (bits & 1) ? 1 : 2;
    bits >>= 1;
    --left;
  }
  const int side = d.n + 8;
  d.m = 3 + r.u8() % std::max(1, 170 / side - 2);
  img->width = img->height = side * d.m;
  img->pitch[0] = img->width;
  plane->assign((size_t)img->width * img->height, 220);
  img->plane[0] = plane->data();
  d.x0 = d.y0 = 4 * d.m;
  for (int y = 0; y < d.n * d.m; ++y)
    for (int x = 0; x < d.n * d.m; ++x)
      if (d.dark[(size_t)(y / d.m) * d.n + x / d.m] == 1)
        (*plane)[(size_t)(d.y0 + y) * img->width + d.x0 + x] = 20;
  ZRKSYMBOLVERIFY_CODE_2D rec;
  memset(&rec, 0, sizeof(rec));
  rec.kind = d.qr ? ZRKSYMBOLVERIFY_KIND_QR : ZRKSYMBOLVERIFY_KIND_DM;
  rec.size = d.qr ? (uint32_t)d.version : (uint32_t)(d.n - 8) / 2;
  rec.region.form = 1;
  const int span = d.n * d.m;
  const int tl[2] = {d.x0, d.y0}, tr[2] = {d.x0 + span, d.y0}, br[2] = {d.x0 + span, d.y0 + span},
            bl[2] = {d.x0, d.y0 + span};
  const int* qr_order[4] = {tl, bl, br, tr};
  const int* dm_order[4] = {bl, br, tr, tl};
  for (int k = 0; k < 4; ++k) {
    const int* p = d.qr ? qr_order[k] : dm_order[k];
    const uint8_t j = r.u8();
    rec.region.shape.corner[k] = ZRK_POINT{p[0] + (j & 7) % 5 - 2, p[1] + (j >> 3) % 5 - 2};
  }
  rec.decoder[0] = r.u8() % 4;
  memcpy(code, &rec, 72);
}

void Process(Reader& r, void* handle) {
  const uint32_t key = r.u8() % 5;
  const bool two_d = key != 3;
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  const uint8_t form = r.u8();
  img.format = (form & 1) ? ZRK_IMG_MONO8 : (int32_t)(form >> 1);
  const bool symbol = two_d && (form & 3) == 3;
  std::vector<uint8_t> plane;
  if (!symbol) {
    img.width = 40 + r.u8() % 120;
    img.height = 40 + r.u8() % 120;
    img.pitch[0] = img.width + r.u8() % 8;
    plane.resize((size_t)img.pitch[0] * img.height);
    for (size_t i = 0; i < plane.size(); i += 97) plane[i] = r.u8();
    img.plane[0] = plane.data();
  }
  const int32_t count = r.u8() % 4;
  const size_t rec = two_d ? ZRKSYMBOLVERIFY_CODE_2D_BYTES : ZRKSYMBOLVERIFY_CODE_1D_BYTES;
  std::vector<uint8_t> codes(rec * (count > 0 ? count : 1));
  std::vector<int32_t> values(520);
  if (symbol) DrawSymbol(r, &img, &plane, codes.data());
  for (int32_t i = symbol ? 1 : 0; i < count; ++i) {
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
