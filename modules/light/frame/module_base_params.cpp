// Module base: the parameters "RoiType", "ExternRoiType" and "FixtureInfo",
// parameter lists and the solution blocks.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"

using namespace Tessaly;

namespace {

// Turns pixel values back into fractions of the image width or height. With a dimension of zero
// the result is 0 instead of infinity or NaN, so an image size that has not been set does not
// produce non-finite coordinates here.
float divide(float v, float by) { return by == 0 ? 0.0f : v / by; }

// Sweep in degrees from start to end, going upwards and across the ±180 seam when needed: start
// 170 and end -170 give -340 + 360 = 20. Equal angles give 360, a full turn, and not an empty
// sector.
float sector_extent(float start, float end) {
  return end > start ? end - start : end - start + 360.0f;
}

// End angle of a moved sector: its start when the sweep is a full turn.
float end_angle(float start, float extent) {
  // A full turn is stored as two equal angles, which sector_extent reads as 360 again. Without
  // this branch a start of -180 would come back with an end of 180.
  if (extent == 360.0f) return start;
  // One subtraction is enough to bring the end back to 180 or below when the start is at most 180
  // and the extent at most 360. A start of 170 with an extent of 20 gives 190, stored as -170.
  const float e = start + extent;
  return e > 180.0f ? e - 360.0f : e;
}

// Infinity and NaN both fail the check, and the first such value ends the loop.
bool finite_all(std::initializer_list<float> values) {
  for (float v : values)
    if (!isfinite(v)) return false;
  return true;
}

// Owns one shape instance for the length of a block, so the early returns in the move methods also
// destroy it. create_shape fills it through its address, which keeps a single owner for each
// instance.
template <typename Shape>
struct ShapeHolder {
  Shape* p = nullptr;
  ~ShapeHolder() {
    // The pointer stays null when creation failed before setting it, and then there is nothing to
    // destroy.
    if (p != nullptr) DestroyShapeInstance(p);
  }
};

// Sets both radii in an order that keeps the inner one below the outer one between the two calls,
// since the same sector is reused for successive ROIs. Going from 10/30 to 50/80 the outer is set
// first, passing through 10/80.
void set_radii(ITQLAnnularSector* s, float inner, float outer) {
  if (outer > s->GetInnerRadius()) {
    s->SetOuterRadius(outer);
    s->SetInnerRadius(inner);
  } else {
    // Here the new outer radius is not above the current inner one, so the inner must come down
    // first. Going from 50/80 to 10/30 passes through 10/80, whereas setting the outer first would
    // give 50/30.
    s->SetInnerRadius(inner);
    s->SetOuterRadius(outer);
  }
}

// Runs the fixing tool on one shape and returns the tool's own result. Failure is reported by
// throwing an int32_t code, so calls belong inside ModuleCatch. The type comparison is what
// permits the callers' static_cast to the concrete shape. Callers don't destroy the result, and
// they copy its values out before the next run.
ITQLShape* run_fix(ITQLPositionFixTool* tool, ITQLShape* s) {
  tool->GetParam()->SetInputShape(s);
  tool->Process();
  ITQLShape* f = tool->GetResult()->GetFixedShape();
  if (f == nullptr || f->GetShapeType() != s->GetShapeType())
    throw static_cast<int32_t>(MODU_ERR_ROI_KIND);
  return f;
}

// Moves a normalised polygon: all vertices set in pixels, fixed, read back.
void move_polygon(ITQLPositionFixTool* tool, ITQLPolygon* shape, const RoiPolygon& in,
                  RoiPolygon* out, float W, float H) {
  // The same polygon instance serves each polygon in turn, so the vertices of the previous one
  // have to go first.
  shape->ClearVertex();
  for (uint32_t k = 0; k < in.nPointNum && k < MODU_MAX_POLYGON_POINTS; ++k)
    shape->AddVertex(in.stPoint[k].fX * W, in.stPoint[k].fY * H, -1);
  ITQLPolygon* f = static_cast<ITQLPolygon*>(run_fix(tool, shape));
  const int32_t n = f->GetVertexNum();
  // Clearing the whole struct leaves the entries beyond nPointNum at zero instead of holding
  // indeterminate values.
  memset(out, 0, sizeof(*out));
  // The vertex count comes from the tool, so it is limited to 0..MODU_MAX_POLYGON_POINTS before it
  // bounds the writes into stPoint. A negative count becomes an empty polygon.
  out->nPointNum = static_cast<uint32_t>(n < 0 ? 0 : n > MODU_MAX_POLYGON_POINTS
                                                         ? MODU_MAX_POLYGON_POINTS
                                                         : n);
  for (uint32_t k = 0; k < out->nPointNum; ++k) {
    float x = 0, y = 0;
    f->GetVertex(static_cast<int32_t>(k), &x, &y);
    out->stPoint[k] = {divide(x, W), divide(y, H)};
  }
}

// Trusts nPointNum as the loop bound, which holds for polygons filled by move_polygon because it
// limits the count. An empty polygon counts as finite.
bool polygon_finite(const RoiPolygon& p) {
  for (uint32_t k = 0; k < p.nPointNum; ++k)
    if (!finite_all({p.stPoint[k].fX, p.stPoint[k].fY})) return false;
  return true;
}

// Creates one shape of the fixing tool; a failure is logged under its step name.
template <typename Shape, typename Create>
int32_t create_shape(int32_t module_id, const char* method, const char* step,
                     ShapeHolder<Shape>* holder, Create create) {
  const int32_t status = create(&holder->p);
  // A creator can report 0 and still leave the pointer null; that case becomes MODU_ERR_GENERAL so
  // that callers need to test only the status.
  if (status != 0 || holder->p == nullptr) {
    MODU_LOG_STEP(module_id, method, step, status);
    return status != 0 ? status : MODU_ERR_GENERAL;
  }
  return 0;
}

// Runs one shape kind's moves under the module's catch. `move` returns 0, or
// MODU_ERR_ROI_VALUE for a result that is not finite (the others still move).
template <typename Move>
int32_t move_shapes(int32_t module_id, const char* method, Move move) {
  // Kept outside the lambda so that a non-finite result stays apart from the status of
  // ModuleCatch. It is used only when that status is 0, so a failure reported by the catch takes
  // precedence.
  int32_t value = 0;
  int32_t status = ModuleCatch(module_id, method, __LINE__, [&]() -> int32_t {
    value = move();
    return 0;
  });
  if (status == 0) status = value;
  if (status != 0) MODU_LOG_STEP(module_id, method, "RoiType", status);
  return status;
}

}  // namespace

