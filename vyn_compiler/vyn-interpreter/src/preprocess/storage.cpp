/*
 * Generates the storage code that struct attributes ask for, as syntax added to the program tree.
 * `StorageProcessor::run` walks the modules depth first and hands each struct to `visit_struct`,
 * which picks a generator by attribute: a `Storage` implementation, offset-based accessors, or a
 * companion reference struct with its constructor and `get`/`set`. The generators compute no slot
 * numbers; they build sum expressions over `size()` calls, so layouts follow field order and are
 * resolved when the generated code is evaluated. They build nodes through a `Builder` tied to one
 * attribute's location, and `visit_struct` inserts the finished definitions into the module.
 */
#include "vyn_interpreter/storage.hpp"

#include "lib/eval.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn_interpreter {

namespace {

using namespace vyn_ast;  // NOLINT: the pass builds syntax throughout
using Expr = ExprNode<SymFeltRef>;

constexpr std::string_view kRefMessage = "#[ref] attribute only supported on basic struct types";
constexpr std::string_view kArgsMessage = "StorageRef must have exactly two generic parameters";
constexpr std::string_view kU32Message = "Second generic parameter of StorageRef must be a u32 const";

// Removes the suffix repeatedly, so `PointRefRef` becomes `Point`, as does `PointRef`. A name that
// is just `Ref` becomes empty.
std::string strip_ref(std::string name) {
  while (name.size() >= 3 && name.ends_with("Ref")) name.resize(name.size() - 3);
  return name;
}

// Builds the syntax of generated code; every node sits at the triggering attribute.
struct Builder {
  // The builder keeps only a reference, so the context must outlive it; the nodes themselves are
  // allocated in the context.
  StorageProcessor::Context& ctx;
  Location at;

  Program<SymFeltRef>& program() { return ctx.program(); }
  Identifier id(std::string_view text) { return Identifier{program().interner.intern_ident(text), at}; }
  const std::string& text(const Identifier& i) { return program().interner[i.id].str(); }
  UncheckedType basic(std::string_view name) { return UncheckedType{UncheckedType::Basic{id(name)}}; }
  UncheckedType basic(const Identifier& name) { return UncheckedType{UncheckedType::Basic{name}}; }
  UncheckedType felt() { return basic("Felt"); }
  UncheckedType self_type() { return UncheckedType{UncheckedType::Basic{Identifier{predeclared::SELF_TYPE, at}}}; }
  // Writes `StorageRef<element, n>` with `n` as a u32 constant, the one form of count that
  // `element_of` and `field_size` accept when they read the type back.
  UncheckedType storage_ref(UncheckedType element, std::uint32_t n) {
    return UncheckedType{UncheckedType::Generic{
        id("StorageRef"), {std::move(element), UncheckedType{UncheckedType::Const{ConstValue{ConstValue::U32{n}}, at}}}, at}};
  }
  UncheckedType array(UncheckedType element, std::uint32_t n) {
    return UncheckedType{UncheckedType::Array{Box<UncheckedType>(std::move(element)), n, at}};
  }

