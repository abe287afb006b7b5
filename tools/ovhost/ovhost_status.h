#pragma once
// Names of the statuses a module run can answer, for ovhost's report.
#include <stdint.h>

#include <string>

// The name of the family that first knows the status (the host framework,
// the module frame, the code-reading module, the tool SDK, then the
// tree's status lists and the text recogniser); names of one
// family that share a number are joined with "|". Empty when none knows it.
std::string OvHostStatusName(int32_t status);
