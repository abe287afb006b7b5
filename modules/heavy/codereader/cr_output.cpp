// Limit judgement and the code outputs.
#include "modules/heavy/codereader/cr_output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "modules/heavy/codereader/cr_log.h"
#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/cr_text.h"
#include "modules/heavy/frame/roi_geometry.h"
#include "modules/light/frame/ov_module_io.h"

namespace code_recg_modu {

// Turns the recognition results into pass verdicts and then into the host's outputs. LimitJudge
// has to run first: it judges the count and each text, stores one verdict per code and folds them
// into m_nModuStatus, which ProcessRecgOutput sends along with the texts and geometry. Both work
// on m_stRecgBuf and touch at most kModuMaxCodes entries. The two writers take their numbers from
// FillValues, so the batch path and the one-by-one path give the same values under the same names.
int32_t CodeRecgModu_OutputType(int32_t kind) {
  switch (kind) {
    case 1: return 101;
    case 2: return 102;
    case 8: return 1;
    case 9: return 2;
    case 12: return 3;
    case 13: return 4;
    case 20: return 6;
    case 25: return 7;
    case 39: return 8;
    case 93: return 9;
    case 128: return 10;
    default: return 0;
  }
}

// A slot without a terminator gives 4095 and the scan does not run on into the next code's slot.
size_t CodeRecgModu_TextHeld(const CodeRecgResult& result) {
  return result.text == nullptr ? 0 : strnlen(result.text, kModuWholeTextSlot - 1);
}

void CodeRecgModu_ResultText(const CodeRecgResult& result, std::string* out) {
  // The slot is read up to its terminator (at most its room) into a copy
  // with a terminator of ours.
  const std::string slot = result.text == nullptr
                               ? std::string()
                               : std::string(result.text, CodeRecgModu_TextHeld(result));
  const int32_t length = result.text_length;
  const bool utf8 = length < 255 ? IsUtf8TextStrict(slot.c_str()) : IsUtf8Text(slot.c_str());
  if (utf8) {
    int32_t n = length < 0 ? 0 : length;
    // Takes the smaller of the reported length and the bytes held: a length of 10 with 6 bytes
    // held gives 6, and a negative length gives an empty text. The ANSI branch ignores the length
    // and converts the whole slot.
    out->assign(slot, 0, (size_t)n < slot.size() ? (size_t)n : slot.size());
  } else {
    AnsiToUtf8(slot.c_str(), out);
  }
}

// The outcome lies in the verdicts and m_nModuStatus, not in the return value, which is 0 on every
// path. The status is only ever ANDed here, so it must be set to 1 beforehand for a pass to show.
int32_t CMyAlgorithmManager::LimitJudge(_CODE_RECG_MODU_OUTPUT* pOut) {
  if (pOut == nullptr) return 0;
  int32_t n = pOut->count;
  if (n < 0) n = 0;
  if (n > kModuMaxCodes) n = kModuMaxCodes;
  memset(m_stRecgBuf.verdict, 0, (size_t)n);
  // The count is judged as reported, not as clamped: 250 codes are compared with the limits as
  // 250.
  m_nModuStatus &= (uint32_t)CheckValueInRange(pOut->count, &m_stNumLimit);
  if (m_stRecgBuf.results == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    std::string text;
    CodeRecgModu_ResultText(m_stRecgBuf.results[i], &text);
    int32_t verdict =
        CheckTextByCharFilter(text.c_str(), (int32_t)text.size(), &m_stTextFilter) ? 1 : 0;
    // A text longer than what its slot holds arrives cut: never a passed code.
    const CodeRecgResult& r = m_stRecgBuf.results[i];
    // The held bytes end at 4095, so a reported length that is above that and above kRecgTextRoom
    // fails whatever the filter said.
    const size_t held = CodeRecgModu_TextHeld(r);
    if (r.text_length > kRecgTextRoom && held < (size_t)r.text_length) {
      CR_LOG(MODULE_LOG_ERROR, "LimitJudge", "code %d text cut at %d of %d bytes \r\n", i,
             (int32_t)held, r.text_length);
      verdict = 0;
    }
    m_stRecgBuf.verdict[i] = (uint8_t)verdict;
    // One failed code is enough to clear the status of the whole run.
    m_nModuStatus &= (uint32_t)verdict;
  }
  return 0;
}

namespace {

// One code's values in the types the outputs take, so the writers only have to copy them.
struct CodeValues {
  float cx, cy, box_angle, box_h, box_w, code_angle, ppm;
  int32_t type;
  int32_t px[4], py[4];
};

void FillValues(const CodeRecgResult& r, CodeValues* v) {
  ZRK_POINT corners[4];
  for (int k = 0; k < 4; ++k) corners[k] = {r.corner[k].x, r.corner[k].y};
  RoiBox box{};
  // The centre, angle and size come from a rotated box derived from the four corners, while the
  // code angle below is the result's own.
  QuadToRotatedBox(corners, &box);
  v->cx = box.fCenterX;
  v->cy = box.fCenterY;
  v->box_angle = box.fAngle;
  v->box_h = box.fHeight;
  v->box_w = box.fWidth;
  v->code_angle = (float)r.angle;
  // The module size is kept in tenths: 37 gives 3.7.
  v->ppm = (float)r.module_10 / 10.0f;
  v->type = CodeRecgModu_OutputType(r.kind);
  for (int k = 0; k < 4; ++k) {
    v->px[k] = r.corner[k].x;
    v->py[k] = r.corner[k].y;
  }
}

// The per-code values one name at a time; the first failure returns.
int32_t WriteOneByOne(void* hOutput, const CodeRecgResult* results, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    CodeValues v{};
    FillValues(results[i], &v);
    int32_t st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.cx, "CenterX", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.cy, "CenterY", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.box_angle, "BoxAngle", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.box_h, "BoxHeight", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.box_w, "BoxWidth", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.code_angle, "CodeAngle", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32i(hOutput, v.type, "CodeType", i)) != 0) return st;
    if ((st = OvModule_OutputScalar_32f(hOutput, v.ppm, "PPM", i)) != 0) return st;
    for (int k = 0; k < 4; ++k) {
      // Corners are numbered through all codes, four per code: corner 3 of code 2 has index 11.
      // The batch arrays use the same layout.
      if ((st = OvModule_OutputScalar_32i(hOutput, v.px[k], "CodePosX", 4 * i + k)) != 0)
        return st;
      if ((st = OvModule_OutputScalar_32i(hOutput, v.py[k], "CodePosY", 4 * i + k)) != 0)
        return st;
    }
  }
  return 0;
}

