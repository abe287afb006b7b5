#pragma once
// Leaf routines of the flaw module that work on strip records
// (ZRKCNN_FLAW_DIMS / ZRKCNN_FLAW_IMG): patch planning and splits, grid
// network runs, reconstruction tiles and the border padding.
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tile side T and overlap ov of the reconstruction tiles.
typedef struct ZRKCNN_FLAW_TILING {
  int32_t tile;
  int32_t overlap;
} ZRKCNN_FLAW_TILING;

// Target of the tile reassembly: the strip size before padding and the overlap.
typedef struct ZRKCNN_FLAW_MERGE {
  int32_t width;
  int32_t height;
  int32_t overlap;
} ZRKCNN_FLAW_MERGE;

typedef struct ZRKCNN_FLAW_GRID_REQ {
  int32_t skip;    // must be 0
  int32_t cell;    // cell size d of the map
  int32_t border;  // e
  void* instance;
} ZRKCNN_FLAW_GRID_REQ;

typedef struct ZRKCNN_FLAW_RECON_REQ {
  int32_t skip;
  void* instance;
} ZRKCNN_FLAW_RECON_REQ;

// ---- patches ----------------------------------------------------------------
// Fills the patch list from the sorted boxes of `bufs` (box angles may be
// zeroed in place). Always 0.
int32_t ZRKCNN_FLAW_PlanPatches(const uint8_t* strip_data, const ZRKCNN_FLAW_DIMS* coarse,
                                const ZRKCNN_FLAW_DIMS* strip, int32_t box_count,
                                const ZRKCNN_FLAW_REGION_BUFS* bufs, int32_t cell,
                                int32_t border, ZRKCNN_FLAW_PATCHES* out);
// Replace the entry at the arrays' first element by pieces of at most the
// strip's height (tall) or width (wide), overlapping by `margin`; *extra =
// pieces - 1. At most `max_pieces` entries and the bytes up to `cursor_end`
// are used; 1 when they ran out (the pieces written stay valid), else 0.
int32_t ZRKCNN_FLAW_SplitTallPatch(const uint8_t* crop, ZRK_SIZE size,
                                   const ZRKCNN_FLAW_DIMS* strip, ZRK_POINT* centres,
                                   uint8_t** cursor, const uint8_t* cursor_end, int32_t* extra,
                                   int32_t* angles, int32_t* heights, int32_t* widths,
                                   int32_t margin, int32_t max_pieces);
int32_t ZRKCNN_FLAW_SplitWidePatch(const uint8_t* crop, ZRK_SIZE size,
                                   const ZRKCNN_FLAW_DIMS* strip, ZRK_POINT* centres,
                                   uint8_t** cursor, const uint8_t* cursor_end, int32_t* extra,
                                   int32_t* angles, int32_t* heights, int32_t* widths,
                                   int32_t margin, int32_t max_pieces);

// ---- grid networks ----------------------------------------------------------
// Runs the network on `image` and decodes its map into map->data (width,
// height and pitch written).
int32_t ZRKCNN_FLAW_RunGridNet(const ZRKCNN_FLAW_IMG* image, const ZRKCNN_FLAW_GRID_REQ* req,
                               ZRKCNN_FLAW_IMG* map, int32_t** step);

// ---- reconstruction tiles ---------------------------------------------------
int32_t ZRKCNN_FLAW_CheckTileArgs(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_TILING* tiling,
                                  uint8_t* dst, int32_t mode, const ZRKCNN_FLAW_IMG* out,
                                  int32_t** step);
int32_t ZRKCNN_FLAW_TileLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                               const ZRKCNN_FLAW_TILING* tiling, uint64_t* size, uint8_t** grey,
                               uint8_t** padded, int32_t** step);
int32_t ZRKCNN_FLAW_ToGrey(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_IMG* out, int32_t** step);
int32_t ZRKCNN_FLAW_SplitTiles(const uint8_t* padded, ZRK_SIZE padded_size,
                               const ZRKCNN_FLAW_TILING* tiling, uint8_t* dst,
                               ZRKCNN_FLAW_DIMS* out, int32_t** step);
int32_t ZRKCNN_FLAW_ReconDiff(const ZRKCNN_FLAW_IMG* tiles, const ZRKCNN_FLAW_RECON_REQ* req,
                              ZRKCNN_FLAW_IMG* out, int32_t** step);
int32_t ZRKCNN_FLAW_CheckMergeArgs(const ZRKCNN_FLAW_IMG* maps, const ZRKCNN_FLAW_MERGE* merge,
                                   int32_t mode, const uint8_t* buffer,
                                   const ZRKCNN_FLAW_IMG* out, int32_t** step);
int32_t ZRKCNN_FLAW_MergeLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* tile,
                                const ZRKCNN_FLAW_MERGE* merge, uint64_t* size, uint8_t** buffer,
                                int32_t** step);
int32_t ZRKCNN_FLAW_MergeTiles(const uint8_t* maps, const ZRKCNN_FLAW_DIMS* tile,
                               const ZRKCNN_FLAW_MERGE* merge, uint8_t* dst,
                               ZRKCNN_FLAW_DIMS* out, int32_t** step);

// ---- border padding ---------------------------------------------------------
int32_t ZRKCNN_FLAW_CheckBorderArgs(const ZRKCNN_FLAW_IMG* strip, uint32_t border,
                                    const uint8_t* dst, uint32_t mode, const ZRKCNN_FLAW_IMG* out,
                                    int32_t** step);
int32_t ZRKCNN_FLAW_BorderSize(const void* unused, uint64_t* size);
// border: {P columns, P rows} in total, the larger half before the image.
int32_t ZRKCNN_FLAW_PadBorder(const ZRKCNN_FLAW_DIMS* strip, ZRK_SIZE border, int32_t planes,
                              int32_t mode, const uint8_t* src, uint8_t* dst, int32_t** step);
int32_t ZRKCNN_FLAW_PadForTiles(const uint8_t* src, const ZRKCNN_FLAW_DIMS* strip,
                                const ZRKCNN_FLAW_TILING* tiling, int32_t mode, uint8_t* dst,
                                ZRKCNN_FLAW_DIMS* padded, int32_t** step);
int32_t ZRKCNN_FLAW_PadToMultiple(const ZRKCNN_FLAW_DIMS* strip, int32_t rows, int32_t cols,
                                  int32_t placement, int32_t planes, const uint8_t* src,
                                  uint8_t* dst, int32_t** step);
int32_t ZRKCNN_FLAW_PadToMultipleEven(const ZRKCNN_FLAW_DIMS* strip, int32_t rows, int32_t cols,
                                      int32_t planes, const uint8_t* src, uint8_t* dst,
                                      int32_t** step);

#ifdef __cplusplus
}
#endif
