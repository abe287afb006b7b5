#pragma once
// Runs tools/ovhost (OVHOST_BIN) on a module library and reads its JSON report.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <utility>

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

// Two runs of ovhost at once; their reports in order.
inline std::pair<HostRun, HostRun> RunOvHostPair(const std::string& a, const std::string& b) {
  FILE* pa = popen((std::string(OVHOST_BIN) + " " + a + " 2>/dev/null").c_str(), "r");
  FILE* pb = popen((std::string(OVHOST_BIN) + " " + b + " 2>/dev/null").c_str(), "r");
  std::pair<HostRun, HostRun> r;
  const std::pair<FILE*, HostRun*> runs[] = {{pa, &r.first}, {pb, &r.second}};
  for (const auto& run : runs) {
    if (run.first == nullptr) continue;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), run.first)) > 0) run.second->json.append(buf, n);
    const int st = pclose(run.first);
    run.second->exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// ovhost's report parsed; null when it is not one JSON value.
inline zrk_test::Json ParseReport(const std::string& json) {
  zrk_test::Json d;
  if (!zrk_test::ParseJson(json, &d)) d = zrk_test::Json();
  return d;
}

}  // namespace light_test
