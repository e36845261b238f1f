/*
 * Pins how a Type is turned into the TypeKey that decides whether two types are the same, and what
 * the accessors and debug text give for each kind. A key is built from a name id, lists of type
 * and constant ids and an optional return type, so the tests build types from bare ids and compare
 * keys without a symbol table. The remaining tests cover copying, calls on a kind that lacks the
 * asked property, and the order of the primitive list.
 */
#include "vyn_sema/type.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vyn_common/internal_error.hpp"

using namespace vyn_sema;

namespace {

// The name is passed as a raw number so that a test can pick one that a primitive also uses. Scope
// 7 is fixed, which lets the scope test tell a struct's own scope from the primitive scope.
CheckedStructNode make_struct(std::uint64_t name, std::vector<TypeId> args) {
  CheckedStructNode s;
  s.name = Identifier{IdentId{name}, {}};
  s.generic_parameters = std::move(args);
  s.scope_id = ScopeId{7};
  return s;
}

}  // namespace

TEST(SemaTypeKey, PrimitiveAndBuiltinNames) {
  // Built-in kinds take the fixed name ids 0 to 6 in their keys. The array's element and size
  // types go elsewhere in the key, so its name is 5 whatever it holds.
  const std::vector<std::pair<Type, std::uint64_t>> cases = {
      {Type{Type::Unknown{}}, 0}, {Type{Type::Void{}}, 1}, {Type{Type::Bool{}}, 2},
      {Type{Type::Felt{}}, 3},    {Type{Type::U32{}}, 4},
      {Type{CheckedArrayNode{TypeId{3}, TypeId{12}, ScopeId{0}}}, 5},
      {Type{Type::Tuple{}}, 6},
  };
  for (const auto& [type, name] : cases) {
    const TypeKey key = type.key();
    ASSERT_TRUE(key.name.has_value());
    EXPECT_EQ(key.name->value, name);
  }
  // The empty tuple: name 6, every list empty.
  const TypeKey empty = Type{Type::Tuple{}}.key();
  EXPECT_TRUE(empty.generic_parameters.empty() && empty.parameters.empty() &&
              empty.constants.empty() && !empty.return_type);
  // A user type named Felt without arguments has the primitive Felt's key.
  EXPECT_EQ(Type{make_struct(3, {})}.key(), Type{Type::Felt{}}.key());
}

// Argument order counts, so [3, 4] and [4, 3] give different keys. Keys that compare equal must
// also hash equal, or a hash table could miss an entry it holds; that is why each equality check
// here has a hash check beside it.
TEST(SemaTypeKey, EqualityHashAndVisibility) {
  const TypeKey a = Type{make_struct(30, {TypeId{3}, TypeId{4}})}.key();
  const TypeKey b = Type{make_struct(30, {TypeId{3}, TypeId{4}})}.key();
  const TypeKey c = Type{make_struct(30, {TypeId{4}, TypeId{3}})}.key();
  EXPECT_EQ(a, b);
  EXPECT_EQ(TypeKeyHash{}(a), TypeKeyHash{}(b));
  EXPECT_NE(a, c);
  // Visibility takes no part in identity.
  TypeKey pub = TypeKey::named(IdentId{30}, Visibility::Public);
  TypeKey priv = TypeKey::named(IdentId{30}, Visibility::Private);
  EXPECT_EQ(pub, priv);
  EXPECT_EQ(TypeKeyHash{}(pub), TypeKeyHash{}(priv));
  // Arrays differ only by their size type.
  const TypeKey a3 = Type{CheckedArrayNode{TypeId{3}, TypeId{12}, {}}}.key();
  // The length enters the key as a type id, 12 against 13 here, not as a number.
  const TypeKey a4 = Type{CheckedArrayNode{TypeId{3}, TypeId{13}, {}}}.key();
  EXPECT_NE(a3, a4);
  // Constant keys carry just the constant and are never public.
  const TypeKey k = TypeKey::from(ConstId{5});
  EXPECT_EQ(k.constants, std::vector<ConstId>{ConstId{5}});
  EXPECT_FALSE(k.name.has_value());
  EXPECT_EQ(k.visibility, Visibility::Private);
}

