// Module base: the run's ROIs as shapes, their position fix, the shield
// mask and the base outputs.
#include <string.h>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

using namespace Tessaly;

namespace {

// The status leaves as a plain int32_t, and the calls run inside ModuleCatch blocks, so one
// failure deep in a helper lambda ends the whole block.
void throw_if(int32_t status) {
  if (status != 0) throw status;
}

void set_rectangle(ITQLRectangle* r, const RoiBox& b) {
  r->SetCenterX(b.fCenterX);
  r->SetCenterY(b.fCenterY);
  r->SetWidth(b.fWidth);
  r->SetHeight(b.fHeight);
  r->SetAngle(b.fAngle);
}

// Copies values rather than the pointer, so the module's own reused shape holds the result and the
// fix tool keeps its shape.
void copy_rectangle(ITQLRectangle* to, ITQLRectangle* from) {
  set_rectangle(to, {from->GetCenterX(), from->GetCenterY(), from->GetWidth(), from->GetHeight(),
                     from->GetAngle()});
}

// The sector keeps inner <= outer: the radius set first is the one that
// keeps the pair ordered against the current inner radius.
void set_radii(ITQLAnnularSector* s, float inner, float outer) {
  // From radii 10 and 20 to 30 and 40, 40 exceeds the old inner 10, so outer goes first. From 10
  // and 20 down to 2 and 5, 5 does not, so inner goes first; setting outer to 5 would put it below
  // 10.
  if (outer > s->GetInnerRadius()) {
    s->SetOuterRadius(outer);
    s->SetInnerRadius(inner);
  } else {
    s->SetInnerRadius(inner);
    s->SetOuterRadius(outer);
  }
}

// The sixth value must be an extent here, as annulus_to_pixels makes it, not the stored end angle.
void set_sector(ITQLAnnularSector* s, const RoiAnnulus& a) {
  s->SetCenter({a.fCenterX, a.fCenterY});
  set_radii(s, a.fInnerRadius, a.fOuterRadius);
  s->SetStartAngle(a.fStartAngle);
  s->SetAngleExtend(a.fAngleOrExtent);
}

void copy_sector(ITQLAnnularSector* to, ITQLAnnularSector* from) {
  TQLPoint c;
  from->GetCenter(&c);
  set_sector(to, {c.x, c.y, from->GetInnerRadius(), from->GetOuterRadius(),
                  from->GetStartAngle(), from->GetAngleExtend()});
}

void set_polygon(ITQLPolygon* p, const RoiPolygon& poly) {
  // Shapes are reused between runs, so the old vertices must go before the new ones are added.
  p->ClearVertex();
  for (uint32_t k = 0; k < poly.nPointNum && k < MODU_MAX_POLYGON_POINTS; ++k)
    p->AddVertex(poly.stPoint[k].fX, poly.stPoint[k].fY, -1);
}

// The two polygons must be different objects: the target is emptied before the source's vertices
// are counted.
void copy_polygon(ITQLPolygon* to, ITQLPolygon* from) {
  to->ClearVertex();
  const int32_t n = from->GetVertexNum();
  for (int32_t k = 0; k < n; ++k) {
    float x = 0, y = 0;
    from->GetVertex(k, &x, &y);
    to->AddVertex(x, y, -1);
  }
}

// Runs the tool on one shape with the poses set by InitPosFixInstance. The type check makes the
// casts in fix_back valid, and the int32_t cast gives the exception the same type as throw_if
// uses.
ITQLShape* fix_shape(ITQLPositionFixTool* tool, ITQLShape* s) {
  tool->GetParam()->SetInputShape(s);
  tool->Process();
  ITQLShape* f = tool->GetResult()->GetFixedShape();
  if (f == nullptr || f->GetShapeType() != s->GetShapeType())
    throw static_cast<int32_t>(MODU_ERR_ROI_KIND);
  return f;
}

TQLFixPose to_pose(const FixtureRecord& f) {
  TQLFixPose p{};
  p.x = f.fPointX;
  p.y = f.fPointY;
  p.angle = f.fAngle;
  p.scale_x = f.fScaleX;
  p.scale_y = f.fScaleY;
  return p;
}

FixtureRecord five_values(const FixtureRecord& f) {
  FixtureRecord r{};
  r.fPointX = f.fPointX;
  r.fPointY = f.fPointY;
  r.fAngle = f.fAngle;
  r.fScaleX = f.fScaleX;
  r.fScaleY = f.fScaleY;
  return r;
}

}  // namespace

