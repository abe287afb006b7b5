#pragma once
// The small JSON writer of ovhost's report.
#include <stdint.h>

#include <string>

std::string OvHostJsonString(const std::string& text);
std::string OvHostJsonFloat(double v);
std::string OvHostHex(int32_t status);