// The caller owns the ten arrays. Arrays 0 to 5 are floats, 6 is the type and 7 the PPM, with n
// entries each; 8 and 9 take the corners and need 4 * n entries.
int32_t WriteBatches(void* hOutput, const CodeRecgResult* results, int32_t n, void* arrays[10]) {
  float* f[6];
  for (int k = 0; k < 6; ++k) f[k] = static_cast<float*>(arrays[k]);
  int32_t* type = static_cast<int32_t*>(arrays[6]);
  float* ppm = static_cast<float*>(arrays[7]);
  int32_t* px = static_cast<int32_t*>(arrays[8]);
  int32_t* py = static_cast<int32_t*>(arrays[9]);
  for (int32_t i = 0; i < n; ++i) {
    CodeValues v{};
    FillValues(results[i], &v);
    f[0][i] = v.cx;
    f[1][i] = v.cy;
    f[2][i] = v.box_angle;
    f[3][i] = v.box_h;
    f[4][i] = v.box_w;
    f[5][i] = v.code_angle;
    type[i] = v.type;
    ppm[i] = v.ppm;
    for (int k = 0; k < 4; ++k) {
      px[4 * i + k] = v.px[k];
      py[4 * i + k] = v.py[k];
    }
  }
  // The order must match the filling of f[0] to f[5] above, or values go out under the wrong name.
  static const char* const kFloatNames[6] = {"CenterX", "CenterY", "BoxAngle",
                                             "BoxHeight", "BoxWidth", "CodeAngle"};
  int32_t st;
  for (int k = 0; k < 6; ++k) {
    if ((st = OvModule_OutputVector_32f(hOutput, f[k], kFloatNames[k], n)) != 0) return st;
  }
  if ((st = OvModule_OutputVector_32i(hOutput, type, "CodeType", n)) != 0) return st;
  if ((st = OvModule_OutputVector_32f(hOutput, ppm, "PPM", n)) != 0) return st;
  if ((st = OvModule_OutputVector_32i(hOutput, px, "CodePosX", 4 * n)) != 0) return st;
  return OvModule_OutputVector_32i(hOutput, py, "CodePosY", 4 * n);
}

}  // namespace