// Works in a fixed order: wrap the image, build ROI shapes, build shield shapes, move both by the
// fixture, then make the mask from the moved shapes. GetProcessInput must have run first in the
// same run, because the shield pixels come from the member it fills, not from p.
int32_t COvAlgModuleBase::ProcessFix(ModuProcessInput* p, ModuInput* m) {
  static const char* const kMethod = "COvAlgModuleBase::ProcessFix";
  if (p == nullptr || m == nullptr) return MODU_ERR_ARG;
  if (m_pImage == nullptr) {
    const int32_t s = CreateImageInstance(&m_pImage);
    if (s != 0 || m_pImage == nullptr) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "CreateImageInstance", s);
      // The pointer is put back to null so the next run tries again.
      m_pImage = nullptr;
      return s != 0 ? s : MODU_ERR_GENERAL;
    }
  }
  const int32_t mode = p->nRoiMode;
  // Lists longer than the shape tables are refused rather than written past them.
  if (p->vtBox.size() > MODU_MAX_ROI || p->vtAnnulus.size() > MODU_MAX_ROI ||
      p->vtPolygon.size() > MODU_MAX_ROI ||
      p->vtLineCaliperBox.size() > MODU_MAX_CALIPER_BOXES ||
      p->vtCircleCaliperBox.size() > MODU_MAX_CALIPER_BOXES) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", MODU_ERR_NO_ROI);
    return MODU_ERR_NO_ROI;
  }

  // Shapes are made on first use and reused by later runs. A factory
  // failure is logged with the factory's name and leaves the block.
  auto made = [&](int32_t status, const void* shape, const char* factory) {
    // A factory that reports success but leaves a null shape counts as a failure, so the three
    // lambdas below do not hand back a null slot.
    if (status == 0 && shape == nullptr) status = MODU_ERR_GENERAL;
    if (status != 0) MODU_LOG_STEP(m_nModuleId, kMethod, factory, status);
    throw_if(status);
  };
  // The init value matters only for the factory call; set_rectangle then writes all five values.
  auto box_shape = [&](ITQLRectangle** slot, float init) {
    if (*slot == nullptr) {
      const int32_t st = CreateRectangleInstance(slot, init, init, init, init);
      made(st, *slot, "CreateRectangleInstance");
    }
    return *slot;
  };
  auto sector_shape = [&](ITQLAnnularSector** slot) {
    if (*slot == nullptr) {
      const int32_t st = CreateAnnularSectorInstance(slot);
      made(st, *slot, "CreateAnnularSectorInstance");
    }
    return *slot;
  };
  auto polygon_shape = [&](ITQLPolygon** slot) {
    if (*slot == nullptr) {
      const int32_t st = CreatePolygonInstance(slot);
      made(st, *slot, "CreatePolygonInstance");
    }
    return *slot;
  };

  int32_t status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    const ModuImageRecord& img = p->stImage;
    TQLImagePlaneTable table{};
    for (int k = 0; k < 4; ++k) {
      if (img.pPlane[k] == nullptr) continue;
      table.plane[k].data = img.pPlane[k];
      // The byte count uses the pitch, not the width, so row padding is included: 480 rows of
      // pitch 656 give 314880.
      table.plane[k].size = img.nHeight * img.nPitch[k];
      table.plane[k].capacity = table.plane[k].size;
      table.plane[k].pitch = img.nPitch[k];
    }
    m_pImage->WrapPlanes(static_cast<uint32_t>(img.nWidth), static_cast<uint32_t>(img.nHeight),
                         img.nFormat, &table);
    m->pImage = m_pImage;
    m->nImageFlag = p->nImageFlag;
    m->vtFixRoiShapeObj.clear();

    // Each kind has its own table and its own index from 0. Mixed mode runs this block and the
    // next two, so the list holds boxes, then annuli, then polygons, and ProcessOutput keeps that
    // order.
    if ((mode == MODU_ROI_WHOLE_IMAGE || mode == MODU_ROI_BOX || mode == MODU_ROI_MIXED))
      for (size_t i = 0; i < p->vtBox.size(); ++i) {
        ITQLRectangle* r = box_shape(&m_apRoiBoxShape[i], 1.0f);
        set_rectangle(r, p->vtBox[i]);
        m->vtFixRoiShapeObj.push_back(r);
      }
    if (mode == MODU_ROI_ANNULUS || mode == MODU_ROI_MIXED)
      for (size_t i = 0; i < p->vtAnnulus.size(); ++i) {
        ITQLAnnularSector* s = sector_shape(&m_apRoiAnnulusShape[i]);
        set_sector(s, p->vtAnnulus[i]);
        m->vtFixRoiShapeObj.push_back(s);
      }
    if (mode == MODU_ROI_POLYGON || mode == MODU_ROI_MIXED)
      for (size_t i = 0; i < p->vtPolygon.size(); ++i) {
        ITQLPolygon* s = polygon_shape(&m_apRoiPolygonShape[i]);
        set_polygon(s, p->vtPolygon[i]);
        m->vtFixRoiShapeObj.push_back(s);
      }
    if (mode == MODU_ROI_LINE_CALIPER) {
      // Both lists are needed: the small boxes fill the caliper shapes, and box 0 is the one
      // around the whole line.
      if (p->vtLineCaliperBox.empty() || p->vtBox.empty()) return MODU_ERR_NO_ROI;
      for (size_t i = 0; i < p->vtLineCaliperBox.size(); ++i) {
        ITQLRectangle* r = box_shape(&m_apCaliperShape[i], 0.0f);
        set_rectangle(r, p->vtLineCaliperBox[i]);
        m->vtLineCaliperShapeObj.push_back(r);
      }
      // The ROI list gets one shape in the caliper modes, which is why the fix step below takes
      // element 0 alone.
      ITQLRectangle* line = box_shape(&m_apRoiBoxShape[0], 1.0f);
      set_rectangle(line, p->vtBox[0]);
      m->vtFixRoiShapeObj.push_back(line);
    }
    if (mode == MODU_ROI_CIRCLE_CALIPER) {
      if (p->vtCircleCaliperBox.empty() || p->vtAnnulus.empty()) return MODU_ERR_NO_ROI;
      for (size_t i = 0; i < p->vtCircleCaliperBox.size(); ++i) {
        ITQLRectangle* r = box_shape(&m_apCaliperShape[i], 0.0f);
        set_rectangle(r, p->vtCircleCaliperBox[i]);
        m->vtCircleCaliperShapeObj.push_back(r);
      }
      ITQLAnnularSector* ring = sector_shape(&m_apRoiAnnulusShape[0]);
      const RoiAnnulus& a = p->vtAnnulus[0];
      // Emptying the ring first, inner before outer, keeps inner at or below outer through each
      // step, whatever radii the last run left; the outer radius can then grow before the inner
      // one.
      ring->SetInnerRadius(0);
      ring->SetOuterRadius(0);
      ring->SetCenter({a.fCenterX, a.fCenterY});
      ring->SetOuterRadius(a.fOuterRadius);
      ring->SetInnerRadius(a.fInnerRadius);
      ring->SetStartAngle(a.fStartAngle);
      ring->SetAngleExtend(a.fAngleOrExtent);
      m->vtFixRoiShapeObj.push_back(ring);
    }
    return 0;
  });
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", status);
    return status;
  }
  // A list mode with no entries, or a mode that matches none of the branches, ends here.
  if (m->vtFixRoiShapeObj.empty()) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", MODU_ERR_NO_ROI);
    return MODU_ERR_NO_ROI;
  }

  m->nRoiMode = mode;
  m->nRoiFlag = p->nRoiFlag;
  m->vtShieldShapeObj.clear();
  status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    for (int32_t k = 0; k < m_stShield.nPolygonNum && k < MODU_MAX_SHIELD; ++k) {
      ITQLPolygon* s = polygon_shape(&m_apShieldShape[k]);
      set_polygon(s, m_stShieldPixel[k]);
      m->vtShieldShapeObj.push_back(s);
    }
    return 0;
  });
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", status);
    return status;
  }

  // Equal poses mean no movement, so the tool is neither made nor run and the shapes stay as
  // built.
  if (p->nFixtureFlag == 1 && !FixtureEqual(p->stFixtureInit, p->stFixtureRun)) {
    status = InitPosFixInstance(p->stFixtureInit, p->stFixtureRun,
                                {p->stImage.nWidth, p->stImage.nHeight});
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "InitPosFixInstance", status);
      return status;
    }
    int32_t kindStatus = 0;
    // Copies the fixed shape back into s by its type; another type is noted
    // and the next shape is fixed.
    auto fix_back = [&](ITQLShape* s) {
      // f comes from the tool's result, so its values are copied into s before the next shape is
      // fixed. The pointers in the lists stay the same and only their contents move.
      ITQLShape* f = fix_shape(m_pPositionFixTool, s);
      switch (s->GetShapeType()) {
        case TQL_SHAPE_RECTANGLE:
          copy_rectangle(static_cast<ITQLRectangle*>(s), static_cast<ITQLRectangle*>(f));
          break;
        case TQL_SHAPE_ANNULAR_SECTOR:
          copy_sector(static_cast<ITQLAnnularSector*>(s), static_cast<ITQLAnnularSector*>(f));
          break;
        case TQL_SHAPE_POLYGON:
          copy_polygon(static_cast<ITQLPolygon*>(s), static_cast<ITQLPolygon*>(f));
          break;
        default:
          kindStatus = MODU_ERR_ROI_KIND;
      }
    };
    status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
      // The range covers modes 1 to 4, the single-kind lists; mixed is 7 and needs its own test.
      if ((mode >= MODU_ROI_WHOLE_IMAGE && mode <= MODU_ROI_POLYGON) || mode == MODU_ROI_MIXED) {
        for (ITQLShape* s : m->vtFixRoiShapeObj) fix_back(s);
      } else if (mode == MODU_ROI_LINE_CALIPER) {
        // The outline moves together with its caliper boxes, so ProcessOutput and the module see
        // the same pose for both.
        fix_back(m->vtFixRoiShapeObj[0]);
        for (ITQLShape* s : m->vtLineCaliperShapeObj) fix_back(s);
      } else if (mode == MODU_ROI_CIRCLE_CALIPER) {
        fix_back(m->vtFixRoiShapeObj[0]);
        for (ITQLShape* s : m->vtCircleCaliperShapeObj) fix_back(s);
      } else {
        return MODU_ERR_ROI_KIND;
      }
      return kindStatus;
    });
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", status);
      return status;
    }
    // The shields use the same poses as the ROI, so they keep their place relative to it.
    status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
      for (ITQLShape* s : m->vtShieldShapeObj) fix_back(s);
      return kindStatus;
    });
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessFix", status);
      return status;
    }
  }

  m->stFixtureInit = five_values(p->stFixtureInit);
  m->stFixtureRun = five_values(p->stFixtureRun);
  m->nFixtureFlag = p->nFixtureFlag;

  // When this is skipped, the mask fields keep the caller's values, which in a fresh ModuInput are
  // null and 0. Without shields no mask is made either, and flag 0 tells the module so.
  if (!m_bSkipMaskImage) {
    if (m->vtShieldShapeObj.empty()) {
      m->pMaskImage = nullptr;
      m->nMaskFlag = 0;
    } else {
      status = GenerateMaskImage(m, m->vtFixRoiShapeObj, m->vtShieldShapeObj);
      if (status != 0) {
        MODU_LOG_STEP(m_nModuleId, kMethod, "GenerateMaskImage", status);
        return status;
      }
    }
  }
  return 0;
}

