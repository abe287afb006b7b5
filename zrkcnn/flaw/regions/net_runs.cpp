// The leaf routines that run a network through the engine adapters: the
// sampling scale of the grid layers, the grid-network run and the
// reconstruction difference of the tile batches.
#include <cmath>
#include <cstring>

#include "libcnn/interface/cnn_lib_interface.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

using zrkcnn_flaw::step_mark;
using zrkcnn_flaw::step_ok;

namespace {

// Drives networks through the engine adapters and turns their raw float results into bytes. Layer
// settings travel in a config list whose items point at layer records on the caller's stack: the
// records are named first, linked into the list, and read back once the adapter has returned.
// RunGridNet processes the image, asks for the window grid and hands a reshaped result to the map
// decoder, while ReconDiff compares a batch of tiles with the network's output directly. Progress
// marks are written along the way, so after an error the step cell shows the last stage reached.
void name_layer(CNN_LIB_LAYER_INFO& info, const char* type, int32_t scale) {
  std::memset(&info, 0, sizeof(info));
  std::strncpy(info.type, type, sizeof(info.type) - 1);
  info.scale[0] = scale;
}

// The list keeps a pointer to `info`, so the record must outlive the adapter calls that use the
// list. `count` must start at 0, which the callers ensure by clearing the list, and the item
// capacity is not checked here.
void add_item(CNN_LIB_CONFIG& list, CNN_LIB_LAYER_INFO& info) {
  cnn_lib_config_item& item = list.items[list.count++];
  item.kind = CNN_LIB_CFG_LAYER_INFO;
  item.buf = &info;
  item.size = int32_t(sizeof(info));
}

}  // namespace

// Reads the configuration of both layers and writes it back through the same list. Tracing is
// optional here, whereas the two run routines refuse a missing step cell.
extern "C" int32_t ZRKCNN_FLAW_SetNetScale(void* instance, int32_t scale, int32_t* patch_size,
                                           int32_t** step) {
  step_mark(step, 8600);
  if (instance == nullptr) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 8601);
  CNN_LIB_LAYER_INFO pooling, inner;
  name_layer(pooling, "ASI_Pooling", scale);
  name_layer(inner, "ASI_InnerProduct", scale);
  CNN_LIB_CONFIG list;
  std::memset(&list, 0, sizeof(list));
  add_item(list, pooling);
  add_item(list, inner);
  step_mark(step, 8602);
  int32_t rc = ZRKCNN_FLAW_NetGetConfig(instance, 0, &list, int32_t(sizeof(list)));
  if (rc != 0) return rc;
  step_mark(step, 8603);
  rc = ZRKCNN_FLAW_NetSetConfig(instance, 0, &list, int32_t(sizeof(list)));
  if (rc != 0) return rc;
  // Read after the adapter calls, since name_layer set this field to zero. On a failed call
  // *patch_size keeps its old value.
  if (patch_size != nullptr) *patch_size = pooling.patch_size[0];
  step_mark(step, 8604);
  return 0;
}

