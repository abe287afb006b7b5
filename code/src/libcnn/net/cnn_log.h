// One line per failing site of the first CNN engine, on stdout, in one of
// three forms: "[file][line]0xcode", "[file line step 0xcode] ", "[file line what] ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cnn_log_detail {

// The path from "code/src/libcnn/" on, so that lines do not depend on where the
// tree was checked out.
inline const char* short_path(const char* file) {
  const char* p = std::strstr(file, "code/src/libcnn/");
  return p ? p : file;
}

inline void code_line(const char* file, int line, int32_t code) {
  std::printf("[%s][%d]0x%x\n", short_path(file), line, (unsigned)code);
}

inline void step_line(const char* file, int line, const char* step, int32_t code) {
  std::printf("[%s %d %s 0x%x] \n", short_path(file), line, step, (unsigned)code);
}

inline void msg_line(const char* file, int line, const char* what) {
  std::printf("[%s %d %s] \n", short_path(file), line, what);
}

}  // namespace cnn_log_detail

#define CNN_LOG_CODE(code) cnn_log_detail::code_line(__FILE__, __LINE__, (int32_t)(code))
#define CNN_LOG_STEP(step, code) \
  cnn_log_detail::step_line(__FILE__, __LINE__, (step), (int32_t)(code))
#define CNN_LOG_MSG(what) cnn_log_detail::msg_line(__FILE__, __LINE__, (what))
