/*
 * Generates the token kinds and their lookup tables from one macro list, and packs a kind with its
 * value into one small object. The list is expanded three times, for the enum, the names and the
 * spellings, so a kind's number is also its index in both tables. has_value and has_text_value
 * sort the kinds by what they carry, and Token relies on them to tell whether its number field is
 * a text length or a plain number. Tokens are built by the public constructor or by the factories,
 * and each value accessor checks the kind before it reads.
 */
#pragma once
// The lexical units of vynlang source. Text values are views into the lexed source,
// which must outlive the tokens taken from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "vyn_common/internal_error.hpp"

namespace vyn_lexer {

// Every kind with its fixed spelling, in declaration order (the order fixes the kind
// numbers 0..120). Kinds whose text comes from the source have an empty spelling.
#define VYN_LEXER_TOKENS(X)                                                          \
  X(KeywordConst, "const")                                                           \
  X(KeywordLet, "let")                                                               \
  X(KeywordMut, "mut")                                                               \
  X(KeywordFn, "fn")                                                                 \
  X(KeywordStruct, "struct")                                                         \
  X(KeywordEnum, "enum")                                                             \
  X(KeywordImpl, "impl")                                                             \
  X(KeywordTrait, "trait")                                                           \
  X(KeywordReturn, "return")                                                         \
  X(KeywordIf, "if")                                                                 \
  X(KeywordMatch, "match")                                                           \
  X(KeywordElse, "else")                                                             \
  X(KeywordWhile, "while")                                                           \
  X(KeywordFor, "for")                                                               \
  X(KeywordIn, "in")                                                                 \
  X(KeywordWhere, "where")                                                           \
  X(KeywordAs, "as")                                                                 \
  X(KeywordType, "type")                                                             \
  X(IntrinsicAssert, "assert")                                                       \
  X(IntrinsicAssertEq, "assert_eq")                                                  \
  X(IntrinsicHash, "hash")                                                           \
  X(IntrinsicHashTwoToOne, "hash_two_to_one")                                        \
  X(IntrinsicMemTransmute, "__mem_transmute")                                        \
  X(IntrinsicMemSizeOf, "__mem_size_of")                                             \
  X(IntrinsicStorageRead, "__storage_read")                                          \
  X(IntrinsicStorageWrite, "__storage_write")                                        \
  X(IntrinsicStorageReadRange, "__storage_read_range")                               \
  X(IntrinsicStorageWriteRange, "__storage_write_range")                             \
  X(IntrinsicCtxGetUserId, "__ctx_get_user_id")                                      \
  X(IntrinsicCtxGetContractId, "__ctx_get_contract_id")                              \
  X(IntrinsicCtxGetCheckpointId, "__ctx_get_checkpoint_id")                          \
  X(IntrinsicCtxGetCheckpointStats, "__ctx_get_checkpoint_stats")                    \
  X(IntrinsicCtxGetRegisterUsersRoot, "__ctx_get_register_users_root")               \
  X(IntrinsicCtxGetGutasRoot, "__ctx_get_gutas_root")                                \
  X(IntrinsicCtxGetDeployContractsRoot, "__ctx_get_deploy_contracts_root")           \
  X(IntrinsicCtxGetLastNonce, "__ctx_get_last_nonce")                                \
  X(IntrinsicCtxGetUserPublicKeyHash, "__ctx_get_user_public_key_hash")              \
  X(IntrinsicCtxGetStateHashAt, "__ctx_get_state_hash_at")                           \
  X(IntrinsicCtxGetOtherContractStateHashAt, "__ctx_get_other_contract_state_hash_at") \
  X(IntrinsicCtxGetOtherUserContractStateHashAt,                                     \
    "__ctx_get_other_user_contract_state_hash_at")                                   \
  X(IntrinsicCtxSetStateHashAt, "__ctx_set_state_hash_at")                           \
  X(IntrinsicCtxGetFeesCollected, "__ctx_get_fees_collected")                        \
  X(IntrinsicCtxGetUserOpsProcessed, "__ctx_get_user_ops_processed")                 \
  X(IntrinsicCtxGetTotalTransactions, "__ctx_get_total_transactions")                \
  X(IntrinsicCtxGetSlotsModified, "__ctx_get_slots_modified")                        \
  X(IntrinsicCtxGetDeployContractsCompleted, "__ctx_get_deploy_contracts_completed") \
  X(IntrinsicCtxGetRegisterUsersCompleted, "__ctx_get_register_users_completed")     \
  X(IntrinsicCtxGetGutasCompleted, "__ctx_get_gutas_completed")                      \
  X(IntrinsicCtxClearEntireTree, "__ctx_clear_entire_tree")                          \
  X(IntrinsicInvokeSync, "__invoke_sync")                                            \
  X(IntrinsicInvokeDeferred, "__invoke_deferred")                                    \
  X(IntrinsicSecp256k1Verify, "__secp256k1_verify")                                  \
  X(IntrinsicSumBits, "__sum_bits")                                                  \
  X(IntrinsicSplitBits, "__split_bits")                                              \
  X(KeywordNew, "new")                                                               \
  X(KeywordExtern, "extern")                                                         \
  X(KeywordMod, "mod")                                                               \
  X(KeywordUse, "use")                                                               \
  X(KeywordSelf, "self")                                                             \
  X(KeywordCrate, "crate")                                                           \
  X(KeywordSuper, "super")                                                           \
  X(KeywordPub, "pub")                                                               \
  X(TypeBool, "bool")                                                                \
  X(TypeFelt, "Felt")                                                                \
  X(TypeU32, "u32")                                                                  \
  X(TypeArray, "Array")                                                              \
  X(TypeSelf, "Self")                                                                \
  X(Ident, "")                                                                       \
  X(U64, "")                                                                         \
  X(Bool, "")                                                                        \
  X(U32, "")                                                                         \
  X(String, "")                                                                      \
  X(Pound, "#")                                                                      \
  X(Placeholder, "_")                                                                \
  X(LParen, "(")                                                                     \
  X(RParen, ")")                                                                     \
  X(LBrace, "{")                                                                     \
  X(RBrace, "}")                                                                     \
  X(LBracket, "[")                                                                   \
  X(RBracket, "]")                                                                   \
  X(Assign, "=")                                                                     \
  X(Semicolon, ";")                                                                  \
  X(Comma, ",")                                                                      \
  X(Dot, ".")                                                                        \
  X(DoubleDot, "..")                                                                 \
  X(Colon, ":")                                                                      \
  X(DoubleColon, "::")                                                               \
  X(Arrow, "->")                                                                     \
  X(FatArrow, "=>")                                                                  \
  X(OperatorAdd, "+")                                                                \
  X(OperatorSub, "-")                                                                \
  X(OperatorMul, "*")                                                                \
  X(OperatorDiv, "/")                                                                \
  X(OperatorPow, "**")                                                               \
  X(OperatorMod, "%")                                                                \
  X(OperatorEq, "==")                                                                \
  X(OperatorNeq, "!=")                                                               \
  X(OperatorLt, "<")                                                                 \
  X(OperatorLte, "<=")                                                               \
  X(OperatorGt, ">")                                                                 \
  X(OperatorGte, ">=")                                                               \
  X(OperatorAnd, "&&")                                                               \
  X(OperatorOr, "||")                                                                \
  X(OperatorBitAnd, "&")                                                             \
  X(OperatorBitOr, "|")                                                              \
  X(OperatorBitXor, "^")                                                             \
  X(OperatorShl, "<<")                                                               \
  X(OperatorShr, ">>")                                                               \
  X(OperatorNot, "!")                                                                \
  X(OperatorAddAssign, "+=")                                                         \
  X(OperatorSubAssign, "-=")                                                         \
  X(OperatorMulAssign, "*=")                                                         \
  X(OperatorDivAssign, "/=")                                                         \
  X(OperatorModAssign, "%=")                                                         \
  X(OperatorBitOrAssign, "|=")                                                       \
  X(OperatorBitAndAssign, "&=")                                                      \
  X(OperatorBitXorAssign, "^=")                                                      \
  X(OperatorBitShlAssign, "<<=")                                                     \
  X(OperatorBitShrAssign, ">>=")                                                     \
  X(LineComment, "")                                                                 \
  X(BlockComment, "")

// One byte leaves room for 256 kinds. The first row of the list becomes 0 and each later row one
// more: KeywordConst is 0, Ident is 67, BlockComment is 120. Inserting or moving a row renumbers
// the rows behind it.
enum class TokenKind : std::uint8_t {
// Each expansion defines its own helper macro that keeps the part of the row it needs; this one
// keeps the name, drops the spelling and adds the comma between enumerators. The helper is
// undefined right after use, so it does not leak into files that include this header.
#define VYN_LEXER_KIND(name, spelling) name,
  VYN_LEXER_TOKENS(VYN_LEXER_KIND)
#undef VYN_LEXER_KIND
};

// Must equal the number of rows in the list and is not derived from it, so adding or removing a
// row means changing it too. With more rows than this, the two tables below fail to compile for
// too many initializers; with fewer they still compile, and the surplus entries at the end are
// empty views.
inline constexpr std::size_t kTokenKindCount = 121;

namespace detail {
// Indexed by kind number. The # operator turns the row's name into a string literal, so the fourth
// row yields "KeywordFn" at index 3. Literals last for the whole program, so views taken from this
// table do not dangle.
inline constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
#define VYN_LEXER_NAME(name, spelling) #name,
    VYN_LEXER_TOKENS(VYN_LEXER_NAME)
#undef VYN_LEXER_NAME
};
// Shares its index with kKindNames, which holds because both expand the same list in the same
// order. Entries 67 to 71, 119 and 120 are empty, so a search by spelling has to skip them.
inline constexpr std::array<std::string_view, kTokenKindCount> kSpellings = {
#define VYN_LEXER_SPELLING(name, spelling) spelling,
    VYN_LEXER_TOKENS(VYN_LEXER_SPELLING)
#undef VYN_LEXER_SPELLING
};
}  // namespace detail

