/*
 * Renders errors as plain text reports that quote source lines with carets under the span.
 * build_report does the work: it reads the file again, clamps the byte offsets to its size, finds
 * the touched lines and draws them beside a gutter of line numbers. The lowering functions choose
 * a code and a label for each kind of parse, checker or common error and pass them to it. When a
 * report can't be built, or_failure turns that error into text, so their callers still get a
 * string.
 */
#include "vyn_interpreter/report.hpp"

#include "vyn_common/regular_file.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vyn_interpreter {

namespace {

// Counts the bytes that don't have the form 10xxxxxx, so a two-byte letter moves the carets by one
// column. A tab counts as one too.
std::size_t columns(std::string_view text) {
  // Characters, not bytes: continuation bytes of UTF-8 do not count.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Gives ["a", "b"] for two items and [] for none. Quotes and backslashes inside an item are
// escaped so that its end stays clear.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

std::string or_failure(Result<std::string> r) {
  if (r) return std::move(*r);
  return "Failed to build report: " + r.error().what();
}

}  // namespace

Result<std::string> build_report(const Location& location, std::string_view code, std::string_view message,
                                 const vyn_parser::Program& program) {
  // Offsets mean nothing without a file, so an id the resolver has no path for ends here, before
  // anything is read.
  const auto path = program.file_resolver.path(location.file_id);
  if (!path) return std::unexpected(Error::invalid("report of a location in an unknown file"));
  // The search below relies on this order: it stops at the first line that begins past the end,
  // which would be too early for a start further on.
  if (location.start > location.end) return std::unexpected(Error::invalid("report of a span that ends before it starts"));
  // Read as the check read it: only a regular file, and no more than a source may hold (a
  // pipe or a device put in its place would stall the report).
  auto read = vyn_common::read_regular_file(*path, program.file_resolver.max_file_bytes());
  if (!read) return std::unexpected(Error(errors::IoError{read.error()}));
  const std::string text = std::move(*read);
  // The file may have become shorter since it was parsed. Clamping keeps both offsets inside the
  // text, so the substr calls can't throw; a span wholly past the end shrinks to an empty one at
  // the end of the file.
  const std::size_t start = std::min<std::size_t>(location.start, text.size());
  const std::size_t end = std::min<std::size_t>(location.end, text.size());

  // The lines the span touches, as [begin, end) byte ranges, with their numbers from 1.
  struct Line {
    std::size_t number, begin, end;
  };
  std::vector<Line> lines;
  std::size_t number = 1, begin = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      // Drops the carriage return of a CRLF line ending, which would otherwise be printed with the
      // line.
      const std::size_t line_end = (i > begin && text[i - 1] == '\r') ? i - 1 : i;
      // A span that ends where a line begins doesn't touch that line. An empty span has no bytes
      // to overlap, so it is matched by position: the line break at i still belongs to its line,
      // and an offset at the end of the file finds the last line, even an empty one.
      const bool touches = start < end ? (start <= i && end > begin) : (start >= begin && start <= i);
      if (touches) lines.push_back({number, begin, line_end});
      if (begin > end) break;
      ++number;
      begin = i + 1;
    }
  }
  if (lines.empty()) lines.push_back({number, begin, begin});

  // The first touched line begins at or before start, so this unsigned subtraction can't wrap.
  // Columns count from 1: in plain ASCII, start 1 in a line that begins at 0 gives column 2.
  const std::size_t first_column = columns(std::string_view(text).substr(lines.front().begin, start - lines.front().begin)) + 1;
  const std::string gutter(std::to_string(lines.back().number).size(), ' ');
  std::string out = "error[" + std::string(code) + "]\n";
  out += gutter + "--> " + vyn_ast::display_path(*path) + ":" + std::to_string(lines.front().number) + ":" +
         std::to_string(first_column) + "\n";
  out += gutter + " |\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    std::string num = std::to_string(l.number);
    num.insert(0, gutter.size() - num.size(), ' ');
    const std::string_view body = std::string_view(text).substr(l.begin, l.end - l.begin);
    out += num + " | " + std::string(body) + "\n";
    // Cuts the span to this line. On the first line `from` is start; on later lines it is the
    // line's begin, so their carets start at the first column. `to` can fall below `from`, for
    // example when the span covers just a CRLF line's newline, and the width is then 0.
    const std::size_t from = std::max(start, l.begin), to = std::min(end, l.end);
    const std::size_t pad = columns(std::string_view(text).substr(l.begin, from - l.begin));
    const std::size_t width = to > from ? columns(std::string_view(text).substr(from, to - from)) : 0;
    // The first line gets at least one caret, so an empty span still shows its place; a later
    // blank line inside the span gets none.
    out += gutter + " | " + std::string(pad, ' ') + std::string(std::max<std::size_t>(width, k == 0 ? 1 : 0), '^');
    // The label follows the carets of the last line, so a span over several lines carries it once.
    if (k + 1 == lines.size()) out += " " + std::string(message);
    out += "\n";
  }
  return out;
}

