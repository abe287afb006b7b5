// Writes the seed inputs of textrec_package_fuzz into the folder given as
// the argument (run by hand after a format change): packages in the
// fuzzer's input layout, {count byte, per entry a type byte, a u32 size and
// the entry data}.
#include <stdio.h>

#include <string>
#include <vector>

#include "testkit/textline_package_writer.h"

namespace {

using zrk_test::Bytes;

void put(Bytes& b, const Bytes& entry, uint8_t type) {
  b.push_back(type);
  const uint32_t n = (uint32_t)entry.size();
  for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(n >> (8 * k)));
  b.insert(b.end(), entry.begin(), entry.end());
}

bool write(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Bytes one{1};
  put(one, zrk_test::textline_package_entry("a"), 1);
  Bytes two{2};
  put(two, zrk_test::textline_package_entry("7"), 1);
  put(two, zrk_test::textline_package_entry("Q"), 1);
  const Bytes plain = zrk_test::textline_entry(
      zrk_test::cnn_plain_model(zrk_test::textline_planted_model(
          zrk_test::textline_ctc_scores("b"), 2, 97)));
  Bytes three{1};
  put(three, plain, 1);
  return write(dir + "/one_entry", one) && write(dir + "/two_entries", two) &&
                 write(dir + "/plain_form", three)
             ? 0
             : 1;
}
