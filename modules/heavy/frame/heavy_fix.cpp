// Position fix: the ROI and the shields moved from the init pose to the run
// pose through the alignment library, the ROI shape of the run, and the
// update of the stored ROI after the run.
#include <math.h>
#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/heavy/frame/roi_geometry.h"

namespace {

constexpr uint32_t kMode = ZRKALIGN_MODE_SIMILARITY;

// Exact comparison, so the smallest difference counts as a move. A pose holding a NaN is never
// equal, not even to itself.
bool same_pose(const ZRKALIGN_POSE& a, const ZRKALIGN_POSE& b) {
  return a.x == b.x && a.y == b.y && a.angle == b.angle && a.scale_x == b.scale_x &&
         a.scale_y == b.scale_y;
}

// The scales are not looked at, and a pose at exactly (0, 0) with angle 0 counts as unset.
bool pose_unset(const ZRKALIGN_POSE& p) { return p.x == 0.0f && p.y == 0.0f && p.angle == 0.0f; }

// One key on a fresh instance whose blocks are freed again at once.
template <typename In, typename Out>
int32_t align_once(int32_t key, In* in, Out* out) {
  ZRK_MEM_TAB table[ZRK_MEM_TAB_COUNT];
  // Align_CreateInstance starts by freeing the table it is given, so stack garbage here would be
  // passed to the allocators as block addresses.
  memset(table, 0, sizeof(table));
  ZRKALIGN_HANDLE* handle = nullptr;
  int32_t status = Align_CreateInstance(table, &handle);
  // The record sizes come from the template types, so the key and the two types must belong
  // together.
  if (status == 0) status = ZRKALIGN_Process(handle, key, in, sizeof(In), out, sizeof(Out));
  // Needed after a failure as well: a creation that stops halfway leaves its earlier blocks in the
  // table.
  AlgCommon_FreeMemTabV3(table, ZRK_MEM_TAB_COUNT);
  return status;
}

// Clears the whole record first, so callers must set the shape fields (rect, sector, points) after
// this call, not before.
template <typename In>
void fill_poses(In* in, const ZRKALIGN_POSE* init, const ZRKALIGN_POSE* run, ZRK_SIZE size) {
  memset(in, 0, sizeof(In));
  in->reference = *init;
  in->current = *run;
  in->width = size.width;
  in->height = size.height;
  in->mode = kMode;
}

bool all_finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!isfinite(v[i])) return false;
  return true;
}

// An empty polygon passes, as there is no point to test.
bool polygon_finite(const ZRK_POLYGON_F& p) {
  for (int32_t i = 0; i < p.count; ++i)
    if (!isfinite(p.points[i].x) || !isfinite(p.points[i].y)) return false;
  return true;
}

}  // namespace

// Frees what the table holds, asks the library for the block sizes, allocates them and creates the
// handle on them. The table must therefore be zeroed or come from an earlier allocation. On
// failure the blocks already obtained stay in it for the caller to free.
int32_t Align_CreateInstance(ZRK_MEM_TAB table[ZRK_MEM_TAB_COUNT], ZRKALIGN_HANDLE** handle) {
  if (table == nullptr || handle == nullptr) return HEAVY_ERR_ARG;
  AlgCommon_FreeMemTabV3(table, ZRK_MEM_TAB_COUNT);
  ZRKALIGN_CREATE_PARAM param{};
  param.flags = ZRKALIGN_FAMILY_MAP;
  param.count = 16;
  param.threads = 1;
  param.pool = nullptr;
  *handle = nullptr;
  if (int32_t s = ZRKALIGN_GetMemSize(&param, table)) return s;
  if (int32_t s = AlgCommon_AllocMemTabV3(table, ZRK_MEM_TAB_COUNT)) return s;
  return ZRKALIGN_Create(&param, table, handle);
}

// out first receives the unmoved box, so after a refused move it still holds usable values. The
// byte copies in and out require RoiBox and the library's rect to have the same layout.
int32_t RoiBox_ApplyFixture(const RoiBox* box, const ZRKALIGN_POSE* init,
                            const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiBox* out) {
  *out = *box;
  ZRKALIGN_MAP_IN_RECT in;
  fill_poses(&in, init, run, size);
  memcpy(&in.rect, box, sizeof(in.rect));
  ZRKALIGN_MAP_OUT_RECT o{};
  const int32_t s = align_once(ZRKALIGN_KEY_MAP_RECT, &in, &o);
  if (s == 0) memcpy(out, &o.rect, sizeof(*out));
  return s;
}