// Chooses code and label by kind. A kind without its own case is given as display text, and no
// file is read for it.
std::string lowering_parse_error(const vyn_parser::Error& e, const vyn_parser::Program& program) {
  using K = vyn_parser::ErrorKind;
  switch (e.kind) {
    case K::InvalidToken:
      return or_failure(build_report(e.location, "InvalidToken", "Invalid Token.", program));
    case K::UnrecognizedEof:
      return or_failure(build_report(e.location, "UnrecognizedEof", "Expected " + quoted_list(e.expected) + ".", program));
    case K::UnrecognizedToken:
      return or_failure(build_report(e.location, "UnrecognizedToken",
                                     "Found unrecognized token " + e.token + ", expected " + quoted_list(e.expected) + ".",
                                     program));
    case K::ExtraToken:
      return or_failure(build_report(e.location, "ExtraToken", "Extra token " + e.token + " found.", program));
    case K::NestingTooDeep:
    case K::RepeatTooLarge:
      return or_failure(build_report(e.location, vyn_parser::variant_name(e.kind), e.what() + ".", program));
    // A node budget that ran out is reported under the code shared with other budget stops, not
    // under its own name.
    case K::TooManyNodes:
      return or_failure(build_report(e.location, "BudgetExceeded", e.what(), program));
    default:
      return e.what();
  }
}

std::string lowering_common_error(const vyn_common::Error& error, const vyn_parser::Program& program) {
  const Location at{vyn_common::FileId{error.file}, error.start, error.end};
  // Tested before the kind check below, which would otherwise send this kind away as display text.
  if (error.kind == vyn_common::ErrorKind::TextTooLong) {
    return or_failure(build_report(at, "BudgetExceeded", error.message(), program));
  }
  if (error.kind != vyn_common::ErrorKind::NestsTooDeeply) return std::string(error.what());
  return or_failure(build_report(at, error.debug(), std::string(error.what()) + ".", program));
}

