#include <gtest/gtest.h>

#include <stdint.h>

#include "modules/heavy/frame/heavy_codes.h"

// The heavy frame's names are aliases into the module layer's list; each
// keeps the number it answers the host with.
TEST(HeavyCodes, AliasesKeepTheirValues) {
  struct Case { int32_t name; uint32_t value; } cases[] = {
      {HEAVY_ERR_ARG, 0xE0000001u},         {HEAVY_ERR_ALLOC, 0xE0000002u},
      {HEAVY_ERR_MASK_ALLOC, 0xE0000003u},  {HEAVY_ERR_NULL_TABLE, 0xE000000Au},
      {HEAVY_ERR_BUFFER, 0xE0000012u},      {HEAVY_ERR_SHIELD_KIND, 0xE0000018u},
      {HEAVY_ERR_UNKNOWN_PARAM, 0xE000030Du}, {HEAVY_ERR_IMAGE, 0xE0000510u},
      {HEAVY_ERR_ROI_BOX, 0xE0000511u},     {HEAVY_ERR_FIXTURE, 0xE0000512u},
      {HEAVY_ERR_ROI_MODE, 0xE0000514u},
  };
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.name, c.value) << std::hex << c.value;
}
