#pragma once
// The storage pass: writes the accessor code of contract storage structs into the program
// before it is checked. Generated definitions are marked and never printed by the formatter.

#include <expected>

#include "vyn_ast/traits/context.hpp"
#include "vyn_interpreter/error.hpp"
#include "vyn_parser/parser.hpp"

namespace vyn_interpreter {

class StorageProcessor {
 public:
  using Context = vyn_ast::DefaultVisitorContext<vyn_ast::SymFeltRef>;

  // Walks the module tree of one crate: submodules first, then the module's own structs.
  Status run(vyn_ast::ModuleId root, Context& ctx);
  // Appends the definitions the struct's storage attributes ask for to its module.
  Status visit_struct(vyn_ast::DefId id, Context& ctx);
};

}  // namespace vyn_interpreter
