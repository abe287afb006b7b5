#pragma once
// A grading handle in host blocks of exactly the sizes the library asks for,
// and a recording procedure row that keeps what the entries hand a driver.
#include <string.h>

#include <vector>

#include "grading/symverify_internal.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_status.h"

namespace grading_test {

struct Handle {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  void* h = nullptr;
  int32_t status = -1;

  explicit Handle(int32_t w = 256, int32_t hgt = 256, uint32_t mask = 7) {
    memset(tab, 0, sizeof(tab));
    ZRKSYMBOLVERIFY_CREATE_PARAM p{w, hgt, mask, 1, nullptr};
    status = ZRKSYMBOLVERIFY_GetMemSize(&p, tab);
    if (status != 0) return;
    status = zrk_memtab_alloc_host(tab, ZRK_MEM_TAB_COUNT);
    if (status != 0) return;
    status = ZRKSYMBOLVERIFY_Create(&p, tab, &h);
  }
  ~Handle() { zrk_memtab_free_host(tab, ZRK_MEM_TAB_COUNT); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ZRKSYMBOLVERIFY_HANDLE* raw() { return (ZRKSYMBOLVERIFY_HANDLE*)h; }
};

// One recorded driver call: the request and copies of what it points at.
struct DriveCall {
  ZRKSYMBOLVERIFY_DRIVE request;
  ZRKSYMBOLVERIFY_PARAM_2D param_2d{};
  ZRKSYMBOLVERIFY_PARAM_1D param_1d{};
  ZRKSYMBOLVERIFY_CODE_2D code_2d{};
  bool qr = false;
};

struct Recorder {
  std::vector<DriveCall> calls;
  std::vector<int32_t> statuses;  // status of the n-th call (0 beyond the list)
};

inline Recorder& recorder() {
  static Recorder r;
  return r;
}

inline int32_t RecordCall(const ZRKSYMBOLVERIFY_DRIVE* r, bool qr) {
  Recorder& rec = recorder();
  DriveCall c;
  c.request = *r;
  c.qr = qr;
  if (r->param_2d) c.param_2d = *r->param_2d;
  if (r->param_1d) c.param_1d = *r->param_1d;
  if (r->key != 3) memcpy(&c.code_2d, r->code, sizeof(c.code_2d));
  const size_t n = rec.calls.size();
  rec.calls.push_back(c);
  // The grade names the call: every grade byte is its number from 1.
  memset(r->grade, (int)(n + 1), r->key == 3 ? 10 : 11);
  return n < rec.statuses.size() ? rec.statuses[n] : 0;
}

inline int32_t RecordDrive(const ZRKSYMBOLVERIFY_DRIVE* r) { return RecordCall(r, false); }
inline int32_t RecordDriveQr(const ZRKSYMBOLVERIFY_DRIVE* r) { return RecordCall(r, true); }
inline int32_t RecordMem(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = (uint64_t)size.width * 3;
  return 0;
}

// Installs the recording row for every procedure while in scope.
class RecordingRows {
 public:
  RecordingRows() {
    ZRKSYMBOLVERIFY_PROC_ROW* rows = symverify_proc_rows();
    for (int i = 0; i < 3; ++i) {
      saved_[i] = rows[i];
      rows[i] = ZRKSYMBOLVERIFY_PROC_ROW{RecordMem, RecordDrive, RecordDriveQr};
    }
    recorder() = Recorder();
  }
  ~RecordingRows() {
    ZRKSYMBOLVERIFY_PROC_ROW* rows = symverify_proc_rows();
    for (int i = 0; i < 3; ++i) rows[i] = saved_[i];
  }

 private:
  ZRKSYMBOLVERIFY_PROC_ROW saved_[3];
};

}  // namespace grading_test
