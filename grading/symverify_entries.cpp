// The three process entries: image and record checks, the walk over the
// caller's code records, per-code region and parameter block, the procedure
// driver and the grade records.
#include <math.h>
#include <string.h>

#include "grading/symverify_internal.h"
#include "support/geometry/zrk_geometry.h"
#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr uint64_t kGrade2dBytes = sizeof(ZRKSYMBOLVERIFY_GRADE_2D);
constexpr uint64_t kGrade1dBytes = sizeof(ZRKSYMBOLVERIFY_GRADE_1D);

// Half away from zero; false for values that do not fit 32 bits (NaN too).
bool RoundToInt(float v, int32_t* out) {
  // 2147483520 is 2^31 - 128, the largest float below 2^31, so what passes can be cast after the
  // half is added. The test is written as a negated range because comparisons with NaN are false,
  // which makes NaN fail it.
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return false;
  *out = (int32_t)(v >= 0.0f ? v + 0.5f : v - 0.5f);
  return true;
}

// The angle is measured the other way round and in degrees in the record: 30 degrees becomes 150
// degrees, about 2.618 radians.
ZRK_ROTATED_RECT BoxOf(const ZRKSYMBOLVERIFY_REGION& r) {
  return ZRK_ROTATED_RECT{r.shape.box.center_x, r.shape.box.center_y, r.shape.box.width,
                          r.shape.box.height, (180.0f - r.shape.box.angle_deg) * kDegToRad};
}

// The region's four corners as floats: given, or from its rotated box.
void RegionCorners(const ZRKSYMBOLVERIFY_REGION& r, ZRK_POINT_F c[4]) {
  // Form 1 reads the four integer corners; any other value is taken as the rotated box.
  if (r.form == 1) {
    for (int i = 0; i < 4; ++i) c[i] = ZRK_POINT_F{(float)r.shape.corner[i].x, (float)r.shape.corner[i].y};
  } else {
    zrkutil_rotated_rect_corners(BoxOf(r), c);
  }
}

// Rounded bounding box of four corners; false when a corner does not round.
bool CornerBox(const ZRK_POINT_F c[4], ZRKSYMBOLVERIFY_BOUNDS* b) {
  // All eight coordinates are rounded before b is touched, so a false result leaves the caller's
  // box as it was.
  int32_t x[4], y[4];
  for (int i = 0; i < 4; ++i)
    if (!RoundToInt(c[i].x, &x[i]) || !RoundToInt(c[i].y, &y[i])) return false;
  b->x0 = b->x1 = x[0];
  b->y0 = b->y1 = y[0];
  // Both ends are inclusive pixel positions, which is why the callers add 1 to get a width or
  // height.
  for (int i = 1; i < 4; ++i) {
    if (x[i] < b->x0) b->x0 = x[i];
    if (x[i] > b->x1) b->x1 = x[i];
    if (y[i] < b->y0) b->y0 = y[i];
    if (y[i] > b->y1) b->y1 = y[i];
  }
  return true;
}

// Grows by margin on every side (in 64 bits) and clips to the image.
ZRKSYMBOLVERIFY_BOUNDS GrowClip(const ZRKSYMBOLVERIFY_BOUNDS& b, int64_t margin, ZRK_SIZE image) {
  // The upper limit is the last valid pixel: in a 640 wide image, x1 = 630 with a margin of 20
  // becomes 639, not 650.
  auto clip = [](int64_t v, int64_t hi) { return (int32_t)(v < 0 ? 0 : v > hi ? hi : v); };
  return ZRKSYMBOLVERIFY_BOUNDS{clip(b.x0 - margin, image.width - 1), clip(b.y0 - margin, image.height - 1),
                                clip(b.x1 + margin, image.width - 1), clip(b.y1 + margin, image.height - 1)};
}

float Distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

float Perimeter(const ZRK_POINT_F c[4]) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) sum += Distance(c[i], c[(i + 1) % 4]);
  return sum;
}