// A VOID return becomes an absent return_type, so a key has one form for a signature that returns
// nothing. With FELT the id is kept.
TEST(SemaTypeKey, SignatureReturnTypeVoidIsAbsent) {
  const TypeKey v = Type{CheckedFunctionSignature{{TypeId{3}}, builtin::VOID}}.key();
  const TypeKey f = Type{CheckedFunctionSignature{{TypeId{3}}, builtin::FELT}}.key();
  EXPECT_FALSE(v.return_type.has_value());
  EXPECT_EQ(f.return_type, std::optional<TypeId>(builtin::FELT));
  EXPECT_EQ(v.parameters, std::vector<TypeId>{TypeId{3}});
}

TEST(SemaType, AccessorsAndDebugForms) {
  CheckedEnumNode e;
  e.generic_parameters = {TypeId{3}};
  EXPECT_EQ(Type{e}.generic_parameters(), std::vector<TypeId>{TypeId{3}});
  // Tuple elements are not generic parameters. Kinds without such parameters answer with an empty
  // list and do not throw, so callers can ask any of the kinds tried here.
  EXPECT_TRUE(Type{Type::Tuple{{TypeId{3}}}}.generic_parameters().empty());
  EXPECT_TRUE(Type{CheckedConstNode{}}.generic_parameters().empty());
  EXPECT_TRUE(Type{CheckedFunctionSignature{}}.generic_parameters().empty());
  EXPECT_TRUE(Type{Type::Felt{}}.generic_parameters().empty());

  EXPECT_EQ(debug_string(Type{Type::Felt{}}), "Felt");
  EXPECT_EQ(debug_string(Type{CheckedArrayNode{TypeId{3}, TypeId{12}, ScopeId{5}}}),
            "Array(CheckedArrayNode { inner_ty: TypeId(3), size_ty: TypeId(12), scope_id: "
            "ScopeId(5) })");
  EXPECT_EQ(debug_string(Type{Type::Tuple{{TypeId{3}, TypeId{2}}}}),
            "Tuple([TypeId(3), TypeId(2)])");
  EXPECT_EQ(debug_name(Type{Type::Tuple{}}.type_kind()), "Tuple");
  // The kind's number is a separate numbering from the name ids in keys: a tuple is kind 8 but has
  // name 6.
  EXPECT_EQ(static_cast<int>(Type{Type::Tuple{}}.type_kind()), 8);

  // Must come before the tuple is asked for its scope. A tuple has no scope of its own and answers
  // with the one set here, 14, while the struct keeps its 7.
  set_primitive_scope(ScopeId{14});
  EXPECT_EQ(Type{Type::Tuple{{TypeId{40}}}}.scope_id(), ScopeId{14});
  EXPECT_EQ(Type{make_struct(30, {})}.scope_id(), ScopeId{7});
}

TEST(SemaType, DuplicateIsIndependent) {
  Type original{make_struct(30, {TypeId{3}})};
  Type copy = original;
  // get_if points into the copy, so the push would show up in the original if the two shared their
  // parameter list.
  copy.get_if<CheckedStructNode>()->generic_parameters.push_back(TypeId{4});
  EXPECT_EQ(original.generic_parameters().size(), 1u);
}

// These calls have preconditions on the kind: a type variable has no key, Void has no scope, and a
// tuple has no declared name, although its key carries name id 6.
TEST(SemaTypeMisuse, AccessorsOfAnotherKindAreInternalErrors) {
  EXPECT_THAT([&] { (void)Type{CheckedGenericParameter{}}.key(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(
                  ::testing::ContainsRegex("Type::key called on TypeVariable type")));
  EXPECT_THAT([&] { (void)Type{Type::Void{}}.scope_id(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(
                  ::testing::ContainsRegex("Type::scope_id called on non-composite type: VOID")));
  EXPECT_THAT([&] { (void)Type{Type::Tuple{}}.name(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("unreachable")));
}

// The position in this list equals the name id the primitive has in its key, from Unknown at 0 to
// U32 at 4. A new order would break that match.
TEST(SemaType, PrimitiveTypesOrder) {
  const auto& p = primitive_types();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_TRUE(p[0].is<Type::Unknown>());
  EXPECT_TRUE(p[1].is<Type::Void>());
  EXPECT_TRUE(p[2].is<Type::Bool>());
  EXPECT_TRUE(p[3].is<Type::Felt>());
  EXPECT_TRUE(p[4].is<Type::U32>());
}