int32_t RoiAnnulus_ApplyFixture(const RoiAnnulus* annulus, const ZRKALIGN_POSE* init,
                                const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiAnnulus* out) {
  *out = *annulus;
  ZRKALIGN_MAP_IN_SECTOR in;
  fill_poses(&in, init, run, size);
  memcpy(&in.sector, annulus, sizeof(in.sector));
  // The library gets the smaller radius as r_in: 40 and 25 go in as 25 and 40. The negated test
  // also swaps equal radii, which changes nothing. After a refused move out keeps the caller's
  // order.
  if (!(in.sector.r_in < in.sector.r_out)) {
    const float t = in.sector.r_in;
    in.sector.r_in = in.sector.r_out;
    in.sector.r_out = t;
  }
  ZRKALIGN_MAP_OUT_SECTOR o{};
  const int32_t s = align_once(ZRKALIGN_KEY_MAP_SECTOR, &in, &o);
  if (s == 0) memcpy(out, &o.sector, sizeof(*out));
  return s;
}

// The library writes into out->points, so that array must already have room for polygon->count
// points. The count is taken over only on success.
int32_t RoiPolygon_ApplyFixture(const ZRK_POLYGON_F* polygon, const ZRKALIGN_POSE* init,
                                const ZRKALIGN_POSE* run, ZRK_SIZE size, ZRK_POLYGON_F* out) {
  ZRKALIGN_MAP_IN_POINTS in;
  fill_poses(&in, init, run, size);
  in.count = polygon->count;
  in.points = polygon->points;
  ZRKALIGN_MAP_OUT_POINTS o{};
  o.points = out->points;
  const int32_t s = align_once(ZRKALIGN_KEY_MAP_POINTS, &in, &o);
  if (s == 0) out->count = static_cast<int32_t>(o.count);
  return s;
}

// Turns fractions of the image into pixels: in a 640 x 480 image the point (0.25, 0.5) becomes
// (160, 240). The old points of dst are freed before src is read, so the two must not be the same
// polygon. A polygon with no points or more than 32 is not converted.
void RoiPolygon_ToPixel(const ZRK_POLYGON_F* src, ZRK_SIZE size, ZRK_POLYGON_F* dst) {
  Polygon_Free(dst);
  if (src->count < 1 || src->count > HEAVY_MAX_POLYGON_POINTS || src->points == nullptr) return;
  ZRK_POINT_F* p = static_cast<ZRK_POINT_F*>(malloc(sizeof(ZRK_POINT_F) * src->count));
  if (p == nullptr) return;
  const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
  for (int32_t i = 0; i < src->count; ++i) p[i] = {src->points[i].x * W, src->points[i].y * H};
  dst->points = p;
  dst->count = src->count;
}

void RoiShapes_ToPixel(const ZRK_POLYGON_F* polygon, ZRK_SIZE size, ZRK_POLYGON_F* pixel,
                       AlgShieldSet* shields) {
  RoiPolygon_ToPixel(polygon, size, pixel);
  for (int32_t i = 0; i < shields->nCount; ++i)
    RoiPolygon_ToPixel(&shields->stNorm[i], size, &shields->stPixel[i]);
}

