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

// A Python expression over the parsed object `d`, printed; prelude runs
// first (e.g. names for parts of d). Only the code reader's module tests
// still ask this way; the others read ParseReport's value.
inline std::string Query(const std::string& json, const std::string& expr, const std::string& dir,
                         const std::string& prelude = "") {
  const std::string jf = dir + "/out.json", pf = dir + "/q.py";
  std::ofstream(jf) << json;
  std::ofstream(pf) << "import json,sys\nd=json.load(open(sys.argv[1]))\n" << prelude << "print("
                    << expr << ")\n";
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + pf + " " + jf).c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace light_test
