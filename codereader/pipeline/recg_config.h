#pragma once
// Configuration keys of the code-reading instance: ranges, defaults, checks.
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"

// -18 key outside 1..15, -19 value out of range (keys 4 and 15 also without a
// common bit with the instance mask).
int32_t recg_config_check(uint32_t instance_mask, uint32_t key, uint32_t value);
void recg_config_defaults(uint32_t config[kRecgConfigKeys]);
