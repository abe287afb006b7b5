#pragma once
// Runs tools/ovhost (OVHOST_BIN) on a module library and reads its JSON report.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "testkit/ovhost_json.h"

namespace light_test {

struct HostRun {
  int exit_code = -1;
  std::string json;
};

inline HostRun RunOvHost(const std::string& args) {
  HostRun r;
  FILE* p = popen((std::string(OVHOST_BIN) + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.json.append(buf, n);
  const int st = pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// ovhost's report parsed; null when it is not one JSON value.
inline zrk_test::Json ParseReport(const std::string& json) {
  zrk_test::Json d;
  if (!zrk_test::ParseJson(json, &d)) d = zrk_test::Json();
  return d;
}

}  // namespace light_test
