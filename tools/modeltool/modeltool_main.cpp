// modeltool: writes the sample models of the light modules and a generated
// grey image, for running the modules through ovhost. A test tool: the
// models come from the test kit's writers, and it does not ship.
//
//   modeltool OUT_DIR [WIDTH HEIGHT]
//
// OUT_DIR/sample.png, and in OUT_DIR/models: ocr.bin (reads "LOT42"),
// chardetect.bin, detect.bin (class "nut"), classify.bin (classes ok,
// scratch, stain, dent; "scratch" best), flaw.bin (a map model: class "a"
// of grey value 10 follows the pixel, class "b" of 20 its negative),
// retrieval.bin, singlechar.bin (characters "1" and "2"), inspect.bin (a
// net that rebuilds its input), and the register
// messages retrieval_sample.reg (the image itself) and retrieval_other.reg
// (its negative) for the retrieval module's "SetRegisterImage".
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "testkit/image_io.h"
#include "testkit/retrieval_net.h"
#include "testkit/textline_package_writer.h"
#include "testkit/zrkcnn_char_net.h"
#include "testkit/zrkcnn_head_net.h"
#include "testkit/zrkcnn_inspect_net.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// A grey ramp with a bright block: plain enough for every sample model.
std::vector<uint8_t> sample_image(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool block = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
      px[static_cast<size_t>(y) * w + x] =
          block ? 255 : static_cast<uint8_t>(w > 1 ? (x * 200) / (w - 1) : 0);
    }
  return px;
}

// "SetRegisterImage" with one packed colour copy of a grey image.
std::vector<uint8_t> register_message(const std::vector<uint8_t>& grey, int32_t w, int32_t h) {
  std::vector<uint8_t> m(12);
  const int32_t head[3] = {1, w, h};
  memcpy(m.data(), head, sizeof(head));
  for (uint8_t v : grey) m.insert(m.end(), {v, v, v});
  return m;
}

// Plane 1 reads the pixel, plane 2 its negative, plane 0 stays 0. The class
// names key goes last, its text ended by a zero.
std::vector<uint8_t> flaw_map_model() {
  const int32_t ch = 3;
  const float k[3] = {0.0f, 1.0f / 255.0f, -1.0f / 255.0f};
  std::vector<std::vector<float>> w;
  for (float v : k) w.push_back(std::vector<float>(static_cast<size_t>(ch), v / ch));
  zrk_test::FlawModel m = zrk_test::flaw_plain_model(
      zrk_test::cnn_flaw_pointwise_net(ch, 64, 64, w, {0.0f, 1e-4f, 1.0f + 1e-4f}), 4, 0, ch, 3);
  m.keys.push_back(zrk_test::flaw_int(":padszie:", 8));
  m.keys.push_back(zrk_test::flaw_class_names("10:a/20:b"));
  return zrk_test::flaw_model_bytes(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr,
            "usage: modeltool OUT_DIR [WIDTH HEIGHT]\n"
            "A test tool (not shipped): writes the test kit's sample models of the light\n"
            "modules into OUT_DIR/models and a generated grey image OUT_DIR/sample.png.\n");
    return 2;
  }
  const std::string out = argv[1];
  const int w = argc == 4 ? atoi(argv[2]) : 256;
  const int h = argc == 4 ? atoi(argv[3]) : 128;
  if (w < 8 || h < 8 || w > 8192 || h > 8192) {
    fprintf(stderr, "modeltool: image sides must be 8 to 8192\n");
    return 2;
  }
  const std::string models = out + "/models";
  mkdir(out.c_str(), 0755);
  mkdir(models.c_str(), 0755);

  const std::vector<uint8_t> image = sample_image(w, h);
  std::vector<uint8_t> negative(image.size());
  for (size_t i = 0; i < image.size(); ++i) negative[i] = static_cast<uint8_t>(255 - image[i]);

  zrk_test::CharNetSpec chars;
  chars.class_probs = {0.2f, 0.9f};
  zrk_test::CharNetSpec single;
  single.class_probs = {0.1f, 0.2f, 0.9f};
  zrk_test::HeadNetInput detect_in;
  zrk_test::HeadNetInput classify_in;
  classify_in.channels = 3;
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
  } files[] = {
      {models + "/ocr.bin", zrk_test::textline_package_entry("LOT42")},
      {models + "/chardetect.bin", zrk_test::char_net_model(chars)},
      {models + "/detect.bin", zrk_test::detect_head_net(detect_in, zrk_test::DetectHead{}, {"nut"})},
      {models + "/classify.bin",
       zrk_test::classify_head_net(classify_in, {0.5f, 2.0f, -1.0f, 1.0f},
                                   {"ok", "scratch", "stain", "dent"})},
      {models + "/flaw.bin", flaw_map_model()},
      {models + "/retrieval.bin", zrk_test::retrieval_net_model()},
      {models + "/singlechar.bin", zrk_test::char_net_model(single)},
      {models + "/inspect.bin", zrk_test::inspect_net(zrk_test::InspectNetSpec{})},
      {models + "/retrieval_sample.reg", register_message(image, w, h)},
      {models + "/retrieval_other.reg", register_message(negative, w, h)},
  };
  for (const auto& f : files) {
    if (!write_file(f.name, f.bytes)) {
      fprintf(stderr, "modeltool: cannot write %s\n", f.name.c_str());
      return 1;
    }
    printf("%s %zu bytes\n", f.name.c_str(), f.bytes.size());
  }
  const std::string png = out + "/sample.png";
  if (!zrk_test::write_png(png, image.data(), w, h, w)) {
    fprintf(stderr, "modeltool: cannot write %s\n", png.c_str());
    return 1;
  }
  printf("%s %dx%d\n", png.c_str(), w, h);
  return 0;
}