// `map->data` must already have room for rows x cols bytes. The map's dims are written only after
// decoding succeeds, and its plane count is not touched.
extern "C" int32_t ZRKCNN_FLAW_RunGridNet(const ZRKCNN_FLAW_IMG* image,
                                          const ZRKCNN_FLAW_GRID_REQ* req, ZRKCNN_FLAW_IMG* map,
                                          int32_t** step) {
  if (!step_ok(step)) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1900);
  if (image == nullptr || image->data == nullptr || req == nullptr || map == nullptr ||
      map->data == nullptr || req->instance == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1901);
  step_mark(step, 1902);
  if (req->skip != 0) {
    step_mark(step, 1904);
    return zrkcnn_flaw::FLAW_PROCESS_TYPE;
  }
  step_mark(step, 1903);
  const ZRKCNN_FLAW_DIMS& dims = image->dims;
  ZRKCNN_FLAW_NET_IN in;
  std::memset(&in, 0, sizeof(in));
  // One image with its planes as channels. The pitch is not passed on, so it has no influence on
  // how the rows are read.
  in.n = 1, in.c = dims.planes, in.h = dims.height, in.w = dims.width;
  in.data = image->data;
  ZRKCNN_FLAW_NET_OUT res;
  std::memset(&res, 0, sizeof(res));
  int32_t rc = ZRKCNN_FLAW_NetProcess(req->instance, 0, &in, ZRKCNN_FLAW_NET_IN_BYTES, &res,
                                      ZRKCNN_FLAW_NET_OUT_BYTES);
  if (rc != 0) return rc;
  if (res.data == nullptr) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1905);
  int32_t d = req->cell;
  if (d == 0) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1906);
  // Cell size 1 is treated as 2, the same rule as in FineNetScale. With height 544, border 32 and
  // cell 1 the map gets (544 - 32) / 2 = 256 rows.
  if (d == 1) d = 2;
  const int32_t rows = (dims.height - req->border) / d;
  const int32_t cols = (dims.width - req->border) / d;
  if (rows < 0 || cols < 0) return zrkcnn_flaw::FLAW_SIZE;

  CNN_LIB_LAYER_INFO inner;
  name_layer(inner, "ASI_InnerProduct", d);
  CNN_LIB_CONFIG list;
  std::memset(&list, 0, sizeof(list));
  add_item(list, inner);
  step_mark(step, 1907);
  rc = ZRKCNN_FLAW_NetGetConfig(req->instance, 0, &list, int32_t(sizeof(list)));
  if (rc != 0) return rc;
  step_mark(step, 1908);
  // Number of windows down and across, filled in by the adapter. They are divisors below, so zero
  // must be refused first.
  const int64_t rg = inner.rows[0], cg = inner.cols[0];
  if (rg <= 0 || cg <= 0) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1909);
  ZRKCNN_FLAW_NET_OUT grid = res;
  // The result's n counts windows times sub-cells; dividing by the grid leaves the sub-cells per
  // window. For example n = 3072 on a 6 x 8 grid gives 64, which the decoder takes as 8 x 8
  // sub-cells and so allows a map of up to 48 x 64.
  grid.n = uint32_t(int64_t(res.n) / rg / cg);
  grid.h = uint32_t(rg);
  grid.w = uint32_t(cg);
  step_mark(step, 1910);
  rc = ZRKCNN_FLAW_DecodeGridMap(&grid, rows, cols, map->data, step);
  if (rc != 0) return rc;
  map->dims.width = cols;
  map->dims.height = rows;
  // The decoder writes rows without gaps, so the pitch equals the width.
  map->dims.pitch = cols;
  step_mark(step, 1912);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_ReconDiff(const ZRKCNN_FLAW_IMG* tiles,
                                         const ZRKCNN_FLAW_RECON_REQ* req, ZRKCNN_FLAW_IMG* out,
                                         int32_t** step) {
  if (!step_ok(step)) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 4100);
  if (tiles == nullptr || tiles->data == nullptr || req == nullptr || out == nullptr ||
      out->data == nullptr || req->instance == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 4101);
  if (req->skip != 0) {
    step_mark(step, 4104);
    return zrkcnn_flaw::FLAW_PROCESS_TYPE;
  }
  const ZRKCNN_FLAW_DIMS& d = tiles->dims;
  ZRKCNN_FLAW_NET_IN in;
  std::memset(&in, 0, sizeof(in));
  // The planes are separate single-channel tiles, so they become the batch count.
  in.n = d.planes, in.c = 1, in.h = d.height, in.w = d.width;
  in.data = tiles->data;
  ZRKCNN_FLAW_NET_OUT res;
  std::memset(&res, 0, sizeof(res));
  step_mark(step, 4102);
  const int32_t rc = ZRKCNN_FLAW_NetProcess(req->instance, 0, &in, ZRKCNN_FLAW_NET_IN_BYTES, &res,
                                            ZRKCNN_FLAW_NET_OUT_BYTES);
  if (rc != 0) return rc;
  step_mark(step, 4103);
  // The difference pairs every result value with the tile byte at its place.
  if (res.data == nullptr) return zrkcnn_flaw::FLAW_NULL;
  const int64_t count = int64_t(res.n) * res.c * res.h * res.w;
  // The loop indexes the tile bytes with the result's count, so both must hold the same number of
  // values before it starts.
  if (res.c != 1 || int64_t(res.n) != d.planes || int64_t(res.h) * res.w != int64_t(d.height) * d.width)
    return zrkcnn_flaw::FLAW_SIZE;
  for (int64_t i = 0; i < count; ++i) {
    // The fraction is cut after subtracting: byte 200 against 0.5 gives 72.5 and is stored as 72,
    // byte 100 gives -27.5 and is stored as 27. Results between 0 and 1 keep the difference within
    // a byte.
    const float v = float(tiles->data[i]) - 255.0f * res.data[i];
    out->data[i] = uint8_t(std::abs(int32_t(v)));
  }
  out->dims = ZRKCNN_FLAW_DIMS{int32_t(res.w), int32_t(res.h), int32_t(res.w), int32_t(res.n)};
  step_mark(step, 4105);
  return 0;
}
