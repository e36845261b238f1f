// Token rules of vynlang. re2c compiles them into a deterministic automaton over the
// UTF-8 bytes of the source: longest match wins, and on equal length the rule listed
// first wins, which puts every fixed spelling ahead of the identifier pattern.

#include "vyn_lexer/lexer.hpp"

#include <ostream>

#include "vyn_common/internal_error.hpp"

namespace vyn_lexer {
namespace {

// Decimal conversion in the usual order: each character is checked to be an ASCII digit
// before it is folded in, so a bad digit after an overflow still reports the overflow.
template <class U>
std::expected<U, ParseIntError> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::unexpected(ParseIntError{IntErrorKind::Empty});
  U value = 0;
  for (const char c : digits) {
    const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return std::unexpected(ParseIntError{IntErrorKind::InvalidDigit});
    if (__builtin_mul_overflow(value, U{10}, &value) ||
        __builtin_add_overflow(value, static_cast<U>(d), &value)) {
      return std::unexpected(ParseIntError{IntErrorKind::PosOverflow});
    }
  }
  return value;
}

}  // namespace

std::optional<Item> Lexer::next() {
  const char* const base = source_.data();
  const char* const lim = base + source_.size();
  const char* cur = base + token_end_;
  const char* mar = cur;
  const char* tok = cur;

  // Yields the token matched from `tok` up to the cursor.
  const auto token = [&](Token t) -> std::optional<Item> {
    token_end_ = static_cast<std::size_t>(cur - base);
    return Item(Spanned{token_start_, t, token_end_});
  };
  const auto fixed = [&](TokenKind kind) { return token(Token(kind)); };
  const auto text = [&] { return std::string_view(tok, static_cast<std::size_t>(cur - tok)); };
  // An error covering the text up to `resume`, where the next call starts.
  const auto error = [&](Error e, const char* resume) -> std::optional<Item> {
    token_end_ = static_cast<std::size_t>(resume - base);
    return Item(std::unexpect, e);
  };

  for (;;) {
    tok = cur;
    token_start_ = static_cast<std::size_t>(tok - base);
    /*!re2c
      re2c:api = custom;
      re2c:api:style = free-form;
      re2c:define:YYCTYPE = "unsigned char";
      re2c:define:YYPEEK = "(cur < lim ? static_cast<unsigned char>(*cur) : 0)";
      re2c:define:YYSKIP = "++cur;";
      re2c:define:YYBACKUP = "mar = cur;";
      re2c:define:YYRESTORE = "cur = mar;";
      re2c:define:YYLESSTHAN = "(lim - cur) < @@{len}";
      re2c:yyfill:enable = 0;
      re2c:eof = 0;

      // Unicode White_Space.
      ws = [\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000];
      // Unicode decimal digits (Nd) beyond ASCII: allowed after the first digit of a
      // literal, where they make the conversion fail.
      nd = [\u0660-\u0669\u06F0-\u06F9\u07C0-\u07C9\u0966-\u096F\u09E6-\u09EF\u0A66-\u0A6F]
         | [\u0AE6-\u0AEF\u0B66-\u0B6F\u0BE6-\u0BEF\u0C66-\u0C6F\u0CE6-\u0CEF\u0D66-\u0D6F]
         | [\u0DE6-\u0DEF\u0E50-\u0E59\u0ED0-\u0ED9\u0F20-\u0F29\u1040-\u1049\u1090-\u1099]
         | [\u17E0-\u17E9\u1810-\u1819\u1946-\u194F\u19D0-\u19D9\u1A80-\u1A89\u1A90-\u1A99]
         | [\u1B50-\u1B59\u1BB0-\u1BB9\u1C40-\u1C49\u1C50-\u1C59\uA620-\uA629\uA8D0-\uA8D9]
         | [\uA900-\uA909\uA9D0-\uA9D9\uA9F0-\uA9F9\uAA50-\uAA59\uABF0-\uABF9\uFF10-\uFF19]
         | [\U000104A0-\U000104A9\U00010D30-\U00010D39\U00011066-\U0001106F]
         | [\U000110F0-\U000110F9\U00011136-\U0001113F\U000111D0-\U000111D9]
         | [\U000112F0-\U000112F9\U00011450-\U00011459\U000114D0-\U000114D9]
         | [\U00011650-\U00011659\U000116C0-\U000116C9\U00011730-\U00011739]
         | [\U000118E0-\U000118E9\U00011950-\U00011959\U00011C50-\U00011C59]
         | [\U00011D50-\U00011D59\U00011DA0-\U00011DA9\U00016A60-\U00016A69]
         | [\U00016AC0-\U00016AC9\U00016B50-\U00016B59\U0001D7CE-\U0001D7FF]
         | [\U0001E140-\U0001E149\U0001E2F0-\U0001E2F9\U0001E950-\U0001E959]
         | [\U0001FBF0-\U0001FBF9];
      int = "0" | [1-9] ([0-9] | nd)*;
      ident = [a-zA-Z_] [a-zA-Z0-9_]*;
      str_piece = [^"\\] | "\\" [^\n];

      $ {
        token_start_ = token_end_ = source_.size();
        return std::nullopt;
      }
      ws+ { continue; }

      "const" { return fixed(TokenKind::KeywordConst); }
      "let" { return fixed(TokenKind::KeywordLet); }
      "mut" { return fixed(TokenKind::KeywordMut); }
      "fn" { return fixed(TokenKind::KeywordFn); }
      "struct" { return fixed(TokenKind::KeywordStruct); }
      "enum" { return fixed(TokenKind::KeywordEnum); }
      "impl" { return fixed(TokenKind::KeywordImpl); }
      "trait" { return fixed(TokenKind::KeywordTrait); }
      "return" { return fixed(TokenKind::KeywordReturn); }
      "if" { return fixed(TokenKind::KeywordIf); }
      "match" { return fixed(TokenKind::KeywordMatch); }
      "else" { return fixed(TokenKind::KeywordElse); }
      "while" { return fixed(TokenKind::KeywordWhile); }
      "for" { return fixed(TokenKind::KeywordFor); }
      "in" { return fixed(TokenKind::KeywordIn); }
      "where" { return fixed(TokenKind::KeywordWhere); }
      "as" { return fixed(TokenKind::KeywordAs); }
      "type" { return fixed(TokenKind::KeywordType); }
      "assert" { return fixed(TokenKind::IntrinsicAssert); }
      "assert_eq" { return fixed(TokenKind::IntrinsicAssertEq); }
      "hash" { return fixed(TokenKind::IntrinsicHash); }
      "hash_two_to_one" { return fixed(TokenKind::IntrinsicHashTwoToOne); }
      "__mem_transmute" { return fixed(TokenKind::IntrinsicMemTransmute); }
      "__mem_size_of" { return fixed(TokenKind::IntrinsicMemSizeOf); }
      "__storage_read" { return fixed(TokenKind::IntrinsicStorageRead); }
      "__storage_write" { return fixed(TokenKind::IntrinsicStorageWrite); }
      "__storage_read_range" { return fixed(TokenKind::IntrinsicStorageReadRange); }
      "__storage_write_range" { return fixed(TokenKind::IntrinsicStorageWriteRange); }
      "__ctx_get_user_id" { return fixed(TokenKind::IntrinsicCtxGetUserId); }
      "__ctx_get_contract_id" { return fixed(TokenKind::IntrinsicCtxGetContractId); }
      "__ctx_get_checkpoint_id" { return fixed(TokenKind::IntrinsicCtxGetCheckpointId); }
      "__ctx_get_checkpoint_stats" { return fixed(TokenKind::IntrinsicCtxGetCheckpointStats); }
      "__ctx_get_register_users_root" {
        return fixed(TokenKind::IntrinsicCtxGetRegisterUsersRoot);
      }
      "__ctx_get_gutas_root" { return fixed(TokenKind::IntrinsicCtxGetGutasRoot); }
      "__ctx_get_deploy_contracts_root" {
        return fixed(TokenKind::IntrinsicCtxGetDeployContractsRoot);
      }
      "__ctx_get_last_nonce" { return fixed(TokenKind::IntrinsicCtxGetLastNonce); }
      "__ctx_get_user_public_key_hash" {
        return fixed(TokenKind::IntrinsicCtxGetUserPublicKeyHash);
      }
      "__ctx_get_state_hash_at" { return fixed(TokenKind::IntrinsicCtxGetStateHashAt); }
      "__ctx_get_other_contract_state_hash_at" {
        return fixed(TokenKind::IntrinsicCtxGetOtherContractStateHashAt);
      }
      "__ctx_get_other_user_contract_state_hash_at" {
        return fixed(TokenKind::IntrinsicCtxGetOtherUserContractStateHashAt);
      }
      "__ctx_set_state_hash_at" { return fixed(TokenKind::IntrinsicCtxSetStateHashAt); }
      "__ctx_get_fees_collected" { return fixed(TokenKind::IntrinsicCtxGetFeesCollected); }
      "__ctx_get_user_ops_processed" {
        return fixed(TokenKind::IntrinsicCtxGetUserOpsProcessed);
      }
      "__ctx_get_total_transactions" {
        return fixed(TokenKind::IntrinsicCtxGetTotalTransactions);
      }
      "__ctx_get_slots_modified" { return fixed(TokenKind::IntrinsicCtxGetSlotsModified); }
      "__ctx_get_deploy_contracts_completed" {
        return fixed(TokenKind::IntrinsicCtxGetDeployContractsCompleted);
      }
      "__ctx_get_register_users_completed" {
        return fixed(TokenKind::IntrinsicCtxGetRegisterUsersCompleted);
      }
      "__ctx_get_gutas_completed" { return fixed(TokenKind::IntrinsicCtxGetGutasCompleted); }
      "__ctx_clear_entire_tree" { return fixed(TokenKind::IntrinsicCtxClearEntireTree); }
      "__invoke_sync" { return fixed(TokenKind::IntrinsicInvokeSync); }
      "__invoke_deferred" { return fixed(TokenKind::IntrinsicInvokeDeferred); }
      "__secp256k1_verify" { return fixed(TokenKind::IntrinsicSecp256k1Verify); }
      "__sum_bits" { return fixed(TokenKind::IntrinsicSumBits); }
      "__split_bits" { return fixed(TokenKind::IntrinsicSplitBits); }
      "new" { return fixed(TokenKind::KeywordNew); }
      "extern" { return fixed(TokenKind::KeywordExtern); }
      "mod" { return fixed(TokenKind::KeywordMod); }
      "use" { return fixed(TokenKind::KeywordUse); }
      "self" { return fixed(TokenKind::KeywordSelf); }
      "crate" { return fixed(TokenKind::KeywordCrate); }
      "super" { return fixed(TokenKind::KeywordSuper); }
      "pub" { return fixed(TokenKind::KeywordPub); }
      "bool" { return fixed(TokenKind::TypeBool); }
      "Felt" { return fixed(TokenKind::TypeFelt); }
      "u32" { return fixed(TokenKind::TypeU32); }
      "Array" { return fixed(TokenKind::TypeArray); }
      "Self" { return fixed(TokenKind::TypeSelf); }
      "true" { return token(Token::boolean(true)); }
      "false" { return token(Token::boolean(false)); }
      "_" { return fixed(TokenKind::Placeholder); }

      ident { return token(Token::ident(text())); }

      int "u32" {
        const std::string_view literal = text();
        PELKO_CHECK(literal.ends_with("u32"), "invalid u32 literal suffix");
        const auto value = parse_decimal<std::uint32_t>(literal.substr(0, literal.size() - 3));
        if (!value) return error(Error::invalid_integer(value.error()), cur);
        return token(Token::u32(*value));
      }
      int {
        const auto value = parse_decimal<std::uint64_t>(text());
        if (!value) return error(Error::invalid_integer(value.error()), cur);
        return token(Token::u64(*value));
      }

      "\"" str_piece* "\"" {
        return token(Token::string(std::string_view(tok + 1, static_cast<std::size_t>(cur - tok - 2))));
      }
      // No closing quote: either the text ended, or a backslash stands before a line feed
      // or at the very end. The error stops before that backslash, which is then lexed
      // (and rejected) on its own.
      "\"" str_piece* { return error(Error::invalid_token(), cur); }

      "//" [^\n\r]* { return token(Token::line_comment(text())); }
      "/*" ([^*] | "*"+ [^*/])* "*"+ "/" { return token(Token::block_comment(text())); }
      // A comment opened and never closed swallows the rest of the text.
      "/*" { return error(Error::invalid_token(), lim); }

      "#" { return fixed(TokenKind::Pound); }
      "(" { return fixed(TokenKind::LParen); }
      ")" { return fixed(TokenKind::RParen); }
      "{" { return fixed(TokenKind::LBrace); }
      "}" { return fixed(TokenKind::RBrace); }
      "[" { return fixed(TokenKind::LBracket); }
      "]" { return fixed(TokenKind::RBracket); }
      "=" { return fixed(TokenKind::Assign); }
      ";" { return fixed(TokenKind::Semicolon); }
      "," { return fixed(TokenKind::Comma); }
      "." { return fixed(TokenKind::Dot); }
      ".." { return fixed(TokenKind::DoubleDot); }
      ":" { return fixed(TokenKind::Colon); }
      "::" { return fixed(TokenKind::DoubleColon); }
      "->" { return fixed(TokenKind::Arrow); }
      "=>" { return fixed(TokenKind::FatArrow); }
      "+" { return fixed(TokenKind::OperatorAdd); }
      "-" { return fixed(TokenKind::OperatorSub); }
      "*" { return fixed(TokenKind::OperatorMul); }
      "/" { return fixed(TokenKind::OperatorDiv); }
      "**" { return fixed(TokenKind::OperatorPow); }
      "%" { return fixed(TokenKind::OperatorMod); }
      "==" { return fixed(TokenKind::OperatorEq); }
      "!=" { return fixed(TokenKind::OperatorNeq); }
      "<" { return fixed(TokenKind::OperatorLt); }
      "<=" { return fixed(TokenKind::OperatorLte); }
      ">" { return fixed(TokenKind::OperatorGt); }
      ">=" { return fixed(TokenKind::OperatorGte); }
      "&&" { return fixed(TokenKind::OperatorAnd); }
      "||" { return fixed(TokenKind::OperatorOr); }
      "&" { return fixed(TokenKind::OperatorBitAnd); }
      "|" { return fixed(TokenKind::OperatorBitOr); }
      "^" { return fixed(TokenKind::OperatorBitXor); }
      "<<" { return fixed(TokenKind::OperatorShl); }
      ">>" { return fixed(TokenKind::OperatorShr); }
      "!" { return fixed(TokenKind::OperatorNot); }
      "+=" { return fixed(TokenKind::OperatorAddAssign); }
      "-=" { return fixed(TokenKind::OperatorSubAssign); }
      "*=" { return fixed(TokenKind::OperatorMulAssign); }
      "/=" { return fixed(TokenKind::OperatorDivAssign); }
      "%=" { return fixed(TokenKind::OperatorModAssign); }
      "|=" { return fixed(TokenKind::OperatorBitOrAssign); }
      "&=" { return fixed(TokenKind::OperatorBitAndAssign); }
      "^=" { return fixed(TokenKind::OperatorBitXorAssign); }
      "<<=" { return fixed(TokenKind::OperatorBitShlAssign); }
      ">>=" { return fixed(TokenKind::OperatorBitShrAssign); }

      // One character that begins no token, with all of its bytes; a byte that is not
      // UTF-8 at all goes alone.
      [^] { return error(Error::invalid_token(), cur); }
      * { return error(Error::invalid_token(), cur); }
    */
  }
}

std::ostream& operator<<(std::ostream& os, const Spanned& s) {
  return os << '(' << s.start << ", " << s.token << ", " << s.end << ')';
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.debug(); }

std::ostream& operator<<(std::ostream& os, const Item& item) {
  if (item) return os << *item;
  return os << "Err(" << item.error() << ')';
}

}  // namespace vyn_lexer