  ExprId add_expr(Expr e) { return ctx.alloc_expression(std::move(e)); }
  // A plain name is a path with a target and no root. Only the identifier's id is kept; its
  // location is replaced by the attribute's.
  ExprId name(const Identifier& n) {
    PathNode p;
    p.target = Box<UncheckedType>(basic(Identifier{n.id, at}));
    p.location = at;
    return add_expr(Expr{std::move(p)});
  }
  ExprId name(std::string_view n) { return name(id(n)); }
  // Builds the path `root::fn`. `static_call` puts a call around it, which is how generated code
  // reaches `size`, `read`, `write` and `new` of a type.
  ExprId assoc(UncheckedType root, std::string_view fn) {
    PathNode p;
    p.root = Box<UncheckedType>(std::move(root));
    p.target = Box<UncheckedType>(basic(fn));
    p.location = at;
    return add_expr(Expr{std::move(p)});
  }
  ExprId call(ExprId callee, std::vector<ExprId> args) { return add_expr(Expr{CallNode{callee, {}, std::move(args), at}}); }
  ExprId static_call(UncheckedType root, std::string_view fn, std::vector<ExprId> args) {
    const ExprId callee = assoc(std::move(root), fn);
    return call(callee, std::move(args));
  }
  ExprId felt_literal(std::uint64_t v) {
    return add_expr(Expr{ValueNode<SymFeltRef>{typename ValueNode<SymFeltRef>::Felt{SymFeltRef::felt(v), at}}});
  }
  ExprId binary(ExprId a, BinaryOperator op, ExprId b) { return add_expr(Expr{BinaryNode{a, op, b, at}}); }
  ExprId member(ExprId target, const Identifier& field) {
    return add_expr(Expr{MemberAccessNode{target, Identifier{field.id, at}, at}});
  }
  ExprId member(ExprId target, std::string_view field) { return member(target, id(field)); }
  // The receiver's id appears twice, inside the callee's member access and as the receiver of the
  // call, so both refer to the same expression node.
  ExprId method_call(ExprId receiver, std::string_view method, std::vector<ExprId> args) {
    const ExprId callee = member(receiver, method);
    return add_expr(Expr{MemberCallNode{callee, receiver, {}, std::move(args), at}});
  }
  ExprId struct_literal(const Identifier& type, IdentMap<Identifier, ExprId> fields) {
    typename ValueNode<SymFeltRef>::Struct s;
    s.path = name(type);
    s.fields = std::move(fields);
    s.location = at;
    return add_expr(Expr{ValueNode<SymFeltRef>{std::move(s)}});
  }
  StmtId statement(StmtNode s) { return ctx.alloc_statement(std::move(s)); }
  // `tail` is the block's value. Setters pass `nullopt` because their blocks consist of statements
  // alone.
  ExprId block(std::vector<StmtId> stmts, std::optional<ExprId> tail) {
    BlockExprNode b;
    b.stmts = std::move(stmts);
    b.expr = tail;
    b.location = at;
    return add_expr(Expr{std::move(b)});
  }
  StmtId assert_stmt(ExprId condition, std::string message) {
    return statement(StmtNode{IntrinsicStmtNode{IntrinsicStmtNode::Assert{condition, std::move(message), {}, at}}});
  }

