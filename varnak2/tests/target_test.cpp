/*
 * Pins the flat numbering, ordering, printed text and byte layout of circuit targets, and the
 * order in which constants are requested for an extension-algebra element. Expected values are
 * spelled out by hand, so a change of layout or wording fails a comparison. ConstantRecorder
 * stands in for the circuit builder in constant_ext_algebra and keeps both the requests and the
 * distinct values behind them. Broken preconditions are covered by death tests, which match a part
 * of the abort message.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/target_io.hpp"

using namespace varnak2;
using field::GoldilocksField;
using field::QuadraticExtension;

TEST(Target, FlatIndex) {
  EXPECT_EQ(Target::wire(0, 0).index(135, 8), 0u);
  // Wires are numbered row by row, so the index is row * num_wires + column: 7 * 135 + 134 = 1079,
  // the last wire slot of an 8-row circuit.
  EXPECT_EQ(Target::wire(7, 134).index(135, 8), 8u * 135 - 1);
  EXPECT_EQ(Target::virtual_target(0).index(135, 8), 8u * 135);
  // Virtual targets follow straight after the wires: 8 * 135 + 5 = 1085. Both arguments therefore
  // matter here, while a wire's index depends on the first alone.
  EXPECT_EQ(Target::virtual_target(5).index(135, 8), 1085u);
  EXPECT_EQ(Target::wire(2, 3).index(10, 4), 23u);
}

TEST(Target, EqualityAndHashCoverCaseAndFields) {
  EXPECT_EQ(Target::wire(1, 2), Target::wire(1, 2));
  EXPECT_NE(Target::wire(1, 2), Target::wire(2, 1));
  EXPECT_NE(Target::wire(5, 0), Target::virtual_target(5));
  // The repeated virtual target collapses, leaving three entries. The two wires with swapped
  // coordinates must stay apart, and so must wire row 1 and virtual index 1.
  std::unordered_set<Target> set{Target::wire(0, 1), Target::wire(1, 0), Target::virtual_target(1),
                                 Target::virtual_target(1)};
  EXPECT_EQ(set.size(), 3u);
  // Row decides before column, so a large column in row 1 still sorts ahead of column 0 in row 2.
  EXPECT_LT(Wire(1, 9), Wire(2, 0));
  EXPECT_LT(Target::wire(1, 9), Target::wire(2, 0));
  // The kind of target decides before its numbers: a wire in row 100 still sorts ahead of virtual
  // index 0.
  EXPECT_LT(Target::wire(100, 0), Target::virtual_target(0));
}

TEST(Target, WiresFromRange) {
  EXPECT_TRUE(Target::wires_from_range(4, 10, 10).empty());
  // A reversed range yields an empty list; a length taken as the unsigned 3 - 10 would wrap to a
  // huge count.
  EXPECT_TRUE(Target::wires_from_range(4, 10, 3).empty());
  EXPECT_EQ(Target::wires_from_range(4, 10, 11), std::vector<Target>{Target::wire(4, 10)});
  auto three = Target::wires_from_range(1, 5, 8);
  EXPECT_EQ(three, (std::vector<Target>{Target::wire(1, 5), Target::wire(1, 6), Target::wire(1, 7)}));
}

TEST(Target, ExtensionFromRange) {
  ExtensionTarget e = ExtensionTarget::from_range(2, 6, 8);
  EXPECT_EQ(e[0], Target::wire(2, 6));
  EXPECT_EQ(e[1], Target::wire(2, 7));
  // The range is half-open, so 6 to 7 holds one wire and 6 to 9 holds three; both abort instead of
  // being padded or cut.
  EXPECT_DEATH(ExtensionTarget::from_range(2, 6, 7), "exactly 2 wires");
  EXPECT_DEATH(ExtensionTarget::from_range(2, 6, 9), "exactly 2 wires");
}

TEST(Target, DebugForms) {
  EXPECT_EQ(Wire(3, 7).to_debug_string(), "Wire { row: 3, column: 7 }");
  EXPECT_EQ(Target::wire(3, 7).to_debug_string(), "Wire(Wire { row: 3, column: 7 })");
  EXPECT_EQ(Target::virtual_target(12).to_debug_string(), "VirtualTarget { index: 12 }");
  EXPECT_EQ(BoolTarget::new_unsafe(Target::virtual_target(1)).to_debug_string(),
            "BoolTarget { target: VirtualTarget { index: 1 }, _private: () }");
  EXPECT_EQ((ExtensionTarget{{Target::wire(0, 1), Target::virtual_target(2)}}).to_debug_string(),
            "ExtensionTarget([Wire(Wire { row: 0, column: 1 }), VirtualTarget { index: 2 }])");
}

TEST(Target, ByteForms) {
  util::ByteWriter empty;
  write_target_vec(empty, {});
  // An empty list still writes its 8-byte count.
  EXPECT_EQ(empty.bytes(), std::vector<uint8_t>(8, 0));

  util::ByteWriter w;
  const std::vector<Target> ts{Target::virtual_target(5), Target::wire(1, 2)};
  write_target_vec(w, ts);
  // A little-endian 64-bit count comes first. Then tag 0 precedes a virtual index and tag 1
  // precedes a row and a column, giving 8 + 9 + 17 = 34 bytes.
  std::vector<uint8_t> expect{2, 0, 0, 0, 0, 0, 0, 0,  //
                              0, 5, 0, 0, 0, 0, 0, 0, 0,  //
                              1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(w.bytes(), expect);
  EXPECT_EQ(w.size(), 34u);

  util::ByteWriter e1, e2;
  write_target_ext(e1, ExtensionTarget{{Target::virtual_target(0), Target::virtual_target(1)}});
  write_target_ext(e2, ExtensionTarget{{Target::wire(0, 0), Target::wire(0, 1)}});
  // The extension form has no count in front, since its length is fixed: two virtual targets take
  // 2 * 9 bytes and two wires 2 * 17.
  EXPECT_EQ(e1.size(), 18u);
  EXPECT_EQ(e2.size(), 34u);

  util::ByteWriter f;
  write_field(f, GoldilocksField{GoldilocksField::ORDER + 3});  // written canonical
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
}

// Records the constant requests the way the builder answers them: one target per
// canonical value, new values taking the next virtual index.
struct ConstantRecorder {
  std::vector<uint64_t> requests;
  std::vector<uint64_t> made;
  // The position of a value in made is its virtual index, so entries must never be reordered or
  // removed. A repeat is still logged in requests but adds nothing to made.
  Target constant(GoldilocksField x) {
    requests.push_back(x.to_canonical_u64());
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] == x.to_canonical_u64()) return Target::virtual_target(i);
    made.push_back(x.to_canonical_u64());
    return Target::virtual_target(made.size() - 1);
  }
};

TEST(Target, ConstantExtAlgebraRequestOrder) {
  ConstantRecorder b;
  field::ExtensionAlgebra c{QuadraticExtension{GoldilocksField{10}, GoldilocksField{11}},
                            QuadraticExtension{GoldilocksField{12}, GoldilocksField{10}}};
  ExtensionAlgebraTarget t = constant_ext_algebra(b, c);
  // The order is part of the contract because first use fixes the index. Zero is asked for first
  // and takes index 0, so 10, 11 and 12 get 1, 2 and 3, and the second 10 finds index 1 again.
  EXPECT_EQ(b.requests, (std::vector<uint64_t>{0, 0, 0, 0, 10, 11, 0, 12, 10}));
  EXPECT_EQ(b.made, (std::vector<uint64_t>{0, 10, 11, 12}));
  EXPECT_EQ(t[0][0], Target::virtual_target(1));
  EXPECT_EQ(t[0][1], Target::virtual_target(2));
  EXPECT_EQ(t[1][0], Target::virtual_target(3));
  EXPECT_EQ(t[1][1], Target::virtual_target(1));

  ConstantRecorder z;
  ExtensionAlgebraTarget zero = constant_ext_algebra(z, field::ExtensionAlgebra{});
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(zero[i][j], Target::virtual_target(0));
}

TEST(HashTargets, Constructors) {
  const Target z = Target::virtual_target(9);
  const std::vector<Target> two{Target::wire(0, 0), Target::wire(0, 1)};
  // Missing elements are filled from the end with the given target, so two inputs leave positions
  // 2 and 3 equal to z.
  HashOutTarget h = HashOutTarget::from_partial(two, z);
  EXPECT_EQ(h.elements, (std::array<Target, 4>{two[0], two[1], z, z}));
  EXPECT_DEATH(HashOutTarget::from_partial(std::vector<Target>(5, z), z), "out of range");
  EXPECT_EQ(HashOutTarget::from_vec({z, z, z, two[0]}).elements[3], two[0]);
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(HashOutTarget::from_vec({z, z, z}), "called `Result::unwrap\\(\\)`");
}

TEST(HashTargets, DebugForms) {
  HashOutTarget h = HashOutTarget::from_partial({}, Target::virtual_target(0));
  const std::string hs =
      "HashOutTarget { elements: [VirtualTarget { index: 0 }, VirtualTarget { index: 0 }, VirtualTarget { index: 0 }, "
      "VirtualTarget { index: 0 }] }";
  EXPECT_EQ(h.to_debug_string(), hs);
  const MerkleCapTarget cap{{h, h}};
  EXPECT_EQ(cap.to_debug_string(), "MerkleCapTarget([" + hs + ", " + hs + "])");
  EXPECT_EQ(MerkleCapTarget{}.to_debug_string(), "MerkleCapTarget([])");
}
