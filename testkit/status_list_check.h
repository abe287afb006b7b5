#pragma once
// Checks one family's status list: every name has a description, and no two
// names share a value unless the pair is declared as one value given two
// meanings.
#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct StatusListRow {
  const char* name;
  int32_t value;
  const char* description;
};

// shared: the pairs {first name, second name} allowed to carry one value.
inline void ExpectStatusListSound(const std::vector<StatusListRow>& rows,
                                  const std::set<std::pair<std::string, std::string>>& shared) {
  ASSERT_FALSE(rows.empty());
  std::map<int32_t, std::string> first_of;
  std::set<std::string> names;
  std::set<std::pair<std::string, std::string>> seen_shared;
  for (const StatusListRow& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " listed twice";
    EXPECT_TRUE(r.description != nullptr && r.description[0] != '\0')
        << r.name << " has no description";
    auto at = first_of.find(r.value);
    if (at == first_of.end()) {
      first_of[r.value] = r.name;
      continue;
    }
    const std::pair<std::string, std::string> pair{at->second, r.name};
    EXPECT_TRUE(shared.count(pair) == 1)
        << r.name << " repeats the value of " << at->second << " (0x" << std::hex
        << (uint32_t)r.value << ")";
    seen_shared.insert(pair);
  }
  // A declared pair that no longer shares a value is stale.
  EXPECT_EQ(seen_shared, shared);
}
