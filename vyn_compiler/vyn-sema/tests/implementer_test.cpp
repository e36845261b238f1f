/*
 * Tests how impls, generic instances and traits are registered and then searched. Impls are filed
 * under the generic base type with their type arguments as the key, and instances are linked back
 * to that base, so a lookup on a concrete type can reach an impl written for the generic one. The
 * fixture builds structs, traits and functions directly, and the tests then query members,
 * associated types and constraints. Much of what is checked is order: which of several candidates
 * wins, and when a search stops.
 */
#include "checker_fixture.hpp"

using namespace sema_test;

namespace {

struct SemaImplementer : CheckerFixture {
  // A trait instance Tr<args> made through substitution.
  TypeId trait_instance(const TraitDef& tr, std::vector<TypeId> args) {
    // The bindings live in a scope of their own, so they are gone after exit_scope while the
    // substituted type id stays valid. With params [X] and args [U32], Tr<X> becomes Tr<U32>.
    // There must be no more args than the trait has parameters, because the loop indexes params by
    // position.
    tc->infer_ctx.enter_scope();
    for (std::size_t i = 0; i < args.size(); ++i) tc->infer_ctx.bind(tr.params[i], args[i]);
    const TypeId t = *tc->substitute_all(tr.type, *ctx);
    tc->infer_ctx.exit_scope();
    return t;
  }
  std::function<std::vector<DefId>()> members(std::vector<std::string_view> names,
                                              ScopeKind kind = ScopeKind::ImplMethod,
                                              std::vector<FnDef>* out = nullptr) {
    // The functions are created when the returned callable runs, not when members() is called. It
    // copies the name views and the out pointer, so the text behind the names and the vector
    // behind out must still exist at that time.
    return [=, this] {
      std::vector<DefId> defs;
      for (auto n : names) {
        FnDef f = make_fn(n, {}, {}, builtin::FELT, std::nullopt, Visibility::Public, kind);
        // out receives the definitions in the order of names, which lets a test compare a lookup
        // result with the exact method it made.
        if (out) out->push_back(f);
        defs.push_back(f.def);
      }
      return defs;
    };
  }
};

}  // namespace

TEST_F(SemaImplementer, ImplRegistry) {
  auto foo = make_struct("Foo", {"T"});
  const DefId generic_impl = make_impl(foo.type, nullptr);
  ASSERT_TRUE(tc->register_impl(generic_impl, *ctx));  // a second registration changes nothing
  const TypeId fu = instance(foo, {builtin::U32});
  // The impl for Foo<u32> is filed under foo.type too, next to the generic one. The table for Foo
  // then has two keys in order of registration: [T] and [U32].
  const DefId u32_impl = make_impl(fu, nullptr);
  const auto* inner = tc->implementer.impls.find(foo.type);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->size(), 2u);
  EXPECT_EQ(inner->at_index(0).key, Constraint{foo.params[0]});
  // Registering generic_impl twice must leave a single entry under [T].
  EXPECT_EQ(inner->at_index(0).value.size(), 1u);
  EXPECT_EQ(inner->at_index(1).key, Constraint{builtin::U32});
  EXPECT_TRUE(inner->at_index(1).value.contains(u32_impl));

  auto bar = make_struct("Bar", {});
  auto tr = make_trait("Tr");
  const DefId inherent = make_impl(bar.type, nullptr);
  const DefId trait_impl = make_impl(bar.type, nullptr, tr.type);
  const auto* bar_entries = tc->implementer.impls.find(bar.type);
  // Bar has no parameters, so the inherent and the trait impl share the one empty key.
  ASSERT_EQ(bar_entries->size(), 1u);
  EXPECT_EQ(bar_entries->at_index(0).key, Constraint{});
  EXPECT_TRUE(bar_entries->at_index(0).value.contains(inherent));
  EXPECT_TRUE(bar_entries->at_index(0).value.contains(trait_impl));
  // Trait impls are also indexed the other way round: from the trait, through its arguments, to
  // the implementing types.
  EXPECT_TRUE(tc->implementer.trait_impls.find(tr.type)->find(Constraint{})->contains(bar.type));
}