// Borrowed pointers into the caller's records, filled by CommonHead only when there are codes to
// grade. They hold for the duration of one entry call.
struct Call {
  const ZRKSYMBOLVERIFY_PROC_IN* in = nullptr;
  ZRKSYMBOLVERIFY_PROC_OUT* out = nullptr;
  const ZRK_IMAGE* image = nullptr;
};

// The head shared by the three entries; a non-zero result ends the call.
// done is set when there is nothing to grade (count below 1).
int32_t CommonHead(const void* in, uint64_t in_size, void* out, uint64_t out_size, uint32_t key,
                   const ZRKSYMBOLVERIFY_HANDLE* h, Call* call, bool* done) {
  *done = false;
  // The sizes are compared before either pointer is read as a record; entry 3 has its own output
  // size.
  if (in_size != sizeof(ZRKSYMBOLVERIFY_PROC_IN) || out_size != (key == 3 ? 56u : 16u))
    return ZRK_ERR_IO_SIZE;
  const ZRKSYMBOLVERIFY_PROC_IN* pin = (const ZRKSYMBOLVERIFY_PROC_IN*)in;
  ZRKSYMBOLVERIFY_PROC_OUT* pout = (ZRKSYMBOLVERIFY_PROC_OUT*)out;
  // The image has to pass this check before its format and sides are read.
  const int32_t check = zrkutil_check_image(pin->image);
  if (check != 0) return zrkutil_image_status(check);
  const ZRK_IMAGE* img = pin->image;
  // Entries 1 and 2 refuse the whole call for a bad standard or label type. Entry 3 tests them for
  // each code instead, so there they lead to records marked as not graded.
  if (key != 3) {
    if (img->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
    if (img->width < ZRKSYMBOLVERIFY_MIN_SIDE || img->height < ZRKSYMBOLVERIFY_MIN_SIDE)
      return ZRK_ERR_IMG_SIZE;
    if (pin->standard < 1 || pin->standard > 3 || pin->label_type < 1 || pin->label_type > 2)
      return ZRK_ERR_PARAM;
  } else if ((uint32_t)img->width > h->width || (uint32_t)img->height > h->height) {
    // The procedure's planes are sized by the create size.
    return ZRK_ERR_IMG_SIZE;
  }
  // Tested before the codes and grades pointers, so an empty call may leave both null. The count
  // is handed back as given, negative values included.
  if (pin->count < 1) {
    pout->count = pin->count;
    *done = true;
    return ZRK_OK;
  }
  if (pin->codes == nullptr || pout->grades == nullptr) return ZRK_ERR_NULL;
  call->in = pin;
  call->out = pout;
  call->image = img;
  return ZRK_OK;
}

// The handle keeps the settings as 32-bit integers, and this turns them into the units the drivers
// take. Aperture is stored in hundredths (80 gives 0.8), std_aperture in thousandths and
// system_mag in tenths (10 gives 1.0). edge_feature comes from the first slot of the 1D settings,
// which Params1d skips.
ZRKSYMBOLVERIFY_PARAM_2D Params2d(const ZRKSYMBOLVERIFY_HANDLE* h) {
  ZRKSYMBOLVERIFY_PARAM_2D p;
  p.polarity = (int32_t)h->param_2d[0];
  p.symbol_cols = (int32_t)h->param_2d[1];
  p.symbol_rows = (int32_t)h->param_2d[2];
  p.grade_setting4 = (int32_t)h->param_2d[3];
  p.aperture = (float)h->param_2d[4] * 0.01f;
  p.mirror = (int32_t)h->param_2d[5];
  p.std_aperture = (float)h->param_2d[6] * 0.001f;
  p.system_mag = (float)h->param_2d[7] * 0.1f;
  p.size_flag = 0;
  p.edge_feature = (int32_t)h->param_1d[0];
  return p;
}

ZRKSYMBOLVERIFY_PARAM_1D Params1d(const ZRKSYMBOLVERIFY_HANDLE* h) {
  ZRKSYMBOLVERIFY_PARAM_1D p;
  // With v one past the start, the flags are v[0] to v[8], the thresholds v[9] to v[32], and the
  // aperture pair v[33] and v[34]. A setting inserted in the middle would shift all that follow.
  const uint32_t* v = h->param_1d + 1;  // after EdgeFeature: the nine flags, 24 thresholds, two
  for (int i = 0; i < 9; ++i) p.flag[i] = (int32_t)v[i];
  // Thresholds are stored in hundredths: 70 gives 0.7.
  for (int i = 0; i < 24; ++i) p.threshold[i] = (float)v[9 + i] * 0.01f;
  p.aperture_enable = (int32_t)v[33];
  p.aperture_in = (float)v[34];
  return p;
}

ZRKSYMBOLVERIFY_DRIVE BaseRequest(uint32_t key, const Call& c, const ZRKSYMBOLVERIFY_HANDLE* h) {
  ZRKSYMBOLVERIFY_DRIVE r;
  // Zeroed first so that fields an entry leaves alone reach the driver as null or 0, such as the
  // extra block for a QR code.
  memset(&r, 0, sizeof(r));
  r.key = key;
  r.plane = c.image->plane[0];
  r.pitch = c.image->pitch[0];
  r.image = ZRK_SIZE{c.image->width, c.image->height};
  r.standard = c.in->standard;
  r.label_type = c.in->label_type;
  r.work = h->work;
  r.work_size = h->work_size;
  // The create size goes along with the work because the work was planned for it, not for the
  // image of this call.
  r.create_size = ZRK_SIZE{(int32_t)h->width, (int32_t)h->height};
  return r;
}

// Code record i of the call; records follow each other without gaps.
template <typename Code>
const Code* CodeAt(const Call& c, int32_t i) {
  // The index is widened before the multiplication, so the byte offset is computed in 64 bits.
  return (const Code*)((const uint8_t*)c.in->codes + (uint64_t)i * sizeof(Code));
}

// The slot is a byte pointer because the entries fill it with memset and memcpy, which ask nothing
// of the alignment of the caller's array.
uint8_t* GradeSlot(const Call& c, int32_t i, uint64_t bytes) {
  return (uint8_t*)c.out->grades + (uint64_t)i * bytes;
}

// The drivers walk the corners counter-clockwise in the image from the
// symbol's first corner (the Data Matrix L's corner, the QR top-left finder's),
// the way an unmirrored Data Matrix's L runs from its corner along the solid
// row. Corners handed the other way round (a reader's clockwise order, or a
// mirrored Data Matrix named by its L) trade the two neighbours of the
// first; the mirror search of the Data Matrix path reads the symbol either way.
void CounterClockwise(ZRK_POINT c[4]) {
  // The sign of the cross product of the edges from c[0] to c[1] and to c[3] gives the direction,
  // with y pointing down. For c[0] = (0, 0), c[1] = (10, 0), c[3] = (0, 10) it is 100, a clockwise
  // order, so c[1] and c[3] are swapped. A result of 0 or less keeps the order; c[0] and c[2]
  // never move.
  const int64_t turn = ((int64_t)c[1].x - c[0].x) * ((int64_t)c[3].y - c[0].y) -
                       ((int64_t)c[1].y - c[0].y) * ((int64_t)c[3].x - c[0].x);
  if (turn > 0) {
    const ZRK_POINT t = c[1];
    c[1] = c[3];
    c[3] = t;
  }
}

// A code outside what the procedure grades: cleared, and marked so that its
// zeros do not read as measured F grades.
void NotGraded2d(uint8_t* slot) {
  memset(slot, 0, kGrade2dBytes);
  slot[offsetof(ZRKSYMBOLVERIFY_GRADE_2D, not_graded)] = 1;
}

void NotGraded1d(uint8_t* slot) {
  memset(slot, 0, kGrade1dBytes);
  slot[offsetof(ZRKSYMBOLVERIFY_GRADE_1D, not_graded)] = 1;
}

// Wipes every record of the call, including those graded before the failure. CommonHead has
// ensured that the count is at least 1, so the cast cannot turn a negative count into a huge size.
void ClearAll(const Call& c, uint64_t bytes) {
  memset(c.out->grades, 0, (uint64_t)c.in->count * bytes);
}

// Entry 1: the ordered corners are the given corners nearest to B2, B1, B0, B3
// of the code's rotated square; with a rotated box, that box's B2, B1, B0, B3.
void OrderedCorners(const ZRKSYMBOLVERIFY_REGION& r, ZRK_POINT_F ordered[4]) {
  ZRK_POINT_F b[4];
  if (r.form != 1) {
    zrkutil_rotated_rect_corners(BoxOf(r), b);
    ordered[0] = b[2];
    ordered[1] = b[1];
    ordered[2] = b[0];
    ordered[3] = b[3];
    return;
  }
  ZRK_POINT_F g[4];
  RegionCorners(r, g);
  // The square is centred on the mean of the given corners, and its side is a quarter of their
  // perimeter: a 12 x 8 region has perimeter 40 and gives a side of 10.
  ZRK_POINT_F centre{0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    centre.x += g[i].x;
    centre.y += g[i].y;
  }
  centre.x *= 0.25f;
  centre.y *= 0.25f;
  const float s = Perimeter(g) * 0.25f;
  // With given corners the direction comes from the region's own angle_deg, not from the box's
  // angle. It decides which given corner becomes the first.
  zrkutil_rotated_rect_corners(
      ZRK_ROTATED_RECT{centre.x, centre.y, s, s, (180.0f - r.angle_deg) * kDegToRad}, b);
  const int order[4] = {2, 1, 0, 3};
  for (int k = 0; k < 4; ++k) {
    int best = 0;
    float best_d = Distance(g[0], b[order[k]]);
    for (int i = 1; i < 4; ++i) {
      const float d = Distance(g[i], b[order[k]]);
      // The strict comparison keeps the lower index when two corners are equally near.
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    ordered[k] = g[best];
  }
}

}  // namespace

// Sets the flag to 1 only if the rounded corner box lies wholly inside the image and both sides
// reach the minimum region size. Nothing is clipped: a corner one pixel outside leaves the flag at
// 0. The flag is cleared first, so every early return means not gradable.
extern "C" void symverify_region_bounds(const ZRKSYMBOLVERIFY_REGION* region, int32_t width,
                                        int32_t height, int32_t* flag) {
  *flag = 0;
  ZRK_POINT_F c[4];
  RegionCorners(*region, c);
  ZRKSYMBOLVERIFY_BOUNDS b;
  if (!CornerBox(c, &b)) return;
  if (b.x0 < 0 || b.y0 < 0 || b.x1 > width - 1 || b.y1 > height - 1) return;
  if (b.x0 == b.x1 || b.y0 == b.y1) return;
  if ((int64_t)b.x1 - b.x0 + 1 < ZRKSYMBOLVERIFY_MIN_REGION ||
      (int64_t)b.y1 - b.y0 + 1 < ZRKSYMBOLVERIFY_MIN_REGION)
    return;
  *flag = 1;
}

// Codes this entry cannot grade are marked and skipped. A region larger than the work, or a driver
// failure, ends the call at once: the records already written stay, the current one stays zero,
// and the output count is not set.
extern "C" int32_t symverify_proc1(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                   ZRKSYMBOLVERIFY_HANDLE* h) {
  Call c;
  bool done = false;
  int32_t st = CommonHead(in, in_size, out, out_size, 1, h, &c, &done);
  if (st != ZRK_OK || done) return st;
  // ZRKSYMBOLVERIFY_Process has already refused a row without a driver, so the pointer is not
  // tested again.
  const ZRKSYMBOLVERIFY_DRIVE_FN drive = symverify_proc_rows()[0].drive;
  const ZRK_SIZE image{c.image->width, c.image->height};
  const ZRKSYMBOLVERIFY_PARAM_2D stored = Params2d(h);
  for (int32_t i = 0; i < c.in->count; ++i) {
    const ZRKSYMBOLVERIFY_CODE_2D* code = CodeAt<ZRKSYMBOLVERIFY_CODE_2D>(c, i);
    uint8_t* slot = GradeSlot(c, i, kGrade2dBytes);
    memset(slot, 0, kGrade2dBytes);
    if (code->kind != ZRKSYMBOLVERIFY_KIND_DM || (c.in->standard != 1 && c.in->standard != 2)) {
      NotGraded2d(slot);
      continue;
    }
    // A fresh copy for each code, so that one code's polarity and size flag do not carry over to
    // the next.
    ZRKSYMBOLVERIFY_PARAM_2D param = stored;
    int32_t index = 0, modules = 0;
    if (code->size != 0) {
      if (code->size > 9) {
        NotGraded2d(slot);
        continue;
      }
      index = (int32_t)code->size;
      // The record names the size by index: 1 to 9 stand for 10 to 26 modules in steps of two, so
      // index 3 is 14 modules.
      modules = 2 * index + 8;
      param.polarity = (int32_t)code->polarity;
      param.size_flag = 1;
    } else {
      // Without a size in the record, the configured columns and rows decide. Their mean is cut
      // down to an even number: 15 and 16 give 31 / 2 = 15, then 14 modules, and so index 3.
      modules = ((stored.symbol_cols + stored.symbol_rows) / 2) & ~1;
      index = (modules - 8) / 2;
      param.polarity = stored.polarity;
      param.size_flag = 0;
    }
    int32_t gradable = 0;
    symverify_region_bounds(&code->region, image.width, image.height, &gradable);
    if (!gradable) {
      NotGraded2d(slot);
      continue;
    }

    ZRKSYMBOLVERIFY_DRIVE r = BaseRequest(1, c, h);
    OrderedCorners(code->region, r.corners);
    // The factor depends on where the size came from. For a perimeter of 400, a size from the
    // record gives a side length of 100, the mean side, and the configured size gives 50.
    const float sum = Perimeter(r.corners) * (param.size_flag ? 0.25f : 0.125f);
    ZRKSYMBOLVERIFY_BOUNDS box;
    if (!RoundToInt(sum, &r.side_length) || !CornerBox(r.corners, &box)) {
      NotGraded2d(slot);
      continue;
    }
    // The margin is two modules of side_length, but at least 20 pixels: side 300 with 10 modules
    // gives 60, while side 100 with 14 modules gives only 14 and is raised to 20.
    const int64_t margin = (2 * (int64_t)r.side_length) / modules > 20
                               ? (2 * (int64_t)r.side_length) / modules
                               : 20;
    const ZRKSYMBOLVERIFY_BOUNDS roi = GrowClip(box, margin, image);
    const int64_t rw = (int64_t)roi.x1 - roi.x0 + 1, rh = (int64_t)roi.y1 - roi.y0 + 1;
    // The work was sized for the create size, so a grown region beyond it cannot be processed. The
    // comparison comes after clipping, so it concerns the pixels really used.
    if (rw > (int64_t)h->width || rh > (int64_t)h->height || rw < ZRKSYMBOLVERIFY_MIN_REGION ||
        rh < ZRKSYMBOLVERIFY_MIN_REGION)
      return ZRK_ERR_IMG_SIZE;
    r.code = code;
    r.size_index = index;
    r.modules = modules;
    r.polarity = param.polarity;
    // region and roi describe the same rectangle, one as origin and size, the other as inclusive
    // corners; they must be changed together.
    r.region = ZRK_RECT{roi.x0, roi.y0, (int32_t)rw, (int32_t)rh};
    r.roi = roi;
    ZRKSYMBOLVERIFY_GRADE_2D grade;
    // The driver writes to a local record that is copied only on success, so a failed code leaves
    // no partial grades in the caller's slot.
    memset(&grade, 0, sizeof(grade));
    r.grade = &grade;
    r.param_2d = &param;
    st = drive(&r);
    if (st != ZRK_OK) return st;
    memcpy(slot, &grade, kGrade2dBytes);
  }
  c.out->count = c.in->count;
  return ZRK_OK;
}

// Failure is stricter here than in entry 1. A malformed record or a driver failure clears the
// grades of the whole call; only ZRK_ERR_IMG_SIZE returns with the earlier records kept. The
// output count is set only when every code has been handled.
extern "C" int32_t symverify_proc2(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                   ZRKSYMBOLVERIFY_HANDLE* h) {
  Call c;
  bool done = false;
  int32_t st = CommonHead(in, in_size, out, out_size, 2, h, &c, &done);
  if (st != ZRK_OK || done) return st;
  const ZRKSYMBOLVERIFY_PROC_ROW row = symverify_proc_rows()[1];
  const ZRK_SIZE image{c.image->width, c.image->height};
  const ZRKSYMBOLVERIFY_PARAM_2D stored = Params2d(h);
  for (int32_t i = 0; i < c.in->count; ++i) {
    const ZRKSYMBOLVERIFY_CODE_2D* code = CodeAt<ZRKSYMBOLVERIFY_CODE_2D>(c, i);
    uint8_t* slot = GradeSlot(c, i, kGrade2dBytes);
    memset(slot, 0, kGrade2dBytes);
    const bool dm = code->kind == ZRKSYMBOLVERIFY_KIND_DM;
    // Unlike in entry 1, a QR record must state its size; 0 does not fall back to the
    // configuration.
    const bool qr = code->kind == ZRKSYMBOLVERIFY_KIND_QR && code->size != 0;
    if ((c.in->standard != 1 && c.in->standard != 2) || (!dm && !qr)) {
      NotGraded2d(slot);
      continue;
    }
    // Reached only by records of a handled kind and standard, so odd values in any other record
    // merely mark it as not graded.
    if (code->region.form > 1 || code->kind > 4 || code->polarity > 2 ||
        (qr && (code->qr_field64 > 3 || code->qr_field68 > 7))) {
      ClearAll(c, kGrade2dBytes);
      return ZRK_ERR_PARAM;
    }
    int32_t gradable = 0;
    symverify_region_bounds(&code->region, image.width, image.height, &gradable);
    int32_t modules = 0, factor = 0;
    // Data Matrix codes are taken for sizes 1 to 9. QR codes are taken up to version 10, and only
    // while the configured mirror and edge feature are both 0.
    const bool in_scope = dm ? code->size >= 1 && code->size <= 9
                             : stored.mirror == 0 && stored.edge_feature == 0 && code->size <= 10;
    ZRK_POINT_F corners[4];
    RegionCorners(code->region, corners);
    ZRKSYMBOLVERIFY_BOUNDS box;
    if (!in_scope || !gradable || !CornerBox(corners, &box)) {
      NotGraded2d(slot);
      continue;
    }
    if (dm) {
      modules = 2 * (int32_t)code->size + 8;
      factor = 2;
    } else {
      // The size is the QR version: version 1 has 21 modules a side, version 10 has 57.
      modules = 4 * (int32_t)code->size + 17;
      factor = 6;
    }
    // The module size is taken in whole pixels along each axis, and the larger one scales the
    // margin. For a version 1 QR code whose box spans 210 by 190, that is 10 and 9, so the margin
    // is 6 * 10 = 60 pixels. Below one pixel per module the margin is 0.
    const int64_t bw = ((int64_t)box.x1 - box.x0) / modules, bh = ((int64_t)box.y1 - box.y0) / modules;
    const ZRKSYMBOLVERIFY_BOUNDS roi = GrowClip(box, factor * (bw > bh ? bw : bh), image);
    if ((int64_t)roi.x1 - roi.x0 + 1 > (int64_t)h->width ||
        (int64_t)roi.y1 - roi.y0 + 1 > (int64_t)h->height) {
      // A Data Matrix too large for the work is skipped and the loop goes on; a QR code of that
      // kind ends the call.
      if (dm) {
        NotGraded2d(slot);
        continue;
      }
      return ZRK_ERR_IMG_SIZE;
    }
    // The drivers read EdgeFeature from byte 60 of their own copy.
    ZRKSYMBOLVERIFY_CODE_2D copy;
    // The edge feature and the corner order are changed in a copy, because the input records
    // belong to the caller and are const.
    memcpy(&copy, code, sizeof(copy));
    copy.edge_feature = (uint32_t)stored.edge_feature;
    CounterClockwise(copy.region.shape.corner);
    ZRKSYMBOLVERIFY_PARAM_2D param = stored;
    param.polarity = (int32_t)code->polarity;
    ZRKSYMBOLVERIFY_DRIVE r = BaseRequest(2, c, h);
    r.code = &copy;
    r.roi = roi;
    r.region = ZRK_RECT{roi.x0, roi.y0, roi.x1 - roi.x0 + 1, roi.y1 - roi.y0 + 1};
    r.modules = modules;
    r.size_index = (int32_t)code->size;
    r.polarity = param.polarity;
    ZRKSYMBOLVERIFY_GRADE_2D grade;
    memset(&grade, 0, sizeof(grade));
    r.grade = &grade;
    r.param_2d = &param;
    // Only the Data Matrix driver gets the extra block; the QR driver sees a null pointer and size
    // 0.
    if (dm) {
      r.extra = h->extra;
      r.extra_size = h->extra_size;
    }
    const ZRKSYMBOLVERIFY_DRIVE_FN drive = dm ? row.drive : row.drive_qr;
    // ZRKSYMBOLVERIFY_Process checks only the row's main driver, so the QR driver has to be tested
    // here.
    st = drive != nullptr ? drive(&r) : ZRK_ERR_KEY;
    if (st == ZRK_ERR_IMG_SIZE) return st;  // this record is already cleared
    if (st != ZRK_OK) {
      ClearAll(c, kGrade2dBytes);
      return st;
    }
    memcpy(slot, &grade, kGrade2dBytes);
  }
  c.out->count = c.in->count;
  return ZRK_OK;
}

// Codes outside the accepted set are marked and skipped. A driver failure returns at once, with
// the earlier records kept and the output count not set.
extern "C" int32_t symverify_proc3(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                   ZRKSYMBOLVERIFY_HANDLE* h) {
  Call c;
  bool done = false;
  int32_t st = CommonHead(in, in_size, out, out_size, 3, h, &c, &done);
  if (st != ZRK_OK || done) return st;
  const ZRKSYMBOLVERIFY_DRIVE_FN drive = symverify_proc_rows()[2].drive;
  // One block serves all codes, since a 1D record overrides none of these settings.
  const ZRKSYMBOLVERIFY_PARAM_1D param = Params1d(h);
  for (int32_t i = 0; i < c.in->count; ++i) {
    const ZRKSYMBOLVERIFY_CODE_1D* code = CodeAt<ZRKSYMBOLVERIFY_CODE_1D>(c, i);
    uint8_t* slot = GradeSlot(c, i, kGrade1dBytes);
    memset(slot, 0, kGrade1dBytes);
    // The pointer and length tests come first in the chain that guards the reads of values below.
    bool ok = c.in->label_type >= 1 && c.in->label_type <= 2 && c.in->standard == 3 &&
              (code->kind == ZRKSYMBOLVERIFY_KIND_C128 || code->kind == ZRKSYMBOLVERIFY_KIND_C39) &&
              code->values != nullptr && code->length >= 1 && code->length <= 512;
    if (ok && code->kind == ZRKSYMBOLVERIFY_KIND_C128) {
      // 106 is the stop character of Code 128, so a sequence that does not end with it is not
      // graded. The length is at least 1 here, which keeps the index valid.
      ok = code->values[code->length - 1] == 106;
      // Negative values would index the element-width table outside it.
      for (int32_t k = 0; ok && k < code->length; ++k) ok = code->values[k] >= 0 && code->values[k] < 107;
    }
    if (!ok) {
      NotGraded1d(slot);
      continue;
    }
    ZRKSYMBOLVERIFY_DRIVE r = BaseRequest(3, c, h);
    r.code = code;
    ZRKSYMBOLVERIFY_GRADE_1D grade;
    memset(&grade, 0, sizeof(grade));
    r.grade = &grade;
    r.param_1d = &param;
    st = drive(&r);
    if (st != ZRK_OK) return st;
    memcpy(slot, &grade, kGrade1dBytes);
  }
  c.out->count = c.in->count;
  return ZRK_OK;
}
