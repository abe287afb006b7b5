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
// The input records of operations 19, 20 and 25 are in zrkprepro.h.
struct ZRKPREPRO_POLAR_PARAM {
  float cx, cy, r_inner, r_outer, start, range;  // radians, range signed
};
struct ZRKPREPRO_POLAR_OPT {
  int32_t direction, row_order, interp;
};

// Per-call record of operation 3, built from the handle's geometry words.
struct ZRKPREPRO_TRANSFORM_PARAM {
  float angle;  // radians
  int32_t interp;
  int32_t out_w, out_h;
  float r_inner;
  float start;  // radians
  float r_outer;
  float range;  // radians
  int32_t mode;
  int32_t centre_x, centre_y;
  int32_t mirror;
  int32_t direction, row_order;
  int32_t fill;  // low byte used
};

// Rectangle and options of operation 20: the rectangle's first five fields
// are the rotated crop's, angle in radians.
struct ZRKPREPRO_CROP_RECT {
  float cx, cy, w, h, angle, scale, aspect;
};
struct ZRKPREPRO_CROP_OPT {
  int32_t interp, border, fill;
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
// Crop plans for the source size and the second size: one plane, 3-byte
// pixels, and the second one-plane plan (sizes saturate at UINT64_MAX), and
// their validating fronts.
void zrkprepro_crop_resize_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
void zrkprepro_crop_resize_rgb_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
void zrkprepro_crop_resize_mem_size2(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes);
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
// The zoom and distortion pair {z, d} (units): each within -256 .. 255.
int32_t zrkprepro_lens_check_params(const float* zoom_distortion);
// 1 when the record's map was built for this size and these parameters.
int32_t zrkprepro_lens_map_is_current(float z, float d, ZRK_SIZE size,
                                      const ZRKPREPRO_LENS_MAP* m);
// Strength k and signed zoom q of the parameters in hundredths.
void zrkprepro_lens_model(float z, float d, float* k, float* q);
// One destination row of the one-byte roads from its map rows (size: the
// source view's, width entries): the SSE4.2 road of the portable blend, same bytes.
void zrkprepro_lens_row_map16_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                  const uint16_t* x_row, const uint16_t* y_row, uint8_t* dst_row);
void zrkprepro_lens_row_map32_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                  const int32_t* x_row, const int32_t* y_row, uint8_t* dst_row);
// The AVX2 road of the same rows (gathers with 32-bit offsets: the plane's
// pitch times its height below 2^31), same bytes.
void zrkprepro_lens_row_map16_avx2(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                   const uint16_t* x_row, const uint16_t* y_row,
                                   uint8_t* dst_row);
