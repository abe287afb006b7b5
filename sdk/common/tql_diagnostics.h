#pragma once
// Developer diagnostics: debug output and an accumulated-time monitor.
#include <stdint.h>

// printf-style text (cut at 2,047 bytes) to the debug output: standard error
// when the environment variable TQL_DEBUG_OUTPUT is set to a non-zero value.
void TQLDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Adds ms to *accumulated for calls 1 to 100 of *count and prints the sum of
// every 100; a counter starting at 0 skips the first call.
void TQLPerfMonitorAccumulate(const char* name, int32_t reserved, double* accumulated,
                              uint32_t* count, float ms);
