#pragma once
// Truth records of the generated sample set: one line of expected.tsv per
// symbol, enough to render the image again. Columns: file, family, category,
// text, quad, module_px, angle, symbol options, matrix, scene options.
#include <string>
#include <vector>

#include "testkit/codegen_render.h"

namespace zrk_test {

struct CodeTruth {
  std::string file;  // relative to the set's folder
  std::string family;
  std::string category;
  std::string text;
  PlacedSymbol symbol;
  double module_px = 0;
  double angle = 0;
  CodeScene scene;  // without symbols
};

constexpr const char* kCodegenHeader =
    "file\tfamily\tcategory\ttext\tquad\tmodule_px\tangle\tsymbol\tmatrix\tscene";

std::string codegen_record_line(const CodeTruth& t);
bool codegen_parse_record(const std::string& line, CodeTruth* t);

// Reading thresholds per folder: at least min_reads symbols read with the
// right text, at most max_misreads wrong texts.
struct CodeThreshold {
  std::string folder;
  int min_reads = 0;
  int max_misreads = 0;
};
constexpr const char* kThresholdHeader = "folder\tmin_reads\tmax_misreads";
bool codegen_parse_threshold(const std::string& line, CodeThreshold* t);

// The generated sample set of this tree: its folder, the truth records of one
// of its folders ("blur/qr"; empty for all), and a folder's pinned
// least number of reads (-1 when the folder has none).
std::string codegen_samples_dir();
std::vector<CodeTruth> codegen_load_truths(const std::string& folder);
int codegen_min_reads(const std::string& folder);

// Scenes of the records, grouped by file in order of appearance.
struct CodeSample {
  std::string file;
  CodeScene scene;
  std::vector<CodeTruth> truths;
};
std::vector<CodeSample> codegen_group_samples(const std::vector<CodeTruth>& truths);

}  // namespace zrk_test