// The kind's name as written in code, e.g. "KeywordLet".
constexpr std::string_view kind_name(TokenKind kind) {
  // operator[] of std::array does no bounds check, so the kind must be a real enumerator: a number
  // cast to TokenKind has to be below kTokenKindCount. The cast here is needed because a scoped
  // enum does not convert to an integer by itself.
  return detail::kKindNames[static_cast<std::size_t>(kind)];
}

// The fixed source spelling of a kind, e.g. "let" or ">>="; empty for the kinds whose
// text comes from the source (Ident, U64, Bool, U32, String and the two comments).
constexpr std::string_view spelling(TokenKind kind) {
  // The view refers to the static table and not to lexed source, so it stays valid after the
  // source is gone. TypeU32 gives "u32" while U32 gives "", since the type name and the literal
  // are separate kinds.
  return detail::kSpellings[static_cast<std::size_t>(kind)];
}

// Whether tokens of this kind carry a value.
constexpr bool has_value(TokenKind kind) {
  // Lists the kinds whose token is incomplete without a value. Token's public constructor uses it
  // to reject a bare kind, so a new kind with a value has to be added here; the default branch
  // would let it be built with a zero number and no text.
  switch (kind) {
    case TokenKind::Ident:
    case TokenKind::U64:
    case TokenKind::Bool:
    case TokenKind::U32:
    case TokenKind::String:
    case TokenKind::LineComment:
    case TokenKind::BlockComment:
      return true;
    default:
      return false;
  }
}