// Each shape is first copied unmoved and then moved in place of the copy. A refused move ends the
// call only for the shape the ROI mode uses or for a shield; another shape keeps its unmoved copy
// and the run goes on.
int32_t RoiShapes_ApplyFixture(const RoiBox* box, const RoiAnnulus* annulus,
                               const ZRK_POLYGON_F* polygon, const ZRKALIGN_POSE* init,
                               const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiBox* fixBox,
                               RoiAnnulus* fixAnnulus, ZRK_POLYGON_F* fixPolygon,
                               std::vector<RoiBox>*, AlgShieldSet* shields,
                               int32_t fixtureStatus, int32_t roiMode) {
  // The copies are needed without a fixture too, because later steps read the fixed forms, for
  // example NormalizeShieldPolygons.
  if (fixtureStatus != 1) {
    *fixBox = *box;
    *fixAnnulus = *annulus;
    Polygon_AssignArray(fixPolygon, polygon);
    for (int32_t i = 0; i < shields->nCount; ++i)
      Polygon_AssignArray(&shields->stFixed[i], &shields->stPixel[i]);
    return 0;
  }
  if (init == nullptr || run == nullptr) return HEAVY_ERR_ARG;
  // Equal poses need no move; the library would refuse small images even then.
  const bool move = !same_pose(*init, *run);
  // A box row counts as a box and a box ring as an annulus. RoiShape_GetBounds and SelectRoiShape
  // use the same pairing, so a new mode has to be added in all three.
  const bool box_run = roiMode == HEAVY_MODE_BOX || roiMode == HEAVY_MODE_BOX_ROW;
  const bool annulus_run = roiMode == HEAVY_MODE_ANNULUS || roiMode == HEAVY_MODE_BOX_RING;
  int32_t s = 0;
  *fixBox = RoiBox{};
  // A degenerate box never reaches the library: the fixed box stays all zero, and that is no error
  // here, even in box mode.
  if (!RoiBox_IsDegenerate(box)) {
    *fixBox = *box;
    if (move && (s = RoiBox_ApplyFixture(box, init, run, size, fixBox)) != 0 && box_run) return s;
  }
  *fixAnnulus = *annulus;
  if (move && (s = RoiAnnulus_ApplyFixture(annulus, init, run, size, fixAnnulus)) != 0 &&
      annulus_run)
    return s;
  Polygon_AssignArray(fixPolygon, polygon);
  // The unmoved pixel polygon is the source and the copy made above is the target, which gives the
  // library an array of the right size. Empty polygons are skipped.
  if (move && fixPolygon->count > 0 &&
      (s = RoiPolygon_ApplyFixture(polygon, init, run, size, fixPolygon)) != 0 &&
      roiMode == HEAVY_MODE_POLYGON)
    return s;
  for (int32_t i = 0; i < shields->nCount; ++i) {
    ZRK_POLYGON_F* fixed = &shields->stFixed[i];
    Polygon_AssignArray(fixed, &shields->stPixel[i]);
    // Unlike the ROI shapes, a shield that cannot be moved is an error in every mode.
    if (move && fixed->count > 0 &&
        (s = RoiPolygon_ApplyFixture(&shields->stPixel[i], init, run, size, fixed)) != 0)
      return s;
  }
  return 0;
}

// In the box modes the box is left as it came. For an annulus it becomes the square around the
// full outer circle, whatever the angles: radius 40 gives 80 x 80. For a polygon it is the upright
// box around the points: (-4, 10), (20, 10) and (20, 30) give centre (8, 20), width 24 and height
// 20.
int32_t RoiShape_GetBounds(RoiBox* box, const RoiAnnulus* annulus, const ZRK_POLYGON_F* polygon,
                           int32_t roiMode) {
  if (box == nullptr) return HEAVY_ERR_ARG;
  if ((roiMode == HEAVY_MODE_ANNULUS || roiMode == HEAVY_MODE_BOX_RING) && annulus != nullptr) {
    // The larger radius is picked by value, since an annulus that was not moved may hold its radii
    // in either order.
    const float r = fmaxf(annulus->fInnerRadius, annulus->fOuterRadius);
    *box = RoiBox{annulus->fCenterX, annulus->fCenterY, 2 * r, 2 * r, 0.0f};
  } else if (roiMode == HEAVY_MODE_POLYGON && polygon != nullptr) {
    *box = RoiBox{};
    // An empty polygon yields an all-zero box with status 0.
    if (polygon->count < 1 || polygon->points == nullptr) return 0;
    // Extremes start at the first point: points may lie left of or above the image.
    float lx = polygon->points[0].x, hx = lx, ly = polygon->points[0].y, hy = ly;
    for (int32_t i = 1; i < polygon->count; ++i) {
      lx = fminf(lx, polygon->points[i].x);
      hx = fmaxf(hx, polygon->points[i].x);
      ly = fminf(ly, polygon->points[i].y);
      hy = fmaxf(hy, polygon->points[i].y);
    }
    box->fCenterX = static_cast<float>((static_cast<double>(lx) + hx) / 2.0);
    box->fCenterY = static_cast<float>((static_cast<double>(ly) + hy) / 2.0);
    box->fWidth = hx - lx;
    box->fHeight = hy - ly;
  }
  return 0;
}

// ROI inputs bound in the host take precedence over the stored mode, and the box over the annulus
// when both are bound.
int32_t CKORTAlgorithmBaseModu::GetRoiMode(const AlgBaseRawInput* raw) const {
  if (raw->nBoxStatus == 2) return HEAVY_MODE_BOX;
  if (raw->nAnnulusStatus == 2) return HEAVY_MODE_ANNULUS;
  return m_nRoiMode;
}

