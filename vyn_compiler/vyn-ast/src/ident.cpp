#include "vyn_ast/ident.hpp"

#include <array>

namespace vyn_ast {

namespace {

constexpr std::array<std::string_view, predeclared::COUNT> kPredeclared = {
    "unknown", "void",   "bool",  "Felt",  "u32",     "Array",     "Tuple",
    "Hash",    "Self",   "self",  "super", "crate",   "std",       "prelude",
    "primitive", "derive", "new", "test",  "should_panic", "T",    "N",
};

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string debug_string(IdentId id) { return "IdentId(" + std::to_string(id.value) + ")"; }
std::string debug_string(ExprId id) { return "ExprId(" + std::to_string(id.value) + ")"; }
std::string debug_string(StmtId id) { return "StmtId(" + std::to_string(id.value) + ")"; }
std::string debug_string(DefId id) { return "DefId(" + std::to_string(id.value) + ")"; }
std::string debug_string(ModuleId id) { return "ModuleId(" + std::to_string(id.value) + ")"; }

std::string debug_string(const Ident& ident) { return "Ident(" + quoted(ident.text()) + ")"; }

std::string debug_string(const Location& location) {
  return "Location { file_id: FileId(" + std::to_string(location.file_id.value) +
         "), start: " + std::to_string(location.start) + ", end: " + std::to_string(location.end) +
         " }";
}

std::string debug_string(const Identifier& identifier) {
  return "Identifier { id: " + debug_string(identifier.id) +
         ", location: " + debug_string(identifier.location) + " }";
}

Interner::Interner() {
  lookup_.reserve(64);
  for (std::string_view text : kPredeclared) intern_ident(text);
}

IdentId Interner::intern_ident(std::string text) { return intern_ident(Ident(std::move(text))); }

IdentId Interner::intern_ident(Ident ident) {
  if (const IdentId* found = lookup_.find(ident)) return *found;
  const IdentId id = idents_.alloc_item(ident);
  lookup_.try_emplace(ident, id);
  return id;
}

IdentId Interner::intern_lambda() {
  Ident ident{LAMBDA_NAME};
  const IdentId id = idents_.alloc_item(ident);
  lookup_.insert_or_assign(ident, id);
  return id;
}

}  // namespace vyn_ast
