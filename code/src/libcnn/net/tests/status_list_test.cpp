/*
 * Guards the status codes that callers compare against. The definition list is expanded into rows
 * for a check of names, descriptions and values, while a second table pins selected names to
 * literal numbers, so an edit to the list alone can't shift them. The last test covers statuses
 * computed from a vendor's error number.
 */
#include <gtest/gtest.h>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_status.h"
#include "testkit/status_list_check.h"

namespace {

// Each entry supplies its name both as text and as a value, so a new line in the list is checked
// without an edit here.
const std::vector<StatusListRow> kRows = {
#define CNN_STATUS_ENTRY(name, value, description) {#name, name, description},
#include "libcnn/net/cnn_status.def"
#undef CNN_STATUS_ENTRY
};

}  // namespace

// 0x8000002E: a null device pointer to the layers, an unsupported package
// version to the model readers.
TEST(CnnStatusList, EveryNameDescribedAndValuesUnique) {
  // This pair may share a value.
  ExpectStatusListSound(kRows, {{"CNN_STATUS_NULL_DEV_PTR", "CNN_STATUS_MODEL_VERSION"}});
}

TEST(CnnStatusList, NamesKeepTheirValues) {
  struct Case {
    int32_t name;
    uint32_t value;
  } cases[] = {
      {CNN_STATUS_OK, 1u},
      {CNN_STATUS_MEM_FAIL, 0x80000001u},
      {CNN_STATUS_NULL_PTR, 0x80000002u},
      {CNN_STATUS_BAD_ARG, 0x80000003u},
      {CNN_STATUS_NULL_DEV_PTR, 0x8000002Eu},
      {CNN_STATUS_MODEL_VERSION, 0x8000002Eu},
      {CNN_STATUS_MODEL_ERR, 0x80000031u},
      {CNN_STATUS_CUDA_BASE, 0x86000000u},
      {CNN_STATUS_CUBLAS_BASE, 0x86002710u},
      {CNN_STATUS_CUDNN_BASE, 0x86002AF8u},
      {CNN_STATUS_NOT_SUPPORT, 0x86004E21u},
  };
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.name, c.value) << std::hex << c.value;
}

// The vendor-error statuses are the bases plus the number, wrapping as 32 bits.
TEST(CnnStatusList, VendorErrorsAddToTheirBase) {
  // 0x86002AF8 plus 3000 (0xBB8) is 0x860036B0, and -1 steps below the base.
  struct Case {
    int32_t got;
    uint32_t want;
  } cases[] = {
      {cnn_error_from_cuda(0), 0x86000000u},    {cnn_error_from_cuda(2), 0x86000002u},
      {cnn_error_from_cublas(13), 0x8600271Du}, {cnn_error_from_cudnn(3000), 0x860036B0u},
      {cnn_error_from_cuda(-1), 0x85FFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.got, c.want);
}