  FunctionParameter param(std::string_view n, UncheckedType ty) { return FunctionParameter{id(n), {}, std::move(ty), at}; }
  FunctionParameter self_param() { return FunctionParameter{Identifier{predeclared::SELF_VALUE, at}, {}, self_type(), at}; }
  // These names and their order must match `identity_args`, which passes the parameters on by
  // name. The same order opens the parameter list of each generated `read`, where the offset
  // follows as the fourth.
  std::vector<FunctionParameter> identity_params() {
    return {param("contract_state_tree_height", felt()), param("user_id", felt()), param("contract_id", felt())};
  }
  std::vector<ExprId> identity_args() {
    return {name("contract_state_tree_height"), name("user_id"), name("contract_id")};
  }
  // Allocates a public function and returns its id. The function becomes reachable once that id is
  // placed in an implementation's method list.
  DefId function(std::string_view fn, std::vector<FunctionParameter> params, std::optional<UncheckedType> ret,
                 ExprId body, std::vector<GenericParameter> generics = {}) {
    FunctionNode f;
    f.name = id(fn);
    f.generic_parameters = std::move(generics);
    f.parameters = std::move(params);
    f.return_type = std::move(ret);
    f.body = body;
    f.visibility = Visibility::Public;
    f.location = at;
    return ctx.alloc_definition(DefinitionNode{std::move(f)});
  }
};

bool has_name(const std::vector<Identifier>& names, const Program<SymFeltRef>& p, std::string_view n) {
  for (const auto& i : names) {
    if (p.interner[i.id].text() == n) return true;
  }
  return false;
}

// Returns the first attribute of that name, or null. The pointer refers into `attrs`, so it is
// valid only while that vector lives unchanged.
const AttrNode* attribute(const std::vector<AttrNode>& attrs, const Program<SymFeltRef>& p, std::string_view n) {
  for (const auto& a : attrs) {
    if (p.interner[a.name.id].text() == n) return &a;
  }
  return nullptr;
}

// What one field contributes to storage: the type whose `read` and `write` are called, and how
// many such elements lie in a row.
struct Element {
  UncheckedType type;
  std::uint64_t count = 1;
};

// The element type and count of a field; `need_count` asks for the u32 check of N.
Result<Element> element_of(const StructField& field, Builder& b, bool need_count) {
  // A `#[ref]` field resolves to the value type behind the reference, so both `Point` and the
  // rewritten `PointRef` give `Point`. This lets the same function serve the original struct and
  // its generated reference struct, whose fields keep their attributes.
  if (attribute(field.attrs, b.program(), "ref") != nullptr) {
    const auto* basic = std::get_if<UncheckedType::Basic>(&field.ty.kind);
    if (basic == nullptr) return std::unexpected(Error::invalid(std::string(kRefMessage)));
    return Element{b.basic(strip_ref(b.text(basic->name))), 1};
  }
  if (const auto* g = std::get_if<UncheckedType::Generic>(&field.ty.kind); g && b.text(g->name) == "StorageRef") {
    if (g->args.size() != 2) return std::unexpected(Error::invalid(std::string(kArgsMessage)));
    std::uint64_t n = 1;
    // Without `need_count` the second argument is not looked at and the count stays 1, so a caller
    // that depends on the count must ask for it.
    if (need_count) {
      const auto* c = std::get_if<UncheckedType::Const>(&g->args[1].kind);
      const auto* u = c ? std::get_if<ConstValue::U32>(&c->value.value) : nullptr;
      if (u == nullptr) return std::unexpected(Error::invalid(std::string(kU32Message)));
      n = u->value;
    }
    return Element{g->args[0], n};
  }
  // A plain array counts as one element of array type: `[Felt; 8]` gives that type with count 1,
  // while `StorageRef<Felt, 8>` gives `Felt` with count 8.
  return Element{field.ty, 1};
}

// R::size() for a written type.
Result<ExprId> field_size(const UncheckedType& type, Builder& b) {
  if (const auto* basic = std::get_if<UncheckedType::Basic>(&type.kind)) {
    const std::string& n = b.text(basic->name);
    // The decision rests on the name's suffix, not on a `#[ref]` attribute: a basic type called
    // `PointRef` is measured as `Point::size()`.
    if (n.ends_with("Ref")) return b.static_call(b.basic(strip_ref(n)), "size", {});
  }
  if (const auto* g = std::get_if<UncheckedType::Generic>(&type.kind); g && b.text(g->name) == "StorageRef") {
    if (g->args.size() != 2) return std::unexpected(Error::invalid(std::string(kArgsMessage)));
    const auto* c = std::get_if<UncheckedType::Const>(&g->args[1].kind);
    const auto* u = c ? std::get_if<ConstValue::U32>(&c->value.value) : nullptr;
    if (u == nullptr) return std::unexpected(Error::invalid(std::string(kU32Message)));
    // A count of 0 or 1 is measured as a single element. `StorageRef<Felt, 4>` becomes `[Felt;
    // 4]::size()`, so the array type decides how many slots the field takes.
    if (u->value <= 1) return b.static_call(g->args[0], "size", {});
    return b.static_call(b.array(g->args[0], u->value), "size", {});
  }
  return b.static_call(type, "size", {});
}

// `s` supplies just the generic parameters, while `target` names the type being implemented. The
// two differ for the constructor, which is built from the original struct but belongs to its
// reference struct.
ImplNode make_impl(const StructNode& s, const Identifier& target, std::vector<DefId> methods, Builder& b) {
  ImplNode impl;
  impl.generic_parameters = s.generic_parameters;
  impl.target = b.basic(Identifier{target.id, b.at});
  impl.methods = std::move(methods);
  impl.is_generated = true;
  impl.location = b.at;
  return impl;
}

// Accessors of a #[storage] struct (reference = false) or `get`/`set` of a reference struct.
Result<ImplNode> accessor_impl(const StructNode& s, Builder& b, bool reference) {
  std::vector<DefId> methods;
  std::vector<Element> elements;
  std::vector<ExprId> offsets;
  ExprId offset = b.felt_literal(0);
  for (const auto& [fname, field] : s.fields) {
    VYN_TRY(e, element_of(field, b, true));
    elements.push_back(e);
    // The offset is stored before the field's own size is added. For fields A, B and C the stored
    // expressions are `0`, `0 + A::size()` and `0 + A::size() + B::size()`.
    offsets.push_back(offset);
    VYN_TRY(size, field_size(field.ty, b));
    offset = b.binary(offset, BinaryOperator::Add, size);
  }
  if (reference) {
    // The value struct's name is recovered by stripping the suffix: in `PointRef`, `get` returns a
    // `Point` and `set` takes one.
    const Identifier value_type = b.id(strip_ref(b.text(s.name)));
    IdentMap<Identifier, ExprId> literal;
    std::vector<StmtId> writes;
    std::size_t i = 0;
    for (const auto& [fname, field] : s.fields) {
      // `elements` is matched to the fields by position, so this loop must walk `s.fields` in the
      // same order as the loop that filled it.
      const Element& e = elements[i++];
      const ExprId self_field = b.member(b.name(Identifier{predeclared::SELF_VALUE, b.at}), fname);
      ExprId read;
      StmtId write;
      // A single element is delegated to the `get` and `set` of the field's own reference. Several
      // elements are read and written as one array, through the static `read` and `write` of the
      // array type.
      if (e.count <= 1) {
        read = b.method_call(self_field, "get", {});
        write = b.statement(StmtNode{b.method_call(b.member(b.name(Identifier{predeclared::SELF_VALUE, b.at}), fname), "set",
                                                   {b.member(b.name("value"), fname)})});
      } else {
        // The field's own offset: the slots its constructor gave it, wherever the struct is based.
        const ExprId metadata = b.member(self_field, "metadata");
        const auto arr = b.array(e.type, static_cast<std::uint32_t>(e.count));
        read = b.static_call(arr, "read",
                             {b.member(metadata, "contract_state_tree_height"), b.member(metadata, "user_id"),
                              b.member(metadata, "contract_id"), b.member(self_field, "offset")});
        write = b.statement(StmtNode{b.static_call(arr, "write", {b.member(self_field, "offset"),
                                                                     b.member(b.name("value"), fname)})});
      }
      literal.insert_or_assign(Identifier{fname.id, fname.location}, read);
      writes.push_back(write);
    }
    methods.push_back(b.function("get", {b.self_param()}, b.basic(value_type),
                                 b.block({}, b.struct_literal(value_type, std::move(literal)))));
    methods.push_back(b.function("set", {b.self_param(), b.param("value", b.basic(value_type))}, std::nullopt,
                                 b.block(std::move(writes), std::nullopt)));
    return make_impl(s, s.name, std::move(methods), b);
  }
  std::size_t i = 0;
  for (const auto& [fname, field] : s.fields) {
    const Element& e = elements[i];
    // This offset expression is built once per field and shared by all its accessors, so getters
    // and setters address the same slots.
    const ExprId at = offsets[i++];
    const std::string f = b.text(fname);
    auto args = b.identity_args();
    args.push_back(at);
    // The getter takes the three identity parameters and passes them to `read` ahead of the
    // offset. For a field with a count of 2 or more it reads the element at the field's start,
    // that is, index 0.
    methods.push_back(b.function("get_" + f, b.identity_params(), e.type,
                                 b.block({}, b.static_call(e.type, "read", std::move(args)))));
    const StmtId write = b.statement(StmtNode{b.static_call(e.type, "write", {at, b.name("value")})});
    // The setter takes only the value, because the generated `write` calls receive an offset and a
    // value but no identity.
    methods.push_back(b.function("set_" + f, {b.param("value", e.type)}, std::nullopt, b.block({write}, std::nullopt)));
    if (e.count >= 2) {
      // An index at or past the count would reach the slots of the next field.
      auto in_bounds = [&] {
        // With a count of 4, index 3 passes and index 4 fails the assertion.
        return b.assert_stmt(b.binary(b.name("index"), BinaryOperator::Lt, b.felt_literal(e.count)),
                             "storage index out of bounds");
      };
      auto slot = [&] {
        // Index times element size, added to the field's offset: a field at offset 3 with elements
        // of size 2 has index 4 at slot 3 + 4 * 2 = 11.
        return b.binary(at, BinaryOperator::Add,
                        b.binary(b.name("index"), BinaryOperator::Mul, b.static_call(e.type, "size", {})));
      };
      auto params = b.identity_params();
      params.push_back(b.param("index", b.felt()));
      auto read_args = b.identity_args();
      read_args.push_back(slot());
      // The assertion is the block's statement and the read its tail, so the bound is asserted
      // before the slot is read.
      methods.push_back(b.function("get_" + f + "_at", std::move(params), e.type,
                                   b.block({in_bounds()}, b.static_call(e.type, "read", std::move(read_args)))));
      // The check has to stand before the write in the block's statement list, since the
      // statements run in that order.
      const StmtId check = in_bounds();
      const StmtId w = b.statement(StmtNode{b.static_call(e.type, "write", {slot(), b.name("value")})});
      methods.push_back(b.function("set_" + f + "_at", {b.param("index", b.felt()), b.param("value", e.type)},
                                   std::nullopt, b.block({check, w}, std::nullopt)));
    }
  }
  return make_impl(s, s.name, std::move(methods), b);
}

Result<TraitImplNode> storage_impl(const StructNode& s, Builder& b) {
  // An empty struct is refused because the size sum below starts from the first field; without
  // one, `size` would stay unset and `*size` would have nothing to yield.
  if (s.fields.empty()) return std::unexpected(Error::invalid("#[derive(Storage)] needs a struct with fields"));
  std::vector<Element> elements;
  for (const auto& [fname, field] : s.fields) {
    VYN_TRY(e, element_of(field, b, false));
    elements.push_back(e);
  }
  // size counts the slots read and write use: the sum of the element sizes.
  std::optional<ExprId> size;
  for (const Element& e : elements) {
    VYN_TRY(term, field_size(e.type, b));
    size = size ? b.binary(*size, BinaryOperator::Add, term) : term;
  }
  IdentMap<Identifier, ExprId> literal;
  std::vector<StmtId> writes;
  // Offsets start from the generated function's `offset` parameter, so a struct can sit anywhere
  // in storage. With field sizes 1 and 4, the first field is at `offset`, the second at `offset +
  // 1`, and a third would follow at `offset + 1 + 4`.
  ExprId offset = b.name("offset");
  std::size_t i = 0;
  for (const auto& [fname, field] : s.fields) {
    const Element& e = elements[i++];
    auto args = b.identity_args();
    args.push_back(offset);
    literal.insert_or_assign(Identifier{fname.id, fname.location}, b.static_call(e.type, "read", std::move(args)));
    writes.push_back(b.statement(StmtNode{b.static_call(e.type, "write", {offset, b.member(b.name("value"), fname)})}));
    // The step has to be the same `field_size` of the element type that the `size` sum uses. If
    // the two differed, a struct stored after this one would overlap it or leave a gap.
    VYN_TRY(step, field_size(e.type, b));
    offset = b.binary(offset, BinaryOperator::Add, step);
  }
  std::vector<DefId> methods;
  methods.push_back(b.function("size", {}, b.felt(), b.block({}, *size)));
  auto params = b.identity_params();
  params.push_back(b.param("offset", b.felt()));
  methods.push_back(b.function("read", std::move(params), b.self_type(),
                               b.block({}, b.struct_literal(s.name, std::move(literal)))));
  methods.push_back(b.function("write", {b.param("offset", b.felt()), b.param("value", b.self_type())}, std::nullopt,
                               b.block(std::move(writes), std::nullopt)));
  TraitImplNode impl;
  impl.trait_type = b.basic("Storage");
  impl.target = b.basic(Identifier{s.name.id, b.at});
  impl.methods = std::move(methods);
  impl.is_generated = true;
  impl.location = b.at;
  return impl;
}

}  // namespace

