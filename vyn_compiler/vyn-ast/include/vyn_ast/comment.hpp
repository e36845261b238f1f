#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vyn_ast/ident.hpp"

namespace vyn_ast {

enum class CommentKind : std::uint8_t { Line, Block };

// A comment exactly as written, delimiters included.
struct Comment {
  CommentKind kind = CommentKind::Line;
  std::string text;
  Location location{};
};

// An attribute such as #[test] or #[derive(A, B)].
struct AttrNode {
  Identifier name{};
  std::vector<Identifier> properties;
  Location location{};
};

std::string debug_string(const AttrNode& attr);

}  // namespace vyn_ast
