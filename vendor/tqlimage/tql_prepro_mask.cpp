// Mask tool on the pre-processing library's region rasterisers: each shape
// is drawn alone into a scratch plane, regions are joined into the mask and
// shields cut out of it.
#include "vendor/tqlimage/tql_prepro_mask.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "imaging/prepro/zrkprepro_shape.h"

namespace Tessaly {
namespace {

void require(bool ok, int32_t status) {
  if (!ok) throw static_cast<int32_t>(status);
}

void check(int32_t status) { require(status == 0, status); }

constexpr float kDegToRad = static_cast<float>(M_PI / 180.0);

struct ShapeDeleter {
  void operator()(ITQLShape* s) const { DestroyShapeInstance(s); }
};
using ShapePtr = std::unique_ptr<ITQLShape, ShapeDeleter>;

struct ImageDeleter {
  void operator()(ITQLImage* i) const { DestroyImageInstance(i); }
};

int32_t round_px(float v) { return static_cast<int32_t>(floorf(v + 0.5f)); }

// The region record of one shape; polygon points go to `points`.
ZRKPREPRO_SHAPE region_of(ITQLShape* shape, std::vector<ZRK_POINT>* points) {
  ZRKPREPRO_SHAPE r{};
  switch (shape->GetShapeType()) {
    case TQL_SHAPE_RECTANGLE: {
      ITQLRectangle* s = static_cast<ITQLRectangle*>(shape);
      r.kind = ZRKPREPRO_SHAPE_ROTATED_BOX;
      r.param.rbox.cx = s->GetCenterX();
      r.param.rbox.cy = s->GetCenterY();
      r.param.rbox.width = s->GetWidth();
      r.param.rbox.height = s->GetHeight();
      r.param.rbox.angle = s->GetAngle() * kDegToRad;
      break;
    }
    case TQL_SHAPE_ANNULAR_SECTOR: {
      ITQLAnnularSector* s = static_cast<ITQLAnnularSector*>(shape);
      TQLPoint c{};
      s->GetCenter(&c);
      float start = s->GetStartAngle(), extent = s->GetAngleExtend();
      if (extent < 0) start += extent, extent = -extent;
      r.kind = ZRKPREPRO_SHAPE_SECTOR;
      r.param.sector.cx = c.x;
      r.param.sector.cy = c.y;
      r.param.sector.r_inner = s->GetInnerRadius();
      r.param.sector.r_outer = s->GetOuterRadius();
      r.param.sector.start = start * kDegToRad;
      r.param.sector.range = extent * kDegToRad;
      break;
    }
    case TQL_SHAPE_POLYGON: {
      ITQLPolygon* s = static_cast<ITQLPolygon*>(shape);
      const int32_t n = s->GetVertexNum();
      require(n >= 1 && n <= TQL_MASK_MAX_POLYGON_POINTS, TQL_COMPANION_ERR_RANGE);
      points->resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        float x, y;
        s->GetVertex(i, &x, &y);
        (*points)[static_cast<size_t>(i)] = ZRK_POINT{round_px(x), round_px(y)};
      }
      r.kind = ZRKPREPRO_SHAPE_POLYGON;
      r.param.polygon.count = n;
      r.param.polygon.points = points->data();
      break;
    }
    default:
      throw static_cast<int32_t>(TQL_COMPANION_ERR_UNSUPPORTED);
  }
  return r;
}

class MaskTool final : public ITQLPreproMaskTool {
 public:
  void SetInputImage(ITQLImage* image) override { input_ = image; }

  ITQLImage* GetMaskImage() override { return mask_.get(); }

  void GenerateMask() override {
    require(input_ != nullptr, TQL_COMPANION_ERR_PRECONDITION);
    const uint32_t w = input_->GetWidth(), h = input_->GetHeight();
    require(w >= 1 && h >= 1 && w <= zrkprepro::kMaskMaxSide && h <= zrkprepro::kMaskMaxSide,
            TQL_COMPANION_ERR_PRECONDITION);
    const ZRK_SIZE size{static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (!mask_) {
      ITQLImage* m = nullptr;
      check(CreateImageInstance(&m));
      mask_.reset(m);
    }
    mask_->Reinit(w, h, TQL_PIXEL_MONO8);
    const TQLImagePlane* plane = mask_->GetImageData(0);
    require(plane != nullptr, TQL_COMPANION_ERR_NOMEM);
    uint8_t* out = static_cast<uint8_t*>(plane->data);
    const size_t n = static_cast<size_t>(w) * h;

    bool any_roi = false;
    for (const auto& s : shapes_) any_roi = any_roi || s.second;
    memset(out, any_roi ? 0 : 255, n);

    uint64_t scratch_bytes = 0;
    check(zrkprepro::zrkprepro_shape_scratch_size_all(size, &scratch_bytes));
    try {
      scratch_.resize(static_cast<size_t>(scratch_bytes) + kScratchAlign);
      layer_.resize(n);
    } catch (const std::bad_alloc&) {
      throw static_cast<int32_t>(TQL_COMPANION_ERR_NOMEM);
    }
    // Regions first, then shields, so a shield always wins.
    for (bool roi : {true, false}) {
      for (const auto& s : shapes_) {
        if (s.second != roi) continue;
        std::vector<ZRK_POINT> points;
        const ZRKPREPRO_SHAPE region = region_of(s.first.get(), &points);
        uint32_t crossing = 0;
        check(zrkprepro::zrkprepro_draw_shape(&region, layer_.data(), size.width, size,
                                              &crossing, aligned_scratch()));
        require(crossing == 0, TQL_COMPANION_ERR_ARG);
        for (size_t i = 0; i < n; ++i)
          if (layer_[i]) out[i] = roi ? 255 : 0;
      }
    }
  }

  void AddShape(ITQLShape* shape, bool roi) override {
    require(shape != nullptr, TQL_COMPANION_ERR_ARG);
    ShapePtr copy(shape->Clone());
    require(copy != nullptr, TQL_COMPANION_ERR_NOMEM);
    shapes_.emplace_back(std::move(copy), roi);
  }

  void ClearShape() override { shapes_.clear(); }

 private:
  // The rasterisers carve their scratch like a granted block: 128-aligned.
  static constexpr size_t kScratchAlign = 128;
  void* aligned_scratch() {
    const uintptr_t p = reinterpret_cast<uintptr_t>(scratch_.data());
    return reinterpret_cast<void*>((p + kScratchAlign - 1) & ~uintptr_t(kScratchAlign - 1));
  }

  ITQLImage* input_ = nullptr;
  std::unique_ptr<ITQLImage, ImageDeleter> mask_;
  std::vector<std::pair<ShapePtr, bool>> shapes_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> layer_;
};

}  // namespace
}  // namespace Tessaly

using namespace Tessaly;

extern "C" {

int32_t CreatePreproMaskToolInstance(ITQLPreproMaskTool** tool) {
  if (tool == nullptr) return TQL_COMPANION_ERR_ARG;
  ITQLPreproMaskTool* t = new (std::nothrow) MaskTool;
  if (t == nullptr) return TQL_COMPANION_ERR_NOMEM;
  *tool = t;
  return 0;
}

int32_t DestroyPreproMaskToolInstance(ITQLPreproMaskTool* tool) {
  delete tool;
  return 0;
}

}  // extern "C"