// Status and count go out even when no code was read. The per-code outputs need at least one code
// and a result table, and the debug outputs come last, only with the debug flag on.
int32_t CMyAlgorithmManager::ProcessRecgOutput(_ALGORITHM_BASE_MODU_INPUT* pInput,
                                               _CODE_RECG_MODU_OUTPUT* pOut, void* hOutput) {
  (void)pInput;
  if (pOut == nullptr) {
    CR_LOG_ERR("ProcessRecgOutput", kModuErrArg);
    return kModuErrArg;
  }
  OvModuleRuntimeInfo info{};
  info.fAlgorithmTimeMs = pOut->time_ms;
  OV_M_SetModuleRuntimeInfo(m_hModule, &info);

  int32_t st = OvModule_OutputScalar_32i(hOutput, (int32_t)m_nModuStatus, "ModuStatus", 0);
  if (st == 0) st = OvModule_OutputScalar_32i(hOutput, pOut->count, "CodeNum", 0);
  if (st != 0) {
    CR_LOG_ERR("ProcessRecgOutput", st);
    return st;
  }
  int32_t n = pOut->count;
  // CodeNum has already been sent unclamped; only the per-code outputs stop at 200.
  if (n > kModuMaxCodes) n = kModuMaxCodes;
  if (n >= 1 && m_stRecgBuf.results != nullptr) {
    const CodeRecgResult* results = m_stRecgBuf.results;
    for (int32_t i = 0; i < n; ++i) {
      st = OvModule_OutputScalar_32i(hOutput, m_stRecgBuf.verdict[i], "CodeStatus", i);
    }
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      std::string text;
      CodeRecgModu_ResultText(results[i], &text);
      st = OvModule_OutputString_char(hOutput, text.c_str(), "CodeStr", i);
    }
    if (st == 0) {
      void* arrays[10] = {};
      bool all = true;
      for (int k = 0; k < 10; ++k) {
        // Floats and int32_t values both take four bytes here, so one size fits all arrays. For 50
        // codes the first eight get 200 bytes each and the two corner arrays 800.
        arrays[k] = malloc(sizeof(int32_t) * (size_t)n * (k >= 8 ? 4 : 1));
        all = all && arrays[k] != nullptr;
      }
      // Too little memory for the arrays is no error: the values are then written one at a time,
      // which needs none.
      st = all ? WriteBatches(hOutput, results, n, arrays) : WriteOneByOne(hOutput, results, n);
      // Runs after either path; free accepts the null left by a failed malloc.
      for (void* a : arrays) free(a);
    }
    if (st != 0) {
      CR_LOG_ERR("ProcessRecgOutput", st);
      return st;
    }
  }
  if (m_stParams.debug_flag != 0) {
    st = OvModule_OutputScalar_32i(hOutput, (int32_t)m_stRecgBuf.debug_state,
                                   "DebugInfoState", 0);
    if (st == 0) st = OvModule_OutputScalar_32i(hOutput, kModuDebugPoolBytes, "DebugInfoSize", 0);
    if (st == 0) {
      char addr[64];
      // The pool is handed out as its address in decimal text, not as its bytes. That address
      // holds only until DeleteModuBuf frees the pool.
      snprintf(addr, sizeof(addr), "%lld",
               (long long)(intptr_t)m_stRecgBuf.debug_pool);
      st = OvModule_OutputString_char(hOutput, addr, "DebugInfoAddr", 0);
    }
    if (st != 0) {
      CR_LOG_ERR("ProcessRecgOutput", st);
      return st;
    }
  }
  return 0;
}

}  // namespace code_recg_modu
