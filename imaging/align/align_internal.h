#pragma once
// Internals shared by the alignment library's sources: key handlers, the
// memory plan and the point transform of keys 1 to 7.
#include <stdint.h>

#include "imaging/align/zrkalign.h"

namespace zrkalign {

constexpr char kTag[] = "ZRKALIGN";

// Single-precision constants of the system's angle conventions.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFltEps = 1.1920929e-7f;

// Scratch of keys 8 and 9, and of key 10, for n points or lines; false when a
// product would not fit 64 bits.
bool point_fit_scratch(uint64_t n, uint64_t* bytes);
bool line_fit_scratch(uint64_t n, uint64_t* bytes);

// Point transform between two poses whose angles are already in radians.
// The sine and cosine of the angle difference are formed once per call of a
// key; they are the same values the per-point formula would form.
struct Motion {
  uint32_t mode;
  float rx, ry;  // reference position
  float cx, cy;  // current position
  float cos_d, sin_d;
  float kx, ky;  // mode 6 scale ratios
};

// mode is the reduced mode (6 already turned into 5 where the scales agree).
void motion_init(Motion* m, const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur, uint32_t mode);
// Angles of both poses to radians, then the mode reduction: mode 6 becomes 5
// when both scales agree within 0.0001.
uint32_t prepare_poses(ZRKALIGN_POSE* ref, ZRKALIGN_POSE* cur, uint32_t mode);
// Mode 1 to 6; in mode 6 the current scales at least 1.1920929e-7 and the
// reference scales of at least that magnitude (they divide).
bool mode_and_scales_ok(const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur, uint32_t mode);

}  // namespace zrkalign

extern "C" {

void zrkalign_map_xy(const zrkalign::Motion* m, float x, float y, float* ox, float* oy);
void zrkalign_rotate_xy(const zrkalign::Motion* m, float x, float y, float* ox, float* oy);
void zrkalign_similarity_xy(const zrkalign::Motion* m, float x, float y, float* ox, float* oy);

int32_t zrkalign_check_create_param(const ZRKALIGN_CREATE_PARAM* param);
void zrkalign_set_defaults(ZRKALIGN_HANDLE* handle);

// Key handlers: (handle, input, in_size, output, out_size).
typedef int32_t (*zrkalign_handler)(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_point(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_shape2(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_shape3(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_shape4(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_shape5(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_image(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_map_shape7(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_fit_points(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_fit_points_best_pair(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_fit_lines(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_set_frame(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);
int32_t zrkalign_to_frame(ZRKALIGN_HANDLE*, void*, uint64_t, void*, uint64_t);

}  // extern "C"
