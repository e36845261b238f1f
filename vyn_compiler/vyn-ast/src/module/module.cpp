#include "vyn_ast/module/module.hpp"

#include "vyn_common/internal_error.hpp"

namespace vyn_ast {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

ModuleNode ModuleNode::make(Identifier name, FileId file_id, Visibility visibility,
                            std::vector<ModuleItemNode> items, std::vector<Comment> comments,
                            Location location) {
  ModuleNode module{name, file_id, visibility, {}, {}, {}, std::move(comments), location};
  for (ModuleItemNode& item : items) {
    std::visit(Overloaded{
                   [&](ModuleDeclaration& d) { module.module_declarations.push_back(d); },
                   [&](Box<ModuleNode>& m) { module.inline_modules.push_back(std::move(*m)); },
                   [&](DefId d) { module.definitions.push_back(d); },
                   // No grammar production yields a comment item: comments belong to the
                   // node they precede.
                   [&](Comment&) { vyn_common::internal_error("not yet implemented"); },
               },
               item.kind);
  }
  return module;
}

}  // namespace vyn_ast
