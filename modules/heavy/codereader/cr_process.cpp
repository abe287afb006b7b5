// One run: models, inputs, the algorithm on the ROI's bounding rectangle,
// judgement, outputs and grading.
#include <string.h>

#include <utility>

#include "modules/heavy/codereader/cr_log.h"
#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/cr_recg_alg.h"
#include "modules/heavy/frame/roi_geometry.h"

namespace code_recg_modu {

namespace {

// Kinds 129 and 130 need no test here, because ProcessRecgAlg has already rewritten them to 1 and
// 2 by the time Process calls this.
bool Is2d(int32_t kind) { return kind == 1 || kind == 2; }
bool Is1dGradable(int32_t kind) { return kind == 128 || kind == 39; }

}  // namespace

// Partitions the results in place so that 2-D kinds come first, then gradable 1-D kinds, then the
// rest. The write position w carries over from the first pass to the second, which is why the
// second starts at w. Order within a group may change: kinds 39, 1, 5, 2 become 1, 2, 5, 39 after
// the first pass and 1, 2, 39, 5 after the second. Whole records are swapped, so each keeps its
// own text and symbols pointers, and record i may then no longer point at pool slot i.
void CMyAlgorithmManager::ReorderForGrading(int32_t count) {
  CodeRecgResult* r = m_stRecgBuf.results;
  if (r == nullptr) return;
  if (count > kModuMaxCodes) count = kModuMaxCodes;
  int32_t w = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (Is2d(r[i].kind)) std::swap(r[i], r[w++]);
  }
  for (int32_t i = w; i < count; ++i) {
    if (Is1dGradable(r[i].kind)) std::swap(r[i], r[w++]);
  }
}

