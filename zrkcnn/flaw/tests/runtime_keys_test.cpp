// Runtime keys: validation before any change, the model-type reply, the
// kinds that take no push, and the reset of a fresh runtime.
#include <gtest/gtest.h>

#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

// Exercises the runtime's key functions on plain structs, with no model loaded and no engine
// running. A reset gives the defaults, the set calls check a pair or a whole list before storing
// it, and the config calls add a record type (1 for a pair, 2 for a list) and a size check on top.
// Lists are built here in the order given, which matters because a later pair overrides an earlier
// one. The pairs are stored without a bounds check, so a caller must not pass more than the array
// holds.
ZRKCNN_FLAW_RT_KEY_LIST list_of(std::initializer_list<ZRKCNN_FLAW_RT_KEY> pairs) {
  ZRKCNN_FLAW_RT_KEY_LIST l = {};
  for (const auto& p : pairs) l.pairs[l.count++] = p;
  return l;
}

TEST(RuntimeKeys, SetKeysValidateBeforeApplying) {
  // Key 1 holds an exponent: value v gives stride 2^(v-1), so 3 gives 4 and 6 gives 32, and 0 and
  // 7 are out of range. Key 3 can be read but not set. After a refusal the defaults remain, stride
  // 2 and mode 0.
  struct Case {
    ZRKCNN_FLAW_RT_KEY kv;
    int32_t code, stride, mode;
  } cases[] = {
      {{1, 1}, 0, 1, 0},   {{1, 3}, 0, 4, 0}, {{1, 6}, 0, 32, 0},  {{1, 0}, -19, 2, 0},
      {{1, 7}, -19, 2, 0}, {{2, 1}, 0, 2, 1}, {{2, 2}, -19, 2, 0}, {{3, 1}, -18, 2, 0},
  };
  Trace tr;
  for (const Case& c : cases) {
    ZRKCNN_FLAW_RUNTIME rt = {};
    ZRKCNN_FLAW_ResetRuntimeKeys(&rt);
    EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetKey(&rt, &c.kv, tr.get()), c.code)
        << c.kv.key << " " << c.kv.value;
    EXPECT_EQ(rt.stride, c.stride);
    EXPECT_EQ(rt.run_mode, c.mode);
  }
  ZRKCNN_FLAW_RUNTIME rt = {};
  ZRKCNN_FLAW_ResetRuntimeKeys(&rt);
  // The first pair alone would give stride 8.
  ZRKCNN_FLAW_RT_KEY_LIST bad = list_of({{1, 4}, {2, 5}});
  EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetKeyList(&rt, &bad, tr.get()), -19);
  EXPECT_EQ(rt.stride, 2);  // the first pair was not applied either
  ZRKCNN_FLAW_RT_KEY_LIST good = list_of({{1, 4}, {2, 1}, {1, 2}});
  EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetKeyList(&rt, &good, tr.get()), 0);
  EXPECT_EQ(rt.stride, 2);  // the later pair wins
  EXPECT_EQ(rt.run_mode, 1);
  ZRKCNN_FLAW_RT_KEY_LIST many = {};
  // The pairs themselves are valid, so the count is what gets refused; an empty list is refused
  // with the same code.
  many.count = 31;
  for (auto& p : many.pairs) p = {1, 1};
  EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetKeyList(&rt, &many, tr.get()), -20);
  many.count = 0;
  EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetKeyList(&rt, &many, tr.get()), -20);
}

