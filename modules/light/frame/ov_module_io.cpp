#include "modules/light/frame/ov_module_io.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "platform/win/zrk_win.h"
#include "support/thread/zrk_thread.h"

namespace {

constexpr float kAngleLimit = 10000.0f;

float fold_angle(float a) {
  while (a > 180.0f) a -= 360.0f;
  while (a < -180.0f) a += 360.0f;
  return a;
}

bool angle_out_of_range(float a) { return a > kAngleLimit || a < -kAngleLimit; }

// Counts and statuses of a group of ROI inputs; the combined host results.
template <size_t N>
int32_t read_counts(void* hInput, const char* const (&names)[N], uint32_t (&count)[N],
                    int32_t (&status)[N]) {
  int32_t combined = 0;
  for (size_t k = 0; k < N; ++k)
    combined |= OvModule_GetInputNum(hInput, names[k], &count[k], &status[k]);
  return combined;
}

// Elements to read: inputs that are not connected do not bound the count,
// so an optional input that is absent takes its default instead of
// emptying the list.
template <size_t N>
uint32_t element_count(const uint32_t (&count)[N], const int32_t (&status)[N]) {
  uint32_t n = OV_MAX_HOST_ROI;
  for (size_t k = 0; k < N; ++k)
    if (status[k] != OV_INPUT_NOT_CONNECTED) n = std::min(n, count[k]);
  return n;
}

template <size_t N>
bool all_not_connected(const int32_t (&status)[N]) {
  for (int32_t s : status)
    if (s != OV_INPUT_NOT_CONNECTED) return false;
  return true;
}

}  // namespace

void OvModule_InputStatus(int32_t hostResult, int32_t* status) {
  if (status == nullptr) return;
  if (hostResult == 0)
    *status = OV_INPUT_OK;
  else if (hostResult == MODU_HOST_NO_VALUE)
    *status = OV_INPUT_NO_VALUE;
  else if (hostResult == MODU_HOST_NOT_CONNECTED)
    *status = OV_INPUT_NOT_CONNECTED;
  else
    *status = OV_INPUT_FAILED;
}

int32_t OvModule_GetInputScalar_32f(void* hInput, const char* name, float* value,
                                    int32_t* status) {
  if (hInput == nullptr || name == nullptr || value == nullptr || status == nullptr)
    return MODU_ERR_ARG;
  uint32_t count = 0;
  OvModule_InputStatus(OV_M_GetFloat(hInput, name, 0, value, &count), status);
  return 0;
}

int32_t OvModule_GetInputScalar_32i(void* hInput, const char* name, int32_t* value,
                                    int32_t* status) {
  if (hInput == nullptr || name == nullptr || value == nullptr || status == nullptr)
    return MODU_ERR_ARG;
  uint32_t count = 0;
  const int32_t result = OV_M_GetInt(hInput, name, 0, value, &count);
  OvModule_InputStatus(result, status);
  return result;
}

int32_t OvModule_GetInputNum(void* hInput, const char* name, uint32_t* count, int32_t* status) {
  if (hInput == nullptr || name == nullptr || count == nullptr || status == nullptr)
    return MODU_ERR_ARG;
  float scratch = 0;
  OvModule_InputStatus(OV_M_GetFloat(hInput, name, 0, &scratch, count), status);
  return 0;
}

int32_t OvModule_GetInputVector_32f(void* hInput, const char* name, float* value,
                                    int32_t index, int32_t* status) {
  if (hInput == nullptr || name == nullptr || value == nullptr || status == nullptr)
    return MODU_ERR_ARG;
  *status = OV_INPUT_FAILED;
  uint32_t count = 0;
  const int32_t result = OV_M_GetFloat(hInput, name, index, value, &count);
  OvModule_InputStatus(result, status);
  return result;
}

int32_t OvModule_GetInputImageData(void* hInput, const char* name, void** data,
                                   int32_t* length, int32_t* status) {
  if (hInput == nullptr || name == nullptr || data == nullptr || length == nullptr ||
      status == nullptr)
    return MODU_ERR_ARG;
  *length = 0;
  OvImageRecord record;
  memset(&record, 0, sizeof(record));
  uint32_t count = 0;
  const int32_t result = OV_M_GetImage(hInput, name, 0, &record, &count);
  OvModule_InputStatus(result, status);
  if (result == 0) {
    *data = record.pData;
    *length = record.nDataLen;
  }
  return result;
}

