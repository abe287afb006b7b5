// Test rig of the two call interfaces: blocks of exactly the planned sizes
// (each ending at a guard page), test images and their planar copies, and a
// model plus one instance driven through the ZNANN_ calls (linked, or looked
// up in the outside CPU engine library) or through the compact CNN_LIB_ calls.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "libcnn/interface/cnn_lib.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/guard_buffer.h"

namespace cnn_iface_test {

using zrk_test::Bytes;

struct ZnannApi {
  decltype(&ZNANN_GetModelMemSize) get_model_memsize;
  decltype(&ZNANN_CreateModel) create_model;
  decltype(&ZNANN_ReleaseModel) release_model;
  decltype(&ZNANN_GetMemSize) get_memsize;
  decltype(&ZNANN_Create) create;
  decltype(&ZNANN_SetConfig) set_config;
  decltype(&ZNANN_GetConfig) get_config;
  decltype(&ZNANN_Process) process;
  decltype(&ZNANN_Release) release;
};
ZnannApi linked_znann();

// Grants every entry of non-zero size a block of exactly its size, 128-byte
// aligned, with a guard page right behind it; entry `shrink` gets `by` bytes
// less (its end still at the guard page).
class Blocks {
 public:
  void grant(mem_tab* tab, int n, int shrink = -1, uint64_t by = 0);
  void grant(CNN_LIB_MEM_TAB* tab, int n, int shrink = -1, uint64_t by = 0);

 private:
  void* block(uint64_t size);
  std::vector<zrk_test::GuardBuffer> bufs_;
};

// Mean and scale of the test models' input stage.
constexpr float kMean[3] = {104.0f, 117.0f, 123.0f};
constexpr float kScale = 0.017f;

// Input -> Dropout over 1 x c x h x w with the model's mean (c = 3) and scale.
zrk_test::CnnModel input_dropout(int32_t c, int32_t h, int32_t w, bool prep = true);
enum class Form { plain, marked, package };
Bytes stored(const zrk_test::CnnModel& m, Form form);

// A random 8-bit image (fixed seed) and its channels one plane after another.
cv::Mat test_image(int h, int w, int channels, uint64_t seed);
std::vector<uint8_t> planar(const cv::Mat& img);
// cv::dnn::blobFromImage with the test models' mean and scale.
std::vector<float> reference_blob(const cv::Mat& img);

ZNANN_BLOB_DESC u8_desc(int32_t c, int32_t h, int32_t w, const void* data);
ZNANN_BLOB_DESC f32_desc(int32_t c, int32_t h, int32_t w, const void* data);
ZNANN_CREATE_PARAM create_param(const std::vector<ZNANN_BLOB_DESC>& inputs);
// Appends one extra item.
void add_item(ZNANN_CREATE_PARAM* p, int32_t kind, int64_t value);
ZNANN_PROC_IN proc_in(const std::vector<ZNANN_BLOB_DESC>& blobs);
std::vector<float> out_values(const ZNANN_OUT_DESC& d);

// A model and one instance through the ZNANN_ calls; released at the end.
struct ZnannRun {
  explicit ZnannRun(ZnannApi a = linked_znann()) : api(a) {}
  ~ZnannRun();
  ZnannRun(const ZnannRun&) = delete;
  ZnannRun& operator=(const ZnannRun&) = delete;

  int32_t open(const Bytes& file, uint32_t model_type = 30);
  // Adds the model item to p.
  int32_t create(ZNANN_CREATE_PARAM p);
  int32_t process(const ZNANN_PROC_IN& in, ZNANN_PROC_OUT* out);

  ZnannApi api;
  Bytes file;
  Blocks model_mem, net_mem;
  void* model = nullptr;
  void* net = nullptr;
};

// The same through the compact CNN_LIB_ calls, on a GPU context of its own.
struct CnnLibRun {
  CnnLibRun();
  ~CnnLibRun();
  CnnLibRun(const CnnLibRun&) = delete;
  CnnLibRun& operator=(const CnnLibRun&) = delete;

  int32_t open(const Bytes& file, uint32_t model_type = 1);
  int32_t create(int32_t c, int32_t h, int32_t w);
  // One 8-bit planar input; the first output blob's values.
  int32_t process(int32_t c, int32_t h, int32_t w, const void* data, std::vector<float>* values);

  Bytes file;
  Blocks model_mem, net_mem;
  zrk_test::GuardBuffer ctx_mem;
  cuda_handle* ctx = nullptr;
  cnn_net_model* model = nullptr;
  cnn_net* net = nullptr;
};

}  // namespace cnn_iface_test
