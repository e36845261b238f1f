/*
 * Spells types and intrinsic calls as source text and tells inline modules from file modules.
 * format_unchecked_type and join_types call each other to walk a nested type, passing down a flag
 * that says whether the text stands in an expression, where arrays and generics get an extra pair
 * of angle brackets. These functions keep no state of their own. The Formatter is instantiated at
 * the end for SymFeltRef.
 */
#include "vyn_fmt/formatter.hpp"

#include <array>

#include "vyn_ast/sym_felt.hpp"

namespace vyn_fmt {

namespace {

using vyn_lexer::TokenKind;

// Token of each intrinsic call kind, in the order of the node's kinds.
constexpr std::array<TokenKind, kIntrinsicExprKindCount> kIntrinsicTokens = {
    TokenKind::IntrinsicCtxGetUserId,
    TokenKind::IntrinsicCtxGetContractId,
    TokenKind::IntrinsicCtxGetCheckpointId,
    TokenKind::IntrinsicCtxGetCheckpointStats,
    TokenKind::IntrinsicCtxGetRegisterUsersRoot,
    TokenKind::IntrinsicCtxGetGutasRoot,
    TokenKind::IntrinsicCtxGetDeployContractsRoot,
    TokenKind::IntrinsicCtxGetFeesCollected,
    TokenKind::IntrinsicCtxGetUserOpsProcessed,
    TokenKind::IntrinsicCtxGetTotalTransactions,
    TokenKind::IntrinsicCtxGetSlotsModified,
    TokenKind::IntrinsicCtxGetRegisterUsersCompleted,
    TokenKind::IntrinsicCtxGetGutasCompleted,
    TokenKind::IntrinsicCtxGetDeployContractsCompleted,
    TokenKind::IntrinsicCtxGetLastNonce,
    TokenKind::IntrinsicCtxGetUserPublicKeyHash,
    TokenKind::IntrinsicCtxGetStateHashAt,
    TokenKind::IntrinsicCtxGetOtherContractStateHashAt,
    TokenKind::IntrinsicCtxGetOtherUserContractStateHashAt,
    TokenKind::IntrinsicCtxSetStateHashAt,
    TokenKind::IntrinsicMemTransmute,
    TokenKind::IntrinsicMemSizeOf,
    TokenKind::IntrinsicStorageRead,
    TokenKind::IntrinsicStorageReadRange,
    TokenKind::IntrinsicStorageWrite,
    TokenKind::IntrinsicStorageWriteRange,
    TokenKind::IntrinsicHash,
    TokenKind::IntrinsicHashTwoToOne,
    TokenKind::IntrinsicInvokeSync,
    TokenKind::IntrinsicInvokeDeferred,
    TokenKind::IntrinsicSecp256k1Verify,
    TokenKind::IntrinsicSumBits,
    TokenKind::IntrinsicSplitBits,
};

// Merges one lambda per alternative into a single visitor for std::visit, which does not compile
// if some alternative has no lambda to take it.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

// The kind's position in its variant is the index into the table, so a new kind needs its token at
// the same position. A missing entry would still compile, since the array's size is fixed and its
// tail is value-initialized. An index past the end makes at() throw.
std::string_view intrinsic_spelling(const IntrinsicExprNode::Kind& kind) {
  return vyn_lexer::spelling(kIntrinsicTokens.at(kind.index()));
}

// Types A and B with the separator " + " give A + B, and an empty list gives an empty string. The
// flag reaches the elements unchanged.
std::string join_types(const Interner& interner, const std::vector<UncheckedType>& types,
                       std::string_view separator, bool in_expression) {
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i != 0) out += separator;
    out += format_unchecked_type(interner, types[i], in_expression);
  }
  return out;
}

