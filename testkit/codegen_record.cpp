/*
 * Writes and reads the tab-separated lines that describe generated symbols, and loads them from
 * the sample folder. Writer and parser must agree on ten fields in the same order and on the
 * option keys, since a missing key rejects the line. Loading parses line by line and filters by
 * folder; grouping then joins the records of one image into a scene that can be rendered again.
 * Fields are written unescaped, so a text must hold no tab or line break.
 */
#include "testkit/codegen_record.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zrk_test {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  // getline yields nothing after a final separator: without this "a;" would give one field instead
  // of two.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// "key=value;key=value" lookups.
bool option(const std::string& opts, const std::string& key, double* v) {
  for (const std::string& kv : split(opts, ';')) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos && kv.substr(0, eq) == key) {
      char* end = nullptr;
      *v = std::strtod(kv.c_str() + eq + 1, &end);
      // The whole value must be a number: "w=12" passes, "w=12x" and "w=" do not. The first entry
      // with the key decides.
      return end != kv.c_str() + eq + 1 && *end == '\0';
    }
  }
  return false;
}

std::string num(double v) {
  char buf[40];
  // Twelve significant digits write a 32-bit seed out in full; its largest value has ten.
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

}  // namespace

std::string codegen_record_line(const CodeTruth& t) {
  const PlacedSymbol& s = t.symbol;
  const CodeScene& c = t.scene;
  std::string line = t.file + "\t" + t.family + "\t" + t.category + "\t" + t.text + "\t" +
                     codegen_quad_text(s.quad) + "\t" + num(t.module_px) + "\t" + num(t.angle) +
                     "\t";
  line += "mirror=" + num(s.mirrored) + ";dots=" + num(s.dots) + ";damage=" + num(s.damage) + "\t";
  line += codegen_matrix_text(s.matrix) + "\t";
  line += "w=" + num(c.width) + ";h=" + num(c.height) + ";dark=" + num(c.dark) +
          ";light=" + num(c.light) + ";lighting=" + num(c.lighting) + ";blur=" + num(c.blur) +
          ";noise=" + num(c.noise) + ";inverted=" + num(c.inverted) + ";seed=" + num(c.seed);
  return line;
}

bool codegen_parse_record(const std::string& line, CodeTruth* t) {
  const std::vector<std::string> f = split(line, '\t');
  if (f.size() != 10) return false;
  // t is filled while the fields are parsed, so a false return can leave it partly changed.
  t->file = f[0];
  t->family = f[1];
  t->category = f[2];
  t->text = f[3];
  if (!codegen_parse_quad(f[4], &t->symbol.quad)) return false;
  t->module_px = std::atof(f[5].c_str());
  t->angle = std::atof(f[6].c_str());
  double mirror, dots, damage;
  if (!option(f[7], "mirror", &mirror) || !option(f[7], "dots", &dots) ||
      !option(f[7], "damage", &damage))
    return false;
  t->symbol.mirrored = mirror != 0;
  t->symbol.dots = dots != 0;
  t->symbol.damage = (int)damage;
  if (!codegen_parse_matrix(f[8], &t->symbol.matrix)) return false;
  double w, h, dark, light, lighting, blur, noise, inverted, seed;
  CodeScene& c = t->scene;
  if (!option(f[9], "w", &w) || !option(f[9], "h", &h) || !option(f[9], "dark", &dark) ||
      !option(f[9], "light", &light) || !option(f[9], "lighting", &lighting) ||
      !option(f[9], "blur", &blur) || !option(f[9], "noise", &noise) ||
      !option(f[9], "inverted", &inverted) || !option(f[9], "seed", &seed))
    return false;
  c.width = (int)w;
  c.height = (int)h;
  c.dark = (int)dark;
  c.light = (int)light;
  c.lighting = lighting;
  c.blur = blur;
  c.noise = noise;
  c.inverted = inverted != 0;
  c.seed = (uint32_t)seed;
  return c.width > 0 && c.height > 0 && c.width <= 4096 && c.height <= 4096;
}

bool codegen_parse_threshold(const std::string& line, CodeThreshold* t) {
  const std::vector<std::string> f = split(line, '\t');
  if (f.size() != 3 || f[0].empty()) return false;
  t->folder = f[0];
  char* end = nullptr;
  t->min_reads = (int)std::strtol(f[1].c_str(), &end, 10);
  if (*end != '\0') return false;
  t->max_misreads = (int)std::strtol(f[2].c_str(), &end, 10);
  return *end == '\0' && t->min_reads >= 0 && t->max_misreads >= 0;
}

std::vector<CodeSample> codegen_group_samples(const std::vector<CodeTruth>& truths) {
  std::vector<CodeSample> out;
  for (const CodeTruth& t : truths) {
    // Records are compared with the last group alone, so those of one file must be adjacent: files
    // a, a, b, a give three groups. The group's scene settings come from its first record.
    if (out.empty() || out.back().file != t.file) {
      out.push_back({t.file, t.scene, {}});
    }
    out.back().truths.push_back(t);
    // A record without a matrix stays in the truths but draws nothing.
    if (t.symbol.matrix.rows > 0) out.back().scene.symbols.push_back(t.symbol);
  }
  return out;
}

std::string codegen_samples_dir() { return CODEGEN_SAMPLES; }

std::vector<CodeTruth> codegen_load_truths(const std::string& folder) {
  std::vector<CodeTruth> out;
  std::ifstream in(codegen_samples_dir() + "/expected.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    CodeTruth t;
    if (!codegen_parse_record(line, &t)) continue;
    // The added slash keeps "blur/qr" from matching a folder such as "blur/qr2".
    if (folder.empty() || t.file.rfind(folder + "/", 0) == 0) out.push_back(t);
  }
  return out;
}

int codegen_min_reads(const std::string& folder) {
  std::ifstream in(codegen_samples_dir() + "/thresholds.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    CodeThreshold t;
    if (codegen_parse_threshold(line, &t) && t.folder == folder) return t.min_reads;
  }
  // Also the answer when the file cannot be opened.
  return -1;
}

}  // namespace zrk_test