TEST_F(SemaImplementer, InstanceRegistry) {
  auto g1 = make_struct("G1", {"A"});
  auto g2 = make_struct("G2", {"B"});
  const TypeId i = tuple({builtin::FELT});  // no arguments: key []
  const TypeId j = tuple({builtin::U32});
  // The same instance is registered under two generics. Both registrations succeed and i can be
  // found through g2, but its base remains g1.
  ASSERT_TRUE(tc->register_instance(i, g1.type, *ctx));
  ASSERT_TRUE(tc->register_instance(i, g2.type, *ctx));
  EXPECT_EQ(tc->find_instance(g2.type, {}), std::optional<TypeId>(i));
  EXPECT_EQ(tc->implementer.base(i), g1.type);  // the first generic stays
  ASSERT_TRUE(tc->register_instance(j, g2.type, *ctx));
  EXPECT_EQ(tc->find_instance(g2.type, {}), std::optional<TypeId>(i));  // the first instance stays
  // Self registration makes a struct findable under its own parameters.
  EXPECT_EQ(tc->find_instance(g1.type, g1.params), std::optional<TypeId>(g1.type));
  // i was registered as an instance and never as a generic, so looking for instances of it finds
  // nothing.
  EXPECT_EQ(tc->find_instance(i, {}), std::nullopt);
  // Two arguments cannot match the key of G1, which has one parameter.
  EXPECT_EQ(tc->find_instance(g1.type, {builtin::FELT, builtin::FELT}), std::nullopt);
}

TEST_F(SemaImplementer, TraitQueries) {
  auto foo = make_struct("Foo", {});
  EXPECT_TRUE(tc->implemented_traits(foo.type, *ctx).empty());
  auto missing = tc->find_associated_type(foo.type, std::nullopt, id("Out"), *ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "associated type not found");
  make_impl(foo.type, nullptr);
  // The impl just made is inherent, so it adds no trait to the list.
  EXPECT_TRUE(tc->implemented_traits(foo.type, *ctx).empty());

  auto tr = make_trait("Tr", {"X"});
  const TypeId tr_u32 = trait_instance(tr, {builtin::U32});
  const TypeId tr_bool = trait_instance(tr, {builtin::BOOL});
  make_impl(foo.type, nullptr, tr_u32);
  // Implementing Tr<u32> says nothing about Tr<bool>: the trait's arguments take part in the
  // comparison.
  EXPECT_TRUE(tc->implements_trait(foo.type, tr_u32, *ctx));
  EXPECT_FALSE(tc->implements_trait(foo.type, tr_bool, *ctx));
  const auto traits = tc->implemented_traits(foo.type, *ctx);
  ASSERT_EQ(traits.size(), 1u);
  // The instance is reported split up, as the generic trait and its arguments: Tr<u32> becomes the
  // pair of Tr and [U32].
  EXPECT_EQ(traits[0].first, tr.type);
  EXPECT_EQ(traits[0].second, Constraint{builtin::U32});

  // Lists of different length never satisfy each other, whereas two empty lists do.
  EXPECT_FALSE(tc->satisfies_constraints({builtin::FELT}, {}, *ctx));
  EXPECT_TRUE(tc->satisfies_constraints({}, {}, *ctx));
  const TypeId free_var = type_var("Free");
  const TypeId other_var = type_var("Other");
  // A variable without bounds fits in either position, against a concrete type or another
  // variable.
  EXPECT_TRUE(tc->satisfies_constraint(builtin::FELT, free_var, *ctx));
  EXPECT_TRUE(tc->satisfies_constraint(free_var, builtin::FELT, *ctx));
  EXPECT_TRUE(tc->satisfies_constraint(free_var, other_var, *ctx));
  EXPECT_FALSE(tc->infer_ctx.has_equations());  // nothing stays of a check
  auto t1 = make_trait("T1");
  auto t2 = make_trait("T2");
  const TypeId both = type_var("Both", {t1.type, t2.type});
  const TypeId only2 = type_var("Only2", {t2.type});
  // The first variable must carry each bound of the second. Both has T1 and T2, which covers the
  // T2 of Only2. The reverse fails because Only2 lacks T1.
  EXPECT_TRUE(tc->satisfies_constraint(both, only2, *ctx));
  EXPECT_FALSE(tc->satisfies_constraint(only2, both, *ctx));
}

