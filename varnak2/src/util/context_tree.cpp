/*
 * Keeps a tree of named, nested contexts with the row counts at which they open and close. New
 * nodes go under the innermost open one, so following last children finds the whole open path.
 */
#include "varnak2/util/context_tree.hpp"

#include "util/assert.hpp"

namespace varnak2 {

ContextTree& ContextTree::innermost_open(LogLevel* level) {
  VYN_ASSERT(is_open(), "assertion failed: self.is_open()");
  ContextTree* node = this;
  if (level) *level = more_verbose(*level, node->level_);
  while (!node->children_.empty() && node->children_.back().is_open()) {
    node = &node->children_.back();
    if (level) *level = more_verbose(*level, node->level_);
  }
  return *node;
}

// innermost_open raises level to the most verbose on the path, so a child is never less verbose
// than its ancestors.
void ContextTree::push(std::string name, LogLevel level, uint64_t row_count) {
  ContextTree& parent = innermost_open(&level);
  parent.children_.push_back(ContextTree(std::move(name), level, row_count));
}

void ContextTree::pop(uint64_t row_count) { innermost_open(nullptr).rows_at_close_ = row_count; }

std::string ContextTree::open_stack() const {
  if (!is_open()) return {};
  std::string out = name_;
  const ContextTree* node = this;
  while (!node->children_.empty() && node->children_.back().is_open()) {
    node = &node->children_.back();
    out += " > ";
    out += node->name_;
  }
  return out;
}

}  // namespace varnak2
