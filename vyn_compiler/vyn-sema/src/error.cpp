/*
 * Renders semantic errors as text in two forms: a short message for display and a field-by-field
 * debug record. The short form takes its text from the error's own fields for some cases and
 * otherwise from a table indexed by the variant's position, as the case names are too. The debug
 * form visits the variant and builds each record from name and value pairs through small
 * overloaded helpers. Errors from the common library enter through a converting constructor, which
 * turns two of their kinds into semantic cases of their own.
 */
#include "vyn_sema/error.hpp"

#include <array>
#include <string_view>

#include "vyn_common/stack.hpp"
#include "vyn_sema/definition/definition.hpp"

namespace vyn_sema {

namespace {

using namespace errors;

// Indexed by the position of the case in Error's variant, so the order here and in kTexts must
// follow the variant: TypeMismatch sits at index 2 in both. The fixed size catches an entry too
// many, but a list that is one short still compiles and leaves an empty last entry.
constexpr std::array<std::string_view, 30> kCaseNames = {
    "FreeFormError",        "CommonError",           "TypeMismatch",
    "InvalidPathSegment",   "UnresolvedType",        "VariableAlreadyDefined",
    "ImmutableVariable",    "UnresolvedMember",      "UnresolvedTraitMethod",
    "InvalidGenericArguments", "InvalidFunctionArguments", "InvalidReturn",
    "InvalidGenericConstraint", "UnreachableExpression", "TypeAlreadyDefined",
    "MemberNotPublic",      "ModuleNotPublic",       "TypeNotPublic",
    "TraitAlreadyImplemented", "MissingAssociatedType", "IndexOutOfBounds",
    "InvalidCast",          "NoParentModule",        "ModuleNotFound",
    "DuplicateWildcard",    "IncompleteMatch",       "SpecializationNotAllowed",
    "NestsTooDeeply",       "BudgetExceeded",        "RunError",
};

// Fixed display texts; the first two cases and ModuleNotFound are rendered from fields.
constexpr std::array<std::string_view, 30> kTexts = {
    "",
    "",
    "type mismatch",
    "invalid path segment",
    "unresolved type",
    "variable already defined",
    "immutable variable",
    "unresolved member",
    "unresolved trait method",
    "invalid generic arguments",
    "invalid function arguments",
    "invalid return",
    "invalid generic constraint",
    "unreachable expression",
    "type already defined",
    "member not public",
    "module not public",
    "type not public",
    "trait already implemented",
    "missing associated type",
    "index out of bounds",
    "invalid cast",
    "no parent module",
    "",
    "unreachable code",
    "Incomplete Match",
    "Specialization not allowed",
    vyn_common::NESTS_TOO_DEEPLY,
    "",
    "",
};

// Puts the text in double quotes and escapes quotes, backslashes, newlines and tabs; other
// characters pass unchanged. The input a"b becomes "a\"b".
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// One overload per field type that record can print. A new kind of field needs its own overload
// here, and strings are the ones that come out quoted.
std::string d(const Location& l) { return vyn_ast::debug_string(l); }
std::string d(IdentId id) { return vyn_ast::debug_string(id); }
std::string d(TypeId id) { return debug_string(id); }
std::string d(const std::string& s) { return quote_text(s); }
std::string d(std::uint64_t v) { return std::to_string(v); }
std::string d(const std::vector<TypeId>& ids) { return debug_string(ids); }

// Renders `Name { a: .., b: .. }` from name/value pairs.
template <class... Fields>
std::string record(std::string_view name, const Fields&... fields) {
  // The fold over the comma operator runs left to right, so fields appear in argument order, and
  // the flag puts a comma before each one but the first. For InvalidReturn with the message bad,
  // the result ends in message: "bad" }.
  std::string out(name);
  out += " { ";
  bool first = true;
  auto add = [&](const auto& field) {
    if (!first) out += ", ";
    first = false;
    out += field.first;
    out += ": ";
    out += d(field.second);
  };
  (add(fields), ...);
  return out + " }";
}

// Pairs a label with a reference, not a copy, so the value must live until record has used it. The
// visitor passes fields of the error it is visiting, which do.
template <class T>
std::pair<const char*, const T&> f(const char* name, const T& value) {
  return {name, value};
}

// std::visit needs a call that fits every case of the variant, so a case added without an overload
// here fails to compile.
struct DebugVisitor {
  std::string operator()(const FreeFormError& e) const {
    // Uses the whole cause chain, and quoting turns its line breaks into \n, so they do not split
    // the record.
    return "FreeFormError(" + quote_text(e.error.detailed()) + ")";
  }
  std::string operator()(const CommonError& e) const {
    // The common error's own debug text goes in as it is, without quotes.
    return "CommonError(" + std::string(e.error.debug()) + ")";
  }
  std::string operator()(const TypeMismatch& e) const {
    return record("TypeMismatch", f("location", e.location), f("expected", e.expected),
                  f("found", e.found));
  }
  std::string operator()(const InvalidPathSegment& e) const {
    return record("InvalidPathSegment", f("location", e.location), f("segment", e.segment));
  }
  std::string operator()(const UnresolvedType& e) const {
    return record("UnresolvedType", f("location", e.location),
                  f("resolved_type", e.resolved_type));
  }
  std::string operator()(const VariableAlreadyDefined& e) const {
    return record("VariableAlreadyDefined", f("location", e.location), f("variable", e.variable));
  }
  std::string operator()(const ImmutableVariable& e) const {
    return record("ImmutableVariable", f("location", e.location), f("variable", e.variable));
  }
  std::string operator()(const UnresolvedMember& e) const {
    return record("UnresolvedMember", f("location", e.location), f("member_name", e.member_name));
  }
  std::string operator()(const UnresolvedTraitMethod& e) const {
    return record("UnresolvedTraitMethod", f("method_location", e.method_location),
                  f("method_name", e.method_name), f("trait_name", e.trait_name));
  }
  std::string operator()(const InvalidGenericArguments& e) const {
    return record("InvalidGenericArguments", f("location", e.location), f("expected", e.expected),
                  f("found", e.found));
  }
  std::string operator()(const InvalidFunctionArguments& e) const {
    return record("InvalidFunctionArguments", f("location", e.location),
                  f("method_name", e.method_name), f("expected", e.expected), f("found", e.found));
  }
  std::string operator()(const InvalidReturn& e) const {
    return record("InvalidReturn", f("location", e.location), f("message", e.message));
  }
  std::string operator()(const InvalidGenericConstraint& e) const {
    return record("InvalidGenericConstraint", f("location", e.location));
  }
  std::string operator()(const UnreachableExpression& e) const {
    return record("UnreachableExpression", f("location", e.location));
  }
  std::string operator()(const TypeAlreadyDefined& e) const {
    return record("TypeAlreadyDefined", f("location", e.location), f("type_name", e.type_name));
  }
  std::string operator()(const MemberNotPublic& e) const {
    return record("MemberNotPublic", f("location", e.location), f("ty", e.ty),
                  f("field", e.field));
  }
  std::string operator()(const ModuleNotPublic& e) const {
    return record("ModuleNotPublic", f("location", e.location), f("module", e.module));
  }
  std::string operator()(const TypeNotPublic& e) const {
    return record("TypeNotPublic", f("location", e.location), f("ty", e.ty));
  }
  std::string operator()(const TraitAlreadyImplemented& e) const {
    return record("TraitAlreadyImplemented", f("location", e.location), f("trait_ty", e.trait_ty),
                  f("ty", e.ty));
  }
  std::string operator()(const MissingAssociatedType& e) const {
    return record("MissingAssociatedType", f("location", e.location),
                  f("trait_name", e.trait_name), f("type_name", e.type_name));
  }
  std::string operator()(const IndexOutOfBounds& e) const {
    return record("IndexOutOfBounds", f("location", e.location), f("index", e.index),
                  f("length", e.length));
  }
  std::string operator()(const InvalidCast& e) const {
    return record("InvalidCast", f("location", e.location), f("expected", e.expected),
                  f("found", e.found));
  }
  std::string operator()(const NoParentModule& e) const {
    return record("NoParentModule", f("location", e.location));
  }
  std::string operator()(const ModuleNotFound& e) const {
    return record("ModuleNotFound", f("location", e.location), f("module", e.module));
  }
  std::string operator()(const DuplicateWildcard& e) const {
    return record("DuplicateWildcard", f("location", e.location));
  }
  std::string operator()(const IncompleteMatch& e) const {
    return record("IncompleteMatch", f("location", e.location), f("message", e.message));
  }
  std::string operator()(const SpecializationNotAllowed& e) const {
    return record("SpecializationNotAllowed", f("location", e.location));
  }
  std::string operator()(const NestsTooDeeply& e) const {
    return record("NestsTooDeeply", f("location", e.location));
  }
  std::string operator()(const BudgetExceeded& e) const {
    return record("BudgetExceeded", f("location", e.location), f("message", e.message));
  }
  std::string operator()(const RunError& e) const {
    return record("RunError", f("location", e.location), f("message", e.message));
  }
};

}  // namespace

// Without a cause this is just the message. With causes, a message m caused by x, itself caused by
// y, gives m, a blank line, "Caused by:", then "0: x" and "1: y" on indented lines.
std::string GeneralError::detailed() const {
  std::string out = message;
  if (cause) {
    out += "\n\nCaused by:";
    std::size_t n = 0;
    // Walks the chain through plain pointers and takes no ownership; each cause stays owned by the
    // error before it. The numbering starts at 0 with the first cause, not with the outer message.
    for (const GeneralError* c = cause.get(); c != nullptr; c = c->cause.get(), ++n) {
      out += "\n    " + std::to_string(n) + ": " + c->message;
    }
  }
  return out;
}

// Starts as a CommonError and is replaced for the two kinds below, so callers can match on
// NestsTooDeeply and BudgetExceeded whichever side raised them.
Error::Error(vyn_common::Error e) : kind(CommonError{e}) {
  // The common error's file and range are carried over, so the replaced cases still point at the
  // source.
  const Location at{vyn_common::FileId{e.file}, e.start, e.end};
  if (e.kind == vyn_common::ErrorKind::NestsTooDeeply) kind = NestsTooDeeply{at};
  // The message is copied out here because the new case keeps only a location and text, not the
  // common error itself.
  if (e.kind == vyn_common::ErrorKind::TextTooLong) kind = BudgetExceeded{at, e.message()};
}

// The view points into a constant table and stays valid after the error is gone.
std::string_view Error::case_name() const { return kCaseNames[kind.index()]; }

// Five cases answer from their own fields before the table is consulted. Apart from
// ModuleNotFound, the semantic cases leave their location out of this text; debug() includes it.
std::string Error::what() const {
  if (const auto* e = get_if<FreeFormError>()) return e->error.detailed();
  if (const auto* e = get_if<CommonError>()) return std::string(e->error.debug());
  if (const auto* e = get_if<BudgetExceeded>()) return e->message;
  if (const auto* e = get_if<RunError>()) return e->message;
  if (const auto* e = get_if<ModuleNotFound>()) {
    return "module not found: module: " + d(e->module) + ", location: " + d(e->location);
  }
  // A case that needs its own wording must return above this line, since the lookup sees only the
  // case's index and none of its fields.
  return std::string(kTexts[kind.index()]);
}

std::string Error::debug() const { return std::visit(DebugVisitor{}, kind); }

// Only the two cases that wrap another error have a source, and its text equals what() for them.
std::optional<std::string> Error::source() const {
  if (const auto* e = get_if<FreeFormError>()) return e->error.detailed();
  if (const auto* e = get_if<CommonError>()) return std::string(e->error.debug());
  return std::nullopt;
}

// Streams the display text, not the debug record.
std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.what(); }

}  // namespace vyn_sema
