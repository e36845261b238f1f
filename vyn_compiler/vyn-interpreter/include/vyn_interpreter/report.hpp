#pragma once
// Source reports of parse and type errors: a code, the file and position, the spanned
// lines marked, and one label. Plain text, no colour.

#include <string>
#include <string_view>

#include "vyn_interpreter/error.hpp"
#include "vyn_parser/parser.hpp"
#include "vyn_sema/context.hpp"

namespace vyn_interpreter {

// Renders one labelled span of a file of the program. The file is read from disk.
Result<std::string> build_report(const Location& location, std::string_view code,
                                 std::string_view message, const vyn_parser::Program& program);

// The report of a parse error, or its display text for errors without a location.
std::string lowering_parse_error(const vyn_parser::Error& error, const vyn_parser::Program& program);
// The report of a type-checker error, or its display text for the two cases without one.
std::string lowering_sema_error(const vyn_sema::Error& error, const vyn_sema::TypeCheckerVisitorContext& ctx);
// The report of a walk that ran short of stack, or the display text of another utilities error.
std::string lowering_common_error(const vyn_common::Error& error, const vyn_parser::Program& program);

}  // namespace vyn_interpreter
