#pragma once
// The model file most tools load: its checks and texts, and the deep copy
// of a model holder.
#include <stdint.h>

#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_file.h"

namespace TQLInternal {

extern const TQLFileKind kTQLModelFile;

// Reads the file into the model and marks it pending.
void TQLLoadModelFile(const char* path, TQLModelData& model);

// A deep copy: a buffer of the source's capacity, its bytes, size and flag.
void TQLCopyModel(const TQLModelData& from, TQLModelData& to);

}  // namespace TQLInternal