// Overwrites shape without freeing it, so the shape passed in must not own points. In polygon mode
// it comes back with a point array that the caller has to free or hand on; an unknown mode leaves
// it zeroed.
int32_t CKORTAlgorithmBaseModu::SelectRoiShape(int32_t mode, ZRKPREPRO_SHAPE* shape,
                                               const RoiBox* box, const RoiAnnulus* annulus,
                                               const ZRK_POLYGON_F* polygon) {
  *shape = ZRKPREPRO_SHAPE{};
  switch (mode) {
    case HEAVY_MODE_BOX:
    case HEAVY_MODE_BOX_ROW:
      shape->kind = ZRKPREPRO_SHAPE_ROTATED_BOX;
      memcpy(&shape->param.rbox, box, sizeof(shape->param.rbox));
      return 0;
    case HEAVY_MODE_ANNULUS:
    case HEAVY_MODE_BOX_RING:
      shape->kind = ZRKPREPRO_SHAPE_SECTOR;
      memcpy(&shape->param.sector, annulus, sizeof(shape->param.sector));
      return 0;
    case HEAVY_MODE_POLYGON:
      shape->kind = ZRKPREPRO_SHAPE_POLYGON;
      Polygon_AssignArrayFtoI(shape, polygon);
      return 0;
    default:
      return HEAVY_ERR_ROI_MODE;
  }
}

void CKORTAlgorithmBaseModu::SetFixedRoiShape(const ZRKPREPRO_SHAPE* shape,
                                              ZRKPREPRO_SHAPE* stored) {
  Polygon_FreeShapePoints(stored);
  memcpy(stored, shape, sizeof(*stored));
  // The byte copy also took over the address of the source's points. The stored shape needs an
  // array of its own, or the record's destructor and the next release of the stored shape would
  // free the same one.
  if (stored->kind == ZRKPREPRO_SHAPE_POLYGON) Polygon_AssignArrayI(stored, shape);
}

// Converts the stored polygons to pixels, moves everything by the fixture, derives bounds and ROI
// shape, then draws the mask and fills the record. The order matters: the shields must be
// converted before they are moved, and the mask is built from the moved shape.
int32_t CKORTAlgorithmBaseModu::ProcessFix(AlgBaseRawInput* raw,
                                           _ALGORITHM_BASE_MODU_INPUT* input) {
  if (raw == nullptr || input == nullptr) return HEAVY_ERR_ARG;
  const ZRK_SIZE size = {raw->stImage.width, raw->stImage.height};
  input->nImageWidth = size.width;
  input->nImageHeight = size.height;
  const RoiBox box = raw->stBox;
  const RoiAnnulus annulus = raw->stAnnulus;
  RoiBox fix_box{};
  RoiAnnulus fix_annulus{};
  ZRK_POLYGON_F fix_polygon{}, pixel_polygon{};
  ZRKPREPRO_SHAPE shape{};
  RoiShapes_ToPixel(&m_stRoiPolygon, size, &pixel_polygon, &m_stShields);
  // The reference pose is taken from the input only while none is stored. From then on the member
  // counts, and UpdateRoiParam moves it along with the ROI.
  if (pose_unset(m_stInitPose)) m_stInitPose = raw->stInitPose;
  m_stRunPose = raw->stRunPose;
  const int32_t mode = GetRoiMode(raw);
  int32_t status = RoiShapes_ApplyFixture(&box, &annulus, &pixel_polygon, &m_stInitPose,
                                          &m_stRunPose, size, &fix_box, &fix_annulus,
                                          &fix_polygon, &raw->vtBoxList, &m_stShields,
                                          raw->nFixtureStatus, mode);
  if (status == 0) {
    // In annulus and polygon modes this replaces the moved box, which SelectRoiShape then does not
    // read; the bounding rectangle and stFixBox use it.
    RoiShape_GetBounds(&fix_box, &fix_annulus, &fix_polygon, mode);
    status = SelectRoiShape(mode, &shape, &fix_box, &fix_annulus, &fix_polygon);
  }
  if (status != 0) {
    // A part that moved must not be inspected where it was.
    HEAVY_LOG_STATUS("ProcessFix", status);
    // The record has not taken the polygons yet, so they are freed here. shape holds nothing to
    // free, as SelectRoiShape fails only for an unknown mode.
    Polygon_Free(&pixel_polygon);
    Polygon_Free(&fix_polygon);
    return status;
  }
  ZRK_RECT rect;
  RoiBox_GetBoundingRect(&fix_box, size, &rect);
  m_nFixtureStatus = raw->nFixtureStatus;
  // A mask failure is returned only at the end: the record must first take over the shape and
  // polygon, so that its destructor frees them.
  status = GenerateMaskImage(&shape, input, mode);
  input->stImage = raw->stImage;
  input->stRoiRect = rect;
  input->stRoiRect2 = rect;
  input->stFixBox = fix_box;
  input->stFixRoiShape = shape;  // the record owns the point arrays from here
  input->stFixPolygon = fix_polygon;
  SetFixedRoiShape(&input->stFixRoiShape, &m_stFixedShape);
  Polygon_Free(&pixel_polygon);
  return status;
}

