/*
 * Exercises the data types of a checked program directly, without running a checker. Expression
 * nodes are built by hand and asked for their type and location, and definitions are placed in a
 * program and edited through their ids. Misuse, such as a wrong definition kind or an id past the
 * end, is expected to throw an InternalError.
 */
#include "vyn_sema/program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vyn_common/internal_error.hpp"

using namespace vyn_sema;

// A literal's type follows from its kind, with no type id stored by the test. A TypeOnly value is
// the reverse: it carries its type but has no location, so asking for one throws.
TEST(SemaCheckedProgram, TypesAndLocationsOfExpressions) {
  const Location l{vyn_common::FileId{1}, 3, 9};
  const CheckedExprNode felt{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Felt{SymFeltRef::felt(1), l}}}};
  const CheckedExprNode boolean{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Bool{SymFeltRef::boolean(true), l}}}};
  const CheckedExprNode u32{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::U32{SymFeltRef::u32(1), l}}}};
  EXPECT_EQ(felt.ty(), builtin::FELT);
  EXPECT_EQ(boolean.ty(), builtin::BOOL);
  EXPECT_EQ(u32.ty(), builtin::U32);
  EXPECT_EQ(felt.location(), l);
  const CheckedExprNode type_only{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::TypeOnly{TypeId{12}}}}};
  EXPECT_EQ(type_only.ty(), TypeId{12});
  EXPECT_THAT([&] { (void)type_only.location(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("no location")));

  // Goes through every intrinsic kind with values that differ for each: kind 2 gets type 102 and
  // location 2 to 3. A kind whose type or location was not read from its own node would show up
  // here.
  for (std::size_t k = 0; k < kIntrinsicKindCount; ++k) {
    CheckedExprNode::Intrinsic in;
    in.node.kind = static_cast<IntrinsicKind>(k);
    // The operand list is sized to what the kind expects before the node is wrapped.
    in.node.operands.resize(intrinsic_operand_count(in.node.kind));
    in.node.type_id = TypeId{100 + k};
    in.node.location = Location{vyn_common::FileId{0}, k, k + 1};
    const CheckedExprNode e{in};
    EXPECT_EQ(e.ty(), TypeId{100 + k}) << intrinsic_name(in.node.kind);
    EXPECT_EQ(e.location().start, k);
  }
  EXPECT_EQ(intrinsic_name(IntrinsicKind::SplitBits), "SplitBits");
  EXPECT_EQ(intrinsic_operand_count(IntrinsicKind::GetOtherUserContractStateHashAt), 4u);
  EXPECT_EQ(intrinsic_operand_count(IntrinsicKind::StorageRead), 4u);
  EXPECT_EQ(intrinsic_operand_count(IntrinsicKind::StorageReadRange), 5u);
}

// Covers copies of a trait implementation and edits of stored definitions.
TEST(SemaCheckedProgram, DefinitionsAreReplacedOnlyInPlaceAndCopiedDeeply) {
  CheckedProgram program;
  CheckedTraitImplNode ti;
  ti.trait_type = TypeId{20};
  ti.self_type = TypeId{21};
  ti.scope_id = ScopeId{3};
  ti.location = Location{vyn_common::FileId{0}, 1, 2};
  ti.associated_types.try_emplace(Identifier{IdentId{40}, {}}, CheckedAssociatedTypeValue{TypeId{3}, {}, {}, {}, {}});
  CheckedTraitImplNode copy = ti;
  // Inserting into the copy must leave the original with its single entry, which shows that the
  // two maps are separate.
  copy.associated_types.try_emplace(Identifier{IdentId{41}, {}}, CheckedAssociatedTypeValue{});
  EXPECT_EQ(ti.associated_types.size(), 1u);
  EXPECT_EQ(copy.trait_type, TypeId{20});
  EXPECT_EQ(copy.self_type, TypeId{21});
  EXPECT_EQ(copy.scope_id, ScopeId{3});
  EXPECT_EQ(copy.location, ti.location);

  const DefId trait = program.definitions.alloc_item(CheckedDefinitionNode{CheckedTraitNode{}});
  const DefId fn = program.definitions.alloc_item(CheckedDefinitionNode{CheckedFunctionNode{}});
  // The edit works on the stored node, so the id stays valid and the program still has two
  // definitions afterwards.
  program.modify_definition<CheckedFunctionNode>(fn, [](CheckedFunctionNode& f) { f.return_type = builtin::FELT; });
  EXPECT_EQ(program.definition_as<CheckedFunctionNode>(fn).return_type, builtin::FELT);
  EXPECT_EQ(program.definitions.size(), 2u);
  // The id names a trait, so asking to edit it as a struct is refused.
  EXPECT_THAT(
      [&] { program.modify_definition<CheckedStructNode>(trait, [](CheckedStructNode&) {}); },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("not of the expected kind")));
  // No expression was added, so id 5 lies past the end.
  EXPECT_THAT([&] { (void)program.expressions[ExprId{5}]; },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("out of bounds")));
}
