// The orientation sub-stage's view of the 2-D region net.
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_region.h"

int32_t recg_region_orient_run(void* context, OrientNetRequest* req, OrientNetAnswer* ans) {
  const auto* ctx = static_cast<const RegionNetContext*>(context);
  if (ctx == nullptr || req == nullptr || ans == nullptr) return CR_ERR_NULL;
  memset(ans, 0, sizeof(*ans));
  RegionInput in{req->image, req->stride, req->width, req->height, {}, 0};
  memcpy(in.corner, req->corner, sizeof(in.corner));
  RegionResult out{};
  const int32_t st =
      recg_run_region_net(1, &in, req->params, &out, ctx->stage, ctx->debug);
  if (st != 0) return st;
  ans->found = out.found;
  if (out.found) {
    memcpy(ans->corner, out.corner, sizeof(ans->corner));
    // The corners keep their winding: "mirrored" is the polarity in the working image.
    ans->polarity = out.mirrored;
    ans->corner_order = out.flag;
  }
  ans->boxes = out.found;
  return 0;
}