// Fills `moved` with the stored ROI carried from the initial to the run fixture pose. Coordinates
// are scaled to pixels, passed through the fixing tool and divided back to fractions. Each shape
// kind that applies to the mode has its own block, and the first failing block returns, leaving
// `moved` partly filled. Callers must therefore ignore `moved` unless the result is 0; GetParam
// then falls back to the stored ROI.
int32_t COvAlgModuleBase::MoveRoiToRunPose(ModuRoiInfo* moved) {
  // GetParam is the caller of this method, so failures are logged under its name.
  static const char* const kMethod = "COvAlgModuleBase::GetParam";
  const float W = static_cast<float>(m_nImageWidth);
  const float H = static_cast<float>(m_nImageHeight);
  int32_t status = InitPosFixInstance(m_stFixtureInit, m_stFixtureRun, {m_nImageWidth, m_nImageHeight});
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "InitPosFixInstance", status);
    return status;
  }
  // The blocks below append to the vectors of `moved` and set its mode only after success, so it
  // has to start out cleared.
  status = ClearRoiData(moved);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ClearRoiData", status);
    return status;
  }
  const ModuRoiInfo& r = m_stRoiInfo;
  const int32_t mode = r.nRoiMode;
  // Read after InitPosFixInstance has succeeded, so that the pointer is the one in force for this
  // pose pair.
  ITQLPositionFixTool* tool = m_pPositionFixTool;
  const int32_t id = m_nModuleId;
  // The sizes of 1 are only initial values: centre, width, height and angle are all set before the
  // rectangle reaches run_fix.
  auto new_rectangle = [](ITQLRectangle** p) {
    return CreateRectangleInstance(p, 1.0f, 1.0f, 1.0f, 1.0f);
  };
  auto new_sector = [](ITQLAnnularSector** p) { return CreateAnnularSectorInstance(p); };

  // The whole-image mode also takes its geometry from vtBox. With an empty list the block is
  // skipped and the mode of `moved` stays as ClearRoiData left it.
  if ((mode == MODU_ROI_WHOLE_IMAGE || mode == MODU_ROI_BOX || mode == MODU_ROI_MIXED) &&
      !r.vtBox.empty()) {
    ShapeHolder<ITQLRectangle> rect;
    status = create_shape(id, kMethod, "CreateRectangleInstance", &rect, new_rectangle);
    if (status == 0)
      status = move_shapes(id, kMethod, [&]() {
        int32_t value = 0;
        for (const RoiBox& b : r.vtBox) {
          rect.p->SetCenterX(b.fCenterX * W);
          rect.p->SetCenterY(b.fCenterY * H);
          rect.p->SetWidth(b.fWidth * W);
          rect.p->SetHeight(b.fHeight * H);
          rect.p->SetAngle(b.fAngle);
          ITQLRectangle* f = static_cast<ITQLRectangle*>(run_fix(tool, rect.p));
          const RoiBox out = {divide(f->GetCenterX(), W), divide(f->GetCenterY(), H),
                              divide(f->GetWidth(), W), divide(f->GetHeight(), H), f->GetAngle()};
          // A non-finite box is still appended and the loop goes on, but the returned code makes
          // the whole move fail.
          if (!finite_all({out.fCenterX, out.fCenterY, out.fWidth, out.fHeight, out.fAngle}))
            value = MODU_ERR_ROI_VALUE;
          moved->vtBox.push_back(out);
        }
        return value;
      });
    if (status != 0) return status;
    moved->nRoiMode = mode;
  }

  if ((mode == MODU_ROI_ANNULUS || mode == MODU_ROI_MIXED) && !r.vtAnnulus.empty()) {
    ShapeHolder<ITQLAnnularSector> sector;
    status = create_shape(id, kMethod, "CreateAnnularSectorInstance", &sector, new_sector);
    if (status == 0)
      status = move_shapes(id, kMethod, [&]() {
        int32_t value = 0;
        for (const RoiAnnulus& a : r.vtAnnulus) {
          sector.p->SetCenter({a.fCenterX * W, a.fCenterY * H});
          // Both radii are scaled by the image width, never by the height, and divided by the
          // width again below. With W = 1000 a radius of 0.1 becomes 100 pixels and, if unchanged
          // by the move, returns as 0.1.
          set_radii(sector.p, a.fInnerRadius * W, a.fOuterRadius * W);
          sector.p->SetStartAngle(a.fStartAngle);
          // fAngleOrExtent is taken as an end angle here. The tool works with an extent, so the
          // value is converted on the way in and turned back into an end angle by end_angle on the
          // way out.
          sector.p->SetAngleExtend(sector_extent(a.fStartAngle, a.fAngleOrExtent));
          ITQLAnnularSector* f = static_cast<ITQLAnnularSector*>(run_fix(tool, sector.p));
          TQLPoint c;
          f->GetCenter(&c);
          const float start = f->GetStartAngle();
          const RoiAnnulus out = {divide(c.x, W), divide(c.y, H), divide(f->GetInnerRadius(), W),
                                  divide(f->GetOuterRadius(), W), start,
                                  end_angle(start, f->GetAngleExtend())};
          if (!finite_all({out.fCenterX, out.fCenterY, out.fInnerRadius, out.fOuterRadius,
                           out.fStartAngle}))
            value = MODU_ERR_ROI_VALUE;
          moved->vtAnnulus.push_back(out);
        }
        return value;
      });
    if (status != 0) return status;
    moved->nRoiMode = mode;
  }

  if ((mode == MODU_ROI_POLYGON || mode == MODU_ROI_MIXED) && !r.vtPolygon.empty()) {
    ShapeHolder<ITQLPolygon> poly;
    status = create_shape(id, kMethod, "CreatePolygonInstance", &poly,
                          [](ITQLPolygon** p) { return CreatePolygonInstance(p); });
    if (status == 0)
      status = move_shapes(id, kMethod, [&]() {
        int32_t value = 0;
        for (const RoiPolygon& in : r.vtPolygon) {
          RoiPolygon out;
          move_polygon(tool, poly.p, in, &out, W, H);
          // The vertices have been divided back to fractions by now, so the check covers the
          // values that would be written to the message.
          if (!polygon_finite(out)) value = MODU_ERR_ROI_VALUE;
          moved->vtPolygon.push_back(out);
        }
        return value;
      });
    if (status != 0) return status;
    moved->nRoiMode = mode;
  }

  // A caliper ROI is a single struct and not a list, so there is no test for emptiness. The line's
  // end points and the caliper box are moved in two separate runs of the tool.
  if (mode == MODU_ROI_LINE_CALIPER) {
    ShapeHolder<ITQLPointSet> points;
    ShapeHolder<ITQLRectangle> rect;
    status = create_shape(id, kMethod, "CreatePointSetInstance", &points,
                          [](ITQLPointSet** p) { return CreatePointSetInstance(p); });
    if (status == 0)
      status = create_shape(id, kMethod, "CreateRectangleInstance", &rect, new_rectangle);
    if (status == 0)
      status = move_shapes(id, kMethod, [&]() {
        const LineCaliperRoi& c = r.stLineCaliper;
        LineCaliperRoi& o = moved->stLineCaliper;
        // The two points are added as start, then end, and are read back by the same indexes 0 and
        // 1.
        points.p->ClearPoint();
        points.p->AddPoint(c.fStartX * W, c.fStartY * H, -1);
        points.p->AddPoint(c.fEndX * W, c.fEndY * H, -1);
        ITQLPointSet* f = static_cast<ITQLPointSet*>(run_fix(tool, points.p));
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        f->GetPoint(0, &x0, &y0);
        f->GetPoint(1, &x1, &y1);
        // Copying the whole struct first carries over the fields that do not depend on the pose,
        // such as nBoxNum; the moved values then overwrite their own fields.
        o = c;
        o.fStartX = divide(x0, W);
        o.fStartY = divide(y0, H);
        o.fEndX = divide(x1, W);
        o.fEndY = divide(y1, H);
        // Boxes are taken to be evenly spaced strictly between the end points, and the rectangle
        // is placed at the first of them. With 4 boxes the step is 0.2, so a line from x = 0.1 to
        // 0.6 puts it at 0.2. Adding one also keeps the divisor from being zero when nBoxNum is 0.
        const float step = 1.0f / (static_cast<float>(c.nBoxNum) + 1.0f);
        rect.p->SetCenterX((o.fStartX + (o.fEndX - o.fStartX) * step) * W);
        rect.p->SetCenterY((o.fStartY + (o.fEndY - o.fStartY) * step) * H);
        rect.p->SetWidth(c.fBoxWidth * W);
        rect.p->SetHeight(c.fBoxHeight * H);
        // Angles above 180 are brought into the signed form, so 270 is passed as -90.
        rect.p->SetAngle(c.fBoxAngle > 180.0f ? c.fBoxAngle - 360.0f : c.fBoxAngle);
        ITQLRectangle* fr = static_cast<ITQLRectangle*>(run_fix(tool, rect.p));
        // Only size and angle are taken from this run. The rectangle's centre has no field to go
        // to, as the boxes are placed along the line.
        o.fBoxWidth = divide(fr->GetWidth(), W);
        o.fBoxHeight = divide(fr->GetHeight(), H);
        o.fBoxAngle = fr->GetAngle();
        return 0;
      });
    if (status != 0) return status;
    moved->nRoiMode = mode;
  }

  if (mode == MODU_ROI_CIRCLE_CALIPER) {
    ShapeHolder<ITQLAnnularSector> sector;
    ShapeHolder<ITQLRectangle> rect;
    status = create_shape(id, kMethod, "CreateAnnularSectorInstance", &sector, new_sector);
    if (status == 0)
      status = create_shape(id, kMethod, "CreateRectangleInstance", &rect, new_rectangle);
    if (status == 0)
      status = move_shapes(id, kMethod, [&]() {
        const CircleCaliperRoi& c = r.stCircleCaliper;
        CircleCaliperRoi& o = moved->stCircleCaliper;
        sector.p->SetCenter({c.fCenterX * W, c.fCenterY * H});
        // The circle is moved as a sector with inner radius 0, and only the outer radius is read
        // back as fRadius.
        set_radii(sector.p, 0.0f, c.fRadius * W);
        sector.p->SetStartAngle(c.fStartAngle);
        sector.p->SetAngleExtend(sector_extent(c.fStartAngle, c.fEndAngle));
        ITQLAnnularSector* f = static_cast<ITQLAnnularSector*>(run_fix(tool, sector.p));
        TQLPoint centre;
        f->GetCenter(&centre);
        o = c;
        o.fCenterX = divide(centre.x, W);
        o.fCenterY = divide(centre.y, H);
        o.fRadius = divide(f->GetOuterRadius(), W);
        o.fStartAngle = f->GetStartAngle();
        // Computed from the moved start angle, which the line above has already stored, and not
        // from the one in the ROI.
        o.fEndAngle = end_angle(o.fStartAngle, f->GetAngleExtend());
        rect.p->SetCenterX(o.fCenterX * W);
        rect.p->SetCenterY((o.fCenterY + o.fRadius) * H);
        rect.p->SetWidth(c.fBoxWidth * W);
        rect.p->SetHeight(c.fBoxHeight * H);
        rect.p->SetAngle(0.0f);
        ITQLRectangle* fr = static_cast<ITQLRectangle*>(run_fix(tool, rect.p));
        // The box angle is not read back here: the rectangle goes in at angle 0, and only its size
        // is kept.
        o.fBoxWidth = divide(fr->GetWidth(), W);
        o.fBoxHeight = divide(fr->GetHeight(), H);
        return 0;
      });
    if (status != 0) return status;
    moved->nRoiMode = mode;
  }
  return 0;
}

