#pragma once
// Host input and output helpers of the module libraries: null checks, the
// per-value input status, the image, ROI and fixture readers and the
// writers. Readers return 0xE0000001 for a null required pointer before
// reading anything; writers pass the host's result through.
#include <stdint.h>

#include <string>
#include <vector>

#include "modules/light/frame/module_records.h"

// Input status of one read.
enum : int32_t {
  OV_INPUT_FAILED = 0,
  OV_INPUT_OK = 1,
  OV_INPUT_NO_VALUE = 2,
  OV_INPUT_NOT_CONNECTED = 3,
};

// ROI modes the readers give.
enum : int32_t {
  OV_ROI_MODE_NONE_GIVEN = 1,  // the host gave no ROI of this kind
  OV_ROI_MODE_HOST = 2,        // the list holds the host's ROIs
};

enum { OV_MAX_HOST_ROI = 16 };

void OvModule_InputStatus(int32_t hostResult, int32_t* status);

int32_t OvModule_GetInputScalar_32f(void* hInput, const char* name, float* value,
                                    int32_t* status);
int32_t OvModule_GetInputScalar_32i(void* hInput, const char* name, int32_t* value,
                                    int32_t* status);
int32_t OvModule_GetInputNum(void* hInput, const char* name, uint32_t* count, int32_t* status);
int32_t OvModule_GetInputVector_32f(void* hInput, const char* name, float* value,
                                    int32_t index, int32_t* status);
int32_t OvModule_GetInputImageData(void* hInput, const char* name, void** data,
                                   int32_t* length, int32_t* status);
// "InImage" with its width, height and pixel format. Planar RGB gets its
// three planes; data shorter than the format needs is refused (0xE0000001).
int32_t OvModule_GetInputImage(void* hInput, ModuImageRecord* image, int32_t* length,
                               int32_t* valid);
int32_t OvModule_GetInputRoiBox(void* hInput, const void* imageSize, std::vector<RoiBox>* boxes,
                                int32_t* roiMode, bool multi);
int32_t OvModule_GetInputRoiAnnulus(void* hInput, const void* imageSize,
                                    std::vector<RoiAnnulus>* annuli, int32_t* roiMode,
                                    bool multi);
int32_t OvModule_GetInputFixture(void* hInput, FixtureRecord* init, FixtureRecord* run,
                                 int32_t* fixtureFlag);

// The running policy of the procedure that owns the module, checked once
// per run for every module: in mode 2 the thread count lies in 1 .. 64 and
// no core flag is set beyond this process's processors (no flag: all of
// them). 0 (also without a host handle), the host's status when it gives
// none, or 0x80100005.
int32_t OvModule_CheckRunningPolicy(void* hModule);
// An ROI's upright bounds in image pixels (left, top, width, height) must
// overlap the image with a positive area: 0, else 0x1000002D (wholly outside,
// no width or no height, or not a number).
int32_t OvModule_CheckRoiBounds(float left, float top, float width, float height,
                                int32_t imageWidth, int32_t imageHeight);
// A rotated box (centre x, centre y, width, height, angle in degrees) cut,
// along its own sides, to the image's extent: the part of each side beyond
// every image corner goes, so that a box with sides far beyond the image
// keeps only what the image can fill and a box inside the image stays as it
// is. 0, else 0x1000002D when nothing is left or a value is not a number.
int32_t OvModule_ClipBoxToImage(float box[5], int32_t imageWidth, int32_t imageHeight);

int32_t OvModule_OutputScalar_32f(void* hOutput, float value, const char* name, int32_t index);
int32_t OvModule_OutputScalar_32i(void* hOutput, int32_t value, const char* name, int32_t index);
int32_t OvModule_OutputString_char(void* hOutput, const char* text, const char* name,
                                   int32_t index);
int32_t OvModule_OutputVector_32i(void* hOutput, const int32_t* values, const char* name,
                                  int32_t count);
int32_t OvModule_OutputVector_32f(void* hOutput, const float* values, const char* name,
                                  int32_t count);
// One 8-bit plane (width x height bytes, rows packed) as the image output,
// then its width, height and format 0x01080001; the first failure returns.
int32_t OvModule_OutputDstImage_8u_C1R(void* hOutput, const char* imageName,
                                       const char* widthName, const char* heightName,
                                       const char* formatName, const ModuImageRecord* image);

// Host pixel format to module image format; false leaves *code untouched.
bool ConvertPixelFormat(int32_t hostFormat, int32_t* code);
