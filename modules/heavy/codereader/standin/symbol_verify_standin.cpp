/*
 * Implements the grading library's C entry points so that tests can see what the module passes and
 * force failures. Each call appends a record to one shared object before it decides its status, so
 * failed calls are recorded too. Process also fills the caller's result slot with values derived
 * from a running call number. Tests should reset the object first, because both the records and
 * the number outlive a single test.
 */
#include "modules/heavy/codereader/standin/symbol_verify_standin.h"

#include <string.h>

#include "support/zrk_status.h"

namespace {
// Fifteen letters and the terminator fill the array exactly, and Create copies all 16 bytes.
char g_instance_tag[16] = "ZRKSYMBOLVERIFY";
int32_t g_process_calls = 0;
}  // namespace

SymbolVerifyStandin& symbol_verify_standin() {
  static SymbolVerifyStandin s;
  return s;
}

// Assigns fresh defaults to the same object, so references to it stay valid, and restarts the call
// number at 1.
void symbol_verify_standin_reset() {
  symbol_verify_standin() = SymbolVerifyStandin();
  g_process_calls = 0;
}

extern "C" {

int32_t ZRKSYMBOLVERIFY_GetMemSize(const ZRKSYMBOLVERIFY_CREATE_PARAM* create,
                                   ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT]) {
  SymbolVerifyStandin& s = symbol_verify_standin();
  SymbolVerifyCall c;
  c.function = "GetMemSize";
  c.data.assign(reinterpret_cast<const uint8_t*>(create),
                reinterpret_cast<const uint8_t*>(create) + sizeof(*create));
  s.calls.push_back(c);
  if (s.fail_status[0] != 0) return s.fail_status[0];
  // Sides below 64 are refused, and the table is then left as it was.
  if (create->width < 64 || create->height < 64) return ZRK_ERR_LIST_COUNT;
  for (int k = 0; k < 3; ++k) {
    tab[k].size = s.block_size[k];
    tab[k].alignment = 128;
    tab[k].space = ZRK_MEM_HOST;
  }
  return 0;
}

int32_t ZRKSYMBOLVERIFY_Create(const ZRKSYMBOLVERIFY_CREATE_PARAM* create,
                               ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle) {
  SymbolVerifyStandin& s = symbol_verify_standin();
  SymbolVerifyCall c;
  c.function = "Create";
  c.data.assign(reinterpret_cast<const uint8_t*>(create),
                reinterpret_cast<const uint8_t*>(create) + sizeof(*create));
  for (int k = 0; k < ZRK_MEM_TAB_COUNT; ++k) {
    c.tab_base[k] = tab[k].base;
    c.tab_space[k] = tab[k].space;
  }
  s.calls.push_back(c);
  if (s.fail_status[1] != 0) return s.fail_status[1];
  // The instance's tag goes into block 0, as the library lays it.
  if (tab[0].base != nullptr) memcpy(tab[0].base, g_instance_tag, sizeof(g_instance_tag));
  *handle = tab[0].base;
  return 0;
}

int32_t ZRKSYMBOLVERIFY_Config(void* handle, uint32_t key, const void* data, uint64_t size) {
  SymbolVerifyStandin& s = symbol_verify_standin();
  SymbolVerifyCall c;
  c.function = "Config";
  c.key = (int32_t)key;
  c.size = (int32_t)size;
  c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  s.calls.push_back(c);
  // Checked after recording, so a call with a null handle is still visible to the test.
  if (handle == nullptr) return ZRK_ERR_NULL;
  return s.fail_status[2];
}

int32_t ZRKSYMBOLVERIFY_Process(void* handle, uint32_t key, const void* input, uint64_t input_size,
                                void* output, uint64_t output_size) {
  SymbolVerifyStandin& s = symbol_verify_standin();
  // Failed calls count as well, which is what lets fail_on_call pick the nth call.
  const int32_t nth = ++g_process_calls;
  SymbolVerifyCall c;
  c.function = "Process";
  c.key = (int32_t)key;
  c.size = (int32_t)output_size;
  c.data.assign(static_cast<const uint8_t*>(input),
                static_cast<const uint8_t*>(input) + input_size);
  const uint8_t* grade_input = nullptr;
  // The record holds the address of the grade input at byte 8; memcpy reads it without assuming
  // alignment.
  memcpy(&grade_input, static_cast<const uint8_t*>(input) + 8, sizeof(grade_input));
  // The output size alone tells the two forms apart: 16 means 2-D with 4168 input bytes, anything
  // else 1-D with 608.
  const bool two_d = output_size == 16;
  if (grade_input != nullptr)
    c.input.assign(grade_input, grade_input + (two_d ? 4168 : 608));
  s.calls.push_back(c);
  if (handle == nullptr) return ZRK_ERR_NULL;
  if (s.fail_status[3] != 0 && (s.fail_on_call == 0 || s.fail_on_call == nth))
    return s.fail_status[3];
  uint8_t* slot = nullptr;
  // The output record begins with a pointer to the result slot, and the grades are written through
  // that pointer.
  memcpy(&slot, output, sizeof(slot));
  // Grades name the call: every grade byte is the call number, scores 10 x it.
  const int grades = two_d ? 11 : 10;
  // Bytes count up from the call number: call 2 writes 2, 3, 4 and so on.
  for (int k = 0; k < grades; ++k) slot[k] = (uint8_t)(nth + k);
  const int first = two_d ? 20 : 16;
  const int last = two_d ? 56 : 48;
  for (int at = first; at < last; at += 4) {
    // Call 1 writes 10, 11, 12 and so on: nine floats from offset 20 in 2-D, eight from offset 16
    // in 1-D.
    float v = (float)(nth * 10 + (at - first) / 4);
    memcpy(slot + at, &v, 4);
  }
  return 0;
}

}  // extern "C"