// The tool is made once and kept, but the poses and image size are set on each call, since they
// belong to the run. fix_shape relies on this having succeeded.
int32_t COvAlgModuleBase::InitPosFixInstance(const FixtureRecord& init, const FixtureRecord& run,
                                             TQLSize size) {
  static const char* const kMethod = "COvAlgModuleBase::InitPosFixInstance";
  if (m_pPositionFixTool == nullptr) {
    const int32_t s = CreatePositionFixToolInstance(&m_pPositionFixTool);
    if (s != 0 || m_pPositionFixTool == nullptr) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "CreatePositionFixToolInstance", s);
      m_pPositionFixTool = nullptr;
      return s != 0 ? s : MODU_ERR_GENERAL;
    }
  }
  const int32_t status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    ITQLPositionFixParam* param = m_pPositionFixTool->GetParam();
    param->SetInitPose(to_pose(init));
    param->SetRunPose(to_pose(run));
    param->SetFixMode(TQL_FIX_MODE_SIMILARITY);
    param->SetImageSize(size);
    return 0;
  });
  if (status != 0) MODU_LOG_STEP(m_nModuleId, kMethod, "InitPosFixInstance", status);
  return status;
}

int32_t COvAlgModuleBase::GenerateMaskImage(ModuInput* m, std::vector<ITQLShape*> roiShapes,
                                            std::vector<ITQLShape*> shieldShapes) {
  static const char* const kMethod = "COvAlgModuleBase::GenerateMaskImage";
  if (m == nullptr) return MODU_ERR_ARG;
  if (m_pMaskTool == nullptr) {
    const int32_t s = CreatePreproMaskToolInstance(&m_pMaskTool);
    if (s != 0 || m_pMaskTool == nullptr) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "CreatePreproMaskToolInstance", s);
      m_pMaskTool = nullptr;
      return s != 0 ? s : MODU_ERR_GENERAL;
    }
  }
  const int32_t status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    // The tool is reused, so the last run's shapes must be cleared before this run's are added;
    // otherwise old ROIs and shields would still count.
    m_pMaskTool->ClearShape();
    for (ITQLShape* s : roiShapes) m_pMaskTool->AddShape(s, true);
    for (ITQLShape* s : shieldShapes) m_pMaskTool->AddShape(s, false);
    m_pMaskTool->SetInputImage(m->pImage);
    m_pMaskTool->GenerateMask();
    m->pMaskImage = m_pMaskTool->GetMaskImage();
    return 0;
  });
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "GenerateMaskImage", status);
    return status;
  }
  // Set after the block has succeeded, so a flag of 1 comes with a mask from this run.
  m->nMaskFlag = 1;
  return 0;
}