// Picks the kinds for which Token's pointer and number together form a text. Each kind accepted
// here is accepted by has_value too, and that must stay so; the remaining value kinds U64, Bool
// and U32 live in the number alone.
constexpr bool has_text_value(TokenKind kind) {
  return kind == TokenKind::Ident || kind == TokenKind::String ||
         kind == TokenKind::LineComment || kind == TokenKind::BlockComment;
}

// A kind plus its value. Trivially copyable; 24 bytes.
class Token {
 public:
  // A token of a kind that carries no value.
  constexpr explicit Token(TokenKind kind) : kind_(kind) {
    // Token(TokenKind::KeywordLet) passes and keeps a null pointer and a zero number, which is why
    // two bare tokens of one kind compare equal. Ident has to go through its factory, as it would
    // otherwise look like an identifier with an empty text.
    PELKO_CHECK(!has_value(kind), "token kind carries a value");
  }

  // The factories use the private constructors, which check nothing, so the pairing of a kind with
  // its type of value is fixed in these functions. The characters are not copied.
  static constexpr Token ident(std::string_view text) { return {TokenKind::Ident, text}; }
  // Keeps the text exactly as passed in; escape sequences are not resolved here.
  static constexpr Token string(std::string_view text) { return {TokenKind::String, text}; }
  static constexpr Token line_comment(std::string_view text) {
    return {TokenKind::LineComment, text};
  }
  static constexpr Token block_comment(std::string_view text) {
    return {TokenKind::BlockComment, text};
  }
  // The full 64-bit range fits, up to 18446744073709551615.
  static constexpr Token u64(std::uint64_t value) { return {TokenKind::U64, value}; }
  // Widened to 64 bits without loss. As no other factory makes a U32 token, the number stays at or
  // below 4294967295 for this kind.
  static constexpr Token u32(std::uint32_t value) { return {TokenKind::U32, value}; }
  // Stored as exactly 1 or 0, so operator== can compare booleans by number just as it compares
  // integers.
  static constexpr Token boolean(bool value) { return {TokenKind::Bool, value ? 1u : 0u}; }

