// The ROI mask: 255 inside the fixed ROI, 0 outside and inside every fixed
// shield. Boxes and polygons by the own scan-line fill, annuli by the
// pre-processing library's region mask; redrawn only when something changed.
#include <math.h>
#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/mask_scanline.h"

namespace {

// Builds and caches the 8-bit mask of a run. GenerateMaskImage decides whether the cached plane is
// stale and passes the shape to one of two builders, one using the scan-line fill and one a
// library instance kept in the mask state. Both share the same outline: skip the mask where a
// rectangle will do, reallocate on a size change, redraw if needed, then cut the shields. The
// size, the last drawn kind and m_bRoiChanged together tell whether old pixels may be reused.
constexpr float kUprightAngle = 1.1920929e-7f;

// An upright box without shields needs no mask: the module uses the rectangle.
bool shortcut(const ZRKPREPRO_SHAPE& shape, const AlgShieldSet& shields, bool off) {
  // The builders then return 0 with *ready still 0, which means "no mask needed" and not a
  // failure. A single shield is enough to require a mask, because a rectangle cannot express the
  // hole.
  return !off && shape.kind == ZRKPREPRO_SHAPE_ROTATED_BOX &&
         fabsf(shape.param.rbox.angle) < kUprightAngle && shields.nCount == 0;
}

bool size_differs(const AlgMaskState& m, ZRK_SIZE size) {
  return m.stMask.width != size.width || m.stMask.height != size.height;
}

int32_t reallocate(AlgMaskState* m, ZRK_SIZE size, bool clear) {
  // The old plane is freed and the record cleared before the new allocation. If that fails, no
  // stale pointer remains, and the zero size makes the next call with a real size try again.
  AlgCommon_MemFree(m->stMask.plane[0]);
  m->stMask = ZRK_IMAGE{};
  // The product is taken in 64 bits: 70000 x 70000 is 4.9e9, which does not fit in 32.
  const uint64_t bytes = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
  uint8_t* p = static_cast<uint8_t*>(AlgCommon_MemMalloc(bytes, ZRK_MEM_ALIGN));
  if (p == nullptr) return HEAVY_ERR_MASK_ALLOC;
  if (clear) memset(p, 0, static_cast<size_t>(bytes));
  m->stMask.format = ZRK_IMG_MONO8;
  m->stMask.width = size.width;
  m->stMask.height = size.height;
  // Rows are packed without padding, so the plane holds exactly width x height bytes, the amount
  // MaskImage_Build clears.
  m->stMask.pitch[0] = size.width;
  m->stMask.plane[0] = p;
  return 0;
}

void cut_shields(const AlgShieldSet& shields, AlgMaskState* m, ZRK_SIZE size) {
  // Cutting only turns pixels to 0. A shield that moved or was removed therefore needs a full
  // redraw to bring back the pixels under its old place.
  MaskImage_FillPolygonsF(shields.stFixed, shields.nCount, m->stMask.plane[0], size, 0);
}

}  // namespace

int32_t Prepro_CreateInstance(ZRK_SIZE size, ZRK_MEM_TAB table[ZRK_MEM_TAB_COUNT], uint32_t kind,
                              ZRKPREPRO_HANDLE** handle) {
  if (size.width < 0 || size.height < 0 || table == nullptr || handle == nullptr)
    return HEAVY_ERR_ARG;
  ZRKPREPRO_CREATE_PARAM param{};
  param.max_w = size.width;
  param.max_h = size.height;
  param.flags = ZRKPREPRO_FLAG_ROI_MASK;
  param.size2_w = size.width;
  param.size2_h = size.height;
  switch (kind) {
    case ZRKPREPRO_SHAPE_ROTATED_BOX:
    case ZRKPREPRO_SHAPE_SECTOR:
    case ZRKPREPRO_SHAPE_POLYGON:
      // The kind is checked before it is used as a shift count; kind k sets bit k alone, so the
      // instance is sized for one shape kind.
      param.shape_mask = 1u << kind;
      break;
    default:
      return HEAVY_ERR_ROI_MODE;
  }
  // Operation 17 never uses a pool: one thread, so no idle workers are started.
  param.threads = 1;
  param.pool = nullptr;
  *handle = nullptr;
  // The order is fixed: the size query fills the table, the allocator provides its blocks, and the
  // create call builds the instance from them. After a failure the blocks stay in the caller's
  // table, and the caller must free them.
  if (int32_t s = ZRKPREPRO_GetMemSize(&param, table)) return s;
  if (int32_t s = AlgCommon_AllocMemTabV3(table, ZRK_MEM_TAB_COUNT)) return s;
  return ZRKPREPRO_Create(&param, table, handle);
}