// Counterpart of MoveRoiToRunPose for the shield polygons. The fixing tool is set up again here
// because either parameter can be requested without the other. As there, `moved` is meaningful
// only when the result is 0.
int32_t COvAlgModuleBase::MoveShieldToRunPose(ShieldPolygonSet* moved) {
  static const char* const kMethod = "COvAlgModuleBase::GetParam";
  const float W = static_cast<float>(m_nImageWidth);
  const float H = static_cast<float>(m_nImageHeight);
  int32_t status = InitPosFixInstance(m_stFixtureInit, m_stFixtureRun, {m_nImageWidth, m_nImageHeight});
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "InitPosFixInstance", status);
    return status;
  }
  ShapeHolder<ITQLPolygon> poly;
  status = CreatePolygonInstance(&poly.p);
  if (status != 0 || poly.p == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "CreatePolygonInstance", status);
    return status != 0 ? status : MODU_ERR_GENERAL;
  }
  memset(moved, 0, sizeof(*moved));
  int32_t value = 0;
  status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    // The upper limit matches the size of stPolygon. A negative count would pass through, but
    // GetParam calls this method only when there is at least one polygon.
    const int32_t n = m_stShield.nPolygonNum > MODU_MAX_SHIELD ? MODU_MAX_SHIELD
                                                               : m_stShield.nPolygonNum;
    for (int32_t k = 0; k < n; ++k) {
      move_polygon(m_pPositionFixTool, poly.p, m_stShield.stPolygon[k], &moved->stPolygon[k], W,
                   H);
      if (!polygon_finite(moved->stPolygon[k])) value = MODU_ERR_ROI_VALUE;
    }
    // Written after the loop, so that a throw from run_fix leaves the count at the zero set by
    // memset.
    moved->nPolygonNum = n;
    return 0;
  });
  if (status == 0) status = value;
  if (status != 0) MODU_LOG_STEP(m_nModuleId, kMethod, "ExternRoiType", status);
  return status;
}