  constexpr TokenKind kind() const { return kind_; }

  // The value of Ident, String, LineComment or BlockComment.
  constexpr std::string_view text() const {
    // The check has to come first: a U32 token of 7 would otherwise be read as seven characters at
    // a null pointer. An empty text passes and gives a view of length 0.
    PELKO_CHECK(has_text_value(kind_), "token carries no text");
    return {text_, static_cast<std::size_t>(number_)};
  }
  constexpr std::uint64_t u64_value() const {
    // A U32 token is refused here as well. The two integer kinds do not stand in for each other,
    // so a caller looks at kind() before choosing the accessor.
    PELKO_CHECK(kind_ == TokenKind::U64, "token is not a U64 literal");
    return number_;
  }
  constexpr std::uint32_t u32_value() const {
    PELKO_CHECK(kind_ == TokenKind::U32, "token is not a U32 literal");
    // The cast drops nothing, because u32() took a 32-bit value to begin with.
    return static_cast<std::uint32_t>(number_);
  }
  constexpr bool bool_value() const {
    PELKO_CHECK(kind_ == TokenKind::Bool, "token is not a Bool literal");
    return number_ != 0;
  }

  // Equal kinds and equal values (texts compared by content).
  friend constexpr bool operator==(const Token& a, const Token& b) {
    // Compared first, because the number means something else for each kind: u64(1), u32(1) and
    // boolean(true) all store 1 and must still differ.
    if (a.kind_ != b.kind_) return false;
    // The same word at two places in the source has two pointers but equal content, so the
    // characters decide. Comparing the number alone would make the identifiers ab and cd equal, as
    // both have length 2.
    if (has_text_value(a.kind_)) return a.text() == b.text();
    // Covers integers and booleans, and also the kinds without a value, where both sides hold 0.
    return a.number_ == b.number_;
  }

 private:
  // Splits the view into pointer and length so that the length can share the field integers use. A
  // string_view member beside a separate integer would make the object larger.
  constexpr Token(TokenKind kind, std::string_view text)
      : kind_(kind), text_(text.data()), number_(text.size()) {}
  // Leaves the text pointer null. u32() and boolean() arrive here through a widening conversion of
  // their argument.
  constexpr Token(TokenKind kind, std::uint64_t number) : kind_(kind), number_(number) {}

  TokenKind kind_;
  // Not owned and not null-terminated, so it means something only together with number_; null for
  // integers, booleans and kinds without a value.
  const char* text_ = nullptr;  // start of a text value
  std::uint64_t number_ = 0;    // integer or boolean value, or the length of a text value
};

// Text form (display and debug alike): `KeywordLet`, `Ident("x")`, `U32(7)`, `Bool(false)`.
std::string to_string(const Token& token);
std::ostream& operator<<(std::ostream& os, const Token& token);
// A scoped enum has no stream output of its own; this one prints the kind's name and not its
// number. The header includes only <iosfwd>, so code that streams tokens or kinds needs <ostream>.
std::ostream& operator<<(std::ostream& os, TokenKind kind);

// The escaped form of a text value inside the text form: backslash and double quote are
// escaped, \t \r \n \0 are named, other invisible or combining characters become \u{hex}.
std::string escape_debug(std::string_view text);

}  // namespace vyn_lexer
