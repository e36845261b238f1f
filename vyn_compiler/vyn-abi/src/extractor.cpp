/*
 * Walks the definition arena for structs and, for each one kept, walks it again for the impl
 * blocks that belong to it. Blocks are tied to structs by the text of their names, not by resolved
 * types. Private and internal items are dropped on the way, and types are reduced to a name or to
 * one array level. Entries are gathered in a local list first because a later struct may still
 * replace an earlier one.
 */
#include "vyn_abi/extractor.hpp"

#include <unordered_map>
#include <vector>

namespace vyn_abi {

using vyn_ast::UncheckedType;

namespace {

std::string text_of(const vyn_ast::Identifier& id, const vyn_ast::Interner& interner) {
  return std::string(interner[id.id].text());
}

// The name an impl block is written for: the end of a path, a plain name, else "unknown".
std::string target_name(const UncheckedType& target, const vyn_ast::Interner& interner) {
  const UncheckedType* t = &target;
  while (const auto* p = std::get_if<UncheckedType::Path>(&t->kind)) t = &*p->path.target;
  // A generic target such as Bar<X> is not Basic and gives "unknown", so its functions are not
  // listed under Bar.
  if (const auto* b = std::get_if<UncheckedType::Basic>(&t->kind)) return text_of(b->name, interner);
  return "unknown";
}

}  // namespace

TypeAbiSpec from_unchecked_type(const UncheckedType& type, const vyn_ast::Interner& interner) {
  if (const auto* b = std::get_if<UncheckedType::Basic>(&type.kind)) return {text_of(b->name, interner)};
  // Type arguments are dropped: Foo<u32> is reported as "Foo".
  if (const auto* g = std::get_if<UncheckedType::Generic>(&type.kind)) return {text_of(g->name, interner)};
  if (const auto* a = std::get_if<UncheckedType::Array>(&type.kind)) {
    // For [[u32; 2]; 3] the recursion returns {u32, 2}; only its name is kept and paired with the
    // outer length, giving {u32, 3}.
    TypeAbiSpec inner = from_unchecked_type(*a->element, interner);
    std::string name = std::holds_alternative<std::string>(inner.kind)
                           ? std::get<std::string>(inner.kind)
                           : std::get<TypeAbiSpec::Array>(inner.kind).inner_type;
    return {TypeAbiSpec::Array{std::move(name), a->length}};
  }
  if (const auto* p = std::get_if<UncheckedType::Path>(&type.kind)) {
    return from_unchecked_type(*p->path.target, interner);
  }
  return {std::string("unknown")};
}

bool AbiExtractor::is_internal_type(std::string_view name) {
  // The suffix test is case-sensitive and looks at the end only: "ARef" is internal, "Refs" is
  // not.
  return name == "StorageRef" || name == "ContractMetadata" || name.ends_with("Ref");
}

bool AbiExtractor::is_internal_function(std::string_view name) {
  return name == "new" || name == "get" || name == "set";
}

SpecCompliantAbi AbiExtractor::extract_spec_compliant_abi(const Definitions& definitions,
                                                          const vyn_ast::Interner& interner) && {
  std::vector<StructAbiSpec> entries;
  std::unordered_map<std::string, std::size_t> position;
  for (const vyn_ast::DefinitionNode& def : definitions) {
    const auto* s = def.get_if<vyn_ast::StructNode>();
    if (s == nullptr) continue;
    StructAbiSpec entry;
    entry.name = text_of(s->name, interner);
    // A struct such as FooRef gets no entry of its own, yet the functions of its impl blocks still
    // reach Foo through the target match below.
    if (is_internal_type(entry.name)) continue;
    for (const auto& attr : s->attrs) {
      const std::string a = text_of(attr.name, interner);
      if (a == "storage" || a == "contract") entry.is_contract = true;
    }
    for (const auto& field : s->fields) {
      if (field.value.visibility != vyn_ast::Visibility::Public) continue;
      entry.fields.push_back({text_of(field.key, interner), from_unchecked_type(field.value.ty, interner)});
    }
    std::vector<FunctionAbiSpec> functions;
    // Blocks in arena order, whichever of the two names they were written for.
    std::vector<const vyn_ast::ImplNode*> blocks;
    for (const vyn_ast::DefinitionNode& d : definitions) {
      // Trait implementations are TraitImplNode, a different alternative, so their methods are not
      // collected here.
      const auto* impl = d.get_if<vyn_ast::ImplNode>();
      if (impl == nullptr) continue;
      const std::string t = target_name(impl->target, interner);
      if (t == entry.name || t == entry.name + "Ref") blocks.push_back(impl);
    }
    for (const vyn_ast::ImplNode* impl : blocks) {
      for (vyn_ast::DefId item : impl->methods) {
        const auto* f = definitions[item].get_if<vyn_ast::FunctionNode>();
        if (f == nullptr || f->visibility != vyn_ast::Visibility::Public) continue;
        FunctionAbiSpec fn{text_of(f->name, interner), {}, {}};
        if (is_internal_function(fn.name)) continue;
        for (const auto& p : f->parameters) {
          fn.params.push_back({text_of(p.name, interner), from_unchecked_type(p.ty, interner)});
        }
        functions.push_back(std::move(fn));
      }
    }
    if (!functions.empty()) entry.functions = std::move(functions);
    if (auto it = position.find(entry.name); it != position.end()) {
      entries[it->second] = std::move(entry);
    } else {
      // The size before the push is the new entry's index, and the name must be copied before the
      // move takes it out of entry.
      position.emplace(entry.name, entries.size());
      entries.push_back(std::move(entry));
    }
  }
  SpecCompliantAbi abi;
  for (auto& e : entries) abi.add_struct(std::move(e));
  return abi;
}

}  // namespace vyn_abi