int32_t CMyAlgorithmManager::ProcessRecgAlg(_ALGORITHM_BASE_MODU_INPUT* pInput,
                                            _CODE_RECG_MODU_OUTPUT* pOut) {
  if (pInput == nullptr || pOut == nullptr) return kModuErrArg;
  // The clock starts before allocation and configuration, so time_ms covers both as well as the
  // algorithm, but not the corner shifting below.
  const double start = GetTickMs();
  _CODE_RECG_MODU_BUF* buf = &m_stRecgBuf;
  // The buffers are requested for the full image size, not for the crop, and must exist before the
  // configuration call, which uses buf->image_handle.
  int32_t st = AllocRecgBuf({pInput->stImage.width, pInput->stImage.height}, buf);
  if (st != 0) {
    m_nModuStatus = 0;
    CR_LOG(MODULE_LOG_ERROR, "ProcessRecgAlg", "AllocRecgBuf failed , nRet = %d \r\n", st);
    return st;
  }
  ZRK_RECT crop{};
  RoiBox_GetBoundingRect(&pInput->stFixBox, {pInput->stImage.width, pInput->stImage.height},
                         &crop);
  const CodeRecgModuParams& p = m_stParams;
  CodeRecgConfigList list;
  memset(&list, 0, sizeof(list));
  // The position in this array decides the id: entry k is sent under id k + 1, so bar_code_num at
  // index 2 goes out as id 3. The order differs from that of CodeRecgModuParams, and moving an
  // entry would hand its value to another setting. code_type is sent twice, under ids 4 and 15.
  const int32_t values[15] = {p.waiting_time,  p.debug_flag,      p.bar_code_num,  p.code_type,
                              p.loc_code_num,  p.max_code_size,   p.mirror_mode,   p.sample_level,
                              p.code_polarity, p.discrete_flag,   p.distortion_flag, p.rectangle,
                              p.advance_param, p.app_mode,        p.code_type};
  list.count = 15;
  for (uint32_t k = 0; k < 15; ++k) list.pair[k] = {k + 1, (uint32_t)values[k]};
  st = KORTCnnCodeRecgAlg_SetAllConfig(buf->image_handle, &list, &buf->trace);
  if (st != 0) {
    m_nModuStatus = 0;
    CR_LOG(MODULE_LOG_ERROR, "ProcessRecgAlg",
           "KORTCnnCodeRecgAlg_SetAllConfig failed , nRet = %d \r\n", st);
    return st;
  }
  CodeRecgInput in;
  memset(&in, 0, sizeof(in));
  in.tag = 1;
  in.text_room = kModuWholeTextSlot;
  in.image.format = pInput->stImage.format;
  // The crop is a window into the caller's image, not a copy: width and height come from the crop
  // while the stride stays that of the full image. With a crop at (32, 32) and a pitch of 320 the
  // plane starts 32 * 320 + 32 = 10272 bytes in. The 64-bit cast keeps the row product from
  // overflowing.
  in.image.width = crop.width;
  in.image.height = crop.height;
  in.image.stride[0] = pInput->stImage.pitch[0];
  in.image.plane[0] = pInput->stImage.plane[0] == nullptr
                          ? nullptr
                          : pInput->stImage.plane[0] + (int64_t)crop.y * pInput->stImage.pitch[0] +
                                crop.x;
  CodeRecgOutput out{};
  out.results = buf->results;
  buf->trace.tag = 1;
  CR_LOG_INFO("ProcessRecgAlg", "KORTCnnCodeRecgAlgAlg_Process start \r\n");
  const int32_t ret = KORTCnnCodeRecgAlg_Process(buf->image_handle, &in, &out, &buf->trace);
  CR_LOG(MODULE_LOG_INFO, "ProcessRecgAlg", "%s -->[%#X] \r\n", "nAlgorithmRet", (unsigned)ret);
  CR_LOG_INFO("ProcessRecgAlg", "KORTCnnCodeRecgAlg_Process end \r\n");
  const double end = GetTickMs();
  // The reported count is clamped to 0..kModuMaxCodes because the loops here and in Process index
  // buf->results with it. A failed run counts as zero codes.
  int32_t count = out.count < 0 ? 0 : (out.count > kModuMaxCodes ? kModuMaxCodes : out.count);
  if (ret != 0) count = 0;
  // A run that succeeds but finds no code still returns 0; only the status tells it apart.
  m_nModuStatus = (ret == 0 && count > 0) ? 1u : 0u;
  for (int32_t i = 0; i < count; ++i) {
    CodeRecgResult& r = buf->results[i];
    // Corners come back relative to the crop, so its origin is added once: (10, 20) in a crop at
    // (32, 32) becomes (42, 52) in the image.
    for (Code2dPoint& c : r.corner) {
      c.x += crop.x;
      c.y += crop.y;
    }
    // Folding these two kinds here lets Is2d, and so the reordering and grading in Process, test
    // for 1 and 2 alone.
    if (r.kind == 129) r.kind = 1;
    else if (r.kind == 130) r.kind = 2;
  }
  pOut->count = count;
  pOut->status = m_nModuStatus;
  pOut->alg_ret = ret;
  pOut->time_ms = (float)(end - start);
  return ret;
}

