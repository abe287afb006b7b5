#pragma once
// The files ovhost reads and writes itself. Reads take regular files only,
// opened without blocking (a FIFO or device is refused, never waited on)
// and up to a limit; writes go to a fresh name in the same folder that
// replaces the target only once it is whole.
#include <stdint.h>

#include <string>

// Limits of what ovhost reads, as its usage states them.
constexpr uint64_t kOvHostMaxParamFileBytes = 64ull << 20;
constexpr uint64_t kOvHostMaxSolutionBytes = 1ull << 30;
constexpr uint64_t kOvHostMaxImageFileBytes = 256ull << 20;

// A descriptor open for reading on a regular file of at most limit bytes,
// else -1 and *why.
int OvHostOpenRegular(const std::string& path, uint64_t limit, std::string* why);
// The whole of such a file.
bool OvHostReadFile(const std::string& path, uint64_t limit, std::string* bytes,
                    std::string* why);
// The text of a limit for messages: "64 MiB", "1 GiB".
std::string OvHostSizeText(uint64_t bytes);
// Writes bytes as path: nothing is left under path (nor under the fresh
// name) when any step fails.
bool OvHostWriteFile(const std::string& path, const std::string& bytes, std::string* why);