Status StorageProcessor::run(ModuleId root, Context& ctx) {
  // `run` calls itself for each level of submodules, so the remaining stack is checked on entry
  // and deep nesting ends in an error at the module instead of an overflow.
  if (!vyn_common::stack_suffices()) return std::unexpected(Error::invalid(std::string(vyn_common::NESTS_TOO_DEEPLY), ctx.program().module(root).location));
  // Submodules first, then the module's own definitions as they stood before the visit.
  const std::vector<ModuleId> children = ctx.program().modules[root].children;
  for (ModuleId child : children) {
    if (auto r = run(child, ctx); !r) return r;
  }
  ctx.push_node(NodeId::module(root));
  // The count is fixed before the loop because `visit_struct` inserts definitions into the module
  // being walked. Generated code added at the end is therefore not visited in this pass.
  const std::size_t count = ctx.program().module(root).definitions.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The id is fetched anew on each round rather than through a held reference, as the previous
    // visit may have grown the definition list.
    const DefId def = ctx.program().module(root).definitions[i];
    if (!ctx.program().definitions[def].get_if<StructNode>()) continue;
    ctx.push_node(NodeId::def(def));
    auto r = visit_struct(def, ctx);
    ctx.pop_node();
    // The struct's node is already popped at this point; the second pop removes the module's node,
    // so the context's stack is balanced on failure too.
    if (!r) {
      ctx.pop_node();
      return r;
    }
  }
  ctx.pop_node();
  return {};
}

