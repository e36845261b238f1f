#pragma once
// Documentation metadata and sample values written in the comments before a function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "vyn_ast/comment.hpp"
#include "vyn_sema/context.hpp"

namespace pelko::doc_cmd {

// One value of an "input:" or "output:" comment; each stands for one field element.
struct CommentParamValue {
  struct Bool {
    bool value;
  };
  struct U32 {
    std::uint32_t value;
  };
  struct Big {
    mpz_class value;
  };
  std::variant<Bool, U32, Big> kind;

  // Bool as 0 or 1, U32 as its number, Big modulo the field's prime.
  std::uint64_t to_field_u64() const;
};
bool operator==(const CommentParamValue& a, const CommentParamValue& b);

// The text with white space trimmed, one leading "//" removed, trimmed again.
std::string normalised(std::string_view comment_text);

bool is_metadata_comment(const vyn_ast::Comment& c, std::string_view key);
std::optional<std::string> parse_metadata_content(const vyn_ast::Comment& c, std::string_view key);
std::vector<CommentParamValue> parse_input_values(const vyn_ast::Comment& c);
std::vector<CommentParamValue> parse_output_values(const vyn_ast::Comment& c);
CommentParamValue parse_value(std::string_view text);

// A function's record as the checker holds it; only its comments are read here.
struct FunctionNode {
  std::vector<vyn_ast::Comment> comments;
  std::vector<vyn_sema::CheckedFunctionParameter> parameters;
  std::vector<vyn_ast::AttrNode> attrs;

  std::vector<CommentParamValue> get_input_parameters_from_comments() const;
  std::vector<CommentParamValue> get_output_parameters_from_comments() const;
  std::unordered_map<std::string, std::string> get_all_metadata() const;
};

// The records of the named functions of the first registered module that carry an
// input comment, by name. Names not yet interned are added to the context's interner.
std::unordered_map<std::string, FunctionNode> extract_function_metadata_from_context(
    vyn_sema::TypeCheckerVisitorContext& ctx, const std::vector<std::string>& compiled_function_names);

}  // namespace pelko::doc_cmd