// Copies a finished message to the caller. The length is stored before the size test, so a caller
// refused with MODU_ERR_BUFFER still learns how long the message is. `size` must be greater than
// the length: 24 bytes need a buffer of at least 25, although no terminator is written.
int32_t COvAlgModuleBase::CopyOut(const uint8_t* msg, uint32_t len, char* buf, int32_t size,
                                  uint32_t* outLen) {
  *outLen = len;
  // The sign is tested first, because a negative size cast to unsigned would look like a huge
  // buffer.
  if (size < 0 || static_cast<uint32_t>(size) <= len) return MODU_ERR_BUFFER;
  memcpy(buf, msg, len);
  return 0;
}

// Returns a parameter by name. Both ROI messages are given in the run pose: when the two fixtures
// differ the stored shapes are moved into a local copy, and the members keep their initial pose.
// The messages are built in member buffers that SaveModuleData also uses. outLen is required only
// for the two messages; "FixtureInfo" leaves it untouched and returns text.
int32_t COvAlgModuleBase::GetParam(const char* name, char* buf, int32_t size, uint32_t* outLen) {
  static const char* const kMethod = "COvAlgModuleBase::GetParam";
  if (name == nullptr || buf == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "GetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  snprintf(m_szParamTrace, sizeof(m_szParamTrace), "COvAlgModuleBase::GetParamValue,\t%s, \t%d\n",
           name, size);
  const bool equal = FixtureEqual(m_stFixtureInit, m_stFixtureRun);
  if (strcmp(name, "RoiType") == 0) {
    if (outLen == nullptr) return MODU_ERR_ARG;
    // The nonzero start value means that no message has been built yet. It stays that way when the
    // fixtures are equal, and a failed move also leaves a nonzero status, so both cases reach the
    // block below that writes the stored ROI unmoved.
    int32_t status = 1;
    if (!equal) {
      ModuRoiInfo moved;
      status = MoveRoiToRunPose(&moved);
      if (status == 0)
        status = GenerateMultipleROIMsg(&moved, m_byRoiTypeMsg, MODU_ROI_MSG_CAPACITY,
                                        &m_nRoiTypeLen);
    }
    if (status != 0) {
      status = GenerateMultipleROIMsg(&m_stRoiInfo, m_byRoiTypeMsg, MODU_ROI_MSG_CAPACITY,
                                      &m_nRoiTypeLen);
      if (status != 0) {
        MODU_LOG_STEP(m_nModuleId, kMethod, "GenerateMultipleROIMsg", status);
        return status;
      }
    }
    return CopyOut(m_byRoiTypeMsg, m_nRoiTypeLen, buf, size, outLen);
  }
  if (strcmp(name, "ExternRoiType") == 0) {
    if (outLen == nullptr) return MODU_ERR_ARG;
    int32_t status = 1;
    if (!equal) {
      // With no polygons there is nothing to move, so the fixing tool is not run. The message is
      // then two zero bytes.
      if (m_stShield.nPolygonNum <= 0) {
        memset(m_byExternRoiTypeMsg, 0, sizeof(m_byExternRoiTypeMsg));
        m_nExternRoiTypeLen = 2;
        status = 0;
      } else {
        ShieldPolygonSet moved;
        status = MoveShieldToRunPose(&moved);
        if (status == 0)
          status = GeneratePlygonShieldMsg(&moved, m_byExternRoiTypeMsg, MODU_SHIELD_MSG_CAPACITY,
                                           &m_nExternRoiTypeLen);
      }
    }
    if (status != 0) {
      status = GeneratePlygonShieldMsg(&m_stShield, m_byExternRoiTypeMsg,
                                       MODU_SHIELD_MSG_CAPACITY, &m_nExternRoiTypeLen);
      if (status != 0) {
        MODU_LOG_STEP(m_nModuleId, kMethod, "GeneratePlygonShieldMsg", status);
        return status;
      }
    }
    return CopyOut(m_byExternRoiTypeMsg, m_nExternRoiTypeLen, buf, size, outLen);
  }
  if (strcmp(name, "FixtureInfo") == 0) {
    char text[256];
    // Only the initial pose is written, the one the stored shapes belong to. A finite float takes
    // at most 47 characters with %f (sign, 39 digits, point, six decimals), so the longest such
    // text is 5 + 5 * 47 + 4 = 244 characters and fits.
    const int n = snprintf(text, sizeof(text), "Init %f %f %f %f %f", m_stFixtureInit.fPointX,
                           m_stFixtureInit.fPointY, m_stFixtureInit.fAngle,
                           m_stFixtureInit.fScaleX, m_stFixtureInit.fScaleY);
    // The whole text and its terminator, or nothing.
    if (n < 0 || n >= static_cast<int>(sizeof(text)) || size <= n) return MODU_ERR_BUFFER;
    memcpy(buf, text, static_cast<size_t>(n) + 1);
    return 0;
  }
  return MODU_ERR_UNKNOWN_PARAM;
}

