#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "vyn_core/job/drain_queue.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"

namespace {

using namespace vyn_data::vblock::cmds::deploy_contract;
using vyn_core::VHashOut;
using vyn_data::vdata::ContractFunctionCodeDefinition;
using Item = vyn_core::WithDrainQueueMetadata<VBCDeployContractWithRoot>;

VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 3, 4); }

std::vector<VHashOut> whitelist(size_t n) {
  std::vector<VHashOut> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(h(i + 1, 7));
  return out;
}

VBCDeployContract deploy(size_t functions, size_t entries) {
  VBCDeployContract d{h(99), {8, std::vector<ContractFunctionCodeDefinition>(functions, {1, 2, 3, 1, {5, 6}})}, whitelist(entries)};
  return d;
}

// The root is the height-16 tree's with the whitelist from leaf 0, whatever the count's
// parity at each level.
TEST(DeployWhitelist, RootIsTheTreesWithTheEntriesFromLeafZero) {
  for (size_t n : {0u, 1u, 2u, 3u, 5u, 16u, 17u, 1000u, 4097u}) {
    vyn_crypto::hash::SimpleMerkleTree<> tree(FUNCTION_TREE_HEIGHT);
    const auto entries = whitelist(n);
    for (size_t i = 0; i < n; ++i) tree.set_leaf(i, entries[i]);
    auto with = std::move(deploy(0, n)).into_with_whitelist_root();
    ASSERT_TRUE(with) << n;
    EXPECT_EQ(with->function_whitelist_root, tree.root()) << n;
    EXPECT_EQ(with->function_whitelist, entries) << n;
  }
}

// A full tree costs about one hash per node: before, each entry rehashed its path to the
// root (16 hashes and as many map writes an entry).
TEST(DeployWhitelist, AFullTreeCostsAboutOneHashPerNode) {
  const auto entries = whitelist(MAX_FUNCTION_WHITELIST);
  const auto t0 = std::chrono::steady_clock::now();
  VHashOut acc = entries[0];
  for (size_t i = 1; i < entries.size(); ++i) acc = vyn_crypto::hash::two_to_one(acc, entries[i]);
  const auto hashes = std::chrono::steady_clock::now() - t0;
  auto cmd = deploy(0, MAX_FUNCTION_WHITELIST);
  const auto t1 = std::chrono::steady_clock::now();
  auto with = std::move(cmd).into_with_whitelist_root();
  const auto root = std::chrono::steady_clock::now() - t1;
  ASSERT_TRUE(with);
  EXPECT_NE(acc, VHashOut{});
  // Instrumented code pays more for the tree's memory than for its hashes.
  const int slow = std::getenv("VYN_SANITIZED") != nullptr ? 4 : 1;
  EXPECT_LT(root, 4 * slow * hashes) << "root " << std::chrono::duration<double>(root).count() << " s, "
                              << entries.size() << " hashes " << std::chrono::duration<double>(hashes).count() << " s";
}

// Two leaves per function: more is refused, fewer or as many pass.
TEST(DeployWhitelist, WhitelistMustFitTheCodesFunctions) {
  struct Case {
    size_t functions, entries;
    bool fits;
  } cases[] = {{0, 0, true}, {0, 1, false}, {1, 2, true}, {1, 3, false}, {2, 3, true}, {3, 1, true}, {32768, 65536, true}, {100, 65536, false}};
  for (const auto& c : cases) {
    auto r = deploy(c.functions, c.entries).check_whitelist_fits_code();
    EXPECT_EQ(r.has_value(), c.fits) << c.functions << " functions, " << c.entries << " entries";
    if (!r) {
      EXPECT_EQ(r.error().kind, vyn_data::DataErrorKind::Capacity);
      EXPECT_EQ(r.error().message, "function whitelist of " + std::to_string(c.entries) + " entries for " +
                                       std::to_string(c.functions) + " functions: at most " +
                                       std::to_string(2 * c.functions) + " entries (two per function)");
    }
  }
}

// The queued item carries its hashes in 32 bytes each (they were 72: a length and 64
// characters), and reads back whole; an item queued in the text form still reads.
TEST(DeployWhitelist, QueuedItemIsBinaryAndReadsBothForms) {
  for (size_t n : {0u, 3u, 65536u}) {
    auto with = std::move(deploy(n / 2 + 1, n)).into_with_whitelist_root();
    ASSERT_TRUE(with);
    const Item item{*with, {0xCC444550434F4EULL, 5, 77}};
    auto bytes = item.to_bytes();
    ASSERT_TRUE(bytes);
    const size_t code = vyn_core::encode_record(with->code_definition).size();
    EXPECT_EQ(bytes->size(), Item::HEADER_SIZE + 8 + 32 + code + 8 + 32 * n + 32) << n;
    auto back = Item::from_bytes(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->data, item.data);
    EXPECT_EQ(back->metadata.item_id, 77u);

    // The record form, every hash as its text.
    util::ByteWriter old;
    vyn_core::record::Codec<VBCDeployContractWithRoot>::encode(old, *with);
    util::ByteReader r(old.bytes());
    auto read = VBCDeployContractWithRoot::decode(r);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(*read, *with);
  }
}

TEST(DeployWhitelist, ABrokenQueuedItemIsRefused) {
  auto with = std::move(deploy(2, 3)).into_with_whitelist_root();
  ASSERT_TRUE(with);
  util::ByteWriter w;
  with->encode(w);
  const auto good = std::move(w).take();
  // Cut anywhere: refused, never read past the end.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    util::ByteReader r(std::span(good.data(), cut));
    EXPECT_FALSE(VBCDeployContractWithRoot::decode(r)) << cut;
  }
  // A count larger than the bytes left, and a word of p or more in an entry.
  const size_t count_at = good.size() - 32 - 3 * 32 - 8;
  auto forged = good;
  forged[count_at + 4] = 0x7F;
  util::ByteReader r1(forged);
  EXPECT_FALSE(VBCDeployContractWithRoot::decode(r1));
  auto bad_word = good;
  for (size_t i = 0; i < 8; ++i) bad_word[count_at + 8 + i] = 0xFF;
  util::ByteReader r2(bad_word);
  auto refused = VBCDeployContractWithRoot::decode(r2);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().detail.find("non-canonical"), std::string::npos) << refused.error().detail;
}

}  // namespace