TEST(RuntimeKeys, ConfigRecordsAndModelType) {
  Trace tr;
  // With tm 3 the reply depends on gtype, where 1 alone among the values tried gives type 2; gtype
  // 5 answers like 0.
  struct Kind {
    int32_t tm, gtype, type;
  } kinds[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {3, 1, 2}, {3, 5, 1}, {4, 0, 3}};
  for (const Kind& k : kinds) {
    ZRKCNN_FLAW_RUNTIME rt = {};
    rt.tm = k.tm;
    rt.desc.gtype = k.gtype;
    // The -1 is no valid reply, so a type of 0 must have been written by the call.
    ZRKCNN_FLAW_RT_KEY kv = {3, -1};
    EXPECT_EQ(ZRKCNN_FLAW_RuntimeGetConfig(&rt, 1, &kv, 8, tr.get()), 0);
    EXPECT_EQ(kv.value, k.type) << k.tm << "/" << k.gtype;
    ZRKCNN_FLAW_RT_KEY_LIST l = list_of({{3, -1}, {3, -1}});
    EXPECT_EQ(ZRKCNN_FLAW_RuntimeGetConfig(&rt, 2, &l, sizeof(l), tr.get()), 0);
    EXPECT_EQ(l.pairs[1].value, k.type);
  }
  ZRKCNN_FLAW_RUNTIME rt = {};
  ZRKCNN_FLAW_RT_KEY kv = {1, 0};
  ZRKCNN_FLAW_RT_KEY_LIST l = list_of({{3, 0}, {1, 0}, {3, 0}});
  // The calls run inside the initializer, which the language evaluates from left to right, so
  // later rows see what earlier ones did to kv and l. Value 0 of key 1 makes the last row fail on
  // its value.
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"get key 1", ZRKCNN_FLAW_RuntimeGetConfig(&rt, 1, &kv, 8, tr.get())},
      {"get size", ZRKCNN_FLAW_RuntimeGetConfig(&rt, 1, &kv, 4, tr.get())},
      {"get type", ZRKCNN_FLAW_RuntimeGetConfig(&rt, 3, &kv, 8, tr.get())},
      {"get list key", ZRKCNN_FLAW_RuntimeGetConfig(&rt, 2, &l, sizeof(l), tr.get())},
      {"get null", ZRKCNN_FLAW_RuntimeGetConfig(nullptr, 1, &kv, 8, tr.get())},
      {"get no trace", ZRKCNN_FLAW_RuntimeGetConfig(&rt, 1, &kv, 8, nullptr)},
      {"set size", ZRKCNN_FLAW_RuntimeSetConfig(&rt, 2, &l, 2048, tr.get())},
      {"set type", ZRKCNN_FLAW_RuntimeSetConfig(&rt, 4, &kv, 8, tr.get())},
      {"set bad value", ZRKCNN_FLAW_RuntimeSetConfig(&rt, 1, &kv, 8, tr.get())},
  };
  // In the order of the rows above: -18 is a bad key, -13 a bad size, -12 a bad record type, -21 a
  // null argument and -19 a bad value.
  const int32_t codes[] = {-18, -13, -12, -18, -21, -21, -13, -12, -19};
  for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
    EXPECT_EQ(cases[i].code, codes[i]) << cases[i].name;
  EXPECT_EQ(l.pairs[0].value, 0);  // answered before the bad key
}

TEST(RuntimeKeys, PushesThatChangeNothingAndTheReset) {
  Trace tr;
  for (int32_t tm : {2, 3, 4}) {
    ZRKCNN_FLAW_RUNTIME rt = {};
    // Set before the reset, because the default stride depends on it: 1 for kind 2 and 2 for kinds
    // 3 and 4.
    rt.tm = tm;
    ZRKCNN_FLAW_ResetRuntimeKeys(&rt);
    EXPECT_EQ(rt.run_mode, 0);
    EXPECT_EQ(rt.stride, tm == 2 ? 1 : 2);
    // Applied, this list would give stride 4 and run mode 1; these kinds accept it and keep their
    // state.
    ZRKCNN_FLAW_RT_KEY_LIST l = list_of({{1, 3}, {2, 1}});
    EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetConfig(&rt, 2, &l, sizeof(l), tr.get()), 0) << tm;
    EXPECT_EQ(rt.stride, tm == 2 ? 1 : 2);
    EXPECT_EQ(rt.run_mode, 0);
  }
  // Kinds 0 and 1 hand the stride to their networks: without them the push fails.
  ZRKCNN_FLAW_RUNTIME rt = {};
  ZRKCNN_FLAW_RT_KEY kv = {1, 3};
  EXPECT_EQ(ZRKCNN_FLAW_RuntimeSetConfig(&rt, 1, &kv, 8, tr.get()), -21);
  void* none[2] = {nullptr, nullptr};
  // A marker: none of the calls below may change it.
  int32_t border = 7;
  EXPECT_EQ(ZRKCNN_FLAW_ApplyStride(2, 1, none, &border, tr.get()), -21);
  EXPECT_EQ(border, 7);
  // Plain ints lend non-null addresses; the calls below must return before using them as networks.
  int a = 0, b = 0;
  void* some[2] = {&a, &b};
  EXPECT_EQ(ZRKCNN_FLAW_ApplyStride(2, 5, some, &border, tr.get()), 0);  // unknown run mode
  EXPECT_EQ(ZRKCNN_FLAW_ConfigureCoarse(&b, 1, &border, tr.get()), -26);
  EXPECT_EQ(ZRKCNN_FLAW_ConfigureCoarse(&b, 8, &border, tr.get()), -26);
  EXPECT_EQ(border, 7);
}

}  // namespace