// Stores a new ROI or shield message and makes the run pose the new initial pose. The incoming
// shapes are taken as they are, as belonging to the run pose. The other set still belongs to the
// old initial pose, so it is read through GetParam, which moves it, and parsed back into its
// member. Afterwards both sets share one pose.
int32_t COvAlgModuleBase::SetRoiMessage(bool roi, const uint8_t* msg, int32_t length) {
  static const char* const kMethod = "COvAlgModuleBase::SetParam";
  auto parse = [this](bool as_roi, const uint8_t* m, int32_t n) {
    const int32_t st = as_roi ? AnalyzeMultipleROIMsg(m, n, &m_stRoiInfo)
                              : AnalyzePlygonShieldMsg(m, n, &m_stShield);
    if (st != 0)
      MODU_LOG_STEP(m_nModuleId, kMethod,
                    as_roi ? "AnalyzeMultipleROIMsg" : "AnalyzePlygonShieldMsg", st);
    return st;
  };
  int32_t status = parse(roi, msg, length);
  if (status != 0) return status;
  if (!FixtureEqual(m_stFixtureInit, m_stFixtureRun)) {
    // The buffer is for the other kind of message, hence the apparent swap: a new ROI needs room
    // for the shield message, and the reverse.
    const int32_t capacity = roi ? MODU_SHIELD_MSG_CAPACITY : MODU_ROI_MSG_CAPACITY;
    std::unique_ptr<char[]> buf(new char[capacity]);
    uint32_t len = 0;
    status = GetParam(roi ? "ExternRoiType" : "RoiType", buf.get(), capacity, &len);
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kMethod, roi ? "GetParam ExternRoiType" : "GetParam RoiType",
                    status);
      return status;
    }
    status = parse(!roi, reinterpret_cast<uint8_t*>(buf.get()), static_cast<int32_t>(len));
    if (status != 0) return status;
  }
  // This must come last. GetParam compares the two fixtures to decide whether to move, so
  // assigning earlier would hand back the other shapes unmoved.
  m_stFixtureInit = m_stFixtureRun;
  return 0;
}