void zrkprepro_lens_row_map32_avx2(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                   const int32_t* x_row, const int32_t* y_row, uint8_t* dst_row);
// The roads of operation 24, one per format and entry width of the map
// record: the plane checks (source, then destination; 102's chroma planes
// are w x h / 2 with rows of w bytes), a NULL parameter pair or record
// 0x10000014, a side below 8 0x1000001A, the parameter range 0x10000019; then
// the record's map is made current for the size and the parameters and the
// source view sampled into the destination. A record of the other entry
// width gives 0x10000019.
int32_t zrkprepro_lens_u8_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_u8_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_c3_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_c3_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_planes3_map16(const uint8_t* const src[3], const int32_t sp[3],
                                     uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                     const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_planes3_map32(const uint8_t* const src[3], const int32_t sp[3],
                                     uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                     const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_packed422_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                       ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_packed422_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                       ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_semiplanar_map16(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                        int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                        int32_t dcp, ZRK_SIZE size, const float* zd,
                                        ZRKPREPRO_LENS_MAP* map);
int32_t zrkprepro_lens_semiplanar_map32(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                        int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                        int32_t dcp, ZRK_SIZE size, const float* zd,
                                        ZRKPREPRO_LENS_MAP* map);
// ---- operation 25 ----------------------------------------------------------------------
// The sample entries of the destination pixels, row-major: the source pixel
// as iy * w + ix and four weights (w00 + w01 + w10 + w11 = 16384, all 0 for
// a position outside the source).
struct ZRKPREPRO_REMAP_PLANES {
  int32_t* index;
  uint16_t* w00;
  uint16_t* w01;
  uint16_t* w10;
  uint16_t* w11;
};
// Scratch of operation 25 for a w x h image: the index plane, round128(4 w h)
// bytes, then the four weight planes, round128(2 w h) bytes each. *bytes gets
// the total; with a base the planes are laid from it. A side below 1
// 0x1000001A, a NULL bytes 0x10000014, a total above 2^63 - 1 0x10000015.
int32_t zrkprepro_remap_layout(ZRK_SIZE size, void* base, ZRKPREPRO_REMAP_PLANES* planes,
                               uint64_t* bytes);
int32_t zrkprepro_remap_mem_size(ZRK_SIZE size, uint64_t* bytes);
// The sample entry of one position (pixels counted from 0) into *index and
// the four weights: 7-bit fractions, products of them.
void zrkprepro_remap_weights(ZRK_POINT_F pos, ZRK_SIZE size, int32_t row_len, int32_t* index,
                             uint16_t* w00, uint16_t* w01, uint16_t* w10, uint16_t* w11);
// Every destination pixel's entry under model layout A (m0 .. m13) or B
// (m0 .. m17) and the variant (1 matrix, 2 distortion, 3 both).
void zrkprepro_remap_map_a(ZRK_SIZE s, const float* m, int32_t variant,
                           const ZRKPREPRO_REMAP_PLANES* p);
void zrkprepro_remap_map_b(ZRK_SIZE s, const float* m, int32_t variant,
                           const ZRKPREPRO_REMAP_PLANES* p);
// The model's checks (a side below 8 0x10000008, the variant, a NULL model
// or plane 0x10000014, the layout's sizes and matrix 0x10000019), then its map.
int32_t zrkprepro_remap_check_a(ZRK_SIZE s, const float* m, int32_t variant, int32_t interp,
                                const ZRKPREPRO_REMAP_PLANES* p);
int32_t zrkprepro_remap_check_b(ZRK_SIZE s, const float* m, int32_t variant, int32_t interp,
                                const ZRKPREPRO_REMAP_PLANES* p);
// The samplers per format: the plane checks (source, then destination; 102's
// chroma planes w x h / 2 with rows of w bytes), then every destination pixel
// from its entry.
int32_t zrkprepro_remap_sample_u8(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes);
int32_t zrkprepro_remap_sample_c3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes);
int32_t zrkprepro_remap_sample_planes3(const uint8_t* const src[3], const int32_t sp[3],
                                       uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                       const ZRKPREPRO_REMAP_PLANES* planes);
int32_t zrkprepro_remap_sample_packed422(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                         ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes);
int32_t zrkprepro_remap_sample_semiplanar(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                          int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                          int32_t dcp, ZRK_SIZE size,
                                          const ZRKPREPRO_REMAP_PLANES* planes);

// ---- shared parts ------------------------------------------------------------------------
// Room of destination plane k: pitch[k] x height of the incoming record.
uint64_t geom_plane_room(const ZRK_IMAGE* dst, int32_t k);
// Check of one plane: NULL 0x10000014, a side below 1 0x1000001A, a pitch
// below row_bytes 0x1000001B.
int32_t geom_check_plane(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, int64_t row_bytes);

// The plane entries of operation 3, each checking its arguments and running
// the record's mode on the ROI (size s) into a packed destination; *out gets
// the output size. room (room_l, room_c) is what the destination plane holds:
// an output larger than that is refused with 0x10000008.
int32_t zrkprepro_transform_u8(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                               uint64_t room, ZRK_SIZE* out, const ZRKPREPRO_TRANSFORM_PARAM* p,
                               void* scratch, uint64_t scratch_bytes);
int32_t zrkprepro_transform_c3(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                               uint64_t room, ZRK_SIZE* out, const ZRKPREPRO_TRANSFORM_PARAM* p,
                               void* scratch);
int32_t zrkprepro_transform_packed422(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                                      uint64_t room, ZRK_SIZE* out,
                                      const ZRKPREPRO_TRANSFORM_PARAM* p, void* scratch);
int32_t zrkprepro_transform_semiplanar(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                       int32_t cp, ZRK_SIZE s, uint8_t* dl, uint64_t room_l,
                                       uint8_t* dc, uint64_t room_c, ZRK_SIZE* out,
                                       const ZRKPREPRO_TRANSFORM_PARAM* p, void* scratch);

// The plane entries of operation 20 (format 1 and 200 each with the crop
// buffer the size of the source, or, _limited, the size of the crop; 201).
// *out gets the output size; dst_room is what each destination plane holds
// and scratch_bytes what the scratch holds: a call that needs more is
// refused (0x10000008, 0x10000019).
int32_t zrkprepro_crop_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                          const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst, uint64_t dst_room,
                          ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                          uint64_t scratch_bytes);
int32_t zrkprepro_crop_u8_limited(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                  const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst,
                                  uint64_t dst_room, ZRK_SIZE* out,
                                  const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                                  uint64_t scratch_bytes);
