#pragma once
// Type id -> algorithm object. Types with no algorithm built yet answer
// 0x80100001, like ids outside 10001..10010.
#include <stdint.h>

#include "src/Algorithms/tql_base_algorithm.h"

// Makes the algorithm object of `type` for a back end serving `device_type`.
// Null when the allocation fails.
typedef CTQL_BaseAlgorithm* (*TQL_AlgorithmCreator)(int32_t type, int32_t device_type);

// Creates and initialises the object: 0 and *out set, or the status (nothing written).
int32_t TQL_CreateAlgorithm(int32_t type, int32_t device_type,
                            const TQL_ALGORITHM_CREATE_PARAM& param, CTQL_BaseAlgorithm** out);

// Test seam: makes `type` (within 10001..10010) use `creator`; null restores the table.
void TQL_SetAlgorithmCreatorForTest(int32_t type, TQL_AlgorithmCreator creator);