// Visits the variant and builds one report for the kind found. The code isn't always the type's
// name: InvalidGenericArguments gives GenericParameterMismatch and InvalidFunctionArguments gives
// InvalidFunctionCall, so a search for a code must use the string.
std::string lowering_sema_error(const vyn_sema::Error& error, const vyn_sema::TypeCheckerVisitorContext& ctx) {
  namespace se = vyn_sema::errors;
  const auto& program = ctx.program();
  // An id past the end of the interner gives "?" instead of indexing outside the table.
  auto name = [&](vyn_ast::IdentId id) -> std::string {
    return id.value < program.interner.size() ? program.interner[id].str() : "?";
  };
  auto ty = [&](vyn_sema::TypeId t) { return ctx.debug_type(t); };
  auto report = [&](const Location& l, std::string_view code, const std::string& message) {
    return or_failure(build_report(l, code, message, program));
  };
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, se::FreeFormError> || std::is_same_v<T, se::CommonError>) {
          return error.what();
        } else if constexpr (std::is_same_v<T, se::TypeMismatch>) {
          std::string expected;
          // Several accepted types are joined by bare commas: A and B read "Expected A,B, but
          // found C."
          for (std::size_t i = 0; i < e.expected.size(); ++i) expected += (i ? "," : "") + ty(e.expected[i]);
          return report(e.location, "TypeMismatch", "Expected " + expected + ", but found " + ty(e.found) + ".");
        } else if constexpr (std::is_same_v<T, se::InvalidPathSegment>) {
          return report(e.location, "InvalidPathSegment", "Invalid path segment " + e.segment + ".");
        } else if constexpr (std::is_same_v<T, se::UnresolvedType>) {
          return report(e.location, "UnresolvedType", "Unresolved type " + name(e.resolved_type) + ".");
        } else if constexpr (std::is_same_v<T, se::VariableAlreadyDefined>) {
          return report(e.location, "VariableAlreadyDefined", "Variable " + name(e.variable) + " already defined.");
        } else if constexpr (std::is_same_v<T, se::ImmutableVariable>) {
          return report(e.location, "ImmutableVariable", "Variable " + name(e.variable) + " is immutable.");
        } else if constexpr (std::is_same_v<T, se::UnresolvedMember>) {
          return report(e.location, "UnresolvedMember", "Unresolved member " + name(e.member_name) + ".");
        } else if constexpr (std::is_same_v<T, se::UnresolvedTraitMethod>) {
          return report(e.method_location, "UnresolvedTraitMethod",
                        "Unresolved trait method " + name(e.method_name) + " in trait " + name(e.trait_name) + ".");
        } else if constexpr (std::is_same_v<T, se::InvalidGenericArguments>) {
          return report(e.location, "GenericParameterMismatch", "Expected " + e.expected + ", but found " + e.found + ".");
        } else if constexpr (std::is_same_v<T, se::InvalidFunctionArguments>) {
          return report(e.location, "InvalidFunctionCall",
                        "Expected " + e.expected + " parameters, but found " + e.found + ".");
        } else if constexpr (std::is_same_v<T, se::InvalidReturn>) {
          return report(e.location, "InvalidReturn", e.message);
        } else if constexpr (std::is_same_v<T, se::InvalidGenericConstraint>) {
          return report(e.location, "InvalidGenericConstraint",
                        "Generic constraint should either be a concrete type or a list of trait requirements");
        } else if constexpr (std::is_same_v<T, se::UnreachableExpression>) {
          return report(e.location, "UnreachableExpression", "Unreachable Expression.");
        } else if constexpr (std::is_same_v<T, se::TypeAlreadyDefined>) {
          return report(e.location, "TypeAlreadyDefined", "Type " + name(e.type_name) + " already defined.");
        } else if constexpr (std::is_same_v<T, se::MemberNotPublic>) {
          return report(e.location, "MemberNotPublic", name(e.field) + " not a public member of " + ty(e.ty) + ".");
        } else if constexpr (std::is_same_v<T, se::ModuleNotPublic>) {
          return report(e.location, "ModuleNotPublic", name(e.module) + " not a public module.");
        } else if constexpr (std::is_same_v<T, se::TypeNotPublic>) {
          return report(e.location, "TypeNotPublic", ty(e.ty) + " not public.");
        } else if constexpr (std::is_same_v<T, se::TraitAlreadyImplemented>) {
          return report(e.location, "TraitAlreadyImplemented",
                        "Trait " + ty(e.trait_ty) + " already implemented for " + ty(e.ty) + ".");
        } else if constexpr (std::is_same_v<T, se::MissingAssociatedType>) {
          return report(e.location, "MissingAssociatedType",
                        "Missing associated type " + name(e.type_name) + " for " + name(e.trait_name) + ".");
        } else if constexpr (std::is_same_v<T, se::IndexOutOfBounds>) {
          return report(e.location, "IndexOutOfBounds",
                        "Index " + std::to_string(e.index) + " Out Of Bounds " + std::to_string(e.length) + ".");
        } else if constexpr (std::is_same_v<T, se::InvalidCast>) {
          return report(e.location, "InvalidCast", "Expected " + e.expected + ", but found " + e.found + ".");
        } else if constexpr (std::is_same_v<T, se::NoParentModule>) {
          return report(e.location, "NoParentModule", "No parent module.");
        } else if constexpr (std::is_same_v<T, se::ModuleNotFound>) {
          return report(e.location, "ModuleNotFound", "Module " + name(e.module) + " not found.");
        } else if constexpr (std::is_same_v<T, se::DuplicateWildcard>) {
          return report(e.location, "DuplicateWildcard", "Duplicate Wildcard.");
        } else if constexpr (std::is_same_v<T, se::IncompleteMatch>) {
          return report(e.location, "IncompleteMatch", e.message);
        } else if constexpr (std::is_same_v<T, se::SpecializationNotAllowed>) {
          return report(e.location, "SpecializationNotAllowed", "Specialization not allowed.");
        } else if constexpr (std::is_same_v<T, se::BudgetExceeded>) {
          return report(e.location, "BudgetExceeded", e.message);
        } else if constexpr (std::is_same_v<T, se::RunError>) {
          return report(e.location, "RunError", e.message);
        } else {
          // Holds for the last alternative alone, so a new error type without a branch above stops
          // the build here instead of being reported as nesting.
          static_assert(std::is_same_v<T, se::NestsTooDeeply>);
          return report(e.location, "NestsTooDeeply", error.what() + ".");
        }
      },
      error.kind);
}

}  // namespace vyn_interpreter
