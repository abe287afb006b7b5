// Print-quality grading of the codes read: Data Matrix and QR by the 2-D
// procedures, Code 128 and Code 39 by the 1-D procedure.
#include <stddef.h>
#include <string.h>

#include <vector>

#include "modules/heavy/codereader/cr_grade_alg.h"
#include "modules/heavy/codereader/cr_log.h"
#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/symbol_verify.h"
#include "modules/heavy/frame/alg_common.h"
#include "modules/light/frame/ov_module_io.h"

namespace code_recg_modu {

namespace {

// Each pool holds one fixed-size slot for each of kModuMaxCodes codes, so slot j starts at j times
// the slot size.
constexpr uint64_t kPool1dResults = zrk_round128_u(kModuMaxCodes * kModuGrade1dResultBytes);
constexpr uint64_t kPool2dResults = zrk_round128_u(kModuMaxCodes * kModuGrade2dResultBytes);
constexpr uint64_t kPool1dInputs = zrk_round128_u(kModuMaxCodes * kModuGrade1dInputBytes);
constexpr uint64_t kPool2dInputs = zrk_round128_u(kModuMaxCodes * kModuGrade2dInputBytes);

void Put32(uint8_t* p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }
void PutF(uint8_t* p, size_t at, float v) { memcpy(p + at, &v, 4); }

// Null text or a length of zero or less counts as 0. Longer text is cut to kModuTextSlot - 1
// bytes, so that a cleared slot keeps a zero at its end.
uint32_t TextLength(const CodeRecgResult& r) {
  if (r.text == nullptr || r.text_length <= 0) return 0;
  return r.text_length < kModuTextSlot - 1 ? (uint32_t)r.text_length : kModuTextSlot - 1;
}

// Fills bytes 0 to 39, the head both input layouts share: corner k lies at 8k, so corner 3 has x
// at 24 and y at 28, and the angle follows as a float at 32.
void LayCorners(uint8_t* p, const CodeRecgResult& r) {
  for (int k = 0; k < 4; ++k) {
    Put32(p, 8 * k, (uint32_t)r.corner[k].x);
    Put32(p, 8 * k + 4, (uint32_t)r.corner[k].y);
  }
  PutF(p, 32, (float)r.angle);
  Put32(p, 36, 1);
}

void Lay2dInput(uint8_t* p, const CodeRecgResult& r) {
  memset(p, 0, kModuGrade2dInputBytes);
  LayCorners(p, r);
  Put32(p, 40, (uint32_t)r.kind);
  Put32(p, 44, (uint32_t)r.symbol_size);
  Put32(p, 48, (uint32_t)r.errors);
  Put32(p, 52, (uint32_t)r.roots);
  Put32(p, 56, (uint32_t)r.polarity);
  uint32_t n = TextLength(r);
  if (n > 0) memcpy(p + 72, r.text, n);
}

// The text area runs from 48 to 559, followed by an element pointer at 560 and its count at 568.
// Only the address of code39_work is stored, so it must stay alive until the library has processed
// the record.
void Lay1dInput(uint8_t* p, const CodeRecgResult& r, uint8_t* code39_work) {
  memset(p, 0, 44);
  LayCorners(p, r);
  Put32(p, 40, r.kind == 128 ? 3u : 4u);
  memset(p + 48, 0, 512);
  uint32_t n = TextLength(r);
  if (n > 0) memcpy(p + 48, r.text, n);
  void* elements = nullptr;
  uint32_t count = n;
  // Kind 128 lends the reader's own symbol array without a copy, so the read results must stay in
  // place while grading runs. The other kind gets a cleared work area, with the text length as its
  // count.
  if (r.kind == 128) {
    elements = r.symbols;
    count = (uint32_t)r.symbol_count;
  } else {
    memset(code39_work, 0, kModuCode39WorkBytes);
    elements = code39_work;
  }
  memcpy(p + 560, &elements, sizeof(elements));
  Put32(p, 568, count);
}

}  // namespace

// Writes 44 id and value pairs in a fixed order: 9 from 0xE0001, 9 from 0xE0100, 24 from 0xE0109
// to 0xE0120, then the two aperture values. ProcessGradeAlg patches pairs 5 and 8 by position, so
// reordering the head would make it change the wrong setting.
void CMyAlgorithmManager::BuildGradeList(void* out) const {
  GradeParamList* list = static_cast<GradeParamList*>(out);
  memset(list, 0, sizeof(*list));
  const CodeRecgModuParams& p = m_stParams;
  const int32_t head[9] = {p.polarity, p.symbol_cols, p.symbol_rows,  p.fixed_value, p.aperture,
                           p.mirror,   p.std_aperture, p.system_mag, p.edge_feature};
  uint32_t n = 0;
  for (int k = 0; k < 9; ++k) list->pair[n++] = {0xE0001u + (uint32_t)k, (uint32_t)head[k]};
  for (int k = 0; k < 9; ++k)
    list->pair[n++] = {0xE0100u + (uint32_t)k, (uint32_t)p.grade_switch[k]};
  for (int k = 0; k < 24; ++k)
    list->pair[n++] = {0xE0109u + (uint32_t)k, (uint32_t)p.grade_threshold[k]};
  list->pair[n++] = {0xE0121u, (uint32_t)p.aperture_enable};
  list->pair[n++] = {0xE0122u, (uint32_t)p.aperture_in};
  list->count = n;
}

int32_t CMyAlgorithmManager::ReleaseGradeBlock1(_TDGRADE_MODU_BUF* buf) {
  if (buf->block[1].base == nullptr) return 0;
  // A refused release keeps the block, to be given back before the next call.
  int32_t st = OV_M_ReleaseAlgMemory(m_hModule, buf->block[1].base);
  if (st == 0) buf->block[1].base = nullptr;
  return st;
}

// Block 1 is on loan from the host and goes back through ReleaseGradeBlock1; the rest is the
// module's own heap memory. Clearing the struct also zeroes width and height, which makes the next
// AllocGradeBuf ask for the block sizes again.
void CMyAlgorithmManager::FreeGradeBuf(_TDGRADE_MODU_BUF* buf) {
  AlgCommon_MemFree(buf->input_1d);
  AlgCommon_MemFree(buf->input_2d);
  AlgCommon_MemFree(buf->result_1d);
  AlgCommon_MemFree(buf->result_2d);
  AlgCommon_MemFree(buf->block[0].base);
  AlgCommon_MemFree(buf->block[2].base);
  ReleaseGradeBlock1(buf);
  memset(buf, 0, sizeof(*buf));
}

// Pools and blocks 0 and 2 are kept between calls, while block 1 is borrowed and the instance
// built anew each time. On failure, whatever was obtained stays in buf for the next call or
// FreeGradeBuf. Block 1 may then still be on loan, so the caller has to release it.
int32_t CMyAlgorithmManager::AllocGradeBuf(_ZNA_SIZE_I size, _TDGRADE_MODU_BUF* buf) {
  if (buf == nullptr) return kModuErrArg;
  struct {
    uint8_t** pool;
    uint64_t bytes;
  } pools[4] = {{&buf->result_1d, kPool1dResults},
                {&buf->result_2d, kPool2dResults},
                {&buf->input_1d, kPool1dInputs},
                {&buf->input_2d, kPool2dInputs}};
  for (auto& p : pools) {
    if (*p.pool != nullptr) continue;
    *p.pool = static_cast<uint8_t*>(AlgCommon_MemMalloc(p.bytes, ZRK_MEM_ALIGN));
    if (*p.pool == nullptr) {
      CR_LOG_ERR("AllocGradeBuf", kModuErrPool);
      return kModuErrPool;
    }
    // Bytes the module never writes reach the library as zeros, not heap leftovers.
    memset(*p.pool, 0, p.bytes);
  }
  if (size.width < 1 || size.height < 1) return kModuErrSize;
  int32_t st = 0;
  if (size.width != buf->width || size.height != buf->height) {
    GradeBlock sizes[3] = {};
    st = KORTCodeGradeAlg_GetMemSize(size, sizes);
    if (st != 0) {
      CR_LOG_ERR("AllocGradeBuf", st);
      return st;
    }
    // Blocks kept for another size are remade at the new one.
    for (int k = 0; k < 3; k += 2) {
      if (buf->block[k].base != nullptr && buf->block[k].size != sizes[k].size) {
        AlgCommon_MemFree(buf->block[k].base);
        buf->block[k].base = nullptr;
      }
    }
    for (int k = 0; k < 3; ++k) buf->block[k].size = sizes[k].size;
  }
  // A block left over from a refused release must go back before another is borrowed, or its
  // pointer would be overwritten and lost.
  if ((st = ReleaseGradeBlock1(buf)) != 0) {
    CR_LOG(MODULE_LOG_ERROR, "AllocGradeBuf", "%s return [%x]", "OV_M_ReleaseAlgMemory",
           (unsigned)st);
    return st;
  }
  for (int k = 0; k < 3; k += 2) {
    if (buf->block[k].base != nullptr || buf->block[k].size == 0) continue;
    buf->block[k].base = AlgCommon_MemMalloc(buf->block[k].size, ZRK_MEM_ALIGN);
    if (buf->block[k].base == nullptr) {
      CR_LOG(MODULE_LOG_ERROR, "AllocGradeBuf", "%s return [%x]", "AlgCommon_MemMalloc",
             (unsigned)kModuErrAlloc);
      return kModuErrAlloc;
    }
  }
  void* lent = nullptr;
  st = OV_M_AllocateAlgMemory(m_hModule, (int64_t)buf->block[1].size, ZRK_MEM_ALIGN, &lent);
  if (st != 0) {
    CR_LOG(MODULE_LOG_ERROR, "AllocGradeBuf", "%s return [%x]", "OV_M_AllocateAlgMemory",
           (unsigned)st);
    return st;
  }
  buf->block[1].base = lent;
  buf->width = size.width;
  buf->height = size.height;
  buf->alg_handle = nullptr;
  st = KORTCodeGradeAlg_Create(size, buf->block, &buf->alg_handle);
  CR_LOG(MODULE_LOG_INFO, "AllocGradeBuf", "%s -->[%lld] \r\n", "modu_buf->alg_handle",
         (long long)(intptr_t)buf->alg_handle);
  if (st == 0 && buf->alg_handle != nullptr) return 0;
  // A null handle reported with a success code becomes an error, so a return of 0 means alg_handle
  // is set.
  if (st == 0) st = kModuErrAlloc;
  CR_LOG_ERR("AllocGradeBuf", st);
  return st;
}

// Grades nCount codes of one dimension type: buf->index[j] picks the read result, and the grades
// land in slot j of the pool. Setup and configuration failures come back as the return value,
// while a failed grading shows only in m_nModuStatus and last_ret and the loop goes on. Once past
// the argument checks, each path reaches the release of the lent block.
int32_t CMyAlgorithmManager::ProcessGradeAlg(_ALGORITHM_BASE_MODU_INPUT* pInput,
                                             _TDGRADE_MODU_OUTPUT* pOut, int32_t nCount,
                                             _CODE_DIMENSION_TYPE type) {
  if (pInput == nullptr || pOut == nullptr) return kModuErrArg;
  if (nCount < 0 || nCount > kModuMaxCodes || m_stRecgBuf.results == nullptr) return kModuErrArg;
  _TDGRADE_MODU_BUF* buf = &m_stGradeBuf;
  int32_t status = AllocGradeBuf({pInput->stImage.width, pInput->stImage.height}, buf);
  if (status != 0) {
    m_nModuStatus = 0;
    CR_LOG(MODULE_LOG_ERROR, "ProcessGradeAlg", "AllocGradeBuf failed , nRet = %d \r\n", status);
  } else {
    GradeParamList list;
    BuildGradeList(&list);
    status = KORTCodeGradeAlg_SetAllConfig(buf->alg_handle, &list);
    if (status != 0) {
      m_nModuStatus = 0;
      CR_LOG(MODULE_LOG_ERROR, "ProcessGradeAlg",
             "KORTCodeGradeAlg_SetAllConfig failed , nRet = %d \r\n", status);
    }
  }
  if (status == 0) {
    const double start = GetTickMs();
    int32_t last = 0;
    if (type == CODE_DIMENSION_2D) {
      Grade2dOutRecord out{};
      for (int32_t j = 0; j < nCount; ++j) {
        const int32_t idx = buf->index[j];
        if (idx < 0 || idx >= kModuMaxCodes) continue;
        const CodeRecgResult& r = m_stRecgBuf.results[idx];
        uint8_t* input = buf->input_2d + (size_t)j * kModuGrade2dInputBytes;
        uint8_t* slot = buf->result_2d + (size_t)j * kModuGrade2dResultBytes;
        Lay2dInput(input, r);
        const bool dm = r.kind == 1;
        const int32_t key = dm ? m_stParams.classification_type : 2;
        GradeParamList list;
        BuildGradeList(&list);
        // Pairs 5 and 8 are mirror and edge_feature, which keep their setting for kind 1 alone.
        // One handle serves all the codes, so the list is sent again for each, or a mixed set
        // would grade one kind with the other's values.
        list.pair[5].value = dm ? (uint32_t)m_stParams.mirror : 0u;
        list.pair[8].value = dm ? (uint32_t)m_stParams.edge_feature : 0u;
        status = KORTCodeGradeAlg_SetAllConfig(buf->alg_handle, &list);
        if (status != 0) {
          m_nModuStatus = 0;
          CR_LOG(MODULE_LOG_ERROR, "ProcessGradeAlg",
                 "KORTCodeGradeAlg_SetAllConfig failed , nRet = %d \r\n", status);
          break;
        }
        GradeProcessRecord rec{&pInput->stImage, input, 1,
                               (uint32_t)m_stParams.standard_type,
                               (uint32_t)m_stParams.verify_label_type, 0};
        // Cleared first, so that a failed call does not leave grades from an earlier image in the
        // slot.
        memset(slot, 0, kModuGrade2dResultBytes);
        out = Grade2dOutRecord{};
        out.result = slot;
        last = KORTCodeGradeAlg_Process2D(buf->alg_handle, key, &rec, &out);
        // The status only drops here: if the first of 3 codes fails and the others succeed, last
        // ends as 0, yet m_nModuStatus stays 0.
        if (last != 0) m_nModuStatus = 0;
      }
      // Only the last graded code's record is copied, and its result pointer leads into the
      // module's pool; ProcessGradeOutput reads the pool slots for the full set.
      memcpy(pOut->out_2d, &out, sizeof(out));
      pOut->count_2d = (uint32_t)nCount;
    } else {
      Grade1dOutRecord out{};
      // One work area serves the codes in turn. It is declared outside the loop because the input
      // record points to it during Process1D.
      std::vector<uint8_t> work(kModuCode39WorkBytes);
      for (int32_t j = 0; j < nCount; ++j) {
        const int32_t idx = buf->index[j];
        if (idx < 0 || idx >= kModuMaxCodes) continue;
        const CodeRecgResult& r = m_stRecgBuf.results[idx];
        uint8_t* input = buf->input_1d + (size_t)j * kModuGrade1dInputBytes;
        uint8_t* slot = buf->result_1d + (size_t)j * kModuGrade1dResultBytes;
        Lay1dInput(input, r, work.data());
        // The 1-D branch passes fixed values, so standard_type and verify_label_type have no
        // effect on it.
        GradeProcessRecord rec{&pInput->stImage, input, 1, 3, 1, 0};
        memset(slot, 0, kModuGrade1dResultBytes);
        out = Grade1dOutRecord{};
        out.result = slot;
        last = KORTCodeGradeAlg_Process1D(buf->alg_handle, 3, &rec, &out);
        if (last != 0) m_nModuStatus = 0;
      }
      memcpy(pOut->out_1d, &out, sizeof(out));
      pOut->count_1d = (uint32_t)nCount;
    }
    if (status == 0) {
      pOut->time_ms = (float)(GetTickMs() - start);
      if (last != 0) m_nModuStatus = 0;
      pOut->last_ret = last;
      pOut->status = m_nModuStatus;
    }
  }
  // Runs after failures too, since AllocGradeBuf can fail with the block already lent. A refused
  // release replaces the earlier status.
  if (buf->block[1].base != nullptr) {
    int32_t st = ReleaseGradeBlock1(buf);
    if (st != 0) {
      CR_LOG(MODULE_LOG_ERROR, "ProcessGradeAlg", "OV_M_ReleaseAlgMemory  return [%d].",
             status);
      m_nModuStatus = 0;
      status = st;
    }
  }
  // The instance lay partly in the lent block: it is gone with it.
  buf->alg_handle = nullptr;
  return status;
}

// Sends the grades as named scalars, one index per code: 2-D codes, then 1-D codes, then those
// left over. With n2 = 2, n1 = 1 and 4 codes read, indexes 0 and 1 are 2-D, 2 is 1-D and 3 gets
// only an OverQuality of 0.
int32_t CMyAlgorithmManager::ProcessGradeOutput(_ALGORITHM_BASE_MODU_INPUT* pInput,
                                                _TDGRADE_MODU_OUTPUT* pGrade,
                                                _CODE_RECG_MODU_OUTPUT* pRecg, void* hOutput) {
  if (pInput == nullptr || pGrade == nullptr || pRecg == nullptr) {
    CR_LOG_ERR("ProcessGradeOutput", kModuErrArg);
    return kModuErrArg;
  }
  OvModuleRuntimeInfo info{};
  info.fAlgorithmTimeMs = pGrade->time_ms;
  OV_M_SetModuleRuntimeInfo(m_hModule, &info);
  int32_t st = OvModule_OutputScalar_32i(hOutput, (int32_t)m_nModuStatus, "ModuStatus", 0);
  const _TDGRADE_MODU_BUF& buf = m_stGradeBuf;
  // Counts are held to the number of pool slots, and a pool not yet allocated counts as empty.
  uint32_t n2 = pGrade->count_2d > (uint32_t)kModuMaxCodes ? (uint32_t)kModuMaxCodes : pGrade->count_2d;
  uint32_t n1 = pGrade->count_1d > (uint32_t)kModuMaxCodes ? (uint32_t)kModuMaxCodes : pGrade->count_1d;
  if (buf.result_2d == nullptr) n2 = 0;
  if (buf.result_1d == nullptr) n1 = 0;
  int32_t k = 0;
  auto I = [&](const char* name, int32_t v) {
    if (st == 0) st = OvModule_OutputScalar_32i(hOutput, v, name, k);
  };
  auto F = [&](const char* name, float v) {
    if (st == 0) st = OvModule_OutputScalar_32f(hOutput, v, name, k);
  };
  auto score = [](const uint8_t* r, size_t at) {
    float v;
    memcpy(&v, r + at, 4);
    return v;
  };
  for (uint32_t j = 0; st == 0 && j < n2; ++j, ++k) {
    const uint8_t* r = buf.result_2d + (size_t)j * kModuGrade2dResultBytes;
    // A code the library did not grade is reported like one of a kind never graded.
    if (r[offsetof(ZRKSYMBOLVERIFY_GRADE_2D, not_graded)] == 1) {
      I("OverQuality", 0);
      continue;
    }
    // From r[2] on, grade byte i has its float score at 12 + 4i: r[2] pairs with offset 20 and
    // r[10] with 52.
    I("OverQuality", r[0]);
    I("Decode", r[1]);
    I("SymbolContrast", r[2]);
    I("Modulation", r[3]);
    F("ScScore", score(r, 20));
    F("ModScore", score(r, 24));
    I("FixedPatternDamage", r[4]);
    I("Axial", r[5]);
    I("Grid", r[6]);
    I("UnusedErrorCorrection", r[7]);
    I("PrintGrowthHor", r[8]);
    I("PrintGrowthVer", r[9]);
    I("RmGrade", r[10]);
    F("FpdScore", score(r, 28));
    F("AnScore", score(r, 32));
    F("GnScore", score(r, 36));
    F("UecScore", score(r, 40));
    F("PghScore", score(r, 44));
    F("PgvScore", score(r, 48));
    F("RmScore", score(r, 52));
    // Names that only 1-D codes fill go out as 0, so each graded code yields the same set of names
    // at its index, whatever its kind.
    for (const char* name : {"EdgeDetermination", "MinReflectance", "MinEdgeContrast",
                             "Decodability", "Defects", "QuietZone"})
      I(name, 0);
    for (const char* name : {"EdgeScore", "MinrScore", "MineScore", "DcdScore", "DefScore",
                             "QzScore"})
      F(name, 0.0f);
  }
  for (uint32_t j = 0; st == 0 && j < n1; ++j, ++k) {
    const uint8_t* r = buf.result_1d + (size_t)j * kModuGrade1dResultBytes;
    if (r[offsetof(ZRKSYMBOLVERIFY_GRADE_1D, not_graded)] == 1) {
      I("OverQuality", 0);
      continue;
    }
    // The 1-D record has its own layout, with the score of grade i at 8 + 4i: Modulation is r[6]
    // with offset 32 here, against r[3] with 24 in the 2-D record.
    I("OverQuality", r[0]);
    I("Decode", r[1]);
    I("SymbolContrast", r[3]);
    I("Modulation", r[6]);
    F("ScScore", score(r, 20));
    F("ModScore", score(r, 32));
    I("EdgeDetermination", r[2]);
    I("MinReflectance", r[4]);
    I("MinEdgeContrast", r[5]);
    I("Decodability", r[7]);
    I("Defects", r[8]);
    I("QuietZone", r[9]);
    F("EdgeScore", score(r, 16));
    F("MinrScore", score(r, 24));
    F("MineScore", score(r, 28));
    F("DcdScore", score(r, 36));
    F("DefScore", score(r, 40));
    F("QzScore", score(r, 44));
    for (const char* name : {"FixedPatternDamage", "Axial", "Grid", "UnusedErrorCorrection",
                             "PrintGrowthHor", "PrintGrowthVer", "RmGrade"})
      I(name, 0);
    for (const char* name : {"FpdScore", "AnScore", "GnScore", "UecScore", "PghScore",
                             "PgvScore", "RmScore"})
      F(name, 0.0f);
  }
  // k carries on from the loops above, so codes read but not graded still get an entry; a count
  // not above k adds none.
  const int32_t found = pRecg->count > kModuMaxCodes ? kModuMaxCodes : pRecg->count;
  for (; st == 0 && k < found; ++k) I("OverQuality", 0);
  if (st != 0) {
    CR_LOG_ERR("ProcessGradeOutput", st);
    return st;
  }
  return 0;
}

}  // namespace code_recg_modu
