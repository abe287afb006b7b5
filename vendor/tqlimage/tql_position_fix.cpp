// Position-fix tool on the alignment library: rectangles through its
// rectangle key, annular sectors through its sector key, polygons and
// point sets through its point-list key, in the tool's fix mode.
#include "vendor/tqlimage/tql_position_fix.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "imaging/align/zrkalign.h"
#include "support/zrk_memtab.h"

namespace Tessaly {
namespace {

void require(bool ok, int32_t status) {
  if (!ok) throw static_cast<int32_t>(status);
}

void check(int32_t status) { require(status == 0, status); }

// Folds an angle in degrees into [-180, 180].
float fold(float a) {
  const float r = fmodf(a, 360.0f);
  return r > 180.0f ? r - 360.0f : r < -180.0f ? r + 360.0f : r;
}

ZRKALIGN_POSE to_align(const TQLFixPose& p) {
  ZRKALIGN_POSE q{};
  q.x = p.x;
  q.y = p.y;
  q.angle = p.angle;
  q.scale_x = p.scale_x;
  q.scale_y = p.scale_y;
  return q;
}

class Param final : public ITQLPositionFixParam {
 public:
  void SetImageSize(TQLSize size) override { size_ = size; }
  void SetInitPose(const TQLFixPose& pose) override { init_ = pose; }
  void SetRunPose(const TQLFixPose& pose) override { run_ = pose; }
  void SetFixMode(int32_t mode) override { mode_ = mode; }
  void SetInputShape(ITQLShape* shape) override { input_ = shape; }

  TQLSize size_{0, 0};
  TQLFixPose init_{};
  TQLFixPose run_{};
  int32_t mode_ = TQL_FIX_MODE_SIMILARITY;
  ITQLShape* input_ = nullptr;
};

class Result final : public ITQLPositionFixResult {
 public:
  ITQLShape* GetFixedShape() override { return fixed_; }
  ITQLShape* fixed_ = nullptr;
};

struct ShapeDeleter {
  void operator()(ITQLShape* s) const { DestroyShapeInstance(s); }
};
using ShapePtr = std::unique_ptr<ITQLShape, ShapeDeleter>;

class Tool final : public ITQLPositionFixTool {
 public:
  Tool() {
    ZRKALIGN_CREATE_PARAM p{};
    p.flags = ZRKALIGN_FAMILY_MAP;
    p.count = 2;
    p.threads = 1;
    check(ZRKALIGN_GetMemSize(&p, tab_));
    if (zrk_memtab_alloc_host(tab_, 8) != 0) throw static_cast<int32_t>(TQL_COMPANION_ERR_NOMEM);
    const int32_t s = ZRKALIGN_Create(&p, tab_, &align_);
    if (s != 0) {
      zrk_memtab_free_host(tab_, 8);
      throw s;
    }
  }
  ~Tool() override { zrk_memtab_free_host(tab_, 8); }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  ITQLPositionFixParam* GetParam() override { return &param_; }
  ITQLPositionFixResult* GetResult() override { return &result_; }

  void Process() override {
    ITQLShape* in = param_.input_;
    require(in != nullptr, TQL_COMPANION_ERR_PRECONDITION);
    require(param_.mode_ >= ZRKALIGN_MODE_NONE && param_.mode_ <= ZRKALIGN_MODE_SIMILARITY,
            TQL_COMPANION_ERR_UNSUPPORTED);
    switch (in->GetShapeType()) {
      case TQL_SHAPE_RECTANGLE:
        fix_rectangle(static_cast<ITQLRectangle*>(in));
        break;
      case TQL_SHAPE_ANNULAR_SECTOR:
        fix_sector(static_cast<ITQLAnnularSector*>(in));
        break;
      case TQL_SHAPE_POLYGON:
        fix_polygon(static_cast<ITQLPolygon*>(in));
        break;
      case TQL_SHAPE_POINT_SET:
        fix_point_set(static_cast<ITQLPointSet*>(in));
        break;
      default:
        throw static_cast<int32_t>(TQL_COMPANION_ERR_UNSUPPORTED);
    }
  }

 private:
  template <typename In>
  void fill(In* r) {
    r->reference = to_align(param_.init_);
    r->current = to_align(param_.run_);
    r->width = param_.size_.width;
    r->height = param_.size_.height;
    r->mode = static_cast<uint32_t>(param_.mode_);
  }

  template <typename In, typename Out>
  void run(int32_t key, In* in, Out* out) {
    check(ZRKALIGN_Process(align_, key, in, sizeof(In), out, sizeof(Out)));
  }

  // The tool's output shape of one kind, made on first use.
  template <typename T, typename Make>
  T* output(ShapePtr& slot, Make make) {
    if (!slot) {
      T* s = nullptr;
      check(make(&s));
      slot.reset(s);
    }
    result_.fixed_ = slot.get();
    return static_cast<T*>(slot.get());
  }