// Stores the moved ROI and shields as fractions of the image, with the run pose as their new
// reference. All checks come before the first write, so a run with unusable values leaves the
// stored state as it was.
void CKORTAlgorithmBaseModu::UpdateRoiParam(const ZRKPREPRO_SHAPE* shape,
                                            const _ALGORITHM_BASE_MODU_INPUT* input,
                                            const ZRK_POLYGON_F* fixPolygon) {
  const int32_t w = input->nImageWidth, h = input->nImageHeight;
  if (w == 0 || h == 0 || pose_unset(m_stRunPose)) return;
  // Reads five consecutive floats from cx on, and six for the sector, so the shape fields must
  // stay adjacent. A NaN stored here would carry over into the following runs.
  if (shape->kind == ZRKPREPRO_SHAPE_ROTATED_BOX && !all_finite(&shape->param.rbox.cx, 5)) return;
  if (shape->kind == ZRKPREPRO_SHAPE_SECTOR && !all_finite(&shape->param.sector.cx, 6)) return;
  if (!polygon_finite(*fixPolygon)) return;
  for (int32_t i = 0; i < m_stShields.nCount; ++i)
    if (!polygon_finite(m_stShields.stFixed[i])) return;
  // The ROI now lies where the run pose put it, so that pose has to become the reference. With
  // init x 10 and run x 15 the ROI moved by 5; another run at 15 then finds equal poses and moves
  // nothing. Keeping 10 would shift it by 5 again.
  m_stInitPose = m_stRunPose;
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  if (shape->kind == ZRKPREPRO_SHAPE_ROTATED_BOX) {
    const auto& b = shape->param.rbox;
    // In a 640 x 480 image a box centred at (320, 120) and 64 wide is stored as centre (0.5, 0.25)
    // and width 0.1. The angle is not scaled.
    m_stRoiBox = RoiBox{b.cx / W, b.cy / H, b.width / W, b.height / H, b.angle};
  } else if (shape->kind == ZRKPREPRO_SHAPE_SECTOR) {
    const auto& a = shape->param.sector;
    // The shape gives start and extent, the message form start and end angle. The end is worked
    // out first, and m_stRoiAnnulus is then rebuilt from the message form so that the two agree.
    // Both radii are divided by the width.
    float end = 0;
    Angle_AddWrap180(a.start, a.range, &end);
    m_stAnnulusMsg = RoiAnnulus{a.cx / W, a.cy / H, a.r_inner / W, a.r_outer / W, a.start, end};
    const RoiAnnulus& m = m_stAnnulusMsg;
    RoiAnnulus_Make(ZRK_POINT_F{m.fCenterX, m.fCenterY}, m.fOuterRadius, m.fInnerRadius,
                    m.fStartAngle, m.fAngleOrExtent, &m_stRoiAnnulus, ANNULUS_START_TO_END);
  } else if (shape->kind == ZRKPREPRO_SHAPE_POLYGON) {
    // Points are rewritten in the existing array, which is not resized, so the smaller count
    // limits the loop.
    const int32_t n = m_stRoiPolygon.count < fixPolygon->count ? m_stRoiPolygon.count
                                                                 : fixPolygon->count;
    for (int32_t i = 0; i < n; ++i)
      m_stRoiPolygon.points[i] = {fixPolygon->points[i].x / W, fixPolygon->points[i].y / H};
  }
  NormalizeShieldPolygons(ZRK_SIZE{w, h});
}

// Reverses RoiPolygon_ToPixel for the shields, writing into their existing arrays. It divides by
// both sides of the image, so neither may be zero; UpdateRoiParam has returned by then if one is.
void CKORTAlgorithmBaseModu::NormalizeShieldPolygons(ZRK_SIZE size) {
  const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
  for (int32_t i = 0; i < m_stShields.nCount; ++i) {
    ZRK_POLYGON_F& norm = m_stShields.stNorm[i];
    const ZRK_POLYGON_F& fixed = m_stShields.stFixed[i];
    const int32_t n = norm.count < fixed.count ? norm.count : fixed.count;
    for (int32_t j = 0; j < n; ++j) norm.points[j] = {fixed.points[j].x / W, fixed.points[j].y / H};
  }
}