Status StorageProcessor::visit_struct(DefId id, Context& ctx) {
  const auto* found = ctx.program().definitions[id].get_if<StructNode>();
  // Generated structs are skipped as well. A reference struct copies other attributes of its
  // source, and processing those would generate code for the copy.
  if (found == nullptr || found->is_generated) return {};
  // Works on a copy, so the allocations and insertions below cannot disturb the fields and
  // attributes being iterated.
  const StructNode s = *found;
  const auto& program = ctx.program();
  const bool contract = attribute(s.attrs, program, "contract") != nullptr;
  for (const AttrNode& attr : s.attrs) {
    const std::string name = ctx.program().interner[attr.name.id].str();
    // Each attribute gets its own builder, so generated nodes, and the errors later raised on
    // them, point at the attribute that caused them.
    Builder b{ctx, attr.location};
    const bool derive = name == "derive";
    if (derive && has_name(attr.properties, ctx.program(), "Storage")) {
      VYN_TRY(impl, storage_impl(s, b));
      ctx.insert_definition(DefinitionNode{std::move(impl)}, InsertPosition::end());
    }
    if (name == "storage") {
      VYN_TRY(impl, accessor_impl(s, b, false));
      ctx.insert_definition(DefinitionNode{std::move(impl)}, InsertPosition::end());
    }
    if (derive && has_name(attr.properties, ctx.program(), "StorageRef")) {
      StructNode r;
      r.name = b.id(b.text(s.name) + "Ref");
      r.generic_parameters = s.generic_parameters;
      r.comments = s.comments;
      r.visibility = s.visibility;
      r.location = b.at;
      r.is_generated = true;
      // The whole `derive` attribute that lists `StorageRef` is left out, along with any other
      // names in it. Attributes written separately are carried over.
      for (const AttrNode& a : s.attrs) {
        const bool drops = ctx.program().interner[a.name.id].text() == "derive" &&
                           has_name(a.properties, ctx.program(), "StorageRef");
        if (!drops) r.attrs.push_back(a);
      }
      for (const auto& [fname, field] : s.fields) {
        StructField f = field;
        if (attribute(field.attrs, ctx.program(), "ref") != nullptr) {
          const auto* basic = std::get_if<UncheckedType::Basic>(&field.ty.kind);
          if (basic == nullptr) return std::unexpected(Error::invalid(std::string(kRefMessage)));
          // Rewrites each field to its reference form: a `#[ref]` field `Point` becomes
          // `PointRef`, `[Felt; 4]` becomes `StorageRef<Felt, 4>`, and a plain `Felt` becomes
          // `StorageRef<Felt, 1>`. Only the outermost array is unfolded, so `[[Felt; 2]; 3]`
          // becomes `StorageRef<[Felt; 2], 3>`.
          f.ty = b.basic(b.text(basic->name) + "Ref");
        } else if (const auto* a = std::get_if<UncheckedType::Array>(&field.ty.kind)) {
          f.ty = b.storage_ref(*a->element, a->length);
        } else {
          f.ty = b.storage_ref(field.ty, 1);
        }
        r.fields.insert_or_assign(fname, std::move(f));
      }
      // The constructor places the references one after another from the base.
      IdentMap<Identifier, ExprId> literal;
      // A struct marked `contract` is laid out from slot 0, and its constructor takes no `offset`
      // parameter. This choice must agree with the parameter list below, since any other struct
      // refers to `offset` by name.
      ExprId offset = contract ? b.felt_literal(0) : b.name("offset");
      for (const auto& [fname, field] : r.fields) {
        literal.insert_or_assign(Identifier{fname.id, fname.location},
                                 b.static_call(field.ty, "new", {offset, b.name("metadata")}));
        // The size is taken from the rewritten type, and `field_size` maps it back to the stored
        // data: `PointRef` advances by `Point::size()` and `StorageRef<Felt, 4>` by `[Felt;
        // 4]::size()`.
        VYN_TRY(size, field_size(field.ty, b));
        offset = b.binary(offset, BinaryOperator::Add, size);
      }
      std::vector<FunctionParameter> params;
      if (!contract) params.push_back(b.param("offset", b.felt()));
      params.push_back(b.param("metadata", b.basic("ContractMetadata")));
      const StmtId ret = b.statement(StmtNode{ReturnNode{b.struct_literal(r.name, std::move(literal)), {}, b.at}});
      const DefId ctor = b.function("new", std::move(params), b.self_type(), b.block({ret}, std::nullopt),
                                    s.generic_parameters);
      ImplNode ctor_impl = make_impl(s, r.name, {ctor}, b);
      // The accessors are generated from `r` and must be built before `r` is moved into its
      // definition. An error here also leaves none of the three definitions inserted.
      VYN_TRY(accessors, accessor_impl(r, b, true));
      ctx.insert_definition(DefinitionNode{std::move(r)}, InsertPosition::end());
      ctx.insert_definition(DefinitionNode{std::move(ctor_impl)}, InsertPosition::end());
      ctx.insert_definition(DefinitionNode{std::move(accessors)}, InsertPosition::end());
    }
  }
  return {};
}

}  // namespace vyn_interpreter