  void fix_rectangle(ITQLRectangle* s) {
    ZRKALIGN_MAP_IN_RECT in{};
    fill(&in);
    in.rect = ZRKALIGN_RECT_F{s->GetCenterX(), s->GetCenterY(), s->GetWidth(), s->GetHeight(),
                              fold(s->GetAngle())};
    ZRKALIGN_MAP_OUT_RECT out{};
    run(ZRKALIGN_KEY_MAP_RECT, &in, &out);
    ITQLRectangle* f = output<ITQLRectangle>(rect_, [](ITQLRectangle** p) {
      return CreateRectangleInstance(p, 0, 0, 0, 0);
    });
    f->SetCenterX(out.rect.cx);
    f->SetCenterY(out.rect.cy);
    f->SetWidth(out.rect.w);
    f->SetHeight(out.rect.h);
    f->SetAngle(out.rect.angle);
  }

  void fix_sector(ITQLAnnularSector* s) {
    ZRKALIGN_MAP_IN_SECTOR in{};
    fill(&in);
    TQLPoint c{};
    s->GetCenter(&c);
    float start = s->GetStartAngle(), extent = s->GetAngleExtend();
    // The library takes a non-negative sweep from a start in [-180, 180].
    if (extent < 0) start += extent, extent = -extent;
    in.sector = ZRKALIGN_SECTOR{c.x, c.y, s->GetInnerRadius(), s->GetOuterRadius(), fold(start),
                                extent};
    ZRKALIGN_MAP_OUT_SECTOR out{};
    run(ZRKALIGN_KEY_MAP_SECTOR, &in, &out);
    ITQLAnnularSector* f = output<ITQLAnnularSector>(sector_, CreateAnnularSectorInstance);
    f->SetCenter(TQLPoint{out.sector.cx, out.sector.cy});
    if (out.sector.r_out > f->GetInnerRadius()) {
      f->SetOuterRadius(out.sector.r_out);
      f->SetInnerRadius(out.sector.r_in);
    } else {
      f->SetInnerRadius(out.sector.r_in);
      f->SetOuterRadius(out.sector.r_out);
    }
    f->SetStartAngle(out.sector.start);
    f->SetAngleExtend(out.sector.span);
  }

  // Moves n points read by get(i, &x, &y) into pts_.
  template <typename Get>
  void fix_points(int32_t n, Get get) {
    require(n >= 1, TQL_COMPANION_ERR_PRECONDITION);
    pts_.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) get(i, &pts_[static_cast<size_t>(i)].x, &pts_[static_cast<size_t>(i)].y);
    ZRKALIGN_MAP_IN_POINTS in{};
    fill(&in);
    in.count = n;
    in.points = pts_.data();
    ZRKALIGN_MAP_OUT_POINTS out{};
    out.points = pts_.data();
    run(ZRKALIGN_KEY_MAP_POINTS, &in, &out);
  }

  void fix_polygon(ITQLPolygon* s) {
    fix_points(s->GetVertexNum(), [s](int32_t i, float* x, float* y) { s->GetVertex(i, x, y); });
    ITQLPolygon* f = output<ITQLPolygon>(polygon_, CreatePolygonInstance);
    f->ClearVertex();
    for (const ZRK_POINT_F& p : pts_) f->AddVertex(p.x, p.y, -1);
  }

  void fix_point_set(ITQLPointSet* s) {
    fix_points(s->GetPointNum(), [s](int32_t i, float* x, float* y) { s->GetPoint(i, x, y); });
    ITQLPointSet* f = output<ITQLPointSet>(points_, CreatePointSetInstance);
    f->ClearPoint();
    for (const ZRK_POINT_F& p : pts_) f->AddPoint(p.x, p.y, -1);
  }

  ZRK_MEM_TAB tab_[8]{};
  ZRKALIGN_HANDLE* align_ = nullptr;
  Param param_;
  Result result_;
  ShapePtr rect_, sector_, polygon_, points_;
  std::vector<ZRK_POINT_F> pts_;
};

}  // namespace
}  // namespace Tessaly

using namespace Tessaly;

extern "C" {

int32_t CreatePositionFixToolInstance(ITQLPositionFixTool** tool) {
  if (tool == nullptr) return TQL_COMPANION_ERR_ARG;
  try {
    *tool = new Tool;
    return 0;
  } catch (int32_t status) {
    return status;
  } catch (const std::bad_alloc&) {
    return TQL_COMPANION_ERR_NOMEM;
  }
}

int32_t DestroyPositionFixToolInstance(ITQLPositionFixTool* tool) {
  delete tool;
  return 0;
}

}  // extern "C"