// Runs one image through reading, judgement, output and optional grading, and returns at the first
// non-zero status. Recognition outputs are written before grading starts, so a grading failure
// returns an error with those outputs already passed to the host.
int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput,
                                     _ALGORITHM_BASE_MODU_INPUT* pInput) {
  if (pInput == nullptr) return kModuErrArg;
  CR_LOG_INFO("Process", "Process start \r\n");
  if (hInput == nullptr || hOutput == nullptr) {
    CR_LOG_ERR("Process", kModuErrArg);
    return kModuErrArg;
  }
  int32_t st;
  if (!m_nModelsRead && (st = ReadModelFile()) != 0) {
    CR_LOG_ERR("Process", st);
    return st;
  }
  _CODE_RECG_MODU_BUF* buf = &m_stRecgBuf;
  // On a first run the buffers may still be null, since ProcessRecgAlg allocates them later.
  // Otherwise the memset also wipes the pointers inside each record, so they are tied to their
  // slots again: record 3 gets the text slot at 3 * kModuWholeTextSlot. This also undoes any swaps
  // ReorderForGrading made in the previous run.
  if (buf->results != nullptr && buf->text_pool != nullptr && buf->element_pool != nullptr) {
    memset(buf->results, 0, sizeof(CodeRecgResult) * kModuMaxCodes);
    memset(buf->text_pool, 0, kModuTextPoolBytes);
    memset(buf->element_pool, 0, kModuElementPoolBytes);
    for (int32_t i = 0; i < kModuMaxCodes; ++i) {
      buf->results[i].text = buf->text_pool + (size_t)kModuWholeTextSlot * i;
      buf->results[i].symbols =
          reinterpret_cast<int32_t*>(buf->element_pool + (size_t)kModuElementSlot * i);
    }
    buf->debug_state = 0;
  }
  // Cleared ahead of the input checks, so a rejected input cannot leave the previous run's status
  // standing.
  m_nModuStatus = 0;
  const int32_t input_ok = (pInput->nImageInputStatus != 0 && pInput->nROIInputStatus != 0);
  CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%d] \r\n", "modu_input->nImageInputStatus",
         pInput->nImageInputStatus);
  CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%d] \r\n", "modu_input->nROIInputStatus",
         pInput->nROIInputStatus);
  CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%d] \r\n", "nStatusInput", input_ok);
  // ProcessRecgAlg adds crop.x as a byte offset, which holds only for one byte per pixel; other
  // formats must not get past this check.
  if (!input_ok || pInput->stImage.format != 1) {
    CR_LOG(MODULE_LOG_ERROR, "Process", "status error or format error %d \r\n",
           pInput->stImage.format);
    return kModuErrInput;
  }
  _CODE_RECG_MODU_OUTPUT recg{};
  CR_LOG_INFO("Process", "ProcessRecgAlg start \r\n");
  st = ProcessRecgAlg(pInput, &recg);
  CR_LOG_INFO("Process", "ProcessRecgAlg end \r\n");
  CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%#X] \r\n", "nRet", (unsigned)st);
  if (st != 0) {
    CR_LOG_ERR("Process", st);
    return st;
  }
  // Must come before LimitJudge and ProcessRecgOutput, so that judgement, outputs and grading all
  // refer to a code by the same index.
  if (m_stParams.grade_flag) ReorderForGrading(recg.count);
  CR_LOG_INFO("Process", "LimitJudge start \r\n");
  st = LimitJudge(&recg);
  CR_LOG_INFO("Process", "LimitJudge end \r\n");
  if (st != 0) return st;
  CR_LOG_INFO("Process", "ProcessRecgOutput start \r\n");
  st = ProcessRecgOutput(pInput, &recg, hOutput);
  CR_LOG_INFO("Process", "ProcessRecgOutput end \r\n");
  CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%#X] \r\n", "nRet", (unsigned)st);
  if (st != 0) return st;
  if (m_stParams.grade_flag) {
    _TDGRADE_MODU_OUTPUT grade{};
    for (int32_t pass = 0; pass < 2; ++pass) {
      const _CODE_DIMENSION_TYPE type = pass == 0 ? CODE_DIMENSION_2D : CODE_DIMENSION_1D;
      int32_t n = 0;
      for (int32_t i = 0; i < recg.count; ++i) {
        const int32_t kind = buf->results[i].kind;
        if (type == CODE_DIMENSION_2D ? Is2d(kind) : Is1dGradable(kind))
          m_stGradeBuf.index[n++] = i;
      }
      // A dimension with no codes is skipped. If both are, grade stays zeroed and
      // ProcessGradeOutput still runs with it.
      if (n == 0) continue;
      CR_LOG_INFO("Process", "ProcessGradeAlg start \r\n");
      st = ProcessGradeAlg(pInput, &grade, n, type);
      CR_LOG_INFO("Process", "ProcessGradeAlg end \r\n");
      CR_LOG(MODULE_LOG_INFO, "Process", "%s -->[%#X] \r\n", "nRet", (unsigned)st);
      if (st != 0) {
        CR_LOG_ERR("Process", st);
        return st;
      }
      grade.time_ms += recg.time_ms;
      grade.status = (recg.alg_ret == 0 && grade.last_ret == 0) ? 1u : 0u;
    }
    CR_LOG_INFO("Process", "ProcessGradeOutput start \r\n");
    st = ProcessGradeOutput(pInput, &grade, &recg, hOutput);
    CR_LOG_INFO("Process", "ProcessGradeOutput end \r\n");
    if (st != 0) {
      CR_LOG_ERR("Process", st);
      return st;
    }
  }
  CR_LOG_INFO("Process", "Process end \r\n");
  return 0;
}

}  // namespace code_recg_modu
