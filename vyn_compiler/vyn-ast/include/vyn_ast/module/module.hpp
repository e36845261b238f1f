#pragma once
// Modules and the module tree of a program. The tree holds every module of every crate;
// each crate's root module is a root of the tree.

#include <optional>
#include <variant>
#include <vector>

#include "vyn_ast/comment.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/type.hpp"
#include "vyn_common/arena.hpp"

namespace vyn_ast {

// `mod name;`: a module kept in a file of its own.
struct ModuleDeclaration {
  Identifier name;
  Visibility visibility = Visibility::Private;
  Location location{};
  std::vector<Comment> comments;  // written before the declaration
};

struct ModuleNode;

// An item of a module body as the grammar delivers it.
struct ModuleItemNode {
  using Kind = std::variant<ModuleDeclaration, Box<ModuleNode>, DefId, Comment>;
  Kind kind;
};

struct ModuleNode {
  Identifier name;
  FileId file_id{};
  Visibility visibility = Visibility::Private;
  std::vector<ModuleDeclaration> module_declarations;
  std::vector<ModuleNode> inline_modules;
  std::vector<DefId> definitions;  // impl and trait methods hang off their owner
  std::vector<Comment> comments;
  Location location{};
  // A module kept in its own file: the comments before its `mod name;`, in the parent's file.
  std::vector<Comment> declaration_comments;

  // Sorts the grammar's items into their lists, keeping source order within each list.
  static ModuleNode make(Identifier name, FileId file_id, Visibility visibility,
                         std::vector<ModuleItemNode> items, std::vector<Comment> comments,
                         Location location);
};

template <class T>
struct TreeNode {
  std::optional<ModuleId> parent;
  std::vector<ModuleId> children;
  T value;
  ModuleId id{};
};

// Modules in the order they were added; a parent is always added before its children.
template <class T>
class Tree {
 public:
  ModuleId add(T value, std::optional<ModuleId> parent = std::nullopt) {
    const ModuleId id = ModuleId::from_index(nodes_.size());
    if (parent) {
      // Validate before appending so that a bad parent leaves the tree unchanged.
      (void)nodes_[*parent];
    }
    nodes_.alloc_item(TreeNode<T>{parent, {}, std::move(value), id});
    if (parent) nodes_[*parent].children.push_back(id);
    return id;
  }

  const TreeNode<T>& operator[](ModuleId id) const { return nodes_[id]; }
  TreeNode<T>& operator[](ModuleId id) { return nodes_[id]; }
  const T& value(ModuleId id) const { return nodes_[id].value; }
  T& value(ModuleId id) { return nodes_[id].value; }

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }

  std::vector<ModuleId> roots() const {
    std::vector<ModuleId> out;
    for (const TreeNode<T>& node : nodes_) {
      if (!node.parent) out.push_back(node.id);
    }
    return out;
  }

  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }

 private:
  vyn_common::Arena<ModuleId, TreeNode<T>> nodes_;
};

using ModuleTree = Tree<ModuleNode>;

}  // namespace vyn_ast