int32_t OvModule_GetInputImage(void* hInput, ModuImageRecord* image, int32_t* length,
                               int32_t* valid) {
  if (hInput == nullptr || image == nullptr || length == nullptr || valid == nullptr)
    return MODU_ERR_ARG;
  void* data = nullptr;
  int32_t s_image = 0, s_width = 0, s_height = 0, s_format = 0, host_format = 0;
  if (int32_t r = OvModule_GetInputImageData(hInput, "InImage", &data, length, &s_image))
    return r;
  if (int32_t r = OvModule_GetInputScalar_32i(hInput, "InImageWidth", &image->nWidth, &s_width))
    return r;
  if (int32_t r =
          OvModule_GetInputScalar_32i(hInput, "InImageHeight", &image->nHeight, &s_height))
    return r;
  if (int32_t r =
          OvModule_GetInputScalar_32i(hInput, "InImagePixelFormat", &host_format, &s_format))
    return r;
  if (image->nWidth <= 0) s_width = OV_INPUT_NO_VALUE;
  if (image->nHeight <= 0) s_height = OV_INPUT_NO_VALUE;
  *valid = (s_image == OV_INPUT_OK && s_width == OV_INPUT_OK && s_height == OV_INPUT_OK &&
            s_format == OV_INPUT_OK)
               ? 1
               : 0;
  int32_t code = 0;
  if (!ConvertPixelFormat(host_format, &code)) return MODU_ERR_GENERAL;
  image->nFormat = code;
  uint8_t* base = static_cast<uint8_t*>(data);
  image->pPlane[0] = base;
  image->nPitch[0] = code == MODU_IMAGE_RGB_PACKED ? 3 * image->nWidth : image->nWidth;
  if (*valid != 1) return 0;
  const int64_t plane = static_cast<int64_t>(image->nWidth) * image->nHeight;
  const int64_t needed = code == MODU_IMAGE_MONO8 ? plane : 3 * plane;
  if (base == nullptr || *length < needed) {
    image->pPlane[0] = nullptr;
    return MODU_ERR_ARG;
  }
  if (code == MODU_IMAGE_RGB_PLANAR) {
    for (int k = 1; k < 3; ++k) {
      image->pPlane[k] = base + k * plane;
      image->nPitch[k] = image->nWidth;
    }
  }
  return 0;
}

int32_t OvModule_GetInputRoiBox(void* hInput, const void*, std::vector<RoiBox>* boxes,
                                int32_t* roiMode, bool multi) {
  if (hInput == nullptr || boxes == nullptr || roiMode == nullptr) return MODU_ERR_ARG;
  static const char* const kNames[5] = {"roicenterx", "roicentery", "roiwidth", "roiheight",
                                        "roiangle"};
  boxes->clear();
  *roiMode = 0;
  uint32_t count[5] = {};
  int32_t status[5] = {};
  if (int32_t r = read_counts(hInput, kNames, count, status)) return r;
  if (all_not_connected(status)) {
    *roiMode = OV_ROI_MODE_NONE_GIVEN;
    return 0;
  }
  for (int k = 0; k < 4; ++k)
    if (status[k] != OV_INPUT_OK) return MODU_ERR_ARG;
  const uint32_t n = element_count(count, status);
  for (uint32_t i = 0; i < n; ++i) {
    float v[5] = {};
    for (int k = 0; k < 5; ++k)
      OvModule_GetInputVector_32f(hInput, kNames[k], &v[k], static_cast<int32_t>(i), &status[k]);
    if (angle_out_of_range(v[4])) return MODU_ERR_ARG;
    v[4] = fold_angle(v[4]);
    for (int k = 0; k < 5; ++k)
      if (status[k] == OV_INPUT_NO_VALUE) return MODU_ERR_ARG;
    if (status[4] != OV_INPUT_OK) v[4] = 0;
    boxes->push_back(RoiBox{v[0], v[1], v[2], v[3], v[4]});
    if (!multi) break;
  }
  *roiMode = OV_ROI_MODE_HOST;
  return 0;
}

