// Runs the generated machine over one file's tokens.

#include <array>

#include "grammar.hpp"
#include "vyn_lexer/transformer.hpp"
#include "vyn_parser/parser.hpp"

namespace vyn_parser {

namespace {

using vyn_lexer::TokenKind;

// The token kind of each terminal, in terminal order.
constexpr std::array<TokenKind, vyn_lexer::kTokenKindCount> kTerminalKinds = {
    TokenKind::KeywordConst, TokenKind::KeywordLet, TokenKind::KeywordMut, TokenKind::KeywordFn,
    TokenKind::KeywordStruct, TokenKind::KeywordEnum, TokenKind::KeywordImpl,
    TokenKind::KeywordTrait, TokenKind::KeywordReturn, TokenKind::KeywordMatch,
    TokenKind::KeywordIf, TokenKind::KeywordElse, TokenKind::KeywordWhile, TokenKind::KeywordFor,
    TokenKind::KeywordIn, TokenKind::KeywordWhere, TokenKind::IntrinsicAssert,
    TokenKind::IntrinsicAssertEq, TokenKind::IntrinsicHash, TokenKind::IntrinsicHashTwoToOne,
    TokenKind::IntrinsicMemTransmute, TokenKind::IntrinsicMemSizeOf,
    TokenKind::IntrinsicStorageRead, TokenKind::IntrinsicStorageWrite,
    TokenKind::IntrinsicStorageReadRange, TokenKind::IntrinsicStorageWriteRange,
    TokenKind::IntrinsicCtxGetUserId, TokenKind::IntrinsicCtxGetContractId,
    TokenKind::IntrinsicCtxGetCheckpointId, TokenKind::IntrinsicCtxGetCheckpointStats,
    TokenKind::IntrinsicCtxGetRegisterUsersRoot, TokenKind::IntrinsicCtxGetGutasRoot,
    TokenKind::IntrinsicCtxGetDeployContractsRoot, TokenKind::IntrinsicCtxGetFeesCollected,
    TokenKind::IntrinsicCtxGetUserOpsProcessed, TokenKind::IntrinsicCtxGetTotalTransactions,
    TokenKind::IntrinsicCtxGetSlotsModified, TokenKind::IntrinsicCtxGetDeployContractsCompleted,
    TokenKind::IntrinsicCtxGetRegisterUsersCompleted, TokenKind::IntrinsicCtxGetGutasCompleted,
    TokenKind::IntrinsicCtxClearEntireTree, TokenKind::IntrinsicCtxGetLastNonce,
    TokenKind::IntrinsicCtxGetUserPublicKeyHash, TokenKind::IntrinsicCtxGetStateHashAt,
    TokenKind::IntrinsicCtxGetOtherContractStateHashAt,
    TokenKind::IntrinsicCtxGetOtherUserContractStateHashAt,
    TokenKind::IntrinsicCtxSetStateHashAt, TokenKind::IntrinsicInvokeSync,
    TokenKind::IntrinsicInvokeDeferred, TokenKind::IntrinsicSecp256k1Verify,
    TokenKind::IntrinsicSumBits, TokenKind::IntrinsicSplitBits, TokenKind::KeywordMod,
    TokenKind::KeywordUse, TokenKind::KeywordSuper, TokenKind::KeywordCrate,
    TokenKind::KeywordSelf, TokenKind::KeywordPub, TokenKind::Ident, TokenKind::Bool,
    TokenKind::U64, TokenKind::U32, TokenKind::String, TokenKind::TypeBool, TokenKind::TypeFelt,
    TokenKind::TypeU32, TokenKind::TypeArray, TokenKind::TypeSelf, TokenKind::KeywordAs,
    TokenKind::KeywordType, TokenKind::KeywordExtern, TokenKind::KeywordNew, TokenKind::Pound,
    TokenKind::Placeholder, TokenKind::LParen, TokenKind::RParen, TokenKind::LBrace,
    TokenKind::RBrace, TokenKind::LBracket, TokenKind::RBracket, TokenKind::Assign,
    TokenKind::Semicolon, TokenKind::Comma, TokenKind::Dot, TokenKind::DoubleDot,
    TokenKind::Colon, TokenKind::DoubleColon, TokenKind::Arrow, TokenKind::FatArrow,
    TokenKind::OperatorAdd, TokenKind::OperatorSub, TokenKind::OperatorMul,
    TokenKind::OperatorDiv, TokenKind::OperatorPow, TokenKind::OperatorMod,
    TokenKind::OperatorEq, TokenKind::OperatorNeq, TokenKind::OperatorLt,
    TokenKind::OperatorLte, TokenKind::OperatorGt, TokenKind::OperatorGte,
    TokenKind::OperatorAnd, TokenKind::OperatorOr, TokenKind::OperatorBitAnd,
    TokenKind::OperatorBitOr, TokenKind::OperatorBitXor, TokenKind::OperatorShl,
    TokenKind::OperatorShr, TokenKind::OperatorNot, TokenKind::OperatorAddAssign,
    TokenKind::OperatorSubAssign, TokenKind::OperatorMulAssign, TokenKind::OperatorDivAssign,
    TokenKind::OperatorModAssign, TokenKind::OperatorBitOrAssign,
    TokenKind::OperatorBitAndAssign, TokenKind::OperatorBitXorAssign,
    TokenKind::OperatorBitShlAssign, TokenKind::OperatorBitShrAssign, TokenKind::LineComment,
    TokenKind::BlockComment,
};

// Terminal index by token kind.
constexpr std::array<std::uint8_t, vyn_lexer::kTokenKindCount> kTerminalOfKind = [] {
  // Both arrays start zeroed, and that zero can't mark a gap, because 0 is also the index of
  // KeywordConst. This is why a separate array of flags records which kinds have been met.
  std::array<std::uint8_t, vyn_lexer::kTokenKindCount> out{};
  std::array<bool, vyn_lexer::kTokenKindCount> seen{};
  for (std::size_t i = 0; i < kTerminalKinds.size(); ++i) {
    // The enumerator's value serves as the array position, so the loop inverts the table above:
    // KeywordLet sits at position 1 there, and the slot for KeywordLet here receives 1.
    const auto k = static_cast<std::size_t>(kTerminalKinds[i]);
    // The lambda initializes a constexpr variable, so reaching this throw stops the build instead
    // of raising an exception at run time. Both tables have kTokenKindCount slots, so a list
    // without repeats also covers each slot exactly once; a kind left out can't go unnoticed when
    // another is listed twice in its place.
    if (seen[k]) throw "token kind mapped twice";
    seen[k] = true;
    // Indices have to fit in eight bits. The list ends at BlockComment with index 120, but past
    // 255 the cast would silently wrap.
    out[k] = static_cast<std::uint8_t>(i);
  }
  return out;
}();

// Builds the display names in the same order as kTerminalKinds, so that a position means the same
// terminal in both. The pieces must join without a gap: 69 words take 0 to 68, three more take 69
// to 71, the quoted spellings take 72 to 118 and the two comment kinds take 119 and 120, giving
// 121 names. Adding or moving a terminal means changing the matching piece and the loop bounds
// below.
std::vector<std::string_view> make_terminal_names() {
  // The array size is written out by hand. With fewer strings than 69 the rest would be empty
  // views and would shift no later name, while more would not compile.
  static constexpr std::array<std::string_view, 69> kWords = {
      "CONST", "LET", "MUT", "FN", "STRUCT", "ENUM", "IMPL", "TRAIT", "RETURN", "MATCH", "IF",
      "ELSE", "WHILE", "FOR", "IN", "WHERE", "ASSERT", "ASSERT_EQ", "Hash", "HashTwoToOne",
      "MEM_TRANSMUTE", "MEM_SIZE_OF", "STORAGE_READ", "STORAGE_WRITE", "STORAGE_READ_RANGE",
      "STORAGE_WRITE_RANGE", "CTX_GET_USER_ID", "CTX_GET_CONTRACT_ID", "CTX_GET_CHECKPOINT_ID",
      "CTX_GET_CHECKPOINT_STATS", "CTX_GET_REGISTER_USERS_ROOT", "CTX_GET_GUTAS_ROOT",
      "CTX_GET_DEPLOY_CONTRACTS_ROOT", "CTX_GET_FEES_COLLECTED", "CTX_GET_USER_OPS_PROCESSED",
      "CTX_GET_TOTAL_TRANSACTIONS", "CTX_GET_SLOTS_MODIFIED",
      "CTX_GET_DEPLOY_CONTRACTS_COMPLETED", "CTX_GET_REGISTER_USERS_COMPLETED",
      "CTX_GET_GUTAS_COMPLETED", "CTX_CLEAR_ENTIRE_TREE", "CTX_GET_LAST_NONCE",
      "CTX_GET_USER_PUBLIC_KEY_HASH", "CTX_GET_STATE_HASH_AT",
      "CTX_GET_OTHER_CONTRACT_STATE_HASH_AT", "CTX_GET_OTHER_USER_CONTRACT_STATE_HASH_AT",
      "CTX_SET_STATE_HASH_AT", "INVOKE_SYNC", "INVOKE_DEFERRED", "CHECK_SECP_SIGN", "SUM_BITS",
      "SPLIT_BITS", "MOD", "USE", "SUPER", "CRATE", "SELF", "PUB", "IDENT", "BOOL", "U64", "U32",
      "STRING", "TYPE_BOOL", "TYPE_FELT", "TYPE_U32", "TYPE_ARRAY", "TYPE_SELF", "AS"};
  std::vector<std::string_view> names(kWords.begin(), kWords.end());
  // These fill 69 to 71, right before the first quoted terminal.
  names.insert(names.end(), {"TYPE", "EXTERN", "NEW"});
  // Punctuation and operators are named by their spelling in double quotes.
  static const std::vector<std::string> kQuoted = [] {
    // The strings are static because the returned views point into their characters; with a local
    // vector the views would dangle once the function returned.
    std::vector<std::string> out;
    // The range runs from Pound at 72 up to and including OperatorBitShrAssign at 118, which makes
    // 47 names. Taking the spelling from the lexer keeps this part tied to the kind table, with no
    // second list of symbols.
    for (std::size_t i = 72; i < 119; ++i) {
      // Parentheses matter here: they ask for one quote character, whereas braces would select the
      // initializer list and make a string of two characters.
      std::string quoted(1, '"');
      quoted += vyn_lexer::spelling(kTerminalKinds[i]);
      quoted += '"';
      out.push_back(std::move(quoted));
    }
    return out;
  }();
  // Views are taken only after the vector of strings is complete. Growing it later could move
  // short strings, whose characters may live inside the string object, and leave these views
  // pointing at old storage.
  for (const std::string& q : kQuoted) names.emplace_back(q);
  names.insert(names.end(), {"LineComment", "BlockComment"});
  return names;
}

}  // namespace

namespace detail {

// Constant-time lookup with no range check, so the kind's value must be below kTokenKindCount. The
// result also indexes the list from names_of_terminals; Pound, for example, gives 72.
std::size_t terminal_index(vyn_lexer::TokenKind kind) {
  return kTerminalOfKind[static_cast<std::size_t>(kind)];
}

const std::vector<std::string_view>& names_of_terminals() {
  // Built on the first call and shared afterwards. Initialization of a function-local static is
  // thread-safe, and the returned reference stays valid until static destruction.
  static const std::vector<std::string_view> kNames = make_terminal_names();
  return kNames;
}

}  // namespace detail

const std::vector<std::string_view>& terminal_names() { return detail::names_of_terminals(); }

// Collects the tokens that come through the filter, or returns the first lexer error and drops the
// tokens gathered so far.
std::expected<std::vector<vyn_lexer::Spanned>, Error> tokenize(std::string_view text) {
  std::vector<vyn_lexer::Spanned> tokens;
  // A guess at one token per four bytes to cut down on reallocation; 400 bytes of text reserve
  // room for 116 tokens. It is no limit, since the vector still grows when needed.
  tokens.reserve(text.size() / 4 + 16);
  vyn_lexer::GenericTokenTransformer filter{vyn_lexer::Lexer(text)};
  while (std::optional<vyn_lexer::Item> item = filter.next()) {
    // Two layers are unwrapped here: an empty optional means the end of input and ends the loop,
    // while a present item may still hold an error in place of a token.
    if (!item->has_value()) return std::unexpected(Error::lexer(item->error()));
    tokens.push_back(**item);
  }
  return tokens;
}

// Parses tokens that have already been produced and reports the outcome through the shared state:
// the machine's return code alone doesn't decide success. The token list is borrowed, so it must
// outlive the call.
std::expected<vyn_ast::ModuleNode, MachineError> run_machine(
    Program& program, std::string_view text, const std::vector<vyn_lexer::Spanned>& tokens,
    FileId file_id, vyn_ast::Identifier module_name, vyn_ast::Visibility visibility,
    const void* exec_context, const ParseLimits& limits) {
  detail::ParseState st{text,       file_id,      module_name, program,
                        visibility, exec_context, tokens,      limits};
  // The machine works on this same state object, which is why the result and the failure are read
  // from st once parse returns.
  detail::Machine machine(st);
  // A limit passed in the last reductions leaves the machine accepting all the same.
  if (machine.parse() == 0 && st.result && !st.failure) return std::move(*st.result);
  // Reached when parsing was rejected, when a failure was recorded despite acceptance, or when no
  // result was stored. Each of these must have left a failure behind, because the return below
  // dereferences it.
  PELKO_CHECK(st.failure.has_value(), "parse machine stopped without a reason");
  return std::unexpected(std::move(*st.failure));
}

// Lexes the whole text before parsing any of it, so a lexer error near the end is reported even if
// a syntax error comes earlier. In that case the program is never handed to the machine.
std::expected<vyn_ast::ModuleNode, Error> parse_module_text(Program& program,
                                                            std::string_view text,
                                                            FileId file_id,
                                                            vyn_ast::Identifier module_name,
                                                            vyn_ast::Visibility visibility,
                                                            const ParseLimits& limits) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // The tokens stay owned by this function for the whole run, and no execution context is supplied
  // on this path.
  auto module = run_machine(program, text, *tokens, file_id, module_name, visibility, nullptr, limits);
  // Machine errors are a separate type and are converted with the file id, so callers see a single
  // error type for both stages.
  if (!module) return std::unexpected(Error::from_machine_error(module.error(), file_id));
  return std::move(*module);
}

}  // namespace vyn_parser