// Writes five box values per shape and six more per sector. After the loop stOutputBox holds the
// box of the last shape, since each shape overwrites it.
int32_t COvAlgModuleBase::ProcessOutput(void* hOutput, ModuInput* m) {
  static const char* const kMethod = "COvAlgModuleBase::ProcessOutput";
  if (hOutput == nullptr || m == nullptr) return MODU_ERR_ARG;
  if (m->vtFixRoiShapeObj.empty()) return 0;
  return ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    static const char* const kBox[5] = {"DetectCenterX", "DetectCenterY", "DetectWidth",
                                        "DetectHeight", "DetectAngle"};
    static const char* const kSector[6] = {
        "DetectAnnulusCenterX",     "DetectAnnulusCenterY",    "DetectAnnulusInnerRadius",
        "DetectAnnulusOuterRadius", "DetectAnnulusStartAngle", "DetectAnnulusAngleExtend"};
    // Two counters, because sectors are numbered among themselves: for box, sector, box the box
    // values use 0, 1 and 2, and the sector values use 0.
    int32_t boxIndex = 0, sectorIndex = 0;
    for (ITQLShape* s : m->vtFixRoiShapeObj) {
      float sector[6];
      bool isSector = false;
      float* box = m->stOutputBox;
      switch (s->GetShapeType()) {
        case TQL_SHAPE_RECTANGLE: {
          ITQLRectangle* r = static_cast<ITQLRectangle*>(s);
          box[0] = r->GetCenterX();
          box[1] = r->GetCenterY();
          box[2] = r->GetWidth();
          box[3] = r->GetHeight();
          box[4] = r->GetAngle();
          break;
        }
        case TQL_SHAPE_ANNULAR_SECTOR: {
          ITQLAnnularSector* a = static_cast<ITQLAnnularSector*>(s);
          TQLPoint c;
          a->GetCenter(&c);
          const float inner = a->GetInnerRadius(), outer = a->GetOuterRadius();
          // The box is that of the full outer circle, whatever the sweep: radii 20 and 50 give 100
          // by 100, even for a short arc.
          const float r = outer > inner ? outer : inner;
          box[0] = c.x;
          box[1] = c.y;
          box[2] = 2 * r;
          box[3] = 2 * r;
          box[4] = 0;
          sector[0] = c.x;
          sector[1] = c.y;
          sector[2] = inner;
          sector[3] = outer;
          sector[4] = a->GetStartAngle();
          sector[5] = a->GetAngleExtend();
          isSector = true;
          break;
        }
        case TQL_SHAPE_POLYGON: {
          // Minima and maxima start at the first vertex, so boxes with
          // negative coordinates come out right.
          ITQLPolygon* poly = static_cast<ITQLPolygon*>(s);
          const int32_t n = poly->GetVertexNum();
          float minX = 0, minY = 0, maxX = 0, maxY = 0;
          // Vertices (10, 20), (30, 60) and (10, 60) give centre 20, 40 and size 20 by 40. With no
          // vertices the zeros above remain and the box is all zero.
          for (int32_t k = 0; k < n; ++k) {
            float x = 0, y = 0;
            poly->GetVertex(k, &x, &y);
            if (k == 0 || x < minX) minX = x;
            if (k == 0 || x > maxX) maxX = x;
            if (k == 0 || y < minY) minY = y;
            if (k == 0 || y > maxY) maxY = y;
          }
          box[0] = (minX + maxX) / 2;
          box[1] = (minY + maxY) / 2;
          box[2] = maxX - minX;
          box[3] = maxY - minY;
          box[4] = 0;
          break;
        }
        default:
          return MODU_ERR_ROI_KIND;
      }
      // The first failing write ends the whole method; scalars written before it are not taken
      // back.
      for (int k = 0; k < 5; ++k)
        if (int32_t st = OvModule_OutputScalar_32f(hOutput, box[k], kBox[k], boxIndex)) return st;
      if (isSector) {
        for (int k = 0; k < 6; ++k)
          if (int32_t st = OvModule_OutputScalar_32f(hOutput, sector[k], kSector[k], sectorIndex))
            return st;
        ++sectorIndex;
      }
      ++boxIndex;
    }
    return 0;
  });
}

// Each pointer is nulled after release, so a second call does nothing and a later run can make the
// objects again. The tools go first because they were handed the image and shapes.
void COvAlgModuleBase::DestroyInstances() {
  if (m_pMaskTool != nullptr) DestroyPreproMaskToolInstance(m_pMaskTool);
  m_pMaskTool = nullptr;
  if (m_pPositionFixTool != nullptr) DestroyPositionFixToolInstance(m_pPositionFixTool);
  m_pPositionFixTool = nullptr;
  if (m_pImage != nullptr) DestroyImageInstance(m_pImage);
  m_pImage = nullptr;
  // Takes the array by reference as auto, since the tables differ in shape type and length; slots
  // that no run has used are still null.
  auto destroy = [](auto& table) {
    for (auto& s : table) {
      if (s != nullptr) DestroyShapeInstance(s);
      s = nullptr;
    }
  };
  destroy(m_apRoiBoxShape);
  destroy(m_apRoiAnnulusShape);
  destroy(m_apRoiPolygonShape);
  destroy(m_apShieldShape);
  destroy(m_apCaliperShape);
}