int32_t OvModule_GetInputRoiAnnulus(void* hInput, const void*, std::vector<RoiAnnulus>* annuli,
                                    int32_t* roiMode, bool multi) {
  if (hInput == nullptr || annuli == nullptr || roiMode == nullptr) return MODU_ERR_ARG;
  static const char* const kNames[6] = {"roiAnnulusCenterX",     "roiAnnulusCenterY",
                                        "roiAnnulusInnerRadius", "roiAnnulusOuterRadius",
                                        "roiAnnulusStartAngle",  "roiAnnulusAngleExtend"};
  enum { CX, CY, INNER, OUTER, START, EXTENT };
  annuli->clear();
  *roiMode = 0;
  uint32_t count[6] = {};
  int32_t status[6] = {};
  if (int32_t r = read_counts(hInput, kNames, count, status)) return r;
  if (all_not_connected(status)) {
    *roiMode = OV_ROI_MODE_NONE_GIVEN;
    return 0;
  }
  *roiMode = OV_ROI_MODE_HOST;
  auto required_ok = [&] {
    return status[CX] == OV_INPUT_OK && status[CY] == OV_INPUT_OK && status[OUTER] == OV_INPUT_OK;
  };
  if (!required_ok()) return MODU_ERR_ARG;
  const uint32_t n = element_count(count, status);
  for (uint32_t i = 0; i < n; ++i) {
    float v[6] = {};
    for (int k = 0; k < 6; ++k)
      OvModule_GetInputVector_32f(hInput, kNames[k], &v[k], static_cast<int32_t>(i), &status[k]);
    if (!required_ok()) return MODU_ERR_ARG;
    if (status[INNER] != OV_INPUT_OK) v[INNER] = 0;
    if (status[START] != OV_INPUT_OK) v[START] = 0;
    if (status[EXTENT] != OV_INPUT_OK) v[EXTENT] = 360;
    if (angle_out_of_range(v[START]) || angle_out_of_range(v[EXTENT])) return MODU_ERR_ARG;
    v[START] = fold_angle(v[START]);
    v[EXTENT] = std::min(360.0f, std::max(-360.0f, v[EXTENT]));
    annuli->push_back(RoiAnnulus{v[CX], v[CY], v[INNER], v[OUTER], v[START], v[EXTENT]});
    if (!multi) break;
  }
  return 0;
}

int32_t OvModule_GetInputFixture(void* hInput, FixtureRecord* init, FixtureRecord* run,
                                 int32_t* fixtureFlag) {
  if (hInput == nullptr || init == nullptr || run == nullptr || fixtureFlag == nullptr)
    return MODU_ERR_ARG;
  static const char* const kNames[2][5] = {
      {"FixtureInitPointX", "FixtureInitPointY", "FixtureInitAngle", "FixtureInitScaleX",
       "FixtureInitScaleY"},
      {"FixtureRunPointX", "FixtureRunPointY", "FixtureRunAngle", "FixtureRunScaleX",
       "FixtureRunScaleY"}};
  FixtureRecord* pose[2] = {init, run};
  int32_t status[2][5] = {};
  for (int p = 0; p < 2; ++p) {
    float* v[5] = {&pose[p]->fPointX, &pose[p]->fPointY, &pose[p]->fAngle, &pose[p]->fScaleX,
                   &pose[p]->fScaleY};
    for (int k = 0; k < 5; ++k) {
      OvModule_GetInputScalar_32f(hInput, kNames[p][k], v[k], &status[p][k]);
      if (status[p][k] == OV_INPUT_FAILED) return MODU_ERR_ARG;
    }
  }
  if (angle_out_of_range(init->fAngle) || angle_out_of_range(run->fAngle)) return MODU_ERR_ARG;
  init->fAngle = fold_angle(init->fAngle);
  run->fAngle = fold_angle(run->fAngle);
  *fixtureFlag = status[0][0] & status[0][1] & status[0][2] & status[1][0] & status[1][1] &
                 status[1][2];
  for (FixtureRecord* f : pose) {
    if (f->fScaleX == 0.0f) f->fScaleX = 1.0f;
    if (f->fScaleY == 0.0f) f->fScaleY = 1.0f;
  }
  return 0;
}

int32_t OvModule_CheckRunningPolicy(void* hModule) {
  // A module object made without a host has no owning procedure.
  if (hModule == nullptr) return 0;
  OvRunningPolicy policy;
  memset(&policy, 0, sizeof(policy));
  const int32_t status = OV_M_GetOwnerProcedureRunningPolicy(hModule, &policy);
  if (status != 0) return status;
  if (policy.nMode != 2) return 0;
  if (policy.nThreadNum < 1 || policy.nThreadNum > ZRKTHREAD_MAX_THREADS)
    return MODU_ERR_RUNNING_POLICY;
  const int32_t processors = zrk_win_processor_count();
  for (int32_t core = processors; core < 64; ++core)
    if (policy.byCoreFlag[core] == 1) return MODU_ERR_RUNNING_POLICY;
  return 0;
}

int32_t OvModule_CheckRoiBounds(float left, float top, float width, float height,
                                int32_t imageWidth, int32_t imageHeight) {
  // Written so that a NaN anywhere fails the comparisons.
  const float x0 = std::max(left, 0.0f), y0 = std::max(top, 0.0f);
  const float x1 = std::min(left + width, static_cast<float>(imageWidth));
  const float y1 = std::min(top + height, static_cast<float>(imageHeight));
  if (!(width > 0.0f && height > 0.0f && x1 > x0 && y1 > y0)) return MODU_ERR_ROI_EMPTY;
  return 0;
}