int32_t zrkprepro_crop_planes3(const uint8_t* const src[3], const int32_t pitch[3], ZRK_SIZE size,
                               const ZRKPREPRO_CROP_RECT* rect, uint8_t* const dst[3],
                               const uint64_t dst_room[3], ZRK_SIZE* out,
                               const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                               uint64_t scratch_bytes);
int32_t zrkprepro_crop_planes3_limited(const uint8_t* const src[3], const int32_t pitch[3],
                                       ZRK_SIZE size, const ZRKPREPRO_CROP_RECT* rect,
                                       uint8_t* const dst[3], const uint64_t dst_room[3],
                                       ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt,
                                       void* scratch, uint64_t scratch_bytes);
int32_t zrkprepro_crop_c3(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                          const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst, uint64_t dst_room,
                          ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                          uint64_t scratch_bytes);

// Output size of a rotation of a w x h plane by the angle (radians), and the
// general rotation of one 8-bit plane (output packed to dst_pitch).
ZRK_SIZE zrkprepro_rotated_size(ZRK_SIZE size, float angle);
void zrkprepro_rotate_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE out, float angle, uint8_t fill,
                         int32_t interp);
// One output row of the general rotation: column i samples
// x = (i - cxo) c + dy_s + cxs, y = dy_c - (i - cxo) s + cys, where dy_s and
// dy_c are the row's (j - cyo) s and (j - cyo) c; positions outside the plane
// take the fill. The SSE4.2 road of the bilinear kind (same bytes).
struct ZRKPREPRO_ROTATE_ROW {
  float c, s, cxo, cxs, cys, dy_s, dy_c;
  int32_t fill;
};
// Columns from .. width - 1 of that row one pixel at a time (the vector rows' tails).
void zrkprepro_rotate_row_bilinear_tail(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                        uint8_t* dst_row, int32_t from, int32_t width,
                                        const ZRKPREPRO_ROTATE_ROW* row);
void zrkprepro_rotate_row_bilinear_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                       uint8_t* dst_row, int32_t width,
                                       const ZRKPREPRO_ROTATE_ROW* row);
// The AVX2 road of the same row (gathers with 32-bit offsets: planes of at
// least 4 bytes whose pitch times height is below 2^31), same bytes.
void zrkprepro_rotate_row_bilinear_avx2(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                                        uint8_t* dst_row, int32_t width,
                                        const ZRKPREPRO_ROTATE_ROW* row);

// Polar unwrap. The output size (0 x 0 when it does not fit 32 bits), and
// the sector after the direction option (2 walks the range backwards).
ZRK_SIZE polar_out_size(const ZRKPREPRO_POLAR_PARAM& p);
ZRKPREPRO_POLAR_PARAM polar_walk(ZRKPREPRO_POLAR_PARAM p, const ZRKPREPRO_POLAR_OPT& opt);
// The portable core: one sampler call per output pixel into a packed W x H
// destination; *out gets the size. The SSE4.2 core samples bilinear through
// the fixed-point unwrap (0 well outside the image; tables in the scratch
// when it holds them), the other kinds as the portable core.
void zrkprepro_polar_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                        const ZRKPREPRO_POLAR_PARAM* sector, uint8_t* dst, ZRK_SIZE* out,
                        const ZRKPREPRO_POLAR_OPT* opt);
void zrkprepro_polar_u8_sse(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                            const ZRKPREPRO_POLAR_PARAM* sector, uint8_t* dst, ZRK_SIZE* out,
                            const ZRKPREPRO_POLAR_OPT* opt, void* scratch,
                            uint64_t scratch_bytes);
// The argument checks of operation 19 (NULL 0x10000014, a side below 1
// 0x1000001A, pitch 0x1000001B, sector and options 0x10000019) and a
// destination of dst_room bytes too small for the output (0x10000008).
int32_t polar_check(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                    const ZRKPREPRO_POLAR_PARAM* p, const uint8_t* dst, const ZRK_SIZE* out,
                    const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room);
// The two cores behind those checks.
int32_t zrkprepro_polar_checked(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                const ZRKPREPRO_POLAR_PARAM* p, uint8_t* dst, ZRK_SIZE* out,
                                const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room);
int32_t zrkprepro_polar_checked_sse(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                    const ZRKPREPRO_POLAR_PARAM* p, uint8_t* dst, ZRK_SIZE* out,
                                    const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room,
                                    void* scratch, uint64_t scratch_bytes);
// The core of the processor's road (operation 3's polar mode, checked by it).
void polar_core(const uint8_t* src, int32_t pitch, ZRK_SIZE size, const ZRKPREPRO_POLAR_PARAM& p,
                const ZRKPREPRO_POLAR_OPT& opt, uint8_t* dst, ZRK_SIZE* out, void* scratch,
                uint64_t scratch_bytes);

}  // namespace zrkprepro
