// Every vyn_core record's compact binary reader: first byte the record type, the rest
// the bytes.
#include <cstring>

#include "records.hpp"

using namespace vyn_fuzz;
using namespace vyn_core;

namespace {

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (size_t i = 0; i < RECORD_TYPES; ++i)
    with_record_type(i, [&]<class T>() {
      Bytes b{static_cast<uint8_t>(i)};
      auto body = encode_record(T{});
      b.insert(b.end(), body.begin(), body.end());
      out.push_back(std::move(b));
    });
  return out;
}

std::vector<Bytes> large() {
  // 80,000 slots of one contract's state: the map reader must stay linear.
  GenesisUserContractState big;
  for (uint64_t i = 0; i < 80000; ++i) big.slots.entries.emplace_back(80000 - i, VHashOut{});
  Bytes b{static_cast<uint8_t>(13)};
  auto body = encode_record(big);
  b.insert(b.end(), body.begin(), body.end());
  return {b};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  with_record_type(bytes[0] % RECORD_TYPES, [&]<class T>() {
    auto v = decode_record<T>(bytes.subspan(1));
    if (v) note_accepted(), check_round_trips(*v);
  });
}

}  // namespace

int main(int argc, char** argv) { return run_main(Target{"records_binary", run, seeds, {}, large}, argc, argv); }
