#pragma once
// One table of less-or-equal reads that every store must answer alike: the in-memory
// store, the write-back cache in each arrangement of its data, the file store.

#include <optional>
#include <string>
#include <vector>

#include "kvv/traits.hpp"

namespace kvv::testing {

inline Bytes versioned(std::initializer_list<uint8_t> prefix, uint64_t version) {
  Bytes k(prefix);
  for (int i = 7; i >= 0; --i) k.push_back(static_cast<uint8_t>(version >> (8 * i)));
  return k;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct FuzzyCase {
  std::string name;
  Bytes key;
  size_t fuzzy_bytes;
  std::optional<KVVPairBytes> expected;  // none: no key in range
  bool fails = false;                    // fuzzy length above the key length
};

// Prefix P = AA 01 holds versions 10 and 30 and a longer key just above P|30; prefix
// AA 00 holds the greatest key below P; prefix AA 02 holds version 5.
inline std::vector<KVVPairBytes> fuzzy_entries() {
  Bytes longer = versioned({0xAA, 0x01}, 30);
  longer.push_back(0x00);
  return {
      {versioned({0xAA, 0x00}, UINT64_MAX), text("other")},
      {versioned({0xAA, 0x01}, 10), text("v10")},
      {versioned({0xAA, 0x01}, 30), text("v30")},
      {longer, text("longer")},
      {versioned({0xAA, 0x02}, 5), text("q5")},
  };
}

// Keys that a cache marks deleted over a store that holds them: a read must look past them.
inline std::vector<KVVPairBytes> fuzzy_ghosts() {
  return {
      {versioned({0xAA, 0x01}, 25), text("ghost25")},
      {versioned({0xAA, 0x01}, 31), text("ghost31")},
      {versioned({0xAA, 0x02}, 6), text("ghost6")},
  };
}

inline std::vector<FuzzyCase> fuzzy_cases() {
  auto e = fuzzy_entries();
  auto P = [](uint64_t v) { return versioned({0xAA, 0x01}, v); };
  auto Q = [](uint64_t v) { return versioned({0xAA, 0x02}, v); };
  return {
      {"between versions answers the older", P(20), 8, e[1]},
      {"past a deleted version answers the older", P(26), 8, e[1]},
      {"newest version itself", P(30), 8, e[2]},
      {"a longer key inside the range is a key like any other", P(32), 8, e[3]},
      {"longer key above the bound is not returned", P(30), 8, e[2]},
      {"below oldest answers none, never another prefix", P(5), 8, std::nullopt},
      {"fuzzy 0 exact hit", P(10), 0, e[1]},
      {"fuzzy 0 miss reads only the key", P(20), 0, std::nullopt},
      {"fuzzy 0 on a deleted key", P(25), 0, std::nullopt},
      {"fuzzy = key length reaches other prefixes", P(5), 10, e[0]},
      {"fuzzy = key length, in prefix", P(20), 10, e[1]},
      {"fuzzy above key length fails", P(20), 11, std::nullopt, true},
      {"other prefix exact version", Q(5), 8, e[4]},
      {"other prefix past deleted", Q(7), 8, e[4]},
      {"other prefix below", Q(4), 8, std::nullopt},
      {"empty key, fuzzy 0", Bytes{}, 0, std::nullopt},
  };
}

}  // namespace kvv::testing
