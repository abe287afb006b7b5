// Polygon of one accepted curved-text region: head and tail corners from the
// corner offset map, five points along each text edge from the edge offset
// map, and the repair of crossed corners; also the enlargement of a region's
// end lists. Host routines on the layer's buffers; nothing is allocated.
#pragma once

#include <cstdint>

// (x, y) cells of one list, two floats each.
struct ctw_points {
  float* xy;
  int32_t count;
  int32_t cap;
};

inline void ctw_push(ctw_points* l, float x, float y) {
  if (l->count >= l->cap) return;  // lists hold one entry per grid cell
  l->xy[2 * l->count] = x;
  l->xy[2 * l->count + 1] = y;
  ++l->count;
}

// Everything the construction reads: the grid, the scales to the output
// frame, the saved label map and the edge (4 planes) and corner (4 planes)
// offset maps of batch item 0.
struct ctw_geometry {
  int32_t W1, H1;
  float sx, sy;
  const int32_t* saved;
  const float* edge;
  const float* corner;
  int32_t expand_head_num;
};

struct ctw_pt {
  float x, y;
};

// Cells of the head (side 0) or tail (side 1) list whose corner predictions
// agree with the text edge; their mean upper and lower corners. False when
// none is selected.
bool ctw_select_corner_cells(const ctw_geometry& g, const ctw_points& text, const ctw_points& ends,
                             int32_t side, ctw_pt* upper, ctw_pt* lower);

// Points 1 to 5 and 8 to 12 of the polygon between its corners.
void ctw_fill_side_points(const ctw_geometry& g, const ctw_points& text, ctw_pt* poly);

bool ctw_segments_cross(ctw_pt p1, ctw_pt p2, ctw_pt p3, ctw_pt p4);

// Box of the text cells: x0, y0 inclusive, x1, y1 exclusive.
void ctw_points_bbox(const ctw_points& text, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);

// Adds the box's outer text columns and the background runs beside them to
// the head (side 0) or tail (side 1) list.
void ctw_enlarge_end(const ctw_geometry& g, const ctw_points& text, int32_t side, ctw_points* ends);

// The polygon of a region (14 points, (-1, -1) where none); m, the number of
// points left after compaction, or 0 when the region yields none. enlarge:
// the end lists are enlarged first.
int32_t ctw_build_polygon(const ctw_geometry& g, const ctw_points& text, ctw_points* head,
                          ctw_points* tail, bool enlarge, ctw_pt* poly);
