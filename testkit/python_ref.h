// Reference values computed by a Python script with the system interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace direct_rig {

// A Python list literal of the values, each to float precision.
inline std::string python_list(const std::vector<float>& v) {
  std::string s = "[";
  char b[32];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(b, sizeof(b), "%s%.9g", i ? "," : "", v[i]);
    s += b;
  }
  return s + "]";
}

// Runs the script and reads the floats it prints, blank-separated. A script
// that fails gives no values and a test failure: a missing reference is an
// error.
inline std::vector<float> python_floats(const std::string& script) {
  char path[] = "/tmp/zrk_ref_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<float> v;
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file";
    return v;
  }
  FILE* f = fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = std::string("/usr/bin/python3 ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    std::remove(path);
    return v;
  }
  float x;
  while (std::fscanf(p, "%f", &x) == 1) v.push_back(x);
  const int rc = pclose(p);
  std::remove(path);
  if (rc != 0) {
    ADD_FAILURE() << "reference script failed (" << rc << ")";
    v.clear();
  }
  return v;
}

}  // namespace direct_rig
