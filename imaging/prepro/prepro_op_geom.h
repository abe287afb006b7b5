#pragma once
// Geometric operations of the pre-processing library: rotation and geometric
// transforms (3), polar unwrap (19), rotated crop (20), lens undistortion (24)
// and model remap (25), with the memory-size functions the plan calls.
//
// Every operation checks the room of the destination planes it writes: for
// each plane, the incoming record's pitch times its height must hold the rows
// it produces; else ZRK_ERR_IMG_SIZE. Scratch is measured against the plan the
// handle was created with (geom_scratch_bytes).
#include <stdint.h>

#include "imaging/prepro/zrkprepro.h"

namespace zrkprepro {

// ---- operations (the OpFn signature of the dispatcher) ----------------------------
int32_t zrkprepro_rotate(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_polar_unwrap(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_crop_rotated_rect(const void* in, uint64_t in_size, void* out,
                                    uint64_t out_size, ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_lens_undistort(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_remap_model(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h);

// ---- records -------------------------------------------------------------------------
struct ZRKPREPRO_POLAR_IN {  // operation 19, 32 bytes
  ZRK_IMAGE* src;
  float cx, cy, r_inner, r_outer, start, range;  // pixels, degrees
};
struct ZRKPREPRO_CROP_IN {  // operation 20, 40 bytes
  ZRK_IMAGE* src;
  float cx, cy, w, h, angle, scale, aspect;  // angle in degrees
};
struct ZRKPREPRO_REMAP_IN {  // operation 25, 80 bytes
  ZRK_IMAGE* src;
  float m[18];
};
static_assert(sizeof(ZRKPREPRO_POLAR_IN) == 32, "polar input record");
static_assert(sizeof(ZRKPREPRO_CROP_IN) == 40, "crop input record");
static_assert(sizeof(ZRKPREPRO_REMAP_IN) == 80, "remap input record");

struct ZRKPREPRO_POLAR_PARAM {
  float cx, cy, r_inner, r_outer, start, range;  // radians, range signed
};
struct ZRKPREPRO_POLAR_OPT {
  int32_t direction, row_order, interp;
};

// The lens map record at the start of the lens map area (128 bytes).
struct ZRKPREPRO_LENS_MAP {
  int32_t width;
  int32_t height;
  float strength;
  float zoom;
  int32_t valid;
  int32_t bits;  // entry width of the area, 16 or 32
  void* x_map;
  void* y_map;
};
static_assert(sizeof(ZRKPREPRO_LENS_MAP) <= 128, "lens map record fits its 128 bytes");

// ---- memory sizes ----------------------------------------------------------------------
// Scratch of operation 3 for the planning size and the second size (flag 0x4).
int32_t zrkprepro_rotate_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
// Table scratch of the polar unwrap for a source size: the widest output accepted.
int32_t zrkprepro_polar_mem_size(ZRK_SIZE size, uint64_t* bytes);
// Crop plans, validating: one plane, 3-byte pixels, and the second one-plane plan.
int32_t zrkprepro_crop_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
int32_t zrkprepro_crop_rgb_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
int32_t zrkprepro_crop_mem_size2_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
// Lens map area (block 0) and its record.
int32_t zrkprepro_lens_map16_mem_size(ZRK_SIZE size, uint64_t* bytes);
int32_t zrkprepro_lens_map32_mem_size(ZRK_SIZE size, uint64_t* bytes);
int32_t zrkprepro_lens_map16_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record);
int32_t zrkprepro_lens_map32_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record);
// Map builds: entries are source positions in sixteenths of a pixel; the
// no-source marker is 0xFFFF (16-bit) or -1 (32-bit) in both maps.
void zrkprepro_lens_map16_build(uint16_t* x_map, uint16_t* y_map, int32_t w, int32_t h, float k,
                                float q);
void zrkprepro_lens_map32_build(int32_t* x_map, int32_t* y_map, int32_t w, int32_t h, float k,
                                float q);
// Strength k and signed zoom q of the parameters in hundredths.
void zrkprepro_lens_model(float z, float d, float* k, float* q);
// Scratch of operation 25.
int32_t zrkprepro_remap_mem_size(ZRK_SIZE size, uint64_t* bytes);

// ---- shared pieces -----------------------------------------------------------------------
// Room of destination plane k: pitch[k] x height of the incoming record.
uint64_t geom_plane_room(const ZRK_IMAGE* dst, int32_t k);

// Output size of a rotation of a w x h plane by the angle (radians), and the
// general rotation of one 8-bit plane (output packed to dst_pitch).
ZRK_SIZE zrkprepro_rotated_size(ZRK_SIZE size, float angle);
void zrkprepro_rotate_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE out, float angle, uint8_t fill,
                         int32_t interp);

// Polar core: output size (0 x 0 when it does not fit 32 bits) and the unwrap
// into a packed W x H destination.
ZRK_SIZE polar_out_size(const ZRKPREPRO_POLAR_PARAM& p);
void polar_core(const uint8_t* src, int32_t pitch, ZRK_SIZE size, ZRKPREPRO_POLAR_PARAM p,
                const ZRKPREPRO_POLAR_OPT& opt, uint8_t* dst, ZRK_SIZE out, void* scratch,
                uint64_t scratch_bytes);

}  // namespace zrkprepro