// Sets a parameter by name. The two messages are binary and rely on `length`, while "FixtureInfo"
// is text. Unknown names yield MODU_ERR_UNKNOWN_PARAM after the trace has been updated.
int32_t COvAlgModuleBase::SetParam(const char* name, const char* value, int32_t length) {
  static const char* const kMethod = "COvAlgModuleBase::SetParam";
  if (name == nullptr || value == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "SetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // The value may be binary; the trace shows its text up to the first NUL
  // within its length.
  const int32_t shown = length > 0 ? static_cast<int32_t>(strnlen(value, static_cast<size_t>(length))) : 0;
  snprintf(m_szParamTrace, sizeof(m_szParamTrace), "COvAlgModuleBase::SetParamValue,\t%s, \t%.*s\n",
           name, shown, value);
  const uint8_t* msg = reinterpret_cast<const uint8_t*>(value);
  if (strcmp(name, "RoiType") == 0) return SetRoiMessage(true, msg, length);
  if (strcmp(name, "ExternRoiType") == 0) return SetRoiMessage(false, msg, length);
  if (strcmp(name, "FixtureInfo") == 0) {
    // Zeroing first gives a defined result for short or unmatched text, since sscanf leaves the
    // remaining fields alone: "Init 10 20" sets the point and leaves angle and scales at 0.
    memset(&m_stFixtureInit, 0, sizeof(m_stFixtureInit));
    memset(&m_stFixtureRun, 0, sizeof(m_stFixtureRun));
    // The value need not be terminated within its buffer.
    char text[1024];
    // A positive length below 1023 limits the read; otherwise the limit is 1023, leaving room for
    // the terminator. With a length of zero or less the value must therefore be terminated or have
    // 1023 readable bytes.
    const size_t bound = length > 0 && static_cast<size_t>(length) < sizeof(text) - 1
                             ? static_cast<size_t>(length)
                             : sizeof(text) - 1;
    const size_t n = strnlen(value, bound);
    memcpy(text, value, n);
    text[n] = '\0';
    sscanf(text, "Init %f %f %f %f %f", &m_stFixtureInit.fPointX, &m_stFixtureInit.fPointY,
           &m_stFixtureInit.fAngle, &m_stFixtureInit.fScaleX, &m_stFixtureInit.fScaleY);
    // Making both poses equal means that the stored shapes are taken to belong to this pose:
    // GetParam returns them unmoved until the run fixture changes.
    m_stFixtureRun = m_stFixtureInit;
    return 0;
  }
  return MODU_ERR_UNKNOWN_PARAM;
}

// Lets the host library fill the list from the algorithm's configuration file, then appends
// "FixtureInfo" as one more entry.
int32_t COvAlgModuleBase::GetAllParamList(OvParamValueList* list) {
  if (list == nullptr) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::GetAllParamList", "GetAllParamList",
                  MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  const std::string file = WideToUtf8(GetAlgorithmXmlName().c_str());
  OV_M_GetCurrentConfigByFile(m_hModule, file.c_str(), list, 0);
  // A full list is returned without the extra entry and still counts as success. With 255 entries
  // the last slot, index 255, is used and the count becomes 256.
  if (list->nNum >= 256 || list->nNum < 0) return 0;
  OvParamValue& entry = list->stParam[list->nNum];
  memset(entry.szName, 0, sizeof(entry.szName));
  // If GetParam fails it writes nothing, so the value then stays an empty string.
  memset(entry.szValue, 0, sizeof(entry.szValue));
  strcpy(entry.szName, "FixtureInfo");
  uint32_t unused = 0;
  GetParam("FixtureInfo", entry.szValue, sizeof(entry.szValue), &unused);
  ++list->nNum;
  return 0;
}

// Applies the entries in list order. The status of each SetParam is dropped, so an unknown name or
// a bad value does not keep the later entries from being set.
int32_t COvAlgModuleBase::SetAllParamList(OvParamValueList* list) {
  if (list == nullptr) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::SetAllParamList", "SetAllParamList",
                  MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  for (int32_t i = 0; i < list->nNum && i < 256; ++i) {
    const OvParamValue& entry = list->stParam[i];
    // Host lists are not trusted to terminate their names.
    char name[sizeof(entry.szName) + 1];
    memcpy(name, entry.szName, sizeof(entry.szName));
    name[sizeof(entry.szName)] = '\0';
    // The entry has no length of its own, so the size of the whole value field is passed as the
    // bound.
    SetParam(name, entry.szValue, static_cast<int32_t>(sizeof(entry.szValue)));
  }
  return 0;
}

// Adds one named block to the save structure. Only the pointer is stored, so `data` must stay
// alive and unchanged until the host has read the blocks.
int32_t COvAlgModuleBase::AppendBlock(SAVE_MODULE_DATA_PARAM* save, const char* name, void* data,
                                      uint32_t len) {
  if (save->nDataNum < 0 || save->nDataNum >= OV_MODULE_DATA_BLOCK_MAX) return MODU_ERR_BUFFER;
  OvModuleDataBlock& b = save->stData[save->nDataNum];
  memset(&b, 0, sizeof(b));
  // Copying one byte less than the field after the memset keeps the name terminated, even when a
  // long name is cut.
  strncpy(b.szName, name, sizeof(b.szName) - 1);
  b.pData = data;
  b.nDataLen = len;
  ++save->nDataNum;
  return 0;
}

// Saves the shapes in the initial pose, straight from the members. GetParam would move them to the
// run pose, which would not match the "FixtureInfo" text, as that gives the initial pose. The
// blocks point into the member message buffers, so a GetParam call for either message before the
// host has read them would rewrite their content.
int32_t COvAlgModuleBase::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  if (save == nullptr) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::SaveModuleData", "SaveModuleData",
                  MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // The base class fills its part first; the blocks below are added at whatever nDataNum holds
  // after that.
  CAbstractUserModule::SaveModuleData(save);
  save->bHasData = 1;
  GenerateMultipleROIMsg(&m_stRoiInfo, m_byRoiTypeMsg, MODU_ROI_MSG_CAPACITY, &m_nRoiTypeLen);
  AppendBlock(save, "RoiType", m_byRoiTypeMsg, m_nRoiTypeLen);
  GeneratePlygonShieldMsg(&m_stShield, m_byExternRoiTypeMsg, MODU_SHIELD_MSG_CAPACITY,
                          &m_nExternRoiTypeLen);
  AppendBlock(save, "ExternRoiType", m_byExternRoiTypeMsg, m_nExternRoiTypeLen);
  return 0;
}