int32_t OvModule_ClipBoxToImage(float box[5], int32_t imageWidth, int32_t imageHeight) {
  for (int k = 0; k < 5; ++k)
    if (!std::isfinite(box[k])) return MODU_ERR_ROI_EMPTY;
  const double a = box[4] * M_PI / 180.0;
  const double ux = cos(a), uy = sin(a);  // along the width
  const double vx = -uy, vy = ux;          // along the height
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  const double corners[4][2] = {{0.0, 0.0},
                                {static_cast<double>(imageWidth), 0.0},
                                {0.0, static_cast<double>(imageHeight)},
                                {static_cast<double>(imageWidth), static_cast<double>(imageHeight)}};
  for (int k = 0; k < 4; ++k) {
    const double dx = corners[k][0] - box[0], dy = corners[k][1] - box[1];
    const double u = dx * ux + dy * uy, v = dx * vx + dy * vy;
    umin = k == 0 ? u : std::min(umin, u);
    umax = k == 0 ? u : std::max(umax, u);
    vmin = k == 0 ? v : std::min(vmin, v);
    vmax = k == 0 ? v : std::max(vmax, v);
  }
  const double u0 = std::max(-0.5 * box[2], umin), u1 = std::min(0.5 * box[2], umax);
  const double v0 = std::max(-0.5 * box[3], vmin), v1 = std::min(0.5 * box[3], vmax);
  if (!(u1 > u0 && v1 > v0)) return MODU_ERR_ROI_EMPTY;
  // Untouched sides keep their exact values.
  if (u0 == -0.5 * box[2] && u1 == 0.5 * box[2] && v0 == -0.5 * box[3] && v1 == 0.5 * box[3])
    return 0;
  const double du = 0.5 * (u0 + u1), dv = 0.5 * (v0 + v1);
  box[0] = static_cast<float>(box[0] + du * ux + dv * vx);
  box[1] = static_cast<float>(box[1] + du * uy + dv * vy);
  box[2] = static_cast<float>(u1 - u0);
  box[3] = static_cast<float>(v1 - v0);
  return 0;
}

int32_t OvModule_OutputScalar_32f(void* hOutput, float value, const char* name, int32_t index) {
  return OV_M_SetFloat(hOutput, name, index, value);
}

int32_t OvModule_OutputScalar_32i(void* hOutput, int32_t value, const char* name, int32_t index) {
  return OV_M_SetInt(hOutput, name, index, value);
}

int32_t OvModule_OutputString_char(void* hOutput, const char* text, const char* name,
                                   int32_t index) {
  return OV_M_SetString(hOutput, name, index, text);
}

int32_t OvModule_OutputVector_32i(void* hOutput, const int32_t* values, const char* name,
                                  int32_t count) {
  return OV_M_BatchSetInt(hOutput, name, values, count);
}

int32_t OvModule_OutputVector_32f(void* hOutput, const float* values, const char* name,
                                  int32_t count) {
  return OV_M_BatchSetFloat(hOutput, name, values, count);
}

int32_t OvModule_OutputDstImage_8u_C1R(void* hOutput, const char* imageName,
                                       const char* widthName, const char* heightName,
                                       const char* formatName, const ModuImageRecord* image) {
  if (hOutput == nullptr || imageName == nullptr || widthName == nullptr ||
      heightName == nullptr || formatName == nullptr || image == nullptr)
    return MODU_ERR_ARG;
  const int64_t bytes = static_cast<int64_t>(image->nWidth) * image->nHeight;
  if (image->nWidth < 0 || image->nHeight < 0 || bytes > INT32_MAX) return MODU_ERR_ARG;
  OvImageRecord record;
  memset(&record, 0, sizeof(record));
  record.pData = image->pPlane[0];
  record.nDataLen = static_cast<int32_t>(bytes);
  if (int32_t r = OV_M_SetImage(hOutput, imageName, 0, &record)) return r;
  if (int32_t r = OV_M_SetInt(hOutput, widthName, 0, image->nWidth)) return r;
  if (int32_t r = OV_M_SetInt(hOutput, heightName, 0, image->nHeight)) return r;
  return OV_M_SetInt(hOutput, formatName, 0, 0x01080001);
}

bool ConvertPixelFormat(int32_t hostFormat, int32_t* code) {
  if (code == nullptr) return false;
  switch (static_cast<uint32_t>(hostFormat)) {
    case 0x01080001u:
    case 0x01000000u:
      *code = MODU_IMAGE_MONO8;
      return true;
    case 0x02180014u:
      *code = MODU_IMAGE_RGB_PACKED;
      return true;
    case 0x02180021u:
      *code = MODU_IMAGE_RGB_PLANAR;
      return true;
    default:
      return false;
  }
}