// The same type can have two spellings: Vec<T, u32> in a type position becomes <Vec<T, u32>> in an
// expression. A plain name such as Felt reads the same in both.
std::string format_unchecked_type(const Interner& interner, const UncheckedType& type,
                                  bool in_expression) {
  using T = UncheckedType;
  const auto name = [&](const Identifier& i) { return interner[i.id].str(); };
  const auto array = [&](const std::string& element, const std::string& length) {
    std::string text = "[" + element + "; " + length + "]";
    return in_expression ? "<" + text + ">" : text;
  };
  const auto args = [&](const std::vector<UncheckedType>& ts) {
    // Arguments already stand inside angle brackets, so they print as in a type position and a
    // generic argument gets no extra pair of its own.
    return ts.empty() ? std::string() : "<" + join_types(interner, ts, ", ", false) + ">";
  };
  return std::visit(
      Overloaded{
          [&](const T::Basic& t) { return name(t.name); },
          [&](const T::Const& t) {
            // A u32 constant keeps its suffix: without it the constant reads back as a Felt.
            const bool is_u32 = std::holds_alternative<ConstValue::U32>(t.value.value);
            return to_string(t.value) + (is_u32 ? "u32" : "");
          },
          [&](const T::Generic& t) {
            // Array<T, N> is written in its bracket form; any other arity keeps its name so
            // that no argument is lost.
            if (t.name.id == predeclared::ARRAY && t.args.size() == 2) {
              // An array length is written bare, whatever its constant's type.
              const auto* length = std::get_if<T::Const>(&t.args[1].kind);
              // The element keeps the caller's position, so in an expression nested arrays are
              // bracketed at both levels, as in <[<[u32; 8]>; 7]>.
              return array(format_unchecked_type(interner, t.args[0], in_expression),
                           length ? to_string(length->value)
                                  : format_unchecked_type(interner, t.args[1], in_expression));
            }
            std::string text = name(t.name) + args(t.args);
            return in_expression ? "<" + text + ">" : text;
          },
          [&](const T::Array& t) {
            return array(format_unchecked_type(interner, *t.element, in_expression),
                         std::to_string(t.length));
          },
          [&](const T::Tuple& t) {
            return "(" + join_types(interner, t.elements, ", ", in_expression) + ")";
          },
          [&](const T::FunctionSignature& t) {
            std::string text =
                "fn(" + join_types(interner, t.signature.parameters, ", ", in_expression) + ")";
            if (t.signature.return_type) {
              // The return type prints in type position even when the parameters do not. The first
              // star opens the optional, the second the box inside it.
              text += " -> " + format_unchecked_type(interner, **t.signature.return_type, false);
            }
            return text;
          },
          [&](const T::Path& t) {
            // Collects the optional root, the segments and the target, so that the parts can be
            // counted before joining. Segment a with target B gives <a::B> in both positions,
            // while a target alone stays B. Parts use the expression form, which brackets a
            // generic segment by itself.
            std::vector<std::string> parts;
            if (t.path.root) parts.push_back(format_unchecked_type(interner, **t.path.root, true));
            for (const UncheckedType& s : t.path.segments) {
              parts.push_back(format_unchecked_type(interner, s, true));
            }
            parts.push_back(format_unchecked_type(interner, *t.path.target, true));
            std::string text;
            for (std::size_t i = 0; i < parts.size(); ++i) {
              if (i != 0) text += "::";
              text += parts[i];
            }
            return parts.size() > 1 ? "<" + text + ">" : text;
          },
          [&](const T::TraitCast& t) {
            // The cast brings its own brackets, so both sides use type position: S and Tr<T> give
            // <S as Tr<T>>.
            return "<" + format_unchecked_type(interner, *t.type, false) + " as " +
                   format_unchecked_type(interner, *t.trait, false) + ">";
          },
          [&](const T::Unknown&) { return std::string("unknown"); },
      },
      type.kind);
}

// A module written inline shares its parent's file; a `mod name;` module has a file of its
// own. Deciding by file rather than by name keeps a file module from being pulled into its
// parent when an inline module of the same name exists elsewhere.
bool is_inline_module(const ModuleTree& tree, ModuleId id) {
  const auto& node = tree[id];
  // A module without a parent is not inline, so format_module_helper writes such a root without a
  // mod block around it.
  if (!node.parent) return false;
  return tree.value(*node.parent).file_id == node.value.file_id;
}

// Compiles the template bodies for this felt type here, including members that nothing in this
// file calls.
template class Formatter<SymFeltRef>;

}  // namespace vyn_fmt