TEST_F(SemaImplementer, AssociatedTypes) {
  auto foo = make_struct("Foo", {});
  auto tr = make_trait("Tr", {}, {}, {"Out"});
  IdentMap<CheckedAssociatedTypeValue> from_trait, inherent;
  from_trait.try_emplace(ident("Out"), CheckedAssociatedTypeValue{builtin::U32, {}, {}, {}, {}});
  inherent.try_emplace(ident("Out"), CheckedAssociatedTypeValue{builtin::BOOL, {}, {}, {}, {}});
  make_impl(foo.type, nullptr, tr.type, from_trait);
  // With just the trait impl present its value, U32, is found. Once the inherent impl is added,
  // BOOL takes precedence although it was registered later.
  EXPECT_EQ(*tc->find_associated_type(foo.type, std::nullopt, id("Out"), *ctx), builtin::U32);
  make_impl(foo.type, nullptr, std::nullopt, inherent);
  EXPECT_EQ(*tc->find_associated_type(foo.type, std::nullopt, id("Out"), *ctx), builtin::BOOL);
  // Through member lookup, with no method of that name.
  EXPECT_EQ(*tc->find_member(foo.type, std::nullopt, id("Out"), *ctx), builtin::BOOL);
  auto none = tc->find_member(foo.type, std::nullopt, id("Nothing"), *ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), "Nothing not found");
}

TEST_F(SemaImplementer, MemberLookupOrder) {
  auto foo = make_struct("Foo", {});
  auto tr = make_trait("Tr", {}, {"m"});
  std::vector<FnDef> inh, tri;
  make_impl(foo.type, members({"m"}, ScopeKind::ImplMethod, &inh));
  make_impl(foo.type, members({"m", "only_trait"}, ScopeKind::TraitMethod, &tri), tr.type);
  // The inherent m hides the trait's m, and naming the trait in the next lookup does not change
  // that. A method that exists in the trait impl alone is still reached; it is tri[1] because it
  // comes second in the list of names.
  EXPECT_EQ(*tc->find_member(foo.type, std::nullopt, id("m"), *ctx), inh[0].type);
  EXPECT_EQ(*tc->find_member(foo.type, tr.type, id("m"), *ctx), inh[0].type);
  EXPECT_EQ(*tc->find_member(foo.type, std::nullopt, id("only_trait"), *ctx), tri[1].type);
  // A given trait that no candidate implements: not found, nothing else tried.
  auto other = make_trait("Other");
  // Foo does have only_trait, but through Tr, so asking for it through Other has to fail.
  auto miss = tc->find_member(foo.type, other.type, id("only_trait"), *ctx);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().what(), "only_trait not found");
  // A trait that is not visible from here is ignored.
  enter_module(5);
  EXPECT_FALSE(tc->find_member(foo.type, std::nullopt, id("only_trait"), *ctx));
}

TEST_F(SemaImplementer, GenericImplIsInstantiatedForTheArguments) {
  auto foo = make_struct("Foo", {"T"}, {{"x", 0}});
  std::vector<FnDef> ms;
  // The method is written against Foo<T>: it takes foo.type and returns foo.params[0]. Both must
  // be replaced when the impl is instantiated.
  make_impl(foo.type, [&] {
    FnDef get = make_fn("get", {}, {foo.type}, foo.params[0], std::nullopt, Visibility::Public, ScopeKind::ImplMethod);
    ms.push_back(get);
    return std::vector<DefId>{get.def};
  });
  const TypeId fu = instance(foo, {builtin::U32});
  EXPECT_EQ(tc->implementer.base(fu), foo.type);
  // The count is taken before the lookup because find_member itself creates the definitions of the
  // instantiated impl.
  const std::size_t defs = tc->checked_program.definitions.size();
  auto member = tc->find_member(fu, std::nullopt, id("get"), *ctx);
  ASSERT_TRUE(member) << member.error().debug();
  // The result is a new function, not the generic one. With T bound to u32 its return type T
  // becomes U32 and its parameter Foo<T> becomes fu.
  EXPECT_NE(*member, ms[0].type);
  const auto* f = st().type(*member).get_if<CheckedFunctionNode>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->return_type, builtin::U32);
  EXPECT_EQ(f->parameters[0].ty, fu);
  EXPECT_GT(tc->checked_program.definitions.size(), defs);
  // The next lookup matches the registered instance exactly.
  const std::size_t after = tc->checked_program.definitions.size();
  EXPECT_EQ(*tc->find_member(fu, std::nullopt, id("get"), *ctx), *member);
  // An unchanged count shows that the second lookup reused the instantiated method and did not
  // build another.
  EXPECT_EQ(tc->checked_program.definitions.size(), after);
}

