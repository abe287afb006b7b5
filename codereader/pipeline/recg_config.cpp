/*
 * Checks configuration words against a table of ranges and stores them in the instance.
 * CodeRecg_SetConfig takes a single pair (type 1), a list (type 2) or a reset to the defaults
 * (type 3), while type 4 is accepted and changes nothing. Keys count from 1 but the table and the
 * stored words from 0, so both are indexed with key - 1.
 */
#include "codereader/pipeline/recg_config.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/code_recg.h"

namespace {
// Both bounds are inclusive. The rows are found by position, so their order must follow the key
// numbers.
struct KeyRule {
  uint32_t low;
  uint32_t high;
  uint32_t fallback;
};
// Keys 1..15 in key order.
constexpr KeyRule kRules[kRecgConfigKeys] = {
    {0, 5000, 1000},      // WaitingTime, ms (0: no budget)
    {0, 1, 0},            // DebugFlag
    {1, 200, 4},          // BarCodeNum
    {1, 255, 2},          // 1-D type mask
    {1, 200, 5},          // LocCodeNum
    {20, 1000, 300},      // MaxCodeSize
    {0, 2, 0},            // MirrorMode
    {1, 6, 1},            // SampleLevel
    {0, 2, 0},            // CodePolarity
    {0, 2, 0},            // DiscreteFlag
    {0, 1, 0},            // DistortionFlag
    {0, 2, 0},            // Rectangle
    {0, 0x7FFFFFF8, 0},   // AdvanceParam
    {0, 2, 0},            // AppMode
    {1, 255, 64},         // 2-D type mask
};
}  // namespace

int32_t recg_config_check(uint32_t instance_mask, uint32_t key, uint32_t value) {
  if (key < 1 || key > (uint32_t)kRecgConfigKeys) return CR_ERR_CONFIG_KEY;
  const KeyRule& r = kRules[key - 1];
  if (value < r.low || value > r.high) return CR_ERR_VALUE;
  // A type mask needs at least one bit in common with the instance's mask. With instance mask
  // 0x40, 0x80 is refused but 0xC0 passes and is stored whole.
  if ((key == kRecgKeyType1d || key == kRecgKeyType2d) && (value & instance_mask) == 0)
    return CR_ERR_VALUE;
  return 0;
}

void recg_config_defaults(uint32_t config[kRecgConfigKeys]) {
  for (int32_t k = 0; k < kRecgConfigKeys; ++k) config[k] = kRules[k].fallback;
}

int32_t CodeRecg_SetConfig(CodeRecgInstance* instance, int32_t type, const void* buffer,
                           int32_t size, CodeRecgTrace* trace) {
  if (instance == nullptr || trace == nullptr || trace->trace == nullptr ||
      trace->debug == nullptr)
    return CR_ERR_NULL;
  if (type < 1 || type > 4) return CR_ERR_CONFIG_TYPE;
  if (type == 3) {
    recg_config_defaults(instance->config);
    return 0;
  }
  if (type == 4) return 0;
  // Tested only now because types 3 and 4 do not read the buffer and may pass null.
  if (buffer == nullptr) return CR_ERR_NULL;
  if (type == 1) {
    if (size != (int32_t)sizeof(CodeRecgConfigPair)) return CR_ERR_RECORD_SIZE;
    CodeRecgConfigPair p;
    // Copied out, so the caller's pair may lie at any address.
    memcpy(&p, buffer, sizeof(p));
    const int32_t st = recg_config_check(instance->mask, p.key, p.value);
    if (st != 0) return st;
    instance->config[p.key - 1] = p.value;
    return 0;
  }
  if (size != (int32_t)sizeof(CodeRecgConfigList)) return CR_ERR_RECORD_SIZE;
  const auto* list = static_cast<const CodeRecgConfigList*>(buffer);
  if (list->count < 1 || list->count > (uint32_t)kRecgConfigKeys) return CR_ERR_COUNT;
  // The whole list is checked before the first write, so one bad pair leaves the configuration as
  // it was.
  for (uint32_t i = 0; i < list->count; ++i) {
    const int32_t st = recg_config_check(instance->mask, list->pair[i].key, list->pair[i].value);
    if (st != 0) return st;
  }
  // Pairs are written in list order; if a key appears twice, the later value stays.
  for (uint32_t i = 0; i < list->count; ++i)
    instance->config[list->pair[i].key - 1] = list->pair[i].value;
  return 0;
}