// Restores parameters first and then the two binary blocks, ignoring the status of each so that
// one bad block does not stop the other.
int32_t COvAlgModuleBase::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  if (load == nullptr) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::LoadModuleData", "LoadModuleData",
                  MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // The order matters: a "FixtureInfo" entry makes both fixtures equal, so the shape blocks that
  // follow are stored exactly as saved. With differing fixtures SetRoiMessage would move the other
  // set while loading.
  SetAllParamList(&load->stParamList);
  if (load->bHasData != 1) return 0;
  // Keeps the loop within stData; a negative count simply loads no blocks.
  const int32_t n = load->nDataNum > OV_MODULE_DATA_BLOCK_MAX ? OV_MODULE_DATA_BLOCK_MAX
                                                              : load->nDataNum;
  for (int32_t k = 0; k < n; ++k) {
    const OvModuleDataBlock& b = load->stData[k];
    if (b.pData == nullptr) continue;
    // SetParam takes a signed length, and a larger unsigned value would turn negative in the cast.
    const int32_t len = b.nDataLen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(b.nDataLen);
    // Comparing at most the size of the field means that a name without a terminator is not read
    // past its end.
    if (strncmp(b.szName, "RoiType", sizeof(b.szName)) == 0)
      SetParam("RoiType", static_cast<const char*>(b.pData), len);
    else if (strncmp(b.szName, "ExternRoiType", sizeof(b.szName)) == 0)
      SetParam("ExternRoiType", static_cast<const char*>(b.pData), len);
  }
  return 0;
}