int32_t Prepro_DrawRoiMask(ZRKPREPRO_HANDLE* handle, ZRKPREPRO_SHAPE_IN* record) {
  // The same record serves as input and output of the operation.
  return ZRKPREPRO_Process(handle, ZRKPREPRO_OP_DRAW_ROI_MASK, record, sizeof(*record), record,
                           sizeof(*record));
}

int32_t Prepro_DestroyInstance(ZRKPREPRO_HANDLE* handle) { return ZRKPREPRO_Destroy(handle); }

int32_t MaskImage_Build(const ZRKPREPRO_SHAPE* shape, ZRK_SIZE size, AlgMaskState* mask,
                        int32_t* ready, const AlgShieldSet* shields, bool shortcutOff,
                        bool redraw) {
  if (shape == nullptr || mask == nullptr || ready == nullptr || shields == nullptr)
    return HEAVY_ERR_ARG;
  *ready = 0;
  if (shortcut(*shape, *shields, shortcutOff)) return 0;
  bool fresh = false;
  if (size_differs(*mask, size)) {
    if (int32_t s = reallocate(mask, size, true)) return s;
    fresh = true;
  }
  // If kind, size and shape are unchanged, the old pixels are kept and just the shields are cut
  // again.
  if (mask->nLastKind != shape->kind || fresh || redraw) {
    uint8_t* plane = mask->stMask.plane[0];
    memset(plane, 0, static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
    if (shape->kind == ZRKPREPRO_SHAPE_ROTATED_BOX) {
      RoiBox box;
      // The bytes are copied as they are, so RoiBox and the shape's rbox must keep the same field
      // order.
      memcpy(&box, &shape->param.rbox, sizeof(box));
      RoiBox_ToPolygon(&box, plane, size, 255);
    } else if (shape->kind == ZRKPREPRO_SHAPE_POLYGON) {
      const ZRK_ROI_POLYGON_PARAM polygon = {shape->param.polygon.count,
                                             const_cast<ZRK_POINT*>(shape->param.polygon.points)};
      MaskImage_FillPolygonsI(&polygon, 1, plane, size, 255);
    }
    mask->nLastKind = shape->kind;
  }
  cut_shields(*shields, mask, size);
  *ready = 1;
  return 0;
}

int32_t MaskImage_BuildByPrepro(const ZRKPREPRO_SHAPE* shape, ZRK_SIZE size, AlgMaskState* mask,
                                int32_t* ready, const AlgShieldSet* shields, bool shortcutOff,
                                bool redraw) {
  if (shape == nullptr || mask == nullptr || ready == nullptr || shields == nullptr)
    return HEAVY_ERR_ARG;
  *ready = 0;
  if (shortcut(*shape, *shields, shortcutOff)) return 0;
  bool fresh = false;
  // An instance is created for one size and one kind, so a change of either rebuilds it together
  // with the plane.
  if (size_differs(*mask, size) || mask->nLastKind != shape->kind) {
    // The instance was created from the memory blocks in stMemTab, so it must be destroyed before
    // they are freed.
    if (mask->hPrepro != nullptr) Prepro_DestroyInstance(mask->hPrepro);
    mask->hPrepro = nullptr;
    AlgCommon_FreeMemTabV3(mask->stMemTab, ZRK_MEM_TAB_COUNT);
    // Cleared before the steps that can fail and set again once a handle exists, so a
    // half-finished rebuild does not pass for a usable one.
    mask->nLastKind = 0;
    if (int32_t s = reallocate(mask, size, false)) return s;
    if (int32_t s = Prepro_CreateInstance(size, mask->stMemTab, shape->kind, &mask->hPrepro))
      return s;
    if (mask->hPrepro == nullptr) return 0;
    mask->nLastKind = shape->kind;
    fresh = true;
  }
  int32_t status = 0;
  if (fresh || redraw) {
    ZRKPREPRO_SHAPE_IN record;
    record.image = &mask->stMask;
    record.shape = *shape;
    status = Prepro_DrawRoiMask(mask->hPrepro, &record);
    if (status != 0) {
      // The buffer was not drawn: the next run must not take it as a mask.
      mask->nLastKind = 0;
      return status;
    }
  }
  cut_shields(*shields, mask, size);
  *ready = 1;
  return status;
}

void CKORTAlgorithmBaseModu::CheckRoiChanged(const ZRKPREPRO_SHAPE* stored,
                                             const ZRKPREPRO_SHAPE* shape) {
  // Changes are only ever added to m_bRoiChanged here, so a change noted earlier, such as by
  // SetParam, survives an equal comparison. GenerateMaskImage clears the flag.
  if (stored->kind != shape->kind) {
    m_bRoiChanged = true;
    return;
  }
  // Compares the first n floats of the two parameter blocks. The negated equality makes a NaN
  // count as a change, which a plain equality test for "same" must not hide.
  auto floats_differ = [&](int n) {
    float a[6], b[6];
    memcpy(a, stored->param.raw, sizeof(a));
    memcpy(b, shape->param.raw, sizeof(b));
    for (int i = 0; i < n; ++i)
      if (!(a[i] == b[i])) return true;
    return false;
  };
  bool changed = false;
  switch (shape->kind) {
    case ZRKPREPRO_SHAPE_BOX:
    case ZRKPREPRO_SHAPE_ROTATED_BOX: changed = floats_differ(5); break;
    case ZRKPREPRO_SHAPE_CIRCLE: changed = floats_differ(3); break;
    case ZRKPREPRO_SHAPE_SECTOR: changed = floats_differ(6); break;
    case ZRKPREPRO_SHAPE_POLYGON: {
      const auto& a = stored->param.polygon;
      const auto& b = shape->param.polygon;
      changed = a.count != b.count;
      // Stops at the first differing point. With equal counts and a null point array on either
      // side, the polygons count as unchanged.
      for (int32_t i = 0; !changed && i < b.count && a.points && b.points; ++i)
        changed = a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y;
      break;
    }
    default: break;
  }
  if (changed) m_bRoiChanged = true;
}

int32_t CKORTAlgorithmBaseModu::GenerateMaskImage(const ZRKPREPRO_SHAPE* shape,
                                                  _ALGORITHM_BASE_MODU_INPUT* input,
                                                  int32_t mode) {
  if (shape == nullptr || input == nullptr) return HEAVY_ERR_ARG;
  input->nMaskValid = 0;
  // Leaving before the change check keeps m_bRoiChanged set, so a change made while the mask is
  // off is still drawn once it is enabled.
  if (!m_bMaskEnable) return 0;
  CheckRoiChanged(&m_stFixedShape, shape);
  // An ROI from the input (status 2) or a fixture status of 1 can move the shape between runs, so
  // these cases redraw without relying on the comparison.
  const bool redraw = m_bRoiChanged || m_nFixtureStatus == 1 || input->nROIInputStatus == 2 ||
                      input->nAnnulusInputStatus == 2;
  if (redraw) m_bRoiChanged = false;
  const ZRK_SIZE size = {input->nImageWidth, input->nImageHeight};
  int32_t ready = 0, status = 0;
  if (mode == HEAVY_MODE_ANNULUS || mode == HEAVY_MODE_BOX_RING)
    status = MaskImage_BuildByPrepro(shape, size, &m_stMask, &ready, &m_stShields, false, redraw);
  else
    status = MaskImage_Build(shape, size, &m_stMask, &ready, &m_stShields, false, redraw);
  if (status != 0) return status;
  if (ready != 0) {
    // Copies the image record, not the pixels: the plane still belongs to m_stMask and changes
    // with the next build.
    input->stMaskImage = m_stMask.stMask;
    input->nMaskValid = 1;
  }
  return 0;
}