TEST_F(SemaImplementer, UnsatisfiedGenericInherentImplStopsTheSearch) {
  auto tr = make_trait("Bound");
  auto foo = make_struct("Foo", {});
  st().start_scope(ScopeKind::Struct);
  const TypeId bounded = type_var("B", {tr.type});
  st().pop_scope();
  CheckedStructNode gen = *st().type(foo.type).get_if<CheckedStructNode>();
  gen.generic_parameters = {bounded};
  auto box = make_struct("Box", {"T"});
  make_impl(box.type, members({"m"}));  // impl over Box's own T: satisfied by anything
  // An impl keyed by a bounded variable that Felt does not satisfy, registered first for Box2.
  auto box2 = make_struct("Box2", {"U"});
  // Copying Box2's type and exchanging its parameter for the bounded variable gives Box2<B>, a
  // type with the same base but a key that demands Bound.
  Type keyed = st().type(box2.type);
  keyed.get_if<CheckedStructNode>()->generic_parameters = {bounded};
  const TypeId keyed_id = *st().get_or_add_type(ScopeId{1}, keyed.key(), keyed);
  // Without this link to box2.type the impl below would not be filed with those of Box2, and the
  // lookup would never meet it.
  ASSERT_TRUE(tc->register_instance(keyed_id, box2.type, *ctx));
  // This impl has to be registered before the unrestricted one, since the test is about what
  // happens when the failing candidate comes first.
  make_impl(keyed_id, members({"m"}));
  make_impl(box2.type, members({"m"}));
  const TypeId b2f = instance(box2, {builtin::FELT});
  auto r = tc->find_member(b2f, std::nullopt, id("m"), *ctx);
  // Felt does not implement Bound, so the first candidate fails and the search ends there. The
  // impl for plain Box2<U>, which would accept Felt, is not tried.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "m not found");
  // Box, with its one unrestricted impl, finds the same method name, so the failure above comes
  // from the bound and not from the set-up.
  EXPECT_TRUE(tc->find_member(instance(box, {builtin::FELT}), std::nullopt, id("m"), *ctx));
}

TEST_F(SemaImplementer, TypeVariableBounds) {
  auto tr1 = make_trait("Tr1", {}, {"both"});
  auto tr2 = make_trait("Tr2", {}, {"both", "second"});
  const TypeId t = type_var("T", {tr1.type, tr2.type});
  // The expected ids are read from the scopes of the traits themselves, so the lookup must return
  // the trait's own declaration.
  const TypeId in2 = *st().scope(tr2.scope).types.find(TypeKey::named(id("second")));
  const TypeId in1 = *st().scope(tr1.scope).types.find(TypeKey::named(id("both")));
  EXPECT_EQ(*tc->find_member(t, std::nullopt, id("second"), *ctx), in2);
  // Both bounds declare this method, and the one listed first, Tr1, wins.
  EXPECT_EQ(*tc->find_member(t, std::nullopt, id("both"), *ctx), in1);
  auto free = tc->find_member(type_var("Free"), std::nullopt, id("both"), *ctx);
  ASSERT_FALSE(free);
  // A variable without bounds has no traits to search, so even a name that exists elsewhere is not
  // found.
  EXPECT_EQ(free.error().what(), "both not found");
}
