#pragma once
// Scripted stand-in for the first engine's ZNANN_ calls, linked into test
// binaries in place of the engine. Model buffers made by znann_model_bytes()
// carry a tag with their model number; every net remembers the model it was
// made on, and each ZNANN_Process is answered by the script for that model:
// planted output blobs, a refusal, or a delay first.
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace znann {

struct ScriptEntry {
  uint64_t size;
  uint32_t alignment;  // 128 unless a test wants a bad one
  uint32_t usage;
  uint32_t space;
};

// What one process call saw.
struct ScriptCall {
  int32_t model;  // model number of the net's model (-1 unknown)
  int32_t blobs;
  int32_t height;  // blob 0
  int32_t width;
  const void* data;            // blob 0's data pointer
  std::vector<uint8_t> bytes;  // blob 0's 8-bit pixels (height x width, up to 4 MB)
  std::vector<float> info;     // blob 1's floats, when it is f32
};

struct ScriptAnswer {
  int32_t status = 1;
  std::vector<std::vector<float>> blobs;  // each given as dims {1, 1, rows, width}
  int32_t width = 1;                      // floats per row
};

struct Script {
  std::vector<ScriptEntry> model_entries{{4096, 128, 0, 0}, {640, 128, 1, 0}};
  std::vector<ScriptEntry> net_entries{{2048, 128, 0, 0}, {1024, 128, 1, 0}};
  int32_t model_query_status = 1;
  int32_t create_model_status = 1;
  int32_t release_model_status = 1;
  int32_t net_query_status = 1;
  int32_t create_status = 1;
  int32_t release_status = 1;
  int32_t refuse_model = -1;  // model number whose process calls return 0
  int32_t delay_ms[15] = {};  // sleep before answering a net of this model
  // Answer of a process call; the default answers with no output blob.
  std::function<ScriptAnswer(const ScriptCall&)> answer;

  // What the engine saw.
  std::vector<int32_t> models_created;  // model numbers, in creation order
  std::vector<int32_t> nets_created;    // model number per created net
  std::vector<ScriptCall> calls;
  int32_t live_models = 0;
  int32_t live_nets = 0;
  std::vector<std::string> faults;
};

Script& znann_script();
void znann_script_reset();

// Model file contents tagged with a model number.
std::vector<uint8_t> znann_model_bytes(int32_t number);

// Answer helpers.
ScriptAnswer znann_rows(const std::vector<std::vector<float>>& rows);
// A score row of `classes` with `best` at `pb` and `second` at `ps`, the rest 0.
ScriptAnswer znann_scores(int32_t classes, int32_t best, float pb, int32_t second, float ps);
// A 1-D list output: one 66-float entry per class (class, confidence conf / 100,
// a position peak with its shoulders moving along the strip), then the end class.
ScriptAnswer znann_list(const std::vector<uint32_t>& classes, const std::vector<uint8_t>& conf,
                        uint32_t end);

}  // namespace znann
