#pragma once
// Data Matrix symbols from the dmtxwrite tool, for the tests that need a
// symbol made by an encoder other than ours.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/codegen_render.h"

namespace dm_rig {

// The command's output lines; none when it fails.
inline std::vector<std::string> run_tool(const std::string& cmd) {
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, p) != nullptr) lines.push_back(buf);
  if (pclose(p) != 0) lines.clear();
  return lines;
}

// The full side x side symbol for the text in the given encodation (one of
// "actxe8"), row-major with row 0 the top (clock) row and 1 for dark; empty
// when the tool refuses. With `listed`, the tool's codeword listing (data
// then check) is fetched too, once the symbol is made.
inline std::vector<uint8_t> dmtx_symbol(const std::string& text, int side, char scheme,
                                        std::vector<uint8_t>* listed = nullptr) {
  std::vector<uint8_t> dark;
  char path[] = "/tmp/symverify_dm_rig_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return dark;
  const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  const std::string args = " -e " + std::string(1, scheme) + " -s " + std::to_string(side) + "x" +
                           std::to_string(side) + " " + path + " 2>/dev/null";
  std::vector<std::string> rows;
  if (written)
    for (const std::string& l : run_tool("dmtxwrite -p" + args))
      if (l.find('X') != std::string::npos) rows.push_back(l);
  if (written && listed != nullptr && (int)rows.size() == side)
    for (const std::string& l : run_tool("dmtxwrite -c" + args))
      if (l.size() > 2 && l[1] == ':') listed->push_back((uint8_t)atoi(l.c_str() + 2));
  unlink(path);
  if ((int)rows.size() != side) return dark;
  // Two characters per module; the top-left module is dark and fixes the margin.
  const size_t left = rows[0].find('X');
  dark.assign((size_t)side * side, 0);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const size_t at = left + 2 * (size_t)c;
      dark[(size_t)r * side + c] = at < rows[r].size() && rows[r][at] == 'X';
    }
  return dark;
}

// The same symbol (ASCII encodation) as a code matrix; false, and the
// matrix untouched, when the tool refuses.
inline bool dmtx_matrix(const std::string& text, int side, zrk_test::CodeMatrix* m) {
  std::vector<uint8_t> dark = dmtx_symbol(text, side, 'a');
  if (dark.empty()) return false;
  m->rows = m->cols = side;
  m->dark = std::move(dark);
  return true;
}

}  // namespace dm_rig
